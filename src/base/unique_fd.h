// One owned POSIX file descriptor, closed when its owner goes away.
//
// Models ownership only: it does not know what the descriptor is (a serial
// device, an eventfd, a file being read). Not thread-safe; an owner hands it
// on by moving it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/report.h"

namespace kx7 {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor and takes `replacement` (none by default): no
  // error, or the errno of close(). Linux releases the descriptor even when
  // close() reports an error, so it never stays open.
  std::error_code Reset(int replacement = -1) {
    const int old = std::exchange(fd_, replacement);
    if (old < 0) return {};
    return ErrnoCode(::close(old) == 0 ? 0 : errno);
  }

 private:
  int fd_ = -1;
};

}  // namespace kx7
