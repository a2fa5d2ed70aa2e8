// kx7-server's configuration: the YAML file, the quick forms of the command
// line, and the checks that refuse a bad one before anything starts.
//
// Models the file a site's integrator writes: listen (default
// 127.0.0.1:8470), tls (certificate and key), tokens (holder, a secret file
// of mode 0600 or its SHA-256, the terminals the holder may press keys on),
// state-dir, audit-log, limits, mqtt (handed to the MQTT part's hook) and
// the terminals (name, device, optional station and rate). Every key is
// known or refused; every error names the file and line and what to do.
// Secrets are read here and kept as digests only.
//
// Threading: pure functions of their input (and the files they read).
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/access.h"
#include "server/http_server.h"
#include "server/server_terminal.h"

namespace kx7 {

inline constexpr std::string_view DEFAULT_LISTEN = "127.0.0.1:8470";
inline constexpr std::size_t TERMINALS_HIGHEST = 1024;
// A secret of fewer characters is refused: it could be guessed.
inline constexpr std::size_t SECRET_SHORTEST = 16;

// Where the server listens: an IP address as the socket takes it (no
// brackets, "localhost" as 127.0.0.1) and a port.
struct ListenAddress {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8470;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

struct ServerConfig {
  std::string file;  // where it came from (empty: the command line)
  ListenAddress listen;
  std::optional<TlsFiles> tls;
  std::vector<TokenSpec> tokens;
  std::string state_dir;
  std::string audit_log;  // empty: none
  HttpLimits limits;
  std::vector<TerminalConfig> terminals;  // settings_folder = state_dir/name
  std::optional<YAML::Node> mqtt;         // the mqtt: section as written
};

// What the MQTT part says of its section: empty when good, else what is
// wrong (the parser adds the file and line: the section's, or the line the
// check puts into *line, 1-based, when it can point at the entry).
using MqttSectionCheck = std::function<std::string(const YAML::Node& section, int* line)>;

struct ConfigHooks {
  // Empty: the section is accepted as it is (no publisher in this build).
  MqttSectionCheck mqtt;
};

struct ConfigResult {
  std::optional<ServerConfig> config;
  std::string error;  // "FILE:LINE: what is wrong; what to do"
};

// The state directory when none is configured: $STATE_DIRECTORY (systemd),
// else $XDG_STATE_HOME/kx7-server, else ~/.local/state/kx7-server.
std::string DefaultStateDir();

// "HOST:PORT" ("[::1]:8470", "0.0.0.0:8470", "localhost:8470"); a failure
// (EINVAL) says what the form is.
Result<ListenAddress> ParseListen(std::string_view text);

ConfigResult ParseServerConfig(const std::string& text, const std::string& file,
                               const ConfigHooks& hooks);
ConfigResult LoadServerConfig(const std::string& file, const ConfigHooks& hooks);

// The terminal name the quick form gives a device: its last path part (or
// host and port), other characters as '-'.
std::string NameFromDevice(const std::string& device);

// Whether a listening address reaches beyond this machine.
bool BeyondLoopback(const std::string& address);

}  // namespace kx7
