/*
 * Puts together whole lines and writes each to standard error under one lock. Reporter::Line and
 * ReportLine first fetch the program's prefix, then write, taking the lock twice; a Reporter with
 * a sink hands its line there instead. DebugText uses the same writer, without a prefix and only
 * for a channel that KX7_DEBUG turns on.
 */
#include "base/report.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace kx7 {
namespace {

struct StandardError {
  std::mutex lock;
  std::string prefix = "kx7sim: ";  // under lock
};

// Made on first use, so a report from another static object's constructor finds it ready.
StandardError& TheStandardError() {
  static StandardError sink;
  return sink;
}

// Returns a copy and lets the lock go: the mutex is not recursive, and WriteToStandardError takes
// it again.
std::string ProgramPrefix() {
  StandardError& sink = TheStandardError();
  std::lock_guard guard(sink.lock);
  return sink.prefix;
}

// One whole line, ending in a newline.
std::string WholeLine(std::string_view prefix, std::string_view name, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + name.size() + 2 + text.size() + 1);
  line.append(prefix);
  if (!name.empty()) line.append(name).append(": ");
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void WriteToStandardError(std::string_view line) {
  StandardError& sink = TheStandardError();
  std::lock_guard guard(sink.lock);
  std::cerr << line << std::flush;
}

}  // namespace

void Reporter::Line(std::string_view text) const {
  const std::string line = WholeLine(ProgramPrefix(), name_, text);
  // The lock is not held here, so a sink may itself call ReportLine.
  if (sink_) {
    sink_(line);
  } else {
    WriteToStandardError(line);
  }
}

void ReportLine(std::string_view text) {
  WriteToStandardError(WholeLine(ProgramPrefix(), {}, text));
}

void SetReportProgram(std::string_view name) {
  StandardError& sink = TheStandardError();
  std::lock_guard guard(sink.lock);
  sink.prefix = std::string(name) + ": ";
}

bool DebugChannelOn(std::string_view channel) {
  const char* setting = std::getenv("KX7_DEBUG");
  if (setting == nullptr) return false;
  std::string_view rest(setting);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // Items are compared as they stand: "link, trace" holds " trace" with its space, which does
    // not turn on "trace".
    if (item == channel || item == "all") return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void DebugText(std::string_view channel, std::string_view text) {
  if (DebugChannelOn(channel)) WriteToStandardError(WholeLine({}, {}, text));
}

std::string ErrorText(int error) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r: thread-safe, returns the text (in `buffer` or static).
  return ::strerror_r(error, buffer.data(), buffer.size());
}

}  // namespace kx7
