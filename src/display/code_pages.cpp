#include "display/code_pages.h"

#include <algorithm>
#include <cstddef>

#include "display/font/glyph_table.h"

namespace kx7 {
namespace {

constexpr bool AllGlyphsExist(const CodePageTable& table) {
  return std::all_of(table.begin(), table.end(),
                     [](std::uint16_t glyph) { return glyph < GLYPH_COUNT; });
}
static_assert(AllGlyphsExist(CENTRAL_TABLE) && AllGlyphsExist(CYRILLIC_TABLE));
static_assert(CENTRAL_TABLE[0] == CODE_PAGE_FIRST_CODE &&
              CYRILLIC_TABLE[0] == CODE_PAGE_FIRST_CODE);

}  // namespace

std::uint16_t GlyphForCell(std::uint8_t code, std::uint8_t attr, const DisplayBuffer& buffer) {
  if ((attr & ATTR_BLINK) != 0 && buffer.blink_countdown == 0) return buffer.cursor_glyph;
  // Code 128 and below are the same glyph in every character set.
  if (code <= CODE_PAGE_FIRST_CODE) return code;
  switch ((attr & ATTR_CHARSET_MASK) >> ATTR_CHARSET_SHIFT) {
    case CHARSET_CENTRAL:
      return CENTRAL_TABLE[static_cast<std::size_t>(code - CODE_PAGE_FIRST_CODE)];
    case CHARSET_CYRILLIC:
      return CYRILLIC_TABLE[static_cast<std::size_t>(code - CODE_PAGE_FIRST_CODE)];
    default:  // CHARSET_BASE, and 3..7 which this display does not define
      return code;
  }
}

}  // namespace kx7
