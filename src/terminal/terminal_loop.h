// The terminal main loop: the terminal's own control program on the worker
// thread.
//
// One state machine of eleven states: five start-up steps (settings defaults,
// transfer engine, settings file), connecting to the controller, an offline
// state (no connection, or the setup menu owns the display) and four running
// states (the command after connecting, the display read with the key
// pick-up, the key write, the lamp read). It decides which request comes
// next, counts failures and reconnects; the requests themselves are the
// transfer engine's. It reports through link_up and the green lamp.
//
// The offline state yields the processor: every pass there waits a short
// while (OFFLINE_PAUSE_MS) on a wait that TerminalWake() ends at once, so the
// setup menu costs no core, a port that fails to open at once is not retried
// in a busy loop, and stop is still seen within a few milliseconds.
//
// Threading: TerminalMainLoop and TerminalPass run on the worker thread only
// and are the only callers of the transfer engine (apart from the UI's
// LinkClose). They read stop, key_held and terminal_active and write link_up,
// all atomics. TerminalWake() and TerminalStateNow() are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "panel/panel_state.h"

namespace kx7 {

enum TerminalState : std::uint8_t {
  TS_BOOT = 0,
  TS_INIT = 1,
  TS_INIT_DONE = 2,
  TS_SETTINGS = 3,
  TS_READY = 4,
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
// How long one pass of the offline state yields the processor.
inline constexpr int OFFLINE_PAUSE_MS = 20;

// What the loop drives. Production uses RealTransferEngine(); tests script
// their own.
struct TransferEngine {
  void (*init)();
  std::int32_t (*connect)();
  std::int32_t (*read)(std::uint8_t command);
  std::int32_t (*write)(std::uint8_t command, std::uint8_t count, const std::uint8_t* data);
  std::int32_t (*command)(std::uint8_t command);
};
const TransferEngine& RealTransferEngine();

// The offline state's pause; the real one waits OFFLINE_PAUSE_MS unless
// stop is set or TerminalWake() is called.
using OfflinePause = void (*)(WorkerControl& control);
void TerminalOfflinePause(WorkerControl& control);
// Ends a running offline pause at once (shut-down).
void TerminalWake();

// The loop's variables; written by the worker thread only.
struct TerminalLoopState {
  std::atomic<std::uint8_t> terminal_state{TS_BOOT};  // also read by tests and diagnostics
  std::uint8_t last_result = 0;
  std::uint8_t retries_left = 0;
  std::uint8_t lamp_poll_countdown = 0;
  std::uint8_t send_key = 0;
};
TerminalLoopState& TerminalLoop();
TerminalState TerminalStateNow();

// The worker thread's entry: runs TerminalMainLoop with the real engine.
void TerminalThread(WorkerControl* control);
// Sets the state to TS_BOOT and runs passes until control.stop is non-zero.
void TerminalMainLoop(WorkerControl& control, const TransferEngine& engine = RealTransferEngine(),
                      OfflinePause pause = TerminalOfflinePause);
// One pass without the stop test: the current state's action, then the
// retry budget of the running states.
void TerminalPass(WorkerControl& control, const TransferEngine& engine,
                  OfflinePause pause = TerminalOfflinePause);

}  // namespace kx7
