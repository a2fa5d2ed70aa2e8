// The line rates the controller can be told to change to, and the byte that
// names each one in a rate change (command 32, write).
//
// The rate change carries the code as a 16-bit value, low byte first. The
// rate query's first data byte has RATE_QUERY_FAST_BIT set when the
// controller can run above 19200 baud. 4800 baud has no code: a controller
// runs there only when set to it at the controller itself. Constants and
// pure look-ups: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kx7 {

struct RateCodeEntry {
  std::int32_t rate;
  std::uint8_t code;
};

inline constexpr std::array<RateCodeEntry, 4> RATE_CODES{{
    {9600, 0},
    {19200, 1},
    {38400, 2},
    {57600, 3},
}};

inline constexpr std::uint8_t RATE_QUERY_FAST_BIT = 0x80;
// The fastest rate a controller without RATE_QUERY_FAST_BIT runs at.
inline constexpr std::int32_t RATE_SLOW_LIMIT = 19200;

// The code of `rate`, or nothing for a rate without one.
constexpr std::optional<std::uint8_t> RateCodeOf(std::int32_t rate) {
  for (const RateCodeEntry& entry : RATE_CODES) {
    if (entry.rate == rate) return entry.code;
  }
  return std::nullopt;
}

// The rate a code names, or 0 for a code that names none.
constexpr std::int32_t RateOfCode(std::uint8_t code) {
  for (const RateCodeEntry& entry : RATE_CODES) {
    if (entry.code == code) return entry.rate;
  }
  return 0;
}

}  // namespace kx7
