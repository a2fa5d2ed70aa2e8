// PC keyboard input of the terminal window: which PC key stands for which
// front-panel key, and which keys are held for the two key combinations.
//
// The numeric keypad mirrors the terminal's keypad (DEL top left, UP, ALT top
// right; LEFT, OK, RIGHT; ESC, DOWN, "*"), both with NumLock on (digits) and
// off (cursor keys). A keyboard without a keypad has Return/Enter (OK),
// Escape (ESC), Delete (DEL) and "*" besides the cursor block. Qt types only; UI thread only.
#pragma once

#include <QKeyEvent>

#include <cstdint>
#include <span>

namespace kx7 {

enum class KeyGroup : std::uint8_t;

// One PC key of the key table: the Qt key, whether it counts only from the
// numeric keypad, the terminal key it gives and its key group.
struct PcKeyBinding {
  int qt_key;
  bool keypad_only;  // only with the keypad modifier (a keypad digit)
  std::uint8_t code;
  KeyGroup group;
};

// The whole key table, in the order it is searched (the key map lists it).
std::span<const PcKeyBinding> PcKeyBindings();

// The terminal key code of a key press, or KEY_NONE for a key that the
// terminal does not know (such a key changes nothing).
std::uint8_t TerminalKeyForPcKey(int qt_key, Qt::KeyboardModifiers modifiers);

// The three key groups whose combinations stand for the "&" key (DEL + ALT)
// and the hidden key (ESC + ALT).
enum class KeyGroup : std::uint8_t { DEL, ALT, ESC, NONE };
KeyGroup KeyGroupForPcKey(int qt_key, Qt::KeyboardModifiers modifiers);

// Tracks the key groups from press and release events. A group counts as
// down when one of its keys is held now or was pressed since the previous
// query; auto-repeat events do not count as releases.
class KeyStateTracker {
 public:
  void Press(const QKeyEvent& event);
  void Release(const QKeyEvent& event);
  // Forgets everything (the window lost the keyboard focus).
  void Clear();
  // The combination held at this query (KEY_ALT_DEL, KEY_ESC_ALT or KEY_NONE),
  // then forgets the presses seen since the previous query.
  std::uint8_t QueryCombination();

 private:
  struct GroupState {
    int held = 0;                // keys of the group held now
    bool pressed_since = false;  // pressed since the previous query
  };
  GroupState& Group(KeyGroup group);
  GroupState del_, alt_, esc_;
};

}  // namespace kx7
