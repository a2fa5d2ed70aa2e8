// How long the window takes to appear and how much memory it holds while it
// mirrors, next to the smallest Qt 6 window (kx7_hello_window: one label)
// built in the same tree, so that a change that loads more at start shows
// up as a figure.
//
// Set-up: the X server of $DISPLAY, or a private Xvfb (-displayfd picks a
// free display) when there is none; no window manager. Each run starts the
// program with posix_spawn and watches the root window for the MapNotify of
// a top-level window whose _NET_WM_PID is the program's: exec to mapped.
// kx7sim runs with --demo (its own virtual controller on a pseudo-terminal)
// and a trace file; once the trace shows MIRROR_REPLIES good replies it has
// mirrored for a while, and a second later its VmRSS is read. The hello
// window's VmRSS is read RSS_AFTER_MAP_S after it mapped. The two programs
// run in turn (RUNS of each, the order swapped every run, after one run of
// each that is not counted), with one configuration folder as a user has
// one; the figures are medians.
//
// kx7-term's VmRSS while it mirrors --demo comes from a real tmux (80 x 24
// pane, private socket), read TERM_MIRROR_S after it started.
//
// Counters:
//   start_ms_kx7sim, start_ms_hello, start_ratio   exec to window mapped
//   cpu_ms_kx7sim, cpu_ms_hello                    CPU time of all the
//                                                  program's threads until
//                                                  then (less disturbed by
//                                                  a loaded machine)
//   rss_mib_kx7sim, rss_mib_hello, rss_ratio       VmRSS while mirroring
//   rss_mib_kx7_term                               the text front end's
//
// Run (from the build folder):
//   benchmarks/shell/kx7_startup_benchmark
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

constexpr int RUNS = 9;
constexpr int MIRROR_REPLIES = 12;
constexpr double RSS_AFTER_MAP_S = 2.0;
constexpr double TERM_MIRROR_S = 5.0;
constexpr auto MAP_LIMIT = std::chrono::seconds(20);
constexpr auto MIRROR_LIMIT = std::chrono::seconds(30);

using Steady = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string MakeTemporaryFolder(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// VmRSS of a process in MiB; 0 when it is gone.
double RssMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// CPU time of all threads of a running process, in ms (schedstat).
double CpuMs(pid_t pid) {
  double ns = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double each = 0;
    if (schedstat >> each) ns += each;
  }
  return ns / 1e6;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The environment of this process with `overrides` ("NAME=value") in place.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** each = environ; *each != nullptr; ++each) {
    const std::string entry(*each);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return o.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<char*> args, env;
  for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
  args.push_back(nullptr);
  for (const std::string& each : environment) env.push_back(const_cast<char*>(each.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Quiet: what the programs say is not part of the figure.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// A private Xvfb on a display it picks itself.
class PrivateXServer {
 public:
  bool Start() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    const std::string fd_text = std::to_string(pipe_fds[1]);
    const std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0",
                                           "1280x1024x24",  "-nolisten",  "tcp"};
    pid_ = Spawn(argv, EnvironmentWith({}));
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    pollfd watched{pipe_fds[0], POLLIN, 0};
    while (::poll(&watched, 1, 10000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    ::close(pipe_fds[0]);
    if (pid_ <= 0 || number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~PrivateXServer() { Stop(pid_); }
  [[nodiscard]] const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The _NET_WM_PID of a window, or nullopt.
std::optional<long> WindowPid(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// Waits for the MapNotify of a top-level window of `pid`: the time since
// `start` in ms, or a negative number when none came.
double WaitForMap(Display* display, pid_t pid, Steady::time_point start) {
  const auto give_up = start + MAP_LIMIT;
  while (Steady::now() < give_up) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      const auto mapped = Steady::now();
      const std::optional<long> owner = WindowPid(display, event.xmap.window);
      if (owner && *owner == pid) {
        return std::chrono::duration<double, std::milli>(mapped - start).count();
      }
    }
    pollfd watched{ConnectionNumber(display), POLLIN, 0};
    ::poll(&watched, 1, 50);
  }
  return -1;
}

std::size_t Occurrences(const std::string& path, const std::string& text) {
  std::ifstream file(path);
  std::stringstream all;
  all << file.rdbuf();
  const std::string content = all.str();
  std::size_t count = 0;
  for (std::size_t at = content.find(text); at != std::string::npos;
       at = content.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

struct Sample {
  double start_ms = -1;
  double cpu_ms = 0;
  double rss_mib = 0;
};

// One run of a window program. `trace`: kx7sim's trace file, whose good
// replies tell that it mirrors; empty for the hello window.
Sample RunWindow(Display* display, const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment, const std::string& trace) {
  Sample sample;
  XSync(display, True);  // nothing old in the queue
  const auto start = Steady::now();
  const pid_t pid = Spawn(argv, environment);
  if (pid <= 0) return sample;
  sample.start_ms = WaitForMap(display, pid, start);
  if (sample.start_ms >= 0) {
    sample.cpu_ms = CpuMs(pid);
    if (trace.empty()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(RSS_AFTER_MAP_S));
      sample.rss_mib = RssMib(pid);
    } else {
      const auto give_up = Steady::now() + MIRROR_LIMIT;
      while (Occurrences(trace, "RSP ok") < MIRROR_REPLIES && Steady::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (Occurrences(trace, "RSP ok") >= MIRROR_REPLIES) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sample.rss_mib = RssMib(pid);
      }
    }
  }
  Stop(pid);
  return sample;
}

// kx7-term --demo in a real tmux pane: its VmRSS once it has mirrored for a
// while, or 0.
double TermRssMib(const std::string& config_folder) {
  const std::string socket = config_folder + "/tmux.sock";
  const std::string command = "tmux -S " + socket +
                              " new-session -d -x 80 -y 24 'XDG_CONFIG_HOME=" + config_folder +
                              " exec " + KX7_TERM_PROGRAM + " --demo'";
  if (std::system(command.c_str()) != 0) return 0;
  std::this_thread::sleep_for(std::chrono::duration<double>(TERM_MIRROR_S));
  double rss = 0;
  long pid = 0;
  if (FILE* pane =
          ::popen(("tmux -S " + socket + " display-message -p '#{pane_pid}'").c_str(), "r")) {
    if (std::fscanf(pane, "%ld", &pid) == 1) rss = RssMib(static_cast<pid_t>(pid));
    ::pclose(pane);
  }
  // The figure stands whether or not the server says it stopped.
  [[maybe_unused]] const int stopped = std::system(("tmux -S " + socket + " kill-server").c_str());
  // kx7-term saves its settings as it ends: let it finish before its folder
  // goes.
  const auto ends_by = Steady::now() + std::chrono::seconds(10);
  while (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && Steady::now() < ends_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return rss;
}

void StartAndMemory(benchmark::State& state) {
  PrivateXServer xvfb;
  std::string display_name;
  if (const char* given = std::getenv("DISPLAY"); given != nullptr && *given != '\0') {
    display_name = given;
  } else if (xvfb.Start()) {
    display_name = xvfb.Display();
  } else {
    state.SkipWithError("no DISPLAY and no Xvfb could be started");
    return;
  }
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    state.SkipWithError(("cannot open the display " + display_name).c_str());
    return;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  std::vector<double> start_kx7sim, start_hello, cpu_kx7sim, cpu_hello, rss_kx7sim, rss_hello;
  double rss_term = 0;
  for (auto _ : state) {
    // One configuration folder for all runs, as a user's: the first run, not
    // counted, creates the settings file (its creation is synced to disk,
    // which a start with the file in place does not do).
    const std::string folder = MakeTemporaryFolder("kx7-startup");
    const std::string trace = folder + "/trace.txt";
    const std::vector<std::string> environment = EnvironmentWith(
        {"DISPLAY=" + display_name, "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + folder});
    for (int run = -1; run < RUNS; ++run) {
      std::filesystem::remove(trace);
      const auto window = [&] {
        const Sample sample =
            RunWindow(display, {KX7SIM_PROGRAM, "--demo", "--trace", trace}, environment, trace);
        if (run < 0) return;
        if (sample.start_ms >= 0) start_kx7sim.push_back(sample.start_ms);
        if (sample.start_ms >= 0) cpu_kx7sim.push_back(sample.cpu_ms);
        if (sample.rss_mib > 0) rss_kx7sim.push_back(sample.rss_mib);
      };
      const auto hello = [&] {
        const Sample sample = RunWindow(display, {HELLO_WINDOW_PROGRAM}, environment, {});
        if (run < 0) return;
        if (sample.start_ms >= 0) start_hello.push_back(sample.start_ms);
        if (sample.start_ms >= 0) cpu_hello.push_back(sample.cpu_ms);
        if (sample.rss_mib > 0) rss_hello.push_back(sample.rss_mib);
      };
      if (run % 2 == 0) {
        window();
        hello();
      } else {
        hello();
        window();
      }
    }
    std::error_code removed;
    std::filesystem::remove_all(folder, removed);
    const std::string term_folder = MakeTemporaryFolder("kx7-startup-term");
    rss_term = TermRssMib(term_folder);
    std::filesystem::remove_all(term_folder, removed);
    state.SetIterationTime(1);
  }
  XCloseDisplay(display);
  if (start_kx7sim.empty() || start_hello.empty() || rss_kx7sim.empty() || rss_hello.empty()) {
    state.SkipWithError("a program did not map its window or did not mirror");
    return;
  }
  state.counters["start_ms_kx7sim"] = Median(start_kx7sim);
  state.counters["start_ms_hello"] = Median(start_hello);
  state.counters["start_ratio"] = Median(start_kx7sim) / Median(start_hello);
  state.counters["cpu_ms_kx7sim"] = Median(cpu_kx7sim);
  state.counters["cpu_ms_hello"] = Median(cpu_hello);
  state.counters["rss_mib_kx7sim"] = Median(rss_kx7sim);
  state.counters["rss_mib_hello"] = Median(rss_hello);
  state.counters["rss_ratio"] = Median(rss_kx7sim) / Median(rss_hello);
  state.counters["rss_mib_kx7_term"] = rss_term;
  state.counters["runs"] = static_cast<double>(start_kx7sim.size());
}

BENCHMARK(StartAndMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
