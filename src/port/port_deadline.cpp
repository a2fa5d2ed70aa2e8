#include "port/port_deadline.h"

#include <poll.h>

#include <array>
#include <cerrno>

namespace kx7 {

int WaitReady(int fd, short events, CancelFds cancel, Deadline deadline) {
  for (;;) {
    const Deadline now = MonotonicClock::now();
    if (deadline != NO_DEADLINE && now >= deadline) return ETIMEDOUT;
    // poll() skips a negative descriptor.
    std::array<pollfd, 3> watched{
        {{fd, events, 0}, {cancel.port, POLLIN, 0}, {cancel.terminal, POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), PollTimeoutMs(deadline, now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (watched[1].revents != 0 || watched[2].revents != 0) return ECANCELED;
    if ((watched[0].revents & events) != 0) return 0;
    if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return EIO;
  }
}

}  // namespace kx7
