// One terminal, put together: the display, the lamps, the key mailbox, the
// terminal status, the link, the setup menu and the terminal core, and the
// tick every front end runs.
//
// Models what the TVR-KX7 is between the line and its front panel. A front
// end sees it through its CoreFace (core_face.h) and nothing else; the parts
// are public for the tests that check them one by one. It draws nothing.
//
// Who owns what. The composition root owns the platform: the port openers
// (port/network_port.h) and the clock, and where the lines go (the reporter's
// sink). Neither the openers nor the clock keep any state of a terminal, so
// every terminal of a process may share one of each; a server does. The
// settings store is the caller's and may be shared too (or owned: a terminal
// built on its own folder or on values for a run keeps its store). Everything
// else is the terminal's own: its parts, its name, and its cancellation (the
// link's cancel event: a shut-down ends this terminal's opens, port waits and
// pauses and nothing of another terminal's).
//
// Threading: Tick() and the menu run on the front end's thread; the core's
// worker runs the link. What they share (display, lamps' modes, key mailbox,
// status) is locked or atomic; see each part.
#pragma once

#include <cstdint>
#include <memory>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "link/link.h"
#include "menu/menu_machine.h"
#include "panel/key_mailbox.h"
#include "panel/lamps.h"
#include "panel/terminal_status.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "terminal/core_face.h"
#include "terminal/status_line.h"
#include "terminal/terminal_core.h"
#include "terminal/traffic.h"

namespace kx7 {

class Clock;
class PortOpener;

// Whether the terminal sets the line's rate on `device`: not on a raw TCP
// line (tcp://), where the device server's port decides it.
bool LineRateIsSet(const std::string& device);

class Terminal final : public CoreFace {
 public:
  // On the caller's settings store. `reporter` speaks for this terminal: its
  // link, its port names and its trace say everything through it.
  Terminal(Settings& settings, PortOpener& opener, Clock& clock, Reporter reporter = {});
  // On a store of its own, which it keeps; `saves`: false for settings given
  // as values for a run (nothing is written, SaveSettings() succeeds).
  Terminal(std::unique_ptr<Settings> owned, bool saves, PortOpener& opener, Clock& clock,
           Reporter reporter);
  ~Terminal() override = default;

  // ---- CoreFace
  std::error_code Start() override { return core.Start(); }
  void Shutdown() override { core.Shutdown(); }
  std::error_code SaveSettings() override;
  // One 250 ms tick with the key pressed since the last one (0: none): the
  // setup menu sees it, the frame to draw is taken, the lamps' blink counter
  // and the display's blink cycle advance, the lighting is picked up for the
  // next tick, and the key is handed to the core.
  TickFrame Tick(std::uint8_t key) override;
  // Between two ticks, for a changed controller image (the display's
  // NewImages()): the display as it is now, with the blink phase, the
  // background and the lamps of the last tick's frame, so that the picture
  // of a display state is the one a tick would draw. Front end's thread.
  [[nodiscard]] TickFrame ImageFrame() const override;
  void SetKeyHeld(bool held) override { keys.SetHeld(held); }
  [[nodiscard]] DisplayBuffer DisplayNow() const override { return display.Snapshot(); }
  [[nodiscard]] std::array<std::string, DISPLAY_LINES> DisplayText() const override;
  [[nodiscard]] LampModes LampsNow() const override { return {lamps.RedMode(), lamps.GreenMode()}; }
  // What a status line is made from, now (any thread but the worker's).
  [[nodiscard]] StatusFacts StatusNow() override;
  [[nodiscard]] std::uint64_t NowMs() override;
  ChangeSignal& NewImages() override { return display.NewImages(); }
  ChangeSignal& StatusChanges() override { return status.Changes(); }
  [[nodiscard]] const std::string& Name() const override { return link.reporter().Name(); }
  [[nodiscard]] SettingsRecord SettingsNow() const override { return settings.Read(); }
  void ModifySettings(const std::function<void(SettingsRecord&)>& change) override {
    settings.Modify(change);
  }
  [[nodiscard]] PortTarget DescribePort(long number) const override {
    return port_names.Describe(number);
  }
  [[nodiscard]] std::string PortsFile() const override { return port_names.ConfPath(); }
  void SetDevice(std::string device) override { core.SetDeviceOverride(std::move(device)); }
  [[nodiscard]] std::string Device() const override { return core.DevicePath(); }
  [[nodiscard]] std::string RunDevice() const override { return core.DeviceOverride(); }
  void SetRate(std::int32_t baud) override { core.SetRateOverride(baud); }
  [[nodiscard]] std::int32_t WantedRate() const override { return core.WantedRate(); }
  void SetFrontEndWords(FrontEndWords words) override { link.notices().SetWords(std::move(words)); }
  [[nodiscard]] std::vector<SaidLine> SaidLines() const override { return link.notices().Recent(); }
  void Reconnect() override { core.PortChanged(); }
  void ShowTraffic(bool on) override { traffic.SetRingOn(on); }
  [[nodiscard]] std::vector<TrafficEntry> TrafficSince(std::uint64_t after) const override;
  void ClearTraffic() override { traffic.Ring().Clear(); }
  Outcome StartTrace(const std::string& path, RotationLimits limits) override {
    return traffic.StartTrace(path, limits);
  }

 private:
  std::unique_ptr<Settings> owned_settings_;  // a store of its own, or null

 public:
  Settings& settings;
  DisplayModel display;
  Lamps lamps;
  KeyMailbox keys;
  TerminalStatus status;
  // COMn to device, from the ports.conf of the environment at construction;
  // the link, the core and the port dialog resolve with it.
  PortNames port_names;
  Link link;
  // After the link (it taps it), before the core (whose worker calls it).
  TrafficTap traffic;
  Menu menu;
  TerminalCore core;

 private:
  bool saves_ = true;
  // The tick draws with the lighting it found one tick before.
  PixelColour background_;
  TickFrame last_frame_{};  // what the last tick returned
};

}  // namespace kx7
