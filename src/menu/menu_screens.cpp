#include "menu/menu_screens.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "display/display_buffer.h"
#include "menu/menu_texts.h"
#include "settings/settings.h"
#include "wire/crc16.h"

namespace kx7 {
namespace {

// Cursor types of the display: how many cells blink, and with which glyph.
enum MenuCursor : std::uint8_t {
  CURSOR_1_BLANK = 0,
  CURSOR_1_BLOCK = 1,
  CURSOR_2_BLANK = 2,
  CURSOR_2_BLOCK = 3,
  CURSOR_3_BLANK = 4,
  CURSOR_3_BLOCK = 5,
};

// Display codes of the menu's symbols.
constexpr std::uint8_t CODE_CHECK_MARK = 160;
constexpr std::uint8_t CODE_ARROW_UP = 27;
constexpr std::uint8_t CODE_ARROW_DOWN = 28;

// Where the values stand.
constexpr std::uint8_t VALUE_COLUMN = 12;  // lighting and contrast values
constexpr std::uint8_t LIGHTING_LINE = 2;
constexpr std::uint8_t CONTRAST_LINE = 3;
constexpr std::uint8_t CONTRAST_DIGITS_COLUMN = 13;  // sign and digit of the contrast
constexpr std::uint8_t STATION_COLUMN = 15;          // on line 0
constexpr std::uint8_t BAUD_COLUMN = 10;             // on line 1
constexpr std::uint8_t OS_VERSION_COLUMN = 5;        // on line 0
constexpr std::uint8_t OS_BUILD_COLUMN = 10;         // on line 0
constexpr std::uint8_t OS_CHECKSUM_COLUMN = 5;       // on line 1
constexpr std::uint8_t CHECK_MARK_COLUMN = 13;
constexpr std::uint8_t ARROW_COLUMN = 15;

constexpr std::uint16_t OS_PROGRAM_BYTES = 24576;
// The build number fills its three places with leading zeros; a longer one
// runs on into the free places behind it (a 16-bit number has five digits).
constexpr std::size_t OS_BUILD_PLACES = 3;

// A table entry for a settings value; a value outside the table (which the
// settings store does not let through) shows the first entry.
template <typename Entry, std::size_t N>
const Entry& TableEntry(const std::array<Entry, N>& table, std::size_t index) {
  return table[index < N ? index : 0];
}

std::uint8_t MenuCharset(MenuContext& menu) {
  return LanguageCharset(menu.settings.Read().language);
}

template <std::size_t N>
void WriteInLanguage(MenuContext& menu, std::uint8_t column, std::uint8_t line,
                     const FixedText<N>& text) {
  DisplayWriteText(menu.display, column, line, std::span(text.data(), N), MenuCharset(menu));
}

void WriteMenuLine(MenuContext& menu, std::uint8_t line, std::uint8_t menu_text_line) {
  DisplayWriteText(
      menu.display, 0, line,
      std::span(MenuTextIn(menu.settings.Read().language, menu_text_line), DISPLAY_COLUMNS),
      MenuCharset(menu));
}

template <std::size_t N>
void WriteInBase(MenuContext& menu, std::uint8_t column, std::uint8_t line,
                 const FixedText<N>& text) {
  DisplayWriteText(menu.display, column, line, std::span(text.data(), N), CHARSET_BASE);
}

struct DecimalText {
  std::array<std::uint8_t, 5> digits;
  std::uint16_t count;
};

// Decimal digits of `value`, at least `places` of them (zeros in front).
DecimalText Decimal(std::uint16_t value, std::size_t places) {
  std::array<char, 5> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  const auto length = static_cast<std::size_t>(end - text.data());
  DecimalText decimal{};
  const std::size_t zeros = places > length ? std::min(places, decimal.digits.size()) - length : 0;
  std::fill_n(decimal.digits.begin(), zeros, static_cast<std::uint8_t>('0'));
  // Indexed with the bound in the loop, so the optimiser sees every write
  // stay inside the five digits.
  std::size_t count = zeros;
  for (std::size_t i = 0; i < length && count < decimal.digits.size(); ++i, ++count) {
    decimal.digits[count] = static_cast<std::uint8_t>(text[i]);
  }
  decimal.count = static_cast<std::uint16_t>(count);
  return decimal;
}

void WriteDecimal(MenuContext& menu, std::uint8_t column, std::uint8_t line,
                  const DecimalText& decimal) {
  DisplayWriteText(menu.display, column, line, std::span(decimal.digits.data(), decimal.count),
                   CHARSET_BASE);
}

// The menu lays its screens out for text written plain from column 0. A
// display image of the controller can leave write_attr (inverse or blinking
// text) and first_column (a shifted window) set; whenever the menu draws a
// screen of its own it puts both back. The next image brings its own again.
void TakeDisplay(MenuContext& menu) {
  menu.display.ResetTextPlacement();
}

void ShowLightingValue(MenuContext& menu, std::uint8_t lighting) {
  WriteInBase(menu, VALUE_COLUMN, LIGHTING_LINE, TableEntry(LIGHTING_TEXTS, lighting));
}

void ShowContrastValue(MenuContext& menu, std::uint8_t contrast) {
  WriteInBase(menu, VALUE_COLUMN, CONTRAST_LINE, TableEntry(CONTRAST_TEXTS, contrast));
}

void ShowBaudValue(MenuContext& menu, std::uint8_t baud_index) {
  WriteInBase(menu, BAUD_COLUMN, 1, TableEntry(BAUD_TEXTS, baud_index));
}

void ShowStationDigit(MenuContext& menu, std::uint8_t station) {
  DisplayPutChar(menu.display, STATION_COLUMN, 0, static_cast<std::uint8_t>('0' + station));
}

// The lighting and the contrast editor: a value of the settings changed at
// every key within its range, shown at once with its cursor.
struct ValueEditor {
  std::uint8_t SettingsRecord::*field;
  std::uint8_t highest;
  void (*show)(MenuContext& menu, std::uint8_t value);
  MenuCursor cursor;
  std::uint8_t cursor_column;
  std::uint8_t line;
};

constexpr ValueEditor LIGHTING_EDITOR{.field = &SettingsRecord::lighting,
                                      .highest = LIGHTING_HIGHEST,
                                      .show = ShowLightingValue,
                                      .cursor = CURSOR_3_BLANK,
                                      .cursor_column = VALUE_COLUMN,
                                      .line = LIGHTING_LINE};
// The contrast cursor covers the sign and the digit.
constexpr ValueEditor CONTRAST_EDITOR{.field = &SettingsRecord::contrast,
                                      .highest = CONTRAST_HIGHEST,
                                      .show = ShowContrastValue,
                                      .cursor = CURSOR_2_BLANK,
                                      .cursor_column = CONTRAST_DIGITS_COLUMN,
                                      .line = CONTRAST_LINE};

void EditorCursor(MenuContext& menu, const ValueEditor& editor) {
  DisplaySetCursor(menu.display, editor.cursor, editor.cursor_column, editor.line);
}

void EditorStep(MenuContext& menu, const ValueEditor& editor, int step) {
  std::uint8_t value = 0;
  menu.settings.Modify([&](SettingsRecord& record) {
    const int next = record.*editor.field + step;
    if (next >= 0 && next <= editor.highest) record.*editor.field = static_cast<std::uint8_t>(next);
    value = record.*editor.field;
  });
  editor.show(menu, value);
  EditorCursor(menu, editor);
}

void ShowEditedStation(MenuContext& menu) {
  ShowStationDigit(menu, menu.selection.edit_station);
  DisplaySetCursor(menu.display, CURSOR_1_BLANK, STATION_COLUMN, 0);
}

}  // namespace

std::uint16_t OsChecksum() {
  return CrcArc16(nullptr /* no program memory */, OS_PROGRAM_BYTES, 0);
}

void MenuNothing(MenuContext& /*menu*/) {}

void MenuStart(MenuContext& menu) {
  menu.selection.menu_item = 1;
  menu.selection.menu_field = 1;
}

// ---- Terminal mode ----------------------------------------------------------

void ShowTerminalStatus(MenuContext& menu) {
  if (!menu.status.LinkUp()) {
    TakeDisplay(menu);
    DisplaySetCursorGlyph(menu.display, CURSOR_1_BLANK);
    WriteMenuLine(menu, 0, MENU_TEXT_CONNECTING_1);
    WriteMenuLine(menu, 1, MENU_TEXT_CONNECTING_2);
    WriteMenuLine(menu, 2, MENU_TEXT_CONNECTING_3);
    WriteInLanguage(menu, 0, 3, TEXT_BLANK);
    DisplaySetLineAttr(menu.display, 2, ATTR_BLINK);  // the last line of the message flashes
  } else if (menu.status.PasswordAsked()) {
    TakeDisplay(menu);
    DisplaySetCursorGlyph(menu.display, CURSOR_1_BLANK);
    WriteInLanguage(menu, 0, 0, TEXT_COM_ERROR);
    WriteInLanguage(menu, 0, 1, TEXT_PASSWORD);
    WriteInLanguage(menu, 0, 2, TEXT_BLANK);
    WriteInLanguage(menu, 0, 3, TEXT_BLANK);
    DisplaySetLineAttr(menu.display, 0, ATTR_BLINK);
  }
  // Otherwise the display shows the controller's image.
  menu.status.SetTerminalActive(true);
}

void EnterSetupMenu(MenuContext& menu) {
  menu.status.SetTerminalActive(false);  // the terminal core leaves the display alone from now on
  ShowSetupMenu(menu);
}

void LeaveSetupMenu(MenuContext& menu) {
  menu.status.RequestReconnect();  // the terminal connects anew, with the settings as they now are
  ShowTerminalStatus(menu);
}

// ---- Main setup screen ------------------------------------------------------

void ShowSetupMenu(MenuContext& menu) {
  TakeDisplay(menu);
  const SettingsRecord settings = menu.settings.Read();
  DisplaySetCursorGlyph(menu.display, CURSOR_1_BLANK);
  WriteInLanguage(menu, 0, 0, TEXT_COM);
  WriteMenuLine(menu, 1, MENU_TEXT_LANGUAGE_ITEM);
  WriteMenuLine(menu, LIGHTING_LINE, MENU_TEXT_LIGHTING);
  WriteMenuLine(menu, CONTRAST_LINE, MENU_TEXT_CONTRAST);
  ShowLightingValue(menu, settings.lighting);
  ShowContrastValue(menu, settings.contrast);
  switch (menu.selection.menu_item) {
    case 1:
      DisplaySetLineAttr(menu.display, 0, ATTR_BLINK);
      break;
    case 2:
      DisplaySetLineAttr(menu.display, 1, ATTR_BLINK);
      break;
    case 3:  // a block over the three digit places of the lighting
      DisplaySetCursor(menu.display, CURSOR_3_BLOCK, VALUE_COLUMN, LIGHTING_LINE);
      break;
    case 4:  // a block over the sign and digit of the contrast
      DisplaySetCursor(menu.display, CURSOR_2_BLOCK, CONTRAST_DIGITS_COLUMN, CONTRAST_LINE);
      break;
    default:
      break;
  }
}

void SetupItemNext(MenuContext& menu) {
  menu.selection.menu_item =
      menu.selection.menu_item >= 4 ? 1 : static_cast<std::uint8_t>(menu.selection.menu_item + 1);
  ShowSetupMenu(menu);
}

void SetupItemPrev(MenuContext& menu) {
  menu.selection.menu_item =
      menu.selection.menu_item <= 1 ? 4 : static_cast<std::uint8_t>(menu.selection.menu_item - 1);
  ShowSetupMenu(menu);
}

void SaveAndShowSetupMenu(MenuContext& menu) {
  menu.settings.Save();
  ShowSetupMenu(menu);
}

// ---- Lighting and contrast editors ------------------------------------------

// The setup screen stays; the value's digits flash.
void LightingEditBegin(MenuContext& menu) {
  EditorCursor(menu, LIGHTING_EDITOR);
}
void LightingUp(MenuContext& menu) {
  EditorStep(menu, LIGHTING_EDITOR, +1);
}
void LightingDown(MenuContext& menu) {
  EditorStep(menu, LIGHTING_EDITOR, -1);
}

void ContrastEditBegin(MenuContext& menu) {
  EditorCursor(menu, CONTRAST_EDITOR);
}
void ContrastUp(MenuContext& menu) {
  EditorStep(menu, CONTRAST_EDITOR, +1);
}
void ContrastDown(MenuContext& menu) {
  EditorStep(menu, CONTRAST_EDITOR, -1);
}

// ---- Station ID / baud rate screen ------------------------------------------

void ShowStationBaud(MenuContext& menu) {
  TakeDisplay(menu);
  const SettingsRecord settings = menu.settings.Read();
  WriteMenuLine(menu, 0, MENU_TEXT_STATION);
  WriteInBase(menu, 0, 1, TEXT_BAUDRATE);
  WriteInLanguage(menu, 0, 2, TEXT_BLANK);
  WriteInLanguage(menu, 0, 3, TEXT_BLANK);
  ShowStationDigit(menu, settings.station_id);
  ShowBaudValue(menu, SettingsBaudIndex(settings));
  if (menu.selection.menu_field == 1) {
    DisplaySetCursor(menu.display, CURSOR_1_BLOCK, STATION_COLUMN, 0);
  } else if (menu.selection.menu_field == 2) {
    DisplaySetCursor(menu.display, CURSOR_3_BLOCK, BAUD_COLUMN,
                     1);  // over the first three places of the rate
  }
}

void StationBaudToggle(MenuContext& menu) {
  menu.selection.menu_field = menu.selection.menu_field == 1 ? 2 : 1;
  ShowStationBaud(menu);
}

void StationEditBegin(MenuContext& menu) {
  DisplaySetCursorGlyph(menu.display, CURSOR_1_BLANK);  // the digit now flashes
  menu.selection.edit_station = menu.settings.Read().station_id;
}

void StationEditDown(MenuContext& menu) {
  std::uint8_t& station = menu.selection.edit_station;
  station = station > 0 && station <= STATION_HIGHEST ? static_cast<std::uint8_t>(station - 1)
                                                      : STATION_HIGHEST;
  ShowEditedStation(menu);
}

void StationEditUp(MenuContext& menu) {
  std::uint8_t& station = menu.selection.edit_station;
  station = station >= STATION_HIGHEST ? 0 : static_cast<std::uint8_t>(station + 1);
  ShowEditedStation(menu);
}

void StationEditCommit(MenuContext& menu) {
  const std::uint8_t station = menu.selection.edit_station;
  menu.settings.Modify([station](SettingsRecord& record) { record.station_id = station; });
  DisplaySetCursorGlyph(menu.display, CURSOR_1_BLOCK);  // the block returns
}

void BaudEditBegin(MenuContext& menu) {
  DisplaySetCursorGlyph(menu.display, CURSOR_3_BLANK);
  menu.selection.edit_baud = SettingsBaudIndex(menu.settings.Read());
}

void BaudEditToggle(MenuContext& menu) {
  menu.selection.edit_baud = menu.selection.edit_baud == 0 ? 1 : 0;
  ShowBaudValue(menu, menu.selection.edit_baud);
  DisplaySetCursor(menu.display, CURSOR_3_BLANK, BAUD_COLUMN, 1);
}

void BaudEditCommit(MenuContext& menu) {
  const std::uint8_t baud_index = menu.selection.edit_baud;
  menu.settings.Modify([baud_index](SettingsRecord& record) { record.baud_index = baud_index; });
  DisplaySetCursorGlyph(menu.display, CURSOR_1_BLOCK);
}

// ---- Language list ------------------------------------------------------------

void LanguageListBegin(MenuContext& menu) {
  menu.selection.list_pos = 0;
  menu.selection.list_line = 0;
  ShowLanguageList(menu);
}

void ShowLanguageList(MenuContext& menu) {
  TakeDisplay(menu);
  const std::uint8_t language = menu.settings.Read().language;
  const int first = std::max(menu.selection.list_pos - menu.selection.list_line, 0);
  for (int j = 0; j < DISPLAY_LINES; ++j) {
    const auto line = static_cast<std::uint8_t>(j);
    const auto shown = static_cast<std::size_t>(first + j);
    WriteInBase(menu, 0, line, TableEntry(LANGUAGE_NAMES, shown));
    if (shown == language) DisplayPutChar(menu.display, CHECK_MARK_COLUMN, line, CODE_CHECK_MARK);
  }
  // The cursor glyph is blank (ShowSetupMenu set it), so the line flashes.
  DisplaySetLineAttr(menu.display, menu.selection.list_line, ATTR_BLINK);
  DrawListArrows(menu);
}

void DrawListArrows(MenuContext& menu) {
  DisplayPutChar(menu.display, ARROW_COLUMN, 0, CODE_ARROW_UP);
  DisplayPutChar(menu.display, ARROW_COLUMN, 3, CODE_ARROW_DOWN);
  DisplaySetCellAttr(menu.display, ARROW_COLUMN, 0, 0);  // the arrows never flash
  DisplaySetCellAttr(menu.display, ARROW_COLUMN, 3, 0);
}

// The cursor moves over the four lines and the window scrolls at the edges;
// DOWN from the last language shows the first at the top.
void LanguageListDown(MenuContext& menu) {
  int pos = menu.selection.list_pos + 1;
  if (pos >= MENU_LANGUAGE_COUNT) pos = 0;
  int line = pos - menu.selection.list_line > 1 ? menu.selection.list_line + 1 : pos;
  line = std::min(line, DISPLAY_LINES - 1);
  menu.selection.list_pos = static_cast<std::uint8_t>(pos);
  menu.selection.list_line = static_cast<std::uint8_t>(line);
  ShowLanguageList(menu);
}

// UP from the first language shows the last at the bottom.
void LanguageListUp(MenuContext& menu) {
  int pos = menu.selection.list_pos - 1;
  int line = menu.selection.list_line;
  if (pos < 0) {
    pos = LANGUAGE_HIGHEST;
    line = DISPLAY_LINES;
  }
  line = std::max(line - 1, 0);
  menu.selection.list_pos = static_cast<std::uint8_t>(pos);
  menu.selection.list_line = static_cast<std::uint8_t>(line);
  ShowLanguageList(menu);
}

void LanguageSelect(MenuContext& menu) {
  const std::uint8_t language = menu.selection.list_pos;
  menu.settings.Modify([language](SettingsRecord& record) { record.language = language; });
  ShowLanguageList(menu);  // the check mark moves
}

// ---- Operating-system screen ------------------------------------------------

void ShowOsInfo(MenuContext& menu) {
  TakeDisplay(menu);
  const SettingsRecord settings = menu.settings.Read();
  WriteInBase(menu, 0, 0, TEXT_OS);
  WriteInBase(menu, 0, 1, TEXT_CRC);
  WriteInLanguage(menu, 0, 2, TEXT_BLANK);
  WriteInLanguage(menu, 0, 3, TEXT_BLANK);
  FixedText<4> version{};
  std::copy(std::begin(settings.os_version), std::end(settings.os_version), version.begin());
  WriteInBase(menu, OS_VERSION_COLUMN, 0, version);
  WriteDecimal(menu, OS_BUILD_COLUMN, 0, Decimal(settings.os_build, OS_BUILD_PLACES));
  WriteDecimal(menu, OS_CHECKSUM_COLUMN, 1, Decimal(OsChecksum(), 1));
  // The cursor stays; every cell was rewritten plain, so nothing flashes.
}

}  // namespace kx7
