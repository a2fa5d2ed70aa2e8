// One terminal's cancellation: a switch that any thread may throw and that
// every open, port wait and pause of that terminal watches.
//
// Models the shut-down of one terminal among many in a process: throwing the
// switch ends the terminal's pauses on the clock, its connects and telnet
// negotiations under way and its waits on an open port, at once, and makes
// every later one end at once, until Reset(). Nothing of another terminal
// watches it. It is a latch, not a queue: Cancel() twice is Cancel() once.
//
// Besides the flag it keeps an eventfd that is readable while the switch is
// thrown, so a wait in poll() (a port's, a connect's) watches it beside its
// own descriptor; a real-time pause waits on its condition variable. The
// eventfd is made at the first Fd(): an event nothing polls (a terminal that
// never opens a port, the main loop's wake-up) costs no descriptor, which
// counts in a process of hundreds of terminals.
//
// Threading: every member may be called from any thread at any moment. The
// object must outlive every port opened with it and every wait on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/unique_fd.h"

namespace kx7 {

class CancelEvent {
 public:
  CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  // Ends every wait on the event now and every later one at once.
  void Cancel();
  // Waits take their time again (a terminal started after a shut-down).
  void Reset();
  [[nodiscard]] bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable (POLLIN) while the event is thrown; -1 when the system has no
  // descriptor left (a poll() then sees nothing of it, so an opener that
  // needs it refuses with EMFILE; a later call tries again).
  [[nodiscard]] int Fd() const;
  // Real time: waits `ms` or until Cancel(); true when cancelled.
  bool WaitMs(std::uint32_t ms) const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable thrown_;
  mutable UniqueFd event_;  // under lock_; made by the first Fd()
};

}  // namespace kx7
