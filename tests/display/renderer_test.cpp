/*
 * Checks drawn pictures pixel by pixel, against the glyph table and against a dot-by-dot reference
 * drawing. A test fills a buffer directly, or runs display operations on a model and takes its
 * snapshot, then renders it and reads the dots back from the pixels. The fixture's image starts in
 * a colour that is neither dot nor background, so the whole-image checks also catch pixels that
 * were left undrawn. The last test checks the packed dots that stand for a picture when two
 * pictures are compared.
 */
#include "display/renderer.h"

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "display/font/glyph_table.h"
#include "display/reference_renderer.h"

namespace kx7 {
namespace {

using GlyphDots = std::array<std::uint8_t, 16>;

// Never a colour the renderer uses: shows pixels it left alone.
constexpr PixelColour UNTOUCHED = RgbColour(1, 2, 3);
// The top entry of the lighting table; levels above 10 give the same colour.
const PixelColour BACKGROUND = LightingColour(10);

// Holds a model, a buffer and an image for each test. Cells are either set directly in buffer_ and
// drawn with Render(), or produced through display_ and drawn with RenderModel(). Mixing the two
// loses the direct changes, because the snapshot replaces the whole buffer.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override { image_->pixels.fill(UNTOUCHED); }

  // The image is not refilled first, so a second call in one test draws over the earlier picture.
  void Render() { DisplayRender(*image_, buffer_, BACKGROUND); }
  // Draws what the display operations left in the model, as the tick does.
  void RenderModel() {
    buffer_ = display_.Snapshot();
    Render();
  }

  // Window pixel (x, y).
  PixelColour Pixel(int x, int y) const {
    return image_->pixels[static_cast<std::size_t>((y - LCD_ORIGIN_Y) * LCD_IMAGE_WIDTH +
                                                   (x - LCD_ORIGIN_X))];
  }
  // Reads only the top-left pixel of the dot's square, so it says nothing about the square's size;
  // the whole-image checks cover that.
  bool DotSet(int x, int y) const {
    return Pixel(LCD_ORIGIN_X + 2 * x, LCD_ORIGIN_Y + 2 * y) == DOT_SET_COLOUR;
  }

  // The dot bytes of the cell at (column, line) as the picture shows them.
  GlyphDots ShownDots(int column, int line) const {
    // Packs the dots in the glyph table's own layout, so the result compares directly with
    // Glyph(). Dot column 3, row 9 of a cell lies in half 1 at bit 1 and sets 0x02 in byte 11.
    GlyphDots dots{};
    for (int half = 0; half < 2; ++half) {
      for (int dot_column = 0; dot_column < 8; ++dot_column) {
        for (int bit = 0; bit < 8; ++bit) {
          if (DotSet(column * 8 + dot_column, line * 16 + half * 8 + bit)) {
            dots[static_cast<std::size_t>(half * 8 + dot_column)] |=
                static_cast<std::uint8_t>(1U << bit);
          }
        }
      }
    }
    return dots;
  }

  void SetCell(int column, int line, std::uint8_t code, std::uint8_t attr) {
    buffer_.cells[line * 16 + column] = {code, attr};
  }

  // Every window pixel for which `is_set` holds is a set dot's colour, every
  // other pixel of the image the background.
  template <typename Predicate>
  void ExpectSetPixels(Predicate is_set) const {
    int wrong = 0;
    for (int y = LCD_ORIGIN_Y; y < LCD_ORIGIN_Y + LCD_IMAGE_HEIGHT; ++y) {
      for (int x = LCD_ORIGIN_X; x < LCD_ORIGIN_X + LCD_IMAGE_WIDTH; ++x) {
        // The increment runs only for a mismatch, so every wrong pixel is counted but only the
        // first five are printed.
        if (Pixel(x, y) != (is_set(x, y) ? DOT_SET_COLOUR : BACKGROUND) && wrong++ < 5) {
          ADD_FAILURE() << "window pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The same for the set pixels filling window [left, right) x [top, bottom).
  void ExpectSetRectangle(int left, int top, int right, int bottom) const {
    ExpectSetPixels([&](int x, int y) { return x >= left && x < right && y >= top && y < bottom; });
  }

  // Must stay declared before buffer_, whose initialiser takes a snapshot of it.
  DisplayModel display_;
  DisplayBuffer buffer_ = display_.Snapshot();  // cleared
  std::unique_ptr<DisplayImage> image_ = std::make_unique<DisplayImage>();
};

// Copies the 16 bytes into an array, so that EXPECT_EQ compares the contents and not two pointers.
GlyphDots Glyph(int index) {
  GlyphDots dots{};
  std::memcpy(dots.data(), GLYPH_TABLE[index].dots, dots.size());
  return dots;
}

GlyphDots Inverted(GlyphDots dots) {
  for (std::uint8_t& byte : dots) byte = static_cast<std::uint8_t>(~byte);
  return dots;
}

// The character set occupies the top three bits of the attribute: set 2 gives 0x40, set 7 gives
// 0xE0.
std::uint8_t CharsetAttr(int charset) {
  return static_cast<std::uint8_t>(charset << ATTR_CHARSET_SHIFT);
}

// Glyph 0 has no dots, yet its clear dots must still be painted: a skipped pixel would keep the
// fill colour and fail.
TEST_F(RendererTest, EmptyBufferIsAllBackground) {
  Render();
  ExpectSetPixels([](int, int) { return false; });
}

TEST_F(RendererTest, DotIsATwoByTwoSquareOnATwoPixelPitch) {
  SetCell(5, 1, 168, 0);  // a full block: dots 40..47 x 16..31
  Render();
  // Window x 150..165 and y 102..133, exactly two pixels per dot: the clear neighbours to the
  // right and below leave no wider edge.
  ExpectSetRectangle(70 + 80, 70 + 32, 70 + 96, 70 + 64);
}

TEST_F(RendererTest, LastDotColumnAndRowKeepTheirFullSquare) {
  SetCell(15, 3, 168, 0);  // dots 120..127 x 48..63, the bottom-right corner
  Render();
  // No later dot trims the last column and row, so they stay four pixels wide: the block covers 18
  // x 34 pixels here instead of 16 x 32.
  ExpectSetRectangle(70 + 240, 70 + 96, 328, 200);  // the image ends at window 327, 199
}

TEST_F(RendererTest, DrawDotColumnDrawsEightDotsTopToBottomAndNothingOutsideTheDisplay) {
  // Single dot columns do not cover the image, so the rest must already hold the background for
  // the check below.
  image_->pixels.fill(BACKGROUND);
  DrawDotColumn(*image_, 3, 8, 0x81, BACKGROUND);  // dots (3, 8) and (3, 15)
  DrawDotColumn(*image_, 128, 0, 0xFF, BACKGROUND);
  DrawDotColumn(*image_, -1, 0, 0xFF, BACKGROUND);
  DrawDotColumn(*image_, 0, 60, 0xFF, BACKGROUND);  // dots 60..63; rows 64..67 do not exist
  // Dot (3, 8) starts at window 70 + 6, 70 + 16. Dots 60..63 start at y 190 and need no lower
  // limit, since the last one fills its whole square down to the image's edge at 199.
  ExpectSetPixels([](int x, int y) {
    const bool dot_3 = (x == 76 || x == 77) && (y == 86 || y == 87 || y == 100 || y == 101);
    const bool dots_60_to_63 = (x == 70 || x == 71) && y >= 190;
    return dot_3 || dots_60_to_63;
  });
}

TEST_F(RendererTest, ClearDotsTakeTheLightingColourAndSetDotsStayDarkGrey) {
  struct Case {
    std::uint8_t lighting;
    PixelColour background;
  };
  const Case cases[] = {
      {0, 0xFF324600},   // 50, 70, 0
      {10, 0xFFBDE318},  // 189, 227, 24
      {11, 0xFFBDE318},  // above the table: the brightest
      {255, 0xFFBDE318},
  };
  SetCell(0, 0, 168, 0);
  // One image serves all levels, so each pass must also replace the previous background. Pixel
  // (70, 70) belongs to a set dot, and (327, 199) is the last pixel of the image.
  for (const Case& c : cases) {
    EXPECT_EQ(LightingColour(c.lighting), c.background) << int{c.lighting};
    DisplayRender(*image_, buffer_, LightingColour(c.lighting));
    EXPECT_EQ(Pixel(70, 70), 0xFF404040);
    EXPECT_EQ(Pixel(327, 199), c.background);
  }
}

// The plain A beside the inverse one shows that the inversion stays within its own cell.
TEST_F(RendererTest, InverseCellShowsTheInvertedGlyph) {
  SetCell(2, 1, 'A', 0);
  SetCell(3, 1, 'A', ATTR_INVERSE);
  SetCell(4, 1, 0, ATTR_INVERSE);
  Render();
  EXPECT_EQ(ShownDots(2, 1), Glyph(65));
  EXPECT_EQ(ShownDots(3, 1), Inverted(Glyph(65)));
  EXPECT_EQ(ShownDots(4, 1), Glyph(168)) << "an inverse empty cell is a full block";
}

TEST_F(RendererTest, BlinkingCellShowsTheCursorGlyphOnEveryThirdTick) {
  DisplayPutChar(display_, 6, 2, 'A');
  // Has to follow the PutChar for this cell, which would otherwise replace the blink bit with the
  // one from write_attr.
  DisplaySetCursor(display_, 1, 6, 2);  // the block cursor on the A
  DisplayPutChar(display_, 7, 2, 'A');
  DisplaySetCellAttr(display_, 7, 2, ATTR_BLINK | ATTR_INVERSE);
  // A cleared model starts at countdown 0, where the cursor shows; the ticks then count 2, 1, 0,
  // so it returns at ticks 3 and 6. The inverse cell inverts whatever glyph is showing, so its
  // full block appears as an empty cell.
  const bool cursor_shown[] = {true, false, false, true, false, false, true};
  for (int tick = 0; tick < 7; ++tick) {
    RenderModel();
    EXPECT_EQ(ShownDots(6, 2), cursor_shown[tick] ? Glyph(168) : Glyph(65)) << "tick " << tick;
    EXPECT_EQ(ShownDots(7, 2), Inverted(cursor_shown[tick] ? Glyph(168) : Glyph(65)))
        << "tick " << tick;
    DisplayBlinkTick(display_);
  }
}

TEST_F(RendererTest, CursorGlyphInACyrillicLineIsTheFullBlock) {
  const std::uint8_t text[] = {193, 200, 202};  // Б И К
  DisplayWriteText(display_, 0, 3, text, CHARSET_CYRILLIC);
  // Sets the blink bit but keeps the cell's Cyrillic set. The cursor glyph must not be translated
  // through that set, while without the cursor this cell would show glyph 323.
  DisplaySetCursor(display_, 1, 1, 3);
  RenderModel();  // blink_countdown 0: the cursor shows
  EXPECT_EQ(ShownDots(0, 3), Glyph(319));
  EXPECT_EQ(ShownDots(1, 3), Glyph(168));
  EXPECT_EQ(ShownDots(2, 3), Glyph(325));
}

TEST_F(RendererTest, CellsShowTheGlyphOfTheirCodePage) {
  struct Case {
    std::uint8_t code;
    int charset;
    int glyph;
  };
  // Sets 3, 5 and 7 are undefined and read like set 0. Code 128 is the boundary: only codes above
  // it are looked up in a character set.
  const Case cases[] = {
      {200, 0, 200}, {200, 1, 259}, {200, 2, 323}, {200, 3, 200}, {200, 7, 200},
      {128, 0, 128}, {128, 1, 128}, {128, 2, 128}, {128, 5, 128},
  };
  // If two of these glyphs had the same dots, a wrong character set would go unnoticed.
  ASSERT_NE(Glyph(200), Glyph(259)) << "the font must tell these letters apart";
  ASSERT_NE(Glyph(200), Glyph(323));
  ASSERT_NE(Glyph(259), Glyph(323));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SetCell(static_cast<int>(i), 0, cases[i].code, CharsetAttr(cases[i].charset));
  }
  Render();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ShownDots(static_cast<int>(i), 0), Glyph(cases[i].glyph))
        << "code " << int{cases[i].code} << ", set " << cases[i].charset;
  }
}

TEST_F(RendererTest, ColumnOffsetShiftsEveryLineAndShowsCellsPastTheEndEmpty) {
  for (int index = 0; index < 64; ++index) buffer_.cells[index] = {168, 0};
  buffer_.cells[10] = {'A', 0};
  buffer_.cells[63] = {'A', ATTR_INVERSE};
  buffer_.first_column = 10;
  Render();
  EXPECT_EQ(ShownDots(0, 0), Glyph(65)) << "line 0 starts at cell 10";
  EXPECT_EQ(ShownDots(15, 0), Glyph(168)) << "and runs on into line 1";
  // Cell 48 + 10 + 5 = 63 is the last one; position 6 would already be cell 64.
  EXPECT_EQ(ShownDots(5, 3), Inverted(Glyph(65))) << "line 3 shows cell 63 at position 5";
  for (int position = 6; position < 16; ++position) {
    EXPECT_EQ(ShownDots(position, 3), Glyph(0))
        << "position " << position << " lies past the last cell";
  }

  buffer_.first_column = 255;
  Render();
  for (int line = 0; line < 4; ++line) {
    for (int position = 0; position < 16; ++position)
      EXPECT_EQ(ShownDots(position, line), Glyph(0));
  }
}

// Drawing is pure: it used to write the blink and dirty masks back into the
// buffer, now the buffer it is given comes out unchanged.
TEST_F(RendererTest, RenderLeavesTheBufferUnchanged) {
  buffer_.dirty_lines = 0x0F;
  buffer_.blink_lines = 0x09;  // stale: lines 0 and 3 blink no more
  buffer_.cursor_glyph = CURSOR_BLOCK;
  SetCell(4, 2, 'A', ATTR_BLINK);
  // A copy of the whole record, so a change to the masks or the blink cycle would be noticed as
  // well as one to the cells.
  const DisplayBuffer before = buffer_;
  Render();
  EXPECT_EQ(std::memcmp(&before, &buffer_, sizeof buffer_), 0);
  EXPECT_EQ(ShownDots(4, 2), Glyph(168))
      << "the blinking cell shows the cursor glyph at countdown 0";

  SetCell(4, 2, 'A', 0);
  const DisplayBuffer plain = buffer_;
  // The line number is taken modulo 4. The call draws over the block from the first rendering, so
  // the A appears only if the line is really redrawn.
  DisplayRenderLine(*image_, 6, buffer_, BACKGROUND);  // line 2
  EXPECT_EQ(std::memcmp(&plain, &buffer_, sizeof buffer_), 0);
  EXPECT_EQ(ShownDots(4, 2), Glyph(65));
}

// The picture equals the dots drawn one by one as whole squares in order.
TEST_F(RendererTest, PictureEqualsTheDotByDotDrawing) {
  // The fixed seed gives the same scenes on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  const auto random_byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
  struct Scene {
    const char* name;
    std::uint8_t first_column;
    std::int8_t blink_countdown;
  };
  const Scene scenes[] = {
      {"random cells", 0, 1},
      {"random cells, cursor tick", 0, 0},
      {"shifted", 3, 2},
      {"shifted past the end", 200, 0},
  };
  for (const Scene& scene : scenes) {
    // Braces evaluate from left to right, so the code always takes the first random byte and the
    // attribute the second.
    for (DisplayCell& cell : buffer_.cells) cell = {random_byte(), random_byte()};
    buffer_.cursor_glyph = random_byte();
    buffer_.first_column = scene.first_column;
    buffer_.blink_countdown = scene.blink_countdown;
    auto expected = std::make_unique<DisplayImage>();
    // The two images start a scene with different contents from the second scene on, so they can
    // match only if both drawings cover every pixel.
    expected->pixels.fill(UNTOUCHED);
    ReferenceRender(*expected, buffer_, LightingColour(4));
    DisplayRender(*image_, buffer_, LightingColour(4));
    EXPECT_TRUE(expected->pixels == image_->pixels) << scene.name;
  }
  // Glyph 65 all over, half of the cells inverse: edges between set and clear dots everywhere.
  for (int index = 0; index < 64; ++index)
    buffer_.cells[index] = {'A', static_cast<std::uint8_t>(index & 1)};
  auto expected = std::make_unique<DisplayImage>();
  ReferenceRender(*expected, buffer_, BACKGROUND);
  Render();
  EXPECT_TRUE(expected->pixels == image_->pixels) << "capital A";
}

// The window keeps one image and tells a changed picture by its dots: the
// dots read back must be the ones drawn, and two pictures on one background
// must differ exactly when their dots do.
TEST_F(RendererTest, TheDotsReadBackFromAPictureTellItsPixelsApart) {
  std::mt19937 random(20240602);
  for (DisplayCell& cell : buffer_.cells) {
    // The attribute is limited to inverse and blink, which keeps every cell in character set 0.
    cell = {static_cast<std::uint8_t>(random() & 0xFF), static_cast<std::uint8_t>(random() & 0x03)};
  }
  Render();
  const DisplayDots dots = DotsOf(*image_);
  int wrong = 0;
  for (int y = 0; y < DOT_ROWS; ++y) {
    for (int x = 0; x < DOT_COLUMNS; ++x) {
      // Here a byte holds eight dots of one row with the leftmost in the top bit, unlike the glyph
      // bytes, which hold columns. Dot (10, 2) is bit 0x20 of byte 33.
      const bool read = (dots[static_cast<std::size_t>(y * 16 + x / 8)] & (0x80U >> (x % 8))) != 0;
      if (read != DotSet(x, y) && wrong++ < 5) ADD_FAILURE() << "dot " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);

  struct Change {
    const char* name;
    void (*apply)(DisplayBuffer&);
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Change.
  const Change changes[] = {
      {"nothing", [](DisplayBuffer&) {}},
      {"the blink countdown alone", [](DisplayBuffer& b) { b.blink_countdown = 5; }},
      {"a space for code 0",
       [](DisplayBuffer& b) {
         b.cells[63] = {' ', 0};
       }},
      {"the last cell's glyph",
       [](DisplayBuffer& b) {
         b.cells[63] = {'#', 0};
       }},
      {"the first cell inverse", [](DisplayBuffer& b) { b.cells[0].attr ^= 1; }},
      {"the whole line shifted", [](DisplayBuffer& b) { b.first_column = 1; }},
  };
  for (const Change& change : changes) {
    DisplayBuffer before = buffer_;
    // Gives every change the same empty last cell to start from, so that replacing code 0 with a
    // space is a real change of the record.
    before.cells[63] = {0, 0};
    DisplayBuffer after = before;
    change.apply(after);
    auto first = std::make_unique<DisplayImage>();
    auto second = std::make_unique<DisplayImage>();
    DisplayRender(*first, before, BACKGROUND);
    DisplayRender(*second, after, BACKGROUND);
    // Compares two answers rather than expecting a fixed one: a change may or may not alter the
    // picture, but dots and pixels must agree on it. Both images use one background, because the
    // dots do not record its colour.
    EXPECT_EQ(DotsOf(*first) == DotsOf(*second), first->pixels == second->pixels) << change.name;
  }
}

}  // namespace
}  // namespace kx7
