// One full display frame: the renderer into its image and the image drawn on
// the window in one call, next to the same frame drawn the naive way, 8192
// single-dot rectangle fills with a brush change per dot.
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "display/display_buffer.h"
#include "display/font/glyph_table.h"
#include "display/renderer.h"

namespace kx7 {
namespace {

// Both benchmarks fill this before their timed loop, so they draw the same picture.
DisplayBuffer buffer;

void FillBuffer() {
  buffer = DisplayModel().Snapshot();  // a cleared display
  for (int cell = 0; cell < DISPLAY_CELLS; ++cell) {
    // Codes rise from 33, so neighbouring cells hold different codes; cells 0, 7, 14 and so on are
    // inverse, which puts both kinds of cell in the frame.
    buffer.cells[cell].code = static_cast<std::uint8_t>(33 + cell);
    buffer.cells[cell].attr = cell % 7 == 0 ? ATTR_INVERSE : 0;
  }
}

void BM_RenderIntoImageAndDrawOnce(benchmark::State& state) {
  FillBuffer();
  DisplayImage image{};
  QImage window(394, 463, QImage::Format_RGB32);
  // The view borrows the image's pixels instead of copying them: what DisplayRender writes shows
  // through it without a new QImage, and the image must outlive it. A line is four bytes a pixel.
  const QImage view(reinterpret_cast<const uchar*>(image.pixels.data()), LCD_IMAGE_WIDTH,
                    LCD_IMAGE_HEIGHT, LCD_IMAGE_WIDTH * 4, QImage::Format_RGB32);
  for (auto _ : state) {
    DisplayRender(image, buffer, LightingColour(8));
    QPainter painter(&window);
    painter.drawImage(LCD_ORIGIN_X, LCD_ORIGIN_Y, view);
    // Makes the compiler assume the memory is read here, so pending pixel writes are not dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderIntoImageAndDrawOnce)->Unit(benchmark::kMicrosecond);

void BM_NaiveDotByDotFills(benchmark::State& state) {
  FillBuffer();
  QImage window(394, 463, QImage::Format_RGB32);
  const QColor set_dot(64, 64, 64);
  const QColor clear_dot(157, 210, 0);
  for (auto _ : state) {
    QPainter painter(&window);
    painter.setPen(Qt::NoPen);
    for (int line = 0; line < DISPLAY_LINES; ++line) {
      for (int half = 0; half < 2; ++half) {
        for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
          const DisplayCell& cell = buffer.cells[line * DISPLAY_COLUMNS + column];
          const GlyphEntry& glyph = GLYPH_TABLE[cell.code];
          for (int dot_column = 0; dot_column < 8; ++dot_column) {
            std::uint8_t dots = glyph.dots[half * 8 + dot_column];
            if ((cell.attr & ATTR_INVERSE) != 0) dots = static_cast<std::uint8_t>(~dots);
            const int x = column * 8 + dot_column;
            for (int bit = 0; bit < 8; ++bit) {
              const int y = line * 16 + half * 8 + bit;
              painter.setBrush(((dots >> bit) & 1) != 0 ? set_dot : clear_dot);
              painter.drawRect(LCD_ORIGIN_X + 2 * x, LCD_ORIGIN_Y + 2 * y, 4, 4);
            }
          }
        }
      }
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NaiveDotByDotFills)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
