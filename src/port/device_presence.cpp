#include "port/device_presence.h"

#include <cerrno>

#include "base/report.h"
#include "port/port_target.h"

namespace kx7 {

bool IsMissingDeviceError(int error) {
  return error == ENOENT || error == ENODEV || error == ENXIO;
}

bool DevicePresenceReporter::NoteOpen(const std::string& path, int error) {
  if (LooksLikeNetworkTarget(path)) return false;
  std::string line;
  bool said = false;
  {
    const std::lock_guard lock(mutex_);
    if (error == 0) {
      if (away_ && path == opened_) line = "the device " + path + " is back";
      away_ = false;
      opened_ = path;
    } else if (IsMissingDeviceError(error) && path == opened_) {
      if (!away_) line = "the device " + path + " went away; waiting for it to come back";
      away_ = true;
      said = true;
    }
  }
  if (!line.empty()) reporter_.Line(line);
  return said;
}

}  // namespace kx7
