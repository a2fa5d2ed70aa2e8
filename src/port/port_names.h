// Which device a port name stands for: "COMn:" to a device path or a network
// target (port_target.h: rfc2217://HOST:PORT, tcp://HOST:PORT).
//
// The user maps ports in ports.conf (PortsConfPath():
// ${XDG_CONFIG_HOME:-$HOME/.config}/Kelvo/ports.conf), one line
// `COMn = /dev/ttyUSB0` a port: '#' starts a comment, blank lines and the
// spacing around '=' and at the ends of a line do not count, and "com7" is
// COM7. A port without a line is /dev/ttyS<n-1> (COM1 is the first on-board
// UART). An override made on the resolver wins over both and never touches
// the user's file.
//
// A PortNames object is one resolver: the composition root makes it with the
// path of ports.conf, and it keeps the file's last reading and its own
// overrides; two resolvers share nothing.
//
// The file is read again whenever it changes on disk, so an edit counts at the
// next connection attempt. A missing file is an empty one; a line that is not
// a mapping is skipped and reported once on standard error with the file and
// line number, not at every look-up. The device path is only ever opened as a
// terminal (posix_port.h); it never reaches a shell.
//
// It does not open anything; PortNames::Describe() only asks whether the path
// exists.
//
// Threading: every function, and every member of a PortNames, may be called
// from any thread; a resolver locks its own state.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/report.h"

namespace kx7 {

// The number in a port name: the first run of decimal digits ("COM7:" is 7,
// "COM12:" is 12). No digit: 0; a run too long for a long: -1. Neither is a
// port.
long PortNumberFromName(const char* name);

// Where a number below 1 leads: a path that no Linux system has, so that the
// open fails with the system's own error (ENOENT).
inline constexpr char NO_SUCH_PORT_PATH[] = "/dev/ttyS-1";

// Where a port's device path came from.
inline constexpr char PORT_SOURCE_PORTS_CONF[] = "ports.conf";
inline constexpr char PORT_SOURCE_DEMO[] = "demo";  // PortNames::Override()
inline constexpr char PORT_SOURCE_DEFAULT[] = "default";

struct PortTarget {
  std::string path;
  bool exists = false;  // the path names something now (a symlink: its target)
  std::string source;   // one of kPortSource...
};

// The port a line of ports.conf maps ("COM3 = ..." is 3), or 0 for a line
// that maps none (a comment, a blank or a malformed line).
long PortsConfLineNumber(std::string_view line);

// The full path of ports.conf, or an empty text when there is no usable home.
// Reads the environment: for composition roots.
std::string PortsConfPath();

class PortNames {
 public:
  // The resolver of the ports.conf at `conf_path` (empty: none, every port
  // has its default device). Nothing is read before the first look-up.
  // What it says about the file goes to `reporter`.
  explicit PortNames(std::string conf_path, Reporter reporter = {});
  PortNames(const PortNames&) = delete;
  PortNames& operator=(const PortNames&) = delete;

  // The device for port `number` (1 = COM1), and where that came from.
  [[nodiscard]] PortTarget Describe(long number) const;
  [[nodiscard]] std::string Resolve(long number) const;
  // The path of ports.conf this resolver reads (empty: none).
  [[nodiscard]] const std::string& ConfPath() const { return conf_path_; }

  // Port `number` stands for `device_path` for this resolver until cleared.
  // An empty path removes the override; numbers below 1 cannot be overridden.
  void Override(long number, std::string device_path);
  void ClearOverrides();

  // What tells one state of ports.conf from another: a change of any field
  // means the file must be read again (and its faults reported again).
  struct FileIdentity {
    std::string path;
    int open_error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modified_seconds = 0;
    long modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
  };

 private:
  std::pair<std::string, const char*> ResolveWithSource(long number) const;

  const std::string conf_path_;
  const Reporter reporter_;
  mutable std::mutex mutex_;
  std::map<long, std::string> overrides_;     // guarded by mutex_
  mutable FileIdentity known_;                // guarded by mutex_: the state conf_ was read from
  mutable std::map<long, std::string> conf_;  // guarded by mutex_
};

}  // namespace kx7
