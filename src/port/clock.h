// The time seam: a monotonic clock and the pauses of the link.
//
// Every pause and time-out of the link goes through a Clock, so tests run
// them on a fake clock instantly. SystemClock (system_clock.h) is the real one.
// A clock holds no state of any terminal: many terminals share one, and each
// pause names the cancel event (cancel_event.h) of the terminal that takes it,
// so shutting one terminal down ends its pauses and no other's.
//
// Threading: any thread may read the time and pause; a pause ends early only
// when its own cancel event is thrown, from any thread.
#pragma once

#include <cstdint>

namespace kx7 {

class CancelEvent;

class Clock {
 public:
  virtual ~Clock() = default;
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Milliseconds since an arbitrary fixed point; never goes back.
  virtual std::uint64_t NowMs() = 0;
  // Pauses `ms`, or less when `cancel` is thrown meanwhile; at once when it
  // already is.
  virtual void SleepMs(std::uint32_t ms, const CancelEvent& cancel) = 0;
};

}  // namespace kx7
