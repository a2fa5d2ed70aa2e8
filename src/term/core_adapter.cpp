// kx7-term's session: one terminal built through BuildCore() on the POSIX
// and network openers and the system clock, worked through its CoreFace.
// The settings are loaded once, before the worker starts; the tick is the
// one the window runs.
#include <memory>

#include "panel/keys.h"
#include "term/term_core.h"
#include "terminal/core_face.h"
#include "terminal/status_line.h"

namespace kx7 {
namespace {

// Whether the lamp is lit is read off its colour: only an exact match with `lit` counts, whatever
// the mode says.
TermLamp LampOf(std::uint8_t mode, LampColour colour, LampColour lit) {
  return {mode, colour == lit, colour};
}

}  // namespace

TermCore::TermCore() = default;

// After an explicit Stop() the terminal is gone, so the settings are not saved a second time.
TermCore::~TermCore() {
  Stop();
}

// Sets up a local core and hands it to terminal_ only once its worker runs. Every failure before
// that leaves terminal_ null, so Start() can be tried again; a call while a terminal is running
// succeeds and ignores its options.
Outcome TermCore::Start(const TermStartOptions& options) {
  if (terminal_) return {};
  CoreSetup setup;
  setup.device = options.port_override;
  Result<std::unique_ptr<CoreFace>> built = BuildCore(setup, {openers_.any, clock_, {}});
  if (!built.ok()) return Outcome::Failed(built.error, built.text);
  built.value->SetFrontEndWords(TextFrontEndWords());
  if (options.rate != 0) built.value->SetRate(options.rate);
  // What the command line asks for is checked before anything starts.
  if (!options.trace.empty()) {
    if (const Outcome traced = built.value->StartTrace(options.trace, options.trace_limits);
        !traced.ok()) {
      return Outcome::Failed(traced.error, "cannot write the trace file " + options.trace + " (" +
                                               traced.error.message() +
                                               "); choose a file in a folder you may write to.");
    }
  }
  // Comes after SetRate(), since WantedRate() is passed on to the demo controller, and before the
  // worker starts, so that it opens the demo's device. That device replaces the one from
  // port_override.
  if (options.demo) {
    // The controller starts where the terminal will look for it: the
    // settings' station, at the rate this run asks for.
    Outcome started = demo_.Start(
        {options.program_folder, built.value->SettingsNow().station_id, built.value->WantedRate()});
    if (!started.ok()) return started;
    built.value->SetDevice(demo_.Device());
  }
  if (const std::error_code failed = built.value->Start()) {
    demo_.Stop();
    return Outcome::Failed(failed,
                           "cannot start the terminal's worker thread (" + failed.message() + ").");
  }
  terminal_ = std::move(built.value);
  return {};
}

// The order matters: listeners go first so that no wake-up reaches the caller during the shutdown,
// settings are saved while the terminal still exists, and the demo controller ends last because
// the terminal may use its device until then. A failed save is reported but does not hold up the
// stop.
void TermCore::Stop() {
  if (terminal_) {
    terminal_->NewImages().ClearListener();
    terminal_->StatusChanges().ClearListener();
    terminal_->Shutdown();
    if (const std::error_code failed = terminal_->SaveSettings()) {
      ReportLine("the settings could not be saved (" + failed.message() +
                 "); this run's changes are lost. Make the settings folder writable and change "
                 "them again.");
    }
    terminal_.reset();
  }
  demo_.Stop();
}

TermFrame TermCore::Tick(std::uint8_t key) {
  if (!terminal_) return {};
  return Framed(terminal_->Tick(key));
}

// Goes through Framed() like Tick(), so Picture() follows this frame too.
TermFrame TermCore::ImageFrame() {
  if (!terminal_) return {};
  return Framed(terminal_->ImageFrame());
}

// Both sources share one listener. A call before Start() is dropped and Stop() clears it, so it
// has to be set again after each successful start.
void TermCore::SetWakeListener(const std::function<void()>& listener) {
  if (!terminal_) return;
  terminal_->NewImages().SetListener(listener);
  terminal_->StatusChanges().SetListener(listener);
}

// Remembers the display and background for Picture(), which draws them only on request. Callers
// must have checked terminal_, as it is used here without a test.
TermFrame TermCore::Framed(const TickFrame& tick) {
  TermFrame frame;
  shown_ = tick.display;
  shown_background_ = tick.background;
  ticked_ = true;
  frame.display = tick.display;
  const LampModes modes = terminal_->LampsNow();
  frame.red = LampOf(modes.red, tick.red_lamp, LAMP_RED_LIT);
  frame.green = LampOf(modes.green, tick.green_lamp, LAMP_GREEN_LIT);
  return frame;
}

// The same image object is drawn over at each call, so a reference kept by the caller changes with
// the next one. What was last shown outlives Stop(), so it can still be drawn then.
const DisplayImage& TermCore::Picture() {
  if (!picture_) picture_ = std::make_unique<DisplayImage>();
  if (ticked_) DisplayRender(*picture_, shown_, shown_background_);
  return *picture_;
}

void TermCore::SetKeyHeld(bool held) {
  if (terminal_) terminal_->SetKeyHeld(held);
}

// The connected flag and the status line come from one StatusNow() result, so they agree with each
// other. Without a terminal the status keeps its default values.
TermLinkStatus TermCore::Link() {
  TermLinkStatus status;
  if (!terminal_) return status;
  const StatusFacts facts = terminal_->StatusNow();
  status.connected = facts.link.link_up;
  status.line = status_line_.Make(facts, terminal_->NowMs());
  status.said = terminal_->SaidLines();
  return status;
}

void TermCore::Reconnect() {
  if (terminal_) terminal_->Reconnect();
}

// Gives 0 when no terminal is running.
std::uint8_t TermCore::MenuLanguage() {
  return terminal_ ? terminal_->SettingsNow().language : 0;
}

}  // namespace kx7
