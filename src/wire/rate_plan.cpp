#include "wire/rate_plan.h"

#include <optional>

#include "wire/commands.h"

namespace kx7 {
namespace {

constexpr std::int32_t RATE_4800 = 4800;
constexpr std::int32_t RATE_9600 = 9600;

// The rate the connect switches a controller to, by the step of the search
// that found it (BAUD_TABLE's index): found at one of the settings' rates,
// the other one; found at 4800, none (0).
constexpr std::array<std::int32_t, BAUD_TABLE.size()> SWITCH_TO_RATE{19200, 9600, 0};

constexpr OpenDecision Reopen(std::int32_t rate) {
  return {OpenStep::REOPEN, rate, 0};
}

}  // namespace

RateList OpenSearchRates(std::int32_t asked) {
  RateList list;
  for (const std::int32_t rate : LINE_RATES) {
    if (rate != asked) list.rates[list.count++] = rate;
  }
  return list;
}

std::int32_t OpenTargetRate(std::int32_t asked, const ControllerAnswer& type) {
  const bool replied = type.kind == AnswerKind::DATA;
  if (replied && type.count >= 2 && type.second == STATION_TYPE_4800_HIGH_BYTE) return RATE_4800;
  const bool unknown_command =
      type.kind == AnswerKind::REFUSED && type.first == CONTROLLER_ERROR_UNKNOWN_COMMAND;
  if (asked == RATE_4800 && (replied || unknown_command)) return RATE_9600;
  return asked;
}

OpenDecision OpenAfterSearch(std::int32_t asked, std::int32_t found, const ControllerAnswer& type) {
  const std::int32_t target = OpenTargetRate(asked, type);
  if (target != RATE_4800) return {OpenStep::RATE_QUERY, target, 0};
  // No controller can be told to go to 4800: it runs there when found there.
  if (found == RATE_4800) return Reopen(RATE_4800);
  // Asked for at 4800 and refused with another code: the refusal ends it.
  if (type.kind == AnswerKind::REFUSED) return {};
  return {OpenStep::GIVE_UP_RATE_CONFLICT, 0, 0};
}

OpenDecision OpenAfterRateQuery(std::int32_t found, std::int32_t target,
                                const ControllerAnswer& query) {
  // A controller that does not know the query stays where it answered.
  if (query.kind == AnswerKind::REFUSED) return Reopen(found);
  if (query.kind != AnswerKind::DATA) return {};
  if ((query.first & RATE_QUERY_FAST_BIT) == 0 && target > RATE_SLOW_LIMIT) {
    target = RATE_SLOW_LIMIT;
  }
  if (target == found) return Reopen(found);
  const std::optional<std::uint8_t> code = RateCodeOf(target);
  // No rate code exists for it: the controller stays where it answered.
  if (!code) return Reopen(found);
  return {OpenStep::RATE_CHANGE, target, *code};
}

OpenDecision OpenAfterRateChange(std::int32_t found, std::int32_t target,
                                 const ControllerAnswer& change) {
  if (change.kind == AnswerKind::DATA) return Reopen(target);
  const bool keeps_its_rate =
      change.kind == AnswerKind::REFUSED && (change.first == CONTROLLER_ERROR_UNKNOWN_COMMAND ||
                                             change.first == CONTROLLER_ERROR_RATE_KEPT);
  if (keeps_its_rate) return Reopen(found);
  return {};
}

ConnectSwitch ConnectSwitchAfterSearch(std::size_t asked_index, std::size_t found_index) {
  if (found_index == asked_index || found_index >= SWITCH_TO_RATE.size()) return {};
  const std::int32_t rate = SWITCH_TO_RATE[found_index];
  const std::optional<std::uint8_t> code = RateCodeOf(rate);
  if (!code) return {};
  return {true, rate, *code};
}

}  // namespace kx7
