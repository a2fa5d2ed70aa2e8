// The display's font: 364 glyphs of 8 x 16 dots.
//
// Each entry holds its own index, its size and 16 dot bytes: bytes 0..7 are
// dot columns 0..7 of the upper half (rows 0..7), bytes 8..15 those of the
// lower half (rows 8..15); in each byte bit 0 is the top row of its half.
// The table is generated at build time from resources/font/kx7_font.txt.
// Constant data: safe from any thread.
#pragma once

#include <cstdint>

namespace kx7 {

struct GlyphEntry {
  std::uint16_t index;
  std::uint8_t width;   // 8
  std::uint8_t height;  // 16
  std::uint8_t dots[16];
};

inline constexpr int GLYPH_COUNT = 364;
extern const GlyphEntry GLYPH_TABLE[GLYPH_COUNT];

}  // namespace kx7
