/*
 * Two constant tables turn PC keys and script names into panel key codes, and a third holds the
 * text of the key map. The screen loop goes through the first table and keeps the resulting code
 * for its next tick. Every lookup is a linear scan that returns the first match, and no state
 * changes.
 */
#include "term/term_keys.h"

#include <algorithm>
#include <cctype>

#include "panel/keys.h"

namespace kx7 {
namespace {

struct PcKeyEntry {
  PcKey pc;
  std::uint8_t code;
};

// Several PC keys may share a panel key: ENTER, KEYPAD_CENTRE and DIGIT5 all give KEY_OK. Keep the
// size equal to the rows, as spare elements would be zeroed and match PcKey::NONE.
constexpr std::array<PcKeyEntry, 24> PC_KEYS{{
    {PcKey::LEFT, KEY_LEFT},
    {PcKey::RIGHT, KEY_RIGHT},
    {PcKey::UP, KEY_UP},
    {PcKey::DOWN, KEY_DOWN},
    {PcKey::ENTER, KEY_OK},
    {PcKey::KEYPAD_CENTRE, KEY_OK},
    {PcKey::ESCAPE, KEY_ESC},
    {PcKey::END, KEY_ESC},
    {PcKey::DELETE, KEY_DEL},
    {PcKey::HOME, KEY_DEL},
    {PcKey::PAGE_UP, KEY_ALT},
    {PcKey::PAGE_DOWN, KEY_STAR},
    {PcKey::STAR, KEY_STAR},
    // The keypad with NumLock on: DEL UP ALT / LEFT OK RIGHT / ESC DOWN "*".
    {PcKey::DIGIT7, KEY_DEL},
    {PcKey::DIGIT8, KEY_UP},
    {PcKey::DIGIT9, KEY_ALT},
    {PcKey::DIGIT4, KEY_LEFT},
    {PcKey::DIGIT5, KEY_OK},
    {PcKey::DIGIT6, KEY_RIGHT},
    {PcKey::DIGIT1, KEY_ESC},
    {PcKey::DIGIT2, KEY_DOWN},
    {PcKey::DIGIT3, KEY_STAR},
    // A text terminal reports no releases: the pairs are keys of their own.
    {PcKey::F2, KEY_ALT_DEL},
    {PcKey::F3, KEY_ESC_ALT},
}};

struct NamedKey {
  std::string_view name;
  std::uint8_t code;
};

constexpr std::array<NamedKey, 11> KEY_NAMES{{
    {"LEFT", KEY_LEFT},
    {"RIGHT", KEY_RIGHT},
    {"UP", KEY_UP},
    {"DOWN", KEY_DOWN},
    {"OK", KEY_OK},
    {"ESC", KEY_ESC},
    {"DEL", KEY_DEL},
    {"ALT", KEY_ALT},
    {"STAR", KEY_STAR},
    {"ALT+DEL", KEY_ALT_DEL},
    {"ESC+ALT", KEY_ESC_ALT},
}};

// Both ends are passed to std::equal, so lengths must agree too: "alt" matches "ALT" but not
// "ALT+DEL".
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // toupper is undefined for negative values, hence the casts.
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Written by hand, so a change in PC_KEYS needs one here too.
const std::array<KeyMapLine, 12> KEY_MAP_HELP{{
    {"UP DOWN LEFT RIGHT", "arrow keys, keypad 8 2 4 6"},
    {"OK", "Enter, keypad 5"},
    {"ESC", "Esc, End, keypad 1"},
    {"DEL", "Delete, Home, keypad 7"},
    {"ALT", "Page Up, keypad 9"},
    {"\"*\" (setup menu)", "*, Page Down, keypad 3"},
    {"\"&\" (ALT and DEL)", "F2"},
    {"ESC and ALT", "F3"},
    {"", ""},
    {"this key map", "F1 (any key closes it)"},
    {"quit", "F10 or Ctrl+C"},
    {"", ""},
}};

std::uint8_t PanelKeyForPcKey(PcKey key) {
  for (const PcKeyEntry& entry : PC_KEYS) {
    if (entry.pc == key) return entry.code;
  }
  // NONE, F1 and F10 end here.
  return KEY_NONE;
}

std::optional<std::uint8_t> PanelKeyByName(std::string_view name) {
  for (const NamedKey& key : KEY_NAMES) {
    if (SameIgnoringCase(key.name, name)) return key.code;
  }
  return std::nullopt;
}

std::string_view PanelKeyName(std::uint8_t code) {
  for (const NamedKey& key : KEY_NAMES) {
    if (key.code == code) return key.name;
  }
  return "?";
}

}  // namespace kx7
