// One full frame of the display, as the tick draws it four times a second:
// the renderer next to the dot-by-dot drawing of whole squares in order, and
// the tick's whole path (snapshot of the model, then the renderer).
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "display/display_buffer.h"
#include "display/reference_renderer.h"
#include "display/renderer.h"

namespace kx7 {
namespace {

// A busy screen: every cell a printable or upper-half code, some inverse,
// some in the two code pages.
DisplayBuffer BusyScreen() {
  DisplayBuffer buffer{};
  buffer.capacity = DISPLAY_CELLS;
  buffer.blink_countdown = 1;
  std::mt19937 random(7);
  for (DisplayCell& cell : buffer.cells) {
    cell.code = static_cast<std::uint8_t>(32 + random() % 224);
    cell.attr = static_cast<std::uint8_t>(random() % 3 << ATTR_CHARSET_SHIFT |
                                          (random() % 4 == 0 ? ATTR_INVERSE : 0));
  }
  return buffer;
}

// One frame per iteration of `draw` (image, buffer, background).
template <typename Draw>
void DrawFrames(benchmark::State& state, Draw draw) {
  DisplayBuffer buffer = BusyScreen();
  auto image = std::make_unique<DisplayImage>();
  for (auto _ : state) {
    draw(*image, buffer, LightingColour(8));
    benchmark::DoNotOptimize(image->pixels.data());
    benchmark::ClobberMemory();
  }
}

void BM_DisplayRender(benchmark::State& state) {
  DrawFrames(state, DisplayRender);
}
BENCHMARK(BM_DisplayRender);

void BM_DotByDotSquares(benchmark::State& state) {
  DrawFrames(state, ReferenceRender);
}
BENCHMARK(BM_DotByDotSquares);

// What the tick does: a snapshot taken under the display's lock, then drawn.
void BM_SnapshotAndRender(benchmark::State& state) {
  DisplayModel display;
  display.Restore(BusyScreen());
  auto image = std::make_unique<DisplayImage>();
  for (auto _ : state) {
    const DisplayBuffer shown = display.Snapshot();
    DisplayRender(*image, shown, LightingColour(8));
    benchmark::DoNotOptimize(image->pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnapshotAndRender);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
