// The `mqtt:` section of kx7-server's configuration: which broker the server
// publishes its terminals to, as whom, under which topic prefix, and which
// terminals take keys from the broker.
//
// Models the settings and their checks only (the broker URL, the prefix as an
// MQTT topic, the password file's mode and the TLS files); it does not
// connect to anything. A section that does not hold is refused with the
// file's line and what to do, never half taken.
//
//   mqtt:
//     broker: mqtt://127.0.0.1:1883      # or mqtts://HOST[:PORT] (TLS)
//     client-id: site-north              # default: kx7-server-SERVER-NAME
//     user: kx7                          # optional
//     password-file: /etc/kx7/mqtt.password   # mode 0600, needs user
//                                        # (relative paths: beside the file)
//     prefix: kx7/site-north             # default: kx7/SERVER-NAME
//     keys: ["boiler-*"]                 # terminals that take keys; none by default
//     keep-alive: 15                     # seconds, 5 to 600
//     ca-file: /etc/kx7/broker-ca.pem    # mqtts: the broker's CA (default: the system's)
//     certificate: /etc/kx7/client.pem   # mqtts: a client certificate and its key
//     key: /etc/kx7/client.key
//
// Threading: plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace YAML {
class Node;
}

namespace kx7 {

struct MqttSettings {
  bool tls = false;  // mqtts://
  std::string host;
  std::uint16_t port = 1883;
  std::string client_id;
  std::string user;
  std::string password;  // the password file's content; never logged
  std::string password_file;
  std::string prefix;                  // no '+', '#', empty level or '/' at either end
  std::vector<std::string> key_globs;  // fnmatch patterns of terminal names
  std::uint16_t keep_alive_s = 15;
  std::string ca_file;  // mqtts: empty for the system's CA folder
  std::string certificate;
  std::string key;

  // "mqtt://127.0.0.1:1883", for what the server says (no user or password).
  [[nodiscard]] std::string BrokerText() const;
};

struct MqttSettingsResult {
  std::optional<MqttSettings> settings;
  std::string error;    // "FILE:LINE: mqtt: ...; what to do" when refused
  std::string problem;  // the same without the file and line
  int line = 0;         // the line of the file it is at (0: not known)
};

// The section `node` of the file `file_name` (for the error texts, and
// the folder relative paths are taken from); `server_name` makes the default
// client id and prefix (the host's name).
MqttSettingsResult ParseMqttSettings(const YAML::Node& node, const std::string& file_name,
                                     const std::string& server_name);

// The broker URL alone: mqtt://HOST[:PORT] or mqtts://HOST[:PORT], taken
// into `settings` when it holds; else EINVAL and what is wrong.
Outcome ParseBrokerUrl(std::string_view url, MqttSettings* settings);

// No error when `prefix` can stand in front of "/NAME/state", else EINVAL and
// why not.
Outcome CheckTopicPrefix(std::string_view prefix);

}  // namespace kx7
