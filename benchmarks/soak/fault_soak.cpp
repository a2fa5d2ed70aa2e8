// The fault soak: the terminal (worker thread, transfer engine, link, POSIX
// port, system clock) against the in-process virtual controller on a
// pseudo-terminal whose line misbehaves for a given time: corrupted replies,
// dropped bytes both ways, silences, and the line closed after a number of
// replies, after which a new controller comes up on a new pseudo-terminal
// (as when the controller restarts) and the terminal must find it again.
//
// Reports: good requests (replies that went out whole) per minute, the
// reconnections and how long each took (from the new line's start to the
// terminal's first whole display image on it), the resident set size at the
// start and at the end, and every exchange the terminal would not make
// against a sound controller (a request the controller refused, or a
// request kind it never sends).
//
// Run (from the build folder):
//   benchmarks/soak/kx7_fault_soak [SECONDS]      (default 120)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_server.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

using Steady = std::chrono::steady_clock;

// The faults of every line: a reply in 50 corrupted, one byte in 500 lost,
// a 3 s silence after 150 replies, the line closed after 300.
FaultConfig SoakFaults(std::uint64_t seed) {
  FaultConfig faults;
  faults.corrupt_ppm = 20000;
  faults.drop_ppm = 2000;
  faults.silent_after = 150;
  faults.silent_for_ms = 3000;
  faults.close_after = 300;
  faults.seed = seed;
  return faults;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Tally {
  std::mutex mutex;
  std::uint64_t good = 0;
  std::uint64_t cut = 0;  // replies the faults cut short or spoilt
  std::map<std::string, std::uint64_t> unexpected;
};

void Observe(Tally& tally, const ControllerExchange& exchange) {
  const std::lock_guard lock(tally.mutex);
  const std::vector<std::uint8_t>& request = exchange.request;
  const std::vector<std::uint8_t>& reply = exchange.reply;
  if (exchange.reply_complete && reply.size() > 2 && reply[2] == 0) {
    ++tally.good;
  } else {
    ++tally.cut;
  }
  // A refusal of a request that came through whole: the terminal asked
  // something a sound controller does not answer.
  if (exchange.reply_complete && reply.size() > 4 && reply[2] == 1 && request.size() > 4) {
    ++tally.unexpected["refused command " + std::to_string(request[4]) + " (code " +
                       std::to_string(reply[4]) + ")"];
  }
  // Kinds 0 (read), 1 (write), 2 (command) and 4 (the open's rate change).
  if (const unsigned kind = request.size() > 2 ? request[2] >> 5U : 0; kind == 3 || kind > 4) {
    ++tally.unexpected["request kind " + std::to_string(kind)];
  }
}

int Soak(double seconds) {
  std::string folder = (std::filesystem::temp_directory_path() / "kx7-soak-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  // One terminal as the window builds it, on the POSIX port and the system
  // clock, its settings loaded once.
  Settings settings(DefaultSettingsFolder());
  settings.Load();
  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal(settings, opener, clock);
  terminal.status.SetTerminalActive(true);  // no setup menu runs

  Tally tally;
  std::vector<double> reconnect_s;
  std::uint64_t lines = 0;
  long rss_start = 0;
  const auto end = Steady::now() + std::chrono::duration<double>(seconds);
  bool terminal_started = false;
  while (Steady::now() < end) {
    ControllerServer server;
    server.SetExchangeObserver([&tally](const ControllerExchange& e) { Observe(tally, e); });
    ControllerOptions options;
    options.faults = SoakFaults(1000 + lines);
    if (const Outcome started = server.Start(options); !started.ok()) {
      std::fprintf(stderr, "kx7_fault_soak: %s\n", started.text.c_str());
      return 1;
    }
    const auto started = Steady::now();
    terminal.core.SetDeviceOverride(server.SlavePath());
    if (!terminal_started) {
      terminal.core.Start();
      terminal_started = true;
    } else {
      terminal.core.PortChanged();
    }
    ++lines;
    bool found = false;
    while (server.Running() && Steady::now() < end) {
      if (!found && server.Stats().display_images > 0) {
        found = true;
        const double took = std::chrono::duration<double>(Steady::now() - started).count();
        if (lines > 1) reconnect_s.push_back(took);
        if (lines == 1) rss_start = ResidentKiB();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!found && Steady::now() < end) {
      std::fprintf(stderr, "kx7_fault_soak: the terminal never mirrored line %llu\n",
                   static_cast<unsigned long long>(lines));
    }
    server.Stop();
  }
  terminal.core.Shutdown();
  const long rss_end = ResidentKiB();
  std::filesystem::remove_all(folder);

  const std::lock_guard lock(tally.mutex);
  std::printf("soak: %.0f s, %llu lines (each closed after 300 replies)\n", seconds,
              static_cast<unsigned long long>(lines));
  std::printf("good requests: %llu (%.0f a minute); replies cut or spoilt by faults: %llu\n",
              static_cast<unsigned long long>(tally.good),
              static_cast<double>(tally.good) * 60.0 / seconds,
              static_cast<unsigned long long>(tally.cut));
  std::sort(reconnect_s.begin(), reconnect_s.end());
  if (!reconnect_s.empty()) {
    double sum = 0;
    for (const double s : reconnect_s) sum += s;
    std::printf(
        "reconnections: %zu, time to the first image: min %.2f s, mean %.2f s, max %.2f s\n",
        reconnect_s.size(), reconnect_s.front(), sum / static_cast<double>(reconnect_s.size()),
        reconnect_s.back());
  } else {
    std::printf("reconnections: 0\n");
  }
  std::printf("RSS: %ld KiB after the first image, %ld KiB at the end\n", rss_start, rss_end);
  if (tally.unexpected.empty()) std::printf("unexpected exchanges: none\n");
  for (const auto& [what, count] : tally.unexpected) {
    std::printf("unexpected exchange: %s x %llu\n", what.c_str(),
                static_cast<unsigned long long>(count));
  }
  return tally.unexpected.empty() ? 0 : 1;
}

}  // namespace
}  // namespace kx7

int main(int argc, char** argv) {
  double seconds = 120;
  if (argc > 1) {
    char* end = nullptr;
    seconds = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || seconds <= 0) {
      std::fprintf(stderr, "kx7_fault_soak: SECONDS must be a positive number, not '%s'\n",
                   argv[1]);
      return 2;
    }
  }
  return kx7::Soak(seconds);
}
