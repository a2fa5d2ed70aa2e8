/*
 * Turns each open's result into at most one line for the user, by comparing it with the last path
 * that opened and whether that path is away. The state changes under mutex_, and the notices go
 * out after its release.
 */
#include "port/device_presence.h"

#include <system_error>

#include "port/port_target.h"

namespace kx7 {

bool IsMissingDeviceError(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::no_such_device ||
         error == std::errc::no_such_device_or_address;
}

bool DevicePresenceReporter::NoteOpen(const std::string& path, std::error_code error) {
  if (LooksLikeNetworkTarget(path)) return false;
  bool back = false;
  bool gone = false;
  bool said = false;
  {
    const std::lock_guard lock(mutex_);
    if (!error) {
      // Worked out before opened_ is overwritten; opening another path clears away_ with no "back"
      // line.
      back = away_ && path == opened_;
      away_ = false;
      opened_ = path;
    } else if (IsMissingDeviceError(error) && path == opened_) {
      // Only the first failure speaks: later retries find away_ set, yet still return true.
      gone = !away_;
      away_ = true;
      said = true;
    }
  }
  if (back) {
    notices_.SayPassing("the device " + path + " is back", NoticeKind::DEVICE_AWAY);
  } else if (!error) {
    notices_.End(NoticeKind::DEVICE_AWAY);
  }
  if (gone) {
    LineNotice notice;
    notice.kind = NoticeKind::DEVICE_AWAY;
    notice.reason = "the device " + path + " went away";
    notice.advice = WithFullStop("Waiting for it to come back: plug it in again, or " +
                                 notices_.Words().change_port);
    notice.text = notice.reason + "; waiting for it to come back";
    notices_.Say(std::move(notice));
  }
  return said;
}

}  // namespace kx7
