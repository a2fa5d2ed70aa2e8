// The real time source of the link: the monotonic clock and pauses that the
// pausing terminal's cancel event cuts short.
//
// SleepMs() waits on the cancel event, so a shut-down never waits out a retry
// pause. It does not time out port reads (the port keeps its own time-outs on
// the same clock). It keeps no state: one SystemClock serves every terminal
// of a process.
//
// Threading: any thread may sleep and read the time.
#pragma once

#include <cstdint>

#include "port/clock.h"

namespace kx7 {

class SystemClock final : public Clock {
 public:
  // Milliseconds of CLOCK_MONOTONIC (std::chrono::steady_clock).
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms, const CancelEvent& cancel) override;
};

}  // namespace kx7
