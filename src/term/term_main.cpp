// kx7-term: the TVR-KX7 terminal in a text terminal, and its script mode.
//
// The interactive mode ticks the core every 250 ms, draws the frame and
// hands over the last key typed since the previous tick, as the window does.
// SIGINT, SIGTERM and SIGHUP only set a flag: the loop then leaves curses
// mode, saves the settings and stops the worker and the demo controller, so
// the terminal is restored and nothing is left running.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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

  std::error_code Start(std::string* message) override { return core_.Start(start_, message); }
  void Reconnect() override { core_.Reconnect(); }
  void Tick(std::uint8_t key) override { frame_ = core_.Tick(key); }
  kx7::TextLines Text() override { return kx7::CellText(frame_.display); }
  std::uint8_t LampMode(kx7::ScriptLamp lamp) override {
    return lamp == kx7::ScriptLamp::RED ? frame_.red.mode : frame_.green.mode;
  }
  bool Connected() override { return core_.Link().connected; }
  std::error_code Snapshot(const std::string& path, std::string* message) override {
    return kx7::WriteDisplayPng(core_.Picture(), path, message);
  }

 private:
  kx7::TermCore& core_;
  kx7::TermStartOptions start_;
  kx7::TermFrame frame_{};
};

int RunScript(const kx7::TermOptions& options, const kx7::TermStartOptions& start) {
  std::string text;
  if (options.script == "-") {
    std::ostringstream read;
    read << std::cin.rdbuf();
    text = read.str();
  } else {
    std::ifstream file(options.script, std::ios::binary);
    if (!file) {
      kx7::ReportLine("cannot read the script " + options.script + ": " + kx7::ErrorText(errno));
      return kx7::SCRIPT_ERROR;
    }
    std::ostringstream read;
    read << file.rdbuf();
    text = read.str();
  }
  const std::string name = options.script == "-" ? "<stdin>" : options.script;
  const kx7::ParsedScript parsed = kx7::ParseScript(text);
  kx7::ScriptResult result;
  if (parsed.error) {
    kx7::ReportLine(name + ":" + std::to_string(parsed.error->line) + ": " + parsed.error->message);
    result.exit_status = kx7::SCRIPT_ERROR;
    result.cases.push_back({parsed.error->line, "script", 0, parsed.error->message, true});
  } else {
    auto core = std::make_unique<kx7::TermCore>();
    CoreScriptTarget target(*core, start);
    kx7::SystemClock clock;
    kx7::ScriptRunner runner(target, clock, std::cout, std::cerr, name);
    result = runner.Run(parsed.commands);
    core->Stop();
    std::size_t held = 0;
    for (const kx7::ScriptCase& one : result.cases) held += one.failure.empty() ? 1U : 0U;
    std::cout << (result.exit_status == kx7::SCRIPT_PASSED ? "PASSED" : "FAILED") << "  " << name
              << ": " << held << " expectation(s) held in " << result.ms << " ms\n";
  }
  if (!options.junit.empty()) {
    std::ofstream report(options.junit, std::ios::binary);
    report << kx7::JUnitReport(name, result);
    report.close();
    if (!report) {
      kx7::ReportLine("cannot write the JUnit report " + options.junit + ": " +
                      kx7::ErrorText(errno));
      return kx7::SCRIPT_ERROR;
    }
  }
  return result.exit_status;
}

int RunScreen(const kx7::TermStartOptions& start) {
  auto core = std::make_unique<kx7::TermCore>();
  std::string message;
  if (const std::error_code failed = core->Start(start, &message); failed) {
    kx7::ReportLine(message);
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
  CatchQuitSignals();
  const kx7::TermOptions& options = parsed.options;
  const kx7::TermStartOptions start{options.demo, options.port,  kx7::RunningProgramFolder(),
                                    options.rate, options.trace, options.trace_limits};
  if (!options.script.empty()) return RunScript(options, start);
  return RunScreen(start);
}
