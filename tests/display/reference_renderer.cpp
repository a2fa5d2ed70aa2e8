/*
 * Paints the display picture one dot at a time, as the yardstick for the renderer. Each line is
 * drawn as an upper and then a lower half, and within a glyph byte bit 0 is the top dot. The
 * filled squares are twice as wide as the dot pitch, so a later dot overwrites the edge of an
 * earlier one and the loop order decides the result.
 */
#include "display/reference_renderer.h"

#include <cstddef>

#include "display/code_pages.h"
#include "display/font/glyph_table.h"

namespace kx7 {

void FillRectangleNoOutline(DisplayImage& image, int left, int top, int right, int bottom,
                            PixelColour colour) {
  for (int y = top; y <= bottom - 2; ++y) {
    for (int x = left; x <= right - 2; ++x) {
      image.pixels[static_cast<std::size_t>((y - LCD_ORIGIN_Y) * LCD_IMAGE_WIDTH +
                                            (x - LCD_ORIGIN_X))] = colour;
    }
  }
}

void ReferenceRender(DisplayImage& image, const DisplayBuffer& buffer, PixelColour background) {
  for (int line = 0; line < 4; ++line) {
    for (int half = 0; half < 2; ++half) {
      for (int position = 0; position < 16; ++position) {
        // Reaches 48 + 255 + 15 = 318 at most; from 64 on, an empty cell without attributes is
        // drawn.
        const int index = line * 16 + buffer.first_column + position;
        const DisplayCell cell = index < 64 ? buffer.cells[index] : DisplayCell{0, 0};
        const GlyphEntry& glyph = GLYPH_TABLE[GlyphForCell(cell.code, cell.attr, buffer)];
        for (int column = 0; column < 8; ++column) {
          unsigned dots = glyph.dots[half * 8 + column];
          if ((cell.attr & ATTR_INVERSE) != 0) dots = ~dots;
          const int x = position * 8 + column;
          for (int bit = 0; bit < 8; ++bit) {
            const int y = line * 16 + half * 8 + bit;
            FillRectangleNoOutline(image, 70 + 2 * x, 70 + 2 * y, 75 + 2 * x, 75 + 2 * y,
                                   ((dots >> bit) & 1U) != 0 ? DOT_SET_COLOUR : background);
          }
        }
      }
    }
  }
}

}  // namespace kx7
