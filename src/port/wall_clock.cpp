/*
 * Reads the system clock in whole milliseconds since its epoch, while pauses are left to the
 * cancel event's wait and do not consult NowMs().
 */
#include "port/wall_clock.h"

#include <chrono>

#include "base/cancel_event.h"

namespace kx7 {

std::uint64_t WallClock::NowMs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

void WallClock::SleepMs(std::uint32_t ms, const CancelEvent& cancel) {
  static_cast<void>(cancel.WaitMs(ms));
}

}  // namespace kx7
