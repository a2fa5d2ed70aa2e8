// The real clock and the cancel events its pauses watch: a pause that
// another thread ends, and another terminal's pause on the same clock that
// goes on. Bounds are generous; the cases tell an interrupted pause from a
// full one.
#include "port/system_clock.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel_event.h"

namespace kx7 {
namespace {

using Steady = std::chrono::steady_clock;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

bool Readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(SystemClockTest, SleepTakesItsTimeAndTheClockFollows) {
  SystemClock clock;
  CancelEvent cancel;
  const std::uint64_t before = clock.NowMs();
  const auto start = Steady::now();
  clock.SleepMs(50, cancel);
  EXPECT_GE(MsSince(start), 50);
  EXPECT_GE(clock.NowMs() - before, 50u);
}

TEST(SystemClockTest, ACancelFromAnotherThreadEndsThatTerminalsSleepsOnlyUntilReset) {
  SystemClock clock;
  CancelEvent mine;
  CancelEvent theirs;
  std::thread canceller([&mine] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mine.Cancel();
  });
  const auto start = Steady::now();
  clock.SleepMs(60000, mine);
  canceller.join();
  EXPECT_LE(MsSince(start), 10000);

  const auto later = Steady::now();
  clock.SleepMs(60000, mine);  // still cancelled: returns at once
  EXPECT_LE(MsSince(later), 1000);

  // Another terminal's pause on the same clock takes its time.
  const auto other = Steady::now();
  clock.SleepMs(50, theirs);
  EXPECT_GE(MsSince(other), 50);

  mine.Reset();
  const auto reset = Steady::now();
  clock.SleepMs(50, mine);
  EXPECT_GE(MsSince(reset), 50);
}

TEST(CancelEventTest, ItsDescriptorIsReadableExactlyWhileThrown) {
  CancelEvent cancel;
  ASSERT_GE(cancel.Fd(), 0);
  EXPECT_FALSE(cancel.Cancelled());
  EXPECT_FALSE(Readable(cancel.Fd()));
  cancel.Cancel();
  cancel.Cancel();  // a latch: twice is once
  EXPECT_TRUE(cancel.Cancelled());
  EXPECT_TRUE(Readable(cancel.Fd()));
  EXPECT_TRUE(Readable(cancel.Fd())) << "a wait does not use the event up";
  cancel.Reset();
  EXPECT_FALSE(cancel.Cancelled());
  EXPECT_FALSE(Readable(cancel.Fd())) << "one Reset() after two Cancel()s clears it";
  cancel.Reset();  // again: nothing to clear
  EXPECT_FALSE(cancel.WaitMs(0));
  cancel.Cancel();
  EXPECT_TRUE(cancel.WaitMs(60000));

  // The descriptor is made when first asked for: one made after the cancel
  // is readable from the start.
  CancelEvent early;
  early.Cancel();
  EXPECT_TRUE(Readable(early.Fd()));
  early.Reset();
  EXPECT_FALSE(Readable(early.Fd()));
}

}  // namespace
}  // namespace kx7
