#include "base/report.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace kx7 {
namespace {

struct Sink {
  std::mutex lock;
  std::ostream* stream = nullptr;   // under lock; null: standard error
  std::string prefix = "kx7sim: ";  // under lock
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

void WriteWhole(bool with_prefix, std::string_view text) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  const std::string_view prefix = with_prefix ? std::string_view(sink.prefix) : std::string_view();
  std::ostream& out = sink.stream != nullptr ? *sink.stream : std::cerr;
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  out << line << std::flush;
}

}  // namespace

void ReportLine(std::string_view text) {
  WriteWhole(true, text);
}

void SetReportProgram(std::string_view name) {
  Sink& sink = TheSink();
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
    if (item == channel || item == "all") return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void DebugText(std::string_view channel, std::string_view text) {
  if (DebugChannelOn(channel)) WriteWhole(false, text);
}

std::string ErrorText(int error) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r: thread-safe, returns the text (in `buffer` or static).
  return ::strerror_r(error, buffer.data(), buffer.size());
}

void SetReportStream(std::ostream* stream) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  sink.stream = stream;
}

}  // namespace kx7
