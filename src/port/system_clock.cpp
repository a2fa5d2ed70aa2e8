/*
 * Reads the steady clock in whole milliseconds and pauses by waiting on the caller's cancel event;
 * SleepMs() does not report whether the pause was cut short.
 */
#include "port/system_clock.h"

#include <chrono>

#include "base/cancel_event.h"

namespace kx7 {

std::uint64_t SystemClock::NowMs() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void SystemClock::SleepMs(std::uint32_t ms, const CancelEvent& cancel) {
  static_cast<void>(cancel.WaitMs(ms));
}

}  // namespace kx7
