// The terminal's 4 x 16 character display: the one DisplayBuffer record.
//
// Models the display's contents: a 12-byte header (dirty and blink line masks,
// the attribute for new text, a column offset, the cursor glyph and position,
// the blink cycle) and 64 cells of {code, attribute}. Header bytes 0..6 and the
// cells have the layout of the controller's display image, which the transfer
// engine copies in byte for byte. It does not draw (see renderer.h).
//
// Threading: the UI thread writes menu screens and advances the blink cycle,
// the worker thread copies the controller's image in, the renderer reads it.
// Every operation below except DisplayBufferGet takes DisplayLock() itself, so
// none of them may be called with it held; code that touches the record
// directly (the image copy, the renderer) holds DisplayLock() for the whole
// access, so a tick never draws a half-copied image. Before DisplayInit no
// record is registered and the operations on the registered record change
// nothing and answer 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kx7 {

inline constexpr int DISPLAY_LINES = 4;
inline constexpr int DISPLAY_COLUMNS = 16;
inline constexpr int DISPLAY_CELLS = DISPLAY_LINES * DISPLAY_COLUMNS;

inline constexpr std::uint8_t ATTR_INVERSE = 0x01;
inline constexpr std::uint8_t ATTR_BLINK = 0x02;
inline constexpr int ATTR_CHARSET_SHIFT = 5;  // bits 5..7
inline constexpr std::uint8_t ATTR_CHARSET_MASK = 0xE0;
// Bits 2..4 are carried along by every operation and mean nothing here.

enum Charset : std::uint8_t { CHARSET_BASE = 0, CHARSET_CENTRAL = 1, CHARSET_CYRILLIC = 2 };

inline constexpr std::uint8_t CURSOR_BLANK = 32;
inline constexpr std::uint8_t CURSOR_BLOCK = 168;
inline constexpr std::uint8_t CURSOR_ARROW = 31;

struct DisplayCell {
  std::uint8_t code;
  std::uint8_t attr;
};

#pragma pack(push, 1)
struct DisplayBuffer {
  std::uint8_t dirty_lines;     // 0
  std::uint8_t blink_lines;     // 1
  std::uint8_t write_attr;      // 2
  std::uint8_t first_column;    // 3
  std::uint8_t cursor_glyph;    // 4
  std::uint8_t cursor_col;      // 5
  std::uint8_t cursor_line;     // 6
  std::int8_t blink_countdown;  // 7
  std::uint8_t blink_phase;     // 8
  std::uint8_t hold;            // 9
  std::uint16_t capacity;       // 10, little-endian on every target we build for
  DisplayCell cells[DISPLAY_CELLS];  // 12
};
#pragma pack(pop)

static_assert(sizeof(DisplayBuffer) == 140);
static_assert(offsetof(DisplayBuffer, capacity) == 10);
static_assert(offsetof(DisplayBuffer, cells) == 12);

// Bytes 0..6 of the header come from the controller's image.
inline constexpr std::size_t DISPLAY_IMAGE_HEADER_BYTES = 7;
inline constexpr std::size_t DISPLAY_IMAGE_CELLS_OFFSET = 12;
inline constexpr std::size_t DISPLAY_IMAGE_BYTES = 140;

// The lock of the one display buffer.
std::mutex& DisplayLock();

// Registers `record` as the one display and clears it: header bytes 0..9 to
// 0, capacity 64, all cells code 0 with attribute 0.
void DisplayInit(DisplayBuffer* record);
// The registered record (nullptr before DisplayInit). Takes no lock: it may
// be called with DisplayLock() held, to reach the record under it.
DisplayBuffer* DisplayBufferGet();

// Cells are addressed with the column modulo 16 and the line modulo 4.
// "Marking" a line sets its bit in dirty_lines; every change marks its line.

// Replaces attribute bits 0..1 (inverse, blink) of one cell / of a whole line.
void DisplaySetCellAttr(std::uint8_t column, std::uint8_t line, std::uint8_t bits);
void DisplaySetLineAttr(std::uint8_t line, std::uint8_t bits);
// Stores `code` with bits 0..1 of write_attr, bits 2..4 kept, character set 0.
// Returns 1.
int DisplayPutChar(std::uint8_t column, std::uint8_t line, std::uint8_t code);
// Cursor types 0..6 choose the cursor glyph (blank, block, arrow) and 1..3
// blinking cells; 7 and above hide the cursor and keep the glyph.
void DisplaySetCursorGlyph(std::uint8_t cursor_type);
// Clears the old cursor's three cells, makes the new cursor's cells blink
// (inverse cleared) and stores column and line as given.
void DisplaySetCursor(std::uint8_t cursor_type, std::uint8_t column, std::uint8_t line);
// Writes `count` bytes of `text` (not terminated; a 0 byte is code 0) into
// consecutive cells from (column, line) on, running on into the next line.
// Codes above 128 get `charset` (0..7), others character set 0. Bytes that
// would go past the 64th cell are dropped. Marks the start line only.
// Returns 1, or 0 (nothing changed) when the start cell lies above capacity.
int DisplayWriteTextIn(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                       std::uint16_t count, std::uint8_t charset);
// DisplayWriteTextIn with the character set of the menu language of the
// settings (Polish, Hungarian, Czech: Central European; Russian: Cyrillic).
// Reads the settings before it takes the display lock.
int DisplayWriteText(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                     std::uint16_t count);
// The character set DisplayWriteText uses for a menu language.
Charset LanguageCharset(std::uint8_t language);
// One 250 ms tick of the blink cycle of `record`: blink_countdown runs
// 2, 1, 0; blink_lines are marked dirty unless `hold` is set. Returns 1
// (0 for a null record).
int DisplayBlinkTick(DisplayBuffer* record);
// The display has no contrast control and the tick picks the background from
// the lighting itself: both do nothing.
void DisplayApplyContrast(std::uint8_t contrast);
void DisplayApplyLighting(std::uint8_t lighting);

// Right-aligned decimal text of `value` in buffer[0..5] (a minus sign in
// front of the digits), buffer[6] = 0; the bytes before the text are left as
// they were. Returns the first character: 103 -> &buffer[3], -32768 -> &buffer[0].
char* FormatDecimal(std::int16_t value, char (&buffer)[7]);

}  // namespace kx7
