/*
 * Feeds Qt key codes and key events to the shell's keyboard input and checks the terminal keys
 * that come out. Tables of cases go through TerminalKeyForPcKey, which handles one key with its
 * modifiers and keeps nothing between calls in these tests. KeyGroupForPcKey sorts keys into the
 * groups ESC, ALT and DEL. KeyStateTracker takes presses and releases in order, and
 * QueryCombination then answers with the two-key combination in force, or KEY_NONE.
 */
#include "shell/key_input.h"

#include <gtest/gtest.h>

#include "panel/keys.h"

namespace kx7 {
namespace {

// The modifiers belong to the input because the same Qt key can differ by them: Key_5 with
// KeypadModifier gives KEY_OK, without it KEY_NONE.
struct PcKeyCase {
  int qt_key;
  Qt::KeyboardModifiers modifiers;
  std::uint8_t expected;
};

TEST(TerminalKeyForPcKey, MapsCursorBlockAndKeypadLikeTheTerminalsKeypad) {
  const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
  const PcKeyCase cases[] = {
      {Qt::Key_Left, Qt::NoModifier, KEY_LEFT},
      {Qt::Key_4, keypad, KEY_LEFT},
      {Qt::Key_Up, Qt::NoModifier, KEY_UP},
      {Qt::Key_8, keypad, KEY_UP},
      {Qt::Key_Down, Qt::NoModifier, KEY_DOWN},
      {Qt::Key_2, keypad, KEY_DOWN},
      {Qt::Key_Right, Qt::NoModifier, KEY_RIGHT},
      {Qt::Key_6, keypad, KEY_RIGHT},
      {Qt::Key_End, Qt::NoModifier, KEY_ESC},
      {Qt::Key_1, keypad, KEY_ESC},
      {Qt::Key_Clear, Qt::NoModifier, KEY_OK},
      {Qt::Key_5, keypad, KEY_OK},
      {Qt::Key_Home, Qt::NoModifier, KEY_DEL},
      {Qt::Key_7, keypad, KEY_DEL},
      {Qt::Key_PageUp, Qt::NoModifier, KEY_ALT},
      {Qt::Key_9, keypad, KEY_ALT},
      {Qt::Key_PageDown, Qt::NoModifier, KEY_STAR},
      {Qt::Key_3, keypad, KEY_STAR},
      // The keypad with NumLock off sends the cursor keys.
      {Qt::Key_Home, keypad, KEY_DEL},
      {Qt::Key_Clear, keypad, KEY_OK},
      // Digits of the main keyboard and other keys are not terminal keys.
      {Qt::Key_5, Qt::NoModifier, KEY_NONE},
      {Qt::Key_A, Qt::NoModifier, KEY_NONE},
      {Qt::Key_0, keypad, KEY_NONE},
      {Qt::Key_Tab, Qt::NoModifier, KEY_NONE},
  };
  for (const PcKeyCase& c : cases) {
    // EXPECT lets the loop go on after a failing row, so one run reports each bad mapping.
    // std::hex stays set on the stream, so the modifiers print in hexadecimal too.
    EXPECT_EQ(TerminalKeyForPcKey(c.qt_key, c.modifiers), c.expected)
        << "Qt key " << std::hex << c.qt_key << " modifiers " << c.modifiers.toInt();
  }
}

TEST(TerminalKeyForPcKey, GivesALaptopWithoutKeypadOkEscDelAndStar) {
  const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
  const PcKeyCase cases[] = {
      {Qt::Key_Return, Qt::NoModifier, KEY_OK},        {Qt::Key_Enter, keypad, KEY_OK},
      {Qt::Key_Enter, Qt::NoModifier, KEY_OK},         {Qt::Key_Escape, Qt::NoModifier, KEY_ESC},
      {Qt::Key_Delete, Qt::NoModifier, KEY_DEL},       {Qt::Key_Delete, keypad, KEY_DEL},
      {Qt::Key_Asterisk, Qt::NoModifier, KEY_STAR},    {Qt::Key_Asterisk, keypad, KEY_STAR},
      {Qt::Key_Asterisk, Qt::ShiftModifier, KEY_STAR},  // Shift+8 on many layouts
  };
  for (const PcKeyCase& c : cases) {
    EXPECT_EQ(TerminalKeyForPcKey(c.qt_key, c.modifiers), c.expected)
        << "Qt key " << std::hex << c.qt_key << " modifiers " << c.modifiers.toInt();
  }
}

TEST(KeyGroupForPcKey, DeleteAndEscapeJoinTheirGroupsAndTheOtherNewKeysStayOut) {
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_Delete, Qt::NoModifier), KeyGroup::DEL);
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_Escape, Qt::NoModifier), KeyGroup::ESC);
  // Having a terminal key does not put a key in a group: Return gives KEY_OK and the asterisk
  // KEY_STAR, yet neither can take part in a combination.
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_Return, Qt::NoModifier), KeyGroup::NONE);
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_Asterisk, Qt::NoModifier), KeyGroup::NONE);
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_Home, Qt::NoModifier), KeyGroup::DEL);  // the pairs as before
  EXPECT_EQ(KeyGroupForPcKey(Qt::Key_PageUp, Qt::NoModifier), KeyGroup::ALT);
}

// Builds the event Qt would deliver, without modifiers or text. A repeat has the same event type
// as a real press and differs only in the auto_repeat flag.
QKeyEvent Press(int key, bool auto_repeat = false) {
  return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), auto_repeat);
}
QKeyEvent Release(int key, bool auto_repeat = false) {
  return QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(), auto_repeat);
}

TEST(KeyStateTracker, HeldHomeAndPageUpGiveAltDelOnEveryQuery) {
  KeyStateTracker tracker;
  tracker.Press(Press(Qt::Key_Home));
  tracker.Press(Press(Qt::Key_PageUp));
  EXPECT_EQ(tracker.QueryCombination(), KEY_ALT_DEL);
  // Asking does not use up held keys, so the second query gives the same answer.
  EXPECT_EQ(tracker.QueryCombination(), KEY_ALT_DEL);
  tracker.Release(Release(Qt::Key_Home));
  // Page Up is still down, but one group alone is no combination.
  EXPECT_EQ(tracker.QueryCombination(), KEY_NONE);
}

TEST(KeyStateTracker, PageUpAndEndGiveEscAltAndAllThreeGiveNothing) {
  KeyStateTracker tracker;
  tracker.Press(Press(Qt::Key_PageUp));
  tracker.Press(Press(Qt::Key_End));
  EXPECT_EQ(tracker.QueryCombination(), KEY_ESC_ALT);
  // End, Page Up and Home now hold ESC, ALT and DEL together. Neither pair wins over the other;
  // the answer is KEY_NONE.
  tracker.Press(Press(Qt::Key_Home));
  EXPECT_EQ(tracker.QueryCombination(), KEY_NONE);
}

TEST(KeyStateTracker, KeyPressedAndReleasedSinceTheLastQueryCountsOnce) {
  KeyStateTracker tracker;
  tracker.Press(Press(Qt::Key_PageUp));
  tracker.Press(Press(Qt::Key_Home));
  // Home goes down and up before any query. The first query must still see it, or a quick tap
  // between two queries would be lost; the second finds only Page Up.
  tracker.Release(Release(Qt::Key_Home));
  EXPECT_EQ(tracker.QueryCombination(), KEY_ALT_DEL);
  EXPECT_EQ(tracker.QueryCombination(), KEY_NONE);
}

TEST(KeyStateTracker, AutoRepeatReleaseDoesNotEndTheHold) {
  KeyStateTracker tracker;
  tracker.Press(Press(Qt::Key_PageUp));
  tracker.Press(Press(Qt::Key_Home));
  EXPECT_EQ(tracker.QueryCombination(), KEY_ALT_DEL);
  // While a key is held, auto-repeat can send release and press pairs flagged as repeats. The
  // sequence ends on such a release, and Home must still count as held.
  tracker.Release(Release(Qt::Key_Home, true));
  tracker.Press(Press(Qt::Key_Home, true));
  tracker.Release(Release(Qt::Key_Home, true));
  EXPECT_EQ(tracker.QueryCombination(), KEY_ALT_DEL);
}

}  // namespace
}  // namespace kx7
