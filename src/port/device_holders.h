// Who holds a serial device, and who may open it: the facts behind the
// messages for a busy device and a refused one.
//
// A holder is found two ways, both from /proc: the flock() table
// (/proc/locks, readable by everyone, names the locking process even when it
// belongs to another user; this program and most terminal programs lock
// their device), and the open descriptors of the processes we may look into
// (/proc/PID/fd: our own user's, or all as root). A process found both ways
// counts once. Nothing is written, locked or opened besides /proc's files.
//
// The access facts come from the device node as it is (stat) and from the
// caller's user and groups: those of this login session, and those the user
// database gives (a group joined since the last login is in the second only).
//
// Threading: plain functions, safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kx7 {

struct DeviceHolder {
  pid_t pid = 0;
  std::string command;  // /proc/PID/comm, empty when unknown
};

// The processes that hold `path` (after symlinks), ours included; empty when
// none is known or the path does not exist.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& path);

// The processes that hold a node given by its facts; `locks_text` and
// `proc_root` are /proc/locks's text and "/proc" outside tests.
std::vector<DeviceHolder> FindDeviceHoldersIn(dev_t node_device, ino_t node_inode, dev_t node_rdev,
                                              const std::string& locks_text,
                                              const std::string& proc_root);

// True when process `pid` holds the master side of the pseudo-terminal
// `path` (/dev/pts/N): the other end of that line, not a competing reader.
bool HoldsPseudoTerminalMaster(pid_t pid, const std::string& path);

struct DeviceAccessFacts {
  std::string owner;  // the owner's name, or its number when it has none
  std::string group;
  uid_t owner_uid = 0;
  gid_t group_gid = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
  uid_t caller_uid = 0;
  bool caller_in_group_now = false;     // in this session's groups
  bool caller_in_group_listed = false;  // in the user database's groups for the caller
};

// 0 and *facts, or the errno of stat().
int ReadDeviceAccessFacts(const std::string& path, DeviceAccessFacts* facts);

// "crw-rw----" for a mode.
std::string ModeText(mode_t mode);

}  // namespace kx7
