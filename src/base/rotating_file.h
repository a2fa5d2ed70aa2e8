// A text file written line by line that is kept below a size by rotation, as
// long-running loggers keep theirs: when the next line would take FILE past
// the limit, FILE becomes FILE.1, FILE.1 becomes FILE.2 and so on up to
// FILE.<keep>; the oldest goes; a new FILE starts. So a trace left running
// over a weekend takes at most (keep + 1) x limit of the disk, and the
// newest lines are always in FILE.
//
// With a limit, a FILE that is there at the open is rotated away first (a
// restart keeps the last run's lines); without one, FILE is started anew and
// grows without bound. Every line is written whole and flushed, so `tail -f`
// and a crash lose nothing that was written. A line is never split across
// two files: a line longer than the limit gets a file of its own.
//
// FILE is only ever a new or regular file: it is opened without following a
// symbolic link at the path and without blocking, and a FIFO, device or
// folder there is refused (EINVAL, with a sentence saying so) and left
// alone (base/file_access.h). The rotation's renames replace a link at FILE.n,
// never follow it.
//
// It does not format, time or judge the lines. Errors are errno values
// (generic category).
//
// Threading: one thread at a time (the owner locks).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace kx7 {

struct RotationLimits {
  std::uint64_t max_bytes = 0;  // 0: no limit, no rotation
  unsigned keep = 0;            // old files kept beside FILE (FILE.1 ... FILE.keep)
};

// The smallest limit: a few lines of the longest frames a file.
inline constexpr std::uint64_t ROTATION_MIN_BYTES = 4096;
inline constexpr unsigned ROTATION_KEEP_MAX = 999;
inline constexpr unsigned ROTATION_DEFAULT_KEEP = 5;

// "400M", "1G", "65536", "64k": bytes, with k, M, G or T for powers of 1024
// (also "KiB", "MB", ... as the same powers); nullopt for anything else, 0
// and values that do not fit included.
std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// The rotation limits of a trace from a command line's --trace FILE,
// --trace-max SIZE and --trace-keep N as given (empty: not given): the limits
// (none without --trace-max), or EINVAL with what is wrong in one sentence.
Result<RotationLimits> ParseTraceLimits(std::string_view trace, std::string_view max,
                                        std::string_view keep);

class RotatingFile {
 public:
  // Opens FILE (rotating what is there first when limited). A failure's
  // text names the path: what is there instead of a file, or the errno's
  // words.
  Outcome Open(const std::string& path, RotationLimits limits);
  // Writes `line` and a newline, rotating first when due.
  std::error_code WriteLine(std::string_view line);
  void Close();
  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
  // The bytes in FILE now.
  [[nodiscard]] std::uint64_t Size() const { return size_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const;
  };
  std::error_code Rotate();
  Outcome Start(const char* mode);
  // `error` in a sentence naming FILE.
  [[nodiscard]] Outcome CannotWrite(std::error_code error) const;

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  RotationLimits limits_;
  std::uint64_t size_ = 0;
};

}  // namespace kx7
