#include "menu/menu_screens.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include "display/display_buffer.h"
#include "link/crc16.h"
#include "menu/menu_texts.h"
#include "panel/panel_state.h"
#include "settings/settings.h"

namespace kx7 {
namespace {

MenuSelection menu_selection{};  // UI thread only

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

template <std::size_t N>
void WriteInLanguage(std::uint8_t column, std::uint8_t line, const FixedText<N>& text) {
  DisplayWriteText(column, line, text.data(), N);
}

void WriteMenuLine(std::uint8_t line, std::uint8_t menu_text_line) {
  DisplayWriteText(0, line, MenuText(menu_text_line), DISPLAY_COLUMNS);
}

template <std::size_t N>
void WriteInBase(std::uint8_t column, std::uint8_t line, const FixedText<N>& text) {
  DisplayWriteTextIn(column, line, text.data(), N, CHARSET_BASE);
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

void WriteDecimal(std::uint8_t column, std::uint8_t line, const DecimalText& decimal) {
  DisplayWriteTextIn(column, line, decimal.digits.data(), decimal.count, CHARSET_BASE);
}

// The menu lays its screens out for text written plain from column 0. A
// display image of the controller can leave write_attr (inverse or blinking
// text) and first_column (a shifted window) set; whenever the menu draws a
// screen of its own it puts both back. The next image brings its own again.
void TakeDisplay() {
  DisplayBuffer* record = DisplayBufferGet();
  if (record == nullptr) return;
  std::lock_guard guard(DisplayLock());
  record->write_attr = 0;
  record->first_column = 0;
}

void ShowLightingValue(std::uint8_t lighting) {
  WriteInBase(VALUE_COLUMN, LIGHTING_LINE, TableEntry(LIGHTING_TEXTS, lighting));
}

void ShowContrastValue(std::uint8_t contrast) {
  WriteInBase(VALUE_COLUMN, CONTRAST_LINE, TableEntry(CONTRAST_TEXTS, contrast));
}

void ShowBaudValue(std::uint8_t baud_index) {
  WriteInBase(BAUD_COLUMN, 1, TableEntry(BAUD_TEXTS, baud_index));
}

void ShowStationDigit(std::uint8_t station) {
  DisplayPutChar(STATION_COLUMN, 0, static_cast<std::uint8_t>('0' + station));
}

// The lighting and the contrast editor: a value of the settings changed at
// every key within its range, shown at once with its cursor, and handed on to
// the display.
struct ValueEditor {
  std::uint8_t SettingsRecord::*field;
  std::uint8_t highest;
  void (*show)(std::uint8_t value);
  MenuCursor cursor;
  std::uint8_t cursor_column;
  std::uint8_t line;
  void (*apply)(std::uint8_t value);
};

constexpr ValueEditor LIGHTING_EDITOR{.field = &SettingsRecord::lighting,
                                      .highest = LIGHTING_HIGHEST,
                                      .show = ShowLightingValue,
                                      .cursor = CURSOR_3_BLANK,
                                      .cursor_column = VALUE_COLUMN,
                                      .line = LIGHTING_LINE,
                                      .apply = DisplayApplyLighting};
// The contrast cursor covers the sign and the digit.
constexpr ValueEditor CONTRAST_EDITOR{.field = &SettingsRecord::contrast,
                                      .highest = CONTRAST_HIGHEST,
                                      .show = ShowContrastValue,
                                      .cursor = CURSOR_2_BLANK,
                                      .cursor_column = CONTRAST_DIGITS_COLUMN,
                                      .line = CONTRAST_LINE,
                                      .apply = DisplayApplyContrast};

void EditorCursor(const ValueEditor& editor) {
  DisplaySetCursor(editor.cursor, editor.cursor_column, editor.line);
}

void EditorStep(const ValueEditor& editor, int step) {
  std::uint8_t value = 0;
  SettingsModify([&](SettingsRecord& record) {
    const int next = record.*editor.field + step;
    if (next >= 0 && next <= editor.highest) record.*editor.field = static_cast<std::uint8_t>(next);
    value = record.*editor.field;
  });
  editor.show(value);
  EditorCursor(editor);
  editor.apply(value);
}

void ShowEditedStation() {
  ShowStationDigit(menu_selection.edit_station);
  DisplaySetCursor(CURSOR_1_BLANK, STATION_COLUMN, 0);
}

}  // namespace

MenuSelection& MenuSelectors() {
  return menu_selection;
}

std::uint16_t OsChecksum() {
  return CrcArc16(nullptr /* no program memory */, OS_PROGRAM_BYTES, 0);
}

void MenuNothing() {}

void MenuStart() {
  menu_selection.menu_item = 1;
  menu_selection.menu_field = 1;
}

// ---- Terminal mode ----------------------------------------------------------

void ShowTerminalStatus() {
  if (link_up.load() == 0) {
    TakeDisplay();
    DisplaySetCursorGlyph(CURSOR_1_BLANK);
    WriteMenuLine(0, MENU_TEXT_CONNECTING_1);
    WriteMenuLine(1, MENU_TEXT_CONNECTING_2);
    WriteMenuLine(2, MENU_TEXT_CONNECTING_3);
    WriteInLanguage(0, 3, TEXT_BLANK);
    DisplaySetLineAttr(2, ATTR_BLINK);  // the last line of the message flashes
  } else if (password_error.load() != 0) {
    TakeDisplay();
    DisplaySetCursorGlyph(CURSOR_1_BLANK);
    WriteInLanguage(0, 0, TEXT_COM_ERROR);
    WriteInLanguage(0, 1, TEXT_PASSWORD);
    WriteInLanguage(0, 2, TEXT_BLANK);
    WriteInLanguage(0, 3, TEXT_BLANK);
    DisplaySetLineAttr(0, ATTR_BLINK);
  }
  // Otherwise the display shows the controller's image.
  terminal_active.store(1);
}

void EnterSetupMenu() {
  terminal_active.store(0);  // the terminal core leaves the display alone from now on
  ShowSetupMenu();
}

void LeaveSetupMenu() {
  link_up.store(0);  // the terminal connects anew, with the settings as they now are
  ShowTerminalStatus();
}

// ---- Main setup screen ------------------------------------------------------

void ShowSetupMenu() {
  TakeDisplay();
  const SettingsRecord settings = SettingsRead();
  DisplaySetCursorGlyph(CURSOR_1_BLANK);
  WriteInLanguage(0, 0, TEXT_COM);
  WriteMenuLine(1, MENU_TEXT_LANGUAGE_ITEM);
  WriteMenuLine(LIGHTING_LINE, MENU_TEXT_LIGHTING);
  WriteMenuLine(CONTRAST_LINE, MENU_TEXT_CONTRAST);
  ShowLightingValue(settings.lighting);
  ShowContrastValue(settings.contrast);
  switch (menu_selection.menu_item) {
    case 1:
      DisplaySetLineAttr(0, ATTR_BLINK);
      break;
    case 2:
      DisplaySetLineAttr(1, ATTR_BLINK);
      break;
    case 3:  // a block over the three digit places of the lighting
      DisplaySetCursor(CURSOR_3_BLOCK, VALUE_COLUMN, LIGHTING_LINE);
      break;
    case 4:  // a block over the sign and digit of the contrast
      DisplaySetCursor(CURSOR_2_BLOCK, CONTRAST_DIGITS_COLUMN, CONTRAST_LINE);
      break;
    default:
      break;
  }
}

void SetupItemNext() {
  menu_selection.menu_item =
      menu_selection.menu_item >= 4 ? 1 : static_cast<std::uint8_t>(menu_selection.menu_item + 1);
  ShowSetupMenu();
}

void SetupItemPrev() {
  menu_selection.menu_item =
      menu_selection.menu_item <= 1 ? 4 : static_cast<std::uint8_t>(menu_selection.menu_item - 1);
  ShowSetupMenu();
}

void SaveAndShowSetupMenu() {
  SettingsRequest(SETTINGS_SAVE);
  ShowSetupMenu();
}

// ---- Lighting and contrast editors ------------------------------------------

// The setup screen stays; the value's digits flash.
void LightingEditBegin() {
  EditorCursor(LIGHTING_EDITOR);
}
void LightingUp() {
  EditorStep(LIGHTING_EDITOR, +1);
}
void LightingDown() {
  EditorStep(LIGHTING_EDITOR, -1);
}

void ContrastEditBegin() {
  EditorCursor(CONTRAST_EDITOR);
}
void ContrastUp() {
  EditorStep(CONTRAST_EDITOR, +1);
}
void ContrastDown() {
  EditorStep(CONTRAST_EDITOR, -1);
}

// ---- Station ID / baud rate screen ------------------------------------------

void ShowStationBaud() {
  TakeDisplay();
  const SettingsRecord settings = SettingsRead();
  WriteMenuLine(0, MENU_TEXT_STATION);
  WriteInBase(0, 1, TEXT_BAUDRATE);
  WriteInLanguage(0, 2, TEXT_BLANK);
  WriteInLanguage(0, 3, TEXT_BLANK);
  ShowStationDigit(settings.station_id);
  ShowBaudValue(settings.baud_index);
  if (menu_selection.menu_field == 1) {
    DisplaySetCursor(CURSOR_1_BLOCK, STATION_COLUMN, 0);
  } else if (menu_selection.menu_field == 2) {
    DisplaySetCursor(CURSOR_3_BLOCK, BAUD_COLUMN, 1);  // over the first three places of the rate
  }
}

void StationBaudToggle() {
  menu_selection.menu_field = menu_selection.menu_field == 1 ? 2 : 1;
  ShowStationBaud();
}

void StationEditBegin() {
  DisplaySetCursorGlyph(CURSOR_1_BLANK);  // the digit now flashes
  menu_selection.edit_station = SettingsRead().station_id;
}

void StationEditDown() {
  std::uint8_t& station = menu_selection.edit_station;
  station = station > 0 && station <= STATION_HIGHEST ? static_cast<std::uint8_t>(station - 1)
                                                      : STATION_HIGHEST;
  ShowEditedStation();
}

void StationEditUp() {
  std::uint8_t& station = menu_selection.edit_station;
  station = station >= STATION_HIGHEST ? 0 : static_cast<std::uint8_t>(station + 1);
  ShowEditedStation();
}

void StationEditCommit() {
  const std::uint8_t station = menu_selection.edit_station;
  SettingsModify([station](SettingsRecord& record) { record.station_id = station; });
  DisplaySetCursorGlyph(CURSOR_1_BLOCK);  // the block returns
}

void BaudEditBegin() {
  DisplaySetCursorGlyph(CURSOR_3_BLANK);
  menu_selection.edit_baud = SettingsRead().baud_index;
}

void BaudEditToggle() {
  menu_selection.edit_baud = menu_selection.edit_baud == 0 ? 1 : 0;
  ShowBaudValue(menu_selection.edit_baud);
  DisplaySetCursor(CURSOR_3_BLANK, BAUD_COLUMN, 1);
}

void BaudEditCommit() {
  const std::uint8_t baud_index = menu_selection.edit_baud;
  SettingsModify([baud_index](SettingsRecord& record) { record.baud_index = baud_index; });
  DisplaySetCursorGlyph(CURSOR_1_BLOCK);
}

// ---- Language list ------------------------------------------------------------

void LanguageListBegin() {
  menu_selection.list_pos = 0;
  menu_selection.list_line = 0;
  ShowLanguageList();
}

void ShowLanguageList() {
  TakeDisplay();
  const std::uint8_t language = SettingsRead().language;
  const int first = std::max(menu_selection.list_pos - menu_selection.list_line, 0);
  for (int j = 0; j < DISPLAY_LINES; ++j) {
    const auto line = static_cast<std::uint8_t>(j);
    const auto shown = static_cast<std::size_t>(first + j);
    WriteInBase(0, line, TableEntry(LANGUAGE_NAMES, shown));
    if (shown == language) DisplayPutChar(CHECK_MARK_COLUMN, line, CODE_CHECK_MARK);
  }
  // The cursor glyph is blank (ShowSetupMenu set it), so the line flashes.
  DisplaySetLineAttr(menu_selection.list_line, ATTR_BLINK);
  DrawListArrows();
}

void DrawListArrows() {
  DisplayPutChar(ARROW_COLUMN, 0, CODE_ARROW_UP);
  DisplayPutChar(ARROW_COLUMN, 3, CODE_ARROW_DOWN);
  DisplaySetCellAttr(ARROW_COLUMN, 0, 0);  // the arrows never flash
  DisplaySetCellAttr(ARROW_COLUMN, 3, 0);
}

// The cursor moves over the four lines and the window scrolls at the edges;
// DOWN from the last language shows the first at the top.
void LanguageListDown() {
  int pos = menu_selection.list_pos + 1;
  if (pos >= MENU_LANGUAGE_COUNT) pos = 0;
  int line = pos - menu_selection.list_line > 1 ? menu_selection.list_line + 1 : pos;
  line = std::min(line, DISPLAY_LINES - 1);
  menu_selection.list_pos = static_cast<std::uint8_t>(pos);
  menu_selection.list_line = static_cast<std::uint8_t>(line);
  ShowLanguageList();
}

// UP from the first language shows the last at the bottom.
void LanguageListUp() {
  int pos = menu_selection.list_pos - 1;
  int line = menu_selection.list_line;
  if (pos < 0) {
    pos = LANGUAGE_HIGHEST;
    line = DISPLAY_LINES;
  }
  line = std::max(line - 1, 0);
  menu_selection.list_pos = static_cast<std::uint8_t>(pos);
  menu_selection.list_line = static_cast<std::uint8_t>(line);
  ShowLanguageList();
}

void LanguageSelect() {
  const std::uint8_t language = menu_selection.list_pos;
  SettingsModify([language](SettingsRecord& record) { record.language = language; });
  ShowLanguageList();  // the check mark moves
}

// ---- Operating-system screen ------------------------------------------------

void ShowOsInfo() {
  TakeDisplay();
  const SettingsRecord settings = SettingsRead();
  WriteInBase(0, 0, TEXT_OS);
  WriteInBase(0, 1, TEXT_CRC);
  WriteInLanguage(0, 2, TEXT_BLANK);
  WriteInLanguage(0, 3, TEXT_BLANK);
  FixedText<4> version{};
  std::copy(std::begin(settings.os_version), std::end(settings.os_version), version.begin());
  WriteInBase(OS_VERSION_COLUMN, 0, version);
  WriteDecimal(OS_BUILD_COLUMN, 0, Decimal(settings.os_build, OS_BUILD_PLACES));
  WriteDecimal(OS_CHECKSUM_COLUMN, 1, Decimal(OsChecksum(), 1));
  // The cursor stays; every cell was rewritten plain, so nothing flashes.
}

}  // namespace kx7
