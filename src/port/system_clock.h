// The real time source of the link: the monotonic clock and pauses that
// another thread can cut short.
//
// SleepMs() waits on a condition variable, so Interrupt() ends the current
// pause and every later one at once, until Resume(); shutting down never waits
// out a retry pause. It does not time out port reads (the port keeps its own
// time-outs on the same clock).
//
// Threading: any thread may sleep, read the time, interrupt or resume.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "port/clock.h"

namespace kx7 {

class SystemClock final : public Clock {
 public:
  // Milliseconds of CLOCK_MONOTONIC (std::chrono::steady_clock).
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  void Interrupt() override;
  void Resume() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;  // guarded by mutex_
};

}  // namespace kx7
