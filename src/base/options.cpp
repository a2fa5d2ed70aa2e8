/*
 * Builds the texts of a command line (help rows, version, refusals) and looks options up in the
 * table. The templates of options.h use it: WalkOptions finds a row with FindOptionShape and
 * quotes what it refuses, while OptionsHelp passes the result of OptionNames to HelpRowText, row
 * by row. No state is kept between calls.
 */
#include "base/options.h"

#include "base/version.h"

namespace kx7 {
namespace {

constexpr std::size_t HELP_WIDTH = 80;
constexpr std::size_t HELP_COLUMN = 24;
constexpr std::size_t MAX_SHOWN = 60;

// `text` as lines of at most `width` characters, broken at spaces; an
// explicit line break starts a new line.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width) {
  // A word longer than `width` is not cut but gets a line to itself. Two line breaks in a row give
  // an empty line; one at the very end adds none.
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view paragraph = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    std::string line;
    while (!paragraph.empty()) {
      const std::size_t space = paragraph.find(' ');
      const std::string_view word = paragraph.substr(0, space);
      paragraph =
          space == std::string_view::npos ? std::string_view{} : paragraph.substr(space + 1);
      // The 1 is the joining space: at width 56, a line of 50 still takes a word of 5 but not one
      // of 6.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(std::move(line));
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string QuotedArgument(std::string_view argument) {
  std::string text = "'";
  for (const char c : argument.substr(0, MAX_SHOWN)) {
    // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is signed and
    // turn into '?'.
    text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (argument.size() > MAX_SHOWN) text += "...";
  text += '\'';
  return text;
}

std::string OptionsErrorText(std::string_view program, std::string_view error) {
  std::string text(program);
  text += ": ";
  text += error;
  text += "\nTry '";
  text += program;
  text += " --help'.\n";
  return text;
}

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += ' ';
  text += PROGRAM_VERSION;
  text += "\nCopyright (c) The Kelvo terminal team. MIT licence.\n";
  return text;
}

std::string OptionNames(std::string_view name, std::string_view short_name,
                        std::string_view value) {
  std::string names = "  ";
  if (!short_name.empty()) {
    names += short_name;
    names += ", ";
  }
  names += name;
  if (!value.empty()) {
    names += ' ';
    names += value;
  }
  return names;
}

std::string HelpRowText(const std::string& names, std::string_view help) {
  if (names.empty()) return help.empty() ? "\n" : "\n" + std::string(help) + "\n";
  std::string text;
  const std::vector<std::string> lines = Wrapped(help, HELP_WIDTH - HELP_COLUMN);
  std::size_t first = 0;
  // At least two spaces part names and help: names of 22 characters still share the line, 23 do
  // not. "  -h, --help" has 12 and gets 12 spaces.
  if (names.size() + 2 > HELP_COLUMN) {
    text += names + "\n";  // a long name has its help on the lines below
  } else if (!lines.empty()) {
    text += names + std::string(HELP_COLUMN - names.size(), ' ') + lines[0] + "\n";
    first = 1;
  } else {
    text += names + "\n";
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += std::string(HELP_COLUMN, ' ') + lines[i] + "\n";
  }
  return text;
}

Outcome RefusedOption(std::string text) {
  return Outcome::Failed(std::make_error_code(std::errc::invalid_argument), std::move(text));
}

int FindOptionShape(std::span<const OptionShape> shapes, std::string_view name) {
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const OptionShape& shape = shapes[i];
    // A heading has no name to match, but it still counts in the index, which the caller uses on
    // its own rows.
    if (shape.name.empty()) continue;
    if (shape.name == name || (!shape.short_name.empty() && shape.short_name == name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace kx7
