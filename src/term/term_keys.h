// Which key of a text terminal stands for which key of the front panel, and
// the panel keys' names in scripts.
//
// The PC keys are those of the window (arrows, Home = DEL, End = ESC, Page Up
// = ALT, Page Down = "*", the keypad's digits laid out like the terminal's
// keypad) plus what a text terminal adds: Enter = OK, Esc = ESC, Delete =
// DEL, "*" = "*". A text terminal reports no key releases, so the two key
// pairs cannot be held together: F2 is the "&" key (ALT and DEL) and F3 is
// ESC and ALT. F1 shows this map, F10 quits. It knows no curses: the screen
// turns curses codes into PcKey first (curses' KEY_ names collide with the
// panel's).
//
// Constant tables only; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kx7 {

enum class PcKey : std::uint8_t {
  NONE,
  LEFT,
  RIGHT,
  UP,
  DOWN,
  ENTER,
  ESCAPE,
  DELETE,
  HOME,
  END,
  PAGE_UP,
  PAGE_DOWN,
  KEYPAD_CENTRE,  // keypad 5 with NumLock off
  STAR,
  DIGIT1,
  DIGIT2,
  DIGIT3,
  DIGIT4,
  DIGIT5,
  DIGIT6,
  DIGIT7,
  DIGIT8,
  DIGIT9,
  F1,
  F2,
  F3,
  F10,
};

// The panel key code (panel/keys.h) of a PC key; KEY_NONE for keys that are
// no panel key (F1, F10, None).
std::uint8_t PanelKeyForPcKey(PcKey key);

// One line of the key map that F1 shows: the panel key and the PC keys.
struct KeyMapLine {
  std::string_view panel_key;
  std::string_view pc_keys;
};
extern const std::array<KeyMapLine, 12> KEY_MAP_HELP;

// Script names of the panel keys: LEFT, RIGHT, UP, DOWN, OK, ESC, DEL, ALT,
// STAR, ALT+DEL, ESC+ALT; upper case as on the panel, lower case accepted.
std::optional<std::uint8_t> PanelKeyByName(std::string_view name);
// The script name of a panel key code ("?" for none).
std::string_view PanelKeyName(std::uint8_t code);

}  // namespace kx7
