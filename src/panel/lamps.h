// The front panel's two lamps: their modes, the blink counter and the
// colours they show.
//
// Models the green and red lamp as the terminal core sets them from the
// controller's lamp status (off, on, blinking) and as a front end shows them
// every tick. It draws nothing.
//
// Threading: the modes are atomics the worker writes and a front end reads;
// the blink counter and the colour functions belong to the front end's
// thread alone.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx7 {

enum LampMode : std::uint8_t { LAMP_OFF = 0, LAMP_ON = 1, LAMP_BLINK = 2 };

struct LampColour {
  std::uint8_t red, green, blue;
  friend bool operator==(const LampColour&, const LampColour&) = default;
};

inline constexpr LampColour LAMP_RED_LIT{255, 20, 0};
inline constexpr LampColour LAMP_GREEN_LIT{0, 255, 0};
inline constexpr LampColour LAMP_DARK{180, 180, 180};

// Bounding rectangles of the two lamps (left, top, right, bottom).
inline constexpr int RED_LAMP_RECT[4] = {334, 105, 349, 120};
inline constexpr int GREEN_LAMP_RECT[4] = {334, 145, 349, 160};

// Whether a lamp in `mode` is lit at counter value `blink_counter`: a blinking
// lamp is lit while bit 1 of the counter is set (two ticks on, two off).
bool LampIsLit(std::uint8_t mode, std::uint8_t blink_counter);

class Lamps {
 public:
  void SetGreen(std::uint8_t mode) { green_mode_ = mode; }
  void SetRed(std::uint8_t mode) { red_mode_ = mode; }
  [[nodiscard]] std::uint8_t GreenMode() const { return green_mode_; }
  [[nodiscard]] std::uint8_t RedMode() const { return red_mode_; }
  [[nodiscard]] std::uint8_t BlinkCounter() const { return blink_counter_; }

  // Colour of the red lamp for this tick, then advances the blink counter;
  // the green lamp, drawn after it, therefore sees the counter one higher.
  LampColour RedColourAndAdvance();
  [[nodiscard]] LampColour GreenColour() const;

 private:
  std::atomic<std::uint8_t> green_mode_{LAMP_OFF};
  std::atomic<std::uint8_t> red_mode_{LAMP_OFF};
  std::uint8_t blink_counter_ = 0;
};

}  // namespace kx7
