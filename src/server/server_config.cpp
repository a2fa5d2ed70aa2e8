/*
 * Turns YAML text into a ServerConfig, or into one error text that names the place.
 * LoadServerConfig reads the file and hands its text to ParseServerConfig, which calls Parse and
 * is the one place where the exceptions of the parse become a result. Parse walks the sections in
 * a fixed order and leaves tokens, terminals and limits to helpers; the first mistake throws
 * through Refuse and ends the walk, so no half-filled configuration comes out. The state directory
 * is settled before the terminals' settings folders, which are built from it. The remaining
 * functions (default state directory, listen address, name from a device) do not need a
 * configuration file.
 */
#include "server/server_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/report.h"
#include "base/secret_file.h"
#include "port/port_choice.h"
#include "server/http_api.h"

namespace kx7 {
namespace {

// A mistake in the file: thrown inside the parser only, turned into the
// result's text at its top.
struct ConfigMistake {
  std::string text;
};

// YAML marks count lines from 0 and people from 1, hence the + 1: a mark of 6 in site.yaml reads
// "site.yaml:7: ...". A negative line means the node has no position, and the number is left out.
// For a missing key the callers pass the enclosing entry, since the absent node has no line to
// show.
[[noreturn]] void Refuse(const std::string& file, const YAML::Node& at, const std::string& text) {
  const YAML::Mark mark = at.Mark();
  std::string where = file.empty() ? std::string("configuration") : file;
  if (mark.line >= 0) where += ":" + std::to_string(mark.line + 1);
  throw ConfigMistake{where + ": " + text};
}

// Run before the lookups by key, because it also makes sure that the node is a mapping at all. An
// unknown key is refused rather than skipped, so a misspelt "sation" cannot silently leave a
// terminal on its default station. A key that is itself a list or mapping makes as<std::string>()
// throw a YAML exception, which ParseServerConfig catches.
void OnlyKeys(const std::string& file, const YAML::Node& map,
              std::initializer_list<std::string_view> known, const std::string& what) {
  if (!map.IsMap()) Refuse(file, map, what + " must be a mapping (key: value)");
  for (const auto& item : map) {
    const std::string key = item.first.as<std::string>();
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string list;
      for (const std::string_view name : known)
        list += (list.empty() ? "" : ", ") + std::string(name);
      Refuse(file, item.first, "unknown key \"" + key + "\" in " + what + "; known keys: " + list);
    }
  }
}

// A key with nothing after it is null, not a scalar, and is refused here; a quoted empty text
// passes, so callers that need content check for it themselves. An unquoted 42 is a scalar too and
// comes back as "42".
std::string Text(const std::string& file, const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) Refuse(file, node, what + " must be a text");
  return node.as<std::string>();
}

long Number(const std::string& file, const YAML::Node& node, const std::string& what, long low,
            long high) {
  // A list or mapping becomes an empty text here, so that as<std::string>() cannot throw before
  // the refusal below gives the better message.
  const std::string text = node.IsScalar() ? node.as<std::string>() : std::string();
  long value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end must be compared as
  // well: "12x" yields 12 but stops before the x, and "0x10" yields 0. An empty text and a number
  // too large for long come back as failed.
  if (!node.IsScalar() || failed != std::errc{} || end != text.data() + text.size() ||
      value < low || value > high) {
    Refuse(file, node,
           what + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high));
  }
  return value;
}

// An empty folder gives the name alone, not "/name", which would point at the root of the file
// system. A folder that already ends in '/' gets no second one.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A relative path in the file means relative to the file's folder.
Sha256Digest SecretFileDigest(const std::string& file, const YAML::Node& at,
                              const std::string& path) {
  // The path arrives already resolved by the caller; `at` serves only to put the right line into
  // an error.
  const Result<std::string> secret = ReadSecretFile(path, "the token file");
  if (!secret.ok()) Refuse(file, at, secret.text);
  if (secret.value.size() < SECRET_SHORTEST) {
    Refuse(file, at,
           "the token file " + path +
               " must hold one secret of at least 16 characters on one "
               "line; make one with: openssl rand -hex 32 > " +
               path);
  }
  return Sha256Of(secret.value);
}

// Appends one TokenSpec per entry. A holder may appear once, its secret comes from exactly one
// source, and terminals must be present as a list, though an empty list passes.
void ParseTokens(const std::string& file, const YAML::Node& list, ServerConfig& config) {
  if (!list.IsSequence()) Refuse(file, list, "tokens must be a list");
  std::set<std::string> holders;
  for (const YAML::Node& item : list) {
    OnlyKeys(file, item, {"holder", "file", "sha256", "terminals"}, "a token");
    TokenSpec token;
    if (!item["holder"]) Refuse(file, item, "a token needs a holder (who it belongs to)");
    token.holder = Text(file, item["holder"], "holder");
    // The limit counts bytes, so 33 two-byte UTF-8 letters (66 bytes) are too long. The lambda
    // takes unsigned char on purpose: where char is signed, the bytes of such letters would be
    // negative and would count as control characters.
    if (token.holder.empty() || token.holder.size() > 64 ||
        std::any_of(token.holder.begin(), token.holder.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
      Refuse(file, item["holder"], "a holder is 1 to 64 characters without spaces");
    }
    if (!holders.insert(token.holder).second) {
      Refuse(file, item["holder"], "the holder " + token.holder + " has two tokens; give one");
    }
    const bool has_file = static_cast<bool>(item["file"]);
    const bool has_digest = static_cast<bool>(item["sha256"]);
    // Equal means both or neither: with both it would be unclear which one counts, with neither
    // there is nothing to compare a secret with.
    if (has_file == has_digest) {
      Refuse(file, item,
             "a token needs either file (the secret, mode 0600) or sha256 (its digest)");
    }
    if (has_file) {
      token.digest =
          SecretFileDigest(file, item["file"], PathBeside(file, Text(file, item["file"], "file")));
    } else if (!ParseSha256Hex(Text(file, item["sha256"], "sha256"), &token.digest)) {
      Refuse(file, item["sha256"], "sha256 must be 64 hex digits (printf %s SECRET | sha256sum)");
    }
    if (!item["terminals"] || !item["terminals"].IsSequence()) {
      Refuse(file, item,
             "a token needs terminals: a list of names or globs such as [\"boiler-*\"]");
    }
    for (const YAML::Node& glob : item["terminals"]) {
      token.terminals.push_back(Text(file, glob, "a terminal name or glob"));
    }
    config.tokens.push_back(std::move(token));
  }
}

// The count is checked before the loop, so an oversized list is refused without looking at its
// entries. Names must be unique because each one becomes a folder under the state directory and is
// how the hub tells terminals apart.
void ParseTerminals(const std::string& file, const YAML::Node& list, ServerConfig& config) {
  if (!list.IsSequence()) Refuse(file, list, "terminals must be a list");
  if (list.size() > TERMINALS_HIGHEST) Refuse(file, list, "more than 1024 terminals");
  std::set<std::string> names;
  for (const YAML::Node& item : list) {
    OnlyKeys(file, item, {"name", "device", "station", "rate"}, "a terminal");
    if (!item["name"]) Refuse(file, item, "a terminal needs a name");
    if (!item["device"]) Refuse(file, item, "a terminal needs a device");
    TerminalConfig declared;
    declared.name = Text(file, item["name"], "name");
    if (!ValidTerminalName(declared.name)) {
      Refuse(file, item["name"],
             "the name \"" + declared.name +
                 "\" may have only letters, digits, '-' and '_' (1 to 64)");
    }
    if (!names.insert(declared.name).second) {
      Refuse(file, item["name"], "the name " + declared.name + " is given twice; names are unique");
    }
    std::string device = Text(file, item["device"], "device");
    Result<std::string> choice = ParsePortChoice(device);
    if (!choice.ok()) Refuse(file, item["device"], choice.text);
    declared.device = std::move(choice.value);
    // Without a station or rate the defaults of TerminalConfig stay. The range 0 to 8 is checked
    // before the cast, so nothing is cut off in the uint8_t.
    if (item["station"]) {
      declared.station = static_cast<std::uint8_t>(Number(file, item["station"], "station", 0, 8));
    }
    if (item["rate"]) {
      // The wide range only sorts out what is no sensible number; the next line picks the two
      // allowed rates. 4800 passes Number and is refused there.
      const long rate = Number(file, item["rate"], "rate", 0, 1000000);
      if (rate != 9600 && rate != 19200) Refuse(file, item["rate"], "rate must be 9600 or 19200");
      declared.rate = static_cast<std::int32_t>(rate);
    }
    config.terminals.push_back(std::move(declared));
  }
}

// A limit that is not given keeps the value already in `limits`. The upper bounds fit an int, so
// the casts from long lose nothing.
void ParseLimits(const std::string& file, const YAML::Node& map, HttpLimits& limits) {
  OnlyKeys(file, map,
           {"connections-per-client", "connections", "idle-seconds", "slow-client-seconds"},
           "limits");
  if (map["slow-client-seconds"]) {
    limits.slow_client_seconds =
        static_cast<int>(Number(file, map["slow-client-seconds"], "slow-client-seconds", 1, 600));
  }
  if (map["connections-per-client"]) {
    limits.connections_per_client = static_cast<int>(
        Number(file, map["connections-per-client"], "connections-per-client", 1, 100000));
  }
  if (map["connections"]) {
    limits.connections =
        static_cast<int>(Number(file, map["connections"], "connections", 1, 100000));
  }
  if (map["idle-seconds"]) {
    limits.idle_seconds =
        static_cast<int>(Number(file, map["idle-seconds"], "idle-seconds", 5, 3600));
  }
}

ServerConfig Parse(const std::string& text, const std::string& file, const ConfigHooks& hooks) {
  YAML::Node root;
  try {
    // Only syntax errors are caught here, to be called "not valid YAML"; a YAML exception thrown
    // later, while values are read, goes on to ParseServerConfig.
    root = YAML::Load(text);
  } catch (const YAML::Exception& failed) {
    std::string where = file.empty() ? std::string("configuration") : file;
    if (failed.mark.line >= 0) where += ":" + std::to_string(failed.mark.line + 1);
    throw ConfigMistake{where + ": not valid YAML (" + failed.msg + ")"};
  }
  ServerConfig config;
  config.file = file;
  // An empty text, or one with nothing but comments, loads as null, which OnlyKeys would refuse as
  // no mapping. It counts as a configuration with the struct's own defaults instead.
  if (root.IsNull()) return config;
  OnlyKeys(file, root,
           {"listen", "tls", "tokens", "state-dir", "audit-log", "limits", "mqtt", "terminals"},
           "the configuration");
  if (root["listen"]) {
    Result<ListenAddress> listen = ParseListen(Text(file, root["listen"], "listen"));
    if (!listen.ok()) Refuse(file, root["listen"], listen.text);
    config.listen = std::move(listen.value);
  }
  if (root["tls"]) {
    const YAML::Node tls = root["tls"];
    OnlyKeys(file, tls, {"certificate", "key"}, "tls");
    if (!tls["certificate"] || !tls["key"]) Refuse(file, tls, "tls needs certificate and key");
    TlsFiles files{PathBeside(file, Text(file, tls["certificate"], "certificate")),
                   PathBeside(file, Text(file, tls["key"], "key"))};
    // The files are checked while the configuration is read, so a problem with them is reported
    // with the line of the tls section.
    if (const Outcome usable = CheckTlsFiles(files); !usable.ok()) Refuse(file, tls, usable.text);
    config.tls = files;
  }
  if (root["tokens"]) ParseTokens(file, root["tokens"], config);
  config.state_dir = root["state-dir"]
                         ? PathBeside(file, Text(file, root["state-dir"], "state-dir"))
                         : DefaultStateDir();
  // The settings folders are built on this path; with an empty one JoinPath would give a bare
  // "boiler-1", relative to wherever the server was started.
  if (config.state_dir.empty()) Refuse(file, root, "state-dir must not be empty");
  if (root["audit-log"])
    config.audit_log = PathBeside(file, Text(file, root["audit-log"], "audit-log"));
  if (root["limits"]) ParseLimits(file, root["limits"], config.limits);
  if (root["mqtt"]) {
    if (hooks.mqtt) {
      // The hook's line already counts from 1, so it is used without the + 1 that marks need. If
      // the hook leaves it at 0, Refuse reports the line of the section.
      int line = 0;
      if (std::string problem = hooks.mqtt(root["mqtt"], &line); !problem.empty()) {
        if (line > 0) {
          throw ConfigMistake{(file.empty() ? std::string("configuration") : file) + ":" +
                              std::to_string(line) + ": " + problem};
        }
        Refuse(file, root["mqtt"], problem);
      }
    }
    // A YAML::Node is a handle on shared data; the clone gives the configuration a tree of its
    // own, independent of root.
    config.mqtt = YAML::Clone(root["mqtt"]);
  }
  if (root["terminals"]) ParseTerminals(file, root["terminals"], config);
  for (TerminalConfig& declared : config.terminals) {
    declared.settings_folder = JoinPath(config.state_dir, declared.name);
  }
  return config;
}

}  // namespace

std::string DefaultStateDir() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd != nullptr && *systemd) {
    // systemd separates several state directories with colons, and the first is taken:
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a". Without a colon, find returns npos and substr
    // keeps the whole text.
    std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  // A relative path here or in HOME is passed over, as it would make the folder depend on the
  // working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    return JoinPath(state, "kx7-server");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return JoinPath(home, ".local/state/kx7-server");
  }
  // Reached when none of the variables is usable; the user id keeps the servers of two users in
  // separate folders.
  return "/tmp/kx7-server-" + std::to_string(::getuid());
}

Result<ListenAddress> ParseListen(std::string_view text) {
  // The last colon splits, because an IPv6 address has colons of its own: "[::1]:8470" gives
  // "[::1]" and "8470".
  const std::size_t colon = text.rfind(':');
  const auto bad = [&] {
    return Result<ListenAddress>::Failed(
        std::make_error_code(std::errc::invalid_argument),
        "listen \"" + std::string(text.substr(0, 100)) +
            "\" must be ADDRESS:PORT, such as 127.0.0.1:8470 or [::1]:8470");
  };
  // A colon at 0 means no host; refusing it here also keeps host.front() below from reading an
  // empty string.
  if (colon == std::string_view::npos || colon == 0) return bad();
  std::string host{text.substr(0, colon)};
  const std::string_view digits = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The value is unsigned, so "-1" does not parse; 65536 parses and fails the range. Port 0 is
  // accepted.
  if (digits.empty() || failed != std::errc{} || end != digits.data() + digits.size() ||
      value > 65535) {
    return bad();
  }
  if (host.front() == '[') {
    if (host.back() != ']') return bad();
    host = host.substr(1, host.size() - 2);
  }
  // make_address takes numeric addresses only and looks nothing up, so this is the one name that
  // works; other host names are refused.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code wrong;
  const auto parsed = boost::asio::ip::make_address(host, wrong);
  if (wrong || (parsed.is_v4() && host.find(':') != std::string::npos)) return bad();
  // The address is written back in its normal form, so "[0:0:0:0:0:0:0:1]:8470" and "[::1]:8470"
  // compare equal as ListenAddress.
  return Result<ListenAddress>::Of({parsed.to_string(), static_cast<std::uint16_t>(value)});
}

// Gives either a config or an error. The second handler is for YAML exceptions raised while values
// are converted, which carry their own mark.
ConfigResult ParseServerConfig(const std::string& text, const std::string& file,
                               const ConfigHooks& hooks) {
  ConfigResult result;
  try {
    result.config = Parse(text, file, hooks);
  } catch (const ConfigMistake& mistake) {
    result.error = mistake.text;
  } catch (const YAML::Exception& failed) {
    result.error = (file.empty() ? std::string("configuration") : file) + ":" +
                   std::to_string(failed.mark.line + 1) + ": " + failed.msg;
  }
  return result;
}

ConfigResult LoadServerConfig(const std::string& file, const ConfigHooks& hooks) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {std::nullopt, file + ": cannot read the configuration (" + ErrorText(errno) +
                              "); check the path and its mode"};
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Checked before the YAML parser sees the text; exactly 4194304 bytes still pass.
  if (text.str().size() > 4 * 1024 * 1024) {
    return {std::nullopt, file + ": larger than 4 MiB; is it the right file?"};
  }
  return ParseServerConfig(text.str(), file, hooks);
}

std::string NameFromDevice(const std::string& device) {
  std::string base = device;
  if (const std::size_t scheme = base.find("://"); scheme != std::string::npos) {
    base = base.substr(scheme + 3);
  } else if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  std::string name;
  for (const char character : base) {
    const bool good = std::isalnum(static_cast<unsigned char>(character)) != 0 ||
                      character == '-' || character == '_';
    name += good ? character : '-';
  }
  // The end is kept rather than the beginning, as that is where long device paths usually differ.
  // A path ending in '/' leaves nothing, hence the fallback name.
  if (name.size() > 64) name = name.substr(name.size() - 64);
  return name.empty() ? std::string("terminal") : name;
}

bool BeyondLoopback(const std::string& address) {
  boost::system::error_code wrong;
  const auto parsed = boost::asio::ip::make_address(address, wrong);
  return wrong || !parsed.is_loopback();
}

}  // namespace kx7
