// The terminal's 4 x 16 character display: the DisplayBuffer record and the
// DisplayModel that owns one.
//
// Models the display's contents: a 12-byte header (line masks, the attribute
// for new text, a column offset, the cursor glyph and position, the blink
// cycle) and 64 cells of {code, attribute}. Header bytes 0..6 and the cells
// have the layout of the controller's display image, which the terminal core
// copies in byte for byte. The blink cycle lives here too, advanced by the
// front end's tick. It does not draw (see renderer.h).
//
// Threading: a DisplayModel is shared by the front end's thread (menu
// screens, blink cycle, snapshots for drawing) and the worker (the
// controller's image). Every member takes the model's own lock for its whole
// access, so a snapshot never shows a half-copied image. No member calls out
// while holding it: a changed controller image is told to NewImages()'s
// listener, on the worker, after the lock is given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "base/change_signal.h"
#include "wire/display_image.h"

namespace kx7 {

#pragma pack(push, 1)
struct DisplayBuffer {
  std::uint8_t dirty_lines;          // 0
  std::uint8_t blink_lines;          // 1
  std::uint8_t write_attr;           // 2
  std::uint8_t first_column;         // 3
  std::uint8_t cursor_glyph;         // 4
  std::uint8_t cursor_col;           // 5
  std::uint8_t cursor_line;          // 6
  std::int8_t blink_countdown;       // 7
  std::uint8_t blink_phase;          // 8
  std::uint8_t hold;                 // 9
  std::uint16_t capacity;            // 10, little-endian on every target we build for
  DisplayCell cells[DISPLAY_CELLS];  // 12
};
#pragma pack(pop)

static_assert(sizeof(DisplayBuffer) == 140);
static_assert(offsetof(DisplayBuffer, capacity) == 10);
static_assert(offsetof(DisplayBuffer, cells) == 12);

// The character set the menu's texts use for a menu language (Polish,
// Hungarian, Czech: Central European; Russian: Cyrillic; others: base).
Charset LanguageCharset(std::uint8_t language);

// Cells are addressed with the column modulo 16 and the line modulo 4.
class DisplayModel {
 public:
  // Cleared: header bytes 0..9 to 0, capacity 64, every cell code 0 with
  // attribute 0.
  DisplayModel();
  DisplayModel(const DisplayModel&) = delete;
  DisplayModel& operator=(const DisplayModel&) = delete;

  // The menu draws its own screens from column 0 with plain text: write_attr
  // and first_column, which a controller image may have set, go back to 0.
  void ResetTextPlacement();
  // The controller's display image: header bytes 0..6 and the 64 cells. An
  // image that changes the record is reported on NewImages(), after the lock
  // is given back.
  void CopyImageIn(std::span<const std::uint8_t, DISPLAY_IMAGE_BYTES> image);
  // Where a front end learns of each changed controller image.
  [[nodiscard]] ChangeSignal& NewImages() { return image_signal_; }
  // A copy of the whole record, taken under the lock: what a front end draws.
  [[nodiscard]] DisplayBuffer Snapshot() const;
  // Replaces the whole record (tests and benchmarks set up a display).
  void Restore(const DisplayBuffer& record);

 private:
  friend void DisplayInit(DisplayModel& display);
  friend void DisplaySetCellAttr(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                                 std::uint8_t bits);
  friend void DisplaySetLineAttr(DisplayModel& display, std::uint8_t line, std::uint8_t bits);
  friend int DisplayPutChar(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                            std::uint8_t code);
  friend void DisplaySetCursorGlyph(DisplayModel& display, std::uint8_t cursor_type);
  friend void DisplaySetCursor(DisplayModel& display, std::uint8_t cursor_type, std::uint8_t column,
                               std::uint8_t line);
  friend int DisplayWriteText(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                              std::span<const std::uint8_t> text, std::uint8_t charset);
  friend void DisplayBlinkTick(DisplayModel& display);

  mutable std::mutex lock_;
  DisplayBuffer record_{};
  ChangeSignal image_signal_;  // its own lock, never taken under lock_
};

// The display's operations, by their documented names (the model's lock is
// taken by each). Cells are addressed with the column modulo 16 and the line
// modulo 4.
//
// Cleared: header bytes 0..9 to 0, capacity 64, every cell code 0 with
// attribute 0.
void DisplayInit(DisplayModel& display);
// Replace attribute bits 0..1 (inverse, blink) of one cell / of a line.
void DisplaySetCellAttr(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                        std::uint8_t bits);
void DisplaySetLineAttr(DisplayModel& display, std::uint8_t line, std::uint8_t bits);
// Stores `code` with bits 0..1 of write_attr, bits 2..4 kept, character set
// 0. Returns 1.
int DisplayPutChar(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                   std::uint8_t code);
// Cursor types 0..6 choose the cursor glyph (blank, block, arrow) and 1..3
// blinking cells; 7 and above hide the cursor and keep the glyph.
void DisplaySetCursorGlyph(DisplayModel& display, std::uint8_t cursor_type);
// Clears the old cursor's three cells, makes the new cursor's cells blink
// (inverse cleared) and stores column and line as given.
void DisplaySetCursor(DisplayModel& display, std::uint8_t cursor_type, std::uint8_t column,
                      std::uint8_t line);
// Writes `text` (a 0 byte is code 0) into consecutive cells from (column,
// line) on, running on into the next line. Codes above 128 get `charset`
// (0..7), others character set 0. Bytes that would go past the 64th cell are
// dropped. Returns 1, or 0 (nothing changed) when the start cell lies above
// capacity.
int DisplayWriteText(DisplayModel& display, std::uint8_t column, std::uint8_t line,
                     std::span<const std::uint8_t> text, std::uint8_t charset);
// One 250 ms tick of the blink cycle: blink_countdown runs 2, 1, 0.
void DisplayBlinkTick(DisplayModel& display);

// Right-aligned decimal text of `value` in buffer[0..5] (a minus sign in
// front of the digits), buffer[6] = 0; the bytes before the text are left as
// they were. Returns the first character: 103 -> &buffer[3], -32768 -> &buffer[0].
char* FormatDecimal(std::int16_t value, char (&buffer)[7]);

}  // namespace kx7
