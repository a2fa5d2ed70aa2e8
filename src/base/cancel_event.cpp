#include "base/cancel_event.h"

#include <sys/eventfd.h>

#include <chrono>

namespace kx7 {

CancelEvent::CancelEvent() = default;

int CancelEvent::Fd() const {
  const std::lock_guard hold(lock_);
  if (!event_.IsOpen()) {
    event_.Reset(::eventfd(Cancelled() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
  }
  return event_.Get();
}

void CancelEvent::Cancel() {
  {
    const std::lock_guard hold(lock_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // Never read back until Reset(): every later poll() ends too.
    if (event_.IsOpen()) static_cast<void>(::eventfd_write(event_.Get(), 1));
  }
  thrown_.notify_all();
}

void CancelEvent::Reset() {
  const std::lock_guard hold(lock_);
  if (!cancelled_.exchange(false, std::memory_order_acq_rel)) return;
  eventfd_t drained = 0;
  if (event_.IsOpen()) static_cast<void>(::eventfd_read(event_.Get(), &drained));
}

bool CancelEvent::WaitMs(std::uint32_t ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock hold(lock_);
  // The predicate also keeps a spurious wake-up from ending the pause early.
  return thrown_.wait_until(hold, until, [this] { return Cancelled(); });
}

}  // namespace kx7
