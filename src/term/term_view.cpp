#include "term/term_view.h"

#include "display/display_text.h"

namespace kx7 {
namespace {

constexpr char32_t REPLACEMENT = U'\uFFFD';

// The cell the window shows at `position` of `line`: a column offset can move
// the window of the last lines past the 64th cell, where cells are empty.
DisplayCell ShownCell(const DisplayBuffer& buffer, int line, int position) {
  const int index = line * DISPLAY_COLUMNS + buffer.first_column + position;
  return index < DISPLAY_CELLS ? buffer.cells[index] : DisplayCell{0, 0};
}

}  // namespace

ViewCells ShownCells(const DisplayBuffer& buffer) {
  ViewCells cells{};
  for (int line = 0; line < DISPLAY_LINES; ++line) {
    for (int position = 0; position < DISPLAY_COLUMNS; ++position) {
      const DisplayCell cell = ShownCell(buffer, line, position);
      // On its off tick a blinking cell shows the cursor glyph (as the
      // renderer's GlyphForCell); else its own character, which keeps a
      // Cyrillic letter Cyrillic where the font borrows the Latin glyph.
      const bool hidden = (cell.attr & ATTR_BLINK) != 0 && buffer.blink_countdown == 0;
      cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(position)] = {
          hidden ? GlyphCharacter(buffer.cursor_glyph) : CellCharacter(cell),
          (cell.attr & ATTR_INVERSE) != 0};
    }
  }
  return cells;
}

TextLines CellText(const DisplayBuffer& buffer) {
  const std::array<std::string, DISPLAY_LINES> utf8 = DisplayTextLines(buffer);
  TextLines lines;
  for (std::size_t line = 0; line < lines.size(); ++line) lines[line] = FromUtf8(utf8[line]);
  return lines;
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) AppendUtf8(out, c);
  return out;
}

std::u32string FromUtf8(std::string_view text, bool* valid) {
  std::u32string out;
  if (valid != nullptr) *valid = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
    }
    bool good = length > 0 && at + static_cast<std::size_t>(length) <= text.size();
    for (int i = 1; good && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
      good = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    constexpr char32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    good = good && c >= SMALLEST[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!good) {
      if (valid != nullptr) *valid = false;
      out += REPLACEMENT;
      ++at;
      continue;
    }
    out += c;
    at += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace kx7
