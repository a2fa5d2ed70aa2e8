/*
 * Waits in poll() until the line is ready, a cancel event fires, the deadline passes or poll()
 * fails, and turns each outcome into an error code.
 */
#include "port/port_deadline.h"

#include <poll.h>

#include <array>
#include <cerrno>

#include "base/report.h"

namespace kx7 {

std::error_code WaitReady(int fd, short events, CancelFds cancel, Deadline deadline) {
  for (;;) {
    const Deadline now = MonotonicClock::now();
    if (deadline != NO_DEADLINE && now >= deadline)
      return std::make_error_code(std::errc::timed_out);
    // poll() skips a negative descriptor.
    std::array<pollfd, 3> watched{
        {{fd, events, 0}, {cancel.port, POLLIN, 0}, {cancel.terminal, POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), PollTimeoutMs(deadline, now));
    if (ready < 0) {
      // The next turn reads the clock again, so signals do not lengthen the wait.
      if (errno == EINTR) continue;
      return ErrnoCode(errno);
    }
    // Tested before the line, so a cancel wins when both are ready at once.
    if (watched[1].revents != 0 || watched[2].revents != 0)
      return std::make_error_code(std::errc::operation_canceled);
    if ((watched[0].revents & events) != 0) return {};
    if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return std::make_error_code(std::errc::io_error);
  }
}

}  // namespace kx7
