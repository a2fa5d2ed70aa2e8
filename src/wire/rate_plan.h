// The rate plan: every decision about the line rate, for both searches the
// terminal makes, as plain functions over plain records.
//
// The terminal looks for its controller's rate at two levels, because the
// device has two things to settle:
// - The open of one interface (link/) settles the line for that interface.
//   It asks at the rate it was given; a controller silent there is searched
//   for at every other line rate (LINE_RATES, in that order), and once found
//   it is told the rate to run at (the target rule below, capped by the rate
//   query) and the port is reopened there. A controller of a 4800-baud type
//   stays at 4800 and is never asked to change.
// - The connect (terminal/) retries the whole open at the terminal's own
//   rates (BAUD_TABLE) when the open itself failed or the controller did
//   not answer its first read; where it answers at another rate than the
//   settings ask for, the connect tells it to switch and reopens.
// Both searches happen on the line as they always have; what this module
// decides is which rates they try and in which order, which rate the line
// runs at once the controller answered, and whether and to which rate it
// switches. The link and the transfer engine carry the decisions out: the
// opening, the queries and the pauses are theirs.
//
// Not here: frames, ports, time-outs, error codes of the link (an answer
// comes in as what the controller said, see ControllerAnswer).
//
// Pure functions of their arguments: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/rates.h"

namespace kx7 {

// Any controller type whose high byte is this runs at 4800 baud only.
inline constexpr std::uint8_t STATION_TYPE_4800_HIGH_BYTE = 0x30;

// What the controller said to one query, as far as a rate decision needs it.
enum class AnswerKind : std::uint8_t {
  NONE,     // nothing usable: no reply, a bad frame, a failed port
  DATA,     // a reply with data
  REFUSED,  // a refusal; `first` is its error code
};
struct ControllerAnswer {
  AnswerKind kind = AnswerKind::NONE;
  std::uint8_t first = 0;   // DATA: data byte 0; REFUSED: the refusal's code
  std::uint8_t second = 0;  // DATA: data byte 1
  std::size_t count = 0;    // DATA: the data bytes the reply carried
};

// A reply or a refusal: the controller is there at this rate.
constexpr bool Answered(const ControllerAnswer& answer) {
  return answer.kind != AnswerKind::NONE;
}

// ---- The open of an interface

// The rates the open searches after the one asked for stayed silent, in
// order: every line rate but the one asked for.
struct RateList {
  std::array<std::int32_t, LINE_RATES.size()> rates{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const std::int32_t> Rates() const {
    return std::span(rates).first(count);
  }
};
RateList OpenSearchRates(std::int32_t asked);

// The rate the open aims at once the type query answered at a searched
// rate: a 0x30nn type runs at 4800; asked for at 4800, a controller of
// another type (a reply, or refused as an unknown command) runs at 9600;
// any other at the rate asked for.
std::int32_t OpenTargetRate(std::int32_t asked, const ControllerAnswer& type);

// What the open does next while it settles the rate.
enum class OpenStep : std::uint8_t {
  RATE_QUERY,             // ask the controller what it can (command 32, read)
  RATE_CHANGE,            // tell it to change to `rate` (command 32, write: rate_code, 0)
  REOPEN,                 // done: reopen the port at `rate`, the final rate
  GIVE_UP,                // fail with the result of the exchange just made
  GIVE_UP_RATE_CONFLICT,  // fail: a 4800-baud type answered at another rate
};
struct OpenDecision {
  OpenStep step = OpenStep::GIVE_UP;
  // RATE_QUERY: the target so far; RATE_CHANGE: the rate asked of the
  // controller; REOPEN: the rate to run at. Hand it to the next decision.
  std::int32_t rate = 0;
  std::uint8_t rate_code = 0;  // RATE_CHANGE: the code of `rate`
};

// The controller's type query answered at `found` during the search.
OpenDecision OpenAfterSearch(std::int32_t asked, std::int32_t found, const ControllerAnswer& type);
// The rate query's answer; `target` is the rate of the RATE_QUERY decision.
OpenDecision OpenAfterRateQuery(std::int32_t found, std::int32_t target,
                                const ControllerAnswer& query);
// The rate change's answer; `target` is the rate of the RATE_CHANGE decision.
OpenDecision OpenAfterRateChange(std::int32_t found, std::int32_t target,
                                 const ControllerAnswer& change);

// ---- The connect of the terminal

// The rate the connect opens at first: the one of the settings' (or the
// run's) index into BAUD_TABLE (the settings keep theirs in range).
constexpr std::int32_t ConnectRate(std::size_t baud_index) {
  return BAUD_TABLE[baud_index];
}

// The rates of the connect's search, by step (its index into BAUD_TABLE):
// all of the terminal's rates, the one that just failed included.
constexpr std::span<const std::int32_t> ConnectSearchRates() {
  return BAUD_TABLE;
}

// Whether the connect switches the controller after its search found it at
// step `found_index` while the attempt asked for `asked_index`: found at
// 9600 it is told to go to 19200, found at 19200 to go to 9600, and found at
// 4800 it stays (there is no code for a change from there).
struct ConnectSwitch {
  bool switches = false;
  std::int32_t rate = 0;       // the rate to switch to and reopen at
  std::uint8_t rate_code = 0;  // its code in the rate change
};
ConnectSwitch ConnectSwitchAfterSearch(std::size_t asked_index, std::size_t found_index);

}  // namespace kx7
