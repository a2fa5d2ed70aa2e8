// The screens of the terminal's own display: the connection status of
// terminal mode, the main setup screen and its editors (lighting, contrast),
// the station ID / baud rate screen, the language list and the
// operating-system screen; and the menu's selectors.
//
// Every handler works on the MenuContext it is given: it draws into that
// display through the display operations, changes those settings, and reads
// and asks the terminal's status (link up, password, who owns the display,
// reconnect); none holds the settings lock while it draws. The handlers know
// nothing of keys: the menu machine (menu_machine.h) decides which one runs.
//
// Threading: the front end's thread only (the tick). The terminal status is
// shared with the worker and safe from any thread.
#pragma once

#include <cstdint>

#include "display/display_buffer.h"
#include "panel/terminal_status.h"
#include "settings/settings.h"

namespace kx7 {

// The menu's selectors, 0 at program start; MenuStart sets the first two to 1.
struct MenuSelection {
  std::uint8_t menu_item;     // main setup screen: 1 serial, 2 language, 3 lighting, 4 contrast
  std::uint8_t menu_field;    // station ID / baud rate screen: 1 station ID, 2 baud rate
  std::uint8_t edit_station;  // working copy of station_id while it is edited
  std::uint8_t edit_baud;     // working copy of baud_index while it is edited
  std::uint8_t list_pos;      // language under the list cursor, 0..12
  std::uint8_t list_line;     // display line of the list cursor, 0..3
};

// What the menu works on: the display it draws, the settings it edits, the
// terminal status it reads and asks, and its own selectors.
struct MenuContext {
  DisplayModel& display;
  Settings& settings;
  TerminalStatus& status;
  MenuSelection selection{};
};

// The checksum the operating-system screen reports: the CRC-16 over the
// terminal's 24576 bytes of program memory, of which the simulation has none.
std::uint16_t OsChecksum();

// Handlers of the transitions.
void MenuNothing(MenuContext& menu);
void MenuStart(MenuContext& menu);
void ShowTerminalStatus(MenuContext& menu);
void EnterSetupMenu(MenuContext& menu);
void LeaveSetupMenu(MenuContext& menu);
void ShowSetupMenu(MenuContext& menu);
void SetupItemNext(MenuContext& menu);
void SetupItemPrev(MenuContext& menu);
void SaveAndShowSetupMenu(MenuContext& menu);
void LightingEditBegin(MenuContext& menu);
void LightingUp(MenuContext& menu);
void LightingDown(MenuContext& menu);
void ContrastEditBegin(MenuContext& menu);
void ContrastUp(MenuContext& menu);
void ContrastDown(MenuContext& menu);
void ShowStationBaud(MenuContext& menu);
void StationBaudToggle(MenuContext& menu);
void StationEditBegin(MenuContext& menu);
void StationEditDown(MenuContext& menu);
void StationEditUp(MenuContext& menu);
void StationEditCommit(MenuContext& menu);
void BaudEditBegin(MenuContext& menu);
void BaudEditToggle(MenuContext& menu);
void BaudEditCommit(MenuContext& menu);
void LanguageListBegin(MenuContext& menu);
void LanguageListDown(MenuContext& menu);
void LanguageListUp(MenuContext& menu);
void LanguageSelect(MenuContext& menu);
void ShowOsInfo(MenuContext& menu);

// Drawing routines of the language list.
void ShowLanguageList(MenuContext& menu);
void DrawListArrows(MenuContext& menu);

}  // namespace kx7
