// Many terminals published to one local mosquitto: what the broker carries
// and what the publisher adds to the server.
//
// Set-up: a real mosquitto on a free loopback port (no persistence), the
// MQTT publisher on a hub of TERMINALS terminals, and a subscriber on
// PREFIX/# (a mosquitto_sub process). One driver thread
// plays the hub: it changes each terminal's display in turn, evenly spread,
// at `images_per_second` per terminal (5.5 is what a terminal mirrors at
// 9600 baud; 0 drives as fast as the thread can), and puts the steady clock's
// time into the display's second line; the counters change with every image.
// The terminals are published once before the subscriber comes; the figures
// are of the MEASURE_SECONDS after it.
//
// MqttFleet (terminals, images per second x10): over MEASURE_SECONDS
//   messages_per_s        messages the subscriber received a second
//   images_per_s          of them, display messages
//   publisher_cpu_percent what the publisher adds to the server: the
//                         process's CPU less the subscriber's thread and
//                         less the same driver run without a publisher,
//                         percent of one core
//   broker_cpu_percent    mosquitto's CPU (/proc/PID/stat), percent of one core
//   latency_median_ms     from the hub's change event (the changed image's
//   latency_p99_ms        snapshot) to the subscriber holding the display
//                         message
//
// Run (from the build folder):
//   benchmarks/server/kx7_mqtt_fleet_benchmark
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "port/wall_clock.h"
#include "server/fake_hub.h"
#include "server/mqtt_publisher.h"
#include "support/mosquitto_broker.h"
#include "support/process_cpu.h"

namespace kx7 {
namespace {

constexpr double MEASURE_SECONDS = 10.0;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double MonotonicSeconds() {
  return CpuSeconds(CLOCK_MONOTONIC);
}

// The arrival times mosquitto_sub writes are Unix time; so is what the
// driver puts on the display.
std::int64_t UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct DriveResult {
  double cpu_seconds = 0;  // of the driving thread
  std::uint64_t changes = 0;
};

// Drives the hub for `seconds`.
DriveResult Drive(test::FakeHub& hub, int terminals, double images_per_second, double seconds) {
  std::vector<TerminalSnapshot> snapshots;
  for (int index = 0; index < terminals; ++index) {
    snapshots.push_back(test::MakeSnapshot("t-" + std::to_string(index)));
  }
  const double period_s = images_per_second > 0 ? 1.0 / (images_per_second * terminals) : 0.0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  const double cpu_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  std::uint64_t step = 0;
  for (;; ++step) {
    const auto due = start + std::chrono::duration<double>(period_s * static_cast<double>(step));
    if (due >= end || std::chrono::steady_clock::now() >= end) break;
    if (period_s > 0) std::this_thread::sleep_until(due);
    TerminalSnapshot& snapshot = snapshots[step % static_cast<std::uint64_t>(terminals)];
    snapshot.lines[1] = std::to_string(UnixNs());
    ++snapshot.display_revision;
    ++snapshot.counters.images;
    hub.Set(snapshot, HUB_DISPLAY | HUB_COUNTERS);
  }
  return {CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start, step};
}

// A mosquitto_sub of its own (so that its CPU is not the server's) writing
// every message with its arrival time (Unix ns) into a file, for `seconds`.
class Subscriber {
 public:
  Subscriber(std::uint16_t port, const std::string& file, int seconds) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) ::dup2(out, STDOUT_FILENO);
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
      const std::string port_text = std::to_string(port);
      const std::string wait_text = std::to_string(seconds);
      ::execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", port_text.c_str(), "-t",
               "kx7/fleet/#", "-q", "1", "-F", "%U %t %p", "-W", wait_text.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void Wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~Subscriber() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    Wait();
  }

 private:
  pid_t pid_ = -1;
};

void MqttFleet(benchmark::State& state) {
  const int terminals = static_cast<int>(state.range(0));
  const double images_per_second = static_cast<double>(state.range(1)) / 10.0;
  test::MosquittoBroker broker;
  const std::string error = broker.Start();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    test::FakeHub hub;
    for (int index = 0; index < terminals; ++index) {
      hub.Set(test::MakeSnapshot("t-" + std::to_string(index)), HUB_ADDED);
    }
    // The driver alone first: its own cost, taken off below.
    double wall_start = MonotonicSeconds();
    double cpu_start = ProcessCpuSeconds();
    Drive(hub, terminals, images_per_second, MEASURE_SECONDS / 2);
    const double driver_alone =
        (ProcessCpuSeconds() - cpu_start) / (MonotonicSeconds() - wall_start);

    WallClock wall_clock;
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.Port();
    settings.client_id = "kx7-fleet";
    settings.prefix = "kx7/fleet";
    MqttPublisher publisher(hub, settings, wall_clock);
    publisher.Start();
    // Everything published once before the subscriber comes.
    const auto all = static_cast<std::uint64_t>(terminals) * 4 + 1;
    while (publisher.Stats().acknowledged < all) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string file = broker.Folder() + "/received.txt";
    Subscriber subscriber(broker.Port(), file, static_cast<int>(MEASURE_SECONDS) + 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // connected, retained read
    const double broker_cpu_start = kx7::bench::ProcessCpuSeconds(broker.Pid());
    const auto received_start_ns = UnixNs();
    wall_start = MonotonicSeconds();
    cpu_start = ProcessCpuSeconds();
    const DriveResult drive = Drive(hub, terminals, images_per_second, MEASURE_SECONDS);
    const double cpu = ProcessCpuSeconds() - cpu_start;
    const double wall = MonotonicSeconds() - wall_start;
    const double broker_cpu = kx7::bench::ProcessCpuSeconds(broker.Pid()) - broker_cpu_start;
    const auto received_end_ns = UnixNs();
    subscriber.Wait();
    const MqttPublisherStats stats = publisher.Stats();
    publisher.Stop();

    std::ifstream in(file);
    std::string line;
    std::vector<double> latencies_ms;
    std::uint64_t received = 0;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string at_text;
      std::string topic;
      fields >> at_text >> topic;
      const auto dot = at_text.find('.');
      if (dot == std::string::npos) continue;
      const std::int64_t at_ns = std::stoll(at_text.substr(0, dot)) * 1'000'000'000 +
                                 std::stoll((at_text.substr(dot + 1) + "000000000").substr(0, 9));
      if (at_ns < received_start_ns || at_ns > received_end_ns) continue;
      ++received;
      if (!topic.ends_with("/display")) continue;
      std::string payload;
      std::getline(fields, payload);
      const auto sent_ns =
          std::stoll(nlohmann::json::parse(payload)["lines"][1].get<std::string>());
      latencies_ms.push_back(static_cast<double>(at_ns - sent_ns) / 1e6);
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = [&](double fraction) {
      if (latencies_ms.empty()) return 0.0;
      return latencies_ms[static_cast<std::size_t>(fraction *
                                                   static_cast<double>(latencies_ms.size() - 1))];
    };
    const double window = static_cast<double>(received_end_ns - received_start_ns) / 1e9;
    state.counters["changes_per_s"] = static_cast<double>(drive.changes) / wall;
    state.counters["images_per_s"] = static_cast<double>(latencies_ms.size()) / window;
    state.counters["messages_per_s"] = static_cast<double>(received) / window;
    state.counters["published_total"] = static_cast<double>(stats.published);
    state.counters["publisher_cpu_percent"] = 100.0 * (cpu / wall - driver_alone);
    state.counters["driver_alone_cpu_percent"] = 100.0 * driver_alone;
    state.counters["broker_cpu_percent"] = 100.0 * broker_cpu / wall;
    state.counters["latency_median_ms"] = at(0.5);
    state.counters["latency_p99_ms"] = at(0.99);
  }
}

BENCHMARK(MqttFleet)
    ->ArgNames({"terminals", "images_per_s_x10"})
    ->Args({256, 55})
    ->Args({256, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
