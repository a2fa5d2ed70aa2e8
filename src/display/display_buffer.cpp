#include "display/display_buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "settings/settings.h"

namespace kx7 {
namespace {

std::mutex display_lock;
// Set under display_lock; atomic so that DisplayBufferGet needs no lock and
// may be called by code that already holds it.
std::atomic<DisplayBuffer*> registered_record{nullptr};

// Attribute bits 0..1: what the cursor and the text writers set.
constexpr std::uint8_t ATTR_SHOW_BITS = ATTR_INVERSE | ATTR_BLINK;

struct CursorShape {
  std::uint8_t glyph;
  std::uint8_t cells;  // blinking cells from the cursor column on
};

// Cursor types 0..6; every type above 6 hides the cursor.
constexpr std::array<CursorShape, 7> CURSOR_SHAPES{{
    {CURSOR_BLANK, 1},
    {CURSOR_BLOCK, 1},
    {CURSOR_BLANK, 2},
    {CURSOR_BLOCK, 2},
    {CURSOR_BLANK, 3},
    {CURSOR_BLOCK, 3},
    {CURSOR_ARROW, 1},
}};
// DisplaySetCursor clears this many cells of the old cursor, whatever its width.
constexpr int CURSOR_MAX_CELLS = 3;

// Menu languages 0..12: the Central European ones and Russian have their
// texts in their own code page, all others in the base set.
constexpr int MENU_LANGUAGES = 13;
constexpr std::array<Charset, MENU_LANGUAGES> LANGUAGE_CHARSETS = [] {
  std::array<Charset, MENU_LANGUAGES> table{};  // CHARSET_BASE
  table[8] = CHARSET_CENTRAL;    // "POLSKI"
  table[10] = CHARSET_CENTRAL;   // "MAGYAR"
  table[11] = CHARSET_CENTRAL;   // "CESKY"
  table[12] = CHARSET_CYRILLIC;  // "RUSSKIJ"
  return table;
}();

constexpr int CellIndex(int column, int line) {
  return (line % DISPLAY_LINES) * DISPLAY_COLUMNS + (column % DISPLAY_COLUMNS);
}

void MarkLine(DisplayBuffer& record, int line) {
  record.dirty_lines = static_cast<std::uint8_t>(record.dirty_lines | (1 << (line % DISPLAY_LINES)));
}

std::uint8_t WithShowBits(std::uint8_t attr, std::uint8_t bits) {
  return static_cast<std::uint8_t>((attr & ~ATTR_SHOW_BITS) | (bits & ATTR_SHOW_BITS));
}

void SetCellAttrLocked(DisplayBuffer& record, int column, int line, std::uint8_t bits) {
  DisplayCell& cell = record.cells[CellIndex(column, line)];
  cell.attr = WithShowBits(cell.attr, bits);
  MarkLine(record, line);
}

void SetCursorGlyphLocked(DisplayBuffer& record, std::uint8_t cursor_type) {
  if (cursor_type < CURSOR_SHAPES.size()) record.cursor_glyph = CURSOR_SHAPES[cursor_type].glyph;
}

// Runs `operation` on the registered record under the display lock; without a
// registered record nothing happens and the answer is 0.
template <typename Operation>
int OnRegisteredRecord(Operation operation) {
  std::lock_guard guard(display_lock);
  DisplayBuffer* record = registered_record.load();
  if (record == nullptr) return 0;
  return operation(*record);
}

}  // namespace

std::mutex& DisplayLock() { return display_lock; }

void DisplayInit(DisplayBuffer* record) {
  std::lock_guard guard(display_lock);
  registered_record = record;
  if (record == nullptr) return;
  std::memset(record, 0, sizeof *record);
  record->capacity = DISPLAY_CELLS;
}

DisplayBuffer* DisplayBufferGet() { return registered_record.load(); }

void DisplaySetCellAttr(std::uint8_t column, std::uint8_t line, std::uint8_t bits) {
  OnRegisteredRecord([&](DisplayBuffer& record) {
    SetCellAttrLocked(record, column, line, bits);
    return 1;
  });
}

void DisplaySetLineAttr(std::uint8_t line, std::uint8_t bits) {
  OnRegisteredRecord([&](DisplayBuffer& record) {
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) SetCellAttrLocked(record, column, line, bits);
    return 1;
  });
}

int DisplayPutChar(std::uint8_t column, std::uint8_t line, std::uint8_t code) {
  return OnRegisteredRecord([&](DisplayBuffer& record) {
    DisplayCell& cell = record.cells[CellIndex(column, line)];
    cell.code = code;
    cell.attr = static_cast<std::uint8_t>(WithShowBits(cell.attr, record.write_attr) & ~ATTR_CHARSET_MASK);
    MarkLine(record, line);
    return 1;
  });
}

void DisplaySetCursorGlyph(std::uint8_t cursor_type) {
  OnRegisteredRecord([&](DisplayBuffer& record) {
    SetCursorGlyphLocked(record, cursor_type);
    return 1;
  });
}

void DisplaySetCursor(std::uint8_t cursor_type, std::uint8_t column, std::uint8_t line) {
  OnRegisteredRecord([&](DisplayBuffer& record) {
    SetCursorGlyphLocked(record, cursor_type);
    for (int i = 0; i < CURSOR_MAX_CELLS; ++i) {
      SetCellAttrLocked(record, record.cursor_col + i, record.cursor_line, 0);
    }
    const int cells = cursor_type < CURSOR_SHAPES.size() ? CURSOR_SHAPES[cursor_type].cells : 0;
    for (int i = 0; i < cells; ++i) SetCellAttrLocked(record, column + i, line, ATTR_BLINK);
    record.cursor_col = column;
    record.cursor_line = line;
    return 1;
  });
}

int DisplayWriteTextIn(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                       std::uint16_t count, std::uint8_t charset) {
  return OnRegisteredRecord([&](DisplayBuffer& record) {
    const int start = CellIndex(column, line);
    if (start > record.capacity) return 0;
    // The record ends after the 64th cell: what would run past it is dropped.
    const int end = std::min(start + int{count}, DISPLAY_CELLS);
    const auto charset_bits = static_cast<std::uint8_t>(charset << ATTR_CHARSET_SHIFT);
    for (int index = start; index < end; ++index) {
      DisplayCell& cell = record.cells[index];
      cell.code = text[index - start];
      // Codes up to 128 are the same glyph in every character set.
      const std::uint8_t set_bits = cell.code > 128 ? charset_bits : 0;
      cell.attr = static_cast<std::uint8_t>((WithShowBits(cell.attr, record.write_attr) & ~ATTR_CHARSET_MASK) |
                                            set_bits);
    }
    MarkLine(record, line);
    return 1;
  });
}

Charset LanguageCharset(std::uint8_t language) {
  return language < LANGUAGE_CHARSETS.size() ? LANGUAGE_CHARSETS[language] : CHARSET_BASE;
}

int DisplayWriteText(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                     std::uint16_t count) {
  // The settings lock is taken and released before the display lock: the two
  // locks are never held together.
  const Charset charset = LanguageCharset(SettingsRead().language);
  return DisplayWriteTextIn(column, line, text, count, charset);
}

int DisplayBlinkTick(DisplayBuffer* record) {
  if (record == nullptr) return 0;
  std::lock_guard guard(display_lock);
  if (record->hold == 0) record->dirty_lines = static_cast<std::uint8_t>(record->dirty_lines | record->blink_lines);
  record->blink_countdown = static_cast<std::int8_t>(record->blink_countdown - 1);
  if (record->blink_countdown < 0) {
    record->blink_countdown = 2;
    record->blink_phase = static_cast<std::uint8_t>(record->blink_phase ^ 1);
  }
  return 1;
}

void DisplayApplyContrast(std::uint8_t /*contrast*/) {}
void DisplayApplyLighting(std::uint8_t /*lighting*/) {}

char* FormatDecimal(std::int16_t value, char (&buffer)[7]) {
  buffer[6] = '\0';
  int magnitude = value < 0 ? -int{value} : int{value};  // 32768 for -32768
  int first = 6;
  do {
    buffer[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[--first] = '-';
  return &buffer[first];
}

}  // namespace kx7
