// The terminal main loop: the terminal's own control program on the worker
// thread.
//
// One state machine: the engine's set-up, connecting to the controller, an
// offline state (no connection, or the setup menu owns the display) and four
// running states (the command after connecting, the display read with the key
// pick-up, the key write, the lamp read). It decides which request comes
// next, counts failures and reconnects; the requests themselves are the
// transfer engine's. It reports through the terminal status and the green
// lamp.
//
// The offline state yields the processor. After a failed connection attempt
// it waits a short while (OFFLINE_PAUSE) on the terminal's clock, so a port
// that fails to open at once is not retried in a busy loop, and tests time
// it on the fake clock; while the setup menu owns the display it sleeps until
// the menu hands the display back, a reconnection is asked for, or shut-down:
// no periodic wake-ups (a wait for an event, not a pause: it is bounded only
// against a lost wake-up). Either wait ends at once on TerminalStatus::Wake().
//
// Threading: a TerminalLoop runs on the worker thread only and is the only
// caller of the transfer engine (apart from the front end's LinkClose). It
// reads the stop flag, the key mailbox and the terminal status, all safe
// from any thread. State() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "panel/key_mailbox.h"
#include "panel/lamps.h"
#include "panel/terminal_status.h"
#include "port/clock.h"
#include "terminal/transfer.h"

namespace kx7 {

enum TerminalState : std::uint8_t {
  TS_CONNECT = 5,
  TS_OFFLINE = 6,
  TS_DISPLAY_COMMAND = 7,
  TS_READ_DISPLAY = 8,
  TS_SEND_KEY = 9,
  TS_READ_LAMPS = 10,
};

// Failed requests in a row tolerated before the loop reconnects (the fourth
// failure reconnects).
inline constexpr std::uint8_t REQUEST_RETRIES = 3;
// Successful display reads between two lamp reads (the lamps are read after
// every ninth display read).
inline constexpr std::uint8_t LAMP_POLL_INTERVAL = 8;
// How long one pass of the offline state yields the processor while the
// terminal owns the display (a failed connection attempt).
inline constexpr std::chrono::milliseconds OFFLINE_PAUSE{20};

// The offline state's pause. `terminal_active` tells whether the terminal
// owns the display; the real one is TerminalLoop::StatusPause.
using OfflinePause = std::function<void(bool terminal_active)>;

class TerminalLoop {
 public:
  // The real pause waits on `clock` and `status`; tests may pass their own.
  TerminalLoop(TransferSteps& engine, KeyMailbox& keys, Lamps& lamps, TerminalStatus& status,
               Clock& clock, OfflinePause pause = {});

  // Runs passes from TS_CONNECT on until `stop` is set.
  void Run(const std::atomic<bool>& stop);
  // One pass: the current state's action, then the retry budget of the
  // running states.
  void Pass();

  [[nodiscard]] TerminalState State() const { return state_; }
  void SetState(TerminalState state) { state_ = state; }
  [[nodiscard]] std::uint8_t LastResult() const { return last_result_; }
  [[nodiscard]] std::uint8_t RetriesLeft() const { return retries_left_; }
  [[nodiscard]] std::uint8_t LampPollCountdown() const { return lamp_poll_countdown_; }

 private:
  TerminalState Act(TerminalState state);
  TerminalState KeyOr(TerminalState otherwise);
  void Note(const std::error_code& result);

  TransferSteps& engine_;
  KeyMailbox& keys_;
  Lamps& lamps_;
  TerminalStatus& status_;
  Clock& clock_;
  OfflinePause pause_;

  std::atomic<TerminalState> state_{TS_CONNECT};
  // A request's result as the loop keeps it: 0 success, 2 failure.
  std::uint8_t last_result_ = 0;
  std::uint8_t retries_left_ = 0;
  std::uint8_t lamp_poll_countdown_ = 0;
  std::uint8_t send_key_ = 0;
};

// The loop by its documented name: runs until `stop` is set.
inline void TerminalMainLoop(TerminalLoop& loop, const std::atomic<bool>& stop) {
  loop.Run(stop);
}

}  // namespace kx7
