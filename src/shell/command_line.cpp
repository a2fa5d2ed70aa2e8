#include "shell/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/version.h"
#include "port/port_choice.h"

namespace kx7 {
namespace {

constexpr std::string_view PROGRAM = "kx7sim";

struct OptionRow {
  std::string_view name;        // "--demo"
  std::string_view short_name;  // "-h", or empty
  std::string_view value;       // what the value is, empty for a flag
  std::string_view help;
  CommandLineOutcome outcome;                // RUN for an option that sets a field
  bool CommandLine::*flag = nullptr;         // the field a flag sets, or nullptr
  std::string CommandLine::*text = nullptr;  // the field a value sets, or nullptr
};

constexpr std::array<OptionRow, 8> OPTIONS{{
    {"--demo", "", "",
     "start the virtual controller on a new pseudo-terminal and connect to it\n"
     "(for this run only; ports.conf is not changed)",
     CommandLineOutcome::RUN, &CommandLine::demo},
    {"--trace", "", "FILE",
     "write every frame and each exchange's outcome to FILE as they happen\n"
     "(- for standard error), one line each",
     CommandLineOutcome::RUN, nullptr, &CommandLine::trace},
    {"--trace-max", "", "SIZE",
     "rotate the trace file before it grows past SIZE (bytes, or with k, M, G:\n"
     "64M, 1G): FILE becomes FILE.1, FILE.1 FILE.2 and so on; a FILE there\n"
     "at the start is rotated too",
     CommandLineOutcome::RUN, nullptr, &CommandLine::trace_max},
    {"--trace-keep", "", "N",
     "keep N rotated files beside FILE, 0 to 999 (default 5); the trace takes\n"
     "at most (N + 1) x SIZE",
     CommandLineOutcome::RUN, nullptr, &CommandLine::trace_keep},
    {"--port", "", "DEVICE",
     "connect to DEVICE in this run: a device path (/dev/ttyUSB0,\n"
     "/dev/serial/by-id/...), COM1 to COM24 (its ports.conf line),\n"
     "rfc2217://HOST:PORT or tcp://HOST:PORT; the stored COM port stays\n"
     "as it is unless File > COM... is confirmed",
     CommandLineOutcome::RUN, nullptr, &CommandLine::port},
    {"--list-ports", "", "",
     "print the serial devices found (path, by-id name, USB ids, maker,\n"
     "product, serial number, driver, whether a program holds it) and exit",
     CommandLineOutcome::LIST_PORTS},
    {"--help", "-h", "", "show this help and exit", CommandLineOutcome::HELP},
    {"--version", "", "", "show the version and exit", CommandLineOutcome::VERSION},
}};

const OptionRow* FindOption(std::string_view name) {
  const auto found = std::find_if(OPTIONS.begin(), OPTIONS.end(), [name](const OptionRow& row) {
    return row.name == name || (!row.short_name.empty() && row.short_name == name);
  });
  return found != OPTIONS.end() ? &*found : nullptr;
}

// An argument as a message shows it: quoted, control characters as '?', cut
// when long, so a stray byte cannot garble the terminal.
std::string Shown(std::string_view argument) {
  constexpr std::size_t MAX_SHOWN = 60;
  std::string text = "'";
  for (const char c : argument.substr(0, MAX_SHOWN)) {
    text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (argument.size() > MAX_SHOWN) text += "...";
  return text + "'";
}

CommandLineResult Bad(std::string error) {
  CommandLineResult result;
  result.outcome = CommandLineOutcome::BAD;
  result.error = std::move(error);
  return result;
}

// Sets this run's device from `value`, given as `how` (for the messages).
bool TakePort(std::string_view value, std::string_view how, CommandLineResult& result) {
  if (!result.options.port.empty()) {
    result = Bad("a second device " + Shown(value) + "; give one device only");
    return false;
  }
  Result<std::string> choice = ParsePortChoice(value);
  if (!choice.ok()) {
    result = Bad(std::string(how) + ": " + choice.text);
    return false;
  }
  result.options.port = std::move(choice.value);
  return true;
}

// --trace-max and --trace-keep into the rotation limits.
bool TakeTraceLimits(CommandLineResult& result) {
  CommandLine& options = result.options;
  if (options.trace_max.empty()) {
    if (options.trace_keep.empty()) return true;
    result = Bad("--trace-keep counts the files --trace-max rotates; give --trace-max SIZE too");
    return false;
  }
  if (options.trace.empty() || options.trace == "-") {
    result = Bad("--trace-max rotates a trace file; give --trace FILE too (standard error " +
                 std::string("cannot be rotated)"));
    return false;
  }
  const std::optional<std::uint64_t> size = ParseByteSize(options.trace_max);
  if (!size || *size < ROTATION_MIN_BYTES) {
    result = Bad("--trace-max " + Shown(options.trace_max) +
                 " is not a size of 4k or more; give bytes, or a number with k, M or G (64M)");
    return false;
  }
  options.trace_limits.max_bytes = *size;
  options.trace_limits.keep = ROTATION_DEFAULT_KEEP;
  if (!options.trace_keep.empty()) {
    unsigned keep = 0;
    const std::string& text = options.trace_keep;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), keep);
    if (error != std::errc{} || end != text.data() + text.size() || keep > ROTATION_KEEP_MAX) {
      result = Bad("--trace-keep " + Shown(text) + " is not a number of files from 0 to 999");
      return false;
    }
    options.trace_limits.keep = keep;
  }
  return true;
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
  CommandLineResult result;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      if (argument.empty()) return Bad("an empty argument; give a device or an option");
      if (!TakePort(argument, "the device", result)) return result;
      continue;
    }
    const std::size_t equals =
        argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
    const std::string_view name = argument.substr(0, equals);
    const OptionRow* row = FindOption(name);
    if (row == nullptr) return Bad("unknown option " + Shown(name));
    if (row->value.empty() && equals != std::string_view::npos) {
      return Bad("option " + Shown(row->name) + " takes no value");
    }
    if (row->outcome != CommandLineOutcome::RUN) {
      result.outcome = row->outcome;
      return result;
    }
    if (row->flag != nullptr) result.options.*(row->flag) = true;
    if (row->text != nullptr) {
      // "--name=value", or the next argument as it stands ("-" included).
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      }
      if (value.empty()) {
        return Bad("option " + Shown(row->name) + " needs a value (" + std::string(row->value) +
                   ")");
      }
      if (row->text == &CommandLine::port) {
        if (!TakePort(value, row->name, result)) return result;
      } else {
        result.options.*(row->text) = std::string(value);
      }
    }
  }
  if (result.options.demo && !result.options.port.empty()) {
    return Bad("--demo and a device exclude each other: the demo brings its own line");
  }
  if (!TakeTraceLimits(result)) return result;
  return result;
}

std::string CommandLineHelpText() {
  std::string text =
      "Usage: kx7sim [OPTION]... [DEVICE]\n"
      "The TVR-KX7 operator terminal on a PC: mirrors the controller's display,\n"
      "forwards the keypad's keys and shows the two lamps. The serial port is\n"
      "chosen in File > COM...; COMn is /dev/ttyS<n-1> unless\n"
      "~/.config/Kelvo/ports.conf says otherwise. DEVICE, as with --port,\n"
      "names this run's line instead.\n"
      "\n"
      "Options:\n";
  for (const OptionRow& row : OPTIONS) {
    std::string names = "  ";
    if (!row.short_name.empty()) {
      names += row.short_name;
      names += ", ";
    }
    names += row.name;
    if (!row.value.empty()) {
      names += '=';
      names += row.value;
    }
    constexpr std::size_t HELP_COLUMN = 20;
    std::string_view help = row.help;
    bool first = true;
    while (!help.empty()) {
      const std::size_t newline = help.find('\n');
      const std::string_view line = help.substr(0, newline);
      std::string lead = first ? names : std::string();
      lead.resize(std::max(lead.size() + (first ? 2 : 0), HELP_COLUMN), ' ');
      text += lead + std::string(line) + "\n";
      first = false;
      help = newline == std::string_view::npos ? std::string_view{} : help.substr(newline + 1);
    }
  }
  text +=
      "\n"
      "Keys, menus and zoom are listed in the window under ? > Keys...\n"
      "Network targets: rfc2217:// sets the line's rate and format through the\n"
      "device server (ser2net's telnet(rfc2217) accepter); tcp:// carries the\n"
      "bytes only and runs at the rate the server's line is set to.\n"
      "Exit status: 0 after a normal end, 1 when the demo cannot start, the\n"
      "trace file cannot be written or the devices cannot be listed, 2 for a\n"
      "command line that cannot be used.\n";
  return text;
}

std::string CommandLineVersionText() {
  return std::string(PROGRAM) + " " + PROGRAM_VERSION +
         "\nCopyright (c) The Kelvo terminal team. MIT licence.\n";
}

std::string CommandLineErrorText(const CommandLineResult& result) {
  return std::string(PROGRAM) + ": " + result.error + "\nTry '" + std::string(PROGRAM) +
         " --help'.\n";
}

}  // namespace kx7
