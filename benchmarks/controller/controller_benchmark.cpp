// What one display read costs the controller: the request frame through the
// receiver, the image built by the demo and cut into two replies.
#include <vector>

#include <benchmark/benchmark.h>

#include "controller/controller_core.h"
#include "controller/controller_frames.h"
#include "link/exchange.h"

namespace kx7 {
namespace {

// A request as the terminal's link builds it.
std::vector<std::uint8_t> Frame(std::uint8_t kind, std::uint8_t command,
                                std::uint16_t address = 0) {
  RequestFrameBytes frame;
  static_cast<void>(BuildRequestFrame(kind, 0, 0, command, address, {}, frame));
  SealRequestFrame(frame);
  return {frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size)};
}

void BM_DisplayReadExchange(benchmark::State& state) {
  ControllerCore core;
  ControllerInit(core, {}, 9600, 0);
  FrameReceiver receiver;
  std::vector<ReceiverEvent> events;
  const std::vector<std::uint8_t> read = Frame(FRAME_READ, 14);
  const std::vector<std::uint8_t> more = Frame(FRAME_CONTINUE, 14, CONTINUATION_BIT);
  std::uint64_t now_ms = 0;
  for (auto _ : state) {
    now_ms += 100;  // the values move on now and then, as in a session
    for (const auto* frame : {&read, &more}) {
      events.clear();
      ReceiverFeed(receiver, *frame, now_ms, &events);
      const ControllerReply reply = ControllerHandle(core, events.front().request, now_ms);
      benchmark::DoNotOptimize(reply.frame.data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayReadExchange);

void BM_ReceiverResyncThroughGarbage(benchmark::State& state) {
  // 256 bytes of noise full of false starts, then a good frame.
  std::vector<std::uint8_t> line;
  for (int i = 0; i < 256; ++i)
    line.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0x45 : i * 37));
  const std::vector<std::uint8_t> frame = Frame(FRAME_READ, 128);
  line.insert(line.end(), frame.begin(), frame.end());
  std::vector<ReceiverEvent> events;
  for (auto _ : state) {
    FrameReceiver receiver;
    events.clear();
    ReceiverFeed(receiver, line, 0, &events);
    ReceiverExpire(receiver, RECEIVER_GAP_MS, &events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ReceiverResyncThroughGarbage);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
