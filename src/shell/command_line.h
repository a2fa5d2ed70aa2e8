// kx7sim's command line: the options, their help text and the parse.
//
// One table names every option, whether it takes a value, and its help text,
// so --help and the parser never disagree; a new option is one row and one
// field of CommandLine. Plain C++ without Qt, so that --help and --version
// answer before any window system is touched, and so that the parse is
// tested without a display. It does not act on the options.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/rotating_file.h"

namespace kx7 {

struct CommandLine {
  bool demo = false;
  // This run's device (port/port_choice.h: "COM3", a path or a network
  // target); empty: the port the settings name.
  std::string port;
  std::string trace;  // --trace FILE: the trace's file, "-" for standard error; empty: none
  // --trace-max SIZE and --trace-keep N as given; read into trace_limits.
  std::string trace_max;
  std::string trace_keep;
  RotationLimits trace_limits;  // no limit unless --trace-max
};

// LIST_PORTS: print the serial devices and exit, without a display.
enum class CommandLineOutcome : unsigned char { RUN, HELP, VERSION, LIST_PORTS, BAD };

struct CommandLineResult {
  CommandLineOutcome outcome = CommandLineOutcome::RUN;
  CommandLine options;
  std::string error;  // BAD: what is wrong, one sentence without the program's name
};

// Exit status for a command line that cannot be used.
inline constexpr int COMMAND_LINE_USAGE_STATUS = 2;

// Reads argv[1..argc-1]. Options are "--name", "--name=value" or
// "--name value"; "--" ends the options. One argument that is not an option
// is the device (as --port); a second one, or a device beside --demo, is
// BAD. Arguments that Qt itself takes (-platform, -style, ...) are not
// options of ours and give BAD.
CommandLineResult ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string CommandLineHelpText();

// The text of --version: "kx7sim 1.54" and the licence line.
std::string CommandLineVersionText();

// What standard error shows for a BAD result: the message and the hint
// "Try 'kx7sim --help'.".
std::string CommandLineErrorText(const CommandLineResult& result);

}  // namespace kx7
