/*
 * Checks the device and rate a user gives as text, and turns a bad one into an invalid-argument
 * error or the target parser's own error, with a text to show. A device is settled in two steps:
 * ParsePortChoice() checks only the form and keeps a COM name as a name, and ResolvePortChoice()
 * later looks that name up in a PortNames table. Both steps recognise COM names through
 * ComNumberOfName(), so they agree on what counts as one. The two Take functions write to the
 * caller's variable only on success.
 */
#include "port/port_choice.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/com_ports.h"
#include "port/port_names.h"
#include "port/port_target.h"

namespace kx7 {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A text as a message shows it: control characters as '?', cut when long.
std::string Shown(std::string_view text) {
  constexpr std::size_t MAX_SHOWN = 60;
  std::string shown;
  for (const char c : text.substr(0, MAX_SHOWN)) {
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, out of the control range where char
    // is signed.
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (text.size() > MAX_SHOWN) shown += "...";
  return shown;
}

// "COM" and digits, whatever the number: a port name the user meant.
bool LooksLikeComName(std::string_view text) {
  // Looser than ComNumberOfName(): "COM99" or "COM07" passes here, which only selects the error
  // text that names the valid ports.
  if (text.ends_with(':')) text.remove_suffix(1);
  if (text.size() < 4 || Upper(text[0]) != 'C' || Upper(text[1]) != 'O' || Upper(text[2]) != 'M') {
    return false;
  }
  for (const char c : text.substr(3)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

// Returns 0 for anything that is not a valid COM name. Case and one trailing colon are ignored, so
// "com7:" gives 7, while "COM07" gives 0 for its leading zero. The length check leaves at most two
// digits, so the sum cannot overflow.
long ComNumberOfName(std::string_view text) {
  if (text.ends_with(':')) text.remove_suffix(1);
  if (text.size() < 4 || text.size() > 5) return 0;
  if (Upper(text[0]) != 'C' || Upper(text[1]) != 'O' || Upper(text[2]) != 'M') return 0;
  const std::string_view digits = text.substr(3);
  if (digits.front() == '0') return 0;
  long number = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return 0;
    number = number * 10 + (c - '0');
  }
  return number <= COM_PORT_COUNT ? number : 0;
}

Result<std::string> ParsePortChoice(std::string_view text) {
  if (const long number = ComNumberOfName(text); number > 0) {
    // Stored in one spelling: "com3:" becomes "COM3".
    return Result<std::string>::Of("COM" + std::to_string(number));
  }
  if (text.starts_with("/") || LooksLikeNetworkTarget(text)) {
    const Result<PortTargetParts> parsed = ParsePortTarget(text);
    if (!parsed.ok()) return Result<std::string>::Failed(parsed.error, parsed.text);
    return Result<std::string>::Of(std::string(text));
  }
  // Built piece by piece: GCC 12 warns about a concatenation it cannot follow.
  std::string message(1, '\'');
  message.append(Shown(text));
  message.append("' names no port");
  if (LooksLikeComName(text)) {
    message.append(": the ports are COM1 to COM24; or give a device path (/dev/ttyUSB0), ");
  } else {
    message.append(": give a device path (/dev/ttyUSB0), COM1 to COM24, ");
  }
  message.append("rfc2217://HOST:PORT or tcp://HOST:PORT");
  return Result<std::string>::Failed(std::make_error_code(std::errc::invalid_argument),
                                     std::move(message));
}

Outcome TakeDeviceChoice(std::string* port, std::string_view how, std::string_view value) {
  const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
  // An empty *port means no device has been taken yet, so the caller must start with an empty
  // string.
  if (!port->empty()) {
    return Outcome::Failed(invalid, "a second device '" + Shown(value) + "'; give one device only");
  }
  if (value.empty())
    return Outcome::Failed(invalid, "an empty argument; give a device or an option");
  Result<std::string> parsed = ParsePortChoice(value);
  if (parsed.ok()) {
    *port = std::move(parsed.value);
    return {};
  }
  if (how.empty()) return Outcome::Failed(parsed.error, std::move(parsed.text));
  return Outcome::Failed(parsed.error, std::string(how) + ": " + parsed.text);
}

Outcome TakeRunRate(std::int32_t* rate, std::string_view how, std::string_view value,
                    std::span<const std::int32_t> allowed) {
  for (const std::int32_t each : allowed) {
    // Compared as text, so "09600" or "+9600" does not match 9600, and no number parsing can
    // overflow.
    if (value == std::to_string(each)) {
      *rate = each;
      return {};
    }
  }
  // The rates from the slowest up: "4800, 9600 or 19200".
  std::vector<std::int32_t> rising(allowed.begin(), allowed.end());
  std::sort(rising.begin(), rising.end());
  std::string message(how);
  message.append(": '");
  message.append(Shown(value));
  message.append("' is not a rate of the terminal (");
  for (std::size_t index = 0; index < rising.size(); ++index) {
    // With three rates, index 1 gets ", " and index 2, the last, gets " or ".
    if (index != 0) message.append(index + 1 == rising.size() ? " or " : ", ");
    message.append(std::to_string(rising[index]));
  }
  message.append(")");
  return Outcome::Failed(std::make_error_code(std::errc::invalid_argument), std::move(message));
}

std::string ResolvePortChoice(const std::string& choice, const PortNames& names) {
  if (const long number = ComNumberOfName(choice); number > 0) return names.Resolve(number);
  return choice;
}

}  // namespace kx7
