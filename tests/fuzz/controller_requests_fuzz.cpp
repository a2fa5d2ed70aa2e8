// The virtual controller's request parser and core: the input arrives on
// the line in pieces, the receiver cuts it into frames and garbage, and
// every request is handled and answered as the controller would.
//
// Input: a flags byte (type 1, password, station), then steps. A step's
// first byte says what it is: odd, a raw piece (a length byte, a pause byte,
// the bytes: noise, torn frames); even, a request told by its fields (kind,
// station, segments left, command, address, repeat flag, payload) and framed
// the way the terminal frames it, its CRC computed, so every input reaches
// the commands behind a correct checksum, split in two pieces at a point the
// input chooses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller/controller_core.h"
#include "controller/controller_frames.h"
#include "fuzz_input.h"
#include "link/exchange.h"

namespace {

using kx7::fuzz::FuzzInput;

// The one place that follows the controller's API.
struct ControllerAdapter {
  kx7::ControllerCore core;
  kx7::FrameReceiver receiver;
  std::uint64_t now_ms = 1000;

  explicit ControllerAdapter(std::uint8_t flags) {
    kx7::ControllerConfig config;
    config.type_1 = (flags & 1) != 0;
    config.password = (flags & 2) != 0;
    config.station = static_cast<std::uint8_t>((flags >> 4) % 9);
    kx7::ControllerInit(core, config, 9600, now_ms);
  }
  void Feed(const std::vector<std::uint8_t>& bytes, std::uint64_t pause_ms) {
    now_ms += pause_ms;
    std::vector<kx7::ReceiverEvent> events;
    kx7::ReceiverExpire(receiver, now_ms, &events);
    kx7::ReceiverFeed(receiver, bytes, now_ms, &events);
    for (const kx7::ReceiverEvent& event : events) {
      if (event.kind != kx7::ReceiverEventKind::REQUEST) continue;
      static_cast<void>(kx7::DescribeRequest(event.request));
      const kx7::ControllerReply reply = kx7::ControllerHandle(core, event.request, now_ms);
      static_cast<void>(reply);
    }
  }
};

// The request kinds that exist on the line.
constexpr std::uint8_t KINDS[] = {0, 1, 2, 4};
// The repeat flag in request byte 2.
constexpr std::uint8_t REPEAT_BIT = 0x10;

// A request from the input's fields, framed as the terminal frames it; empty
// when the fields make no frame (the framer refuses them).
std::vector<std::uint8_t> FramedRequest(FuzzInput& input) {
  const std::uint8_t kind = KINDS[input.Byte() % sizeof KINDS];
  const auto station = static_cast<std::uint8_t>(input.Byte() % 9);
  const std::uint8_t segments_left = input.Byte();
  const std::uint8_t command = input.Byte();
  const std::uint16_t address = input.Word();
  const bool repeat = (input.Byte() & 1) != 0;
  const std::vector<std::uint8_t> payload =
      kind == 1 ? input.Bytes(input.Byte()) : std::vector<std::uint8_t>{};
  kx7::RequestFrameBytes frame;
  if (kx7::BuildRequestFrame(kind, station, segments_left, command, address, payload, frame)) {
    return {};
  }
  if (repeat) frame.bytes[2] |= REPEAT_BIT;
  kx7::SealRequestFrame(frame);
  return {frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  ControllerAdapter controller(input.Byte());
  while (!input.Empty()) {
    const std::uint8_t step = input.Byte();
    if ((step & 1) != 0) {
      const std::size_t piece = input.Byte();
      const std::uint64_t pause_ms = input.Byte();
      controller.Feed(input.Bytes(piece), pause_ms);
      continue;
    }
    const std::vector<std::uint8_t> frame = FramedRequest(input);
    // In two pieces, the second after a short pause (within a frame's gap).
    const std::size_t cut = frame.empty() ? 0 : (step >> 1) % frame.size();
    controller.Feed({frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)}, step >> 6);
    controller.Feed({frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()}, 0);
  }
  // A request parsed whole, and a reply described, straight from the input.
  kx7::ControllerRequest request;
  static_cast<void>(kx7::DecodeRequestFrame({data, size}, &request));
  kx7::ReplyView reply;
  static_cast<void>(kx7::DecodeReplyFrame({data, size}, &reply));
  static_cast<void>(kx7::DescribeReply({data, size}));
  return 0;
}
