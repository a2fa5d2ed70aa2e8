// The command line of every program: one table-driven parser, its help
// text and its messages.
//
// Models what a user of kx7sim, kx7-term and kx7-controller types after the
// program's name. Each program lists its options in one table (name, short
// form, value, help, what it ends in, how its value is taken), so --help and
// the parser never disagree and the three programs behave alike: options
// are "--name", "--name=value" or "--name value" ("-h" for --help); "--"
// ends the options; a value is taken as it stands ("-" included); an option
// without a value refuses one ("--version=1"); an unknown option, a missing
// value and a stray argument are said the same way, quoted, with control
// characters shown as '?'. The first of --help, --version and --list-ports
// ends the parse with its outcome. The help is wrapped to 80 columns. It does
// not act on the options: the programs do.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kx7 {

// How a command line ends: run, answer (help, version, the serial devices)
// without running, or refuse it.
enum class OptionsOutcome : std::uint8_t { RUN, HELP, VERSION, LIST_PORTS, BAD };

// The exit status for a command line that cannot be used.
inline constexpr int COMMAND_LINE_USAGE_STATUS = 2;

// Takes one value into the options: no error, or RefusedOption with one
// sentence without the program's name (or the Outcome of the operation it
// asked, EINVAL with its words). `name` is the option as the table has it,
// for the message.
template <class Options>
using TakeOption = Outcome (*)(Options& options, std::string_view name, std::string_view value);

template <class Options>
struct OptionRow {
  std::string_view name;                         // "--demo"; empty: a heading of the help ("Line:")
  std::string_view short_name;                   // "-h", or empty
  std::string_view value;                        // "FILE"; empty for an option without a value
  std::string_view help;                         // one paragraph, wrapped by the help text
  OptionsOutcome outcome = OptionsOutcome::RUN;  // HELP, VERSION or LIST_PORTS end the parse
  TakeOption<Options> take = nullptr;            // RUN: takes the value (or sets the switch)
};

template <class Options>
struct OptionGrammar {
  std::span<const OptionRow<Options>> rows;
  // Takes an argument that is not an option (a device); null: none allowed.
  TakeOption<Options> operand = nullptr;
  // The rules that concern more than one option, after the parse (it may
  // also turn values given as text into what they stand for); may be null.
  Outcome (*check)(Options& options) = nullptr;
};

template <class Options>
struct ParsedOptions {
  OptionsOutcome outcome = OptionsOutcome::RUN;
  Options options{};
  std::string error;  // BAD: what is wrong, one sentence
};

// An argument as a message shows it: quoted, control characters as '?', cut
// after 60 characters, so a stray byte cannot garble the user's terminal.
std::string QuotedArgument(std::string_view argument);

// "PROGRAM: ERROR" and "Try 'PROGRAM --help'.", two lines.
std::string OptionsErrorText(std::string_view program, std::string_view error);

// "PROGRAM VERSION" and the licence line.
std::string VersionText(std::string_view program);

// The words of a parse, without the table's types (the template below is a
// thin layer over this).
struct OptionShape {
  std::string_view name;
  std::string_view short_name;
  std::string_view value;  // empty: takes none
  OptionsOutcome outcome = OptionsOutcome::RUN;
};

// One step of the walk over argv: an option with its value, or an operand.
struct OptionStep {
  int row = -1;  // the row of the option, or -1 for an operand
  std::string_view value;
};

// A command line refused: EINVAL with what is wrong, one sentence.
Outcome RefusedOption(std::string text);

// Walks argv[1..argc-1] against `shapes`, calling `step(step)` for each
// option or operand (a failure stops the walk with its words). The outcome
// (RUN, or the outcome row that ended the walk), or the failure of a line
// that cannot be used (BAD).
template <class Step>
Result<OptionsOutcome> WalkOptions(std::span<const OptionShape> shapes, int argc,
                                   const char* const* argv, Step step);

// The options part of a help text: each row's names at the left, its help
// wrapped beside them, a heading row as a line of its own, 80 columns at most.
template <class Options>
std::string OptionsHelp(std::span<const OptionRow<Options>> rows);

template <class Options>
ParsedOptions<Options> ParseOptions(const OptionGrammar<Options>& grammar, int argc,
                                    const char* const* argv);

// ---- implementation ----

// The names column of a row: "  -h, --help", "  --trace FILE".
std::string OptionNames(std::string_view name, std::string_view short_name, std::string_view value);
// One row of the help: `names` and `help` wrapped beside it; a row without
// names is a heading.
std::string HelpRowText(const std::string& names, std::string_view help);
// Finds the row of `argument` (without a value); -1 for none.
int FindOptionShape(std::span<const OptionShape> shapes, std::string_view name);

template <class Step>
Result<OptionsOutcome> WalkOptions(std::span<const OptionShape> shapes, int argc,
                                   const char* const* argv, Step step) {
  const auto stopped = [](Outcome refused) {
    return Result<OptionsOutcome>::Failed(refused.error, std::move(refused.text));
  };
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      if (Outcome taken = step(OptionStep{-1, argument}); !taken.ok()) return stopped(taken);
      continue;
    }
    const std::size_t equals =
        argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
    const std::string_view name = argument.substr(0, equals);
    const int row = FindOptionShape(shapes, name);
    if (row < 0) return stopped(RefusedOption("unknown option " + QuotedArgument(name)));
    const OptionShape& shape = shapes[static_cast<std::size_t>(row)];
    if (shape.value.empty() && equals != std::string_view::npos) {
      return stopped(RefusedOption("option " + QuotedArgument(shape.name) + " takes no value"));
    }
    if (shape.outcome != OptionsOutcome::RUN) return Result<OptionsOutcome>::Of(shape.outcome);
    std::string_view value;
    if (!shape.value.empty()) {
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      }
      if (value.empty()) {
        return stopped(RefusedOption("option " + QuotedArgument(shape.name) + " needs a value (" +
                                     std::string(shape.value) + ")"));
      }
    }
    if (Outcome taken = step(OptionStep{row, value}); !taken.ok()) return stopped(taken);
  }
  return Result<OptionsOutcome>::Of(OptionsOutcome::RUN);
}

template <class Options>
std::string OptionsHelp(std::span<const OptionRow<Options>> rows) {
  std::string text;
  for (const OptionRow<Options>& row : rows) {
    text += HelpRowText(
        row.name.empty() ? std::string() : OptionNames(row.name, row.short_name, row.value),
        row.help);
  }
  return text;
}

template <class Options>
ParsedOptions<Options> ParseOptions(const OptionGrammar<Options>& grammar, int argc,
                                    const char* const* argv) {
  std::vector<OptionShape> shapes;
  shapes.reserve(grammar.rows.size());
  for (const OptionRow<Options>& row : grammar.rows) {
    shapes.push_back({row.name, row.short_name, row.value, row.outcome});
  }
  ParsedOptions<Options> result;
  const auto step = [&](const OptionStep& at) {
    if (at.row < 0 && grammar.operand == nullptr) {
      return RefusedOption("unexpected argument " + QuotedArgument(at.value));
    }
    const OptionRow<Options>* row =
        at.row < 0 ? nullptr : &grammar.rows[static_cast<std::size_t>(at.row)];
    const TakeOption<Options> take = row == nullptr ? grammar.operand : row->take;
    if (take == nullptr) return Outcome{};
    return take(result.options, row == nullptr ? std::string_view() : row->name, at.value);
  };
  Result<OptionsOutcome> walked =
      WalkOptions(std::span<const OptionShape>(shapes), argc, argv, step);
  if (!walked.ok()) {
    result.outcome = OptionsOutcome::BAD;
    result.error = std::move(walked.text);
    return result;
  }
  result.outcome = walked.value;
  if (result.outcome == OptionsOutcome::RUN && grammar.check != nullptr) {
    if (Outcome checked = grammar.check(result.options); !checked.ok()) {
      result.outcome = OptionsOutcome::BAD;
      result.error = std::move(checked.text);
    }
  }
  return result;
}

}  // namespace kx7
