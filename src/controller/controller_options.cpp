/*
 * Turns the command line into ControllerOptions, using one table for both the parsing and the
 * option list in the help. A row's handler passes the option's name and value to a parser such as
 * Number, Rate or Percent, which stores the result or returns a refusal that names the option.
 * CheckTogether then holds the rules that span several options, and reaches ParseOptions with the
 * table in one grammar. Where a value alone cannot show that its option was given, the handler
 * also sets a `_given` flag. The help's prose is written by hand and has to follow changes in
 * behaviour.
 */
#include "controller/controller_options.h"

#include <array>
#include <string_view>

namespace kx7 {
namespace {

using Row = OptionRow<ControllerOptions>;

std::string Quoted(std::string_view value) {
  return QuotedArgument(value);
}

// Takes decimal digits only: no sign, blank or prefix. *out is written only on success. `max` must
// be at least 9, or `max - digit` below could wrap; the callers pass 1000, 9999 and UINT64_MAX.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t* out) {
  // UINT64_MAX has 20 digits, so a longer text is refused even if it only has leading zeros.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. With max 1000 and value 100, a further 0 passes
    // because 100 is not above 1000 / 10, while a further 1 fails because 999 / 10 is 99.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// A whole number in [min, max]; the message names the option and the range.
template <typename T>
Outcome Number(std::string_view option, std::string_view text, std::uint64_t min, std::uint64_t max,
               T* out) {
  // Parsed against the full 64 bits rather than `max`, so that 70000 for a limit of 60000 gets the
  // message with the range.
  std::uint64_t value = 0;
  if (!ParseUnsigned(text, UINT64_MAX, &value)) {
    return RefusedOption(std::string(option) + ": " + Quoted(text) + " is not a whole number");
  }
  // The caller's `max` must fit in T, because the cast below would cut a larger value without
  // notice.
  if (value < min || value > max) {
    // The text is known to be all digits here, so it goes into the message without quoting.
    return RefusedOption(std::string(option) + ": " + std::string(text) + " is out of range (" +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
  }
  *out = static_cast<T>(value);
  return {};
}

Outcome Rate(std::string_view option, std::string_view text, std::int32_t* out) {
  std::uint64_t value = 0;
  // The INT32_MAX test has to come before the cast: 4294976896 would otherwise shrink to 9600 and
  // pass as a known rate.
  if (!ParseUnsigned(text, UINT64_MAX, &value) || value > INT32_MAX ||
      !ControllerRateSupported(static_cast<std::int32_t>(value))) {
    // The rates in this message are typed out, so they must be kept in step with
    // ControllerRateSupported.
    return RefusedOption(std::string(option) + ": " + Quoted(text) +
                         " is not a rate the controller knows (4800, 9600, 19200, 38400 or 57600)");
  }
  *out = static_cast<std::int32_t>(value);
  return {};
}

// 0 to 100 with up to four decimals, as parts per million.
Outcome Percent(std::string_view option, std::string_view text, std::uint32_t* out) {
  // Without a point, find gives npos and substr(0, npos) is the whole text. Digits are needed on
  // both sides of a point: ".5" and "5." are both refused.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  std::uint64_t units = 0;
  std::uint64_t decimals = 0;
  const bool fraction_ok =
      point == std::string_view::npos ||
      (!fraction.empty() && fraction.size() <= 4 && ParseUnsigned(fraction, 9999, &decimals));
  // The limit is 1000 and not 100 so that a value such as 150 reaches the clearer "above 100 per
  // cent" message below.
  if (!ParseUnsigned(whole, 1000, &units) || !fraction_ok) {
    return RefusedOption(std::string(option) + ": " + Quoted(text) +
                         " is not a share in per cent (0 to 100, up to four decimals)");
  }
  // Scales the decimals to four places by the length of the text, not by the value, so leading
  // zeros count: "1.05" has decimals 5 and length 2, which gives 500.
  for (std::size_t i = fraction.size(); i < 4; ++i) decimals *= 10;
  // One per cent is 10000 parts per million, so "1.05" becomes 10500.
  const std::uint64_t ppm = units * 10000 + decimals;
  // Tested on the sum, since whole and decimals can each be in range while 100.0001 gives 1000001.
  if (ppm > FAULT_PPM_ALL) {
    return RefusedOption(std::string(option) + ": " + std::string(text) + " is above 100 per cent");
  }
  *out = static_cast<std::uint32_t>(ppm);
  return {};
}

// Reads one to four hexadecimal digits in either case, most significant first; fewer than four are
// fine, so "201" equals "0201".
Outcome TypeWord(std::string_view option, std::string_view text, std::uint16_t* out) {
  std::string_view digits = text;
  // The prefix goes only if something follows it. A bare "0x" stays whole and is refused for its
  // x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  unsigned value = 0;
  bool ok = !digits.empty() && digits.size() <= 4;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    // A bad character only marks the text as refused and counts as 0; the loop runs on, and
    // `value` is not used unless `ok` still holds.
    if (digit < 0) ok = false;
    // For "0201" the value goes 0, 2, 32, 513, which is 0x0201.
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  if (!ok) {
    return RefusedOption(std::string(option) + ": " + Quoted(text) +
                         " is not a hexadecimal word (0000 to FFFF, 0x allowed)");
  }
  *out = static_cast<std::uint16_t>(value);
  return {};
}

// The parser refuses an empty value before it gets here.
Outcome Text(std::string_view /*option*/, std::string_view text, std::string* out) {
  *out = text;
  return {};
}

constexpr std::uint64_t MS_MAX = 86400000;  // a day
// Stays below 4294967296, so a count also fits an unsigned 32-bit field.
constexpr std::uint64_t COUNT_MAX = 4000000000;

// Short name for the outcome of the rows that set an option; --help and --version have their own
// outcomes and no handler.
constexpr OptionsOutcome RUN = OptionsOutcome::RUN;

// The columns are long name, short name, name of the value, help text, outcome and handler. An
// empty value name goes with a handler that ignores its value. Rows without a name carry only
// text, such as the headings. The handlers capture nothing, so the table can be a compile-time
// constant. The row count is part of the type: adding a row means raising the 26, or the table
// does not compile.
constexpr std::array<Row, 26> OPTION_ROWS{{
    {"", "", "", "Line:"},
    {"--device", "", "PATH", "use this serial device (raw 8N1) instead of a new pseudo-terminal",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Text(n, v, &o.device);
     }},
    {"--link", "", "PATH",
     "make PATH a symbolic link to the line while the controller runs (removed at exit): a "
     "stable name for ports.conf",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Text(n, v, &o.link_path);
     }},
    {"--path-file", "", "FILE", "also write the line's path to FILE (removed at exit)", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Text(n, v, &o.path_file);
     }},
    {"--rate", "", "BAUD",
     "the rate the controller starts at: 4800, 9600, 19200, 38400 or 57600 (default 9600)", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Rate(n, v, &o.rate);
     }},
    {"--max-rate", "", "BAUD",
     "the highest rate a rate change may ask for; above 19200 the rate query announces the high "
     "rates (default 57600)",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Rate(n, v, &o.controller.max_rate);
     }},
    {"--no-pacing", "", "",
     "take each request as soon as it is in and send each reply at once, instead of at the line "
     "rate (10 bits a byte both ways)",
     RUN,
     [](ControllerOptions& o, std::string_view, std::string_view) {
       o.pacing = false;
       return Outcome{};
     }},
    {"--reply-delay", "", "MS", "wait MS milliseconds before each reply (default 0)", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Number(n, v, 0, 60000, &o.reply_delay_ms);
     }},
    {"", "", "", "Controller:"},
    {"--station", "", "N",
     "the controller's station number, 0 to 8 (default 0); it answers the type, rate and access "
     "queries at station 0 as well",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Number(n, v, 0, 8, &o.controller.station);
     }},
    {"--type", "", "WORD", "the type word answered to the type query, hexadecimal (default 0x0201)",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // The word has a default that a user may also type, so only this flag tells CheckTogether
       // that the option was given.
       o.type_given = true;
       return TypeWord(n, v, &o.controller.type_word);
     }},
    {"--type-1", "", "",
     "be a station of type 1: refuse the type query with code 6 and know commands 22, 24, 35, 34 "
     "and 10",
     RUN,
     [](ControllerOptions& o, std::string_view, std::string_view) {
       o.controller.type_1 = true;
       return Outcome{};
     }},
    {"--password", "", "",
     "refuse the display and the access check with code 101 until unlocked (send SIGUSR1 to lock "
     "or unlock)",
     RUN,
     [](ControllerOptions& o, std::string_view, std::string_view) {
       o.controller.password = true;
       return Outcome{};
     }},
    {"--password-for", "", "MS",
     "like --password, but unlock by itself MS milliseconds after the start", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // Stores the time only and leaves `password` as it is; the two fields are set
       // independently.
       return Number(n, v, 1, MS_MAX, &o.controller.password_for_ms);
     }},
    {"", "", "", "Faults (for testing the terminal):"},
    {"--corrupt-percent", "", "P",
     "corrupt one byte in P per cent of the replies (0 to 100, decimals allowed)", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // Kept as parts per million, so 0.5 per cent is stored as 5000.
       return Percent(n, v, &o.faults.corrupt_ppm);
     }},
    {"--drop-percent", "", "P", "lose P per cent of the bytes on the line, both ways", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Percent(n, v, &o.faults.drop_ppm);
     }},
    {"--silent-after", "", "N", "after N replies answer nothing ...", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // The minimum of 1 leaves 0 free to mean "not given", which CheckTogether relies on.
       return Number(n, v, 1, COUNT_MAX, &o.faults.silent_after);
     }},
    {"--silent-for", "", "MS", "... for MS milliseconds, then answer again (default: for good)",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       o.silent_for_given = true;
       return Number(n, v, 1, MS_MAX, &o.faults.silent_for_ms);
     }},
    {"--close-after", "", "N", "close the line after N replies and exit", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       return Number(n, v, 1, COUNT_MAX, &o.faults.close_after);
     }},
    {"--seed", "", "N",
     "seed of the faults (default: from the clock; the log and standard error name the seed "
     "used)",
     RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // Any 64-bit number, 0 included, is a valid seed, so no value could stand for "not given"
       // and the flag has to say it.
       o.seed_given = true;
       return Number(n, v, 0, UINT64_MAX, &o.faults.seed);
     }},
    {"", "", "", "Output:"},
    {"--log", "", "FILE", "log every frame to FILE, or to standard error with -", RUN,
     [](ControllerOptions& o, std::string_view n, std::string_view v) {
       // A "-" is stored as it stands; telling it from a file name is left to the code that opens
       // the log.
       return Text(n, v, &o.log_path);
     }},
    {"--help", "-h", "", "show this help and exit", OptionsOutcome::HELP},
    {"--version", "", "", "show the version and exit", OptionsOutcome::VERSION},
    {"", "", "", ""},
}};

// The checks that concern more than one option.
Outcome CheckTogether(ControllerOptions& options) {
  if (options.type_given && options.controller.type_1) {
    return RefusedOption(
        "--type and --type-1 exclude each other (a station of type 1 has no type word)");
  }
  // Defaults take part as well: --max-rate 4800 alone is refused, because the starting rate is
  // still 9600, so --rate has to be lowered with it.
  if (options.rate > options.controller.max_rate) {
    return RefusedOption("--rate " + std::to_string(options.rate) + " is above --max-rate " +
                         std::to_string(options.controller.max_rate));
  }
  // Here 0 means that --silent-after was not given, as its row accepts nothing below 1.
  if (options.silent_for_given && options.faults.silent_after == 0) {
    return RefusedOption("--silent-for needs --silent-after (when to fall silent)");
  }
  return {};
}

}  // namespace

ControllerOptionsResult ParseControllerOptions(int argc, const char* const* argv) {
  // Ties the table and the joint check together at compile time; walking through argv is left to
  // ParseOptions.
  constexpr OptionGrammar<ControllerOptions> GRAMMAR{OPTION_ROWS, nullptr, CheckTogether};
  return ParseOptions(GRAMMAR, argc, argv);
}

std::string ControllerHelpText() {
  std::string text =
      "Usage: kx7-controller [OPTION]...\n"
      "A virtual controller for the KX7 terminal. It answers the terminal's\n"
      "requests on a new pseudo-terminal (or on a serial device) and runs a demo\n"
      "program on the terminal's display, keys and lamps.\n"
      "\n"
      "It prints \"kx7-controller: listening on PATH\" on standard output; let the\n"
      "terminal open PATH, or better a stable name made with --link LINK (for\n"
      "example with the line COM1 = LINK in ~/.config/Kelvo/ports.conf): a\n"
      "pseudo-terminal's number passes to another program once this one ends.\n"
      "It runs until Ctrl+C or SIGTERM, or until\n"
      "--close-after. SIGUSR1 locks or unlocks the password.\n"
      "\n"
      "Demo keys: the arrows turn the pages, ESC goes back to page 1, OK\n"
      "acknowledges the alarm (red lamp) or, on the SETPOINT page, edits the\n"
      "limit; ALT starts and stops the process (green lamp blinks while it\n"
      "runs), ALT+DEL clears the counter, ESC+ALT tests the lamps.\n";
  // The option list is made from the rows, so a new option shows up here without a change to this
  // function.
  text += OptionsHelp<ControllerOptions>(OPTION_ROWS);
  text +=
      "Exit status: 0 after Ctrl+C, SIGTERM or --close-after; 1 when the line\n"
      "cannot be opened or fails; 2 for a bad option.\n";
  return text;
}

}  // namespace kx7
