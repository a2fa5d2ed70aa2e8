/*
 * Turns PC key events into front-panel key codes and tracks which of three key groups are down.
 * Both lookups run the same linear search of one constant table, so a key's code and its group
 * come from the same row. The tracker feeds on press and release events through the group lookup
 * and keeps a count and a flag for each group. QueryCombination() reads them and clears the flags,
 * so its answer depends on when it was last called.
 */
#include "shell/key_input.h"

#include <array>
#include <span>

#include "panel/keys.h"

namespace kx7 {
namespace {

using PcKey = PcKeyBinding;

// Cursor-block keys count with or without the keypad modifier (the keypad
// sends them with NumLock off); the digits count only from the keypad. The
// rows after the keypad's are for keyboards without one (laptops): Return
// and Enter are OK, Escape ESC, Delete DEL and "*" the "*" key; Escape and
// Delete join the ESC and DEL groups, so they make the key pairs too.
constexpr std::array<PcKey, 23> PC_KEYS{{
    {Qt::Key_Left, false, KEY_LEFT, KeyGroup::NONE},
    {Qt::Key_4, true, KEY_LEFT, KeyGroup::NONE},
    {Qt::Key_Up, false, KEY_UP, KeyGroup::NONE},
    {Qt::Key_8, true, KEY_UP, KeyGroup::NONE},
    {Qt::Key_Down, false, KEY_DOWN, KeyGroup::NONE},
    {Qt::Key_2, true, KEY_DOWN, KeyGroup::NONE},
    {Qt::Key_Right, false, KEY_RIGHT, KeyGroup::NONE},
    {Qt::Key_6, true, KEY_RIGHT, KeyGroup::NONE},
    {Qt::Key_End, false, KEY_ESC, KeyGroup::ESC},
    {Qt::Key_1, true, KEY_ESC, KeyGroup::ESC},
    {Qt::Key_Clear, false, KEY_OK, KeyGroup::NONE},
    {Qt::Key_5, true, KEY_OK, KeyGroup::NONE},
    {Qt::Key_Home, false, KEY_DEL, KeyGroup::DEL},
    {Qt::Key_7, true, KEY_DEL, KeyGroup::DEL},
    {Qt::Key_PageUp, false, KEY_ALT, KeyGroup::ALT},
    {Qt::Key_9, true, KEY_ALT, KeyGroup::ALT},
    {Qt::Key_PageDown, false, KEY_STAR, KeyGroup::NONE},
    {Qt::Key_3, true, KEY_STAR, KeyGroup::NONE},
    {Qt::Key_Return, false, KEY_OK, KeyGroup::NONE},
    {Qt::Key_Enter, false, KEY_OK, KeyGroup::NONE},
    {Qt::Key_Escape, false, KEY_ESC, KeyGroup::ESC},
    {Qt::Key_Delete, false, KEY_DEL, KeyGroup::DEL},
    {Qt::Key_Asterisk, false, KEY_STAR, KeyGroup::NONE},
}};

// The first matching row wins. Key_4 with the keypad modifier gives the KEY_LEFT row; from the
// main number row it matches nothing and gives null. The pointer is into the constant table, so it
// stays valid.
const PcKey* FindPcKey(int qt_key, Qt::KeyboardModifiers modifiers) {
  const bool from_keypad = modifiers.testFlag(Qt::KeypadModifier);
  for (const PcKey& key : PC_KEYS) {
    if (key.qt_key == qt_key && (!key.keypad_only || from_keypad)) {
      return &key;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const PcKeyBinding> PcKeyBindings() {
  return PC_KEYS;
}

std::uint8_t TerminalKeyForPcKey(int qt_key, Qt::KeyboardModifiers modifiers) {
  const PcKey* key = FindPcKey(qt_key, modifiers);
  return key != nullptr ? key->code : static_cast<std::uint8_t>(KEY_NONE);
}

KeyGroup KeyGroupForPcKey(int qt_key, Qt::KeyboardModifiers modifiers) {
  const PcKey* key = FindPcKey(qt_key, modifiers);
  return key != nullptr ? key->group : KeyGroup::NONE;
}

// KeyGroup::NONE would land on esc_ here, so Press() and Release() return on NONE before they call
// this.
KeyStateTracker::GroupState& KeyStateTracker::Group(KeyGroup group) {
  switch (group) {
    case KeyGroup::DEL:
      return del_;
    case KeyGroup::ALT:
      return alt_;
    default:
      return esc_;
  }
}

void KeyStateTracker::Press(const QKeyEvent& event) {
  const KeyGroup group = KeyGroupForPcKey(event.key(), event.modifiers());
  // A held key repeats its press event; counting the repeats would push `held` above the number of
  // keys down.
  if (group == KeyGroup::NONE || event.isAutoRepeat()) return;
  GroupState& state = Group(group);
  ++state.held;
  state.pressed_since = true;
}

void KeyStateTracker::Release(const QKeyEvent& event) {
  const KeyGroup group = KeyGroupForPcKey(event.key(), event.modifiers());
  if (group == KeyGroup::NONE || event.isAutoRepeat()) return;
  GroupState& state = Group(group);
  // A release can arrive without its press, for example after Clear() while a key was down. A
  // count below 0 would make the next press look like no key held.
  if (state.held > 0) --state.held;
}

void KeyStateTracker::Clear() {
  del_ = alt_ = esc_ = GroupState{};
}

std::uint8_t KeyStateTracker::QueryCombination() {
  auto down = [](GroupState& state) {
    const bool is_down = state.held > 0 || state.pressed_since;
    state.pressed_since = false;
    return is_down;
  };
  // All three are read before any test, so that each flag is cleared at every query. With DEL
  // tapped and let go since the last query and ALT held, this gives KEY_ALT_DEL once and KEY_NONE
  // the next time. All three down is KEY_NONE.
  const bool del = down(del_);
  const bool alt = down(alt_);
  const bool esc = down(esc_);
  if (del && alt && !esc) return KEY_ALT_DEL;
  if (alt && esc && !del) return KEY_ESC_ALT;
  return KEY_NONE;
}

}  // namespace kx7
