// A menu under test: its own display buffer, settings in a private folder
// (opened and applied as at start-up), the machine and flags at their start.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "display/display_buffer.h"
#include "menu/menu_machine.h"
#include "menu/menu_screens.h"
#include "panel/keys.h"
#include "panel/panel_state.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"

namespace kx7::test {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DisplayInit(&display);
    MenuReset();
    link_up.store(0);
    terminal_active.store(0);
    password_error.store(0);
    SettingsRequest(SETTINGS_OPEN);
    SettingsRequest(SETTINGS_APPLY);
  }
  void TearDown() override { DisplayInit(nullptr); }

  void Tick(std::uint8_t key = KEY_NONE) { MenuDispatch(key); }
  void Keys(std::initializer_list<std::uint8_t> keys) {
    for (std::uint8_t key : keys) Tick(key);
  }
  // The two start ticks, then "*": the main setup screen.
  void OpenSetupMenu() { Keys({KEY_NONE, KEY_NONE, KEY_STAR}); }
  void SetLanguage(std::uint8_t language) {
    SettingsModify([language](SettingsRecord& record) { record.language = language; });
  }

  // Codes of one display line.
  std::string Line(int line) const {
    std::string text;
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
      text.push_back(static_cast<char>(display.cells[line * DISPLAY_COLUMNS + column].code));
    }
    return text;
  }
  // Attribute bits 0..1 of one line, one digit a cell: "0" plain, "2" blinking.
  std::string Attrs(int line) const {
    std::string digits;
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
      digits.push_back(
          static_cast<char>('0' + (display.cells[line * DISPLAY_COLUMNS + column].attr & 0x03)));
    }
    return digits;
  }
  std::uint8_t CharsetAt(int column, int line) const {
    return static_cast<std::uint8_t>(display.cells[line * DISPLAY_COLUMNS + column].attr >>
                                     ATTR_CHARSET_SHIFT);
  }
  std::uint16_t State() const { return Menu().current_state; }

  SettingsSandbox sandbox;
  DisplayBuffer display{};
};

inline const std::string PLAIN(16, '0');
inline const std::string BLINKING(16, '2');

}  // namespace kx7::test
