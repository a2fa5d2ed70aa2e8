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
#include "base/loaded_library.h"
#include "base/report.h"

namespace kx7 {
namespace {

// The library the header describes, by the file name its package installs.
static_assert(PNG_LIBPNG_VER_SONUM == 16, "the soname below follows the header's version");
constexpr const char* PNG_SONAME = "libpng16.so.16";

// libpng as a snapshot uses it: the library, loaded at the first snapshot of
// the run and kept to its end, and the functions called, each typed by its
// declaration in png.h.
struct PngLibrary {
  LoadedLibrary library{PNG_SONAME, "a snapshot is written by libpng (Debian package libpng16-16)"};
  decltype(&png_create_write_struct) create_write_struct = nullptr;
  decltype(&png_create_info_struct) create_info_struct = nullptr;
  decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
  decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
  decltype(&png_longjmp) longjmp = nullptr;
  decltype(&png_get_io_ptr) get_io_ptr = nullptr;
  decltype(&png_get_error_ptr) get_error_ptr = nullptr;
  decltype(&png_set_write_fn) set_write_fn = nullptr;
  decltype(&png_set_IHDR) set_IHDR = nullptr;
  decltype(&png_write_info) write_info = nullptr;
  decltype(&png_write_image) write_image = nullptr;
  decltype(&png_write_end) write_end = nullptr;

  PngLibrary() {
    library.Take("png_create_write_struct", &create_write_struct);
    library.Take("png_create_info_struct", &create_info_struct);
    library.Take("png_destroy_write_struct", &destroy_write_struct);
    library.Take("png_set_longjmp_fn", &set_longjmp_fn);
    library.Take("png_longjmp", &longjmp);
    library.Take("png_get_io_ptr", &get_io_ptr);
    library.Take("png_get_error_ptr", &get_error_ptr);
    library.Take("png_set_write_fn", &set_write_fn);
    library.Take("png_set_IHDR", &set_IHDR);
    library.Take("png_write_info", &write_info);
    library.Take("png_write_image", &write_image);
    library.Take("png_write_end", &write_end);
  }
};

// Loaded once (the first caller waits for it, any thread) and never changed
// after: libpng's callbacks reach the functions through it.
const PngLibrary& Png() {
  static const PngLibrary loaded;
  return loaded;
}

struct PngWriteFailure {
  std::string reason;
};

// libpng's output: the bytes of the file, kept in memory and written whole.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* bytes = static_cast<std::string*>(Png().get_io_ptr(png));
  bytes->append(reinterpret_cast<const char*>(data), size);
}
void FlushNothing(png_structp /*png*/) {}

void OnPngError(png_structp png, png_const_charp reason) {
  auto* failure = static_cast<PngWriteFailure*>(Png().get_error_ptr(png));
  failure->reason = reason;
  Png().longjmp(png, 1);
}
void OnPngWarning(png_structp /*png*/, png_const_charp /*reason*/) {}

// Everything libpng touches across its longjmp lives in the caller.
bool WriteRows(const PngLibrary& lib, std::string* file, const std::vector<png_bytep>& rows,
               PngWriteFailure* failure) {
  png_structp png =
      lib.create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    failure->reason = "out of memory";
    return false;
  }
  png_infop info = lib.create_info_struct(png);
  // png_jmpbuf(png), spelled out: the macro calls the linked function.
  if (info == nullptr ||
      setjmp(*lib.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf))) != 0) {
    lib.destroy_write_struct(&png, &info);
    if (failure->reason.empty()) failure->reason = "out of memory";
    return false;
  }
  lib.set_write_fn(png, file, AppendPngBytes, FlushNothing);
  lib.set_IHDR(png, info, LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  lib.write_info(png, info);
  lib.write_image(png, const_cast<png_bytepp>(rows.data()));
  lib.write_end(png, nullptr);
  lib.destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Outcome WriteDisplayPng(const DisplayImage& image, const std::string& path) {
  const PngLibrary& lib = Png();
  if (const Outcome& loaded = lib.library.State(); !loaded.ok()) {
    return Outcome::Failed(loaded.error, path + ": " + loaded.text);
  }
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
  if (!WriteRows(lib, &bytes, rows, &failure)) {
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
