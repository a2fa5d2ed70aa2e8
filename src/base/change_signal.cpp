#include "base/change_signal.h"

#include <utility>

namespace kx7 {

void ChangeSignal::SetListener(Listener listener) {
  std::unique_lock guard(lock_);
  // A call of the old listener may be under way on the worker: it ends
  // before the old listener is let go.
  calls_done_.wait(guard, [this] { return calls_running_ == 0; });
  listener_ = std::move(listener);
}

void ChangeSignal::Notify() {
  count_.fetch_add(1, std::memory_order_acq_rel);
  Listener listener;
  {
    std::lock_guard guard(lock_);
    if (!listener_) return;
    listener = listener_;
    ++calls_running_;
  }
  listener();
  {
    std::lock_guard guard(lock_);
    --calls_running_;
  }
  calls_done_.notify_all();
}

}  // namespace kx7
