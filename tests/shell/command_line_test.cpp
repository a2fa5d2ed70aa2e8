// kx7sim's command line: the parse as a unit, and the installed behaviour of
// the real programs (exit status, where the text goes) without any display.
#include "shell/command_line.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"

namespace kx7 {
namespace {

CommandLineResult Parse(const std::vector<const char*>& arguments) {
  std::array<const char*, 8> argv{"kx7sim"};
  std::size_t count = 1;
  for (const char* argument : arguments) argv.at(count++) = argument;
  return ParseCommandLine(static_cast<int>(count), argv.data());
}

TEST(CommandLineTest, ReadsTheOptionsOfTheTable) {
  struct Case {
    std::vector<const char*> arguments;
    CommandLineOutcome outcome;
    bool demo;
  };
  const Case cases[] = {
      {{}, CommandLineOutcome::RUN, false},
      {{"--demo"}, CommandLineOutcome::RUN, true},
      {{"--help"}, CommandLineOutcome::HELP, false},
      {{"-h"}, CommandLineOutcome::HELP, false},
      {{"--version"}, CommandLineOutcome::VERSION, false},
      {{"--demo", "--help"}, CommandLineOutcome::HELP, true},
      {{"--demo", "--"}, CommandLineOutcome::RUN, true},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    EXPECT_EQ(result.outcome, c.outcome) << c.arguments.size();
    EXPECT_EQ(result.options.demo, c.demo);
  }
}

TEST(CommandLineTest, TraceTakesAFileOrStandardError) {
  struct Case {
    std::vector<const char*> arguments;
    std::string trace;
  };
  const Case cases[] = {
      {{"--trace", "line.txt"}, "line.txt"},
      {{"--trace=line.txt", "--demo"}, "line.txt"},
      {{"--trace", "-"}, "-"},
      {{"--trace=-"}, "-"},
      {{"--trace", "--demo"}, "--demo"},  // the value is taken as it stands
  };
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    ASSERT_EQ(result.outcome, CommandLineOutcome::RUN) << c.trace;
    EXPECT_EQ(result.options.trace, c.trace);
  }
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--trace"}, std::vector<const char*>{"--trace="}}) {
    const CommandLineResult result = Parse(arguments);
    ASSERT_EQ(result.outcome, CommandLineOutcome::BAD);
    EXPECT_EQ(result.error, "option '--trace' needs a value (FILE)");
  }
  EXPECT_NE(CommandLineHelpText().find("  --trace=FILE"), std::string::npos);
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnowWithTheHint) {
  struct Case {
    std::vector<const char*> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--dmeo"}, "unknown option '--dmeo'"},
      {{"-x"}, "unknown option '-x'"},
      {{"/dev/ttyUSB0"}, "unexpected argument '/dev/ttyUSB0'; kx7sim takes options only"},
      {{"--", "--demo"}, "unexpected argument '--demo'; kx7sim takes options only"},
      {{"--demo=yes"}, "option '--demo' takes no value"},
      {{"--bad\x1b[2J"}, "unknown option '--bad?[2J'"},  // control bytes never reach the terminal
  };
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    ASSERT_EQ(result.outcome, CommandLineOutcome::BAD) << c.message;
    EXPECT_EQ(CommandLineErrorText(result), "kx7sim: " + c.message + "\nTry 'kx7sim --help'.\n");
  }
}

TEST(CommandLineTest, HelpListsEveryOptionAndVersionComesFromTheProject) {
  const std::string help = CommandLineHelpText();
  for (const char* option : {"--demo", "-h, --help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(CommandLineVersionText().rfind(std::string("kx7sim ") + PROGRAM_VERSION + "\n", 0), 0U);
}

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error, in that order
};

// Runs `command` in a shell with no display of any kind.
ProgramRun RunWithoutDisplay(const std::string& command) {
  const std::string line =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + command + " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) run.output += chunk.data();
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ProgramCommandLineTest, AnswersWithoutADisplayWithTheRightExitStatus) {
  struct Case {
    std::string command;
    int status;
    std::string starts_with;
  };
  const std::string sim = KX7SIM_PROGRAM;
  const std::string controller = KX7_CONTROLLER_PROGRAM;
  const Case cases[] = {
      {sim + " --help", 0, "Usage: kx7sim"},
      {sim + " -h", 0, "Usage: kx7sim"},
      {sim + " --version", 0, std::string("kx7sim ") + PROGRAM_VERSION},
      {sim + " --frobnicate", 2, "kx7sim: unknown option '--frobnicate'\nTry 'kx7sim --help'.\n"},
      {sim + " stray", 2, "kx7sim: unexpected argument 'stray'"},
      {controller + " -h", 0, "Usage: kx7-controller"},
      {controller + " --version", 0, std::string("kx7-controller ") + PROGRAM_VERSION},
      {controller + " --frobnicate", 2, "kx7-controller: unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunWithoutDisplay(c.command);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.starts_with, 0), 0U) << c.command << "\n" << run.output;
  }
}

}  // namespace
}  // namespace kx7
