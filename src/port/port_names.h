// Which device a port name stands for: "COMn:" to a device path or a network
// target (port_target.h: rfc2217://HOST:PORT, tcp://HOST:PORT).
//
// The user maps ports in ${XDG_CONFIG_HOME:-$HOME/.config}/Kelvo/ports.conf,
// one line `COMn = /dev/ttyUSB0` a port: '#' starts a comment, blank lines and
// the spacing around '=' and at the ends of a line do not count, and "com7"
// is COM7. A port without a line is /dev/ttyS<n-1> (COM1 is the first
// on-board UART). An override made in the process (the demo's COM1) wins over
// both and never touches the user's file.
//
// The file is read again whenever it changes on disk, so an edit counts at the
// next connection attempt. A missing file is an empty one; a line that is not
// a mapping is skipped and reported once on standard error with the file and
// line number, not at every look-up. The device path is only ever opened as a
// terminal (posix_port.h); it never reaches a shell.
//
// It does not open anything; DescribePortTarget() only asks whether the path
// exists.
//
// Threading: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx7 {

// The number in a port name: the first run of decimal digits ("COM7:" is 7,
// "COM12:" is 12). No digit: 0; a run too long for a long: -1. Neither is a
// port.
long PortNumberFromName(const char* name);

// Where a number below 1 leads: a path that no Linux system has, so that the
// open fails with the system's own error (ENOENT).
inline constexpr char kNoSuchPortPath[] = "/dev/ttyS-1";

// Where a port's device path came from.
inline constexpr char kPortSourcePortsConf[] = "ports.conf";
inline constexpr char kPortSourceDemo[] = "demo";  // PortNameOverride()
inline constexpr char kPortSourceDefault[] = "default";

struct PortTarget {
  std::string path;
  bool exists = false;  // the path names something now (a symlink: its target)
  std::string source;   // one of kPortSource...
};

// The port a line of ports.conf maps ("COM3 = ..." is 3), or 0 for a line
// that maps none (a comment, a blank or a malformed line).
long PortsConfLineNumber(std::string_view line);

// The full path of ports.conf, or an empty text when there is no usable home.
std::string PortsConfPath();

// The device for port `number` (1 = COM1), and where that came from.
PortTarget DescribePortTarget(long number);
std::string ResolvePortPath(long number);

// Port `number` stands for `device_path` in this process until cleared. An
// empty path removes the override; numbers below 1 cannot be overridden.
void PortNameOverride(long number, std::string device_path);
void ClearPortNameOverrides();

}  // namespace kx7
