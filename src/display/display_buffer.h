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
// Every operation below takes DisplayLock() itself; code that touches the
// record directly (the image copy, the renderer) holds DisplayLock() for the
// whole access, so a tick never draws a half-copied image.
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

void DisplayInit(DisplayBuffer* record);
DisplayBuffer* DisplayBufferGet();

void DisplaySetCellAttr(std::uint8_t column, std::uint8_t line, std::uint8_t bits);
void DisplaySetLineAttr(std::uint8_t line, std::uint8_t bits);
int DisplayPutChar(std::uint8_t column, std::uint8_t line, std::uint8_t code);
void DisplaySetCursorGlyph(std::uint8_t cursor_type);
void DisplaySetCursor(std::uint8_t cursor_type, std::uint8_t column, std::uint8_t line);
int DisplayWriteTextIn(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                       std::uint16_t count, std::uint8_t charset);
// Chooses the character set from the menu language of the settings.
int DisplayWriteText(std::uint8_t column, std::uint8_t line, const std::uint8_t* text,
                     std::uint16_t count);
int DisplayBlinkTick(DisplayBuffer* record);
void DisplayApplyContrast(std::uint8_t contrast);
void DisplayApplyLighting(std::uint8_t lighting);

// Right-aligned decimal text of `value` in buffer[0..5], buffer[6] = 0;
// returns the first character.
char* FormatDecimal(std::int16_t value, char (&buffer)[7]);

}  // namespace kx7
