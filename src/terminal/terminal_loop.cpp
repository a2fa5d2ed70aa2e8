#include "terminal/terminal_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "display/display_buffer.h"
#include "settings/settings.h"
#include "terminal/transfer.h"

namespace kx7 {
namespace {

TerminalLoopState loop_state;

std::mutex pause_lock;
std::condition_variable pause_wake;
bool wake_requested = false;  // under pause_lock

constexpr TransferEngine REAL_ENGINE{TransferInit, ConnectController, RequestRead, RequestWrite,
                                     RequestCommand};

// A request's result as the loop keeps it: 0 success, anything else failure.
std::uint8_t Outcome(std::int32_t result) {
  return static_cast<std::uint8_t>(result == 0 ? TRANSFER_OK : TRANSFER_FAILED);
}

void LoadSettings() {
  if (SettingsRequest(SETTINGS_OPEN) == 0) SettingsRequest(SETTINGS_APPLY);
  const SettingsRecord record = SettingsRead();
  DisplayApplyLighting(record.lighting);
  DisplayApplyContrast(record.contrast);
}

// After a successful display or lamp read: a key waiting goes out next.
TerminalState KeyOr(TerminalLoopState& loop, TerminalState otherwise) {
  loop.send_key = PanelKeyFetch();
  return loop.send_key != 0 ? TS_SEND_KEY : otherwise;
}

// The action of the current state; returns the next state.
TerminalState Act(TerminalLoopState& loop, TerminalState state, WorkerControl& control,
                  const TransferEngine& engine, OfflinePause pause) {
  switch (state) {
    case TS_BOOT:
      return TS_INIT;
    case TS_INIT:
      SettingsDefaults();
      engine.init();
      return TS_INIT_DONE;
    case TS_INIT_DONE:
      return TS_SETTINGS;
    case TS_SETTINGS:
      LoadSettings();
      return TS_READY;
    case TS_READY:
      return TS_CONNECT;
    case TS_CONNECT:
      if (terminal_active == 0) return TS_OFFLINE;
      loop.last_result = Outcome(engine.connect());
      if (loop.last_result == 0) {
        link_up = 1;
        loop.retries_left = REQUEST_RETRIES;
        return TS_DISPLAY_COMMAND;
      }
      link_up = 0;
      return TS_OFFLINE;
    case TS_OFFLINE: {
      const TerminalState next = terminal_active != 0 ? TS_CONNECT : TS_OFFLINE;
      LampSetGreen(LAMP_OFF);
      loop.lamp_poll_countdown = 0;
      pause(control);
      return next;
    }
    case TS_DISPLAY_COMMAND:
      loop.last_result = Outcome(engine.command(COMMAND_DISPLAY));
      if (loop.last_result != 0) return TS_DISPLAY_COMMAND;
      loop.retries_left = REQUEST_RETRIES;
      return TS_READ_DISPLAY;
    case TS_READ_DISPLAY: {
      if (terminal_active == 0) return TS_OFFLINE;
      loop.last_result = Outcome(engine.read(COMMAND_DISPLAY));
      if (loop.last_result != 0) return TS_READ_DISPLAY;
      TerminalState next = TS_READ_DISPLAY;
      if (loop.lamp_poll_countdown > 0) {
        --loop.lamp_poll_countdown;
      } else {
        loop.lamp_poll_countdown = LAMP_POLL_INTERVAL;
        next = TS_READ_LAMPS;
      }
      // A key wins over a due lamp read, which is then skipped.
      return KeyOr(loop, next);
    }
    case TS_SEND_KEY:
      loop.last_result = Outcome(engine.write(COMMAND_KEY, 1, &loop.send_key));
      return loop.last_result == 0 ? TS_READ_DISPLAY : TS_SEND_KEY;
    case TS_READ_LAMPS:
      loop.last_result = Outcome(engine.read(COMMAND_LAMP_STATUS));
      if (loop.last_result != 0) return TS_READ_LAMPS;
      return KeyOr(loop, TS_READ_DISPLAY);
  }
  // A state outside the table (never written by this loop) starts over with
  // a connection attempt.
  return TS_CONNECT;
}

}  // namespace

const TransferEngine& RealTransferEngine() {
  return REAL_ENGINE;
}

TerminalLoopState& TerminalLoop() {
  return loop_state;
}

TerminalState TerminalStateNow() {
  return static_cast<TerminalState>(loop_state.terminal_state.load());
}

void TerminalOfflinePause(WorkerControl& control) {
  std::unique_lock lock(pause_lock);
  pause_wake.wait_for(lock, std::chrono::milliseconds(OFFLINE_PAUSE_MS),
                      [&] { return wake_requested || control.stop.load() != 0; });
  wake_requested = false;
}

void TerminalWake() {
  {
    std::lock_guard lock(pause_lock);
    wake_requested = true;
  }
  pause_wake.notify_all();
}

void TerminalPass(WorkerControl& control, const TransferEngine& engine, OfflinePause pause) {
  TerminalLoopState& loop = loop_state;
  TerminalState state = Act(loop, TerminalStateNow(), control, engine, pause);
  // The running states share one retry budget: any success restores it, the
  // fourth failure in a row reconnects.
  if (state >= TS_DISPLAY_COMMAND) {
    if (loop.last_result == 0) {
      loop.retries_left = REQUEST_RETRIES;
    } else if (loop.retries_left > 0) {
      --loop.retries_left;
    } else {
      state = TS_CONNECT;
    }
  }
  loop.terminal_state = state;
}

void TerminalMainLoop(WorkerControl& control, const TransferEngine& engine, OfflinePause pause) {
  loop_state.terminal_state = TS_BOOT;
  while (control.stop.load() == 0) TerminalPass(control, engine, pause);
}

void TerminalThread(WorkerControl* control) {
  TerminalMainLoop(*control);
}

}  // namespace kx7
