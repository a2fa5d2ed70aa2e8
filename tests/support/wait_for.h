// The one real-time wait of the tests: polls a condition until it holds or a
// generous bound passes (the suite also runs under the sanitizers, which slow
// everything down). Nothing here measures speed; timing rules run on the
// fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kx7::test {

inline constexpr std::chrono::milliseconds WAIT_LIMIT{30'000};

// True once `condition` holds, false when `limit` passed first. `step`: the
// pause between two looks (longer where a look is costly, a tmux capture).
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = WAIT_LIMIT,
                    std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kx7::test
