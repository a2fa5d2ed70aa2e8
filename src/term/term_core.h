// What a front end without a window needs of the terminal core: start and
// stop it, run its 250 ms tick with a key, and read back what the tick shows.
//
// Models the terminal as kx7-term sees it: one tick hands a key over and
// returns a copy of the display buffer, the picture the window would draw
// from it, and the two lamps (mode and colour of this tick); the status
// line and the messages about the line, and the menu's language, come on
// request. It does not
// draw, read keys or parse scripts: the screen and the script runner do that
// on top of it. The one adapter (core_adapter.cpp) builds the terminal and
// is the only file of src/term/ that names the core's objects.
//
// Threading: one thread (the front end's) calls every member; the adapter
// hands keys to the worker thread and copies the display under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/lamps.h"
#include "port/line_notice.h"
#include "terminal/status_line.h"

namespace kx7 {

struct TermStartOptions {
  // Start the virtual controller on a new pseudo-terminal and point the
  // settings' port at it (for this run only).
  bool demo = false;
  // Empty, or the device the settings' port stands for in this run.
  std::string port_override;
  // Where to look for kx7-controller first (the running program's folder).
  std::string program_folder;
  // This run's rate in place of the settings' (0: theirs); the stored one
  // is kept.
  std::int32_t rate = 0;
  // The trace's file ("-": standard error); empty: none.
  std::string trace;
};

struct TermLamp {
  std::uint8_t mode = LAMP_OFF;  // LAMP_OFF, LAMP_ON, LAMP_BLINK
  bool lit = false;              // this tick's colour is the lit one
  LampColour colour = LAMP_DARK;
  friend bool operator==(const TermLamp&, const TermLamp&) = default;
};

// What one tick shows.
struct TermFrame {
  DisplayBuffer display{};  // copied under the display lock after the tick
  TermLamp red;
  TermLamp green;
};

struct TermLinkStatus {
  bool connected = false;
  // The window's status bar in words (terminal/status_line.h): the port,
  // the state, the traffic or what to do, and the tone; empty before the
  // start.
  StatusLine line;
  // The lines the terminal said about its line, oldest first (the newest is
  // kx7-term's message line).
  std::vector<SaidLine> said;
};

inline constexpr int TERM_TICK_MS = 250;

class TermCore {
 public:
  virtual ~TermCore() = default;

  // Opens the settings, starts the demo controller if asked, starts the
  // worker. The error's message says what went wrong and what to do; its
  // text is in `*message` (without the program name).
  virtual std::error_code Start(const TermStartOptions& options, std::string* message) = 0;
  // Saves the settings and stops the worker (and the demo controller). Safe
  // to call twice or without a start.
  virtual void Stop() = 0;
  // One tick, as the window's timer runs it, with `key` (a panel key code,
  // KEY_NONE for none) as the key pressed since the previous tick.
  virtual TermFrame Tick(std::uint8_t key) = 0;
  // Between two ticks, after a new controller image: the frame as the last
  // tick would draw it with the display as it is now.
  virtual TermFrame ImageFrame() = 0;
  // Called on the worker at each changed controller image (it must only
  // wake the front end's thread); an empty one: none. Clear it before the
  // core stops.
  virtual void SetImageListener(std::function<void()> listener) = 0;
  // The picture of the display the last tick drew, dot for dot as the window
  // shows it.
  [[nodiscard]] virtual const DisplayImage& Picture() const = 0;
  // A key held down (repeated by the core) or released.
  virtual void SetKeyHeld(bool held) = 0;
  virtual TermLinkStatus Link() = 0;
  // Drop the link and connect anew with the settings as they are.
  virtual void Reconnect() = 0;
  // The menu language of the settings (0..12).
  virtual std::uint8_t MenuLanguage() = 0;
};

// A terminal for this front end, not yet started.
std::unique_ptr<TermCore> MakeTermCore();

}  // namespace kx7
