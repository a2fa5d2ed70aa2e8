// kx7-term's composition root: the TermCore interface over one Terminal of
// the core. The settings are loaded once, before the worker starts; the
// terminal runs on the POSIX ports and the system clock, and its tick is the
// one the window runs.
#include <memory>

#include "panel/keys.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "term/term_core.h"
#include "terminal/controller_launcher.h"
#include "terminal/status_line.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

TermLamp LampOf(std::uint8_t mode, LampColour colour, LampColour lit) {
  return {mode, colour == lit, colour};
}

class CoreAdapter final : public TermCore {
 public:
  ~CoreAdapter() override { Stop(); }

  std::error_code Start(const TermStartOptions& options, std::string* message) override {
    if (terminal_) return {};
    settings_.Load();
    terminal_ = std::make_unique<Terminal>(settings_, openers_.any, clock_);
    terminal_->link.notices().SetWords(TextFrontEndWords());
    if (options.rate != 0) terminal_->core.SetRateOverride(options.rate);
    // What the command line asks for is checked before anything starts.
    if (!options.trace.empty()) {
      if (const std::error_code failed = terminal_->traffic.StartTrace(options.trace)) {
        *message = "cannot write the trace file " + options.trace + " (" + failed.message() +
                   "); choose a file in a folder you may write to.";
        terminal_.reset();
        return failed;
      }
    }
    std::string device = options.port_override;
    if (options.demo) {
      // The controller starts where the terminal will look for it: the
      // settings' station, at the rate this run asks for.
      const std::error_code failed = demo_.Start(
          {options.program_folder, settings_.Read().station_id, terminal_->core.WantedRate()},
          message);
      if (failed) {
        terminal_.reset();
        return failed;
      }
      device = demo_.Device();
    }
    terminal_->core.SetDeviceOverride(device);
    if (const std::error_code failed = terminal_->core.Start()) {
      *message = "cannot start the terminal's worker thread (" + failed.message() + ").";
      terminal_.reset();
      demo_.Stop();
      return failed;
    }
    return {};
  }

  void Stop() override {
    if (terminal_) {
      terminal_->display.NewImages().ClearListener();
      settings_.Save();
      terminal_->core.Shutdown();
      terminal_.reset();
    }
    demo_.Stop();
  }

  TermFrame Tick(std::uint8_t key) override {
    if (!terminal_) return {};
    return Framed(terminal_->Tick(key));
  }

  TermFrame ImageFrame() override {
    if (!terminal_) return {};
    return Framed(terminal_->ImageFrame());
  }

  void SetImageListener(std::function<void()> listener) override {
    if (terminal_) terminal_->display.NewImages().SetListener(std::move(listener));
  }

  TermFrame Framed(const TickFrame& tick) {
    TermFrame frame;
    DisplayRender(picture_, tick.display, tick.background);
    frame.display = tick.display;
    frame.red = LampOf(terminal_->lamps.RedMode(), tick.red_lamp, LAMP_RED_LIT);
    frame.green = LampOf(terminal_->lamps.GreenMode(), tick.green_lamp, LAMP_GREEN_LIT);
    return frame;
  }

  [[nodiscard]] const DisplayImage& Picture() const override { return picture_; }

  void SetKeyHeld(bool held) override {
    if (terminal_) terminal_->keys.SetHeld(held);
  }

  TermLinkStatus Link() override {
    TermLinkStatus status;
    if (!terminal_) return status;
    status.connected = terminal_->status.LinkUp();
    status.line = status_line_.Make(terminal_->StatusNow(), clock_.NowMs());
    status.said = terminal_->link.notices().Recent();
    return status;
  }

  void Reconnect() override {
    if (terminal_) terminal_->core.PortChanged();
  }

  std::uint8_t MenuLanguage() override { return settings_.Read().language; }

 private:
  Settings settings_{DefaultSettingsFolder()};
  LineOpeners openers_;
  SystemClock clock_;
  std::unique_ptr<Terminal> terminal_;
  ControllerProcess demo_;
  DisplayImage picture_{};
  StatusLineMaker status_line_;  // keeps the images-per-second sample
};

}  // namespace

std::unique_ptr<TermCore> MakeTermCore() {
  return std::make_unique<CoreAdapter>();
}

}  // namespace kx7
