#include "display/code_pages.h"

#include <gtest/gtest.h>

namespace kx7 {
namespace {

constexpr std::uint8_t CharsetAttr(int charset) {
  return static_cast<std::uint8_t>(charset << ATTR_CHARSET_SHIFT);
}

class GlyphForCellTest : public ::testing::Test {
 protected:
  DisplayBuffer buffer_{};  // blink_countdown 0 only where a case sets blink
  void SetUp() override { buffer_.blink_countdown = 1; }
};

TEST_F(GlyphForCellTest, CodesAbove128GoThroughTheTableOfTheirCharacterSet) {
  struct Case {
    std::uint8_t code;
    int charset;
    std::uint16_t glyph;
  };
  const Case cases[] = {
      {200, 0, 200}, {200, 1, 259}, {200, 2, 323},  // È, Č, И
      {200, 3, 200}, {200, 4, 200}, {200, 5, 200}, {200, 6, 200},
      {200, 7, 200},                                               // undefined sets: base
      {163, 1, 264}, {193, 2, 319}, {192, 2, 65},  {199, 2, 51},   // Ł, Б, А -> A, З -> 3
      {129, 1, 162}, {255, 1, 46},  {129, 2, 301}, {255, 2, 363},  // both ends of the tables
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphForCell(c.code, CharsetAttr(c.charset), buffer_), c.glyph)
        << "code " << int{c.code} << ", set " << c.charset;
  }
}

TEST_F(GlyphForCellTest, Codes0To128AreNeverTranslated) {
  for (int charset = 0; charset < 8; ++charset) {
    for (int code = 0; code <= 128; ++code) {
      const auto attr = static_cast<std::uint8_t>(CharsetAttr(charset) | ATTR_INVERSE);
      ASSERT_EQ(GlyphForCell(static_cast<std::uint8_t>(code), attr, buffer_), code)
          << "set " << charset;
    }
  }
}

TEST_F(GlyphForCellTest, BlinkingCellShowsTheUntranslatedCursorGlyphWhenTheCountdownIsZero) {
  // The cursor glyph comes with the controller's image: any code is possible.
  buffer_.cursor_glyph = 200;
  const auto blinking_cyrillic =
      static_cast<std::uint8_t>(CharsetAttr(CHARSET_CYRILLIC) | ATTR_BLINK);
  const std::int8_t countdowns[] = {2, 1, 0};
  const std::uint16_t glyphs[] = {325, 325, 200};  // К, К, then the cursor glyph as it is
  for (int i = 0; i < 3; ++i) {
    buffer_.blink_countdown = countdowns[i];
    EXPECT_EQ(GlyphForCell(202, blinking_cyrillic, buffer_), glyphs[i])
        << "countdown " << int{countdowns[i]};
  }
  EXPECT_EQ(GlyphForCell(202, CharsetAttr(CHARSET_CYRILLIC), buffer_), 325)
      << "a cell that does not blink";
}

}  // namespace
}  // namespace kx7
