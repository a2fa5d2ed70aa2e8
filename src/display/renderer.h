// The display's picture: the DisplayBuffer drawn dot by dot into an image of
// the display area of the window.
//
// The display is 128 x 64 dots, 4 lines of 16 cells of 8 x 16 dots. Dot (x, y)
// is a 4 x 4 pixel square at window (70 + 2x, 70 + 2y); the squares overlap
// and the dots are drawn in a fixed order (lines top to bottom, in each line
// the upper then the lower half, cells and dot columns left to right, dots top
// to bottom), so each later dot covers the overlap: a 2 x 2 square per dot on
// a 2-pixel pitch, the last dot column and row keeping their full 4 pixels.
// The image covers window x 70..327 and y 70..199. Pixels are 0xFFRRGGBB, row
// after row, the layout of a 32-bit RGB image, so the window shows it as it
// is. It does not draw the rest of the window, the lamps or the frame.
//
// Threading: pure functions of their arguments. A front end draws a snapshot
// of the display model (DisplayModel::Snapshot), never the shared record; an
// image belongs to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "display/display_buffer.h"

namespace kx7 {

using PixelColour = std::uint32_t;  // 0xFFRRGGBB

constexpr PixelColour RgbColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return 0xFF000000U | (PixelColour{red} << 16) | (PixelColour{green} << 8) | PixelColour{blue};
}

// Background of the display for lighting levels 0 (0 %) to 10 (100 %).
inline constexpr int LIGHTING_LEVELS = 11;
inline constexpr std::array<PixelColour, LIGHTING_LEVELS> LIGHTING_COLOURS{
    RgbColour(50, 70, 0),   RgbColour(67, 100, 0),  RgbColour(88, 131, 0),   RgbColour(108, 154, 0),
    RgbColour(112, 164, 0), RgbColour(131, 191, 0), RgbColour(139, 196, 0),  RgbColour(148, 205, 0),
    RgbColour(157, 210, 0), RgbColour(169, 218, 0), RgbColour(189, 227, 24),
};
// The background for a lighting level; a level above 10 (never stored by this
// system) shows the brightest.
PixelColour LightingColour(std::uint8_t lighting);

// A set dot is dark grey whatever the lighting.
inline constexpr PixelColour DOT_SET_COLOUR = RgbColour(64, 64, 64);

inline constexpr int DOT_COLUMNS = 128;
inline constexpr int DOT_ROWS = 64;
inline constexpr int CELL_DOT_COLUMNS = 8;
inline constexpr int CELL_DOT_ROWS = 16;
inline constexpr int DOT_PITCH = 2;  // window pixels from one dot to the next
inline constexpr int DOT_SIZE = 4;   // window pixels a dot's square covers

// Window position of the top-left pixel of dot (0, 0).
inline constexpr int LCD_ORIGIN_X = 70;
inline constexpr int LCD_ORIGIN_Y = 70;
inline constexpr int LCD_IMAGE_WIDTH = (DOT_COLUMNS - 1) * DOT_PITCH + DOT_SIZE;  // 258
inline constexpr int LCD_IMAGE_HEIGHT = (DOT_ROWS - 1) * DOT_PITCH + DOT_SIZE;    // 130

struct DisplayImage {
  // Pixel (x, y) of the image, window pixel (70 + x, 70 + y), is
  // pixels[y * LCD_IMAGE_WIDTH + x].
  std::array<PixelColour, LCD_IMAGE_WIDTH * LCD_IMAGE_HEIGHT> pixels;
};

// Draws all four lines of `buffer` with clear dots in `background`.
void DisplayRender(DisplayImage& image, const DisplayBuffer& buffer, PixelColour background);

// Draws line 0..3 (taken modulo 4). The line shows the 16 cells from line x 16 + first_column on;
// cells that would lie past the 64th cell show empty (code 0, attribute 0).
void DisplayRenderLine(DisplayImage& image, std::uint8_t line, const DisplayBuffer& buffer,
                       PixelColour background);

// Draws the eight dots (x, y) .. (x, y + 7), set where bit 0 (top) .. 7 of
// `dots` is set. Each dot fills the part of its square that no later dot of
// the drawing order covers: 2 x 2 pixels, the full 4 pixels across in the last
// dot column and down in the last dot row. Called in the drawing order this
// gives the same picture as filling the whole squares in that order, with a
// quarter of the writes. Dots outside the display are not drawn.
void DrawDotColumn(DisplayImage& image, int x, int y, std::uint8_t dots, PixelColour background);

// The dots a drawn image shows: bit 7 - x % 8 of byte y * 16 + x / 8 is set
// where dot (x, y) is. Pixel (2x, 2y) is the dot's own (no later dot covers
// it), set where it is DOT_SET_COLOUR. The dots and the background fix every
// pixel of an image, so two images drawn on one background differ exactly
// where their dots do.
using DisplayDots = std::array<std::uint8_t, DOT_COLUMNS * DOT_ROWS / 8>;
DisplayDots DotsOfPixels(std::span<const PixelColour, LCD_IMAGE_WIDTH * LCD_IMAGE_HEIGHT> pixels);
inline DisplayDots DotsOf(const DisplayImage& image) {
  return DotsOfPixels(image.pixels);
}

}  // namespace kx7
