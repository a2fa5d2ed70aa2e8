// A clock for tests: time stands still until the code under test waits.
//
// NowMs() moves only when SleepMs() is called (by the amount asked for) or
// when a fake port lets a read time out (Advance()), so every pause, time-out
// and retry of the link is checked exactly and without waiting. Every sleep
// is recorded. A sleep whose cancel event is thrown returns at once without
// moving time, like the real clock during a terminal's shut-down; another
// terminal's sleeps on the same clock go on as before.
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "port/clock.h"

namespace kx7 {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t start_ms = 0) : now_ms_(start_ms) {}

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms, const CancelEvent& cancel) override;

  // Time that passes without a sleep (a read that times out).
  void Advance(std::uint64_t ms);
  // The sleeps taken so far, in order (a cancelled sleep is not one).
  std::vector<std::uint32_t> Sleeps() const;
  void ClearSleeps();
  // Off: sleeps are not kept (long runs such as benchmarks).
  void SetRecording(bool on);

 private:
  mutable std::mutex mutex_;
  std::uint64_t now_ms_;
  std::vector<std::uint32_t> sleeps_;
  bool recording_ = true;
};

}  // namespace kx7
