/*
 * Turns the YAML section for the MQTT broker into checked settings, or into one error text with
 * the file's line. ParseMqttSettings walks the section's keys once and fills a local MqttSettings;
 * rules that join two keys (user with password file, TLS files with an mqtts URL) wait until the
 * walk is over, because the keys may come in any order. ParseBrokerUrl and CheckTopicPrefix return
 * an empty text for success and words for a failure, which ParseMqttSettings wraps with the file
 * name and line. The first problem found ends the work.
 */
#include "server/mqtt_config.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <set>

#include "base/report.h"
#include "base/result.h"
#include "base/secret_file.h"

namespace kx7 {
namespace {

constexpr std::size_t MAX_PREFIX_BYTES = 200;
constexpr std::size_t MAX_CLIENT_ID_BYTES = 128;

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool NameGlobCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '*' || c == '?' || c == '[' || c == ']' || c == '!';
}

// A scalar, or EINVAL with words naming the key.
Result<std::string> Scalar(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) {
    return Result<std::string>::Failed(std::make_error_code(std::errc::invalid_argument),
                                       key + " must be a single value");
  }
  return Result<std::string>::Of(node.Scalar());
}

// Gives an empty text when the file can be read. It tests the permission without opening the file,
// so whoever opens it later must still handle a failure.
std::string CheckReadableFile(const std::string& what, const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return "cannot read " + what + " " + path + " (" + ErrorText(errno) +
           "); check the path and that the server's user may read it";
  }
  return {};
}

}  // namespace

std::string MqttSettings::BrokerText() const {
  const bool bracket = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (bracket ? "[" : "") + host +
         (bracket ? "]" : "") + ":" + std::to_string(port);
}

std::string ParseBrokerUrl(std::string_view url, MqttSettings* settings) {
  const std::string example = "; write it as mqtt://HOST:1883 or mqtts://HOST:8883";
  std::string_view rest;
  bool tls = false;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    tls = true;
  } else {
    return "broker \"" + std::string(url) + "\" is not an mqtt:// or mqtts:// URL" + example;
  }
  // Tested before the host is parsed, with a message that leaves the URL out, so a password
  // written there is not repeated in this error.
  if (rest.find('@') != std::string_view::npos) {
    return "broker: a user or password does not belong in the URL; use user and password-file";
  }
  std::string host;
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return "broker: the IPv6 address has no ']'" + example;
    host = std::string(rest.substr(1, close - 1));
    for (char c : host) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return "broker: \"" + host + "\" is not an IPv6 address" + example;
      }
    }
    // What follows ']' replaces rest, so the address's own colons are gone before the port test
    // below looks for one.
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return "broker: nothing may follow the address but :PORT" + example;
    }
    if (!rest.empty()) port_text = rest.substr(1);
  } else {
    const auto colon = rest.find(':');
    // Without a colon, substr gets npos and takes everything. An IPv6 address without brackets is
    // split at its first colon: fe80::1 gives host fe80 and port text ":1", which the port check
    // refuses.
    host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
    for (char c : host) {
      if (!HostCharacter(c)) {
        return "broker: the host \"" + host + "\" may hold letters, digits, '-', '.' and '_' only" +
               " (a user or path does not belong in the URL: use user and password-file)" + example;
      }
    }
  }
  if (host.empty()) return "broker: the URL names no host" + example;
  std::uint16_t port = tls ? 8883 : 1883;
  if (!port_text.empty() || (rest.find(':') != std::string_view::npos)) {
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The value is read into a type wider than 16 bits so that 70000 is seen as too large and not
    // wrapped to 4464. The end test refuses trailing text, as in 1883/x.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
        value == 0 || value > 65535) {
      return "broker: the port \"" + std::string(port_text) + "\" is not 1 to 65535" + example;
    }
    port = static_cast<std::uint16_t>(value);
  }
  settings->tls = tls;
  settings->host = host;
  settings->port = port;
  return {};
}

std::string CheckTopicPrefix(std::string_view prefix) {
  const std::string fix = "; use levels of letters, digits, '-' and '_' such as kx7/site-north";
  if (prefix.empty()) return "prefix is empty" + fix;
  if (prefix.size() > MAX_PREFIX_BYTES) {
    return "prefix is longer than " + std::to_string(MAX_PREFIX_BYTES) + " bytes" + fix;
  }
  if (prefix.front() == '/' || prefix.back() == '/') {
    return "prefix \"" + std::string(prefix) + "\" may not begin or end with '/'" + fix;
  }
  if (prefix.find("//") != std::string_view::npos) {
    return "prefix \"" + std::string(prefix) + "\" has an empty level" + fix;
  }
  // A '$' is refused at the very start alone, where MQTT sets aside topics such as $SYS; a/$b
  // passes.
  if (prefix.starts_with("$")) {
    return "prefix \"" + std::string(prefix) + "\" begins with '$', kept for the broker" + fix;
  }
  for (char c : prefix) {
    if (c == '+' || c == '#') {
      return "prefix \"" + std::string(prefix) + "\" holds the wildcard '" + c + "'" + fix;
    }
    // Without the cast, bytes of UTF-8 text (0x80 and up) would be negative where char is signed
    // and be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "prefix holds a control character" + fix;
    }
  }
  return {};
}

MqttSettingsResult ParseMqttSettings(const YAML::Node& node, const std::string& file_name,
                                     const std::string& server_name) {
  MqttSettingsResult result;
  const auto refuse = [&](const YAML::Node& at, const std::string& text) {
    result.settings.reset();
    const YAML::Mark mark = at.Mark();
    result.line = mark.line >= 0 ? mark.line + 1 : 0;
    result.problem = "mqtt: " + text;
    result.error = (file_name.empty() ? std::string("configuration") : file_name) +
                   (result.line > 0 ? ":" + std::to_string(result.line) : std::string()) + ": " +
                   result.problem;
    return result;
  };
  if (!node.IsMap()) {
    return refuse(node, "the section must be a map with at least broker: mqtt://HOST:PORT");
  }
  MqttSettings settings;
  settings.client_id = "kx7-server-" + server_name;
  settings.prefix = "kx7/" + server_name;
  bool have_broker = false;
  bool have_prefix = false;
  static constexpr std::array KNOWN = {"broker", "client-id",  "user",    "password-file", "prefix",
                                       "keys",   "keep-alive", "ca-file", "certificate",   "key"};
  std::set<std::string> seen;
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    const YAML::Node& value = entry.second;
    bool known = false;
    for (const char* name : KNOWN) known = known || key == name;
    if (!known) {
      return refuse(entry.first, "unknown key \"" + key +
                                     "\"; known are broker, client-id, user, password-file, "
                                     "prefix, keys, keep-alive, ca-file, certificate, key");
    }
    // Without this test a later value would silently replace the earlier one, and a second keys
    // list would add to it.
    if (!seen.insert(key).second) return refuse(entry.first, key + " is given twice");
    if (key == "keys") {
      if (!value.IsSequence()) {
        return refuse(value, "keys must be a list of terminal names or globs, e.g. [\"boiler-*\"]");
      }
      for (const auto& item : value) {
        const Result<std::string> item_text = Scalar(item, "each entry of keys");
        if (!item_text.ok()) return refuse(item, item_text.text);
        const std::string& text = item_text.value;
        bool ok = !text.empty() && text.size() <= 64;
        for (char c : text) ok = ok && NameGlobCharacter(c);
        if (!ok) {
          return refuse(item, "keys: \"" + text +
                                  "\" is not a terminal name or glob (letters, digits, '-', '_' "
                                  "and the wildcards * ? [...])");
        }
        settings.key_globs.push_back(text);
      }
      continue;
    }
    Result<std::string> scalar = Scalar(value, key);
    if (!scalar.ok()) return refuse(value, scalar.text);
    std::string& text = scalar.value;
    std::string error;
    if (key == "broker") {
      error = ParseBrokerUrl(text, &settings);
      if (!error.empty()) return refuse(value, error);
      have_broker = true;
    } else if (key == "client-id") {
      bool ok = !text.empty() && text.size() <= MAX_CLIENT_ID_BYTES;
      for (char c : text) ok = ok && (HostCharacter(c) || c == ':');
      if (!ok) {
        return refuse(value, "client-id \"" + text +
                                 "\" must be 1 to 128 letters, digits, '-', '.', '_' or ':'");
      }
      settings.client_id = text;
    } else if (key == "user") {
      if (text.empty()) return refuse(value, "user is empty; leave it out for no login");
      settings.user = text;
    } else if (key == "password-file") {
      settings.password_file = PathBeside(file_name, text);
    } else if (key == "prefix") {
      error = CheckTopicPrefix(text);
      if (!error.empty()) return refuse(value, error);
      settings.prefix = text;
      have_prefix = true;
    } else if (key == "keep-alive") {
      unsigned seconds = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // Parsing stops at the first byte that is no digit, so 15s is refused and not read as 15.
      if (ec != std::errc() || end != text.data() + text.size() || seconds < 5 || seconds > 600) {
        return refuse(value, "keep-alive \"" + text + "\" must be 5 to 600 (seconds)");
      }
      settings.keep_alive_s = static_cast<std::uint16_t>(seconds);
    } else {
      // What is left here is ca-file, certificate and key, since KNOWN turned other names away
      // above. A key added to KNOWN needs its own branch, or it would be treated as a file path
      // and then dropped.
      text = PathBeside(file_name, text);
      error = CheckReadableFile(key, text);
      if (!error.empty()) return refuse(value, error);
      if (key == "ca-file") settings.ca_file = text;
      if (key == "certificate") settings.certificate = text;
      if (key == "key") settings.key = text;
    }
  }
  if (!have_broker) return refuse(node, "broker is missing; add broker: mqtt://HOST:1883");
  // A given prefix was checked in the loop; the default can fail through the server's name. An
  // empty name makes kx7/, which ends with '/', and a+b makes kx7/a+b with a wildcard in it.
  if (!have_prefix) {
    const std::string error = CheckTopicPrefix(settings.prefix);
    if (!error.empty()) {
      return refuse(node, "the default prefix kx7/" + server_name + " does not hold (" + error +
                              "); set prefix:");
    }
  }
  if (!settings.password_file.empty()) {
    if (settings.user.empty()) {
      return refuse(node["password-file"], "password-file needs a user; add user:");
    }
    Result<std::string> password = ReadSecretFile(settings.password_file, "the password file");
    if (!password.ok()) return refuse(node["password-file"], "password-file: " + password.text);
    settings.password = std::move(password.value);
  }
  if (!settings.tls &&
      (!settings.ca_file.empty() || !settings.certificate.empty() || !settings.key.empty())) {
    return refuse(node, "ca-file, certificate and key are for TLS; use an mqtts:// broker URL");
  }
  if (settings.certificate.empty() != settings.key.empty()) {
    return refuse(node,
                  "a client certificate needs its key and the key its certificate; give "
                  "both or neither");
  }
  for (const auto& glob : settings.key_globs) {
    // fnmatch returns 0 for a match and FNM_NOMATCH for none; other values mean it could not
    // evaluate the pattern. The name x is just a probe, and whether it matches does not matter.
    if (::fnmatch(glob.c_str(), "x", 0) != 0 && ::fnmatch(glob.c_str(), "x", 0) != FNM_NOMATCH) {
      return refuse(node["keys"], "keys: \"" + glob + "\" is not a valid glob");
    }
  }
  result.settings = std::move(settings);
  return result;
}

}  // namespace kx7
