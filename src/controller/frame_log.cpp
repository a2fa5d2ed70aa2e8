/*
 * Turns byte sequences and notes into timed trace lines and sends them to a file, to standard
 * error or nowhere. FrameLogOpen picks the destination and stores the two start times; after that,
 * a null `file` alone means logging is off. Notes take the same path as frames, with no bytes.
 */
#include "controller/frame_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_access.h"
#include "base/report.h"

namespace kx7 {

void FileCloser::operator()(std::FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

Outcome FrameLogOpen(FrameLog& log, const std::string& path, std::uint64_t start_us,
                     std::int64_t start_unix_ms) {
  log.start_us = start_us;
  log.start_unix_ms = start_unix_ms;
  // Closes the file of an earlier open, if any. With `file` cleared too, a failed open leaves the
  // log off.
  log.owned.reset();
  log.file = nullptr;
  if (path.empty()) return {};
  if (path == "-") {
    // `owned` stays empty, so standard error is never closed with the log.
    log.file = stderr;
    return {};
  }
  // Never through a link planted at the path, never a FIFO or device.
  Result<UniqueFd> opened = OpenFileForStream(path);
  if (!opened.ok()) {
    return Outcome::Failed(opened.error, "cannot write the log file: " + opened.text);
  }
  std::FILE* file = ::fdopen(opened.value.Get(), "w");
  if (file == nullptr) {
    const int code = errno;
    return Outcome::Failed(ErrnoCode(code),
                           "cannot write the log file: " + path + ": " + ErrorText(code));
  }
  // Only after fdopen succeeds: until then `opened` still closes the descriptor on failure, and
  // keeping it longer would close it twice.
  static_cast<void>(opened.value.Release());  // the stream's now
  // Line-buffered: a log that is followed with tail -f shows every line.
  std::setvbuf(file, nullptr, _IOLBF, 0);
  log.owned.reset(file);
  log.file = file;
  return {};
}

bool FrameLogEnabled(const FrameLog& log) {
  return log.file != nullptr;
}

std::string FormatLogLine(std::int64_t start_unix_ms, std::uint64_t elapsed_us,
                          std::string_view direction, std::span<const std::uint8_t> bytes,
                          std::string_view summary) {
  return FormatTraceLine(start_unix_ms + static_cast<std::int64_t>(elapsed_us / 1000), direction,
                         bytes, summary);
}

void FrameLogBytes(FrameLog& log, std::uint64_t now_us, std::string_view direction,
                   std::span<const std::uint8_t> bytes, std::string_view summary) {
  if (log.file == nullptr) return;
  // A time before the start counts as 0; the unsigned subtraction would otherwise wrap to a huge
  // value.
  const std::uint64_t elapsed = now_us >= log.start_us ? now_us - log.start_us : 0;
  std::string line = FormatLogLine(log.start_unix_ms, elapsed, direction, bytes, summary);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), log.file);
}

void FrameLogNote(FrameLog& log, std::uint64_t now_us, std::string_view text) {
  FrameLogBytes(log, now_us, TRACE_NOTE, {}, text);
}

}  // namespace kx7
