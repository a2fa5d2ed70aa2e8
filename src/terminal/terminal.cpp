#include "terminal/terminal.h"

#include <utility>

#include "display/display_text.h"
#include "panel/keys.h"
#include "port/clock.h"
#include "port/port_target.h"

namespace kx7 {

Terminal::Terminal(Settings& settings_store, PortOpener& opener, Clock& clock, Reporter reporter)
    : settings(settings_store),
      port_names(PortsConfPath(), reporter),
      link(opener, clock, port_names, std::move(reporter)),
      traffic(link),
      menu(display, settings_store, status),
      core(TerminalParts{display, settings_store, link, keys, lamps, status}),
      background_(LightingColour(settings_store.Read().lighting)) {}

Terminal::Terminal(std::unique_ptr<Settings> owned, bool saves, PortOpener& opener, Clock& clock,
                   Reporter reporter)
    : owned_settings_(std::move(owned)),
      settings(*owned_settings_),
      port_names(PortsConfPath(), reporter),
      link(opener, clock, port_names, std::move(reporter)),
      traffic(link),
      menu(display, settings, status),
      core(TerminalParts{display, settings, link, keys, lamps, status}),
      saves_(saves),
      background_(LightingColour(settings.Read().lighting)) {}

std::error_code Terminal::SaveSettings() {
  if (!saves_) return {};
  return settings.Save();
}

bool LineRateIsSet(const std::string& device) {
  // Only a raw TCP line carries the bytes alone; a target that does not
  // parse is not open at all.
  const Result<PortTargetParts> parsed = ParsePortTarget(device);
  return !parsed.ok() || parsed.value.kind != PortTargetKind::TCP;
}

TickFrame Terminal::Tick(std::uint8_t key) {
  // The setup menu sees every tick, also one without a key.
  MenuDispatch(menu, key);
  TickFrame frame{display.Snapshot(), background_, {}, {}};
  // The red lamp first: it advances the blink counter.
  frame.red_lamp = lamps.RedColourAndAdvance();
  frame.green_lamp = lamps.GreenColour();
  // The new background is first used by the next tick.
  background_ = LightingColour(settings.Read().lighting);
  DisplayBlinkTick(display);
  // Hand the key to the terminal core.
  if (key != KEY_NONE) keys.Store(key);
  last_frame_ = frame;
  return frame;
}

TickFrame Terminal::ImageFrame() const {
  TickFrame frame = last_frame_;
  const DisplayBuffer now = display.Snapshot();
  // The blink cycle (header bytes 7..9) moves with the tick only.
  const DisplayBuffer& ticked = last_frame_.display;
  frame.display = now;
  frame.display.blink_countdown = ticked.blink_countdown;
  frame.display.blink_phase = ticked.blink_phase;
  return frame;
}

std::array<std::string, DISPLAY_LINES> Terminal::DisplayText() const {
  return DisplayTextLines(display.Snapshot());
}

StatusFacts Terminal::StatusNow() {
  StatusFacts facts;
  facts.link = status.Report();
  facts.line = link.Counters();
  const SettingsRecord record = settings.Read();
  facts.com_port = SettingsComPort(record);
  facts.station = record.station_id;
  facts.device = core.DevicePath();
  facts.rate_known = LineRateIsSet(facts.device);
  facts.notice = link.notices().Current();
  return facts;
}

std::uint64_t Terminal::NowMs() {
  return link.clock().NowMs();
}

std::vector<TrafficEntry> Terminal::TrafficSince(std::uint64_t after) const {
  return traffic.Ring().Since(after);
}

}  // namespace kx7
