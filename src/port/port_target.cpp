/*
 * Sorts a target by its prefix and takes it apart. A text that starts with a known scheme goes to
 * one parser, which splits host from port and checks both; anything else must be an absolute
 * device path. A refusal carries invalid_argument and a sentence fit to show the user.
 */
#include "port/port_target.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <charconv>

namespace kx7 {
namespace {

struct Scheme {
  std::string_view prefix;
  PortTargetKind kind;
};

// Prefixes must be in lower case: StartsWithNoCase() lowers only the text it tests, so a capital
// here would never match.
constexpr std::array<Scheme, 2> SCHEMES{{
    {"rfc2217://", PortTargetKind::RFC2217},
    {"tcp://", PortTargetKind::TCP},
}};

constexpr std::string_view EXAMPLES =
    "a device path such as /dev/ttyUSB0, rfc2217://HOST:PORT or tcp://HOST:PORT";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool IsHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// A target refused: EINVAL with what is wrong.
Result<PortTargetParts> Refused(std::string text) {
  return Result<PortTargetParts>::Failed(std::make_error_code(std::errc::invalid_argument),
                                         std::move(text));
}

// The text must already start with the scheme's prefix, in any case, because its length is cut off
// unseen.
Result<PortTargetParts> ParseNetwork(std::string_view text, const Scheme& scheme) {
  const std::string shown(text);
  const std::string example = std::string(scheme.prefix) + "192.168.1.20:4001";
  std::string_view rest = text.substr(scheme.prefix.size());
  std::string_view host;
  std::string_view port;
  // Brackets are handled first because the colons inside an IPv6 address would otherwise be taken
  // for the one before the port.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return Refused("\"" + shown + "\": the IPv6 address lacks its closing ']'");
    }
    host = rest.substr(1, close - 1);
    in6_addr address{};
    // inet_pton() needs a terminated string, which a view into the middle of the text is not. It
    // takes a bare address only, so empty brackets or a zone as in "fe80::1%eth0" are refused.
    const std::string host_text(host);
    if (::inet_pton(AF_INET6, host_text.c_str(), &address) != 1) {
      return Refused("\"" + shown + "\": \"" + host_text + "\" is not an IPv6 address");
    }
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':') {
      return Refused("\"" + shown + "\": the port is missing after ']', for example " +
                     std::string(scheme.prefix) + "[::1]:4001");
    }
    port = rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      return Refused("\"" + shown + "\": the port is missing, for example " + example);
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // Tested before the empty host: "::1:4001" has its first colon at 0, and advice about brackets
    // helps more there than "the host is missing".
    if (port.find(':') != std::string_view::npos) {
      return Refused("\"" + shown + "\": an IPv6 address goes in brackets, for example " +
                     std::string(scheme.prefix) + "[fe80::1]:4001");
    }
    if (host.empty()) {
      return Refused("\"" + shown + "\": the host is missing, for example " + example);
    }
    for (const char c : host) {
      if (!IsHostNameChar(c)) {
        return Refused("\"" + shown + "\": \"" + std::string(host) +
                       "\" is not a host name or address");
      }
    }
  }
  unsigned number = 0;
  // Parsing stops at the first character that is not a digit, so comparing `end` with the end of
  // the text is what refuses "4001/x".
  const auto [end, parse_error] = std::from_chars(port.data(), port.data() + port.size(), number);
  const bool digits_only = !port.empty() && std::isdigit(static_cast<unsigned char>(port[0]));
  if (!digits_only || parse_error != std::errc{} || end != port.data() + port.size() ||
      number < 1 || number > 65535) {
    return Refused("\"" + shown + "\": the port must be a number from 1 to 65535, for example " +
                   example);
  }
  PortTargetParts parts;
  parts.kind = scheme.kind;
  parts.host = std::string(host);
  // The range test above keeps this cast from losing bits; 70000 would become 4464.
  parts.port = static_cast<std::uint16_t>(number);
  return Result<PortTargetParts>::Of(std::move(parts));
}

// The user's text in quotes, built piece by piece.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

}  // namespace

bool LooksLikeNetworkTarget(std::string_view text) {
  for (const Scheme& scheme : SCHEMES) {
    if (StartsWithNoCase(text, scheme.prefix)) return true;
  }
  return false;
}

Result<PortTargetParts> ParsePortTarget(std::string_view text) {
  for (const Scheme& scheme : SCHEMES) {
    if (StartsWithNoCase(text, scheme.prefix)) return ParseNetwork(text, scheme);
  }
  if (text.find("://") != std::string_view::npos) {
    return Refused(Quoted(text).append(": unknown kind of target; use ").append(EXAMPLES));
  }
  if (text.empty() || text.front() != '/') {
    return Refused(Quoted(text).append(" is not a target; use ").append(EXAMPLES));
  }
  // A view can hold a NUL, but a C string ends there, so an open would see a shorter path than the
  // user gave.
  if (text.find('\0') != std::string_view::npos) {
    return Refused("a device path cannot hold a NUL character");
  }
  PortTargetParts parts;
  // Host and port keep their defaults, empty and 0, so callers must look at the kind first.
  parts.kind = PortTargetKind::DEVICE;
  parts.path = std::string(text);
  return Result<PortTargetParts>::Of(std::move(parts));
}

}  // namespace kx7
