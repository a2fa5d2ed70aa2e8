// kx7-server's command line.
//
// Models the three ways to start it: --config FILE (the site's file),
// --demo N (N virtual controllers on pseudo-terminals and terminals
// demo-1 ... demo-N), and DEVICE... (a terminal for each device, named from
// the device); --listen ADDR:PORT overrides the listening address of any of
// them. Every value is checked; a bad one gives a sentence that names it
// and what is allowed.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx7 {

inline constexpr int DEMO_TERMINALS_HIGHEST = 256;

struct ServerOptions {
  std::string config_file;
  int demo = 0;
  std::vector<std::string> devices;
  std::optional<std::string> listen;
  std::string state_dir;  // --state-dir: for the quick forms
};

enum class ServerOutcome : std::uint8_t { RUN, HELP, VERSION, BAD };

struct ServerOptionsResult {
  ServerOutcome outcome = ServerOutcome::RUN;
  ServerOptions options;
  std::string error;
};

ServerOptionsResult ParseServerOptions(int argc, const char* const* argv);
std::string ServerHelpText();

}  // namespace kx7
