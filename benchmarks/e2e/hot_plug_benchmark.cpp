// How long a terminal takes to mirror the display again once a pulled
// adapter is plugged back in: from the moment its /dev/serial/by-id name is
// back to the first display image the terminal shows byte for byte.
//
// The adapter is the virtual controller's pseudo-terminal behind a by-id
// style symlink, at 9600 baud. Each iteration pulls it (the symlink goes and
// the controller stops), waits until the terminal has lost the link and has
// looked for the device a while, then plugs in a new one and measures.
//
//   kx7_hot_plug_benchmark --benchmark_counters_tabular=true
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "controller/controller_server.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto LIMIT = 30s;
// How long the adapter stays out: several connection attempts find nothing.
constexpr auto PULLED_FOR = 300ms;

std::string PrivateFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx7-hot-plug-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::perror("mkdtemp");
  return pattern;
}

bool Mirrors(Terminal& terminal, ControllerServer& server) {
  if (server.Stats().display_images == 0) return false;
  const DisplayBuffer shown = terminal.display.Snapshot();
  const auto image = server.LastDisplayImage();
  return std::memcmp(shown.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET, sizeof shown.cells) ==
         0;
}

template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = SteadyClock::now() + LIMIT;
  while (!condition()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void BackToFirstMirroredImage(benchmark::State& state) {
  const std::string folder = PrivateFolder();
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  const std::string by_id = folder + "/usb-Kelvo_KX7_Line_K7A01-if00-port0";
  Settings settings(DefaultSettingsFolder());
  settings.Defaults();
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal(settings, opener, clock);
  terminal.status.SetTerminalActive(true);
  terminal.core.SetDeviceOverride(by_id);
  ControllerServer server;
  std::string error;
  const auto plug_in = [&] {
    const Outcome started = server.Start({});
    error = started.text;
    if (!started.ok()) return false;
    return ::symlink(server.SlavePath().c_str(), by_id.c_str()) == 0;
  };
  if (!plug_in() || terminal.core.Start() ||
      !WaitFor([&] { return terminal.status.LinkUp() && Mirrors(terminal, server); })) {
    state.SkipWithError(("no first connection: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    ::unlink(by_id.c_str());
    server.Stop();
    if (!WaitFor([&] { return !terminal.status.LinkUp(); })) {
      state.SkipWithError("the pulled adapter was not noticed");
      break;
    }
    std::this_thread::sleep_for(PULLED_FOR);
    const auto back = SteadyClock::now();
    if (!plug_in() || !WaitFor([&] { return Mirrors(terminal, server); })) {
      state.SkipWithError("the terminal did not come back");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - back).count());
  }
  terminal.core.Shutdown();
  server.Stop();
  ::unlink(by_id.c_str());
  std::filesystem::remove_all(folder);
}

BENCHMARK(BackToFirstMirroredImage)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
