// The display as a PNG picture, from a snapshot's dots.
//
// Models the window's picture of the display: dot (x, y) is a square of
// 2 x 2 pixels at (2x, 2y), the last dot column 4 pixels wide and the last
// row 4 pixels high, set dots dark grey, the others in this tick's lighting
// colour: 258 x 130 pixels at scale 1, each pixel a square of scale x scale
// at scales 2 and 3 (the window's zoom draws the dots without smoothing).
// That is exactly what the renderer draws (the tests compare the two pixel
// for pixel). 8-bit RGB through libpng, no colour profile.
//
// Threading: pure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx7 {

inline constexpr int PNG_SCALE_HIGHEST = 3;

// The dots of a 258 x 130 picture the renderer drew: pixel (2x, 2y) is dot
// (x, y)'s own (no later dot covers it), set where it is dark grey.
std::array<std::uint8_t, 1024> DotsOfPicture(std::span<const std::uint32_t> pixels);

// The pixels (0xFFRRGGBB, row after row) at `scale` (1..3).
std::vector<std::uint32_t> DotsPicture(const std::array<std::uint8_t, 1024>& dots,
                                       std::uint32_t background, int scale, int* width,
                                       int* height);
// The same as a PNG file's bytes; empty when libpng fails.
std::string DotsPng(const std::array<std::uint8_t, 1024>& dots, std::uint32_t background,
                    int scale);

}  // namespace kx7
