// The virtual controller's end of the serial line: a new pseudo-terminal, or
// a real serial device.
//
// On a pseudo-terminal the controller holds the master; the terminal opens
// the slave by its path. The controller keeps a slave descriptor of its own
// open for as long as the line lives, so the terminal closing and reopening
// the device (as it does on every rate it tries) never hangs up the master.
// Through that descriptor it also reads the rate the terminal set on its
// side, which a pseudo-terminal otherwise ignores: bytes sent at another rate
// than the controller's are garbage to it, as on a real wire.
//
// A serial device is opened exclusively and set to raw 8N1, no flow control,
// at the controller's rate. There the other end's rate cannot be seen: a
// mismatch garbles the bytes on the wire by itself.
//
// Threading: one thread uses a line at a time. A failure is an errno code,
// with what failed and what to do where the user is told.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kx7 {

struct ControllerLine {
  UniqueFd fd;         // the pty master, or the serial device
  UniqueFd pty_slave;  // pseudo-terminal only: the controller's own slave descriptor
  std::string path;    // what the terminal opens
  bool is_pty = false;
  std::int32_t rate = 0;  // the rate the controller's side runs at
};

// Opens the line at `rate` into `line`: no error, or the reason with what to
// do about it (`line` is left as it was).
Outcome LineOpenPty(ControllerLine& line, std::int32_t rate);
Outcome LineOpenSerial(ControllerLine& line, const std::string& path, std::int32_t rate);
// The rate the terminal's side runs at: what it set on the pseudo-terminal's
// slave; on a serial device the device's own rate.
std::int32_t LineTerminalRate(const ControllerLine& line);
// The controller's side changes rate (after a rate change): a serial device is
// drained and reprogrammed; a pseudo-terminal only notes it.
std::error_code LineSetRate(ControllerLine& line, std::int32_t rate);
// Waits until what was written has left (serial); nothing on a pty.
void LineDrain(const ControllerLine& line);
// Before the controller closes the line on purpose: waits until what was
// written has left (serial) or the terminal has read it (pseudo-terminal,
// whose hang-up would throw away unread bytes), at most `max_ms`.
void LineLetTerminalRead(const ControllerLine& line, int max_ms);
void LineClose(ControllerLine* line);

}  // namespace kx7
