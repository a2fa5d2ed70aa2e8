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
// interface is never closed under a running exchange; the request or open it
// cut short fails with ECANCELED (an open it cut short leaves nothing open).
// The wait is bounded: a cancelled port read ends at once, and at most one
// pause of the link (1000 ms at the most) runs out first. VoraComCancelAll()
// ends every wait of the link at once (shut-down).
#pragma once

#include <cstdint>

namespace kx7 {

class Clock;
class PortOpener;

using PortHandle = std::int32_t;
inline constexpr PortHandle NO_PORT = -1;

// Result codes of the link (0 is success; other values are errno numbers,
// ECANCELED after VoraComCancelAll() or for a request that a close ended).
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
// A station number above 8 (stations are 0 to 8): refused before any frame.
inline constexpr std::int32_t VC_BAD_STATION = 16014;
// The open found a controller of a 4800-baud type (type word 0x30nn)
// answering at another rate; it cannot be told to change to 4800.
inline constexpr std::int32_t VC_RATE_CONFLICT = 16015;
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

// Empties the list of open interfaces (window creation, and tests): any
// interface still listed is closed.
void VoraComListInit();
int VoraComDeviceCount();

// Opens "COMn:" at `baud` (searching the other rates when the controller is
// silent there) with read time-out `timeout_ms` (250 to 99999); *port must
// hold 0 or NO_PORT and receives the interface's handle, or NO_PORT.
std::int32_t VoraComOpen(const char* port_name, std::int32_t baud, PortHandle* port,
                         std::int32_t timeout_ms);
// 0, 16009 (no such interface, or another thread is closing it), or the
// errno of the port's close; the interface is gone in every case but 16009.
std::int32_t VoraComClose(PortHandle handle);
// One read (mode 0: *length is the capacity of `buffer`, out the bytes
// delivered), write (mode 1: *length bytes from `buffer`) or command
// (mode 2) to `station` (0 to 8). A refusal gives 16111 with *length 1 and
// the controller's code in buffer[0].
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
