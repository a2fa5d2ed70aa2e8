#include "port/system_clock.h"

#include <chrono>

namespace kx7 {

std::uint64_t SystemClock::NowMs() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void SystemClock::SleepMs(std::uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  // The predicate also keeps a spurious wake-up from ending the pause early.
  wake_.wait_until(lock, until, [this] { return interrupted_; });
}

void SystemClock::Interrupt() {
  {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

void SystemClock::Resume() {
  const std::lock_guard lock(mutex_);
  interrupted_ = false;
}

}  // namespace kx7
