/*
 * Wraps Link in calls that return a plain number, 0 for success, and hand results back through
 * pointers. The handle VoraComOpen stores is what the close and interface calls take.
 */
#include "support/vora_com.h"

#include <span>

#include "link/exchange.h"

namespace kx7 {

// Only the value survives, so equal numbers from different error categories look the same.
std::int32_t LegacyResult(std::error_code error) {
  return error ? error.value() : 0;
}

std::int32_t VoraComOpen(Link& link, const std::string& device_path, std::int32_t baud,
                         PortHandle* port, std::int32_t timeout_ms) {
  if (port == nullptr) return static_cast<std::int32_t>(LinkError::NO_PORT_VARIABLE);
  // The variable must not hold a port handle on entry. A failed open leaves NO_PORT in it;
  // VoraComClose gets a copy and does not reset it.
  if (IsPortHandle(*port)) return static_cast<std::int32_t>(LinkError::NO_INTERFACE);
  const LinkResult<PortHandle> opened = link.Open(device_path, baud, timeout_ms);
  *port = opened.error ? NO_PORT : opened.value;
  return LegacyResult(opened.error);
}

std::int32_t VoraComClose(Link& link, PortHandle handle) {
  return LegacyResult(link.Close(handle));
}

std::int32_t VoraComInterface(Link& link, PortHandle handle, std::uint8_t mode,
                              std::uint8_t station, std::uint8_t command, std::uint16_t address,
                              std::uint16_t* length, std::uint8_t* buffer) {
  // The record is looked for first, as the request itself does.
  if (link.FindInterface(handle) == nullptr) return LegacyResult(LinkError::NO_INTERFACE);
  if (buffer == nullptr) return LegacyResult(LinkError::NO_BUFFER);
  if (length == nullptr) return LegacyResult(LinkError::NO_LENGTH);
  // On entry *length is the room in buffer.
  const RequestResult result = link.Request(handle, static_cast<RequestMode>(mode), station,
                                            command, address, std::span(buffer, *length));
  // A refusal also updates the length; after other errors the caller's value stays.
  if (!result.error || result.error == LinkError::REFUSED) {
    *length = static_cast<std::uint16_t>(result.length);
  }
  return LegacyResult(result.error);
}

// Takes the record itself, so no handle is looked up, and the result's length is dropped.
std::int32_t VoraComExchange(Link& link, Interface& record, const FrameRequest& request,
                             std::span<std::uint8_t> buffer) {
  return LegacyResult(Exchange(link, record, request, buffer).error);
}

}  // namespace kx7
