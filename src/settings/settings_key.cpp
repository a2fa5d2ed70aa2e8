// The key of the settings file: built in, or taken from KX7_SETTINGS_KEY.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/report.h"
#include "settings/settings_internal.h"

namespace kx7 {
namespace {

// Our own 32 arbitrary bytes (not text; a zero byte among them). Files written
// under another key fail the signature test and are replaced.
constexpr SettingsKey SETTINGS_KEY_DEFAULT{
    0xF3, 0x0C, 0x65, 0x94, 0xBD, 0xFE, 0x92, 0x29, 0x7E, 0x03, 0x5B, 0xF6, 0x72, 0x62, 0x4D, 0x5C,
    0x53, 0x7B, 0x5B, 0x00, 0x32, 0x4E, 0xFD, 0x62, 0xDD, 0xF8, 0x81, 0xD0, 0x2E, 0x8B, 0xC7, 0xD0};

// Guarded by SettingsLock().
SettingsKey active_key = SETTINGS_KEY_DEFAULT;
bool key_loaded = false;

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

void LoadKey() {
  active_key = SETTINGS_KEY_DEFAULT;
  const char* text = std::getenv(SETTINGS_KEY_VARIABLE);
  if (text == nullptr) return;
  SettingsKey parsed{};
  if (SettingsKeyParse(text, parsed)) {
    active_key = parsed;
    return;
  }
  // The value is a secret: it is never echoed, not even in part.
  ReportLine(std::string(SETTINGS_KEY_VARIABLE) +
             " is ignored: it must be exactly 64 hexadecimal digits (32 bytes). The built-in "
             "settings key is used instead.");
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

const SettingsKey& SettingsCipherKey() {
  std::lock_guard guard(SettingsLock());
  if (!key_loaded) {
    LoadKey();
    key_loaded = true;
  }
  return active_key;
}

void SettingsKeyReload() {
  std::lock_guard guard(SettingsLock());
  key_loaded = false;
}

}  // namespace kx7
