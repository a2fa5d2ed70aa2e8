// A menu under test: its own display model and terminal status, settings in
// a private folder (loaded as at start-up), the machine at its start.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "display/display_buffer.h"
#include "menu/menu_machine.h"
#include "menu/menu_screens.h"
#include "panel/keys.h"
#include "panel/terminal_status.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"

namespace kx7::test {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(settings.Load()) << "the sandbox's settings file"; }

  void Tick(std::uint8_t key = KEY_NONE) { MenuDispatch(menu, key); }
  void Keys(std::initializer_list<std::uint8_t> keys) {
    for (std::uint8_t key : keys) Tick(key);
  }
  // The two start ticks, then "*": the main setup screen.
  void OpenSetupMenu() { Keys({KEY_NONE, KEY_NONE, KEY_STAR}); }
  void SetLanguage(std::uint8_t language) {
    settings.Modify([language](SettingsRecord& record) { record.language = language; });
  }
  // What the core publishes once it has reached the controller.
  void LinkComesUp() { status.PublishConnected(9600); }

  // A copy of the display's record.
  DisplayBuffer Shown() const { return display.Snapshot(); }
  // Changes the display's record as a controller's image may leave it.
  template <typename Change>
  void EditDisplay(Change change) {
    DisplayBuffer record = display.Snapshot();
    change(record);
    display.Restore(record);
  }
  // Codes of one display line.
  std::string Line(int line) const {
    const DisplayBuffer shown = Shown();
    std::string text;
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
      text.push_back(static_cast<char>(shown.cells[line * DISPLAY_COLUMNS + column].code));
    }
    return text;
  }
  // Attribute bits 0..1 of one line, one digit a cell: "0" plain, "2" blinking.
  std::string Attrs(int line) const {
    const DisplayBuffer shown = Shown();
    std::string digits;
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
      digits.push_back(
          static_cast<char>('0' + (shown.cells[line * DISPLAY_COLUMNS + column].attr & 0x03)));
    }
    return digits;
  }
  std::uint8_t CharsetAt(int column, int line) const {
    return static_cast<std::uint8_t>(Shown().cells[line * DISPLAY_COLUMNS + column].attr >>
                                     ATTR_CHARSET_SHIFT);
  }
  std::uint16_t State() const { return menu.Machine().current_state; }
  MenuSelection& Selection() { return menu.Context().selection; }

  SettingsSandbox sandbox;  // first: the settings store starts afresh
  DisplayModel display;
  Settings settings{sandbox.ConfigFolder()};
  TerminalStatus status;
  Menu menu{display, settings, status};
};

inline const std::string PLAIN(16, '0');
inline const std::string BLINKING(16, '2');

}  // namespace kx7::test
