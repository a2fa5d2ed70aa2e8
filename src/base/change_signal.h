// A change signal: how a front end learns at once that the worker has
// changed something it shows (a new controller image in the display, a new
// link state in the terminal status).
//
// Models a count of the changes and one listener that is told of each. A
// front end that polls reads the count; one with an event loop sets a
// listener that posts an event to its own thread (the window queues a
// repaint) and must not do more: the listener runs on the worker. It does not
// draw and knows nothing of a platform.
//
// Threading: Notify() on the worker (or whichever thread makes the change);
// the rest on any thread. The listener is
// called with no lock held, so it may take any lock of its own. Once
// SetListener() or ClearListener() has returned, no call of the listener it
// replaced is running or will start: a front end clears its listener before it
// goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kx7 {

class ChangeSignal {
 public:
  using Listener = std::function<void()>;

  ChangeSignal() = default;
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  // Replaces the listener (an empty one: none).
  void SetListener(Listener listener);
  void ClearListener() { SetListener({}); }
  // Counts one change and tells the listener.
  void Notify();
  // Changes since the start.
  [[nodiscard]] std::uint64_t Count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::mutex lock_;
  std::condition_variable calls_done_;
  Listener listener_;      // under lock_
  int calls_running_ = 0;  // under lock_
};

}  // namespace kx7
