#include "display/display_text.h"

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

constexpr std::uint8_t CharsetAttr(int charset) {
  return static_cast<std::uint8_t>(charset << ATTR_CHARSET_SHIFT);
}

// Writes `bytes` into line `line` from column 0 on, blanks after them; codes
// above 128 get `charset`, the way the controller's demo program writes them.
void PutBytes(DisplayBuffer& buffer, int line, std::string_view bytes, int charset,
              std::uint8_t attr = 0) {
  for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const auto code = static_cast<std::uint8_t>(index < bytes.size() ? bytes[index] : ' ');
    buffer.cells[line * DISPLAY_COLUMNS + column] = {
        code, static_cast<std::uint8_t>(attr | (code > 128 ? CharsetAttr(charset) : 0))};
  }
}

std::string Padded(std::string_view utf8, int characters) {
  std::string text(utf8);
  text.append(static_cast<std::size_t>(DISPLAY_COLUMNS - characters), ' ');
  return text;
}

TEST(DisplayTextTest, CentralEuropeanAndCyrillicLinesDecodeToTheirLetters) {
  struct Case {
    std::string_view bytes;
    int charset;
    std::string_view text;
    int characters;
  };
  const Case cases[] = {
      {"Spr\xEA\xBF"
       "arka: w\xB3\xB9"
       "cz",
       CHARSET_CENTRAL, "Sprężarka: włącz", 16},
      {"\xC8"
       "erpadlo: \xF8\xED"
       "zen\xED",
       CHARSET_CENTRAL, "Čerpadlo: řízení", 16},
      // Д, а, е, о, р, м, а are drawn with Latin or digit look-alikes; the
      // text keeps them Cyrillic.
      {"\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5: \xED\xEE\xF0\xEC\xE0", CHARSET_CYRILLIC,
       "Давление: норма", 15},
      {"\xC7\xC0\xCE \xDE\xD0\x98", CHARSET_CYRILLIC, "ЗАО ☒РЮ", 7},  // 0xDE shows the boxed cross
      {"\xD5\xDB \xA4\xA7\x8B", CHARSET_CENTRAL, "ŐŰ   <",
       6},                                  // look-alikes; ¤ and § have no glyph
      {"\xC8\xF8", CHARSET_BASE, "Èø", 2},  // set 0: glyph indices
      {"\xC8\xF8", 5, "Èø", 2},             // undefined sets read like set 0
  };
  for (const Case& c : cases) {
    DisplayBuffer buffer{};
    PutBytes(buffer, 1, c.bytes, c.charset);
    EXPECT_EQ(DisplayTextLines(buffer)[1], Padded(c.text, c.characters)) << c.text;
  }
}

TEST(DisplayTextTest, GlyphsWithoutAUnicodeEquivalentGiveTheNearestCharacter) {
  struct Case {
    std::uint16_t glyph;
    char32_t character;
  };
  const Case cases[] = {
      {0, U' '},
      {32, U' '},
      {65, U'A'},
      {1, U'A'},  // A with a bar above: its
                  // base letter
      {27, U'\u2191'},
      {31, U'\u2199'},
      {133, U'\u2500'},
      {146, U'\u253C'},
      {147, U'\u2591'},
      {151, U'\u2593'},
      {168, U'\u2588'},
      {160, U'\u2713'},
      {222, U'\u2612'},
      {173, U'-'},
      {363, U'я'},
      {364, U' '},  // past the font
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphCharacter(c.glyph), c.character) << "glyph " << c.glyph;
  }
}

TEST(DisplayTextTest, BlinkAndInverseDoNotChangeTheText) {
  DisplayBuffer buffer{};
  buffer.cursor_glyph = CURSOR_BLOCK;
  buffer.blink_countdown = 0;  // the tick on which a blinking cell shows the cursor glyph
  PutBytes(buffer, 0, "Ok \xD8", CHARSET_CENTRAL, ATTR_BLINK | ATTR_INVERSE);
  EXPECT_EQ(DisplayTextLines(buffer)[0], Padded("Ok Ř", 4));
}

TEST(DisplayTextTest, ColumnOffsetShiftsEveryLineAndEmptiesCellsPastTheLast) {
  DisplayBuffer buffer{};
  for (int line = 0; line < DISPLAY_LINES; ++line) {
    PutBytes(buffer, line, std::string(16, static_cast<char>('a' + line)), CHARSET_BASE);
  }
  buffer.first_column = 4;
  const auto lines = DisplayTextLines(buffer);
  EXPECT_EQ(lines[0], "aaaaaaaaaaaabbbb");
  EXPECT_EQ(lines[2], "ccccccccccccdddd");
  EXPECT_EQ(lines[3], "dddddddddddd    ");  // the renderer shows cells past the 64th empty
}

TEST(DisplayTextTest, Utf8EncodingCoversEveryLengthAndReplacesNonCharacters) {
  struct Case {
    char32_t character;
    std::string_view utf8;
  };
  const Case cases[] = {{U'A', "A"},
                        {0x00E9, "\xC3\xA9"},
                        {0x2500, "\xE2\x94\x80"},
                        {0x1F600, "\xF0\x9F\x98\x80"},
                        {0xD800, "\xEF\xBF\xBD"},
                        {0x110000, "\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    std::string text;
    AppendUtf8(text, c.character);
    EXPECT_EQ(text, c.utf8) << std::hex << static_cast<unsigned>(c.character);
  }
}

}  // namespace
}  // namespace kx7
