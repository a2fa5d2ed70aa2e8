// The trace-line formatter both programs write their traces with: any bytes,
// whole frames, cut-short ones or garbage, decoded and laid out. It must never
// crash or read outside the bytes, a line must stay one line, and a request's
// command must be one the line names.
//
// Input: a direction byte (bit 0: which way), then the frame's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "wire/frame_text.h"

namespace {

// The one place that follows the formatter's API.
std::string Line(std::int64_t ms, bool to_controller, std::span<const std::uint8_t> bytes) {
  return kx7::FormatTraceLine(ms, to_controller ? kx7::TRACE_TO_CONTROLLER : kx7::TRACE_TO_TERMINAL,
                              bytes, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool to_controller = (data[0] & 1U) != 0;
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  const std::string line = Line(static_cast<std::int64_t>(size), to_controller, frame);
  if (line.find('\n') != std::string::npos || line.empty()) std::abort();
  const int command = kx7::RequestCommandOf(frame);
  if (command < -1 || command > 255) std::abort();
  if (command >= 0 && line.find("cmd=" + std::to_string(command)) == std::string::npos)
    std::abort();
  static_cast<void>(kx7::DescribeFrame(frame));
  for (std::uint8_t code = 0; code < 3; ++code) {
    static_cast<void>(kx7::OutcomeText(
        static_cast<kx7::ExchangeOutcome>(frame.empty() ? code : frame[0] % 7), code));
  }
  return 0;
}
