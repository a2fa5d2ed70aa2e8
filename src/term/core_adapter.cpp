// The one place where kx7-term meets the terminal core's own functions: the
// TermCore interface over the core's process-wide objects (display buffer,
// lamps, key hand-off, worker control, settings, menu). The tick does what
// the window's tick does, step for step and in the same order.
#include <cstring>
#include <mutex>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "link/vora_com.h"
#include "menu/menu_machine.h"
#include "panel/keys.h"
#include "panel/panel_state.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "term/controller_launcher.h"
#include "term/term_core.h"
#include "terminal/transfer.h"
#include "terminal/worker.h"

namespace kx7 {
namespace {

DisplayBuffer display_buffer;  // the core's display registers this record

std::uint8_t BaudIndex(const SettingsRecord& settings) {
  return settings.baud_index < SETTINGS_BAUD_COUNT ? settings.baud_index : 0;
}
std::uint8_t ComPort(const SettingsRecord& settings) {
  return settings.com_port <= COM_PORT_HIGHEST ? settings.com_port : 0;
}

TermLamp LampOf(std::uint8_t mode, LampColour colour, LampColour lit) {
  return {mode, colour.red == lit.red && colour.green == lit.green && colour.blue == lit.blue,
          colour};
}

class CoreAdapter final : public TermCore {
 public:
  ~CoreAdapter() override { Stop(); }

  std::error_code Start(const TermStartOptions& options, std::string* message) override {
    if (started_) return {};
    if (options.demo) {
      // The stored settings decide which port, station and rate the terminal
      // uses; the controller starts where the terminal will look for it.
      SettingsDefaults();
      if (SettingsRequest(SETTINGS_OPEN) == 0) SettingsRequest(SETTINGS_APPLY);
      const SettingsRecord settings = SettingsRead();
      const std::error_code failed = demo_.Start(
          {options.program_folder, settings.station_id, BAUD_TABLE[BaudIndex(settings)]}, message);
      if (failed) return failed;
      PortNameOverride(1, demo_.Device());
      PortNameOverride(ComPort(settings) + 1, demo_.Device());
    }
    // The shared objects, in the order the window starts them.
    DisplayInit(&display_buffer);
    LampsInit();
    PanelKeyReset();
    MenuReset();
    SettingsDefaults();
    SettingsRequest(SETTINGS_OPEN);
    VoraComListInit();
    if (!options.port_override.empty()) {
      PortNameOverride(ComPort(SettingsRead()) + 1, options.port_override);
    }
    if (const int code = TerminalStart(); code != 0) {
      *message = "cannot start the terminal's worker thread.";
      demo_.Stop();
      return {code, std::generic_category()};
    }
    started_ = true;
    return {};
  }

  void Stop() override {
    if (started_) {
      SettingsRequest(SETTINGS_SAVE);
      TerminalShutdown();
      started_ = false;
    }
    demo_.Stop();
  }

  TermFrame Tick(std::uint8_t key) override {
    TermFrame frame;
    // The setup menu sees every tick, also one without a key.
    MenuDispatch(key);
    // All four lines are drawn on every tick; drawing leaves the dirty mask
    // as it was.
    std::uint8_t dirty_lines = 0;
    {
      std::lock_guard lock(DisplayLock());
      dirty_lines = DisplayBufferGet()->dirty_lines;
    }
    DisplayRender(picture_, *DisplayBufferGet(), background_);
    // The red lamp first: it advances the blink counter.
    const LampColour red = LampRedColourAndAdvance();
    const LampColour green = LampGreenColour();
    frame.red = LampOf(Lamps().red_mode.load(), red, LAMP_RED_LIT);
    frame.green = LampOf(Lamps().green_mode.load(), green, LAMP_GREEN_LIT);
    // The new background is first used by the next tick.
    background_ = LightingColour(SettingsRead().lighting);
    {
      std::lock_guard lock(DisplayLock());
      DisplayBufferGet()->dirty_lines = dirty_lines;
      std::memcpy(&frame.display, DisplayBufferGet(), sizeof frame.display);
    }
    DisplayBlinkTick(DisplayBufferGet());
    // Hand the key to the terminal core.
    if (key != KEY_NONE) LastKey().store(key);
    return frame;
  }

  [[nodiscard]] const DisplayImage& Picture() const override { return picture_; }

  void SetKeyHeld(bool held) override { Worker().key_held.store(held ? 1 : 0); }

  TermLinkStatus Link() override {
    const SettingsRecord settings = SettingsRead();
    TermLinkStatus status;
    const long number = ComPort(settings) + 1;
    status.port_name = "COM" + std::to_string(number);
    status.device = ResolvePortPath(number);
    status.baud = BAUD_TABLE[BaudIndex(settings)];
    status.station = settings.station_id;
    status.connected = link_up.load() != 0;
    status.password_error = password_error.load() != 0;
    status.in_setup_menu = terminal_active.load() == 0;
    return status;
  }

  void Reconnect() override { TerminalPortChanged(); }

  std::uint8_t MenuLanguage() override { return SettingsRead().language; }

 private:
  bool started_ = false;
  ControllerProcess demo_;
  DisplayImage picture_{};
  // The window's first tick draws at full lighting, as here.
  PixelColour background_ = LightingColour(LIGHTING_HIGHEST);
};

}  // namespace

std::unique_ptr<TermCore> MakeTermCore() {
  return std::make_unique<CoreAdapter>();
}

}  // namespace kx7
