// The controller's line rates: every table of them the terminal, the link,
// the settings and the virtual controller use, and the byte that names a
// rate in a rate change (command 32, write).
//
// Three lists, each for one question:
// - LINE_RATES: every rate a controller's line runs at, in the order the
//   link's open searches them when the controller is silent at the rate
//   asked for (wire/rate_plan.h decides the search).
// - BAUD_TABLE: the terminal's own rates, indexed by the settings' baud
//   index and by the step of the connect's search; the settings hold the
//   first two (SETTINGS_RATES), a run may also ask for the third.
// - RATE_CODES: the rates a controller can be told to change to, with their
//   codes. 4800 baud has none: a controller runs there only when set to it
//   at the controller itself.
// The rate change carries the code as a 16-bit value, low byte first. The
// rate query's first data byte has RATE_QUERY_FAST_BIT set when the
// controller can run above 19200 baud.
//
// The termios speed codes of these rates are another matter (what the
// serial driver is told, for the standard series and not only the
// controller's rates): base/baud_rates.h.
//
// Constants and pure look-ups: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kx7 {

inline constexpr std::array<std::int32_t, 5> LINE_RATES{9600, 19200, 38400, 57600, 4800};

inline constexpr std::array<std::int32_t, 3> BAUD_TABLE{9600, 19200, 4800};
// The rates the settings offer, by their baud index: the first of BAUD_TABLE.
inline constexpr std::span<const std::int32_t, 2> SETTINGS_RATES = std::span(BAUD_TABLE).first<2>();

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

// Whether a controller's line can run at `rate`.
constexpr bool IsLineRate(std::int32_t rate) {
  for (const std::int32_t each : LINE_RATES) {
    if (each == rate) return true;
  }
  return false;
}

// The index of `rate` in BAUD_TABLE, or nothing for a rate outside it.
constexpr std::optional<std::uint8_t> BaudTableIndex(std::int32_t rate) {
  for (std::size_t index = 0; index < BAUD_TABLE.size(); ++index) {
    if (BAUD_TABLE[index] == rate) return static_cast<std::uint8_t>(index);
  }
  return std::nullopt;
}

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
