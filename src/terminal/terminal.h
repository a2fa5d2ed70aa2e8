// One terminal, put together: the display, the lamps, the key mailbox, the
// terminal status, the link, the setup menu and the terminal core, and the
// tick every front end runs.
//
// Models what the TVR-KX7 is between the line and its front panel. The
// composition root of a front end (the window, the text front end, a test)
// makes one Terminal from the settings it has loaded and the platform it
// runs on (where ports are opened, where time comes from), then drives the
// tick and draws what it returns. It draws nothing itself.
//
// Threading: Tick() and the menu run on the front end's thread; the core's
// worker runs the link. What they share (display, lamps' modes, key mailbox,
// status) is locked or atomic; see each part.
#pragma once

#include <cstdint>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "link/link.h"
#include "menu/menu_machine.h"
#include "panel/key_mailbox.h"
#include "panel/lamps.h"
#include "panel/terminal_status.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "terminal/status_line.h"
#include "terminal/terminal_core.h"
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

// Whether the terminal sets the line's rate on `device`: not on a raw TCP
// line (tcp://), where the device server's port decides it.
bool LineRateIsSet(const std::string& device);

class Terminal {
 public:
  Terminal(Settings& settings, PortOpener& opener, Clock& clock);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // One 250 ms tick with the key pressed since the last one (0: none): the
  // setup menu sees it, the frame to draw is taken, the lamps' blink counter
  // and the display's blink cycle advance, the lighting is picked up for the
  // next tick, and the key is handed to the core.
  TickFrame Tick(std::uint8_t key);
  // Between two ticks, for a changed controller image (the display's
  // NewImages()): the display as it is now, with the blink phase, the
  // background and the lamps of the last tick's frame, so that the picture
  // of a display state is the one a tick would draw. Front end's thread.
  [[nodiscard]] TickFrame ImageFrame() const;

  // What a status line is made from, now (any thread but the worker's).
  [[nodiscard]] StatusFacts StatusNow();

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
  // The tick draws with the lighting it found one tick before.
  PixelColour background_;
  TickFrame last_frame_{};  // what the last tick returned
};

}  // namespace kx7
