/*
 * Writes a log line by line and, when a size limit is set, moves the full file aside under a
 * numbered name and starts a new one. Open and WriteLine share the same two steps: Rotate closes
 * the stream and shifts the names, then Start creates the file and sets the byte count to zero.
 * Open must succeed before WriteLine can write. ParseTraceLimits turns the command line's texts
 * into the limits that Open takes.
 */
#include "base/rotating_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/file_access.h"
#include "base/options.h"
#include "base/report.h"

namespace kx7 {
namespace {

// Looks at the name itself and not through it: a symbolic link counts even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct SizeUnit {
  std::string_view suffix;
  unsigned shift;
};

// Suffixes match exactly, case included, and all are powers of 1024: "kB" and "KiB" both shift by
// 10, so 4k is 4096.
constexpr std::array<SizeUnit, 16> SIZE_UNITS{{
    {"", 0},
    {"B", 0},
    {"k", 10},
    {"K", 10},
    {"kB", 10},
    {"KB", 10},
    {"KiB", 10},
    {"M", 20},
    {"MB", 20},
    {"MiB", 20},
    {"G", 30},
    {"GB", 30},
    {"GiB", 30},
    {"T", 40},
    {"TB", 40},
    {"TiB", 40},
}};

}  // namespace

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end == text.data() || number == 0) return std::nullopt;
  const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  for (const SizeUnit& unit : SIZE_UNITS) {
    if (unit.suffix != suffix) continue;
    // Checked before the shift, which would silently drop high bits: with T (40) the largest
    // number accepted is 16777215.
    if (number > (std::numeric_limits<std::uint64_t>::max() >> unit.shift)) return std::nullopt;
    return number << unit.shift;
  }
  return std::nullopt;
}

void RotatingFile::Closer::operator()(std::FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

Outcome RotatingFile::Start(const char* mode) {
  Result<UniqueFd> opened = OpenFileForStream(path_);
  if (!opened.ok()) return Outcome::Failed(opened.error, std::move(opened.text));
  std::FILE* file = ::fdopen(opened.value.Get(), mode);
  if (file == nullptr) return CannotWrite(ErrnoCode(errno));  // the descriptor closes with `opened`
  // Released only once fdopen has succeeded. Earlier, a failure would leak the descriptor; without
  // it, both `opened` and the stream would close it.
  static_cast<void>(opened.value.Release());                  // the stream's now
  file_.reset(file);
  size_ = 0;
  return {};
}

Outcome RotatingFile::Open(const std::string& path, RotationLimits limits) {
  Close();
  path_ = path;
  limits_ = limits;
  // Nothing that is not ours to write is rotated away either.
  if (FileCheck check = CheckFilePath(path_, false); check.kind == FileKind::OTHER) {
    return Outcome::Failed(std::make_error_code(std::errc::invalid_argument),
                           std::move(check.problem));
  }
  // With a limit, the file of an earlier run is moved aside first; without one, Start truncates
  // it.
  if (limits_.max_bytes > 0 && Exists(path_)) {
    if (const std::error_code failed = Rotate()) return CannotWrite(failed);
  }
  return Start("w");
}

Outcome RotatingFile::CannotWrite(std::error_code error) const {
  return Outcome::Failed(error, "cannot write " + path_ + ": " + ErrorText(error.value()));
}

std::error_code RotatingFile::Rotate() {
  // Closed before the renames, so after a failure below WriteLine reports a bad file descriptor
  // until a new Start succeeds.
  file_.reset();
  if (limits_.keep == 0) return {};  // FILE alone: it starts anew
  // The oldest goes, the others move up by one: FILE.(keep-1) -> FILE.keep, ...
  const std::string oldest = path_ + "." + std::to_string(limits_.keep);
  if (std::remove(oldest.c_str()) != 0 && errno != ENOENT) return ErrnoCode(errno);
  // Works from the highest number down, as a rename replaces its target: going up, .1 would
  // overwrite .2 before that had moved. With keep 3: .3 is removed, .2 becomes .3, .1 becomes .2,
  // and FILE becomes .1. Gaps are normal while few files exist, hence ENOENT is passed over.
  for (unsigned number = limits_.keep; number > 1; --number) {
    const std::string from = path_ + "." + std::to_string(number - 1);
    if (std::rename(from.c_str(), (path_ + "." + std::to_string(number)).c_str()) != 0 &&
        errno != ENOENT) {
      return ErrnoCode(errno);
    }
  }
  if (std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0 && errno != ENOENT)
    return ErrnoCode(errno);
  return {};
}

std::error_code RotatingFile::WriteLine(std::string_view line) {
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  const std::uint64_t bytes = line.size() + 1;
  // A line is never split. With a limit of 4096 and 4000 bytes written, a line of 95 characters
  // and its newline just fit; one of 96 rotates first. An empty file takes a line of any length,
  // since rotating would gain no room.
  if (limits_.max_bytes > 0 && size_ > 0 && size_ + bytes > limits_.max_bytes) {
    if (const std::error_code failed = Rotate()) return failed;
    if (const Outcome started = Start("w"); !started.ok()) return started.error;
  }
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fputc('\n', file_.get()) == EOF || std::fflush(file_.get()) != 0) {
    const std::error_code failed = ErrnoCode(errno);
    // An errno of 0 would make an empty error code, which the caller would read as success.
    return failed ? failed : std::make_error_code(std::errc::io_error);
  }
  size_ += bytes;
  return {};
}

void RotatingFile::Close() {
  file_.reset();
  size_ = 0;
}

Result<RotationLimits> ParseTraceLimits(std::string_view trace, std::string_view max,
                                        std::string_view keep) {
  const auto refused = [](std::string text) {
    return Result<RotationLimits>::Failed(std::make_error_code(std::errc::invalid_argument),
                                          std::move(text));
  };
  if (max.empty()) {
    if (keep.empty()) return Result<RotationLimits>::Of({});
    return refused("--trace-keep counts the files --trace-max rotates; give --trace-max SIZE too");
  }
  if (trace.empty() || trace == "-") {
    return refused(
        "--trace-max rotates a trace file; give --trace FILE too (standard error cannot be "
        "rotated)");
  }
  const std::optional<std::uint64_t> size = ParseByteSize(max);
  if (!size || *size < ROTATION_MIN_BYTES) {
    return refused("--trace-max " + QuotedArgument(max) +
                   " is not a size of 4k or more; give bytes, or a number with k, M or G (64M)");
  }
  RotationLimits limits{*size, ROTATION_DEFAULT_KEEP};
  if (!keep.empty()) {
    unsigned count = 0;
    const auto [end, failed] = std::from_chars(keep.data(), keep.data() + keep.size(), count);
    // The whole text must be the number, so "3x" is refused. 0 is allowed: Rotate then keeps no
    // old file and the log starts anew.
    if (failed != std::errc{} || end != keep.data() + keep.size() || count > ROTATION_KEEP_MAX) {
      return refused("--trace-keep " + QuotedArgument(keep) +
                     " is not a number of files from 0 to 999");
    }
    limits.keep = count;
  }
  return Result<RotationLimits>::Of(limits);
}

}  // namespace kx7
