// kx7-term's command line.
//
// Models the options of the text front end: --demo, --port DEVICE (a device
// path, COM1..COM24 or a network target), --list-ports, --script
// FILE (or - for standard input) and --junit FILE, --help, --version. It
// only parses and checks them; the program acts on them.
//
// Threading: pure functions.
#pragma once

#include <string>

namespace kx7 {

struct TermOptions {
  bool demo = false;
  std::string port;    // port/port_choice.h; empty: the device the settings' port stands for
  std::string script;  // empty: the interactive screen
  std::string junit;   // empty: no report
};

// ListPorts: print the serial devices and exit.
enum class TermOptionsOutcome { RUN, HELP, VERSION, LIST_PORTS, BAD };

struct TermOptionsResult {
  TermOptionsOutcome outcome = TermOptionsOutcome::RUN;
  TermOptions options;
  std::string error;  // Bad: what is wrong
};

TermOptionsResult ParseTermOptions(int argc, const char* const* argv);
std::string TermHelpText();

}  // namespace kx7
