/*
 * Turns display cells into Unicode and then UTF-8. DisplayTextLines picks the 16 cells each line
 * shows, CellCharacter finds the character of each, and AppendUtf8 encodes it. A character comes
 * from one of two sources: the letter tables here, when the cell's code page has a letter at that
 * code, or else the character listed for the glyph that is drawn. Nothing is stored between calls,
 * so a result depends only on the record passed in and on constant tables.
 */
#include "display/display_text.h"

#include <cstddef>

#include "display/code_pages.h"
#include "display/font/glyph_characters.h"

namespace kx7 {
namespace {

// The letters of codes 128..255 in Windows-1250 and Windows-1251 (0 where the
// code is no letter). Where the font draws such a letter with a look-alike
// glyph (Ő with Ö, the Cyrillic А with the Latin A, З with the digit 3) the
// text keeps the letter; signs the tables send to stand-in glyphs read as the
// glyph shows them.
using CodePageLetters = std::array<char32_t, 128>;

// Position is meaning: entry n belongs to code 128 + n, so inserting or dropping one shifts all
// that follow. Code 163 reads entry 35, 0x0141. A 0 makes CellCharacter fall back to the glyph's
// own character.
constexpr CodePageLetters CENTRAL_LETTERS{
    0,      0,      0,      0,      0,      0,      0,      0,       // 128..135
    0,      0,      0x0160, 0,      0x015A, 0x0164, 0x017D, 0x0179,  // 136..143
    0,      0,      0,      0,      0,      0,      0,      0,       // 144..151
    0,      0,      0x0161, 0,      0x015B, 0x0165, 0x017E, 0x017A,  // 152..159
    0,      0,      0,      0x0141, 0,      0x0104, 0,      0,       // 160..167
    0,      0,      0x015E, 0,      0,      0,      0,      0x017B,  // 168..175
    0,      0,      0,      0x0142, 0,      0x00B5, 0,      0,       // 176..183
    0,      0x0105, 0x015F, 0,      0x013D, 0,      0x013E, 0x017C,  // 184..191
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // 192..199
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // 200..207
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0,       // 208..215
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // 216..223
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // 224..231
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // 232..239
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0,       // 240..247
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0,       // 248..255
};

// Same indexing as the Central European table. From code 192 on the letters run without a gap,
// 0x0410 + (code - 192), so code 255 gives 0x044F; the entries below 192 follow no such formula.
constexpr CodePageLetters CYRILLIC_LETTERS{
    0x0402, 0x0403, 0,      0x0453, 0,      0,      0,      0,       // 128..135
    0,      0,      0x0409, 0,      0x040A, 0x040C, 0x040B, 0x040F,  // 136..143
    0x0452, 0,      0,      0,      0,      0,      0,      0,       // 144..151
    0,      0,      0x0459, 0,      0x045A, 0x045C, 0x045B, 0x045F,  // 152..159
    0,      0x040E, 0x045E, 0x0408, 0,      0x0490, 0,      0,       // 160..167
    0x0401, 0,      0x0404, 0,      0,      0,      0,      0x0407,  // 168..175
    0,      0,      0x0406, 0x0456, 0x0491, 0x00B5, 0,      0,       // 176..183
    0x0451, 0,      0x0454, 0,      0x0458, 0x0405, 0x0455, 0x0457,  // 184..191
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 192..199
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 200..207
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 208..215
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 216..223
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 224..231
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 232..239
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 240..247
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 248..255
};

// Returns null for the base set and for every set number without a table here, which sends the
// caller to the glyph's own character. The tables are constants, so the pointer stays valid.
const CodePageLetters* LettersOf(std::uint8_t attr) {
  switch ((attr & ATTR_CHARSET_MASK) >> ATTR_CHARSET_SHIFT) {
    case CHARSET_CENTRAL:
      return &CENTRAL_LETTERS;
    case CHARSET_CYRILLIC:
      return &CYRILLIC_LETTERS;
    default:
      return nullptr;
  }
}

}  // namespace

char32_t GlyphCharacter(std::uint16_t glyph) {
  return glyph < GLYPH_COUNT ? GLYPH_CHARACTERS[glyph].character : U' ';
}

char32_t CellCharacter(const DisplayCell& cell) {
  // Without the blink bit GlyphForCell never reads the buffer's cursor.
  const DisplayBuffer no_cursor{};
  // Just the blink bit is dropped; the character set bits must stay, since both the glyph and the
  // letter table are chosen by them.
  const auto attr = static_cast<std::uint8_t>(cell.attr & ~ATTR_BLINK);
  const std::uint16_t glyph = GlyphForCell(cell.code, attr, no_cursor);
  const CodePageLetters* letters = LettersOf(attr);
  // The letter replaces the glyph's character only when the glyph itself shows a letter or digit.
  // A Cyrillic A at code 192 drawn with the Latin A glyph thus reads U+0410, while a code drawn
  // with a sign keeps that sign. The code test also keeps the table index above 0, and `glyph`
  // must be below GLYPH_COUNT because it is used as an index unchecked.
  if (letters != nullptr && cell.code > CODE_PAGE_FIRST_CODE &&
      GLYPH_CHARACTERS[glyph].alphanumeric) {
    const char32_t letter = (*letters)[static_cast<std::size_t>(cell.code - CODE_PAGE_FIRST_CODE)];
    // A 0 here is a code that is no letter but is drawn with a letter or digit glyph; it reads as
    // that glyph.
    if (letter != 0) return letter;
  }
  return GlyphCharacter(glyph);
}

void AppendUtf8(std::string& text, char32_t character) {
  // Surrogates and values above 0x10FFFF have no valid UTF-8 form. They are replaced before the
  // length is chosen, so the replacement is encoded as three bytes like its neighbours.
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = 0xFFFD;
  if (character < 0x80) {
    text += static_cast<char>(character);
  } else if (character < 0x800) {
    // The lead byte takes the bits above the lowest six and each following byte takes six more,
    // highest first: U+0141 becomes 0xC5 0x81. The longer forms below repeat this pattern.
    text += static_cast<char>(0xC0 | (character >> 6));
    text += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    text += static_cast<char>(0xE0 | (character >> 12));
    text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (character >> 18));
    text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (character & 0x3F));
  }
}

// Each string holds 16 characters, but its size in bytes is larger when some lie beyond ASCII, so
// a byte offset is not a column.
std::array<std::string, DISPLAY_LINES> DisplayTextLines(const DisplayBuffer& buffer) {
  std::array<std::string, DISPLAY_LINES> lines;
  for (int line = 0; line < DISPLAY_LINES; ++line) {
    // The renderer's window onto the cells: cells past the 64th show empty.
    const int first_cell = line * DISPLAY_COLUMNS + buffer.first_column;
    for (int position = 0; position < DISPLAY_COLUMNS; ++position) {
      const int index = first_cell + position;
      const DisplayCell cell = index < DISPLAY_CELLS ? buffer.cells[index] : DisplayCell{0, 0};
      AppendUtf8(lines[static_cast<std::size_t>(line)], CellCharacter(cell));
    }
  }
  return lines;
}

}  // namespace kx7
