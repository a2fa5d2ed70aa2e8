// The front panel's shared state: the key hand-off to the terminal core, the
// two lamps, the worker's control words and the three shared flags.
//
// Models what the UI thread and the worker thread exchange about keys, lamps
// and the link; it draws nothing. Threading: every item here is a std::atomic
// written and read whole, so either thread may touch it without a lock.
// PanelKeyFetch's own repeat state belongs to the worker thread alone.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx7 {

// Start argument of the worker thread. `stop` ends the terminal main loop;
// `key_held` is 1 while the mouse holds a panel key down.
struct WorkerControl {
  std::atomic<std::uint32_t> stop{0};
  std::atomic<std::uint32_t> key_held{0};
};

enum LampMode : std::uint8_t { LAMP_OFF = 0, LAMP_ON = 1, LAMP_BLINK = 2 };

// Three bytes in the device's order: green mode, red mode, blink counter.
struct LampRecord {
  std::atomic<std::uint8_t> green_mode{LAMP_OFF};
  std::atomic<std::uint8_t> red_mode{LAMP_OFF};
  std::uint8_t blink_counter = 0;  // UI thread only
};

struct LampColour {
  std::uint8_t red, green, blue;
};

inline constexpr LampColour LAMP_RED_LIT{255, 20, 0};
inline constexpr LampColour LAMP_GREEN_LIT{0, 255, 0};
inline constexpr LampColour LAMP_DARK{180, 180, 180};

// Bounding rectangles of the two lamps (left, top, right, bottom).
inline constexpr int RED_LAMP_RECT[4] = {334, 105, 349, 120};
inline constexpr int GREEN_LAMP_RECT[4] = {334, 145, 349, 160};

// The one lamp record of the process.
LampRecord& Lamps();
void LampsInit();
void LampSetGreen(std::uint8_t mode);
void LampSetRed(std::uint8_t mode);
// Whether a lamp in `mode` is lit at counter value `blink_counter`: a blinking
// lamp is lit while bit 1 of the counter is set (two ticks on, two off).
bool LampIsLit(std::uint8_t mode, std::uint8_t blink_counter);
// Colour of the red lamp for this tick, then advances the blink counter; the
// green lamp, drawn after it, therefore sees the counter one higher.
LampColour LampRedColourAndAdvance();
LampColour LampGreenColour();

// The worker's control words (one instance per process).
WorkerControl& Worker();

// The key the tick stored last (any code 1..11), cleared by PanelKeyFetch.
std::atomic<std::uint8_t>& LastKey();

// The terminal core's key source: never hands over "*", turns ESC+ALT (11)
// into 10, and repeats a key held with the mouse on calls 1, 4, 7, ...
std::uint8_t PanelKeyFetch();
// Forgets PanelKeyFetch's repeat state and last_key (start-up and tests).
void PanelKeyReset();

// Flags shared by the menu (UI thread) and the terminal core (worker), 0 or 1.
extern std::atomic<std::uint32_t> link_up;
extern std::atomic<std::uint32_t> terminal_active;
extern std::atomic<std::uint32_t> password_error;

}  // namespace kx7
