// kx7sim's command line: its options, their help text and the parse.
//
// The table of options (base/options.h) names every option, whether it takes
// a value, and its help text, so --help and the parser never disagree; a new
// option is one row and one field of CommandLine. Plain C++ without Qt, so
// that --help and --version answer before any window system is touched, and
// so that the parse is tested without a display. It does not act on the
// options.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/options.h"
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
  // --rate BAUD: this run's rate; 0: the settings' (the stored rate is kept).
  std::int32_t rate = 0;
};

using CommandLineResult = ParsedOptions<CommandLine>;

// Reads argv[1..argc-1] (base/options.h). One argument that is not an
// option is the device (as --port); a second one, or a device beside
// --demo, is BAD. Arguments that Qt itself takes (-platform, -style, ...)
// are not options of ours and give BAD.
CommandLineResult ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string CommandLineHelpText();

// The text of --version: "kx7sim 1.54" and the licence line.
std::string CommandLineVersionText();

// What standard error shows for a BAD result: the message and the hint
// "Try 'kx7sim --help'.".
std::string CommandLineErrorText(const CommandLineResult& result);

}  // namespace kx7
