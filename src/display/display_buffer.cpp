/*
 * Keeps the display's characters, attributes and cursor in one record that is changed under the
 * model's lock and handed out as copies. Calls that take a column and line go through CellIndex,
 * so every byte value lands on a real cell, and attributes are changed by masking, so a cell's
 * unrelated bits survive. The helpers ending in In, and ClearRecord, take no lock themselves:
 * callers already hold it, and one thread cannot take this mutex twice. Only CopyImageIn notifies
 * the listener; local writes, Restore and the blink tick change the record silently.
 */
#include "display/display_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kx7 {
namespace {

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
// SetCursor clears this many cells of the old cursor, whatever its width.
constexpr int CURSOR_MAX_CELLS = 3;

// Menu languages 0..12: the Central European ones and Russian have their
// texts in their own code page, all others in the base set.
constexpr int MENU_LANGUAGES = 13;
// Indexed by menu language, so positions here must follow the menu's numbering. Entries not
// assigned keep the zero value, and LanguageCharset gives the base set for numbers past the end.
constexpr std::array<Charset, MENU_LANGUAGES> LANGUAGE_CHARSETS = [] {
  std::array<Charset, MENU_LANGUAGES> table{};  // CHARSET_BASE
  table[8] = CHARSET_CENTRAL;                   // "POLSKI"
  table[10] = CHARSET_CENTRAL;                  // "MAGYAR"
  table[11] = CHARSET_CENTRAL;                  // "CESKY"
  table[12] = CHARSET_CYRILLIC;                 // "RUSSKIJ"
  return table;
}();

constexpr int CellIndex(int column, int line) {
  return (line % DISPLAY_LINES) * DISPLAY_COLUMNS + (column % DISPLAY_COLUMNS);
}

// Takes just the two show bits from `bits` and leaves the rest of `attr`, the character set
// included: 0x25 with bits 0x02 becomes 0x26.
std::uint8_t WithShowBits(std::uint8_t attr, std::uint8_t bits) {
  return static_cast<std::uint8_t>((attr & ~ATTR_SHOW_BITS) | (bits & ATTR_SHOW_BITS));
}

void SetCellAttrIn(DisplayBuffer& record, int column, int line, std::uint8_t bits) {
  DisplayCell& cell = record.cells[CellIndex(column, line)];
  cell.attr = WithShowBits(cell.attr, bits);
}

void SetCursorGlyphIn(DisplayBuffer& record, std::uint8_t cursor_type) {
  if (cursor_type < CURSOR_SHAPES.size()) record.cursor_glyph = CURSOR_SHAPES[cursor_type].glyph;
}

void ClearRecord(DisplayBuffer& record) {
  std::memset(&record, 0, sizeof record);
  // Must follow the memset, which zeroes it too. With capacity 0, DisplayWriteText would refuse
  // every start cell except cell 0.
  record.capacity = DISPLAY_CELLS;
}

}  // namespace

Charset LanguageCharset(std::uint8_t language) {
  return language < LANGUAGE_CHARSETS.size() ? LANGUAGE_CHARSETS[language] : CHARSET_BASE;
}

DisplayModel::DisplayModel() {
  ClearRecord(record_);
}

void DisplayInit(DisplayModel& display) {
  std::lock_guard guard(display.lock_);
  ClearRecord(display.record_);
}

void DisplaySetCellAttr(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                        std::uint8_t bits) {
  std::lock_guard guard(display.lock_);
  SetCellAttrIn(display.record_, column, line, bits);
}

void DisplaySetLineAttr(DisplayModel& display, std::uint8_t line, std::uint8_t bits) {
  std::lock_guard guard(display.lock_);
  // One lock spans all the columns, so a snapshot cannot catch a line with half its attributes
  // changed.
  for (int column = 0; column < DISPLAY_COLUMNS; ++column)
    SetCellAttrIn(display.record_, column, line, bits);
}

int DisplayPutChar(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                   std::uint8_t code) {
  std::lock_guard guard(display.lock_);
  DisplayCell& cell = display.record_.cells[CellIndex(column, line)];
  cell.code = code;
  cell.attr = static_cast<std::uint8_t>(WithShowBits(cell.attr, display.record_.write_attr) &
                                        ~ATTR_CHARSET_MASK);
  return 1;
}

void DisplaySetCursorGlyph(DisplayModel& display, std::uint8_t cursor_type) {
  std::lock_guard guard(display.lock_);
  SetCursorGlyphIn(display.record_, cursor_type);
}

void DisplaySetCursor(DisplayModel& display, std::uint8_t cursor_type, std::uint8_t column,
                      std::uint8_t line) {
  std::lock_guard guard(display.lock_);
  SetCursorGlyphIn(display.record_, cursor_type);
  // The old cells are found through the stored position, so this runs before the new position is
  // saved. It also comes before the new blink bits are set: where old and new cursor overlap,
  // clearing last would erase the new one.
  for (int i = 0; i < CURSOR_MAX_CELLS; ++i) {
    SetCellAttrIn(display.record_, display.record_.cursor_col + i, display.record_.cursor_line, 0);
  }
  const int cells = cursor_type < CURSOR_SHAPES.size() ? CURSOR_SHAPES[cursor_type].cells : 0;
  // A wide cursor near the right edge wraps within its line: type 4 at column 15 blinks columns
  // 15, 0 and 1.
  for (int i = 0; i < cells; ++i) SetCellAttrIn(display.record_, column + i, line, ATTR_BLINK);
  display.record_.cursor_col = column;
  display.record_.cursor_line = line;
}

int DisplayWriteText(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                     std::span<const std::uint8_t> text, std::uint8_t charset) {
  std::lock_guard guard(display.lock_);
  const int start = CellIndex(column, line);
  // CellIndex returns at most 63, so this never triggers with the capacity of 64 set by
  // ClearRecord; a record put in by Restore may carry a smaller one.
  if (start > display.record_.capacity) return 0;
  // The record ends after the 64th cell: what would run past it is dropped.
  const int end = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(start) + text.size(), DISPLAY_CELLS));
  const auto charset_bits = static_cast<std::uint8_t>(charset << ATTR_CHARSET_SHIFT);
  for (int index = start; index < end; ++index) {
    DisplayCell& cell = display.record_.cells[index];
    cell.code = text[static_cast<std::size_t>(index - start)];
    // Codes up to 128 are the same glyph in every character set.
    const std::uint8_t set_bits = cell.code > 128 ? charset_bits : 0;
    cell.attr = static_cast<std::uint8_t>(
        (WithShowBits(cell.attr, display.record_.write_attr) & ~ATTR_CHARSET_MASK) | set_bits);
  }
  return 1;
}

void DisplayModel::ResetTextPlacement() {
  std::lock_guard guard(lock_);
  record_.write_attr = 0;
  record_.first_column = 0;
}

void DisplayBlinkTick(DisplayModel& display) {
  std::lock_guard guard(display.lock_);
  // The count is signed so that stepping below 0 can be seen. From a cleared record the first tick
  // gives -1, which reloads 2 and flips the phase; after that the phase flips on every third tick.
  display.record_.blink_countdown = static_cast<std::int8_t>(display.record_.blink_countdown - 1);
  if (display.record_.blink_countdown < 0) {
    display.record_.blink_countdown = 2;
    display.record_.blink_phase = static_cast<std::uint8_t>(display.record_.blink_phase ^ 1);
  }
}

void DisplayModel::CopyImageIn(std::span<const std::uint8_t, DISPLAY_IMAGE_BYTES> image) {
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    // Kept to tell a repeated image from a new one. Both records also hold the blink fields and
    // capacity, which the image leaves alone, so those never count as a change.
    const DisplayBuffer before = record_;
    record_.dirty_lines = image[0];
    record_.blink_lines = image[1];
    record_.write_attr = image[2];
    record_.first_column = image[3];
    record_.cursor_glyph = image[4];
    record_.cursor_col = image[5];
    record_.cursor_line = image[6];
    static_assert(sizeof record_.cells == DISPLAY_IMAGE_BYTES - DISPLAY_IMAGE_CELLS_OFFSET);
    std::memcpy(record_.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET, sizeof record_.cells);
    // Comparing raw bytes works because the packed record has no padding whose stray values could
    // differ.
    changed = std::memcmp(&before, &record_, sizeof record_) != 0;
  }
  // Outside the lock: a listener may take a snapshot at once.
  if (changed) image_signal_.Notify();
}

DisplayBuffer DisplayModel::Snapshot() const {
  std::lock_guard guard(lock_);
  // The returned copy is complete before the guard releases the lock.
  return record_;
}

void DisplayModel::Restore(const DisplayBuffer& record) {
  std::lock_guard guard(lock_);
  record_ = record;
}

char* FormatDecimal(std::int16_t value, char (&buffer)[7]) {
  buffer[6] = '\0';
  // Widened to int before negating, because 32768 does not fit in 16 bits.
  int magnitude = value < 0 ? -int{value} : int{value};  // 32768 for -32768
  int first = 6;
  // Digits come out lowest first, so they are stored backwards from buffer[5]: 103 puts 3, 0, 1 at
  // indexes 5, 4, 3. Testing after the body makes 0 print as one digit. Five digits and a sign
  // fill indexes 0..5 exactly.
  do {
    buffer[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[--first] = '-';
  return &buffer[first];
}

}  // namespace kx7
