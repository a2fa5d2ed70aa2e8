// What a mirrored image costs the machine and how soon the window would show
// it: the terminal's worker and the virtual controller on a paced
// pseudo-terminal, each figure next to its baseline in the same run.
//
// Set-up, as in the mirror rate benchmark: a Terminal on the POSIX port and
// the system clock against the in-process controller (pacing on), both at the
// rate of the run. The "window" is this benchmark's thread: it runs the
// terminal's 250 ms tick and renders each frame as TerminalFace does, and in
// the program's mode also renders at once on the display's new-image signal
// (Terminal::ImageFrame). Baseline mode restores the old paths: the port
// wakes for every byte (ReadWaking::PER_BYTE), the controller writes a byte
// per call (paced_chunk_us 0), and the display is drawn by the tick only.
// Mode 2 is the program with the port's per-frame reading
// (ReadWaking::PER_FRAME: a wake for the first bytes, a pause for the rest,
// a wake for the last byte), the step before one sleep per reply.
//
// MirrorCost (rate, mode): over MEASURE_SECONDS of mirroring
//   worker_wakeups_per_image    voluntary context switches of the worker
//                               thread (/proc/self/task/TID/status) per
//                               image the controller sent
//   controller_writes_per_image write calls of the controller's thread
//                               (/proc/self/task/TID/io, syscw) per image
//   pair_cpu_percent            CPU time of both threads (schedstat) over
//                               the wall time, percent of one core
//                               (worker_cpu_percent, controller_cpu_percent:
//                               each thread's own)
// ScreenLatency (rate, mode): keys DOWN and UP in turn flip the demo's page;
//   key_to_screen_ms  median from the key's frame reaching the controller to
//                     the first rendered frame that differs from the one
//                     before; line_minimum_ms is the line's own minimum for
//                     it (the key write and one display read: 9 + 9 + 89 +
//                     9 + 63 bytes, 10 bits each)
//   image_to_screen_ms median from the controller's last byte of the image
//                      that first shows the change to that frame
// MenuWakeups: the setup menu owns the display (the terminal is not active);
//   worker_wakeups_per_s over MENU_SECONDS.
//
// Run (from the build folder):
//   benchmarks/e2e/kx7_frame_cost_benchmark
// mode 0 is the baseline, mode 1 the program as it is, mode 2 the program
// reading per frame; MirrorCost's chunk_ms is how much of the line the
// controller's paced writes carry each (100: the program's, a whole reply in
// one write from 9600 baud up; 25 and 50: shorter chunks for comparison, 25
// being four and three writes to an image's two replies at 9600).
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "controller/controller_server.h"
#include "display/renderer.h"
#include "panel/keys.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "terminal/terminal.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

constexpr double MEASURE_SECONDS = 8.0;
constexpr double MENU_SECONDS = 3.0;
constexpr int KEY_PRESSES = 12;
constexpr auto TICK = std::chrono::milliseconds(250);
constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);

void UsePrivateConfigFolder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kx7-frame-cost-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::perror("mkdtemp");
    return pattern;
  }();
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// One number after `key` in a /proc file of the thread.
std::uint64_t ThreadFigure(pid_t tid, const char* file, const std::string& key) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

std::uint64_t CpuNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

pid_t ThreadNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string each;
    std::getline(comm, each);
    if (each == name) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

struct ThreadCounts {
  std::uint64_t wakeups = 0, writes = 0, cpu_ns = 0;
};

ThreadCounts CountsOf(pid_t tid) {
  return {ThreadFigure(tid, "status", "voluntary_ctxt_switches:"),
          ThreadFigure(tid, "io", "syscw: "), CpuNs(tid)};
}

// The terminal and the controller of one run, mirroring.
struct Pair {
  Pair(std::int32_t rate, bool baseline, ReadWaking waking = ReadWaking::PER_REPLY,
       std::uint64_t chunk_us = PACED_CHUNK_US)
      : opener(baseline ? ReadWaking::PER_BYTE : waking),
        terminal(PrepareSettings(settings, rate), opener, clock) {
    ControllerOptions options;
    options.rate = rate;
    options.paced_chunk_us = baseline ? 0 : chunk_us;
    server.SetExchangeObserver([this](const ControllerExchange& exchange) {
      controller_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      std::lock_guard guard(lock);
      exchanges.push_back(exchange);
    });
    if (!server.Start(options).ok()) return;
    terminal.core.SetDeviceOverride(server.SlavePath());
    terminal.status.SetTerminalActive(true);
    terminal.core.Start();
    const auto give_up = std::chrono::steady_clock::now() + CONNECT_LIMIT;
    while ((!terminal.status.LinkUp() || server.Stats().display_images < 3) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!terminal.status.LinkUp()) error = "the terminal did not connect";
    worker_tid = ThreadNamed("kx7-worker");
    if (worker_tid == 0) error = "no worker thread";
  }
  ~Pair() {
    terminal.core.Shutdown();
    server.Stop();
  }
  static Settings& PrepareSettings(Settings& settings, std::int32_t rate) {
    UsePrivateConfigFolder();
    settings.Defaults();
    settings.Modify([&](SettingsRecord& record) {
      record.baud_index = rate == 19200 ? 1 : 0;
      record.station_id = 0;
      record.com_port = 0;
    });
    return settings;
  }
  std::vector<ControllerExchange> Exchanges() {
    std::lock_guard guard(lock);
    return exchanges;
  }

  Settings settings{DefaultSettingsFolder()};
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal;
  ControllerServer server;
  std::string error;
  pid_t worker_tid = 0;
  std::atomic<pid_t> controller_tid{0};
  std::mutex lock;
  std::vector<ControllerExchange> exchanges;
};

void MirrorCost(benchmark::State& state) {
  const auto rate = static_cast<std::int32_t>(state.range(0));
  const bool baseline = state.range(1) == 0;
  Pair pair(rate, baseline, state.range(1) == 2 ? ReadWaking::PER_FRAME : ReadWaking::PER_REPLY,
            static_cast<std::uint64_t>(state.range(2)) * 1000);
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  double images = 0, wall_s = 0;
  ThreadCounts worker{}, controller{};
  for (auto _ : state) {
    const pid_t controller_tid = pair.controller_tid.load();
    const ThreadCounts worker_before = CountsOf(pair.worker_tid);
    const ThreadCounts controller_before = CountsOf(controller_tid);
    const std::uint32_t images_before = pair.server.Stats().display_images;
    const std::uint64_t from = NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    const ThreadCounts worker_after = CountsOf(pair.worker_tid);
    const ThreadCounts controller_after = CountsOf(controller_tid);
    images = pair.server.Stats().display_images - images_before;
    wall_s = static_cast<double>(NowUs() - from) / 1e6;
    worker = {worker_after.wakeups - worker_before.wakeups, 0,
              worker_after.cpu_ns - worker_before.cpu_ns};
    controller = {controller_after.wakeups - controller_before.wakeups,
                  controller_after.writes - controller_before.writes,
                  controller_after.cpu_ns - controller_before.cpu_ns};
    state.SetIterationTime(wall_s);
  }
  if (images == 0) {
    state.SkipWithError("the terminal mirrored nothing");
    return;
  }
  state.counters["images_per_s"] = images / wall_s;
  state.counters["worker_wakeups_per_image"] = static_cast<double>(worker.wakeups) / images;
  state.counters["controller_wakeups_per_image"] = static_cast<double>(controller.wakeups) / images;
  state.counters["controller_writes_per_image"] = static_cast<double>(controller.writes) / images;
  state.counters["pair_cpu_percent"] =
      100.0 * static_cast<double>(worker.cpu_ns + controller.cpu_ns) / 1e9 / wall_s;
  state.counters["worker_cpu_percent"] = 100.0 * static_cast<double>(worker.cpu_ns) / 1e9 / wall_s;
  state.counters["controller_cpu_percent"] =
      100.0 * static_cast<double>(controller.cpu_ns) / 1e9 / wall_s;
}

// The window's side: the tick every 250 ms, and in the program's mode a
// render on each new-image signal. Records when each rendered frame first
// differed from the one before.
class WindowStandIn {
 public:
  WindowStandIn(Terminal& terminal, bool show_at_once) : terminal_(terminal) {
    if (show_at_once) {
      terminal_.display.NewImages().SetListener([this] {
        {
          std::lock_guard guard(lock_);
          image_waiting_ = true;
        }
        wake_.notify_one();
      });
    }
  }
  ~WindowStandIn() { terminal_.display.NewImages().ClearListener(); }

  // Runs the window until `until_us`; `key_due` hands out keys to press.
  template <typename KeyDue>
  void Run(std::uint64_t until_us, KeyDue key_due) {
    auto next_tick = std::chrono::steady_clock::now();
    bool ticked = false;
    while (NowUs() < until_us) {
      std::unique_lock guard(lock_);
      wake_.wait_until(guard, next_tick, [this] { return image_waiting_; });
      const bool image = image_waiting_;
      image_waiting_ = false;
      guard.unlock();
      TickFrame frame;
      if (std::chrono::steady_clock::now() >= next_tick) {
        frame = terminal_.Tick(key_due());
        next_tick += TICK;
        ticked = true;
      } else if (image && ticked) {
        frame = terminal_.ImageFrame();
      } else {
        continue;
      }
      DisplayRender(*rendered_, frame.display, frame.background);
      if (rendered_->pixels != shown_->pixels) {
        shown_->pixels = rendered_->pixels;
        changes_us_.push_back(NowUs());
      }
    }
  }
  [[nodiscard]] const std::vector<std::uint64_t>& Changes() const { return changes_us_; }

 private:
  Terminal& terminal_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool image_waiting_ = false;  // under lock_
  std::unique_ptr<DisplayImage> rendered_ = std::make_unique<DisplayImage>();
  std::unique_ptr<DisplayImage> shown_ = std::make_unique<DisplayImage>();
  std::vector<std::uint64_t> changes_us_;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool IsKeyWrite(const ControllerExchange& exchange) {
  return exchange.request.size() > 4 && exchange.request[4] == COMMAND_KEY;
}

void ScreenLatency(benchmark::State& state) {
  const auto rate = static_cast<std::int32_t>(state.range(0));
  const bool baseline = state.range(1) == 0;
  Pair pair(rate, baseline);
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  std::vector<double> key_to_screen, image_to_screen;
  for (auto _ : state) {
    WindowStandIn window(pair.terminal, !baseline);
    // ALT stops the demo's running values: from then on only a key changes
    // the picture.
    bool stop_sent = false;
    window.Run(NowUs() + 1'500'000, [&] {
      if (stop_sent) return KEY_NONE;
      stop_sent = true;
      return KEY_ALT;
    });
    // A key every second and a half, at no fixed phase to the tick.
    int presses = 0;
    std::uint64_t next_key_us = NowUs() + 100'000;
    const std::uint64_t end_us = NowUs() + (KEY_PRESSES + 1) * 1'500'000ULL;
    window.Run(end_us, [&] {
      if (presses >= KEY_PRESSES || NowUs() < next_key_us) return KEY_NONE;
      next_key_us +=
          std::uint64_t{1'500'000} + std::uint64_t{37'000} * static_cast<unsigned>(presses % 7);
      return (presses++ % 2 == 0) ? KEY_DOWN : KEY_UP;
    });
    const std::vector<ControllerExchange> all = pair.Exchanges();
    const std::vector<std::uint64_t>& changes = window.Changes();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!IsKeyWrite(all[i])) continue;
      const std::uint64_t key_at = all[i].arrival_us;
      const auto change = std::find_if(changes.begin(), changes.end(),
                                       [&](std::uint64_t at) { return at > key_at; });
      if (change == changes.end()) continue;
      key_to_screen.push_back(static_cast<double>(*change - key_at) / 1000);
      // The image that first carried the change: the last one whose last
      // byte went out after the key and before the frame was rendered.
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (all[j].display_image && all[j].reply_complete && all[j].reply_done_us < *change) {
          image_to_screen.push_back(static_cast<double>(*change - all[j].reply_done_us) / 1000);
          break;
        }
      }
    }
    state.SetIterationTime(1);
  }
  // The key write and one display read: request and reply of each, the
  // display read in its two segments.
  const double line_minimum_ms = (9 + 9 + 9 + 89 + 9 + 63) * 10.0 * 1000 / rate;
  state.counters["key_to_screen_ms"] = Median(key_to_screen);
  state.counters["line_minimum_ms"] = line_minimum_ms;
  state.counters["image_to_screen_ms"] = Median(image_to_screen);
  state.counters["samples"] = static_cast<double>(key_to_screen.size());
}

void MenuWakeups(benchmark::State& state) {
  Pair pair(9600, false);
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  // The setup menu takes the display: the worker goes offline and sleeps.
  pair.terminal.status.SetTerminalActive(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double per_s = 0;
  for (auto _ : state) {
    const std::uint64_t before = CountsOf(pair.worker_tid).wakeups;
    std::this_thread::sleep_for(std::chrono::duration<double>(MENU_SECONDS));
    per_s = static_cast<double>(CountsOf(pair.worker_tid).wakeups - before) / MENU_SECONDS;
    state.SetIterationTime(MENU_SECONDS);
  }
  state.counters["worker_wakeups_per_s"] = per_s;
  pair.terminal.status.SetTerminalActive(true);
}

BENCHMARK(MirrorCost)
    ->ArgNames({"baud", "mode", "chunk_ms"})
    ->ArgsProduct({{9600, 19200}, {0, 2, 1}, {100}})
    ->ArgsProduct({{9600, 19200}, {1}, {25, 50}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(ScreenLatency)
    ->ArgNames({"baud", "mode"})
    ->ArgsProduct({{9600, 19200}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(MenuWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
