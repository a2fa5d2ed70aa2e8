// The local menu's state machine: which screen the terminal's display shows
// (the connection status of terminal mode or the setup menu) and how the
// setup menu reacts to the keys.
//
// Eleven states, each with a constant list of transitions searched first
// match. An event word is built from the pressed key and the two selectors
// menu_item and menu_field; the first transition whose compared bits match
// names the next state and the handler (menu_screens.h) that draws or changes
// a setting. Every list ends with a transition that matches anything. The
// machine draws nothing itself and never blocks.
//
// A Menu owns one machine and the context its handlers work on.
//
// Threading: the front end's thread only: the tick calls MenuDispatch once
// every 250 ms with the key pressed since the last tick, or 0.
#pragma once

#include <cstdint>
#include <span>

#include "menu/menu_screens.h"

namespace kx7 {

enum MenuState : std::uint16_t {
  MS_START = 0,           // none yet
  MS_TERMINAL = 1,        // terminal mode: connection status or the controller's display
  MS_TERMINAL_FIRST = 2,  // passage into terminal mode at start
  MS_SETUP = 3,           // main setup screen
  MS_STATION_BAUD = 4,    // station ID / baud rate screen, choosing a field
  MS_STATION_EDIT = 5,    // ... editing the station ID
  MS_BAUD_EDIT = 6,       // ... editing the baud rate
  MS_LANGUAGE = 7,        // language list
  MS_LIGHTING = 8,        // main setup screen, editing the lighting
  MS_CONTRAST = 9,        // main setup screen, editing the contrast
  MS_OS_INFO = 10,        // operating-system version and CRC screen
};
inline constexpr std::uint16_t MENU_STATE_COUNT = 11;

using MenuHandler = void (*)(MenuContext& menu);

// Event word: bits 12..15 menu_item, 8..11 menu_field, 0..3 the key code.
struct MenuTransition {
  std::uint16_t match;  // event bits that must be equal
  std::uint16_t mask;   // which bits are compared; 0 compares nothing
  std::uint16_t next_state;
  MenuHandler handler;  // run after the state has changed
};

struct MenuMachine {
  // The terminal's own machine, in state MS_START.
  MenuMachine();
  std::uint16_t current_state;
  std::uint16_t state_count;
  const std::span<const MenuTransition>* states;  // the list of each state
};

// What a lookup found: the next state and its handler (none when nothing is
// to be run).
struct MenuStep {
  std::uint16_t next_state;
  MenuHandler handler;
};

// The event word of a key with the current selectors. Codes above KEY_ESC_ALT
// are no key.
std::uint16_t MenuEvent(const MenuSelection& selection, std::uint16_t key);

// The first transition of the current state's list whose compared bits
// match. A current state at or above the state count gives state 0 and no
// handler.
MenuStep MenuLookup(const MenuMachine& machine, std::uint16_t event);

class Menu {
 public:
  Menu(DisplayModel& display, Settings& settings, TerminalStatus& status);
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // One tick: builds the event, looks it up, stores the next state, then
  // runs the handler, which thus sees the machine in its next state.
  void Dispatch(std::uint16_t key);
  // Back to the start: state MS_START and every selector 0.
  void Reset();

  [[nodiscard]] const MenuMachine& Machine() const { return machine_; }
  MenuMachine& Machine() { return machine_; }
  MenuContext& Context() { return context_; }

 private:
  MenuMachine machine_;
  MenuContext context_;
};

// The tick's call by its documented name.
inline void MenuDispatch(Menu& menu, std::uint16_t key) {
  menu.Dispatch(key);
}

}  // namespace kx7
