// Many terminals at once: N pairs of a terminal and a kx7-controller (a
// process of its own on a new pseudo-terminal, pacing on), all mirroring at
// 9600 baud, and what the worst pair reaches and each pair costs.
//
// front 0, the core alone: the N terminals are cores in this process
// (BuildCore on one shared clock and opener, settings given as values), each
// ticked every 250 ms from this benchmark's thread as a server ticks them.
// front 1, kx7-term: N kx7-term processes, each in a window of one real tmux
// (80 x 24, private socket), each on its controller's line (--port).
//
// Once every pair mirrors, the run is measured for MEASURE_SECONDS. A pair's
// rate runs from one image's arrival to another's: the core's count of
// display images taken in, watched every 2 ms at the window's two ends; for
// kx7-term the times in the controller's frame log of the replies with an
// image's last segment (the log costs each controller a line per frame). The
// line's limit at 9600 baud for the same traffic, as the mirror rate
// benchmark reckons it: a display read of 9 + 89 bytes and its continuation
// of 9 + 63 bytes per image, and every ninth image a lamp read of 9 + 8
// bytes, 10 bits a byte: 5.585 images a second.
//
// Counters:
//   worst_fraction_of_limit   the slowest pair's images per second over the limit
//   median_fraction_of_limit  the median pair's
//   cpu_percent_per_pair      all CPU of the run (terminals, controllers, tmux)
//                             per pair, percent of one core
//   terminal_cpu_percent_per_pair, controller_cpu_percent_per_pair  each side's
//
// Run (from the build folder), for example the 256-pair figure:
//   benchmarks/scale/kx7_scale_benchmark --benchmark_filter='pairs:256/'
// KX7_SCALE_CONTROLLER=PROGRAM runs another kx7-controller build (say, a
// copy from before a change) against the same terminals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "port/network_port.h"
#include "port/system_clock.h"
#include "support/process_cpu.h"
#include "terminal/core_face.h"

extern char** environ;

namespace kx7 {
namespace {

constexpr double MEASURE_SECONDS = 10.0;
constexpr std::int32_t RATE = 9600;
constexpr auto READY_LIMIT = std::chrono::seconds(90);
constexpr auto TICK = std::chrono::milliseconds(250);
// A display image: read and continuation; a lamp read every ninth image.
constexpr double LINE_S_PER_IMAGE = ((9 + 89) + (9 + 63) + (9 + 8) / 9.0) * 10.0 / RATE;

using Steady = std::chrono::steady_clock;

// Enough descriptors for a few per pair (the line, its cancel and timer
// events) however many pairs run.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream all;
  all << file.rdbuf();
  return all.str();
}

double SelfCpuS() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ControllerProgram() {
  const char* other = std::getenv("KX7_SCALE_CONTROLLER");
  return other != nullptr && *other != '\0' ? other : KX7_CONTROLLER_PROGRAM;
}

// The controllers of a run, one process and pseudo-terminal each.
class Controllers {
 public:
  Controllers(const std::string& folder, int count, bool log) : folder_(folder) {
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> argv = {ControllerProgram(), "--rate", std::to_string(RATE),
                                       "--path-file", PathFile(i)};
      if (log) {
        argv.push_back("--log");
        argv.push_back(LogFile(i));
      }
      pids_.push_back(Spawn(argv));
    }
  }
  ~Controllers() {
    for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Controllers(const Controllers&) = delete;
  Controllers& operator=(const Controllers&) = delete;

  // Each controller's line once all told it; empty when one did not.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines(pids_.size());
    const auto give_up = Steady::now() + READY_LIMIT;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      while (lines[i].empty() && Steady::now() < give_up) {
        lines[i] = ReadAll(PathFile(static_cast<int>(i)));
        while (!lines[i].empty() && (lines[i].back() == '\n' || lines[i].back() == ' '))
          lines[i].pop_back();
        if (lines[i].empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (lines[i].empty()) return {};
    }
    return lines;
  }
  // Display images whose last segment each controller has logged.
  std::vector<std::size_t> LoggedImages() const {
    std::vector<std::size_t> images;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      images.push_back(ImageTimes(static_cast<int>(i)).size());
    }
    return images;
  }
  // Each controller's images a second over the last `seconds` of its log:
  // from the first image's line in that span to its last (by the times the
  // log's lines start with).
  std::vector<double> LoggedRates(double seconds) const {
    std::vector<double> rates;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      const std::vector<double> times = ImageTimes(static_cast<int>(i));
      double rate = 0;
      if (times.size() >= 2) {
        const double end = times.back();
        const auto start = std::lower_bound(times.begin(), times.end(), end - seconds * 1000);
        const auto spans = static_cast<double>(times.end() - start - 1);
        if (end > *start) rate = spans / ((end - *start) / 1000);
      }
      rates.push_back(rate);
    }
    return rates;
  }
  [[nodiscard]] double CpuS() const {
    double sum = 0;
    for (const pid_t pid : pids_) sum += kx7::bench::ProcessCpuSeconds(pid);
    return sum;
  }

 private:
  [[nodiscard]] std::string PathFile(int i) const { return folder_ + "/line-" + std::to_string(i); }
  [[nodiscard]] std::string LogFile(int i) const { return folder_ + "/log-" + std::to_string(i); }
  // The log times (ms of the day) of the replies that carried an image's
  // last segment.
  [[nodiscard]] std::vector<double> ImageTimes(int i) const {
    std::vector<double> times;
    std::istringstream log(ReadAll(LogFile(i)));
    std::string line;
    while (std::getline(log, line)) {
      if (line.find("RSP ok seg=0 len=57") == std::string::npos) continue;
      // The line starts with its time, 2026-12-19T01:59:55.431+00:00.
      const std::size_t clock_at = line.find('T');
      int hours = 0, minutes = 0;
      double seconds = 0;
      if (clock_at == std::string::npos ||
          std::sscanf(line.c_str() + clock_at + 1, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        continue;
      }
      double ms = ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000;
      if (!times.empty() && ms < times.back()) ms += 24 * 3600 * 1000.0;  // past midnight
      times.push_back(ms);
    }
    return times;
  }

  std::string folder_;
  std::vector<pid_t> pids_;
};

struct Window {
  std::vector<double> images_per_s;  // each pair's
  double wall_s = 0, terminal_cpu_s = 0, controller_cpu_s = 0;
};

// The image count of each pair and when it last changed: each pair is
// looked at every 2 ms until its count has moved on from `since` (the
// counts at the start, or nothing at the end), so a rate counts from one
// image's arrival to another's and not from an arbitrary moment.
struct Edge {
  std::size_t count = 0;
  Steady::time_point at;
};
template <typename CountOf>
std::vector<Edge> NextImageEdges(std::size_t pairs, CountOf count_of) {
  std::vector<Edge> edges(pairs);
  std::vector<std::size_t> from(pairs);
  for (std::size_t i = 0; i < pairs; ++i) from[i] = count_of(i);
  std::vector<bool> done(pairs, false);
  std::size_t left = pairs;
  const auto give_up = Steady::now() + std::chrono::seconds(5);
  while (left > 0 && Steady::now() < give_up) {
    for (std::size_t i = 0; i < pairs; ++i) {
      if (done[i]) continue;
      const std::size_t now_count = count_of(i);
      if (now_count != from[i]) {
        edges[i] = {now_count, Steady::now()};
        done[i] = true;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return edges;
}

// The N cores in this process, ticked from here.
bool MeasureCores(const std::vector<std::string>& lines, const Controllers& controllers,
                  Window& window, std::string& error) {
  LineOpeners openers;
  SystemClock clock;
  std::vector<std::unique_ptr<CoreFace>> cores;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    CoreSetup setup;
    setup.name = "pair-" + std::to_string(i);
    setup.run = RunSettings{0, RATE, lines[i]};
    Result<std::unique_ptr<CoreFace>> built = BuildCore(setup, {openers.any, clock, {}});
    if (!built.ok()) {
      error = built.text;
      return false;
    }
    if (built.value->Start()) {
      error = "a worker thread did not start";
      return false;
    }
    cores.push_back(std::move(built.value));
  }
  auto next_tick = Steady::now();
  const auto tick_all = [&] {
    for (const auto& core : cores) core->Tick(0);
    next_tick += TICK;
    std::this_thread::sleep_until(next_tick);
  };
  const auto images = [&] {
    std::vector<std::size_t> counts;
    for (const auto& core : cores) counts.push_back(core->StatusNow().link.images);
    return counts;
  };
  const auto give_up = Steady::now() + READY_LIMIT;
  for (;;) {
    const std::vector<std::size_t> counts = images();
    if (std::all_of(counts.begin(), counts.end(), [](std::size_t n) { return n >= 3; })) break;
    if (Steady::now() > give_up) {
      error = "not every pair mirrored";
      return false;
    }
    tick_all();
  }
  const auto count_of = [&](std::size_t i) {
    return static_cast<std::size_t>(cores[i]->StatusNow().link.images);
  };
  const std::vector<Edge> first = NextImageEdges(cores.size(), count_of);
  const double terminal_before = SelfCpuS(), controller_before = controllers.CpuS();
  const auto from = Steady::now();
  next_tick = from;
  while (Steady::now() - from < std::chrono::duration<double>(MEASURE_SECONDS)) tick_all();
  window.wall_s = std::chrono::duration<double>(Steady::now() - from).count();
  window.terminal_cpu_s = SelfCpuS() - terminal_before;
  window.controller_cpu_s = controllers.CpuS() - controller_before;
  const std::vector<Edge> last = NextImageEdges(cores.size(), count_of);
  for (std::size_t i = 0; i < cores.size(); ++i) {
    const double span = std::chrono::duration<double>(last[i].at - first[i].at).count();
    window.images_per_s.push_back(
        span > 0 ? static_cast<double>(last[i].count - first[i].count) / span : 0);
  }
  for (const auto& core : cores) core->Shutdown();
  return true;
}

// N kx7-term processes in the windows of one tmux.
bool MeasureTerms(const std::string& folder, const std::vector<std::string>& lines,
                  const Controllers& controllers, Window& window, std::string& error) {
  const std::string tmux = "tmux -S " + folder + "/tmux.sock ";
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string config = folder + "/config-" + std::to_string(i);
    std::filesystem::create_directories(config);
    commands.push_back("'XDG_CONFIG_HOME=" + config + " exec " + KX7_TERM_PROGRAM + " --port " +
                       lines[i] + "'");
  }
  if (std::system((tmux + "new-session -d -x 80 -y 24 " + commands[0]).c_str()) != 0) {
    error = "tmux did not start";
    return false;
  }
  for (std::size_t i = 1; i < commands.size(); ++i) {
    if (std::system((tmux + "new-window -d " + commands[i]).c_str()) != 0) {
      error = "tmux did not open a window";
    }
  }
  std::vector<pid_t> terms;
  pid_t server = 0;
  if (FILE* panes = ::popen((tmux + "list-panes -a -F '#{pane_pid}'").c_str(), "r")) {
    long pid = 0;
    while (std::fscanf(panes, "%ld", &pid) == 1) terms.push_back(static_cast<pid_t>(pid));
    ::pclose(panes);
  }
  if (FILE* info = ::popen((tmux + "display-message -p '#{pid}'").c_str(), "r")) {
    long pid = 0;
    if (std::fscanf(info, "%ld", &pid) == 1) server = static_cast<pid_t>(pid);
    ::pclose(info);
  }
  const auto cpu_of_terms = [&] {
    double sum = kx7::bench::ProcessCpuSeconds(server);
    for (const pid_t pid : terms) sum += kx7::bench::ProcessCpuSeconds(pid);
    return sum;
  };
  bool ready = false;
  const auto give_up = Steady::now() + READY_LIMIT;
  while (!ready && Steady::now() < give_up) {
    const std::vector<std::size_t> counts = controllers.LoggedImages();
    ready = std::all_of(counts.begin(), counts.end(), [](std::size_t n) { return n >= 3; });
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (ready) {
    const double terminal_before = cpu_of_terms(), controller_before = controllers.CpuS();
    const auto from = Steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    window.images_per_s = controllers.LoggedRates(MEASURE_SECONDS);
    window.wall_s = std::chrono::duration<double>(Steady::now() - from).count();
    window.terminal_cpu_s = cpu_of_terms() - terminal_before;
    window.controller_cpu_s = controllers.CpuS() - controller_before;
  } else {
    error = "not every pair mirrored";
  }
  // The figures stand whether or not the server says it stopped.
  [[maybe_unused]] const int stopped = std::system((tmux + "kill-server").c_str());
  // The terminals save their settings as they end: let them finish before
  // their folders go.
  const auto ends_by = Steady::now() + std::chrono::seconds(10);
  for (const pid_t pid : terms) {
    while (::kill(pid, 0) == 0 && Steady::now() < ends_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return ready && error.empty();
}

void ScalePairs(benchmark::State& state) {
  const auto pairs = static_cast<int>(state.range(0));
  const bool terms = state.range(1) == 1;
  RaiseDescriptorLimit();
  std::string folder = (std::filesystem::temp_directory_path() / "kx7-scale-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  Window window;
  std::string error;
  for (auto _ : state) {
    const Controllers controllers(folder, pairs, terms);
    const std::vector<std::string> lines = controllers.Lines();
    if (lines.empty()) {
      error = "a controller did not tell its line";
    } else if (terms) {
      MeasureTerms(folder, lines, controllers, window, error);
    } else {
      MeasureCores(lines, controllers, window, error);
    }
    state.SetIterationTime(window.wall_s > 0 ? window.wall_s : 1);
  }
  std::error_code removed;
  std::filesystem::remove_all(folder, removed);
  if (!error.empty() || window.images_per_s.empty()) {
    state.SkipWithError(error.empty() ? "nothing measured" : error.c_str());
    return;
  }
  std::vector<double> fractions;
  for (const double rate : window.images_per_s) fractions.push_back(rate * LINE_S_PER_IMAGE);
  std::sort(fractions.begin(), fractions.end());
  const double per_pair = 100.0 / window.wall_s / pairs;
  state.counters["worst_fraction_of_limit"] = fractions.front();
  state.counters["median_fraction_of_limit"] = fractions[fractions.size() / 2];
  state.counters["cpu_percent_per_pair"] =
      (window.terminal_cpu_s + window.controller_cpu_s) * per_pair;
  state.counters["terminal_cpu_percent_per_pair"] = window.terminal_cpu_s * per_pair;
  state.counters["controller_cpu_percent_per_pair"] = window.controller_cpu_s * per_pair;
}

BENCHMARK(ScalePairs)
    ->ArgNames({"pairs", "front"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
