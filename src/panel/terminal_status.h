// What the terminal core reports about the line, and what the setup menu and
// the port dialog ask of it.
//
// Models the record the core and its front ends share: the link state the
// core publishes (opening, searching at a rate, connected, the controller
// asks for a password, offline) with the rate and the cause of the last
// failure; whether the terminal owns the display or the setup menu does; and
// the request to connect anew (leaving the menu, a new port); and a change
// signal that tells a front end of each change of what Report() shows but
// the image count (state, rate, failure, password, who owns the display).
// It also carries
// the core's wake-up: a worker with nothing to do sleeps on it until the menu
// hands the display back, a reconnection is asked for, or shut-down. It does
// not decide anything: the core's main loop does.
//
// Threading: any thread. The flags are atomics; the failure cause is behind
// the record's own lock, which is never held while calling out; the wake-up
// is a cancel event (base/cancel_event.h), so a pause on the terminal's clock
// can wait on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "base/cancel_event.h"
#include "base/change_signal.h"

namespace kx7 {

enum class LinkState : std::uint8_t {
  OPENING,    // the first open of a connection attempt
  SEARCHING,  // the controller was silent: trying the other rates
  CONNECTED,
  PASSWORD,  // connected, but the controller refuses the display for a password
  OFFLINE,   // no connection (the attempt failed, or the setup menu owns the display)
};

struct LinkReport {
  LinkState state = LinkState::OFFLINE;
  std::int32_t rate = 0;          // the rate tried or found, baud; 0 before any attempt
  std::error_code last_failure;   // why the last attempt or request failed
  std::uint32_t connections = 0;  // successful connection attempts so far
  // The display shows the controller's image: the terminal owns it, the link
  // counts as up and no password is asked for.
  bool image_shown = false;
  bool terminal_active = false;  // the terminal owns the display, not the setup menu
  // Not yet handed the display at all: the menu's start, before the first
  // tick gives it to the terminal (not the setup menu).
  bool starting = false;
  bool link_up = false;         // LinkUp() when the report was made
  bool password_asked = false;  // PasswordAsked() when the report was made
  std::uint64_t images = 0;     // display images copied in so far
};

class TerminalStatus {
 public:
  // ---- the core (worker thread) ----
  void PublishAttempt(LinkState state, std::int32_t rate);
  // The end of a connection attempt; also answers a pending reconnection.
  void PublishConnected(std::int32_t rate);
  void PublishOffline(std::error_code cause);
  void PublishPassword(bool asked);
  void NoteFailure(std::error_code cause);
  // A display image was copied in.
  void NoteImage() { images_.fetch_add(1, std::memory_order_relaxed); }
  // Sleeps until Wake(), or at most `longest`, in real time; the wake-up is
  // used up.
  void WaitForWake(std::chrono::milliseconds longest);
  // Thrown by Wake() until the wake-up is used up: a timed pause on a Clock
  // waits on it (Clock::SleepMs), then calls UseWake().
  [[nodiscard]] const CancelEvent& WakeEvent() const { return wake_; }
  void UseWake() { wake_.Reset(); }

  // ---- front ends (any thread) ----
  // Connected, with or without the password refusal, and no reconnection
  // asked for since.
  [[nodiscard]] bool LinkUp() const { return link_up_ && !reconnect_pending_; }
  [[nodiscard]] bool PasswordAsked() const { return password_; }
  // The setup menu hands the display to the terminal (true) or takes it.
  void SetTerminalActive(bool active);
  [[nodiscard]] bool TerminalActive() const { return terminal_active_; }
  // The link counts as down until the core's next connection attempt ends.
  void RequestReconnect();
  [[nodiscard]] LinkReport Report() const;
  // Ends a WaitForWake at once (shut-down, a new port).
  void Wake();
  // Told after each change of the report (on the thread that made it; the
  // listener must only hand the news on).
  ChangeSignal& Changes() { return changes_; }

 private:
  std::atomic<bool> link_up_{false};
  std::atomic<bool> reconnect_pending_{false};
  std::atomic<bool> password_{false};
  std::atomic<bool> terminal_active_{false};
  std::atomic<bool> handed_over_{false};  // terminal_active_ was ever true
  std::atomic<LinkState> attempt_state_{LinkState::OFFLINE};
  std::atomic<std::int32_t> rate_{0};
  std::atomic<std::uint32_t> connections_{0};
  std::atomic<std::uint64_t> images_{0};
  ChangeSignal changes_;
  // Keeps `cause` as the last failure; true when it differs from the one kept.
  bool RememberFailure(std::error_code cause);

  mutable std::mutex lock_;
  std::error_code last_failure_;  // under lock_
  CancelEvent wake_;              // thrown by Wake(), reset when used up
};

}  // namespace kx7
