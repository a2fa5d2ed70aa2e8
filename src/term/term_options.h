// kx7-term's command line.
//
// Models the options of the text front end: --demo, DEVICE or --port DEVICE
// (a device path, COM1..COM24 or a network target), --rate BAUD, --trace
// FILE with --trace-max SIZE and --trace-keep N, --list-ports, --script FILE (or - for standard
// input) and --junit FILE, --help, --version, on the one parser of every program (base/options.h).
// It only parses and checks them; the program acts on them.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/options.h"
#include "base/rotating_file.h"

namespace kx7 {

struct TermOptions {
  bool demo = false;
  std::string port;       // port/port_choice.h; empty: the device the settings' port stands for
  std::int32_t rate = 0;  // this run's rate; 0: the settings'
  std::string trace;      // the trace's file ("-": standard error, scripts only); empty: none
  // --trace-max SIZE and --trace-keep N as given; read into trace_limits.
  std::string trace_max;
  std::string trace_keep;
  RotationLimits trace_limits;  // no limit unless --trace-max
  std::string script;           // empty: the interactive screen
  std::string junit;            // empty: no report
};

using TermOptionsResult = ParsedOptions<TermOptions>;

TermOptionsResult ParseTermOptions(int argc, const char* const* argv);
std::string TermHelpText();
// The texts of --version and of a command line that cannot be used.
std::string TermVersionText();
std::string TermErrorText(const TermOptionsResult& result);

}  // namespace kx7
