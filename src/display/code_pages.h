// The display's two code pages and the choice of a cell's glyph.
//
// Codes 129..255 of a cell in character set 1 are Windows-1250 (Central
// European) text, in character set 2 Windows-1251 (Cyrillic) text; the two
// tables send them to glyphs of the font. Cyrillic letters that look like
// Latin ones share the Latin glyphs. Codes 0..128 and every code of the other
// character sets (0 and the undefined 3..7) are glyph indices themselves.
// It does not draw (see renderer.h).
//
// Threading: the tables are constant. GlyphForCell reads the cursor glyph and
// the blink cycle of the record it is given (a snapshot of the display).
#pragma once

#include <array>
#include <cstdint>

#include "display/display_buffer.h"

namespace kx7 {

// Glyph index for code 128 + i. Code 128 itself is never translated; its
// entry holds 128 so that every entry is the glyph of its code.
inline constexpr std::uint8_t CODE_PAGE_FIRST_CODE = 128;
using CodePageTable = std::array<std::uint16_t, 128>;

// Windows-1250.
inline constexpr CodePageTable CENTRAL_TABLE{
    128, 162, 130, 44,  132, 46,  43,  43,  136, 129, 153, 60,  271, 273, 157, 276,  // 128..143
    274, 39,  39,  34,  34,  149, 150, 140, 178, 179, 154, 62,  292, 294, 158, 297,  // 144..159
    160, 176, 176, 264, 0,   257, 131, 0,   168, 164, 272, 60,  137, 45,  0,   277,  // 160..175
    176, 177, 44,  286, 180, 181, 189, 190, 44,  279, 293, 62,  265, 34,  263, 298,  // 176..191
    269, 193, 194, 256, 196, 266, 258, 199, 259, 201, 262, 203, 261, 205, 206, 260,  // 192..207
    208, 267, 268, 211, 212, 214, 214, 215, 270, 275, 218, 220, 220, 221, 222, 223,  // 208..223
    290, 225, 226, 278, 228, 287, 281, 231, 280, 233, 285, 235, 284, 237, 238, 282,  // 224..239
    283, 288, 289, 243, 244, 246, 246, 247, 291, 296, 250, 252, 252, 253, 295, 46,   // 240..255
};

// Windows-1251.
inline constexpr CodePageTable CYRILLIC_TABLE{
    128, 301, 130, 302, 132, 46,  43,  43,  136, 129, 303, 60,  305, 307, 309, 311,  // 128..143
    300, 39,  39,  34,  34,  149, 150, 140, 337, 104, 304, 62,  306, 308, 310, 312,  // 144..159
    160, 313, 314, 74,  299, 315, 131, 203, 168, 164, 317, 60,  137, 45,  104, 207,  // 160..175
    176, 177, 73,  105, 316, 181, 189, 190, 235, 162, 318, 62,  106, 83,  115, 239,  // 176..191
    65,  319, 66,  320, 321, 69,  322, 51,  323, 324, 325, 326, 77,  72,  79,  327,  // 192..207
    80,  67,  84,  328, 329, 88,  330, 331, 332, 333, 334, 335, 98,  336, 222, 338,  // 208..223
    97,  339, 340, 341, 342, 101, 343, 344, 345, 346, 347, 348, 349, 350, 111, 351,  // 224..239
    112, 99,  352, 121, 353, 120, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363,  // 240..255
};

// The glyph (0..363) that shows a cell with `code` and `attr` now: on the
// blink-off tick (blink_countdown 0) a blinking cell shows the buffer's
// cursor_glyph, never translated; inverse is the renderer's business.
std::uint16_t GlyphForCell(std::uint8_t code, std::uint8_t attr, const DisplayBuffer& buffer);

}  // namespace kx7
