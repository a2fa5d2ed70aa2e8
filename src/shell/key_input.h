// PC keyboard input of the terminal window: which PC key stands for which
// front-panel key, and which keys are held for the two key combinations.
//
// The numeric keypad mirrors the terminal's keypad (DEL top left, UP, ALT top
// right; LEFT, OK, RIGHT; ESC, DOWN, "*"), both with NumLock on (digits) and
// off (cursor keys). Qt types only; UI thread only.
#pragma once

#include <QKeyEvent>

#include <cstdint>

namespace kx7 {

// The terminal key code of a key press, or KEY_NONE for a key that the
// terminal does not know (such a key changes nothing).
std::uint8_t TerminalKeyForPcKey(int qt_key, Qt::KeyboardModifiers modifiers);

// The three key groups whose combinations stand for the "&" key (DEL + ALT)
// and the hidden key (ESC + ALT).
enum class KeyGroup : std::uint8_t { Del, Alt, Esc, None };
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
    int held = 0;              // keys of the group held now
    bool pressed_since = false;  // pressed since the previous query
  };
  GroupState& Group(KeyGroup group);
  GroupState del_, alt_, esc_;
};

}  // namespace kx7
