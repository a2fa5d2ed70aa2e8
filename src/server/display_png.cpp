/*
 * Converts between the renderer's pixels, packed dots of one bit each, and PNG bytes.
 * DotsOfPicture takes the dots out of a drawn picture; DotsPicture goes the other way and spreads
 * them over pixels at a chosen scale. DotsPng encodes that result in memory, with libpng handing
 * its output to AppendBytes piece by piece.
 */
#include "server/display_png.h"

#include <png.h>

#include <algorithm>

#include "display/renderer.h"

namespace kx7 {
namespace {

constexpr int WIDTH_1X = 258;
constexpr int HEIGHT_1X = 130;
constexpr std::uint32_t DOT_COLOUR = 0xFF404040U;

// libpng calls this for each piece of output; the io pointer is the string given to
// png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), size);
}

void NoFlush(png_structp /*png*/) {}

}  // namespace

std::array<std::uint8_t, 1024> DotsOfPicture(std::span<const std::uint32_t> pixels) {
  // A picture that is too short gives all dots clear. The test must come first, because first<N>()
  // requires N elements, and it covers that only while both products are equal.
  if (pixels.size() < static_cast<std::size_t>(WIDTH_1X * HEIGHT_1X)) return {};
  return DotsOfPixels(pixels.first<LCD_IMAGE_WIDTH * LCD_IMAGE_HEIGHT>());
}

std::vector<std::uint32_t> DotsPicture(const std::array<std::uint8_t, 1024>& dots,
                                       std::uint32_t background, int scale, int* width,
                                       int* height) {
  // A scale out of range is brought to the nearest end, so 0 draws as 1 and 9 as 3.
  scale = std::clamp(scale, 1, PNG_SCALE_HIGHEST);
  *width = WIDTH_1X * scale;
  *height = HEIGHT_1X * scale;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(*width) *
                                    static_cast<std::size_t>(*height));
  for (int y = 0; y < *height; ++y) {
    // The division by 2 would give row 64 for the last two pixel rows at scale 1 (128 and 129);
    // the limit gives them to row 63. Columns work alike, with 127.
    const int dot_y = std::min(y / scale / 2, 63);
    for (int x = 0; x < *width; ++x) {
      const int dot_x = std::min(x / scale / 2, 127);
      // The leftmost dot is the highest bit: dot (10, 3) is in byte 3 * 16 + 1 = 49 under mask
      // 0x80 >> 2 = 0x20.
      const bool set =
          (dots[static_cast<std::size_t>(dot_y * 16 + dot_x / 8)] & (0x80U >> (dot_x % 8))) != 0;
      pixels[static_cast<std::size_t>(y * *width + x)] = set ? DOT_COLOUR : background;
    }
  }
  return pixels;
}

std::string DotsPng(const std::array<std::uint8_t, 1024>& dots, std::uint32_t background,
                    int scale) {
  int width = 0;
  int height = 0;
  const std::vector<std::uint32_t> pixels = DotsPicture(dots, background, scale, &width, &height);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  // A libpng error in any later call jumps back here, and the caller gets an empty string instead
  // of half a file. The vectors and the string are made before this point, so the jump skips no
  // destructor.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * width + x)];
      // The casts keep the low eight bits, which drops the alpha byte: 0xFF404040 becomes 40 40
      // 40.
      row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(pixel >> 16);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(pixel >> 8);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(pixel);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kx7
