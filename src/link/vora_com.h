// The link to the controller as its callers see it: open an interface on a
// serial port (type query and baud-rate search), carry out reads, writes and
// commands through it, and close it.
//
// An interface is named by its port handle (a number the link hands out; 0
// and NO_PORT mean none). The frame layer, the interface records and the
// request layer live behind this header (exchange.h, device.h, request.h).
//
// Threading: opens and requests run on one thread (the terminal's worker).
// VoraComClose() may be called from any thread: it ends any wait on the
// interface's port and waits until no open or request holds the record, so an
// interface is never closed under a running exchange. VoraComCancelAll() ends
// every wait of the link at once (shut-down).
#pragma once

#include <cstdint>

namespace kx7 {

class Clock;
class PortOpener;

using PortHandle = std::int32_t;
inline constexpr PortHandle NO_PORT = -1;

// Result codes of the link (0 is success; other values are errno numbers).
inline constexpr std::int32_t VC_BLOCK_NOT_FOUND = 16002;
inline constexpr std::int32_t VC_BAD_ITEM = 16003;
inline constexpr std::int32_t VC_NO_BUFFER = 16004;
inline constexpr std::int32_t VC_NO_LENGTH = 16005;
inline constexpr std::int32_t VC_BAD_LENGTH = 16006;
inline constexpr std::int32_t VC_BAD_MODE = 16007;
inline constexpr std::int32_t VC_BAD_ADDRESS = 16008;
inline constexpr std::int32_t VC_NO_INTERFACE = 16009;
inline constexpr std::int32_t VC_NO_PORT_VARIABLE = 16010;
inline constexpr std::int32_t VC_NO_MEMORY = 16011;
inline constexpr std::int32_t VC_NO_CACHE_MEMORY = 16012;
inline constexpr std::int32_t VC_BAD_MAGIC = 16013;
inline constexpr std::int32_t VC_BAD_PARAMETER_BLOCK = 16022;
inline constexpr std::int32_t VC_LOCK_TIMEOUT = 16030;
inline constexpr std::int32_t VC_NO_LOCK = 16031;
inline constexpr std::int32_t VC_SHORT_WRITE = 16032;
inline constexpr std::int32_t VC_NO_REPLY = 16110;
inline constexpr std::int32_t VC_REFUSED = 16111;
inline constexpr std::int32_t VC_BAD_REPLY = 16112;

// Request modes of VoraComInterface.
inline constexpr std::uint8_t VC_MODE_READ = 0;
inline constexpr std::uint8_t VC_MODE_WRITE = 1;
inline constexpr std::uint8_t VC_MODE_COMMAND = 2;

// Where the link opens ports and takes its time from. Null restores the
// POSIX opener and the system clock. Call before the first open.
void LinkSetPlatform(PortOpener* opener, Clock* clock);

// Empties the list of open interfaces (window creation, and tests).
void VoraComListInit();
int VoraComDeviceCount();

std::int32_t VoraComOpen(const char* port_name, std::int32_t baud, PortHandle* port,
                         std::int32_t timeout_ms);
std::int32_t VoraComClose(PortHandle handle);
std::int32_t VoraComInterface(PortHandle handle, std::uint8_t mode, std::uint8_t station,
                              std::uint8_t command, std::uint16_t address, std::uint16_t* length,
                              std::uint8_t* buffer);

// Shut-down: every wait of the link (port reads, pauses) ends at once, and
// later opens and exchanges fail at once, until VoraComResumeAll().
void VoraComCancelAll();
void VoraComResumeAll();
// Closes every interface still open; always ends, even when a close fails.
void VoraComCloseAll();

}  // namespace kx7
