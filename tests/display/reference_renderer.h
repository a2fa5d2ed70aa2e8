// The display picture drawn the slow way, as a painter with rectangles makes
// it: every one of the 8192 dots filled as its whole 4 x 4 square, one after
// the other in the drawing order. The tests compare the renderer with it and
// the benchmark measures both.
#pragma once

#include "display/display_buffer.h"
#include "display/renderer.h"

namespace kx7 {

// Fills the window rectangle (left, top, right, bottom) without an outline:
// a null pen leaves out the right and bottom edge and one more pixel, so the
// pixels filled are left..right-2 and top..bottom-2. Window coordinates.
void FillRectangleNoOutline(DisplayImage& image, int left, int top, int right, int bottom,
                            PixelColour colour);

// Draws all four lines of `buffer` dot by dot in the drawing order, each dot
// the rectangle (70 + 2x, 70 + 2y, 75 + 2x, 75 + 2y). Changes nothing in the
// buffer.
void ReferenceRender(DisplayImage& image, const DisplayBuffer& buffer, PixelColour background);

}  // namespace kx7
