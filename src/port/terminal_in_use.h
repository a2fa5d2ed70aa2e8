// Whether a terminal device is someone's controlling terminal: the line of a
// shell, a terminal window or a program running in one.
//
// A pseudo-terminal's number is reused as soon as its program ends, so a
// port mapped to /dev/pts/N can later lead to an unrelated user's terminal.
// The port refuses such a device rather than switch it to raw mode, write
// frames onto its screen and read what its user types. tcgetsid() tells for
// the calling process's own terminal only; for the others every process's
// controlling terminal is read from /proc. It does not open the device.
//
// Threading: a plain function; safe from any thread.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace kx7 {

// The session whose controlling terminal `fd` (an open terminal) is, or 0
// when it is nobody's. `proc` is the proc file system's mount point.
pid_t SessionOfTerminal(int fd, std::string_view proc = "/proc");

}  // namespace kx7
