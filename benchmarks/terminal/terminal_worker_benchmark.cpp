// Two figures of the terminal's worker thread, with the real link and the
// real POSIX port:
//
//   WorkerCpuWhileMenuShown     the processor time the worker takes while the
//                               setup menu owns the display for 3 s, after
//                               its start; the main thread sleeps
//                               meanwhile, so the process's user+system time is
//                               the worker's.
//   ShutdownDuringSilentExchange  how long TerminalCore::Shutdown() takes when the
//                               worker is connecting to a controller that never
//                               answers: a pseudo-terminal whose other side
//                               nobody reads or writes, the terminal's device. The
//                               argument is how long the worker ran before
//                               (ms), to land in different phases of the
//                               attempt: the settling pause after the open, a
//                               type query's read time-out, the rate search.
//
// Run: kx7_terminal_worker_benchmark  (the settings file goes to a private
// temporary folder).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "port/posix_port.h"
#include "port/pty_pair.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

// A private configuration folder for the whole run: the worker's settings
// file never touches the user's. Returns the settings folder in it.
std::string UsePrivateConfigFolder() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx7-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::perror("mkdtemp");
    return pattern;
  }();
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  return DefaultSettingsFolder();
}

// One terminal as the window builds it, on the POSIX port and the system clock.
struct BenchTerminal {
  BenchTerminal() { settings.Defaults(); }
  Settings settings{UsePrivateConfigFolder()};
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal{settings, opener, clock};
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void WorkerCpuWhileMenuShown(benchmark::State& state) {
  BenchTerminal bench;
  Terminal& terminal = bench.terminal;
  constexpr double MENU_SECONDS = 3.0;
  for (auto _ : state) {
    terminal.status.SetTerminalActive(false);
    terminal.core.Start();
    // The start is over long before; only the menu counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(MENU_SECONDS));
    const double used = ProcessCpuSeconds() - before;
    terminal.core.Shutdown();
    state.counters["worker_cpu_s"] = used;
    state.counters["worker_cpu_percent"] = 100.0 * used / MENU_SECONDS;
  }
}
BENCHMARK(WorkerCpuWhileMenuShown)->Iterations(1)->Unit(benchmark::kMillisecond);

void ShutdownDuringSilentExchange(benchmark::State& state) {
  BenchTerminal bench;
  Terminal& terminal = bench.terminal;
  // Nobody reads or writes the master; the pair keeps its own slave open, so
  // the closes and reopens of the link cause no hang-up.
  test::PtyPair line;
  if (test::OpenPtyPair(&line) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  terminal.core.SetDeviceOverride(line.slave_path);
  const auto ran_before = std::chrono::milliseconds(state.range(0));
  double longest_ms = 0;
  for (auto _ : state) {
    terminal.status.SetTerminalActive(true);
    terminal.core.Start();
    std::this_thread::sleep_for(ran_before);
    const auto start = std::chrono::steady_clock::now();
    terminal.core.Shutdown();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    longest_ms = std::max(longest_ms, took.count() * 1000.0);
  }
  state.counters["longest_ms"] = longest_ms;
}
BENCHMARK(ShutdownDuringSilentExchange)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2600)
    ->Arg(6000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
