// The time seam: a monotonic clock and the pauses of the link.
//
// Every pause and time-out of the link goes through a Clock, so tests run
// them on a fake clock instantly. SystemClock (system_clock.h) is the real one.
//
// Threading: NowMs() and SleepMs() run on the caller's thread; Interrupt()
// may be called from any thread and makes the current and every later sleep
// return at once, until Resume().
#pragma once

#include <cstdint>

namespace kx7 {

class Clock {
 public:
  virtual ~Clock() = default;
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Milliseconds since an arbitrary fixed point; never goes back.
  virtual std::uint64_t NowMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  virtual void Interrupt() {}
  virtual void Resume() {}
};

}  // namespace kx7
