// The character each glyph of the display font shows, for turning the
// display into text.
//
// Every glyph has one Unicode character: its own where Unicode has it, else
// the nearest one (the letters with a bar above give their base letter). A
// glyph is alphanumeric when it shows a letter or a digit: a code page may
// send a letter to such a glyph as its look-alike (the Cyrillic A to the
// Latin one), and the text then keeps the code page's letter. The table is
// generated at build time from resources/font/kx7_font.txt, whose glyph
// headers name the characters. Constant data: safe from any thread.
#pragma once

#include "display/font/glyph_table.h"

namespace kx7 {

struct GlyphCharacterEntry {
  char32_t character;
  bool alphanumeric;
};

extern const GlyphCharacterEntry GLYPH_CHARACTERS[GLYPH_COUNT];

}  // namespace kx7
