// The rate plan: which rates the open and the connect try, where the open
// settles once the controller answered, and whether the connect switches.
#include "wire/rate_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/commands.h"

namespace kx7 {
namespace {

ControllerAnswer Data(std::uint8_t first, std::uint8_t second = 0, std::size_t count = 2) {
  return {AnswerKind::DATA, first, second, count};
}
ControllerAnswer Refused(std::uint8_t code) {
  return {AnswerKind::REFUSED, code, 0, 1};
}
ControllerAnswer Silent() {
  return {};
}

// A plain type word's reply (type 0x1000) and a 4800-baud type's (0x3012).
const ControllerAnswer PLAIN_TYPE = Data(0x00, 0x10);
const ControllerAnswer TYPE_4800 = Data(0x12, STATION_TYPE_4800_HIGH_BYTE);

TEST(OpenSearchRates, EveryLineRateButTheOneAskedForInTheSearchOrder) {
  const struct {
    std::int32_t asked;
    std::vector<std::int32_t> tried;
  } kCases[] = {
      {9600, {19200, 38400, 57600, 4800}},         {19200, {9600, 38400, 57600, 4800}},
      {4800, {9600, 19200, 38400, 57600}},         {57600, {9600, 19200, 38400, 4800}},
      {115200, {9600, 19200, 38400, 57600, 4800}},  // not a line rate: every one is tried
  };
  for (const auto& each : kCases) {
    const RateList list = OpenSearchRates(each.asked);
    EXPECT_EQ(std::vector<std::int32_t>(list.Rates().begin(), list.Rates().end()), each.tried)
        << each.asked;
  }
}

TEST(OpenSearchRates, OnlyAReplyOrARefusalCountsAsTheControllerAnswering) {
  EXPECT_TRUE(Answered(PLAIN_TYPE));
  EXPECT_TRUE(Answered(Data(0, 0, 0)));
  EXPECT_TRUE(Answered(Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND)));
  EXPECT_TRUE(Answered(Refused(CONTROLLER_ERROR_PASSWORD)));
  EXPECT_FALSE(Answered(Silent()));
}

// What the open does from the controller found during the search to its
// end, carried out as the link carries it out: the rate query when the plan
// asks for it, then the rate change when the plan asks for it.
struct OpenRun {
  bool queried = false;
  std::optional<std::uint8_t> change_code;
  OpenDecision end;
};

OpenRun RunOpen(std::int32_t asked, std::int32_t found, const ControllerAnswer& type,
                const ControllerAnswer& query, const ControllerAnswer& change) {
  OpenRun run;
  OpenDecision next = OpenAfterSearch(asked, found, type);
  if (next.step == OpenStep::RATE_QUERY) {
    run.queried = true;
    next = OpenAfterRateQuery(found, next.rate, query);
  }
  if (next.step == OpenStep::RATE_CHANGE) {
    run.change_code = next.rate_code;
    next = OpenAfterRateChange(found, next.rate, change);
  }
  run.end = next;
  return run;
}

TEST(OpenAfterSearch, SettlesOnTheRateTheRulesGive) {
  const ControllerAnswer SLOW = Data(0x00);                 // rate query: no fast bit
  const ControllerAnswer FAST = Data(RATE_QUERY_FAST_BIT);  // rate query: above 19200 too
  const ControllerAnswer CHANGED = Data(0x00);
  const ControllerAnswer UNUSED = Silent();  // an exchange the open must not make
  constexpr auto REOPEN = OpenStep::REOPEN;
  constexpr auto GIVE_UP = OpenStep::GIVE_UP;
  constexpr auto CONFLICT = OpenStep::GIVE_UP_RATE_CONFLICT;
  constexpr std::optional<std::uint8_t> NO_CHANGE;
  const struct {
    const char* what;
    std::int32_t asked;
    std::int32_t found;
    ControllerAnswer type;
    ControllerAnswer query;
    ControllerAnswer change;
    bool queries;
    std::optional<std::uint8_t> change_code;
    OpenStep end;
    std::int32_t rate;  // REOPEN: the final rate
  } kCases[] = {
      // The target is the rate asked for; the rate query caps it; a change
      // goes out only where the target differs from where it answered.
      {"19200 asked, found at 9600", 19200, 9600, PLAIN_TYPE, SLOW, CHANGED, true, 1, REOPEN,
       19200},
      {"the fast bit means nothing up to 19200", 19200, 9600, PLAIN_TYPE, FAST, CHANGED, true, 1,
       REOPEN, 19200},
      {"57600 asked, no fast bit: capped to 19200", 57600, 9600, PLAIN_TYPE, SLOW, CHANGED, true, 1,
       REOPEN, 19200},
      {"57600 asked, fast bit", 57600, 9600, PLAIN_TYPE, FAST, CHANGED, true, 3, REOPEN, 57600},
      {"38400 asked, capped to where it answered", 38400, 19200, PLAIN_TYPE, SLOW, UNUSED, true,
       NO_CHANGE, REOPEN, 19200},
      {"9600 asked, found at 19200", 9600, 19200, PLAIN_TYPE, SLOW, CHANGED, true, 0, REOPEN, 9600},
      {"a rate without a code stays where it answered", 115200, 9600, PLAIN_TYPE, FAST, UNUSED,
       true, NO_CHANGE, REOPEN, 9600},
      {"a rate without a code, capped to one with a code", 115200, 9600, PLAIN_TYPE, SLOW, CHANGED,
       true, 1, REOPEN, 19200},
      {"a type-1 station (type query refused, 6) found at 19200", 9600, 19200,
       Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND), SLOW, CHANGED, true, 0, REOPEN, 9600},

      // The rate query's and the rate change's answers.
      {"rate query refused: stays where it answered", 19200, 9600, PLAIN_TYPE, Refused(6), UNUSED,
       true, NO_CHANGE, REOPEN, 9600},
      {"rate query refused with any code", 19200, 9600, PLAIN_TYPE, Refused(101), UNUSED, true,
       NO_CHANGE, REOPEN, 9600},
      {"rate query without reply", 19200, 9600, PLAIN_TYPE, Silent(), UNUSED, true, NO_CHANGE,
       GIVE_UP, 0},
      {"rate change refused, 6: keeps its rate", 19200, 9600, PLAIN_TYPE, SLOW,
       Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND), true, 1, REOPEN, 9600},
      {"rate change refused, 7: keeps its rate", 19200, 9600, PLAIN_TYPE, SLOW,
       Refused(CONTROLLER_ERROR_RATE_KEPT), true, 1, REOPEN, 9600},
      {"rate change refused, another code", 19200, 9600, PLAIN_TYPE, SLOW, Refused(5), true, 1,
       GIVE_UP, 0},
      {"rate change without reply", 19200, 9600, PLAIN_TYPE, SLOW, Silent(), true, 1, GIVE_UP, 0},

      // The 4800 rules.
      {"a 0x30nn type found at 4800 runs there, unasked", 9600, 4800, TYPE_4800, UNUSED, UNUSED,
       false, NO_CHANGE, REOPEN, 4800},
      {"a 0x30nn type found at 4800, 19200 asked", 19200, 4800, TYPE_4800, UNUSED, UNUSED, false,
       NO_CHANGE, REOPEN, 4800},
      {"a 0x30nn type found at 19200 cannot be moved", 9600, 19200, TYPE_4800, UNUSED, UNUSED,
       false, NO_CHANGE, CONFLICT, 0},
      {"a 0x30nn type found at 9600, 4800 asked", 4800, 9600, TYPE_4800, UNUSED, UNUSED, false,
       NO_CHANGE, CONFLICT, 0},
      {"one byte of type is no 0x30nn type", 9600, 19200, Data(0x12, 0x30, 1), SLOW, CHANGED, true,
       0, REOPEN, 9600},
      {"4800 asked, another type found at 9600: runs at 9600", 4800, 9600, PLAIN_TYPE, SLOW, UNUSED,
       true, NO_CHANGE, REOPEN, 9600},
      {"4800 asked, type query refused (6) at 19200: to 9600", 4800, 19200,
       Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND), SLOW, CHANGED, true, 0, REOPEN, 9600},
      {"4800 asked, type query refused otherwise: the refusal ends it", 4800, 9600, Refused(5),
       UNUSED, UNUSED, false, NO_CHANGE, GIVE_UP, 0},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.what);
    const OpenRun run = RunOpen(each.asked, each.found, each.type, each.query, each.change);
    EXPECT_EQ(run.queried, each.queries);
    EXPECT_EQ(run.change_code, each.change_code);
    EXPECT_EQ(run.end.step, each.end);
    if (each.end == REOPEN) {
      EXPECT_EQ(run.end.rate, each.rate);
    }
  }
}

TEST(OpenTargetRate, FollowsTheTypeWordAndTheRateAskedFor) {
  const struct {
    std::int32_t asked;
    ControllerAnswer type;
    std::int32_t target;
  } kCases[] = {
      {9600, TYPE_4800, 4800},
      {19200, PLAIN_TYPE, 19200},
      {4800, PLAIN_TYPE, 9600},
      {4800, Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND), 9600},
      {4800, Refused(CONTROLLER_ERROR_RATE_KEPT), 4800},
      {19200, Refused(CONTROLLER_ERROR_UNKNOWN_COMMAND), 19200},
      // A refusal's code in the second byte is no type word.
      {9600, {AnswerKind::REFUSED, 6, STATION_TYPE_4800_HIGH_BYTE, 2}, 9600},
  };
  for (const auto& each : kCases) {
    EXPECT_EQ(OpenTargetRate(each.asked, each.type), each.target)
        << each.asked << " " << int{each.type.first} << " " << int{each.type.second};
  }
}

TEST(ConnectPlan, OpensAtTheAskedRateThenSearchesTheTerminalsRates) {
  EXPECT_EQ(ConnectRate(0), 9600);
  EXPECT_EQ(ConnectRate(1), 19200);
  EXPECT_EQ(ConnectRate(2), 4800);
  const std::span<const std::int32_t> search = ConnectSearchRates();
  EXPECT_EQ(std::vector<std::int32_t>(search.begin(), search.end()),
            (std::vector<std::int32_t>{9600, 19200, 4800}));
  // The settings hold the first two; a run may also ask for the third.
  EXPECT_EQ(std::vector<std::int32_t>(SETTINGS_RATES.begin(), SETTINGS_RATES.end()),
            (std::vector<std::int32_t>{9600, 19200}));
  EXPECT_EQ(BaudTableIndex(4800), std::optional<std::uint8_t>(2));
  EXPECT_EQ(BaudTableIndex(38400), std::nullopt);
}

TEST(ConnectPlan, SwitchesByTheStepItFoundTheControllerAt) {
  const struct {
    std::size_t asked;
    std::size_t found;
    bool switches;
    std::int32_t rate;
    std::uint8_t code;
  } kCases[] = {
      {1, 0, true, 19200, 1},  // 19200 wanted, found at 9600: 1, 0 and reopen at 19200
      {0, 1, true, 9600, 0},   // 9600 wanted, found at 19200: 0, 0 and reopen at 9600
      {0, 2, false, 0, 0},     // found at 4800: the terminal talks at 4800
      {1, 2, false, 0, 0},
      {0, 0, false, 0, 0},  // found where it was asked for
      {1, 1, false, 0, 0},
      {2, 2, false, 0, 0},
      // A run that asks for 4800 and finds the controller at a settings'
      // rate: the switch goes by where it was found.
      {2, 0, true, 19200, 1},
      {2, 1, true, 9600, 0},
      {0, 3, false, 0, 0},  // no such step
  };
  for (const auto& each : kCases) {
    const ConnectSwitch change = ConnectSwitchAfterSearch(each.asked, each.found);
    EXPECT_EQ(change.switches, each.switches) << each.asked << " " << each.found;
    if (!each.switches) continue;
    EXPECT_EQ(change.rate, each.rate) << each.asked << " " << each.found;
    EXPECT_EQ(change.rate_code, each.code) << each.asked << " " << each.found;
  }
}

TEST(LineRates, AreTheFiveRatesAControllerRunsAt) {
  for (const std::int32_t rate : {4800, 9600, 19200, 38400, 57600}) EXPECT_TRUE(IsLineRate(rate));
  for (const std::int32_t rate : {0, 1200, 2400, 115200, -9600}) EXPECT_FALSE(IsLineRate(rate));
}

}  // namespace
}  // namespace kx7
