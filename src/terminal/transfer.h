// The transfer engine: the terminal's one interface to the controller.
//
// Models what the running terminal asks of the controller: connection
// establishment (baud-rate search and switch, station check, password
// detection), the command without data sent once after connecting, the read
// of the 140-byte display image into the DisplayBuffer, the read of the lamp
// status into the two lamps, and the write of a key code. Every request goes
// to the station of the settings, address 0, through VoraComInterface. It
// knows nothing of frames or ports (the link does that) and does not decide
// which request comes next (the main loop does).
//
// Results: 0 success, TRANSFER_FAILED (2) for every failure; the link's own
// code is not kept. LinkOpen, LinkClose and LinkRequest pass the link's codes
// on unchanged.
//
// Threading: everything here runs on the worker thread, except LinkClose,
// which the port dialog calls on the UI thread too. interface_id is atomic,
// and the link's VoraComClose waits for a request running on the interface,
// so a close from the UI thread never pulls the record from under a request.
// A close that lands while the worker is opening an interface makes that open
// fail (the fresh interface is closed again), so the next connection attempt
// always uses the port the settings name at that moment.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "display/display_buffer.h"
#include "link/link.h"
#include "wire/commands.h"

namespace kx7 {

// Request kinds of the TransferContext.
inline constexpr std::uint8_t REQ_READ = 0;
inline constexpr std::uint8_t REQ_WRITE = 32;
inline constexpr std::uint8_t REQ_COMMAND = 64;

inline constexpr std::int32_t TRANSFER_OK = 0;
inline constexpr std::int32_t TRANSFER_FAILED = 2;

// The controller's read time-out for every interface the terminal opens.
inline constexpr std::int32_t LINK_TIMEOUT_MS = 700;

// At most this many data bytes per write request.
inline constexpr std::size_t TRANSFER_WRITE_MAX = 80;
// Room for every reply the engine reads: the 140-byte display image with
// space to spare, so a controller that sends a few trailing bytes more is
// still mirrored; a longer reply fails the request (16006) without harm.
inline constexpr std::size_t TRANSFER_REPLY_CAPACITY = 256;

// Indexed by baud_index of the settings (0, 1) and by the search step (0..2).
// Settings outside the tables (com_port above 23, baud_index above 1) are
// taken as their defaults (COM1, 9600 baud), so a damaged record never
// indexes outside a table; the link itself refuses a station above 8.
inline constexpr std::array<std::int32_t, 3> BAUD_TABLE{9600, 19200, 4800};
inline constexpr std::size_t SETTINGS_BAUD_COUNT = 2;

// "COM1:" .. "COM24:", 7 bytes each, zero-padded; indexed by com_port.
inline constexpr std::size_t COM_PORT_COUNT = 24;
inline constexpr std::size_t PORT_NAME_BYTES = 7;
using ComPortName = std::array<char, PORT_NAME_BYTES>;

constexpr std::array<ComPortName, COM_PORT_COUNT> MakePortNames() {
  std::array<ComPortName, COM_PORT_COUNT> names{};
  for (std::size_t i = 0; i < COM_PORT_COUNT; ++i) {
    const std::size_t number = i + 1;
    ComPortName& name = names[i];
    name[0] = 'C';
    name[1] = 'O';
    name[2] = 'M';
    std::size_t at = 3;
    if (number >= 10) name[at++] = static_cast<char>('0' + number / 10);
    name[at++] = static_cast<char>('0' + number % 10);
    name[at] = ':';
  }
  return names;
}
inline constexpr std::array<ComPortName, COM_PORT_COUNT> PORT_NAMES = MakePortNames();

// The request in progress. One instance, worker thread only.
struct TransferContext {
  std::uint8_t kind = REQ_READ;
  std::uint8_t command = 0;
  std::uint8_t data_count = 0;             // REQ_WRITE: bytes still to write
  const std::uint8_t* data_ptr = nullptr;  // REQ_WRITE: next data byte
  DisplayBuffer* display = nullptr;        // from DisplayBufferGet
  std::array<std::uint8_t, TRANSFER_REPLY_CAPACITY> reply{};
  std::array<std::uint8_t, TRANSFER_WRITE_MAX> staging{};
};

TransferContext& Transfer();

// TEMPORARY BRIDGE until the terminal core owns its Link: the one Link the
// terminal uses. By default a function-local Link on the POSIX opener and
// the system clock; TerminalUseLink(&link) puts another in its place (tests
// with fakes), TerminalUseLink(nullptr) restores the default. Set it while
// no worker runs.
Link& TerminalLink();
void TerminalUseLink(Link* link);

// The port handle of the open interface, 0 when none is open.
extern std::atomic<PortHandle> interface_id;

void TransferInit();
std::int32_t LinkOpen(const char* port_name, std::int32_t baud);
// Any thread.
std::int32_t LinkClose();
std::int32_t LinkRequest(RequestMode mode, std::uint8_t station, std::uint8_t command,
                         std::uint16_t address, std::uint16_t* length, std::uint8_t* buffer);

// 0 connected (also when the controller asks for a password), 2 not.
std::int32_t ConnectController();

std::int32_t RequestRead(std::uint8_t command);
std::int32_t RequestWrite(std::uint8_t command, std::uint8_t count, const std::uint8_t* data);
std::int32_t RequestCommand(std::uint8_t command);
// Carries out the request the TransferContext describes. Unknown commands,
// a write of 0 or of more than 80 bytes, and a write without data fail with 2
// and send nothing.
std::int32_t TransferStep();

}  // namespace kx7
