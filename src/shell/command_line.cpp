/*
 * Describes the command line as data and leaves the walk over argv to ParseOptions. A row's
 * function stores its value in CommandLine, a separate function takes a bare argument, and
 * CheckTogether covers the rules that span several options. The texts for help, version and errors
 * are built here as strings and returned, so printing them is left to the caller.
 */
#include "shell/command_line.h"

#include <array>

#include "port/port_choice.h"
#include "wire/rates.h"

namespace kx7 {
namespace {

// The version and error texts take the name from here, but the help text spells it out in its
// usage line, so a new name has to be changed in both places.
constexpr std::string_view PROGRAM = "kx7sim";

using Row = OptionRow<CommandLine>;

// The size counts the nine options and the closing row with the empty name. A new option goes
// before that row and raises the size by one; without the raise the table does not compile. The
// last three options have no function, as they set nothing in CommandLine and differ only in their
// outcome.
constexpr std::array<Row, 10> OPTIONS{{
    {"--demo", "", "",
     "start the virtual controller on a new pseudo-terminal and connect to it (for this run "
     "only; ports.conf is not changed)",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view, std::string_view) {
       o.demo = true;
       return Outcome{};
     }},
    {"--port", "", "DEVICE",
     "connect to DEVICE in this run: a device path (/dev/ttyUSB0, /dev/serial/by-id/...), COM1 "
     "to COM24 (its ports.conf line), rfc2217://HOST:PORT or tcp://HOST:PORT; the stored COM "
     "port stays as it is unless File > COM... is confirmed",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view name, std::string_view value) {
       return TakeDeviceChoice(&o.port, name, value);
     }},
    {"--rate", "", "BAUD",
     "open the line at BAUD (4800, 9600 or 19200) in this run; the rate stored in the setup "
     "menu stays as it is",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view name, std::string_view value) {
       // The accepted rates come from BAUD_TABLE while the help above lists them by hand, so a
       // change to the table needs the same change in that text.
       return TakeRunRate(&o.rate, name, value, BAUD_TABLE);
     }},
    {"--trace", "", "FILE",
     "write every frame and each exchange's outcome to FILE as they happen (- for standard "
     "error), one line each",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view, std::string_view value) {
       // The three trace options are stored as typed and accepted here whatever they hold. They
       // depend on each other and may come in any order, so CheckTogether reads them as a set.
       o.trace = std::string(value);
       return Outcome{};
     }},
    {"--trace-max", "", "SIZE",
     "rotate the trace file before it grows past SIZE (bytes, or with k, M, G: 64M, 1G): FILE "
     "becomes FILE.1, FILE.1 FILE.2 and so on; a FILE there at the start is rotated too",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view, std::string_view value) {
       o.trace_max = std::string(value);
       return Outcome{};
     }},
    {"--trace-keep", "", "N",
     "keep N rotated files beside FILE, 0 to 999 (default 5); the trace takes at most (N + 1) x "
     "SIZE",
     OptionsOutcome::RUN,
     [](CommandLine& o, std::string_view, std::string_view value) {
       // By the help's formula, --trace-max 64M with N = 5 takes at most (5 + 1) x 64M = 384M.
       o.trace_keep = std::string(value);
       return Outcome{};
     }},
    {"--list-ports", "", "",
     "print the serial devices found (path, by-id name, USB ids, maker, product, serial number, "
     "driver, whether a program holds it) and exit",
     OptionsOutcome::LIST_PORTS},
    {"--help", "-h", "", "show this help and exit", OptionsOutcome::HELP},
    {"--version", "", "", "show the version and exit", OptionsOutcome::VERSION},
    {"", "", "", ""},
}};

Outcome CheckTogether(CommandLine& options) {
  // A bare device and --port fill the same field, so "--demo COM3" and "--demo --port COM3" are
  // both refused here.
  if (options.demo && !options.port.empty()) {
    return RefusedOption("--demo and a device exclude each other: the demo brings its own line");
  }
  const Result<RotationLimits> limits =
      ParseTraceLimits(options.trace, options.trace_max, options.trace_keep);
  // Stored before the outcome is looked at, so trace_limits is written on a refusal too; the
  // returned outcome tells whether it counts.
  options.trace_limits = limits.value;
  return limits;
}

constexpr OptionGrammar<CommandLine> GRAMMAR{
    OPTIONS,
    [](CommandLine& o, std::string_view, std::string_view value) {
      // The name is empty because no option was typed. Writing to the field --port uses means
      // later code need not tell the two forms apart.
      return TakeDeviceChoice(&o.port, {}, value);
    },
    CheckTogether};

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
  return ParseOptions(GRAMMAR, argc, argv);
}

std::string CommandLineHelpText() {
  // By the n-1 rule in this text, COM3 is /dev/ttyS2 unless ports.conf names another device.
  return "Usage: kx7sim [OPTION]... [DEVICE]\n"
         "The TVR-KX7 operator terminal on a PC: mirrors the controller's display,\n"
         "forwards the keypad's keys and shows the two lamps. The serial port is\n"
         "chosen in File > COM...; COMn is /dev/ttyS<n-1> unless\n"
         "~/.config/Kelvo/ports.conf says otherwise. DEVICE, as with --port,\n"
         "names this run's line instead.\n"
         "\n"
         "Options:\n" +
         OptionsHelp<CommandLine>(OPTIONS) +
         "Keys, menus and zoom are listed in the window under ? > Keys...\n"
         "Network targets: rfc2217:// sets the line's rate and format through the\n"
         "device server (ser2net's telnet(rfc2217) accepter); tcp:// carries the\n"
         "bytes only and runs at the rate the server's line is set to.\n"
         "Exit status: 0 after a normal end, 1 when the demo cannot start, the\n"
         "trace file cannot be written or the devices cannot be listed, 2 for a\n"
         "command line that cannot be used.\n";
}

std::string CommandLineVersionText() {
  return VersionText(PROGRAM);
}

std::string CommandLineErrorText(const CommandLineResult& result) {
  return OptionsErrorText(PROGRAM, result.error);
}

}  // namespace kx7
