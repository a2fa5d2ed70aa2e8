// The terminal's key codes: what a key write (command 15) carries to the
// controller, and what the front panel and the setup menu pass around.
//
// Constants only: safe from any thread.
#pragma once

#include <cstdint>

namespace kx7 {

// Codes of the shell and the setup menu. The terminal core sees 1..9 alike,
// ESC+ALT as 10, and never KEY_STAR (see PanelKeyFetch).
enum KeyCode : std::uint8_t {
  KEY_NONE = 0,
  KEY_LEFT = 1,
  KEY_UP = 2,
  KEY_DOWN = 3,
  KEY_RIGHT = 4,
  KEY_ESC = 5,
  KEY_OK = 6,
  KEY_DEL = 7,
  KEY_ALT = 8,
  KEY_ALT_DEL = 9,   // the "&" key: ALT and DEL together
  KEY_STAR = 10,     // the "*" key, owned by the local setup menu
  KEY_ESC_ALT = 11,  // ESC and ALT together (the hidden key)
};

// The terminal core's own code for ESC and ALT together.
inline constexpr std::uint8_t CORE_KEY_ESC_ALT = 10;

}  // namespace kx7
