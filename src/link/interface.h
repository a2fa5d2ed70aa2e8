// One open interface: the record the link keeps for it, and the constants of
// the open that fill it.
//
// The record owns the interface's Port and carries what the frame layer
// needs (exchange lock, attempts, time-out) and the request layer's
// per-station tables (controller type, block cache). It does not build
// frames (exchange.h) or requests (request.h); the Link (link.h) lists the
// records and hands them out.
//
// Threading: the Link's list lock guards `users`, `closing` and the swap of
// `port` during an open's reopen; everything else belongs to the one open
// or request that holds the record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "link/block_cache.h"
#include "port/port.h"
#include "wire/frames.h"

namespace kx7 {

using PortHandle = std::int32_t;
inline constexpr PortHandle NO_PORT = -1;

inline constexpr bool IsPortHandle(PortHandle handle) {
  return handle != 0 && handle != NO_PORT;
}

inline constexpr std::uint16_t ATTEMPTS_PROBING = 2;
inline constexpr std::uint16_t ATTEMPTS_READY = 4;
inline constexpr std::int32_t TIMEOUT_MIN_MS = 250;
inline constexpr std::int32_t TIMEOUT_MAX_MS = 99999;

// The line's fixed parts of the time-out block (ms): a read of n bytes may
// take read time-out + 4 * n; a write of n bytes 4 * n + 2000.
inline constexpr std::uint32_t READ_TIMEOUT_PER_BYTE_MS = 4;
inline constexpr std::uint32_t WRITE_TIMEOUT_PER_BYTE_MS = 4;
inline constexpr std::uint32_t WRITE_TIMEOUT_CONSTANT_MS = 2000;
// The controller needs this long after the modem lines are set.
inline constexpr std::uint32_t MODEM_SETTLE_MS = 500;

// Controller types that mean something to the link.
inline constexpr std::uint16_t STATION_TYPE_UNKNOWN = 0;
// Refuses the type query with error code 6; some commands are translated.
inline constexpr std::uint16_t STATION_TYPE_TRANSLATED = 1;
// Gets the short time-out and the command-129 exchange after the open.
inline constexpr std::uint16_t STATION_TYPE_SHORT_TIMEOUT = 0x3000;
// Which types run at 4800 baud is the rate plan's (wire/rate_plan.h).

// The exchange lock: one frame exchange at a time per record. A plain flag
// under a mutex, so the waiting can be measured on the link's Clock.
struct ExchangeLock {
  std::mutex guard;
  bool held = false;
};

struct Interface {
  PortHandle handle = NO_PORT;
  std::unique_ptr<Port> port;  // null only while an open reopens it
  ExchangeLock exchange_lock;
  std::int32_t timeout_ms = 0;
  std::int32_t baud = 0;
  std::uint16_t attempts = ATTEMPTS_READY;
  std::array<std::uint16_t, STATION_COUNT> station_type{};
  std::array<std::unique_ptr<BlockCache>, STATION_COUNT> station_cache{};
  // Opens and requests that hold the record now.
  int users = 0;
  // Set once by the one closer; from then on nobody new may hold the record.
  std::atomic<bool> closing{false};
};

}  // namespace kx7
