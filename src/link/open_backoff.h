// The pause between failed opens of a network line.
//
// A device server that takes the connection and drops it, resets it or
// answers the rate wrongly fails an open at once; retried at the main loop's
// pace that is some 170 connections a second against the server. So after a
// failed open of a network target the next open of it waits first: 100 ms,
// then twice as long after every further failure, up to the pause every open
// of a working line costs anyway (MODEM_SETTLE_MS). An open that succeeds,
// or one of another target, starts again from nothing. Device paths never
// wait: a device that fails at once (unplugged, busy) costs the server
// nothing, and one plugged in again is found at once.
//
// Threading: the link's opens run on one thread; so does its back-off.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "link/interface.h"
#include "port/port_target.h"

namespace kx7 {

class OpenBackoff {
 public:
  static constexpr std::uint32_t FIRST_MS = 100;
  static constexpr std::uint32_t LONGEST_MS = MODEM_SETTLE_MS;

  // The pause before the next open of `path`; 0 when none is due.
  [[nodiscard]] std::uint32_t PauseBefore(const std::string& path) const {
    return path == path_ ? pause_ms_ : 0;
  }

  // After an open of `path` with its result (none, or the error).
  void Note(const std::string& path, std::error_code error) {
    if (!error || !LooksLikeNetworkTarget(path)) {
      path_.clear();
      pause_ms_ = 0;
      return;
    }
    if (path != path_) {
      path_ = path;
      pause_ms_ = FIRST_MS;
      return;
    }
    pause_ms_ = std::min(LONGEST_MS, pause_ms_ * 2);
  }

 private:
  std::string path_;  // the network target whose last open failed
  std::uint32_t pause_ms_ = 0;
};

}  // namespace kx7
