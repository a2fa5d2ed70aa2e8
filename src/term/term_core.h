// kx7-term's session with one terminal: the terminal built through
// BuildCore() and worked through its CoreFace (terminal/core_face.h) only,
// the demo controller beside it, and the picture of the last tick.
//
// Models the terminal as kx7-term sees it: one tick hands a key over and
// returns a copy of the display buffer and the two lamps (mode and colour of
// this tick); the picture the window would draw from the last tick is drawn
// when asked for (a script's snapshot), as the text screen never shows it,
// so a run that only mirrors holds no picture; the status line
// (the window's three parts), the messages about the line and the menu's
// language come on request, and a new controller image is told at once. It does not
// draw, read keys or parse scripts: the screen and the script runner do that
// on top of it.
//
// Threading: one thread (the front end's) calls every member.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/rotating_file.h"
#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/lamps.h"
#include "port/line_notice.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "terminal/controller_launcher.h"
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
  // The trace's file ("-": standard error); empty: none; and its rotation.
  std::string trace;
  RotationLimits trace_limits;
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

class CoreFace;
struct TickFrame;

class TermCore {
 public:
  TermCore();
  ~TermCore();
  TermCore(const TermCore&) = delete;
  TermCore& operator=(const TermCore&) = delete;

  // Opens the settings, starts the demo controller if asked, starts the
  // worker. A failure's text says what went wrong and what to do (without
  // the program name).
  Outcome Start(const TermStartOptions& options);
  // Saves the settings and stops the worker (and the demo controller). Safe
  // to call twice or without a start.
  void Stop();
  // One tick, as the window's timer runs it, with `key` (a panel key code,
  // KEY_NONE for none) as the key pressed since the previous tick.
  TermFrame Tick(std::uint8_t key);
  // Between two ticks, after a new controller image: the frame as the last
  // tick would draw it with the display as it is now.
  TermFrame ImageFrame();
  // Called on the worker at each changed controller image and each change
  // of the link's state (it must only wake the front end's thread); an empty
  // one: none. Cleared at Stop().
  void SetWakeListener(const std::function<void()>& listener);
  // The picture of the display as the last tick left it, dot for dot as the
  // window shows it (all dark before the first tick).
  [[nodiscard]] const DisplayImage& Picture();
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
  // The last tick's display, drawn into picture_ (made at the first
  // request) when the picture is asked for.
  DisplayBuffer shown_{};
  PixelColour shown_background_ = 0;
  bool ticked_ = false;
  std::unique_ptr<DisplayImage> picture_;
  StatusLineMaker status_line_;  // keeps the images-per-second sample

  TermFrame Framed(const TickFrame& tick);
};

}  // namespace kx7
