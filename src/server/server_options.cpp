/*
 * Turns the argument array into options and an outcome, and opens no file or device while doing
 * so. One pass from left to right sorts arguments into devices and options and stops at the first
 * fault, --help or --version. Only after the whole line is read does it check that exactly one way
 * to start was given. A caller must look at the outcome before it uses the options.
 */
#include "server/server_options.h"

#include <charconv>
#include <string_view>

namespace kx7 {

std::string ServerHelpText() {
  return "Usage: kx7-server [OPTION]... [DEVICE]...\n"
         "Serves the terminals of a site's controllers over HTTP and WebSocket.\n"
         "\n"
         "  --config FILE        read the configuration (YAML) from FILE; SIGHUP reads it again\n"
         "  --demo N             start N virtual controllers and terminals demo-1 ... demo-N\n"
         "  --listen ADDR:PORT   listen there (default 127.0.0.1:8470)\n"
         "  --state-dir DIR      keep the terminals' settings in DIR (quick forms)\n"
         "  --help               show this text and exit\n"
         "  --version            show the version and exit\n"
         "\n"
         "DEVICE is a device path, COMn, rfc2217://HOST:PORT or tcp://HOST:PORT; each gets a\n"
         "terminal named after it. Without tokens in the configuration the server is read-only.\n"
         "Exit status: 0 after a clean stop, 1 when the server could not run, 2 for a bad\n"
         "command line or configuration.\n";
}

ServerOptionsResult ParseServerOptions(int argc, const char* const* argv) {
  ServerOptionsResult result;
  ServerOptions& options = result.options;
  // Marks the shared result as bad and returns a copy, so a fault is one return statement.
  const auto bad = [&](std::string text) {
    result.outcome = ServerOutcome::BAD;
    result.error = std::move(text);
    return result;
  };
  bool options_end = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    // A lone "-" counts as a device, and after "--" so does text that begins with a dash.
    if (options_end || !argument.starts_with("-") || argument == "-") {
      options.devices.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    // Returns at once, so later faults go unseen: "--help --nonsense" shows the help, the reverse
    // order is an error.
    if (argument == "--help" || argument == "-h") {
      result.outcome = ServerOutcome::HELP;
      return result;
    }
    if (argument == "--version") {
      result.outcome = ServerOutcome::VERSION;
      return result;
    }
    std::string_view name = argument;
    std::optional<std::string_view> value;
    // Only the first '=' splits: --config=a=b gives the value a=b.
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const bool known =
        name == "--config" || name == "--demo" || name == "--listen" || name == "--state-dir";
    if (!known) return bad("unknown option " + std::string(name) + "; see kx7-server --help");
    if (!value) {
      if (index + 1 >= argc) return bad(std::string(name) + " needs a value");
      // The next argument is the value even if it begins with a dash; the increment keeps the loop
      // from reading it again.
      value = argv[++index];
    }
    if (name == "--config") {
      options.config_file = std::string(*value);
    } else if (name == "--listen") {
      options.listen = std::string(*value);
    } else if (name == "--state-dir") {
      options.state_dir = std::string(*value);
    } else {
      int count = 0;
      const auto [end, failed] =
          std::from_chars(value->data(), value->data() + value->size(), count);
      // The end test refuses "4x", the range refuses 0 and 257, and a number too large for int
      // comes back in failed.
      if (failed != std::errc{} || end != value->data() + value->size() || count < 1 ||
          count > DEMO_TERMINALS_HIGHEST) {
        return bad("--demo takes a number of terminals from 1 to 256, not \"" +
                   std::string(value->substr(0, 32)) + "\"");
      }
      options.demo = count;
    }
  }
  // "--demo 3 /dev/ttyS0" counts two forms and is refused. --listen and --state-dir do not count,
  // so either alone leaves nothing to serve.
  const int forms = (options.config_file.empty() ? 0 : 1) + (options.demo > 0 ? 1 : 0) +
                    (options.devices.empty() ? 0 : 1);
  if (forms > 1) return bad("give one of --config FILE, --demo N or DEVICE...");
  if (forms == 0) {
    return bad(
        "nothing to serve: give --config FILE, --demo N or DEVICE...; see kx7-server --help");
  }
  return result;
}

}  // namespace kx7
