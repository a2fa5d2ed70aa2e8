#include "port/port_choice.h"

#include <cerrno>
#include <utility>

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
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (text.size() > MAX_SHOWN) shown += "...";
  return shown;
}

// "COM" and digits, whatever the number: a port name the user meant.
bool LooksLikeComName(std::string_view text) {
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
  return number <= HIGHEST_COM_NUMBER ? number : 0;
}

int ParsePortChoice(std::string_view text, std::string* choice, std::string* error) {
  if (const long number = ComNumberOfName(text); number > 0) {
    *choice = "COM" + std::to_string(number);
    return 0;
  }
  PortTargetParts parts;
  if (text.starts_with("/") || LooksLikeNetworkTarget(text)) {
    if (ParsePortTarget(text, &parts, error) != 0) return EINVAL;
    *choice = std::string(text);
    return 0;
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
  *error = std::move(message);
  return EINVAL;
}

bool TakeDeviceChoice(std::string* port, std::string_view how, std::string_view value,
                      std::string* error) {
  if (!port->empty()) {
    *error = "a second device '" + Shown(value) + "'; give one device only";
    return false;
  }
  if (value.empty()) {
    *error = "an empty argument; give a device or an option";
    return false;
  }
  std::string problem;
  if (ParsePortChoice(value, port, &problem) == 0) return true;
  *error = how.empty() ? problem : std::string(how) + ": " + problem;
  return false;
}

bool TakeRunRate(std::int32_t* rate, std::string_view how, std::string_view value,
                 std::string* error) {
  for (const std::int32_t allowed : RUN_RATES) {
    if (value == std::to_string(allowed)) {
      *rate = allowed;
      return true;
    }
  }
  std::string message(how);
  message.append(": '");
  message.append(Shown(value));
  message.append("' is not a rate of the terminal (4800, 9600 or 19200)");
  *error = std::move(message);
  return false;
}

std::string ResolvePortChoice(const std::string& choice, const PortNames& names) {
  if (const long number = ComNumberOfName(choice); number > 0) return names.Resolve(number);
  return choice;
}

}  // namespace kx7
