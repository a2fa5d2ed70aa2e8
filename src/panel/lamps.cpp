/*
 * Turns lamp modes and a shared blink counter into the colours of each tick.
 */
#include "panel/lamps.h"

namespace kx7 {

bool LampIsLit(std::uint8_t mode, std::uint8_t blink_counter) {
  switch (mode) {
    case LAMP_ON:
      return true;
    case LAMP_BLINK:
      return (blink_counter & 0x02) != 0;
    default:
      return false;
  }
}

LampColour Lamps::RedColourAndAdvance() {
  const bool lit = LampIsLit(red_mode_, blink_counter_);
  // Wraps from 255 to 0 without a jolt, since 256 is a multiple of the four-tick blink period.
  ++blink_counter_;
  return lit ? LAMP_RED_LIT : LAMP_DARK;
}

LampColour Lamps::GreenColour() const {
  return LampIsLit(green_mode_, blink_counter_) ? LAMP_GREEN_LIT : LAMP_DARK;
}

}  // namespace kx7
