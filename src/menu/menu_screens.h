// The screens of the terminal's own display: the connection status of
// terminal mode, the main setup screen and its editors (lighting, contrast),
// the station ID / baud rate screen, the language list and the
// operating-system screen; and the menu's selectors.
//
// Every handler draws into the display buffer through the display operations
// and changes settings through SettingsRead/SettingsModify; none holds the
// settings lock while it draws. The handlers know nothing of keys: the menu
// machine (menu_machine.h) decides which one runs.
//
// Threading: the UI thread only (the tick). The flags link_up,
// terminal_active and password_error are the atomics shared with the worker.
#pragma once

#include <cstdint>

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

// The one set of selectors (UI thread only).
MenuSelection& MenuSelectors();

// The checksum the operating-system screen reports: the CRC-16 over the
// terminal's 24576 bytes of program memory, of which the simulation has none.
std::uint16_t OsChecksum();

// Handlers of the transitions.
void MenuNothing();
void MenuStart();
void ShowTerminalStatus();
void EnterSetupMenu();
void LeaveSetupMenu();
void ShowSetupMenu();
void SetupItemNext();
void SetupItemPrev();
void SaveAndShowSetupMenu();
void LightingEditBegin();
void LightingUp();
void LightingDown();
void ContrastEditBegin();
void ContrastUp();
void ContrastDown();
void ShowStationBaud();
void StationBaudToggle();
void StationEditBegin();
void StationEditDown();
void StationEditUp();
void StationEditCommit();
void BaudEditBegin();
void BaudEditToggle();
void BaudEditCommit();
void LanguageListBegin();
void LanguageListDown();
void LanguageListUp();
void LanguageSelect();
void ShowOsInfo();

// Drawing routines of the language list.
void ShowLanguageList();
void DrawListArrows();

}  // namespace kx7
