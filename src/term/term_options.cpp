#include "term/term_options.h"

#include <array>
#include <string_view>

#include "port/port_choice.h"

namespace kx7 {
namespace {

struct ValueOption {
  std::string_view name;
  std::string TermOptions::*field;
};

constexpr std::array<ValueOption, 3> VALUE_OPTIONS{{
    {"--port", &TermOptions::port},
    {"--script", &TermOptions::script},
    {"--junit", &TermOptions::junit},
}};

}  // namespace

TermOptionsResult ParseTermOptions(int argc, const char* const* argv) {
  TermOptionsResult result;
  TermOptions& options = result.options;
  auto bad = [&](std::string error) {
    result.outcome = TermOptionsOutcome::BAD;
    result.error = std::move(error);
    return result;
  };
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--help" || argument == "-h") {
      result.outcome = TermOptionsOutcome::HELP;
      return result;
    }
    if (argument == "--version") {
      result.outcome = TermOptionsOutcome::VERSION;
      return result;
    }
    if (argument == "--list-ports") {
      result.outcome = TermOptionsOutcome::LIST_PORTS;
      return result;
    }
    if (argument == "--demo") {
      options.demo = true;
      continue;
    }
    bool known = false;
    for (const ValueOption& option : VALUE_OPTIONS) {
      std::string_view value;
      if (argument == option.name) {
        if (index + 1 >= argc) return bad(std::string(option.name) + " needs a value");
        value = argv[++index];
      } else if (argument.size() > option.name.size() && argument.starts_with(option.name) &&
                 argument[option.name.size()] == '=') {
        value = argument.substr(option.name.size() + 1);
      } else {
        continue;
      }
      if (value.empty()) return bad(std::string(option.name) + " needs a value");
      if (option.field == &TermOptions::port) {
        Result<std::string> choice = ParsePortChoice(value);
        if (!choice.ok()) return bad("--port: " + choice.text);
        options.port = std::move(choice.value);
      } else {
        options.*option.field = std::string(value);
      }
      known = true;
      break;
    }
    if (!known) return bad("unknown option " + std::string(argument));
  }
  if (options.demo && !options.port.empty()) {
    return bad("--demo and --port exclude each other: the demo brings its own line");
  }
  if (!options.junit.empty() && options.script.empty()) {
    return bad("--junit writes the report of a script: give --script FILE too");
  }
  return result;
}

std::string TermHelpText() {
  return "Usage: kx7-term [--demo | --port DEVICE] [--script FILE|- [--junit FILE]]\n"
         "       kx7-term --list-ports\n"
         "\n"
         "The TVR-KX7 operator terminal in a text terminal (80 x 24 or larger): mirrors the\n"
         "controller's display, forwards the keypad's keys and shows the two lamps, with the\n"
         "same settings, ports.conf and setup menu as the window (kx7sim).\n"
         "\n"
         "  --demo           start the virtual controller on a new pseudo-terminal and\n"
         "                   connect to it (for this run only; ports.conf is not changed)\n"
         "  --port DEVICE    use DEVICE for the settings' COM port in this run: a device\n"
         "                   path (/dev/ttyUSB0, /dev/serial/by-id/...), COM1 to COM24\n"
         "                   (its ports.conf line), rfc2217://HOST:PORT (a device server\n"
         "                   that sets the rate) or tcp://HOST:PORT (bytes only)\n"
         "  --list-ports     print the serial devices found, one a line, and exit\n"
         "  --script FILE    run the commands of FILE (- for standard input) instead of\n"
         "                   the screen; exit status 0 when every expectation held, 1 on\n"
         "                   the first that did not, 2 for an error in the script\n"
         "  --junit FILE     also write a JUnit XML report of the script to FILE\n"
         "  --help           show this text\n"
         "  --version        show the version\n"
         "\n"
         "Keys: arrows; Enter = OK; Esc or End = ESC; Delete or Home = DEL; Page Up = ALT;\n"
         "Page Down or * = \"*\" (setup menu); F2 = \"&\" (ALT and DEL); F3 = ESC and ALT;\n"
         "the keypad's digits as the terminal's keypad. F1 shows the key map, F10 quits.\n"
         "\n"
         "Script commands, one a line (# starts a comment):\n"
         "  press KEY, type KEY...    KEY: LEFT RIGHT UP DOWN OK ESC DEL ALT STAR ALT+DEL ESC+ALT\n"
         "  expect LINE \"TEXT\"        line 1..4 starts with TEXT (? matches any one cell)\n"
         "  expect-screen             followed by four lines \"TEXT\", top to bottom\n"
         "  expect-lamp red|green off|on|blink\n"
         "  timeout SECONDS           how long an expectation waits (default 5)\n"
         "  snapshot FILE.png, dump, connect, wait-connected, sleep MS\n";
}

}  // namespace kx7
