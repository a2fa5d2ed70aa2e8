// The virtual controller's request parser and core: the input arrives on
// the line in pieces (a piece-length byte, a pause byte, the bytes), the
// receiver cuts it into frames and garbage, and every request is handled and
// answered as the controller would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller/controller_core.h"
#include "controller/controller_frames.h"
#include "fuzz_input.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  ControllerAdapter controller(input.Byte());
  while (!input.Empty()) {
    const std::size_t piece = input.Byte();
    const std::uint64_t pause_ms = input.Byte();
    controller.Feed(input.Bytes(piece), pause_ms);
  }
  // A request parsed whole, and a reply described, straight from the input.
  kx7::ControllerRequest request;
  static_cast<void>(kx7::DecodeRequestFrame({data, size}, &request));
  kx7::ReplyView reply;
  static_cast<void>(kx7::DecodeReplyFrame({data, size}, &reply));
  static_cast<void>(kx7::DescribeReply({data, size}));
  return 0;
}
