#include "display/renderer.h"

#include <algorithm>
#include <cstddef>

#include "display/code_pages.h"
#include "display/font/glyph_table.h"

namespace kx7 {
namespace {

// Dots of one dot byte: one dot column of half a cell.
constexpr int DOTS_PER_BYTE = 8;

// Pixels from the start of a dot's square that no later dot covers: the last
// dot of a row or column keeps its whole square.
constexpr int VisiblePixels(int dot, int dot_count) {
  return dot == dot_count - 1 ? DOT_SIZE : DOT_PITCH;
}

void FillVisibleSquare(DisplayImage& image, int x, int y, PixelColour colour) {
  const int width = VisiblePixels(x, DOT_COLUMNS);
  const int height = VisiblePixels(y, DOT_ROWS);
  PixelColour* row = image.pixels.data() + (y * DOT_PITCH * LCD_IMAGE_WIDTH + x * DOT_PITCH);
  for (int r = 0; r < height; ++r, row += LCD_IMAGE_WIDTH) std::fill_n(row, width, colour);
}

}  // namespace

PixelColour LightingColour(std::uint8_t lighting) {
  return LIGHTING_COLOURS[std::min<std::size_t>(lighting, LIGHTING_LEVELS - 1)];
}

void DrawDotColumn(DisplayImage& image, int x, int y, std::uint8_t dots, PixelColour background) {
  if (x < 0 || x >= DOT_COLUMNS) return;
  if (x < DOT_COLUMNS - 1 && y >= 0 && y + DOTS_PER_BYTE < DOT_ROWS) {
    // Inside the display: every dot a 2 x 2 square.
    PixelColour* row = image.pixels.data() + (y * DOT_PITCH * LCD_IMAGE_WIDTH + x * DOT_PITCH);
    for (int i = 0; i < DOTS_PER_BYTE; ++i) {
      const PixelColour colour = ((dots >> i) & 1) != 0 ? DOT_SET_COLOUR : background;
      row[0] = colour;
      row[1] = colour;
      row[LCD_IMAGE_WIDTH] = colour;
      row[LCD_IMAGE_WIDTH + 1] = colour;
      row += DOT_PITCH * LCD_IMAGE_WIDTH;
    }
    return;
  }
  for (int i = 0; i < DOTS_PER_BYTE; ++i) {
    const int dot_y = y + i;
    if (dot_y < 0 || dot_y >= DOT_ROWS) continue;
    FillVisibleSquare(image, x, dot_y, ((dots >> i) & 1) != 0 ? DOT_SET_COLOUR : background);
  }
}

void DisplayRenderLine(DisplayImage& image, std::uint8_t line, const DisplayBuffer& buffer,
                       PixelColour background) {
  const int line_index = line % DISPLAY_LINES;
  const int first_cell = line_index * DISPLAY_COLUMNS + buffer.first_column;

  // The glyph and inversion mask of each shown cell. A column offset can move
  // the window of the last lines past the 64th cell: those cells are empty.
  std::array<std::uint16_t, DISPLAY_COLUMNS> glyphs{};
  std::array<std::uint8_t, DISPLAY_COLUMNS> invert{};
  for (int position = 0; position < DISPLAY_COLUMNS; ++position) {
    const int index = first_cell + position;
    const DisplayCell cell = index < DISPLAY_CELLS ? buffer.cells[index] : DisplayCell{0, 0};
    glyphs[static_cast<std::size_t>(position)] = GlyphForCell(cell.code, cell.attr, buffer);
    invert[static_cast<std::size_t>(position)] = (cell.attr & ATTR_INVERSE) != 0 ? 0xFF : 0x00;
  }

  // Upper half of every cell, then the lower half: the order the overlapping
  // squares are drawn in.
  for (int half = 0; half < 2; ++half) {
    const int y = line_index * CELL_DOT_ROWS + half * DOTS_PER_BYTE;
    for (int position = 0; position < DISPLAY_COLUMNS; ++position) {
      const auto slot = static_cast<std::size_t>(position);
      const GlyphEntry& glyph = GLYPH_TABLE[glyphs[slot]];
      for (int column = 0; column < CELL_DOT_COLUMNS; ++column) {
        const auto dots = static_cast<std::uint8_t>(
            glyph.dots[static_cast<std::size_t>(half * CELL_DOT_COLUMNS + column)] ^ invert[slot]);
        DrawDotColumn(image, position * CELL_DOT_COLUMNS + column, y, dots, background);
      }
    }
  }
}

void DisplayRender(DisplayImage& image, const DisplayBuffer& buffer, PixelColour background) {
  for (std::uint8_t line = 0; line < DISPLAY_LINES; ++line)
    DisplayRenderLine(image, line, buffer, background);
}

DisplayDots DotsOfPixels(std::span<const PixelColour, LCD_IMAGE_WIDTH * LCD_IMAGE_HEIGHT> pixels) {
  DisplayDots dots{};
  for (int y = 0; y < DOT_ROWS; ++y) {
    for (int x = 0; x < DOT_COLUMNS; ++x) {
      const auto at = static_cast<std::size_t>(DOT_PITCH * y * LCD_IMAGE_WIDTH + DOT_PITCH * x);
      if (pixels[at] == DOT_SET_COLOUR) {
        dots[static_cast<std::size_t>(y * (DOT_COLUMNS / 8) + x / 8)] |=
            static_cast<std::uint8_t>(0x80U >> (x % 8));
      }
    }
  }
  return dots;
}

}  // namespace kx7
