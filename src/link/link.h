// The link to the controller as an object: it opens interfaces on serial
// ports (type query and baud-rate search), carries out reads, writes and
// commands through them, and closes them.
//
// A Link is given its platform (the PortOpener it opens ports through, the
// Clock every pause and time-out is taken from: both may be shared with other
// terminals' links) and owns its terminal's cancel event (every open, port
// wait and pause of the link watches it, and nothing of another link does),
// its list of
// open interfaces (each record owns its Port: the one table of what is
// open), what it has said about ports that cannot be opened and about a
// device that went away, and its debug
// channel. It knows nothing of COM numbers (the caller resolves them to a
// device path, port/port_names.h), of the display or of the terminal's
// connection rules. An interface is named by the handle Open gives back
// (counting up from 1, never 0 or NO_PORT, not used again until the count
// wraps).
//
// Threading: opens and requests run on one thread (the terminal's worker).
// Close() may be called from any thread: it ends any wait on the interface's
// port and waits until no open or request holds the record, so an interface
// is never closed under a running exchange; the request or open it cut short
// fails with ECANCELED (an open it cut short leaves nothing open). The wait
// is bounded: a cancelled port read ends at once, and at most one pause of
// the link (1000 ms at the most) runs out first. CancelAll() (any thread)
// throws the link's cancel event: it ends every wait, open and pause of this
// link at once and makes later ones fail at once until ResumeAll(); another
// link on the same clock and opener goes on as before. InterfaceCount(),
// clock() and cancel() may be called from any thread. The destructor closes every interface; no
// other thread may use the Link by then. SetFrameTap(), Counters() and TakeRatesOpened() may be
// called from any thread (frame_tap.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel_event.h"
#include "base/report.h"
#include "link/frame_tap.h"
#include "link/interface.h"
#include "link/link_error.h"
#include "link/open_backoff.h"
#include "link/port_messages.h"
#include "port/device_presence.h"
#include "port/line_notice.h"

namespace kx7 {

class Clock;
class PortNames;
class PortOpener;

enum class RequestMode : std::uint8_t { READ = 0, WRITE = 1, COMMAND = 2 };

// What a request gives back. length: on success the bytes delivered (read,
// command) or written (write); on a refusal (LinkError::REFUSED) 1, and
// buffer[0] holds the controller's code; after any other failure 0.
struct RequestResult {
  std::error_code error;
  std::size_t length = 0;
};

// A value, or the reason there is none (value then stays as initialised).
template <class T>
struct LinkResult {
  std::error_code error;
  T value{};
};

// Where the link's debug texts go: whole texts, one call each.
using LinkDebugSink = std::function<void(std::string_view text)>;
// The debug channel a Link starts with: standard error when the environment
// variable KX7_DEBUG names "link" (KX7_DEBUG=link, or a comma-separated list
// that holds it), nowhere otherwise.
LinkDebugSink DefaultLinkDebugSink();

class Link {
 public:
  // `port_names` names the COM port of a device that fails to open (and is
  // what the terminal resolves its port with); it outlives the link.
  // `reporter` speaks for the terminal (base/report.h).
  Link(PortOpener& opener, Clock& clock, const PortNames& port_names, Reporter reporter = {});
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the device at `device_path` at `baud` (searching the other rates
  // when the controller is silent there) with read time-out `timeout_ms`
  // (clamped to 250..99999). The value is the interface's handle.
  LinkResult<PortHandle> Open(const std::string& device_path, std::int32_t baud,
                              std::int32_t timeout_ms);
  // No error, LinkError::NO_INTERFACE (no such interface, or another thread
  // is closing it), or the port close's errno; the interface is gone in every
  // case but no_interface.
  std::error_code Close(PortHandle handle);
  // One read (buffer: its capacity), write (buffer: the data, all of it) or
  // command (buffer: room for a refusal's code) to `station` (0 to 8).
  RequestResult Request(PortHandle handle, RequestMode mode, std::uint8_t station,
                        std::uint8_t command, std::uint16_t address,
                        std::span<std::uint8_t> buffer);

  void CancelAll();
  void ResumeAll();
  // Closes every interface still open; always ends, even when a close fails.
  void CloseAll();

  int InterfaceCount() const;
  Clock& clock();
  // The terminal's cancel event: what CancelAll() throws.
  [[nodiscard]] const CancelEvent& cancel() const { return cancel_; }
  // A pause of the link on its clock, ended by CancelAll().
  void Pause(std::uint32_t ms);
  const PortNames& port_names() const { return port_names_; }
  // What the terminal says goes here (any thread).
  [[nodiscard]] const Reporter& reporter() const { return reporter_; }

  // Replaces the debug channel (set before the first open).
  void SetDebugSink(LinkDebugSink sink);

  // What the link has said about its line (line_notice.h): the standing
  // notice and the recent lines, for the front ends; any thread.
  [[nodiscard]] LineNotices& notices() { return notices_; }
  [[nodiscard]] const LineNotices& notices() const { return notices_; }

  // Sets the frame tap (null: none); it sees the frames from the next one on.
  void SetFrameTap(FrameTap* tap) { tap_.store(tap, std::memory_order_release); }
  [[nodiscard]] FrameTap* frame_tap() const { return tap_.load(std::memory_order_acquire); }
  // The line counters since the last successful open.
  [[nodiscard]] LineCounts Counters() const { return counters_.Snapshot(); }
  // The rates a port was opened at since the last call, each once, in the
  // order first opened (what a connection attempt tried).
  std::vector<std::int32_t> TakeRatesOpened();

  // ---- Inside the link: its modules (open, frames, requests), its tests
  // and its benchmarks use what follows; the terminal does not.

  PortOpener& opener() { return opener_; }
  bool cancelled() const { return cancel_.Cancelled(); }
  void Debug(std::string_view text) const;
  // After every port open attempt: a device that was open and went away is
  // said once, and again when it is back (device_presence.h); any other
  // failure is written once per change of reason (port_messages.h), a
  // success forgets it.
  void ReportPortOpen(const std::string& device_path, std::error_code error,
                      const PortFailureDetail& detail = {});
  // The pause between failed opens of a network target (open_backoff.h).
  OpenBackoff& backoff() { return backoff_; }
  // The rate conflict of an open, said once until an open succeeds.
  void ReportRateConflict(const std::string& device_path, std::int32_t rate, std::uint8_t type_low);
  void NoteRateOpened(std::int32_t rate);
  LineCounters& counters() { return counters_; }

  // A record on an already open port, listed with no user (tests of the
  // frame layer); null when memory is short.
  Interface* AddInterface(std::unique_ptr<Port> port);
  // The record behind a handle, or null (tests; single thread).
  Interface* FindInterface(PortHandle handle);

  // True when a closer or the shut-down wants the record's work to stop.
  bool Interrupted(const Interface& record) const;
  // Holds the record behind `handle` for one request, or null when there is
  // none or it is being closed; every Acquire pairs with one Release.
  Interface* Acquire(PortHandle handle);
  void Release(Interface& record);
  // The open's reopen: the record's port is swapped under the list lock, so a
  // closer always cancels the port that is there.
  std::unique_ptr<Port> TakePort(Interface& record);
  void PublishPort(Interface& record, std::unique_ptr<Port> port);
  // Sets the time-out block of the record's port from one value.
  void SetTimeouts(Interface& record, std::int32_t timeout_ms);

 private:
  // Takes `port` only when the record could be made.
  Interface* CreateLocked(std::unique_ptr<Port>& port, int users);
  bool ClaimLocked(Interface& record);
  std::error_code CloseClaimed(Interface& record);
  void Erase(Interface& record);
  void AbandonOpen(Interface& record);
  std::error_code FinishOpen(Interface& record);

  PortOpener& opener_;
  Clock& clock_;
  const PortNames& port_names_;
  const Reporter reporter_;
  CancelEvent cancel_;
  LinkDebugSink debug_;
  LineNotices notices_;  // before the reporters that speak through it
  PortOpenReporter open_reports_;
  OpenBackoff backoff_;
  DevicePresenceReporter presence_;  // a device pulled out and plugged in again
  // The device last opened without a failure since: its other holders were
  // looked for then (once per connection, not at every rate of a search).
  std::mutex shared_lock_;
  std::string shared_checked_;  // guarded by shared_lock_
  // The check itself reads /proc (some 20 ms as root): it runs beside the
  // worker, so the connection does not wait for it. One at a time, started
  // and joined under shared_lock_, joined at the latest by the destructor.
  std::thread shared_check_;
  // The rate conflict last reported (rate << 8 | type low byte), 0 for none.
  std::atomic<std::uint32_t> reported_rate_conflict_{0};
  std::atomic<FrameTap*> tap_{nullptr};
  LineCounters counters_;
  std::mutex rates_lock_;
  std::vector<std::int32_t> rates_opened_;  // guarded by rates_lock_

  mutable std::mutex list_lock_;
  // Notified whenever a record's users drop to 0.
  std::condition_variable users_left_;
  std::list<Interface> interfaces_;  // guarded by list_lock_
  PortHandle last_handle_ = 0;       // guarded by list_lock_
};

// RAII for Acquire/Release.
class InterfaceUse {
 public:
  InterfaceUse(Link& link, PortHandle handle) : link_(link), record_(link.Acquire(handle)) {}
  ~InterfaceUse() {
    if (record_ != nullptr) link_.Release(*record_);
  }
  InterfaceUse(const InterfaceUse&) = delete;
  InterfaceUse& operator=(const InterfaceUse&) = delete;
  Interface* get() const { return record_; }

 private:
  Link& link_;
  Interface* record_;
};

}  // namespace kx7
