// The display as text: what the four lines say, in Unicode.
//
// Models the reading of the display a person would write down: each cell's
// character as the renderer shows it, taken through the code page of the
// cell's character set, so Polish and Czech text in character set 1 and
// Russian text in set 2 come out as those letters (a Cyrillic letter the font
// draws with its Latin look-alike stays Cyrillic). Glyphs without a Unicode
// equivalent give the nearest character (box drawing, shades, arrows). It
// does not draw, and it ignores blinking: a blinking cell reads as its own
// character, never as the cursor glyph that hides it on one tick.
//
// Threading: pure functions of the record they are given. For the shared
// display buffer the caller holds DisplayLock() (or passes a copy).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "display/display_buffer.h"

namespace kx7 {

// The Unicode character a glyph of the font shows (U+0020 for the empty
// glyph 0 and for an index past the font).
char32_t GlyphCharacter(std::uint16_t glyph);

// The character a cell shows when no blink hides it: its code through the
// code page of its character set (the same tables the renderer uses,
// code_pages.h).
char32_t CellCharacter(const DisplayCell& cell);

// The four lines as UTF-8 text, 16 characters each, as the renderer shows
// them (first_column applied the way the renderer applies it; blinking
// ignored).
std::array<std::string, DISPLAY_LINES> DisplayTextLines(const DisplayBuffer& buffer);

// Appends `character` to `text` in UTF-8 (a value that is no character gives
// U+FFFD).
void AppendUtf8(std::string& text, char32_t character);

}  // namespace kx7
