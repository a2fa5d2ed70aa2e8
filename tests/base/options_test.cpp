// The command-line grammar with a table of its own: what a take function, the
// operand's and the check across options refuse reaches the parse with the
// words they gave, the first refusal wins, and the check runs only on a line
// that runs.
#include "base/options.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

struct Sample {
  std::string count;
  std::string device;
};

constexpr std::array<OptionRow<Sample>, 2> ROWS{{
    {"--count", "", "N", "how many", OptionsOutcome::RUN,
     [](Sample& o, std::string_view name, std::string_view value) {
       if (value.find_first_not_of("0123456789") != std::string_view::npos) {
         return RefusedOption(std::string(name) + ": " + QuotedArgument(value) +
                              " is not a number");
       }
       o.count = std::string(value);
       return Outcome{};
     }},
    {"--help", "-h", "", "show this help and exit", OptionsOutcome::HELP},
}};

constexpr OptionGrammar<Sample> GRAMMAR{
    ROWS,
    [](Sample& o, std::string_view, std::string_view value) {
      if (!o.device.empty()) return RefusedOption("one device only");
      o.device = std::string(value);
      return Outcome{};
    },
    [](Sample& o) {
      return o.count == "0" ? RefusedOption("--count 0 counts nothing") : Outcome{};
    }};

ParsedOptions<Sample> Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"sample"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseOptions(GRAMMAR, static_cast<int>(argv.size()), argv.data());
}

TEST(OptionGrammar, RefusalsOfTheTableReachTheParseWithTheirWords) {
  struct Case {
    std::vector<std::string> args;
    OptionsOutcome outcome;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--count", "12", "/dev/ttyS0"}, OptionsOutcome::RUN, ""},
      {{"--count=1x"}, OptionsOutcome::BAD, "--count: '1x' is not a number"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, OptionsOutcome::BAD, "one device only"},
      {{"--count", "0"}, OptionsOutcome::BAD, "--count 0 counts nothing"},
      // The first refusal ends the parse: the check does not speak over it.
      {{"--count", "0", "a", "b"}, OptionsOutcome::BAD, "one device only"},
      // --help ends the parse before the check.
      {{"--count", "0", "--help"}, OptionsOutcome::HELP, ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(testing::PrintToString(each.args));
    const ParsedOptions<Sample> parsed = Parse(each.args);
    EXPECT_EQ(parsed.outcome, each.outcome);
    EXPECT_EQ(parsed.error, each.error);
  }
  const ParsedOptions<Sample> taken = Parse({"--count", "12", "/dev/ttyS0"});
  EXPECT_EQ(taken.options.count, "12");
  EXPECT_EQ(taken.options.device, "/dev/ttyS0");
}

}  // namespace
}  // namespace kx7
