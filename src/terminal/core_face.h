// The one face a front end sees of a terminal: the window, kx7-term and the
// server drive a terminal through it and through nothing else.
//
// Models what working a TVR-KX7 from outside takes: its 250 ms tick with the
// key pressed since the last one, a key held down, the frame to draw (the
// display, its background, the lamps), the display as text, the lamps'
// modes, the status report with the line's counters, signals for a new
// controller image and for a changed link state, this run's device, a new
// connection, the settings (read, changed, saved with the save's real
// error), the ports' devices for a port dialog, the traffic record and the
// trace, and the shut-down. It draws nothing and knows no platform.
//
// BuildCore() makes one from a settings folder of its own, from a store the
// caller shares between terminals, or from settings given as values for a run
// (station, rate, device; no settings file is read or written), on the
// opener, clock and report sink the caller injects. Those may be shared by
// every terminal of a process (terminal.h says who owns what); each terminal
// keeps its own cancellation, reporter name and parts.
//
// Threading: every member is called on the front end's thread, except the
// signals' listeners, which run on the terminal's worker (they must only hand
// the news to the front end's own thread), and StatusNow(), NowMs(),
// DisplayNow() and DisplayText(), which any thread but the worker may call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/change_signal.h"
#include "base/report.h"
#include "base/result.h"
#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/lamps.h"
#include "port/line_notice.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "terminal/status_line.h"
#include "terminal/traffic.h"

namespace kx7 {

class Clock;
class PortOpener;

// What one tick gives a front end to show.
struct TickFrame {
  DisplayBuffer display;   // the display as this tick draws it
  PixelColour background;  // the display's background for this tick
  LampColour red_lamp;
  LampColour green_lamp;
};

// The lamps' modes: LAMP_OFF, LAMP_ON or LAMP_BLINK each.
struct LampModes {
  std::uint8_t red = LAMP_OFF;
  std::uint8_t green = LAMP_OFF;
};

class CoreFace {
 public:
  virtual ~CoreFace() = default;
  CoreFace() = default;
  CoreFace(const CoreFace&) = delete;
  CoreFace& operator=(const CoreFace&) = delete;

  // ---- life
  // Starts the worker; an error when no thread can be started. Again while it
  // runs: nothing.
  virtual std::error_code Start() = 0;
  // Stops the worker and closes the line; quick even on a silent line, safe
  // without a start and more than once. Nothing of another terminal stops.
  virtual void Shutdown() = 0;
  // Writes the settings to their file: no error, or the save's own (a
  // terminal on settings given as values has no file: no error).
  virtual std::error_code SaveSettings() = 0;

  // ---- the tick and the keys
  // One 250 ms tick with the key pressed since the last one (0: none).
  virtual TickFrame Tick(std::uint8_t key) = 0;
  // Between two ticks, for a new controller image: the frame a tick would
  // draw of the display as it is now.
  [[nodiscard]] virtual TickFrame ImageFrame() const = 0;
  // The key stored last is held down (repeated to the controller) or let go.
  virtual void SetKeyHeld(bool held) = 0;

  // ---- what it shows
  [[nodiscard]] virtual DisplayBuffer DisplayNow() const = 0;
  // The display's four lines as Unicode text (display/display_text.h).
  [[nodiscard]] virtual std::array<std::string, DISPLAY_LINES> DisplayText() const = 0;
  [[nodiscard]] virtual LampModes LampsNow() const = 0;
  // The status report (link state, counters, port, station, device).
  [[nodiscard]] virtual StatusFacts StatusNow() = 0;
  // The terminal's clock, for the status line's stale rule.
  [[nodiscard]] virtual std::uint64_t NowMs() = 0;
  // Told of each changed controller image / link state (on the worker).
  virtual ChangeSignal& NewImages() = 0;
  virtual ChangeSignal& StatusChanges() = 0;
  // The name its lines carry (empty: none).
  [[nodiscard]] virtual const std::string& Name() const = 0;

  // ---- settings, ports and the line
  [[nodiscard]] virtual SettingsRecord SettingsNow() const = 0;
  // Runs `change` on the settings record under its lock; `change` only
  // touches the record.
  virtual void ModifySettings(const std::function<void(SettingsRecord&)>& change) = 0;
  // The device or target port `number` (1 = COM1) stands for, and whence.
  [[nodiscard]] virtual PortTarget DescribePort(long number) const = 0;
  // The ports.conf the port names come from (empty: none).
  [[nodiscard]] virtual std::string PortsFile() const = 0;
  // This run's device for the settings' port (a path, COMn, a network
  // target; empty: the settings' port), from the next connection on.
  virtual void SetDevice(std::string device) = 0;
  // The device the next connection uses.
  [[nodiscard]] virtual std::string Device() const = 0;
  // This run's device as SetDevice() gave it; empty: none (the settings'
  // port stands for itself).
  [[nodiscard]] virtual std::string RunDevice() const = 0;
  // This run's rate in place of the settings' (one of 4800, 9600, 19200; 0:
  // none); the stored rate is kept, and once the setup menu stores another,
  // that one counts.
  virtual void SetRate(std::int32_t baud) = 0;
  // The rate the next connection asks for first.
  [[nodiscard]] virtual std::int32_t WantedRate() const = 0;
  // Drops the line and connects anew (safe while a request runs).
  virtual void Reconnect() = 0;

  // ---- what it said about its line (port/line_notice.h)
  // How this front end lets its user change the port or try the demo: the
  // words of every fix it is told (set before Start()).
  virtual void SetFrontEndWords(FrontEndWords words) = 0;
  // The lines said about the line, oldest first (the standing one is in
  // StatusNow()'s notice).
  [[nodiscard]] virtual std::vector<SaidLine> SaidLines() const = 0;

  // ---- watching the line
  // The traffic record is kept while shown (the traffic window).
  virtual void ShowTraffic(bool on) = 0;
  // The entries with a sequence above `after`, oldest first.
  [[nodiscard]] virtual std::vector<TrafficEntry> TrafficSince(std::uint64_t after) const = 0;
  virtual void ClearTraffic() = 0;
  // Writes every frame's trace line to `path` ("-": standard error), kept
  // within `limits` by rotation (base/rotating_file.h; none: it grows). A
  // path that is no regular file (a FIFO, a device, a link) is refused and
  // left alone; a failure's error is the errno, its text says why in a
  // sentence naming the path.
  virtual Outcome StartTrace(const std::string& path, RotationLimits limits) = 0;
};

// A terminal's settings given as values for one run: no file is read or
// written, and the setup menu's changes last as long as the run.
struct RunSettings {
  std::uint8_t station = 0;  // 0 .. 8
  std::int32_t rate = 9600;  // 9600 or 19200 (the controller's own rules pick 4800)
  std::string device;        // a device path, COMn or a network target
};

// What a terminal is built from. Its settings: `run` when given, else
// `shared` when given (a store the caller has loaded and keeps), else a store
// of its own in `settings_folder` (empty: the user's configuration folder),
// loaded at the build.
struct CoreSetup {
  std::string name;  // in front of every line it says ("boiler-3"); empty: none
  std::optional<RunSettings> run;
  Settings* shared = nullptr;
  std::string settings_folder;
  std::string device;  // this run's device (with a store); empty: the settings' port
};

// The platform the caller owns and may share between terminals.
struct CorePlatform {
  PortOpener& opener;
  Clock& clock;
  Reporter reporter;  // where the lines go (the default: standard error)
};

// Builds a terminal, not started: the terminal, or EINVAL with what is wrong
// and what to do for run values out of range. The platform outlives it.
Result<std::unique_ptr<CoreFace>> BuildCore(const CoreSetup& setup, const CorePlatform& platform);

}  // namespace kx7
