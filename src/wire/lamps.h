// The two lamp status bytes of the controller's lamp-status reply.
//
// Byte 0, bits 5 and 6: equal to 0x40 makes the green lamp blink, any other
// value lights it steadily. Byte 1, bit 6: the red lamp. Constants only: safe
// from any thread. What a lamp looks like is the panel's and the shell's.
#pragma once

#include <cstdint>

namespace kx7 {

inline constexpr std::uint8_t LAMP_GREEN_MASK = 0x60;
inline constexpr std::uint8_t LAMP_GREEN_BLINK = 0x40;
inline constexpr std::uint8_t LAMP_GREEN_STEADY = 0x20;
inline constexpr std::uint8_t LAMP_RED_ON = 0x40;

constexpr bool GreenLampBlinks(std::uint8_t status0) {
  return (status0 & LAMP_GREEN_MASK) == LAMP_GREEN_BLINK;
}
constexpr bool RedLampOn(std::uint8_t status1) {
  return (status1 & LAMP_RED_ON) != 0;
}

}  // namespace kx7
