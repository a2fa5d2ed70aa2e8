// The key of the settings file: built in, or taken from KX7_SETTINGS_KEY.
#include <cstdio>
#include <cstdlib>

#include "base/report.h"
#include "settings/settings_internal.h"

namespace kx7 {
namespace {

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

bool SettingsKeyParse(const std::string& text, SettingsKey& key) {
  if (text.size() != 2 * key.size()) return false;
  SettingsKey parsed{};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  key = parsed;
  return true;
}

SettingsKey SettingsKeyFromEnvironment(const Reporter& reporter) {
  const char* text = std::getenv(SETTINGS_KEY_VARIABLE);
  if (text == nullptr) return SETTINGS_KEY_BUILT_IN;
  SettingsKey parsed{};
  if (SettingsKeyParse(text, parsed)) return parsed;
  // The value is a secret: it is never echoed, not even in part.
  reporter.Line(std::string(SETTINGS_KEY_VARIABLE) +
                " is ignored: it must be exactly 64 hexadecimal digits (32 bytes). The built-in "
                "settings key is used instead.");
  return SETTINGS_KEY_BUILT_IN;
}

}  // namespace kx7
