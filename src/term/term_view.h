// The display as text: the 4 x 16 cells of a display buffer decoded to
// Unicode, as a text terminal shows them and as scripts compare them.
//
// ShownCells() is what the window shows at this moment: the 16 cells from
// the column offset on, blinking cells showing the cursor glyph in their off
// phase, inverse cells marked. CellText() is the cells' own characters
// whatever the blink phase, so that an expectation does not flicker with it.
// Both go through the code page of each cell's character set and the font's
// character of each glyph (display/display_text.h). It does not draw.
//
// Threading: pure functions of the buffer copy they are given.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "display/display_buffer.h"

namespace kx7 {

struct ViewCell {
  char32_t character = U' ';
  bool inverse = false;
  friend bool operator==(const ViewCell&, const ViewCell&) = default;
};
using ViewLine = std::array<ViewCell, DISPLAY_COLUMNS>;
using ViewCells = std::array<ViewLine, DISPLAY_LINES>;
using TextLines = std::array<std::u32string, DISPLAY_LINES>;

ViewCells ShownCells(const DisplayBuffer& buffer);
TextLines CellText(const DisplayBuffer& buffer);

// UTF-8 of a text, and back. A malformed sequence decodes to U+FFFD, and
// `*valid` (when given) is set to false.
std::string ToUtf8(std::u32string_view text);
std::u32string FromUtf8(std::string_view text, bool* valid = nullptr);

}  // namespace kx7
