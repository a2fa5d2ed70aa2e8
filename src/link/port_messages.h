// What the link tells the user about a port it cannot open: the reason and
// what to do in the program's words (the dialog, ports.conf, the groups of a
// device node, the holders of a busy one), one line on standard error each.
// The port layer below only answers with errno numbers.
//
// A port that cannot be opened fails the connection attempt quietly, like a
// silent controller; the terminal retries, so a PortOpenReporter (one per
// link) writes a reason only when it differs from the one it wrote last
// (another error or another port), never at every attempt. It keeps no log.
//
// Threading: every function and a PortOpenReporter may be used from any
// thread; each message is written whole.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/report.h"
#include "port/port.h"

namespace kx7 {

class PortNames;

// The message for a failed open of port `number` (COMn) at `path` (a device
// or a network target): the reason and what the user can do about it. A
// refused device names its owner and group; a busy one the programs that
// hold it where the system tells (device_holders.h). Advice about ports.conf
// names the file `names` reads. `detail` is what the far end said (a device
// server's own words, quoted; the rate it set instead of the one asked for).
std::string PortOpenFailureText(const PortNames& names, long number, const std::string& path,
                                int error, const PortFailureDetail& detail = {});

// The same for a device path alone: the port is named by the first of COM1
// to COM24 that stands for `path` in `names`; a path that none stands for is
// named by itself.
std::string PortOpenFailureText(const PortNames& names, const std::string& path, int error,
                                const PortFailureDetail& detail = {});

// The advice for a device that refused us: its owner, group and mode, and
// the fix that fits them.
struct DeviceAccessFacts;
std::string DeviceAccessAdviceText(const std::string& path, const DeviceAccessFacts& facts);

// Remembers the reason it wrote last. Names ports as `names` resolves them.
class PortOpenReporter {
 public:
  explicit PortOpenReporter(const PortNames& names, Reporter reporter = {})
      : names_(names), reporter_(std::move(reporter)) {}

  // Called after every open attempt with its result (0 or the errno). A
  // failure is written when its reason (error, port or path) differs from
  // the last one written (the far end's words count as the reason too); a
  // success forgets it, so the next failure is written again.
  void Report(long number, const std::string& path, int error,
              const PortFailureDetail& detail = {});
  // The same for a device path alone (PortOpenFailureText(path, error)).
  void Report(const std::string& path, int error, const PortFailureDetail& detail = {});
  // The text of the last failure reported, written or not (what a front end
  // shows beside its status); empty after a success.
  [[nodiscard]] std::string LastFailureText() const;

 private:
  template <class MakeText>
  void ReportWith(long number, const std::string& path, int error, const PortFailureDetail& detail,
                  MakeText make_text);

  const PortNames& names_;
  const Reporter reporter_;
  mutable std::mutex mutex_;
  bool written_ = false;  // guarded by mutex_, with the four below
  long number_ = 0;
  std::string path_;
  int error_ = 0;
  std::string said_;       // the far end's words and rates, as written
  std::string last_text_;  // guarded by mutex_
};

}  // namespace kx7
