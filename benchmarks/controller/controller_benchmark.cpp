// What one display read costs the controller: the request frame through the
// receiver, the image built by the demo and cut into two replies.
//
// BM_TimerWakeFloor is what the machine makes any thread pay that sleeps as
// the serving thread does (epoll on a monotonic timerfd set to an absolute
// time, 10 ms ahead, WAKES times): how late it runs after the deadline
// (wake_late_median_us, wake_late_p90_us) and how much CPU each wake is
// counted (cpu_us_per_wake, from the thread's schedstat). Without its early
// wake a reply would end about wake_late_median_us late, and the
// controller's and the terminal's CPU follow their wakes at about
// cpu_us_per_wake each.
//
// Run (from the build folder):
//   benchmarks/controller/kx7_controller_benchmark --benchmark_filter=TimerWakeFloor
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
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

constexpr int WAKES = 200;
constexpr std::uint64_t WAKE_EVERY_NS = 10'000'000;

std::uint64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Nanoseconds this thread has run, the first field of its schedstat.
std::uint64_t ThreadRunNs() {
  std::ifstream stat("/proc/thread-self/schedstat");
  std::uint64_t run_ns = 0;
  stat >> run_ns;
  return run_ns;
}

void BM_TimerWakeFloor(benchmark::State& state) {
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const int waiter = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLET;
  if (timer < 0 || waiter < 0 || ::epoll_ctl(waiter, EPOLL_CTL_ADD, timer, &interest) != 0) {
    state.SkipWithError("cannot make a timerfd and an epoll set");
    return;
  }
  std::vector<double> late_us;
  double cpu_us_per_wake = 0;
  for (auto _ : state) {
    late_us.clear();
    const std::uint64_t run_from = ThreadRunNs();
    const std::uint64_t started = MonotonicNs();
    for (int i = 0; i < WAKES; ++i) {
      const std::uint64_t due = MonotonicNs() + WAKE_EVERY_NS;
      itimerspec setting{};
      setting.it_value = {static_cast<time_t>(due / 1'000'000'000),
                          static_cast<long>(due % 1'000'000'000)};
      ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &setting, nullptr);
      epoll_event ready{};
      while (::epoll_wait(waiter, &ready, 1, -1) != 1) {
      }
      late_us.push_back(static_cast<double>(MonotonicNs() - due) / 1000);
    }
    state.SetIterationTime(static_cast<double>(MonotonicNs() - started) / 1e9);
    cpu_us_per_wake = static_cast<double>(ThreadRunNs() - run_from) / 1000 / WAKES;
  }
  ::close(waiter);
  ::close(timer);
  std::sort(late_us.begin(), late_us.end());
  state.counters["wake_late_median_us"] = late_us[late_us.size() / 2];
  state.counters["wake_late_p90_us"] = late_us[late_us.size() * 9 / 10];
  state.counters["cpu_us_per_wake"] = cpu_us_per_wake;
}
BENCHMARK(BM_TimerWakeFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
