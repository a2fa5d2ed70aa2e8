// One terminal of the server: what the hub needs of a terminal of the core,
// behind one small interface, so that only the adapter (core_adapter.cpp)
// names the core's parts.
//
// Models one configured terminal: its own settings folder under the state
// directory (the setup menu's changes are kept there), the station and rate
// the configuration gives it, its device (a path, COMn, rfc2217:// or
// tcp://). Every terminal of the server shares one ServerPlatform (the port
// opener for devices and network lines, the clock, the voice on standard
// error); each has its own worker, cancellation and name in its lines. Its
// tick fills the parts of a TerminalSnapshot that come from the terminal
// (everything but the name, the revisions and the key count, which the hub
// keeps).
//
// Threading: Start, Stop, Tick, TakeImage, SetKeyHeld and Fill from one
// thread (the hub's); the change listener runs on the terminal's worker and
// must only wake the hub. The platform outlives its terminals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"
#include "server/terminal_hub.h"

namespace kx7 {

struct TerminalConfig {
  std::string name;
  std::string device;                   // as the user wrote it
  std::optional<std::uint8_t> station;  // 0..8; nothing: the stored setting
  std::optional<std::int32_t> rate;     // 9600 or 19200; nothing: the stored setting
  std::string settings_folder;          // where the terminal keeps its settings

  friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
};

class ServerTerminal {
 public:
  virtual ~ServerTerminal() = default;

  // Loads (or creates) the settings, applies the configured station and rate and
  // starts the worker. A failure's text says what failed and what to do.
  virtual Outcome Start() = 0;
  // Saves the settings and stops the worker; safe to call twice.
  virtual void Stop() = 0;

  // One 250 ms tick with the key pressed since the last one (0: none).
  virtual void Tick(std::uint8_t key) = 0;
  // Between ticks, after a changed controller image: takes the display as it
  // is now (the last tick's blink phase, lighting and lamps).
  virtual void TakeImage() = 0;
  // A key held down (the core repeats it) or let go.
  virtual void SetKeyHeld(bool held) = 0;
  // Fills `snapshot` from the last Tick or TakeImage and the status now
  // (on the terminal's own clock). Everything but name, revisions and the
  // key count.
  virtual void Fill(TerminalSnapshot& snapshot) = 0;

  // Called on the worker for every changed controller image and link
  // state; empty: none.
  virtual void SetImageListener(std::function<void()> listener) = 0;
};

// What the server's terminals share: one opener, one clock, one voice.
class ServerPlatform {
 public:
  ServerPlatform();
  ~ServerPlatform();
  ServerPlatform(const ServerPlatform&) = delete;
  ServerPlatform& operator=(const ServerPlatform&) = delete;
  struct Shared;
  [[nodiscard]] Shared& shared() { return *shared_; }

 private:
  std::unique_ptr<Shared> shared_;
};

std::unique_ptr<ServerTerminal> MakeServerTerminal(const TerminalConfig& declared,
                                                   ServerPlatform& platform);

// The panel key code of a key name of kx7-term's scripts ("OK", "ALT+DEL",
// lower case too); nothing for another text.
std::optional<std::uint8_t> ServerKeyCode(const std::string& name);

}  // namespace kx7
