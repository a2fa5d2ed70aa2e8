// kx7sim's command line: the parse as a unit, and the installed behaviour of
// the real programs (exit status, where the text goes) without any display.
#include "shell/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"
#include "controller/controller_options.h"
#include "port/port_choice.h"
#include "term/term_options.h"
#include "wire/rates.h"

namespace kx7 {
namespace {

// Runs the parser as main() would, with the program's name in front. The array has eight slots, so
// a case can give at most seven arguments; at() throws on one more instead of writing past the
// end.
CommandLineResult Parse(const std::vector<const char*>& arguments) {
  // Slots that are not filled stay null, so with fewer than seven arguments the list ends in a
  // null pointer as a real argv does.
  std::array<const char*, 8> argv{"kx7sim"};
  std::size_t count = 1;
  for (const char* argument : arguments) argv.at(count++) = argument;
  return ParseCommandLine(static_cast<int>(count), argv.data());
}

TEST(CommandLineTest, ReadsTheOptionsOfTheTable) {
  struct Case {
    std::vector<const char*> arguments;
    OptionsOutcome outcome;
    bool demo;
    std::string port;
  };
  // A port comes back in its normal form: "com7" becomes "COM7" and "COM24:" loses its colon,
  // while paths and network targets stay as typed. With "--demo --help" the outcome is HELP, yet
  // the demo flag read before it is still set. After "--" the next word is taken as the device.
  const Case cases[] = {
      {{}, OptionsOutcome::RUN, false, ""},
      {{"--demo"}, OptionsOutcome::RUN, true, ""},
      {{"--help"}, OptionsOutcome::HELP, false, ""},
      {{"-h"}, OptionsOutcome::HELP, false, ""},
      {{"--version"}, OptionsOutcome::VERSION, false, ""},
      {{"--list-ports"}, OptionsOutcome::LIST_PORTS, false, ""},
      {{"--demo", "--help"}, OptionsOutcome::HELP, true, ""},
      {{"--demo", "--"}, OptionsOutcome::RUN, true, ""},
      // This run's device: a path, a COMn name (written as "COMn"), a network target.
      {{"/dev/ttyUSB0"}, OptionsOutcome::RUN, false, "/dev/ttyUSB0"},
      {{"--port", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
       OptionsOutcome::RUN,
       false,
       "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
      {{"--port=com7"}, OptionsOutcome::RUN, false, "COM7"},
      {{"COM24:"}, OptionsOutcome::RUN, false, "COM24"},
      {{"rfc2217://10.0.0.5:4001"}, OptionsOutcome::RUN, false, "rfc2217://10.0.0.5:4001"},
      {{"--port", "tcp://[::1]:2000"}, OptionsOutcome::RUN, false, "tcp://[::1]:2000"},
      {{"--", "/dev/pts/4"}, OptionsOutcome::RUN, false, "/dev/pts/4"},
  };
  // The checks here are EXPECTs, so one wrong case does not hide the ones after it; the argument
  // count and the port in the message tell which case failed.
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    EXPECT_EQ(result.outcome, c.outcome) << c.arguments.size() << " " << c.port;
    EXPECT_EQ(result.options.demo, c.demo);
    EXPECT_EQ(result.options.port, c.port);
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
    ASSERT_EQ(result.outcome, OptionsOutcome::RUN) << c.trace;
    EXPECT_EQ(result.options.trace, c.trace);
  }
  // A missing value and an empty one after "=" give the same error. The vector type is spelled out
  // for both elements because the loop cannot deduce a type from nested braces alone.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--trace"}, std::vector<const char*>{"--trace="}}) {
    const CommandLineResult result = Parse(arguments);
    ASSERT_EQ(result.outcome, OptionsOutcome::BAD);
    EXPECT_EQ(result.error, "option '--trace' needs a value (FILE)");
  }
  EXPECT_NE(CommandLineHelpText().find("  --trace FILE"), std::string::npos);
}

// The limits are read into trace_limits, where a max_bytes of 0 means no rotation. The options may
// come in any order: the second rotating case gives --trace last, so whether they fit together
// cannot be judged until the whole line is read.
TEST(CommandLineTest, TraceMaxAndKeepSetTheRotation) {
  struct Case {
    std::vector<const char*> arguments;
    std::uint64_t max_bytes;
    unsigned keep;
  };
  // Sizes use binary units: "64M" is 64 << 20, or 67108864 bytes. A limit without --trace-keep
  // gets the default count, while an explicit 0 is kept as 0. The last case holds both edges, the
  // smallest size and the largest count accepted; 4095 and 1000 are refused in the table below.
  const Case cases[] = {
      {{"--trace", "t.txt"}, 0, 0},  // no limit: FILE grows as before
      {{"--trace", "t.txt", "--trace-max", "64M"}, 64ULL << 20, ROTATION_DEFAULT_KEEP},
      {{"--trace-max=1G", "--trace-keep=0", "--trace=t.txt"}, 1ULL << 30, 0},
      {{"--trace", "t.txt", "--trace-max", "4096", "--trace-keep", "999"}, 4096, 999},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    ASSERT_EQ(result.outcome, OptionsOutcome::RUN) << result.error;
    EXPECT_EQ(result.options.trace_limits.max_bytes, c.max_bytes);
    EXPECT_EQ(result.options.trace_limits.keep, c.keep);
  }

  struct Bad {
    std::vector<const char*> arguments;
    const char* error_starts;
  };
  // The first three cases are about combinations: a limit needs a trace that is a named file,
  // which "-" is not, and a count needs a limit. The others are about single values: one below or
  // above the range, a negative number, and text that is no number or has a letter after it.
  const Bad bad[] = {
      {{"--trace-max", "64M"}, "--trace-max rotates a trace file; give --trace FILE too"},
      {{"--trace", "-", "--trace-max", "64M"}, "--trace-max rotates a trace file"},
      {{"--trace", "t.txt", "--trace-keep", "3"}, "--trace-keep counts the files"},
      {{"--trace", "t.txt", "--trace-max", "4095"}, "--trace-max '4095' is not a size of 4k"},
      {{"--trace", "t.txt", "--trace-max", "lots"}, "--trace-max 'lots' is not a size"},
      {{"--trace", "t.txt", "--trace-max", "1M", "--trace-keep", "1000"},
       "--trace-keep '1000' is not a number of files from 0 to 999"},
      {{"--trace", "t.txt", "--trace-max", "1M", "--trace-keep", "-1"}, "--trace-keep '-1'"},
      {{"--trace", "t.txt", "--trace-max", "1M", "--trace-keep", "2x"}, "--trace-keep '2x'"},
  };
  for (const Bad& c : bad) {
    const CommandLineResult result = Parse(c.arguments);
    ASSERT_EQ(result.outcome, OptionsOutcome::BAD) << c.error_starts;
    // rfind() with position 0 can match at the very start alone, so it gives 0 when the error
    // begins with the expected text and npos otherwise. The rest of the message is left open.
    EXPECT_EQ(result.error.rfind(c.error_starts, 0), 0U) << result.error;
  }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnowWithTheHint) {
  struct Case {
    std::vector<const char*> arguments;
    std::string message;
  };
  // The tail shared by the messages for a word that is no port. Each case puts the quoted argument
  // in front of it, and "--port: " before that when the word came as the option's value.
  const std::string no_port =
      " names no port: give a device path (/dev/ttyUSB0), COM1 to COM24, rfc2217://HOST:PORT or "
      "tcp://HOST:PORT";
  // These messages are compared whole, so a change of wording in the parser or in the list of
  // ports must be made here too. An ESC byte in an argument comes out as one '?', and the
  // characters after it are kept: "x\x1b[2J" is shown as 'x?[2J'.
  const Case cases[] = {
      {{"--dmeo"}, "unknown option '--dmeo'"},
      {{"-x"}, "unknown option '-x'"},
      // The argument alone: a sentence of its own.
      {{"stray"}, "'stray'" + no_port},
      {{"COM25"},
       "'COM25' names no port: the ports are COM1 to COM24; or give a device path "
       "(/dev/ttyUSB0), rfc2217://HOST:PORT or tcp://HOST:PORT"},
      {{"com0"},
       "'com0' names no port: the ports are COM1 to COM24; or give a device path "
       "(/dev/ttyUSB0), rfc2217://HOST:PORT or tcp://HOST:PORT"},
      {{"--port=ttyUSB0"}, "--port: 'ttyUSB0'" + no_port},
      {{"--port"}, "option '--port' needs a value (DEVICE)"},
      {{"--port="}, "option '--port' needs a value (DEVICE)"},
      {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "a second device '/dev/ttyUSB1'; give one device only"},
      {{"--port", "COM2", "COM3"}, "a second device 'COM3'; give one device only"},
      {{"--demo", "COM2"}, "--demo and a device exclude each other: the demo brings its own line"},
      {{"--", "--demo"}, "'--demo'" + no_port},
      {{""}, "an empty argument; give a device or an option"},
      {{"--demo=yes"}, "option '--demo' takes no value"},
      {{"--list-ports=all"}, "option '--list-ports' takes no value"},
      {{"--bad\x1b[2J"}, "unknown option '--bad?[2J'"},  // control bytes never reach the terminal
      {{"x\x1b[2J"}, "'x?[2J'" + no_port},
      {{"--version=1"}, "option '--version' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"--rate", "38400"}, "--rate: '38400' is not a rate of the terminal (4800, 9600 or 19200)"},
      {{"--rate"}, "option '--rate' needs a value (BAUD)"},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = Parse(c.arguments);
    ASSERT_EQ(result.outcome, OptionsOutcome::BAD) << c.message;
    // The full text adds the program's name before the message and the hint after it, so the error
    // field itself must hold neither.
    EXPECT_EQ(CommandLineErrorText(result), "kx7sim: " + c.message + "\nTry 'kx7sim --help'.\n");
  }
}

TEST(CommandLineTest, HelpListsEveryOptionAndVersionComesFromTheProject) {
  const std::string help = CommandLineHelpText();
  for (const char* option :
       {"--demo", "--port DEVICE", "--list-ports", "-h, --help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The newline after the version is part of the match, so a version with something appended, such
  // as a suffix, would fail.
  EXPECT_EQ(CommandLineVersionText().rfind(std::string("kx7sim ") + PROGRAM_VERSION + "\n", 0), 0U);
}

// The three programs on the one parser: the same words for the same
// mistakes, and help that fits an 80-column terminal.
TEST(AllCommandLines, SpeakAlike) {
  using Parse = std::string (*)(std::vector<const char*>);
  // Within this test the alias Parse hides the function of that name above. The lambdas capture
  // nothing and so convert to plain function pointers, which lets three parsers with different
  // result types sit in one table: each one is reduced to its error text.
  const struct {
    const char* program;
    Parse parse;
    std::string help;
  } programs[] = {
      {"kx7sim",
       [](std::vector<const char*> arguments) {
         // The vector is a copy of the caller's, so the program's name can be put in front of it,
         // where main() has it in argv.
         arguments.insert(arguments.begin(), "kx7sim");
         return CommandLineErrorText(
             ParseCommandLine(static_cast<int>(arguments.size()), arguments.data()));
       },
       CommandLineHelpText()},
      {"kx7-term",
       [](std::vector<const char*> arguments) {
         arguments.insert(arguments.begin(), "kx7-term");
         return TermErrorText(
             ParseTermOptions(static_cast<int>(arguments.size()), arguments.data()));
       },
       TermHelpText()},
      {"kx7-controller",
       [](std::vector<const char*> arguments) {
         arguments.insert(arguments.begin(), "kx7-controller");
         return OptionsErrorText(
             "kx7-controller",
             ParseControllerOptions(static_cast<int>(arguments.size()), arguments.data()).error);
       },
       ControllerHelpText()},
  };
  for (const auto& p : programs) {
    const std::string name = p.program;
    const std::string hint = "\nTry '" + name + " --help'.\n";
    EXPECT_EQ(p.parse({"--frobnicate"}), name + ": unknown option '--frobnicate'" + hint);
    EXPECT_EQ(p.parse({"-x"}), name + ": unknown option '-x'" + hint);
    EXPECT_EQ(p.parse({"--version=1"}), name + ": option '--version' takes no value" + hint);
    EXPECT_EQ(p.parse({"--help=1"}), name + ": option '--help' takes no value" + hint);
    EXPECT_EQ(p.parse({"--bad\x1b[2J"}), name + ": unknown option '--bad?[2J'" + hint);
    // The length is counted in bytes, which equals columns as long as the help is plain ASCII. A
    // line of exactly 80 passes.
    std::istringstream lines(p.help);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      EXPECT_LE(line.size(), 80U) << name << " --help, line " << number << ": " << line;
    }
    // Without a least number of lines an empty help text would pass, as the loop above would have
    // nothing to check.
    EXPECT_GT(number, 10) << name;
    // The version text is built from the name given, so the one function has to serve the three
    // programs.
    EXPECT_EQ(VersionText(name).rfind(name + " " + PROGRAM_VERSION + "\nCopyright", 0), 0U);
  }
}

TEST(TermCommandLine, TakesTheDeviceTheRateAndATraceAsTheWindowDoes) {
  // Returns the whole result, unlike the table above, because this test looks at the options as
  // well as at the errors.
  const auto parse = [](std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "kx7-term");
    return ParseTermOptions(static_cast<int>(arguments.size()), arguments.data());
  };
  TermOptionsResult result = parse({"/dev/ttyUSB0", "--rate", "19200", "--trace=line.txt"});
  ASSERT_EQ(result.outcome, OptionsOutcome::RUN) << result.error;
  EXPECT_EQ(result.options.port, "/dev/ttyUSB0");
  EXPECT_EQ(result.options.rate, 19200);
  EXPECT_EQ(result.options.trace, "line.txt");
  result = parse({"com2"});
  EXPECT_EQ(result.options.port, "COM2");
  // The second device is named in its normal form in other cases, but here it was typed as COM2
  // already. The first device stays out of the message.
  EXPECT_EQ(parse({"/dev/ttyUSB0", "COM2"}).error, "a second device 'COM2'; give one device only");
  EXPECT_EQ(parse({"--demo", "/dev/ttyUSB0"}).outcome, OptionsOutcome::BAD);
  EXPECT_EQ(parse({"--rate", "115200"}).error,
            "--rate: '115200' is not a rate of the terminal (4800, 9600 or 19200)");
  // Standard error is the screen's while it runs; a script may trace there.
  EXPECT_EQ(parse({"--trace", "-"}).outcome, OptionsOutcome::BAD);
  EXPECT_EQ(parse({"--trace", "-", "--script", "a.kx7"}).outcome, OptionsOutcome::RUN);
  // The trace rotates as the window's does.
  result = parse({"--trace", "line.txt", "--trace-max", "64k", "--trace-keep", "2"});
  ASSERT_EQ(result.outcome, OptionsOutcome::RUN) << result.error;
  // "64k" is 64 * 1024 = 65536 bytes.
  EXPECT_EQ(result.options.trace_limits.max_bytes, 65536U);
  EXPECT_EQ(result.options.trace_limits.keep, 2U);
  // As in the window's program, a limit without a trace file is an error and is not silently
  // ignored.
  EXPECT_EQ(parse({"--trace-max", "64k"}).outcome, OptionsOutcome::BAD);
  // Every rate the command lines take is one the terminal opens at.
  for (const std::int32_t rate : BAUD_TABLE) {
    // The temporary string from to_string() lives until the end of the full expression, so its
    // c_str() is valid during the parse. Storing that pointer in a vector on a line of its own
    // would leave it dangling.
    EXPECT_EQ(parse({"--rate", std::to_string(rate).c_str()}).options.rate, rate);
  }
}

// What a finished program left. The status stays -1 when the shell could not be started, which no
// expected exit status equals.
struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error, in that order
};

// Runs `command` in a shell with no display of any kind.
ProgramRun RunWithoutDisplay(const std::string& command) {
  // popen() reads standard output alone, so 2>&1 brings the error text into the same pipe. Because
  // the command follows env, it may begin with NAME=value words, which env sets for the program;
  // some tests below rely on that.
  const std::string line =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + command + " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  // A line longer than 511 characters arrives in several pieces, which are simply joined, so the
  // size of the buffer does not limit the output.
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) run.output += chunk.data();
  // pclose() waits for the shell to end and returns a wait status, not an exit code, hence the
  // macros.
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
  const std::string term = KX7_TERM_PROGRAM;
  // Help and version end with 0, a mistake on the command line with 2. Status 1 is kept for
  // failures met later, as the tests below expect.
  const Case cases[] = {
      {sim + " --help", 0, "Usage: kx7sim"},
      {sim + " -h", 0, "Usage: kx7sim"},
      {sim + " --version", 0, std::string("kx7sim ") + PROGRAM_VERSION},
      {sim + " --frobnicate", 2, "kx7sim: unknown option '--frobnicate'\nTry 'kx7sim --help'.\n"},
      {sim + " stray", 2, "kx7sim: 'stray' names no port"},
      {sim + " /dev/ttyUSB0 COM2", 2, "kx7sim: a second device 'COM2'"},
      {term + " --port stray", 2, "kx7-term: --port: 'stray' names no port"},
      {term + " stray", 2, "kx7-term: 'stray' names no port"},
      {term + " --frobnicate", 2,
       "kx7-term: unknown option '--frobnicate'\nTry 'kx7-term --help'.\n"},
      {term + " --version", 0, std::string("kx7-term ") + PROGRAM_VERSION + "\nCopyright"},
      {controller + " -h", 0, "Usage: kx7-controller"},
      {controller + " --version", 0, std::string("kx7-controller ") + PROGRAM_VERSION},
      {controller + " --frobnicate", 2,
       "kx7-controller: unknown option '--frobnicate'\nTry 'kx7-controller --help'.\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunWithoutDisplay(c.command);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
    // Since both streams are in the output, a match at its start also shows that nothing was
    // printed before the text, for example a complaint about the missing display.
    EXPECT_EQ(run.output.rfind(c.starts_with, 0), 0U) << c.command << "\n" << run.output;
  }
}

// A FIFO where a file is read or written at start is told once and left
// alone; the program never waits for a writer or reader that never comes.
TEST(ProgramCommandLineTest, AFifoAtStartIsToldAndNeverWaitedFor) {
  // mkdtemp() replaces the X's in place, so the string must be writable and holds the real path
  // afterwards.
  std::string folder = "/tmp/kx7-fifo-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(::mkdir((folder + "/Kelvo").c_str(), 0700), 0);
  // Opening a FIFO normally blocks until its other end is opened. Nothing in this test opens the
  // other end, so a plain open in the program would hang.
  ASSERT_EQ(::mkfifo((folder + "/trace").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder + "/Kelvo/kx7sim.conf").c_str(), 0600), 0);
  // timeout starts a program directly and does not understand NAME=value words, so a second env
  // takes these. The trailing space separates them from the program's path.
  const std::string env = "XDG_CONFIG_HOME=" + folder + " QT_QPA_PLATFORM=offscreen ";
  const std::string sim = KX7SIM_PROGRAM;

  const ProgramRun trace =
      RunWithoutDisplay("timeout 20 env " + env + sim + " --trace " + folder + "/trace");
  // Had the program waited on the FIFO, timeout would have ended it and returned 124, so a status
  // of 1 shows it gave up by itself.
  EXPECT_EQ(trace.status, 1) << trace.output;
  EXPECT_NE(trace.output.find("cannot write the trace file " + folder + "/trace (" + folder +
                              "/trace is a FIFO"),
            std::string::npos)
      << trace.output;

  // The window comes up (and is ended by the time-out's SIGTERM).
  const ProgramRun view = RunWithoutDisplay("timeout --preserve-status -s TERM 4 env " + env + sim);
  EXPECT_NE(view.output.find(folder + "/Kelvo/kx7sim.conf is a FIFO, not a regular file"),
            std::string::npos)
      << view.output;
  // With --preserve-status, timeout passes on the program's own status instead of 124. Death by
  // SIGTERM's default action would show as 143 (128 + 15), so 0 means the program handled the
  // signal and returned normally.
  EXPECT_EQ(view.status, 0) << view.output;  // closed by the signal, not killed
  std::filesystem::remove_all(folder);
}

// A quit signal at any moment of the start ends kx7sim the clean way: never
// by the signal's default action, never leaving the demo's folder behind.
TEST(ProgramCommandLineTest, AQuitSignalDuringTheStartEndsItCleanly) {
  std::string folder = "/tmp/kx7-start-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // A folder of its own for TMPDIR, apart from the settings and runtime folders, so that whatever
  // lies in it after a run is a temporary file the demo did not remove.
  const std::string tmp = folder + "/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const std::string home = "XDG_CONFIG_HOME=" + folder;
  const std::string tmpdir = "TMPDIR=" + tmp;
  const std::string runtime = "XDG_RUNTIME_DIR=" + folder;
  // The three signals take turns over delays from 0 to 700 ms, so that they land at different
  // stages of the start. Which stage a delay hits depends on the machine.
  const struct {
    int number;
    int delay_ms;
  } cases[] = {{SIGTERM, 0},  {SIGINT, 2},    {SIGHUP, 5},   {SIGTERM, 10},
               {SIGINT, 20},  {SIGHUP, 40},   {SIGTERM, 80}, {SIGINT, 120},
               {SIGHUP, 200}, {SIGTERM, 300}, {SIGINT, 450}, {SIGHUP, 700}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::to_string(each.number) + " after " + std::to_string(each.delay_ms) + " ms");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child of fork() does no more than redirect its output and become kx7sim. The strings it
    // needs were built before the fork, and _exit() after a failed execve() leaves without running
    // the test program's own exit handlers.
    if (pid == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      // This is the entire environment of the new program: nothing is inherited, so a display or a
      // setting of the person running the tests cannot change the result.
      char* const env[] = {const_cast<char*>(home.c_str()),
                           const_cast<char*>(tmpdir.c_str()),
                           const_cast<char*>(runtime.c_str()),
                           const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                           const_cast<char*>("KX7_CONTROLLER=" KX7_CONTROLLER_PROGRAM),
                           nullptr};
      char* const argv[] = {const_cast<char*>(KX7SIM_PROGRAM), const_cast<char*>("--demo"),
                            nullptr};
      ::execve(KX7SIM_PROGRAM, argv, env);
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(each.delay_ms) * 1000);
    ::kill(pid, each.number);
    int status = 0;
    // waitpid() with WNOHANG returns 0 while the child still runs. The time is counted in sleeps
    // of 10 ms, so 20 s is a lower bound; after that the child is killed and reaped, so that it
    // cannot live on into the next case.
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
      if (waited > 20000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running 20 s after the signal";
        break;
      }
      ::usleep(10 * 1000);
    }
    // Before main() runs (the dynamic loader's first milliseconds) the
    // default action may still end it: nothing exists yet that could be left.
    if (each.delay_ms >= 450) {
      // Just the cases of 450 and 700 ms must end by a normal exit. The ten earlier ones may die
      // of the signal, but they too are checked for leftovers below.
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    }
    std::size_t left = 0;
    // The folder is shared by all the cases and not emptied between them, so something left by one
    // run is reported again by the runs after it. The first report names the case to look at.
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      ADD_FAILURE() << "left behind: " << entry.path();
      ++left;
    }
    EXPECT_EQ(left, 0U);
  }
  std::filesystem::remove_all(folder);
}

// What the command line asks for is checked before anything starts: no
// controller is started, nothing listens, no window is needed to be told.
TEST(ProgramCommandLineTest, ABadTraceOrLinkIsRefusedBeforeAnythingStarts) {
  const std::string sim = KX7SIM_PROGRAM;
  const std::string term = KX7_TERM_PROGRAM;
  const std::string controller = KX7_CONTROLLER_PROGRAM;
  // The parent folder does not exist, so the file cannot be created, whatever rights the test runs
  // with.
  const std::string nowhere = "/nonexistent-kx7-folder/trace.txt";
  struct Case {
    std::string command;
    std::string says;
    std::string never;
  };
  // Each case pairs the start of the expected error with a phrase that must not appear. "listening
  // on" would mean that a controller was already running when the bad path was noticed.
  const Case cases[] = {
      {sim + " --demo --trace " + nowhere, "kx7sim: cannot write the trace file " + nowhere,
       "listening on"},
      {term + " --demo --trace " + nowhere + " < /dev/null",
       "kx7-term: cannot write the trace file " + nowhere, "listening on"},
      {controller + " --link /nonexistent-kx7-folder/line", "kx7-controller: ", "listening on"},
      {controller + " --path-file /nonexistent-kx7-folder/path", "kx7-controller: cannot write",
       "listening on"},
  };
  for (const Case& c : cases) {
    // KX7_CONTROLLER names the controller the demo would start. It stands before the command,
    // where env reads it as a setting.
    const ProgramRun run = RunWithoutDisplay("KX7_CONTROLLER=" + controller + " " + c.command);
    EXPECT_EQ(run.status, 1) << c.command << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.says, 0), 0U) << c.command << "\n" << run.output;
    EXPECT_EQ(run.output.find(c.never), std::string::npos) << c.command << "\n" << run.output;
    EXPECT_EQ(run.output.find("station "), std::string::npos) << "no banner: " << run.output;
  }
}

// --list-ports answers without a display in both programs: each line on
// standard output is a device, and a machine without one is told so.
TEST(ProgramCommandLineTest, ListPortsPrintsDevicesWithoutADisplay) {
  for (const char* program : {KX7SIM_PROGRAM, KX7_TERM_PROGRAM}) {
    const ProgramRun run = RunWithoutDisplay(std::string(program) + " --list-ports");
    EXPECT_EQ(run.status, 0) << program << "\n" << run.output;
    // An empty output would skip the loop below and pass without a check, so it is refused first.
    ASSERT_FALSE(run.output.empty()) << program;
    std::size_t start = 0;
    while (start < run.output.size()) {
      const std::size_t end = run.output.find('\n', start);
      // This must be an ASSERT: with end at npos, end + 1 wraps round to 0 and the loop would
      // start over for ever.
      ASSERT_NE(end, std::string::npos) << "every line ends: " << run.output;
      const std::string line = run.output.substr(start, end - start);
      EXPECT_TRUE(line.starts_with("/dev/") ||
                  line.find(": no serial devices found") != std::string::npos)
          << line;
      start = end + 1;
    }
  }
}

// kx7sim --demo on Qt's offscreen platform: it mirrors the virtual
// controller it starts, and a controller that cannot run or stops at once
// ends the program with status 1 and the reason.
class DemoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kx7-demo-start-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Taken after mkdtemp() has filled in the X's; before that the string is still the pattern and
    // names no folder.
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Starts kx7sim --demo with a trace file; `controller`: KX7_CONTROLLER, or
  // empty for the one built beside it.
  pid_t StartDemo(const std::string& controller) {
    const std::string config = "XDG_CONFIG_HOME=" + folder_;
    const std::string chosen = "KX7_CONTROLLER=" + controller;
    // The child gets this list instead of the test's own environment. KX7_CONTROLLER is left out
    // altogether for an empty argument, which is not the same as setting it to an empty string.
    std::vector<std::string> environment = {config, "QT_QPA_PLATFORM=offscreen",
                                            "PATH=/usr/bin:/bin"};
    if (!controller.empty()) environment.push_back(chosen);
    std::vector<char*> env;
    // The pointers lead into the strings of `environment`, so that vector must be complete before
    // this loop: a later push_back could move the strings and leave the pointers dangling.
    for (std::string& each : environment) env.push_back(each.data());
    env.push_back(nullptr);
    std::string program = KX7SIM_PROGRAM, demo = "--demo", trace = "--trace",
                trace_path = TracePath();
    char* argv[] = {program.data(), demo.data(), trace.data(), trace_path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = folder_ + "/stderr.txt";
    // The file is opened in the child as its standard error. O_TRUNC clears what an earlier start
    // in the same folder wrote, so a reason found there belongs to the latest run.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn() returns an error number and does not promise a usable pid on failure, so -1 is
    // set for the callers to test.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  std::string TracePath() const { return folder_ + "/trace.txt"; }
  // A file that cannot be opened gives an empty string, so a caller may poll for a trace that the
  // program has not created yet.
  std::string Read(const std::string& path) const {
    std::ifstream file(path);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
  }
  // The exit status once the program ends within `limit`, or -1.
  static int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    // The steady clock does not jump when the system's time is set, so the limit holds.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The child is reaped here, so its pid must not be waited for or signalled again. Death by
        // a signal gives -1, the same as running out of time.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  std::string folder_;
};

TEST_F(DemoStartTest, TheWindowMirrorsTheDemoOnceItsControllerToldItsDevice) {
  const pid_t pid = StartDemo("");
  // The test must stop here on a pid of -1: passed to kill(), it would mean every process the user
  // may signal.
  ASSERT_GT(pid, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The trace is read afresh every 50 ms until the reply is in it or 20 s have passed. The loop
  // does not say which of the two ended it, so the search is repeated below as the real check.
  while (Read(TracePath()).find("RSP ok seg=0 len=57") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A whole display image came: its second segment.
  EXPECT_NE(Read(TracePath()).find("RSP ok seg=0 len=57"), std::string::npos)
      << Read(TracePath()) << Read(folder_ + "/stderr.txt");
  ::kill(pid, SIGTERM);
  // Status 0 shows that SIGTERM closes the running demo in the normal way. The signal is sent even
  // when the reply did not come, so the program does not outlive the test.
  EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(10)), 0) << Read(folder_ + "/stderr.txt");
}

TEST_F(DemoStartTest, AControllerThatFailsEndsTheProgramWithTheReason) {
  struct Case {
    std::string controller;
    std::string says;
  };
  // Two ways to fail: a program that runs and returns 1, and a path where there is none, reported
  // as 127, the status a shell gives for a command it cannot find.
  const Case cases[] = {
      {"/bin/false", "stopped at once (exit status 1)"},
      {folder_ + "/no-such-controller",
       folder_ + "/no-such-controller stopped at once (exit status 127)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.controller);
    const pid_t pid = StartDemo(each.controller);
    ASSERT_GT(pid, 0);
    // The program's own status is 1 in both cases; the controller's status appears in the message
    // alone.
    EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(15)), 1);
    EXPECT_NE(Read(folder_ + "/stderr.txt").find(each.says), std::string::npos)
        << Read(folder_ + "/stderr.txt");
  }
}

}  // namespace
}  // namespace kx7
