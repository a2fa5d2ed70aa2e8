// The server's picture of the display is the window's, pixel for pixel:
// the dots read back from the renderer's picture and drawn again give the
// renderer's pixels, at scale 1 and scaled, and the PNG holds exactly
// those pixels.
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "server/api_json.h"
#include "server/display_png.h"

namespace kx7 {
namespace {

// One picture to compare: `draw` fills a fresh model, and `lighting` picks the background through
// LightingColour. The lambdas below capture nothing, which is what lets them convert to a plain
// function pointer.
struct Scene {
  const char* what;
  void (*draw)(DisplayModel&);
  std::uint8_t lighting;
};

// The text goes over as raw bytes, so codes above 0x7F such as \xB0 arrive unchanged. The length
// comes from strlen, so a zero byte would end the text early.
void Text(DisplayModel& display, std::uint8_t line, const char* text, std::uint8_t charset = 0) {
  DisplayWriteText(display, 0, line,
                   {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)}, charset);
}

const Scene SCENES[] = {
    {"empty", [](DisplayModel&) {}, 0},
    {"four lines of text",
     [](DisplayModel& d) {
       Text(d, 0, " PROCESS    1/4 ");
       // The literal is split because a hex escape takes in the hex digits that follow: "\xB0C"
       // would be read as one escape, not as a byte and the letter C.
       Text(d, 1,
            "Temp    62.1 \xB0"
            "C ");
       Text(d, 2, "Press  1003 mbar");
       Text(d, 3, "Count 000003 RUN");
     },
     8},
    {"an inverse line and cell",
     [](DisplayModel& d) {
       Text(d, 0, "INVERSE LINE    ");
       DisplaySetLineAttr(d, 0, ATTR_INVERSE);
       Text(d, 3, "x");
       DisplaySetCellAttr(d, 15, 3, ATTR_INVERSE);
     },
     10},
    {"a cursor", [](DisplayModel& d) { DisplaySetCursor(d, 1, 3, 1); }, 4},
    {"the last column and row",
     [](DisplayModel& d) {
       DisplaySetCellAttr(d, 15, 3, ATTR_INVERSE);
       DisplaySetCellAttr(d, 0, 0, ATTR_INVERSE);
     },
     2},
};

// The expected enlargement, worked out without the server's code: each source pixel becomes a
// square of `scale` by `scale`. At scale 3 the pixel x=4, y=7 comes from column 1 of row 2.
std::vector<std::uint32_t> Scaled(const DisplayImage& image, int scale) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < LCD_IMAGE_HEIGHT * scale; ++y) {
    for (int x = 0; x < LCD_IMAGE_WIDTH * scale; ++x) {
      pixels.push_back(
          image.pixels[static_cast<std::size_t>((y / scale) * LCD_IMAGE_WIDTH + x / scale)]);
    }
  }
  return pixels;
}

// Returns no pixels when the PNG cannot be read, and leaves both sizes as they were, so the
// caller's zeros fail its size checks too.
std::vector<std::uint32_t> DecodePng(const std::string& bytes, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
  image.format = PNG_FORMAT_RGB;
  // The size depends on the format, so the format has to be set first.
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  std::vector<std::uint32_t> pixels;
  for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
    // Packed by RgbColour so that the result can be compared directly with the drawn pixels.
    pixels.push_back(RgbColour(rgb[at], rgb[at + 1], rgb[at + 2]));
  }
  return pixels;
}

// The renderer's picture is reduced to dots once per scene, then drawn again at scales 1 to 3. The
// drawing is compared with the plain enlargement, and the decoded PNG with the drawing, so a
// mismatch tells which of the two steps differs.
TEST(Picture, TheServersPictureIsTheWindowsPixelForPixel) {
  for (const Scene& scene : SCENES) {
    SCOPED_TRACE(scene.what);
    DisplayModel model;
    scene.draw(model);
    const DisplayBuffer buffer = model.Snapshot();
    auto window = std::make_unique<DisplayImage>();
    const PixelColour background = LightingColour(scene.lighting);
    DisplayRender(*window, buffer, background);
    const auto dots = DotsOfPicture(window->pixels);
    for (int scale = 1; scale <= 3; ++scale) {
      SCOPED_TRACE(scale);
      int width = 0;
      int height = 0;
      const std::vector<std::uint32_t> drawn =
          DotsPicture(dots, background, scale, &width, &height);
      EXPECT_EQ(width, LCD_IMAGE_WIDTH * scale);
      EXPECT_EQ(height, LCD_IMAGE_HEIGHT * scale);
      EXPECT_TRUE(drawn == Scaled(*window, scale));
      int png_width = 0;
      int png_height = 0;
      // The decoding fills in the PNG sizes, so the two checks on them must come after it.
      EXPECT_TRUE(DecodePng(DotsPng(dots, background, scale), &png_width, &png_height) == drawn);
      EXPECT_EQ(png_width, width);
      EXPECT_EQ(png_height, height);
    }
  }
}

TEST(Picture, DotsAreRowsOfSixteenBytesLeftmostInBitSeven) {
  DisplayModel model;
  DisplaySetCellAttr(model, 0, 0, ATTR_INVERSE);  // the first cell all set: dots 0..7 of rows 0..15
  auto window = std::make_unique<DisplayImage>();
  DisplayRender(*window, model.Snapshot(), LightingColour(8));
  const auto dots = DotsOfPicture(window->pixels);
  EXPECT_EQ(dots[0], 0xFF);
  EXPECT_EQ(dots[1], 0x00);
  // With 16 bytes a row, 15 * 16 is the first byte of row 15, the cell's last row; 16 * 16 begins
  // the next line of text.
  EXPECT_EQ(dots[15 * 16], 0xFF);
  EXPECT_EQ(dots[16 * 16], 0x00);
  // The bytes FF 00 00 split into the six-bit values 63, 48, 0 and 0, which Base64 writes as
  // "/wAA".
  EXPECT_EQ(Base64(dots.data(), 3), "/wAA");
  // 64 rows of 16 bytes are 1024 bytes; that takes 342 groups of three, the last one padded, at
  // four characters each: 1368.
  EXPECT_EQ(Base64(dots.data(), dots.size()).size(), 1368U);
}

}  // namespace
}  // namespace kx7
