// Whether the device the terminal had open is still there: an adapter pulled
// from its socket and plugged in again.
//
// A device that vanishes fails its reads (EIO, or a hang-up), and the next
// open of its path fails with ENOENT (also at a /dev/serial/by-id name, a
// symlink that udev removes with the device). The terminal keeps retrying on
// its own; this tells the user once what happened: "the device PATH went
// away; waiting for it to come back" when a path that was open before can no
// longer be found, and "the device PATH is back" at the first open that
// succeeds after that. Other failures (permission, busy, a path that was
// never there) are left to the open-failure messages (port_messages.h).
// Network targets are not devices and never counted here.
//
// One per link: it remembers the path last opened and whether it is away.
// What it says goes through the link's LineNotices (line_notice.h): "went
// away" stands there until the device is back.
//
// Threading: any thread; each line is written whole.
#pragma once

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "port/line_notice.h"

namespace kx7 {

// The errors an open gives for a device that is not there.
bool IsMissingDeviceError(std::error_code error);

class DevicePresenceReporter {
 public:
  explicit DevicePresenceReporter(LineNotices& notices) : notices_(notices) {}

  // After every open of `path` with its result (none, or the error). True when
  // the result was a known device going away: it has been said here (once),
  // and needs no other message.
  bool NoteOpen(const std::string& path, std::error_code error);

 private:
  LineNotices& notices_;
  std::mutex mutex_;
  std::string opened_;  // the device path last opened, guarded by mutex_
  bool away_ = false;   // opened_ went away and has not come back
};

}  // namespace kx7
