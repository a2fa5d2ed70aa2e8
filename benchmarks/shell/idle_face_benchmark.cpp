// The UI thread's CPU while the display does not change: the window's tick
// on a connected terminal with a steady picture, the paint events it causes
// handled, next to the old path (the display and lamps marked for painting
// every tick) as the baseline.
//
// Per tick: the thread's CPU time (CLOCK_THREAD_CPUTIME_ID) for the tick and
// the events it queued; ui_cpu_percent is that over the 250 ms of a tick,
// percent of one core. Runs on Qt's offscreen platform.
//
// Run (from the build folder):
//   QT_QPA_PLATFORM=offscreen benchmarks/shell/kx7_idle_face_benchmark
// mode 0 is the baseline, mode 1 the program as it is.
#include <stdlib.h>
#include <time.h>

#include <QApplication>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "shell/main_window.h"
#include "shell/terminal_face.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void IdleFace(benchmark::State& state) {
  const bool baseline = state.range(0) == 0;
  const std::string folder = (std::filesystem::temp_directory_path() / "kx7-idle-face").string();
  std::filesystem::create_directories(folder);
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  Settings settings{DefaultSettingsFolder()};
  settings.Defaults();
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal(settings, opener, clock);
  // Connected, the worker left out: the picture stays as it is.
  terminal.status.SetTerminalActive(true);
  terminal.status.PublishConnected(9600);
  MainWindow window(terminal, CoreStart::WITHOUT_WORKER);
  TerminalFace* face = window.Face();
  face->StopTicking();
  window.show();
  face->Tick();
  QApplication::processEvents();
  const QRect glass(LCD_ORIGIN_X - GLASS_MARGIN, LCD_ORIGIN_Y - GLASS_MARGIN,
                    LCD_IMAGE_WIDTH + 2 * GLASS_MARGIN, LCD_IMAGE_HEIGHT + 2 * GLASS_MARGIN);
  double cpu = 0;
  std::int64_t ticks = 0;
  for (auto _ : state) {
    const double before = ThreadCpuSeconds();
    face->Tick();
    // The old tick marked the display and the lamps every time.
    if (baseline) face->update(glass.united(QRect(334, 105, 15, 55)));
    QApplication::processEvents();
    cpu += ThreadCpuSeconds() - before;
    ++ticks;
  }
  const double per_tick_s = cpu / static_cast<double>(ticks);
  state.counters["ui_cpu_us_per_tick"] = per_tick_s * 1e6;
  state.counters["ui_cpu_percent"] = 100.0 * per_tick_s / (TICK_MS / 1000.0);
  window.close();
}
BENCHMARK(IdleFace)->ArgName("mode")->Arg(0)->Arg(1)->Iterations(400)->Unit(
    benchmark::kMicrosecond);

}  // namespace
}  // namespace kx7

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
