/*
 * The command line of kx7-term is described by one table, which both the parser and the help text
 * read, so a new row reaches both. ParseOptions works through the arguments with GRAMMAR: a row's
 * function stores its value in TermOptions, and a bare argument goes the way of --port.
 * CheckTogether then judges the options as a set. The outcome in the result tells main whether to
 * print something and exit or to run.
 */
#include "term/term_options.h"

#include <array>
#include <string_view>

#include "port/port_choice.h"
#include "wire/rates.h"

namespace kx7 {
namespace {

// The version and error texts carry this name; main gives the same one to SetReportProgram for its
// own messages, so change both together.
constexpr std::string_view PROGRAM = "kx7-term";

using Row = OptionRow<TermOptions>;

// Stores the value unchecked and reports success. The string is a copy, so the field does not
// depend on the argument's storage.
Outcome TakeText(std::string* field, std::string_view value) {
  *field = std::string(value);
  return {};
}

// Rows with RUN set a field and let the program go on; --list-ports, --help and --version have no
// function, only the outcome that main switches on. The last two rows have no option name: they
// put a blank line and the closing notes into the help. The array size has to follow the number of
// rows.
constexpr std::array<Row, 13> OPTIONS{{
    {"--demo", "", "",
     "start the virtual controller on a new pseudo-terminal and connect to it (for this run "
     "only; ports.conf is not changed)",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view) {
       o.demo = true;
       return Outcome{};
     }},
    {"--port", "", "DEVICE",
     "use DEVICE for the settings' COM port in this run (as DEVICE alone): a device path "
     "(/dev/ttyUSB0, /dev/serial/by-id/...), COM1 to COM24 (its ports.conf line), "
     "rfc2217://HOST:PORT (a device server that sets the rate) or tcp://HOST:PORT (bytes only)",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view name, std::string_view value) {
       // The name goes along with the value here, while a bare DEVICE passes an empty one; both
       // end in o.port.
       return TakeDeviceChoice(&o.port, name, value);
     }},
    {"--rate", "", "BAUD",
     "open the line at BAUD (4800, 9600 or 19200) in this run; the stored rate stays as it is",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view name, std::string_view value) {
       // main hands this on as TermStartOptions::rate, where 0 stands for the settings' own rate.
       return TakeRunRate(&o.rate, name, value, BAUD_TABLE);
     }},
    {"--trace", "", "FILE",
     "write every frame and each exchange's outcome to FILE as they happen, one line each (- "
     "for standard error, with --script only)",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view value) {
       return TakeText(&o.trace, value);
     }},
    {"--trace-max", "", "SIZE",
     "rotate the trace file before it grows past SIZE (bytes, or with k, M, G: 64M, 1G), as "
     "kx7sim does",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view value) {
       // Kept as text, like --trace-keep, because the limits are worked out together with the
       // trace file in CheckTogether. The three options can therefore come in any order.
       return TakeText(&o.trace_max, value);
     }},
    {"--trace-keep", "", "N", "keep N rotated files beside FILE, 0 to 999 (default 5)",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view value) {
       return TakeText(&o.trace_keep, value);
     }},
    {"--list-ports", "", "", "print the serial devices found, one a line, and exit",
     OptionsOutcome::LIST_PORTS},
    {"--script", "", "FILE",
     "run the commands of FILE (- for standard input) instead of the screen; exit status 0 "
     "when every expectation held, 1 on the first that did not, 2 for an error in the script",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view value) {
       return TakeText(&o.script, value);
     }},
    {"--junit", "", "FILE", "also write a JUnit XML report of the script to FILE",
     OptionsOutcome::RUN,
     [](TermOptions& o, std::string_view, std::string_view value) {
       return TakeText(&o.junit, value);
     }},
    {"--help", "-h", "", "show this help and exit", OptionsOutcome::HELP},
    {"--version", "", "", "show the version and exit", OptionsOutcome::VERSION},
    {"", "", "", ""},
    {"", "", "",
     "Keys: arrows; Enter = OK; Esc or End = ESC; Delete or Home = DEL; Page Up = ALT;\n"
     "Page Down or * = \"*\" (setup menu); F2 = \"&\" (ALT and DEL); F3 = ESC and ALT;\n"
     "the keypad's digits as the terminal's keypad. F1 shows the key map, F10 quits.\n"
     "\n"
     "Script commands, one a line (# starts a comment):\n"
     "  press KEY, type KEY...  KEY: LEFT RIGHT UP DOWN OK ESC DEL ALT STAR\n"
     "                          ALT+DEL ESC+ALT\n"
     "  expect LINE \"TEXT\"      line 1..4 starts with TEXT (? matches any one cell)\n"
     "  expect-screen           followed by four lines \"TEXT\", top to bottom\n"
     "  expect-lamp red|green off|on|blink\n"
     "  timeout SECONDS         how long an expectation waits (default 5)\n"
     "  snapshot FILE.png, dump, connect, wait-connected, sleep MS"},
}};

// Looks at combinations that no single row can judge. The first refusal wins: "--demo --junit
// r.xml COM3" is told about the device, not about the missing script.
Outcome CheckTogether(TermOptions& options) {
  // A bare DEVICE is caught as well as --port, since both fill options.port.
  if (options.demo && !options.port.empty()) {
    return RefusedOption("--demo and a device exclude each other: the demo brings its own line");
  }
  if (!options.junit.empty() && options.script.empty()) {
    return RefusedOption("--junit writes the report of a script: give --script FILE too");
  }
  // Only the exact "-" is refused, and only without a script; a trace to a named file is fine in
  // both modes.
  if (options.trace == "-" && options.script.empty()) {
    return RefusedOption(
        "--trace -: standard error is the screen's while kx7-term runs; give a file (or use "
        "--script)");
  }
  // Called even when no trace is asked for, so ParseTraceLimits also gets to see a size or count
  // given without --trace.
  const Result<RotationLimits> limits =
      ParseTraceLimits(options.trace, options.trace_max, options.trace_keep);
  // Stored before the outcome is looked at, so trace_limits counts only when the returned outcome
  // is a success.
  options.trace_limits = limits.value;
  return limits;
}

// The parts are the rows, the function for an argument that is no option, and the check of the
// whole set.
constexpr OptionGrammar<TermOptions> GRAMMAR{
    OPTIONS,
    [](TermOptions& o, std::string_view, std::string_view value) {
      return TakeDeviceChoice(&o.port, {}, value);
    },
    CheckTogether};

}  // namespace

TermOptionsResult ParseTermOptions(int argc, const char* const* argv) {
  return ParseOptions(GRAMMAR, argc, argv);
}

std::string TermHelpText() {
  // The literals join into one before OptionsHelp's text is added, so the heading "Options:"
  // stands directly above the rows.
  return "Usage: kx7-term [OPTION]... [DEVICE]\n"
         "       kx7-term --list-ports\n"
         "The TVR-KX7 operator terminal in a text terminal (80 x 24 or larger):\n"
         "mirrors the controller's display, forwards the keypad's keys and shows the\n"
         "two lamps, with the same settings, ports.conf and setup menu as the window\n"
         "(kx7sim). DEVICE, as with --port, names this run's line.\n"
         "\n"
         "Options:\n" +
         OptionsHelp<TermOptions>(OPTIONS);
}

std::string TermVersionText() {
  return VersionText(PROGRAM);
}

std::string TermErrorText(const TermOptionsResult& result) {
  return OptionsErrorText(PROGRAM, result.error);
}

}  // namespace kx7
