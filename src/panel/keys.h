// Terminal key codes and the eleven panel keys of the KX7 front.
//
// Models the keypad as the terminal sees it: which code each key produces,
// where its click rectangle lies in the window and which pictures show it.
// It does not draw and knows nothing of any toolkit; the shell maps PC keys
// and mouse clicks onto these tables. Constant data only: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "wire/key_codes.h"

namespace kx7 {

struct PanelRect {
  int left, top, right, bottom;
  // A point on an edge is outside: only strictly inner points count.
  [[nodiscard]] constexpr bool ContainsStrictly(int x, int y) const {
    return left < x && x < right && top < y && y < bottom;
  }
};

struct PanelPoint {
  int x, y;
};

struct PanelKey {
  std::string_view name;        // legend on the key
  PanelRect rect;               // click rectangle, window client coordinates
  KeyCode code;                 // what a click delivers
  std::string_view picture;     // unpressed picture, empty when the keypad picture shows it
  std::string_view picture_on;  // pressed picture
  PanelPoint picture_at;        // where the pressed picture is drawn
};

inline constexpr int PANEL_KEY_COUNT = 11;

// Index order is the order in which clicks are tested and pressed keys drawn.
inline constexpr std::array<PanelKey, PANEL_KEY_COUNT> PANEL_KEYS{{
    {"DEL", {75, 242, 135, 278}, KEY_DEL, "DEL_TASTE", "DEL_TASTE_ON", {75, 242}},
    {"ALT", {260, 242, 320, 278}, KEY_ALT, "ALT_TASTE", "ALT_TASTE_ON", {260, 242}},
    {"ESC", {75, 377, 135, 413}, KEY_ESC, "ESC_TASTE", "ESC_TASTE_ON", {75, 377}},
    {"*", {260, 377, 320, 413}, KEY_STAR, "STERN_TASTE", "STERN_TASTE_ON", {260, 377}},
    {"UP", {165, 272, 230, 302}, KEY_UP, "", "UP_TASTE_ON", {120, 270}},
    {"LEFT", {125, 295, 155, 355}, KEY_LEFT, "", "LEFT_TASTE_ON", {120, 270}},
    {"RIGHT", {235, 295, 265, 355}, KEY_RIGHT, "", "RIGHT_TASTE_ON", {120, 270}},
    {"DOWN", {165, 355, 230, 385}, KEY_DOWN, "", "DOWN_TASTE_ON", {120, 270}},
    {"OK", {163, 310, 225, 347}, KEY_OK, "", "OK_TASTE_ON", {120, 270}},
    {"&", {164, 210, 230, 253}, KEY_ALT_DEL, "ALT_DEL_TASTE", "ALT_DEL_TASTE_ON", {181, 213}},
    {"ALT & ESC", {37, 300, 67, 350}, KEY_ESC_ALT, "", "ESC_ALT_TASTE_ON", {37, 300}},
}};

// The front-panel pictures: resource name, size, and where the unpressed
// panel draws it (pressed pictures are placed by PANEL_KEYS).
struct PanelPicture {
  std::string_view name;
  int width, height;
};

inline constexpr std::array<PanelPicture, 18> PANEL_PICTURES{{
    {"TVR_RAHMEN", 364, 424},
    {"P_TASTENFELD", 148, 115},
    {"UP_TASTE_ON", 148, 115},
    {"LEFT_TASTE_ON", 148, 115},
    {"RIGHT_TASTE_ON", 148, 115},
    {"DOWN_TASTE_ON", 148, 115},
    {"OK_TASTE_ON", 148, 115},
    {"DEL_TASTE", 64, 40},
    {"ALT_TASTE", 64, 40},
    {"ESC_TASTE", 64, 40},
    {"STERN_TASTE", 64, 40},
    {"DEL_TASTE_ON", 64, 40},
    {"ALT_TASTE_ON", 64, 40},
    {"ESC_TASTE_ON", 64, 40},
    {"STERN_TASTE_ON", 64, 40},
    {"ALT_DEL_TASTE", 32, 39},
    {"ALT_DEL_TASTE_ON", 32, 39},
    {"ESC_ALT_TASTE_ON", 29, 47},
}};

inline constexpr PanelPoint FRAME_AT{14, 14};
inline constexpr PanelPoint KEYPAD_AT{120, 270};

}  // namespace kx7
