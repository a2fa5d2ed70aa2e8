// kx7-term: the TVR-KX7 terminal in a text terminal, and its script mode.
//
// The interactive mode ticks the core every 250 ms, draws the frame and
// hands over the last key typed since the previous tick, as the window does.
// SIGINT, SIGTERM and SIGHUP only set a flag: the loop then leaves curses
// mode, saves the settings and stops the worker and the demo controller, so
// the terminal is restored and nothing is left running. In the script mode
// they end the script at once, reported as interrupted (exit 128 + the
// signal's number, an error case in the JUnit report).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/file_access.h"
#include "base/report.h"
#include "base/unique_fd.h"
#include "base/version.h"
#include "panel/keys.h"
#include "port/device_discovery.h"
#include "port/system_clock.h"
#include "term/png_file.h"
#include "term/script.h"
#include "term/term_core.h"
#include "term/term_options.h"
#include "term/term_screen.h"
#include "terminal/controller_launcher.h"

namespace {

volatile std::sig_atomic_t quit_signal = 0;

void OnQuitSignal(int number) {
  quit_signal = number;
}

void CatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the key wait ends at once
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The script's view of the core: one frame per tick.
class CoreScriptTarget final : public kx7::ScriptTarget {
 public:
  CoreScriptTarget(kx7::TermCore& core, kx7::TermStartOptions start)
      : core_(core), start_(std::move(start)) {}

  kx7::Outcome Start() override { return core_.Start(start_); }
  void Reconnect() override { core_.Reconnect(); }
  void Tick(std::uint8_t key) override { frame_ = core_.Tick(key); }
  kx7::TextLines Text() override { return kx7::CellText(frame_.display); }
  std::uint8_t LampMode(kx7::ScriptLamp lamp) override {
    return lamp == kx7::ScriptLamp::RED ? frame_.red.mode : frame_.green.mode;
  }
  bool Connected() override { return core_.Link().connected; }
  kx7::Outcome Snapshot(const std::string& path) override {
    return kx7::WriteDisplayPng(core_.Picture(), path);
  }

 private:
  kx7::TermCore& core_;
  kx7::TermStartOptions start_;
  kx7::TermFrame frame_{};
};

// Script mode's signals: SIGINT, SIGTERM and SIGHUP are blocked in every
// thread and taken by a thread of their own, which ends the script at once
// (the runner's stop signal, its pause under way ended, a read of the
// script woken), so a script is never reported as passed after a signal.
class ScriptSignals {
 public:
  ScriptSignals() {
    sigemptyset(&signals_);
    // SIGUSR2 is the watcher's own end (the destructor's).
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) sigaddset(&signals_, number);
    // Before any other thread exists: they all inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    watcher_ = std::thread([this] {
      int number = 0;
      while (sigwait(&signals_, &number) == 0) {
        if (number == SIGUSR2 && done_.load()) return;  // our own: the script is over
        if (number == SIGUSR2) continue;
        caught_.store(number);
        wake_event_.Cancel();
        if (wake_[1] >= 0) {
          // A full pipe already wakes the reader.
          [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);
        }
      }
    });
  }
  ~ScriptSignals() {
    done_.store(true);
    pthread_kill(watcher_.native_handle(), SIGUSR2);
    watcher_.join();
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ScriptSignals(const ScriptSignals&) = delete;
  ScriptSignals& operator=(const ScriptSignals&) = delete;

  const std::atomic<int>& caught() const { return caught_; }
  // Thrown with the signal: ends the runner's pause under way.
  const kx7::CancelEvent& wake_event() const { return wake_event_; }
  int wake_fd() const { return wake_[0]; }
  kx7::SystemClock& clock() { return clock_; }

 private:
  sigset_t signals_{};
  int wake_[2] = {-1, -1};
  std::atomic<int> caught_{0};
  std::atomic<bool> done_{false};
  kx7::CancelEvent wake_event_;
  kx7::SystemClock clock_;
  std::thread watcher_;
};

int RunScript(const kx7::TermOptions& options, const kx7::TermStartOptions& start) {
  ScriptSignals signals;
  const std::string name = options.script == "-" ? "<stdin>" : options.script;
  kx7::Result<std::string> read;
  if (options.script == "-") {
    read = kx7::ReadScriptStream(STDIN_FILENO, signals.wake_fd());
  } else {
    read = kx7::ReadFileWhole(options.script, kx7::SCRIPT_BYTES_MAX);
    if (!read.ok()) read.text = "cannot read the script " + options.script + ": " + read.text;
  }
  kx7::ScriptResult result;
  kx7::ParsedScript parsed;
  if (!read.ok()) {
    kx7::ReportLine(read.text);
    const int signal = signals.caught().load();
    result.exit_status =
        signal != 0 ? kx7::SCRIPT_INTERRUPTED_BASE + signal : static_cast<int>(kx7::SCRIPT_ERROR);
    result.interrupted_by = signal;
    result.cases.push_back({0, "script", 0, read.text, true});
  } else {
    parsed = kx7::ParseScript(read.value);
  }
  if (!read.ok()) {
    // Told above.
  } else if (parsed.error) {
    kx7::ReportLine(name + ":" + std::to_string(parsed.error->line) + ": " + parsed.error->message);
    result.exit_status = kx7::SCRIPT_ERROR;
    result.cases.push_back({parsed.error->line, "script", 0, parsed.error->message, true});
  } else {
    auto core = std::make_unique<kx7::TermCore>();
    CoreScriptTarget target(*core, start);
    kx7::ScriptRunner runner(target, signals.clock(), std::cout, std::cerr, name);
    runner.SetStopSignal(signals.caught(), signals.wake_event());
    result = runner.Run(parsed.commands);
    core->Stop();
    std::size_t held = 0;
    for (const kx7::ScriptCase& one : result.cases) held += one.failure.empty() ? 1U : 0U;
    const char* verdict = result.interrupted_by != 0                 ? "INTERRUPTED"
                          : result.exit_status == kx7::SCRIPT_PASSED ? "PASSED"
                                                                     : "FAILED";
    std::cout << verdict << "  " << name << ": " << held << " expectation(s) held in " << result.ms
              << " ms\n";
  }
  if (!options.junit.empty()) {
    const kx7::WrittenFile written =
        kx7::WriteFileWhole(options.junit, kx7::JUnitReport(name, result), 0644);
    if (written.error) {
      kx7::ReportLine("cannot write the JUnit report: " + written.problem);
      return result.interrupted_by != 0 ? result.exit_status : kx7::SCRIPT_ERROR;
    }
  }
  return result.exit_status;
}

int RunScreen(const kx7::TermStartOptions& start) {
  auto core = std::make_unique<kx7::TermCore>();
  if (const kx7::Outcome started = core->Start(start); !started.ok()) {
    kx7::ReportLine(started.text);
    return 1;
  }
  kx7::TermScreen screen;
  if (!screen.Open()) {
    core->Stop();
    kx7::ReportLine(
        "standard input and output are not a terminal; run it in a terminal (or use --script for "
        "a script).");
    return 1;
  }
  // The worker's word that a new controller image is in or the link's state
  // changed: a byte on a pipe the key wait also watches, so it is drawn at
  // once, not at the next tick.
  kx7::UniqueFd wake_read;
  kx7::UniqueFd wake_write;
  if (int ends[2]; ::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read = kx7::UniqueFd(ends[0]);
    wake_write = kx7::UniqueFd(ends[1]);
    core->SetWakeListener([fd = wake_write.Get()] {
      const char byte = 1;
      // A full pipe holds a wake-up already: nothing is lost when it refuses.
      if (::write(fd, &byte, 1) < 0) return;
    });
  }
  kx7::SystemClock clock;
  std::uint64_t next_tick = clock.NowMs();
  std::uint8_t pending_key = kx7::KEY_NONE;
  bool show_key_map = false;
  kx7::TermFrame frame{};
  bool quit = false;
  while (!quit && quit_signal == 0) {
    const std::uint64_t now = clock.NowMs();
    if (now >= next_tick) {
      frame = core->Tick(pending_key);
      pending_key = kx7::KEY_NONE;
      // Drawn only when the tick changed what the screen shows.
      screen.Draw(frame, core->Link(), show_key_map);
      // A late tick starts a new cycle instead of running several at once.
      next_tick = std::max(next_tick + kx7::TERM_TICK_MS, now + 1);
      continue;
    }
    const kx7::ScreenInput input =
        screen.ReadKey(static_cast<int>(next_tick - now), wake_read.Get());
    if (input.woken) {
      frame = core->ImageFrame();
      screen.Draw(frame, core->Link(), show_key_map);
      continue;
    }
    if (input.resized) {
      screen.Draw(frame, core->Link(), show_key_map, true);
      continue;
    }
    if (!input.typed) continue;
    if (show_key_map) {
      // Any key closes the key map and does nothing else.
      show_key_map = false;
      screen.Draw(frame, core->Link(), show_key_map);
      continue;
    }
    switch (input.key) {
      case kx7::PcKey::F1:
        show_key_map = true;
        screen.Draw(frame, core->Link(), show_key_map);
        break;
      case kx7::PcKey::F10:
        quit = true;
        break;
      default:
        // The key a key-down stores: replaces any key no tick has taken yet.
        if (const std::uint8_t code = kx7::PanelKeyForPcKey(input.key); code != kx7::KEY_NONE) {
          pending_key = code;
        }
    }
  }
  core->SetWakeListener({});
  screen.Close();
  core->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kx7::SetReportProgram("kx7-term");
  const kx7::TermOptionsResult parsed = kx7::ParseTermOptions(argc, argv);
  switch (parsed.outcome) {
    case kx7::OptionsOutcome::HELP:
      std::fputs(kx7::TermHelpText().c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::VERSION:
      std::fputs(kx7::TermVersionText().c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::LIST_PORTS:
      return kx7::ListSerialDevices();
    case kx7::OptionsOutcome::BAD:
      std::fputs(kx7::TermErrorText(parsed).c_str(), stderr);
      return kx7::COMMAND_LINE_USAGE_STATUS;
    case kx7::OptionsOutcome::RUN:
      break;
  }
  const kx7::TermOptions& options = parsed.options;
  const kx7::TermStartOptions start{options.demo, options.port,  kx7::RunningProgramFolder(),
                                    options.rate, options.trace, options.trace_limits};
  if (!options.script.empty()) {
    std::signal(SIGPIPE, SIG_IGN);
    return RunScript(options, start);
  }
  CatchQuitSignals();
  return RunScreen(start);
}
