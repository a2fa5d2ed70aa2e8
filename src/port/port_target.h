// What a port's target names: a serial device by its path, or a serial line
// behind a network device server.
//
// A target is one of
//   /dev/ttyUSB0, /dev/serial/by-id/...   a device path (absolute)
//   rfc2217://HOST:PORT                    telnet with COM-PORT-OPTION (RFC 2217)
//   tcp://HOST:PORT                        raw TCP: the bytes only, no line control
// HOST is a name (letters, digits, '-', '.', '_'), an IPv4 address, or an IPv6
// address in brackets ("[::1]"); PORT is 1 to 65535 in decimal. The scheme's
// case does not count; nothing may follow the port. Parsing is strict: a
// target that is none of these is refused with a text that says what is
// wrong and shows a good one, never guessed at.
//
// It does not open or resolve anything. Threading: plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kx7 {

enum class PortTargetKind { DEVICE, RFC2217, TCP };

struct PortTargetParts {
  PortTargetKind kind = PortTargetKind::DEVICE;
  std::string path;  // kDevice: the device path
  std::string host;  // network: without the brackets of an IPv6 address
  std::uint16_t port = 0;
};

// The parts, or EINVAL with the text saying what is wrong.
Result<PortTargetParts> ParsePortTarget(std::string_view text);

// True for the rfc2217:// and tcp:// forms (whether or not they are valid).
bool LooksLikeNetworkTarget(std::string_view text);

}  // namespace kx7
