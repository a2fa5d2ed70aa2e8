// A pseudo-terminal for the tests and benchmarks of the real port: the master
// side plays the other end of the line, and the harness holds its own slave
// descriptor all the time, so the master never sees a hang-up when the port
// closes and reopens the slave.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kx7::test {

struct PtyPair {
  UniqueFd master;
  UniqueFd slave;  // the harness's own, open for the pair's whole life
  std::string slave_path;
};

// 0, or the errno of the step that failed.
inline int OpenPtyPair(PtyPair* pair) {
  pair->master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair->master.IsOpen()) return errno;
  if (::grantpt(pair->master.Get()) != 0 || ::unlockpt(pair->master.Get()) != 0) return errno;
  char name[128] = {};
  if (::ptsname_r(pair->master.Get(), name, sizeof name) != 0) return errno;
  pair->slave_path = name;
  pair->slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  return pair->slave.IsOpen() ? 0 : errno;
}

// Writes all of `bytes` to `fd`; false on an error.
inline bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Up to `count` bytes from `fd`, waiting at most `wait_ms` for each piece.
inline std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t count, int wait_ms) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, wait_ms) <= 0 || (watched.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(fd, bytes.data() + done, count - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace kx7::test
