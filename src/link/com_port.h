// Port access of the link: opening, configuring and closing the serial port
// that an interface talks through, and the port handles that name it.
//
// A port variable holds a PortHandle: a number the link hands out for each
// port it opens (counting up from 1, never 0 or NO_PORT, and not used again
// until the count wraps). Both 0 and NO_PORT mean "no port"; every close
// leaves the variable at NO_PORT. An open port always has RTS raised and DTR
// dropped (ComPortOpen) and is closed with both dropped (ComPortClose). The
// port name ("COM1:" .. "COM24:") only counts for its number, which
// port/port_names.h turns into a device path. This module knows nothing of
// frames or interface records. Results are 0 or an errno number.
//
// Threading: opens and closes run on the caller's thread; the handle table
// is locked, so ComPortGet() and ComPortCancelWait() may be called from any
// thread. A Port fetched with ComPortGet() stays a valid object while it is
// held, even if its handle is closed meanwhile (its calls then fail).
#pragma once

#include <cstdint>
#include <memory>

#include "link/vora_com.h"

namespace kx7 {

class Port;

// The line's fixed parts of the time-out block (ms): a read of n bytes may
// take read time-out + 4 * n; a write of n bytes 4 * n + 2000.
inline constexpr std::uint32_t READ_TIMEOUT_PER_BYTE_MS = 4;
inline constexpr std::uint32_t WRITE_TIMEOUT_PER_BYTE_MS = 4;
inline constexpr std::uint32_t WRITE_TIMEOUT_CONSTANT_MS = 2000;
// The controller needs this long after the modem lines are set.
inline constexpr std::uint32_t MODEM_SETTLE_MS = 500;

inline constexpr bool IsPortHandle(PortHandle port) {
  return port != 0 && port != NO_PORT;
}

// Opens the named port at `baud` (8N1, raw, purged) without touching the
// modem lines or the time-outs; *port receives the handle, or NO_PORT.
// Every attempt's outcome is reported with ReportPortOpenResult.
int Init_COMHardware_OPC(const char* name, std::int32_t baud, PortHandle* port);
// Init_COMHardware_OPC, then RTS on, DTR off, and the settling pause.
int ComPortOpen(const char* name, std::int32_t baud, PortHandle* port);
// Read interval t, read multiplier 4, read constant t; write 4 and 2000.
int ComApplyTimeouts(PortHandle port, std::int32_t timeout_ms);
// RTS and DTR off, the guarded close; *port becomes NO_PORT. A variable
// holding no port touches nothing and gives 0.
int ComPortClose(PortHandle* port);
// Closes one port; an exception escaping the close is reported with the
// debug text and counts as a finished close. No port: 0.
int Exit_COMHardware_OPC(PortHandle port);

// The open port behind a handle, or null.
std::shared_ptr<Port> ComPortGet(PortHandle port);
// Ends the current and every later wait on that port (any thread).
void ComPortCancelWait(PortHandle port);
// The same for every open port (shut-down).
void ComPortCancelAllWaits();

}  // namespace kx7
