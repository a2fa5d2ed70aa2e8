// The controller's display image as it crosses the line: 4 lines of 16
// cells, each cell a code and an attribute, behind a 12-byte header of which
// the controller fills bytes 0..6.
//
// Models the layout and the attribute bits both ends agree on: the terminal
// copies the image into its display, the virtual controller builds it. It
// does not hold a display (display/display_buffer.h does). Constants only:
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Bytes 0..6 of the header come from the controller's image; the cells
// follow at byte 12.
inline constexpr std::size_t DISPLAY_IMAGE_HEADER_BYTES = 7;
inline constexpr std::size_t DISPLAY_IMAGE_CELLS_OFFSET = 12;
inline constexpr std::size_t DISPLAY_IMAGE_BYTES = 140;
static_assert(DISPLAY_IMAGE_CELLS_OFFSET + 2 * DISPLAY_CELLS == DISPLAY_IMAGE_BYTES);

}  // namespace kx7
