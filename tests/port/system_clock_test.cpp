// The real clock: pauses that another thread ends. Bounds are generous; the
// cases tell an interrupted pause from a full one.
#include "port/system_clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

using Steady = std::chrono::steady_clock;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

TEST(SystemClockTest, SleepTakesItsTimeAndTheClockFollows) {
  SystemClock clock;
  const std::uint64_t before = clock.NowMs();
  const auto start = Steady::now();
  clock.SleepMs(50);
  EXPECT_GE(MsSince(start), 50);
  EXPECT_GE(clock.NowMs() - before, 50u);
}

TEST(SystemClockTest, InterruptFromAnotherThreadEndsSleepsUntilResume) {
  SystemClock clock;
  std::thread interrupter([&clock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clock.Interrupt();
  });
  const auto start = Steady::now();
  clock.SleepMs(60000);
  interrupter.join();
  EXPECT_LE(MsSince(start), 10000);

  const auto later = Steady::now();
  clock.SleepMs(60000);  // still interrupted: returns at once
  EXPECT_LE(MsSince(later), 1000);

  clock.Resume();
  const auto resumed = Steady::now();
  clock.SleepMs(50);
  EXPECT_GE(MsSince(resumed), 50);
}

}  // namespace
}  // namespace kx7
