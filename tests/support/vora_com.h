// The link's entry points under their established names and numeric
// results, as thin calls into a Link (link.h), for the tests that check those
// results: open an interface, carry out reads, writes and commands, close it. Each keeps its
// documented meaning; results are 0, the link's own 16xxx code (LinkError's value) or an errno
// value (ECANCELED after Link::CancelAll() or for a request that a close ended).
//
// Threading: as the Link's (opens and requests on one thread, VoraComClose
// from any).
#pragma once

#include <cstdint>
#include <string>

#include "link/exchange.h"
#include "link/link.h"

namespace kx7 {

// The number a code carries at this boundary: 0, the link's 16xxx value, or
// the errno value.
std::int32_t LegacyResult(std::error_code error);

// Opens `device_path` at `baud` with read time-out `timeout_ms` (250 to
// 99999); *port must hold 0 or NO_PORT and receives the interface's handle,
// or NO_PORT.
std::int32_t VoraComOpen(Link& link, const std::string& device_path, std::int32_t baud,
                         PortHandle* port, std::int32_t timeout_ms);
// 0, 16009 (no such interface, or another thread is closing it), or the
// errno of the port's close; the interface is gone in every case but 16009.
std::int32_t VoraComClose(Link& link, PortHandle handle);
// One read (mode 0: *length is the capacity of `buffer`, out the bytes
// delivered), write (mode 1: *length bytes from `buffer`) or command
// (mode 2) to `station` (0 to 8). A refusal gives 16111 with *length 1 and
// the controller's code in buffer[0].
std::int32_t VoraComInterface(Link& link, PortHandle handle, std::uint8_t mode,
                              std::uint8_t station, std::uint8_t command, std::uint16_t address,
                              std::uint16_t* length, std::uint8_t* buffer);
// One frame exchange on an interface record (exchange.h), as a number.
std::int32_t VoraComExchange(Link& link, Interface& record, const FrameRequest& request,
                             std::span<std::uint8_t> buffer);

}  // namespace kx7
