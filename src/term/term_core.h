// kx7-term's session with one terminal: the terminal built through
// BuildCore() and worked through its CoreFace (terminal/core_face.h) only,
// the demo controller beside it, and the picture of the last tick.
//
// Models the terminal as kx7-term sees it: one tick hands a key over and
// returns a copy of the display buffer, the picture the window would draw
// from it, and the two lamps (mode and colour of this tick); the link's state
// for a status line and the menu's language come on request. It does not
// draw, read keys or parse scripts: the screen and the script runner do that
// on top of it.
//
// Threading: one thread (the front end's) calls every member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/lamps.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "term/controller_launcher.h"

namespace kx7 {

struct TermStartOptions {
  // Start the virtual controller on a new pseudo-terminal and point the
  // settings' port at it (for this run only).
  bool demo = false;
  // Empty, or the device the settings' port stands for in this run.
  std::string port_override;
  // Where to look for kx7-controller first (the running program's folder).
  std::string program_folder;
};

struct TermLamp {
  std::uint8_t mode = LAMP_OFF;  // LAMP_OFF, LAMP_ON, LAMP_BLINK
  bool lit = false;              // this tick's colour is the lit one
  LampColour colour = LAMP_DARK;
};

// What one tick shows.
struct TermFrame {
  DisplayBuffer display{};  // copied under the display lock after the tick
  TermLamp red;
  TermLamp green;
};

struct TermLinkStatus {
  std::string port_name;  // "COM1"
  std::string device;     // what the port stands for now
  std::int32_t baud = 0;  // the rate of the settings
  std::uint8_t station = 0;
  bool connected = false;
  bool password_error = false;  // the controller wants a password
  bool in_setup_menu = false;   // the terminal's own menu owns the display
  // The state in the window's own words (terminal/status_line.h), with
  // stale data said as the status bar says it; empty before the start.
  std::string state_text;
  bool stale = false;
};

inline constexpr int TERM_TICK_MS = 250;

class CoreFace;

class TermCore {
 public:
  TermCore();
  ~TermCore();
  TermCore(const TermCore&) = delete;
  TermCore& operator=(const TermCore&) = delete;

  // Opens the settings, starts the demo controller if asked, starts the
  // worker. The error's message says what went wrong and what to do; its
  // text is in `*message` (without the program name).
  std::error_code Start(const TermStartOptions& options, std::string* message);
  // Saves the settings and stops the worker (and the demo controller). Safe
  // to call twice or without a start.
  void Stop();
  // One tick, as the window's timer runs it, with `key` (a panel key code,
  // KEY_NONE for none) as the key pressed since the previous tick.
  TermFrame Tick(std::uint8_t key);
  // The picture of the display the last tick drew, dot for dot as the window
  // shows it.
  [[nodiscard]] const DisplayImage& Picture() const { return *picture_; }
  // A key held down (repeated by the core) or released.
  void SetKeyHeld(bool held);
  TermLinkStatus Link();
  // Drop the link and connect anew with the settings as they are.
  void Reconnect();
  // The menu language of the settings (0..12).
  std::uint8_t MenuLanguage();

 private:
  LineOpeners openers_;
  SystemClock clock_;
  std::unique_ptr<CoreFace> terminal_;  // from the start to the stop
  ControllerProcess demo_;
  std::unique_ptr<DisplayImage> picture_;
};

}  // namespace kx7
