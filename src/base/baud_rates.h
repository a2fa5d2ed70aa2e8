// The line rates the program can set and their termios speed codes: one
// table for the terminal's port and the virtual controller's line.
//
// Only the standard series from 1200 to 115200 baud; the link itself uses
// 4800 to 57600. A table of its own, apart from the controller's rates
// (wire/rates.h): it says what the serial driver is told, for any rate a
// line can be set to, not which rates a controller runs at; and port/,
// which needs it most, does not see the wire.
// Constants only; safe from any thread.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>

namespace kx7 {

struct BaudRate {
  std::int32_t baud;
  speed_t speed;
};

inline constexpr std::array<BaudRate, 8> BAUD_RATES{{
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// The speed code of a rate, or B0 for a rate outside the table.
constexpr speed_t SpeedOfBaud(std::int32_t baud) {
  for (const BaudRate& entry : BAUD_RATES) {
    if (entry.baud == baud) return entry.speed;
  }
  return B0;
}

// The rate of a speed code, or 0 for a code outside the table.
constexpr std::int32_t BaudOfSpeed(speed_t speed) {
  for (const BaudRate& entry : BAUD_RATES) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

}  // namespace kx7
