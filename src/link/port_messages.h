// What the link tells the user about a port it cannot open: the reason and
// what to do in the program's words (the dialog, ports.conf, the groups of a
// device node, the holders of a busy one), one line on standard error each.
// The port layer below only answers with error codes (errno values).
//
// A port that cannot be opened fails the connection attempt quietly, like a
// silent controller; the terminal retries, so a PortOpenReporter (one per
// link) writes a reason only when it differs from the one it wrote last
// (another error or another port), never at every attempt. It keeps no log.
//
// Every message is also kept as the link's standing notice (line_notice.h)
// until the port opens, so a front end shows the reason and the fix where
// its user looks. The fix speaks of the front end's own way to change the
// port (FrontEndWords; the window's File > COM... unless told otherwise).
//
// Threading: every function and a PortOpenReporter may be used from any
// thread; each message is written whole.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/report.h"
#include "port/device_holders.h"
#include "port/line_notice.h"
#include "port/port.h"

namespace kx7 {

class PortNames;

// A message in its two parts: what went wrong and what to do about it.
struct PortMessage {
  std::string reason;  // "cannot open /dev/ttyUSB0 (COM1): Permission denied"
  std::string advice;  // whole sentences
  // The line standard error gets: "REASON. ADVICE".
  [[nodiscard]] std::string Text() const { return reason + ". " + advice; }
};

// The message for a failed open of port `number` (COMn) at `path` (a device
// or a network target): the reason and what the user can do about it. A
// refused device names its owner and group; a busy one the programs that
// hold it where the system tells (device_holders.h). Advice about ports.conf
// names the file `names` reads. `detail` is what the far end said (a device
// server's own words, quoted; the rate it set instead of the one asked for).
PortMessage PortOpenFailure(const PortNames& names, long number, const std::string& path,
                            std::error_code error, const FrontEndWords& words = {},
                            const PortFailureDetail& detail = {});
std::string PortOpenFailureText(const PortNames& names, long number, const std::string& path,
                                std::error_code error, const FrontEndWords& words = {},
                                const PortFailureDetail& detail = {});

// The same for a device path alone: the port is named by the first of COM1
// to COM24 that stands for `path` in `names`; a path that none stands for is
// named by itself.
PortMessage PortOpenFailure(const PortNames& names, const std::string& path, std::error_code error,
                            const FrontEndWords& words = {}, const PortFailureDetail& detail = {});
std::string PortOpenFailureText(const PortNames& names, const std::string& path,
                                std::error_code error, const FrontEndWords& words = {},
                                const PortFailureDetail& detail = {});

// The advice for a device that refused us: its owner, group and mode, and
// the fix that fits them.
std::string DeviceAccessAdviceText(const std::string& path, const DeviceAccessFacts& facts,
                                   const FrontEndWords& words = {});

// The programs that hold `path` (this one included); the other end of a
// pseudo-terminal (the process that holds its master) is not one unless it
// is the only one.
std::vector<DeviceHolder> LineHolders(const std::string& path);
// "minicom, process 4711, process 4712"; empty for none.
std::string HoldersText(const std::vector<DeviceHolder>& holders);

// Remembers the reason it wrote last. Names ports as `names` resolves them.
class PortOpenReporter {
 public:
  PortOpenReporter(const PortNames& names, LineNotices& notices)
      : names_(names), notices_(notices) {}

  // Called after every open attempt with its result (none, or the error). A
  // failure is written when its reason (error, port or path) differs from
  // the last one written; a success forgets it, so the next failure is
  // written again.
  // The far end's words count as part of the reason.
  void Report(long number, const std::string& path, std::error_code error,
              const PortFailureDetail& detail = {});
  // The same for a device path alone (PortOpenFailureText(path, error)).
  void Report(const std::string& path, std::error_code error, const PortFailureDetail& detail = {});
  // After a device opened: another program that holds it without a lock (a
  // forgotten terminal program) is named once, and the notice ends when no
  // other holder is left. Reads /proc: call it once per connection, not per
  // request.
  void CheckShared(const std::string& path);

 private:
  template <class MakeMessage>
  void ReportWith(long number, const std::string& path, std::error_code error,
                  const std::string& said, MakeMessage make_message);

  const PortNames& names_;
  LineNotices& notices_;
  std::mutex mutex_;
  std::string shared_;    // guarded by mutex_: the other holders named last
  bool written_ = false;  // guarded by mutex_, with the three below
  long number_ = 0;
  std::string path_;
  std::error_code error_;
  std::string said_;  // the far end's words and rates, as written
};

}  // namespace kx7
