#include "term/png_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_access.h"
#include "base/report.h"

namespace kx7 {
namespace {

struct PngWriteFailure {
  std::string reason;
};

// libpng's output: the bytes of the file, kept in memory and written whole.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* bytes = static_cast<std::string*>(png_get_io_ptr(png));
  bytes->append(reinterpret_cast<const char*>(data), size);
}
void FlushNothing(png_structp /*png*/) {}

void OnPngError(png_structp png, png_const_charp reason) {
  auto* failure = static_cast<PngWriteFailure*>(png_get_error_ptr(png));
  failure->reason = reason;
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp /*png*/, png_const_charp /*reason*/) {}

// Everything libpng touches across its longjmp lives in the caller.
bool WriteRows(std::string* file, const std::vector<png_bytep>& rows, PngWriteFailure* failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    failure->reason = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    if (failure->reason.empty()) failure->reason = "out of memory";
    return false;
  }
  png_set_write_fn(png, file, AppendPngBytes, FlushNothing);
  png_set_IHDR(png, info, LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Outcome WriteDisplayPng(const DisplayImage& image, const std::string& path) {
  std::vector<png_byte> pixels(static_cast<std::size_t>(LCD_IMAGE_WIDTH * LCD_IMAGE_HEIGHT * 3));
  for (std::size_t at = 0; at < image.pixels.size(); ++at) {
    const PixelColour colour = image.pixels[at];
    pixels[at * 3] = static_cast<png_byte>(colour >> 16);
    pixels[at * 3 + 1] = static_cast<png_byte>(colour >> 8);
    pixels[at * 3 + 2] = static_cast<png_byte>(colour);
  }
  std::vector<png_bytep> rows(LCD_IMAGE_HEIGHT);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    rows[row] = pixels.data() + row * LCD_IMAGE_WIDTH * 3;
  }
  std::string bytes;
  PngWriteFailure failure;
  if (!WriteRows(&bytes, rows, &failure)) {
    return Outcome::Failed(std::make_error_code(std::errc::not_enough_memory),
                           path + ": " + failure.reason);
  }
  // A new file beside it, renamed over it: never through a planted link,
  // never into a FIFO or device at the path.
  const WrittenFile written = WriteFileWhole(path, bytes, 0644);
  if (written.error) return Outcome::Failed(written.error, written.problem);
  return {};
}

}  // namespace kx7
