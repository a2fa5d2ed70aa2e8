// CPU cost of the link itself: one frame exchange over a fake line that
// answers at once (the fake clock makes every pause free), a segmented
// request, and the CRC in bytes per second.
#include <cstdint>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "link/exchange.h"
#include "link/link.h"
#include "port/port_names.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/link_frames.h"
#include "support/vora_com.h"
#include "wire/crc16.h"

namespace kx7 {
namespace {

// A line whose far end answers every frame with the same reply at once,
// recording nothing.
struct InstantLine {
  explicit InstantLine(std::vector<std::uint8_t> reply_bytes) : reply(std::move(reply_bytes)) {
    clock.SetRecording(false);
    line.SetRecording(false);
    line.SetController([this](const WrittenFrame&) { return reply; });
  }
  InstantLine(const InstantLine&) = delete;
  InstantLine& operator=(const InstantLine&) = delete;

  std::vector<std::uint8_t> reply;
  FakeClock clock;
  FakeLine line{clock};
  FakePortOpener opener{line};
  PortNames port_names{PortsConfPath()};
  Link link{opener, clock, port_names};
};

void BM_ExchangeFrame(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  std::iota(data.begin(), data.end(), 0);
  InstantLine instant(MakeReply(data));
  PortOpenResult opened = instant.opener.Open("/dev/ttyS0", instant.link.cancel());
  if (opened.error) state.SkipWithError("open failed");
  Interface* device = instant.link.AddInterface(std::move(opened.port));
  instant.link.SetTimeouts(*device, 1450);
  ExchangeBuffer buffer{};
  const FrameRequest request{FRAME_READ, 0, 0, 14, 0, 0};
  for (auto _ : state) {
    const FrameReply result = Exchange(instant.link, *device, request, buffer);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeFrame)->Arg(2)->Arg(83);

// The terminal's display read: one request of 140 bytes in two segments,
// through the request layer.
void BM_DisplayReadRequest(benchmark::State& state) {
  FakeClock clock;
  clock.SetRecording(false);
  FakeLine line(clock);
  line.SetRecording(false);
  FakePortOpener opener(line);
  FakeController controller;
  std::vector<std::uint8_t> image(140);
  std::iota(image.begin(), image.end(), 0);
  controller.read_data[14] = image;
  line.SetController(controller.Handler());
  PortNames port_names{PortsConfPath()};
  Link link{opener, clock, port_names};
  PortHandle port = 0;
  if (VoraComOpen(link, "/dev/ttyS0", 9600, &port, 700) != 0) state.SkipWithError("open failed");
  std::array<std::uint8_t, 256> reply{};
  for (auto _ : state) {
    std::uint16_t length = reply.size();
    const std::int32_t result = VoraComInterface(link, port, 0, 0, 14, 0, &length, reply.data());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayReadRequest);

void BM_CrcArc16(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  std::iota(data.begin(), data.end(), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CrcArc16(data.data(), static_cast<std::uint16_t>(data.size()), 0));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrcArc16)->Arg(9)->Arg(89)->Arg(256)->Arg(65535);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
