#include "terminal/terminal_loop.h"

#include "wire/commands.h"

namespace kx7 {
namespace {

constexpr std::uint8_t OUTCOME_FAILED = 2;

// While the setup menu owns the display the worker has nothing to do until it
// is woken; the bound only keeps a lost wake-up from being fatal.
constexpr std::chrono::hours MENU_SLEEP{1};

}  // namespace

TerminalLoop::TerminalLoop(TransferSteps& engine, KeyMailbox& keys, Lamps& lamps,
                           TerminalStatus& status, Clock& clock, OfflinePause pause)
    : engine_(engine),
      keys_(keys),
      lamps_(lamps),
      status_(status),
      clock_(clock),
      pause_(std::move(pause)) {
  if (!pause_) {
    pause_ = [this](bool terminal_active) {
      if (!terminal_active) {
        status_.WaitForWake(MENU_SLEEP);
        return;
      }
      clock_.SleepMs(static_cast<std::uint32_t>(OFFLINE_PAUSE.count()), status_.WakeEvent());
      status_.UseWake();
    };
  }
}

void TerminalLoop::Note(const std::error_code& result) {
  last_result_ = result ? OUTCOME_FAILED : 0;
  if (result) status_.NoteFailure(result);
}

// After a successful display or lamp read: a key waiting goes out next.
TerminalState TerminalLoop::KeyOr(TerminalState otherwise) {
  send_key_ = PanelKeyFetch(keys_);
  return send_key_ != 0 ? TS_SEND_KEY : otherwise;
}

TerminalState TerminalLoop::Act(TerminalState state) {
  switch (state) {
    case TS_CONNECT: {
      if (!status_.TerminalActive()) return TS_OFFLINE;
      const std::error_code result = engine_.ConnectController();
      Note(result);
      if (last_result_ == 0) {
        status_.PublishConnected(status_.Report().rate);
        retries_left_ = REQUEST_RETRIES;
        return TS_DISPLAY_COMMAND;
      }
      status_.PublishOffline(result);
      return TS_OFFLINE;
    }
    case TS_OFFLINE: {
      const bool active = status_.TerminalActive();
      const TerminalState next = active ? TS_CONNECT : TS_OFFLINE;
      lamps_.SetGreen(LAMP_OFF);
      lamp_poll_countdown_ = 0;
      pause_(active);
      return next;
    }
    case TS_DISPLAY_COMMAND:
      Note(engine_.RequestCommand(COMMAND_DISPLAY));
      if (last_result_ != 0) return TS_DISPLAY_COMMAND;
      retries_left_ = REQUEST_RETRIES;
      return TS_READ_DISPLAY;
    case TS_READ_DISPLAY: {
      if (!status_.TerminalActive()) return TS_OFFLINE;
      Note(engine_.RequestRead(COMMAND_DISPLAY));
      if (last_result_ != 0) return TS_READ_DISPLAY;
      status_.NoteImage();
      TerminalState next = TS_READ_DISPLAY;
      if (lamp_poll_countdown_ > 0) {
        --lamp_poll_countdown_;
      } else {
        lamp_poll_countdown_ = LAMP_POLL_INTERVAL;
        next = TS_READ_LAMPS;
      }
      // A key wins over a due lamp read, which is then skipped.
      return KeyOr(next);
    }
    case TS_SEND_KEY:
      Note(engine_.RequestWrite(COMMAND_KEY, 1, &send_key_));
      return last_result_ == 0 ? TS_READ_DISPLAY : TS_SEND_KEY;
    case TS_READ_LAMPS:
      Note(engine_.RequestRead(COMMAND_LAMP_STATUS));
      if (last_result_ != 0) return TS_READ_LAMPS;
      return KeyOr(TS_READ_DISPLAY);
  }
  // A state outside the table (never written by this loop) starts over with
  // a connection attempt.
  return TS_CONNECT;
}

void TerminalLoop::Pass() {
  TerminalState state = Act(state_);
  // The running states share one retry budget: any success restores it, the
  // fourth failure in a row reconnects.
  if (state >= TS_DISPLAY_COMMAND) {
    if (last_result_ == 0) {
      retries_left_ = REQUEST_RETRIES;
    } else if (retries_left_ > 0) {
      --retries_left_;
    } else {
      state = TS_CONNECT;
    }
  }
  state_ = state;
}

void TerminalLoop::Run(const std::atomic<bool>& stop) {
  state_ = TS_CONNECT;
  while (!stop.load()) Pass();
}

}  // namespace kx7
