/*
 * Checks how the controller's command line becomes options, or an error the user can act on. Parse
 * builds an argument vector from plain strings and returns the outcome, the options and the error
 * text together. The tests go from the defaults through a full command line to a table of refused
 * ones, and end with the options that stop the parse early. The options are only meaningful when
 * the outcome is RUN, so that is asserted before they are read.
 */
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_options.h"

namespace kx7 {
namespace {

ControllerOptionsResult Parse(const std::vector<std::string>& args) {
  // The first entry stands for the program's name, as in main. The others borrow their text from
  // `args`, which must outlive the call; the length is passed separately and no null pointer ends
  // the vector.
  std::vector<const char*> argv{"kx7-controller"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseControllerOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ControllerOptions, DefaultsServeAPseudoTerminalAt9600) {
  const ControllerOptionsResult result = Parse({});
  // ASSERT, not EXPECT: after a failed parse the checks below would only add noise.
  ASSERT_EQ(result.outcome, OptionsOutcome::RUN);
  EXPECT_TRUE(result.options.device.empty());
  EXPECT_EQ(result.options.rate, 9600);
  EXPECT_EQ(result.options.controller.station, 0);
  EXPECT_EQ(result.options.controller.type_word, 0x0201);
  EXPECT_FALSE(result.options.controller.type_1);
  EXPECT_TRUE(result.options.pacing);
  EXPECT_EQ(result.options.faults.corrupt_ppm, 0U);
}

TEST(ControllerOptions, EveryOptionIsTakenInBothForms) {
  // Values come both as the next argument and after an equals sign, mixed in one command line so
  // that a value taken wrongly would also upset its neighbours.
  const ControllerOptionsResult result = Parse({"--device",
                                                "/dev/ttyUSB0",
                                                "--path-file=/tmp/kx7.path",
                                                "--link",
                                                "/run/user/1000/kx7-line",
                                                "--rate",
                                                "19200",
                                                "--max-rate=38400",
                                                "--no-pacing",
                                                "--reply-delay",
                                                "250",
                                                "--station",
                                                "8",
                                                "--type",
                                                "0x30ff",
                                                "--password-for",
                                                "5000",
                                                "--corrupt-percent",
                                                "0.5",
                                                "--drop-percent=100",
                                                "--silent-after",
                                                "3",
                                                "--silent-for",
                                                "2000",
                                                "--close-after",
                                                "10",
                                                "--seed",
                                                "18446744073709551615",
                                                "--log",
                                                "-"});
  ASSERT_EQ(result.outcome, OptionsOutcome::RUN) << result.error;
  const ControllerOptions& o = result.options;
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.path_file, "/tmp/kx7.path");
  EXPECT_EQ(o.link_path, "/run/user/1000/kx7-line");
  EXPECT_EQ(o.rate, 19200);
  EXPECT_EQ(o.controller.max_rate, 38400);
  EXPECT_FALSE(o.pacing);
  EXPECT_EQ(o.reply_delay_ms, 250U);
  EXPECT_EQ(o.controller.station, 8);
  // The type is read as hexadecimal, with small letters allowed.
  EXPECT_EQ(o.controller.type_word, 0x30FF);
  EXPECT_EQ(o.controller.password_for_ms, 5000U);
  // Percentages are stored as parts per million, 10000 to the per cent: 0.5 becomes 5000 and 100
  // becomes 1000000.
  EXPECT_EQ(o.faults.corrupt_ppm, 5000U);
  EXPECT_EQ(o.faults.drop_ppm, 1000000U);
  EXPECT_EQ(o.faults.silent_after, 3U);
  EXPECT_EQ(o.faults.silent_for_ms, 2000U);
  EXPECT_EQ(o.faults.close_after, 10U);
  // The largest 64-bit value must pass unharmed; the table below has the next number up, which is
  // refused instead of wrapping to 0.
  EXPECT_EQ(o.faults.seed, UINT64_MAX);
  // Records that the seed came from the command line, which its value alone could not tell.
  EXPECT_TRUE(o.seed_given);
  EXPECT_EQ(o.log_path, "-");

  // Refused for the pair, not for the value 1: a type word cannot be combined with --type-1. The
  // same line without --type is accepted below.
  const ControllerOptionsResult type_1 = Parse({"--type-1", "--password", "--type", "1"});
  EXPECT_EQ(type_1.outcome, OptionsOutcome::BAD);
  const ControllerOptionsResult plain = Parse({"--type-1", "--password"});
  ASSERT_EQ(plain.outcome, OptionsOutcome::RUN);
  EXPECT_TRUE(plain.options.controller.type_1);
  EXPECT_TRUE(plain.options.controller.password);
}

// One refused command line. The message is searched for inside the error, so a case may give just
// the part that matters.
struct BadCase {
  std::vector<std::string> args;
  std::string message;  // what the error must say
};

// GoogleTest finds this by its name and parameter types, and prints the arguments of a failing
// case instead of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* out) {
  for (const std::string& arg : c.args) *out << arg << ' ';
}

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, SayWhatIsWrong) {
  const ControllerOptionsResult result = Parse(GetParam().args);
  EXPECT_EQ(result.outcome, OptionsOutcome::BAD);
  // The full error is printed on a mismatch, since the search alone would not show what was said.
  EXPECT_NE(result.error.find(GetParam().message), std::string::npos) << result.error;
}

// Several cases sit just past a limit, such as station 9 and a delay of 60001. Others separate
// kinds of error: 9 is read and found out of range, while -1 is not accepted as a number at all.
// The share 1.23456 has one decimal too many, as it would be 12345.6 parts per million. The last
// cases cover the form of an option rather than its value.
INSTANTIATE_TEST_SUITE_P(
    ControllerOptions, BadOptions,
    ::testing::Values(
        BadCase{{"--rate", "12345"}, "--rate: '12345' is not a rate the controller knows"},
        BadCase{{"--rate"}, "option '--rate' needs a value (BAUD)"},
        BadCase{{"--station", "9"}, "--station: 9 is out of range (0 to 8)"},
        BadCase{{"--station", "-1"}, "--station: '-1' is not a whole number"},
        BadCase{{"--type", "0x12345"}, "--type: '0x12345' is not a hexadecimal word"},
        BadCase{{"--type", "12g"}, "--type: '12g' is not a hexadecimal word"},
        BadCase{{"--type", "0x0201", "--type-1"}, "--type and --type-1 exclude each other"},
        BadCase{{"--corrupt-percent", "101"}, "--corrupt-percent: 101 is above 100 per cent"},
        BadCase{{"--drop-percent", "1.23456"}, "--drop-percent: '1.23456' is not a share"},
        BadCase{{"--drop-percent", "5."}, "is not a share"},
        BadCase{{"--silent-for", "100"}, "--silent-for needs --silent-after"},
        BadCase{{"--rate", "57600", "--max-rate", "19200"},
                "--rate 57600 is above --max-rate 19200"},
        BadCase{{"--close-after", "0"}, "--close-after: 0 is out of range"},
        BadCase{{"--reply-delay", "60001"}, "--reply-delay: 60001 is out of range"},
        BadCase{{"--seed", "18446744073709551616"},
                "--seed: '18446744073709551616' is not a whole number"},
        BadCase{{"--log", ""}, "option '--log' needs a value (FILE)"},
        BadCase{{"--no-pacing=1"}, "option '--no-pacing' takes no value"},
        BadCase{{"--bogus"}, "unknown option '--bogus'"}, BadCase{{"-r"}, "unknown option '-r'"},
        BadCase{{"--version=1"}, "option '--version' takes no value"},
        BadCase{{"stray"}, "unexpected argument 'stray'"}),
    [](const ::testing::TestParamInfo<BadCase>& param) {
      // Test names must be unique and hold only letters, digits and underscores. The index ensures
      // the first even when two cases look alike after the replacement: the second case, --rate
      // alone, becomes 1___rate.
      std::string name = std::to_string(param.index);
      for (const std::string& arg : param.param.args) {
        name += '_';
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        for (const char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      }
      return name;
    });

TEST(ControllerOptions, HelpAndVersionEndTheParse) {
  // The parse stops at --help, so the unknown option behind it is not reported.
  EXPECT_EQ(Parse({"--rate", "9600", "--help", "--bogus"}).outcome, OptionsOutcome::HELP);
  EXPECT_EQ(Parse({"--version"}).outcome, OptionsOutcome::VERSION);
  const std::string help = ControllerHelpText();
  // The leading line break and the exact spaces check the layout too: the option is indented by
  // two, and its description starts in a fixed column.
  EXPECT_NE(help.find("\n  --rate BAUD           the rate the controller starts at"),
            std::string::npos)
      << help;
}

}  // namespace
}  // namespace kx7
