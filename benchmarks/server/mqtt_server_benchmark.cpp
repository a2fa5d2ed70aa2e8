// What publishing to an MQTT broker adds to a real kx7-server: 256 terminals
// against 256 virtual controllers (each on its own pseudo-terminal, at 9600
// baud, in this process), once without and once with an mqtt: section
// pointing at a local mosquitto.
//
// MqttServerCost: for each run, once every terminal is connected, over
// MEASURE_SECONDS
//   server_cpu_percent_without  kx7-server's CPU (/proc/PID/stat), percent
//   server_cpu_percent_with     of one core, without and with the publisher
//   added_cpu_percent           the difference: what the publisher costs
//   added_cpu_per_terminal      of it, per terminal
//   messages_per_s              what a mosquitto_sub on PREFIX/# received
//   displays_per_s              of them, display messages (changed images)
//   broker_cpu_percent          mosquitto's CPU
//
// Run (from the build folder):
//   benchmarks/server/kx7_mqtt_server_benchmark
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "controller/controller_server.h"
#include "server/server_client.h"
#include "support/mosquitto_broker.h"
#include "support/process_cpu.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;

constexpr int TERMINALS = 256;
constexpr int MEASURE_SECONDS = 10;

// Whether the server's API shows every terminal connected.
bool AllConnected(std::uint16_t port) {
  const test::HttpResult answer = test::HttpGet(port, "/api/v1/terminals");
  const auto json = answer.Json();
  if (!json.is_object() || !json.contains("terminals")) return false;
  int connected = 0;
  for (const auto& terminal : json["terminals"]) connected += terminal["connected"] == true ? 1 : 0;
  return connected == TERMINALS;
}

struct Run {
  double server_cpu_percent = 0;
  double broker_cpu_percent = 0;
  std::uint64_t messages = 0;
  std::uint64_t displays = 0;
  bool ok = false;
};

Run Measure(const std::string& config, const test::ScratchFolder& folder,
            test::MosquittoBroker* broker) {
  Run run;
  test::ServerProcess server;
  if (!server.Start({"--config", config}, folder.File("server.log"))) return run;
  if (!test::WaitUntil([&] { return AllConnected(server.Port()); }, 120s)) return run;
  std::this_thread::sleep_for(2s);  // past the first publications
  pid_t subscriber = -1;
  const std::string received = folder.File("received.txt");
  if (broker != nullptr) {
    subscriber = ::fork();
    if (subscriber == 0) {
      const int out = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) ::dup2(out, STDOUT_FILENO);
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
      const std::string port = std::to_string(broker->Port());
      const std::string wait = std::to_string(MEASURE_SECONDS);
      // Live messages only (-R: no retained ones), for the measured seconds.
      ::execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", port.c_str(), "-t",
               "kx7/bench/#", "-q", "1", "-R", "-v", "-W", wait.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(300ms);
  }
  const double server_start = kx7::bench::ProcessCpuSeconds(server.Pid());
  const double broker_start = broker != nullptr ? kx7::bench::ProcessCpuSeconds(broker->Pid()) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(MEASURE_SECONDS));
  run.server_cpu_percent =
      100.0 * (kx7::bench::ProcessCpuSeconds(server.Pid()) - server_start) / MEASURE_SECONDS;
  if (broker != nullptr) {
    run.broker_cpu_percent =
        100.0 * (kx7::bench::ProcessCpuSeconds(broker->Pid()) - broker_start) / MEASURE_SECONDS;
    int status = 0;
    ::waitpid(subscriber, &status, 0);
    std::ifstream in(received);
    std::string line;
    while (std::getline(in, line)) {
      ++run.messages;
      const auto space = line.find(' ');
      if (space != std::string::npos && line.substr(0, space).ends_with("/display")) {
        ++run.displays;
      }
    }
  }
  server.Stop();
  run.ok = true;
  return run;
}

void MqttServerCost(benchmark::State& state) {
  test::ScratchFolder folder;
  test::MosquittoBroker broker;
  if (const std::string error = broker.Start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::unique_ptr<ControllerServer>> controllers;
  for (int index = 0; index < TERMINALS; ++index) {
    auto controller = std::make_unique<ControllerServer>();
    if (const Outcome started = controller->Start(ControllerOptions{}); !started.ok()) {
      state.SkipWithError(started.text.c_str());
      return;
    }
    controllers.push_back(std::move(controller));
  }
  std::string terminals = "state-dir: " + folder.File("state") + "\nterminals:\n";
  for (int index = 0; index < TERMINALS; ++index) {
    terminals += "  - {name: t-" + std::to_string(index) +
                 ", device: " + controllers[static_cast<std::size_t>(index)]->SlavePath() +
                 ", rate: 9600}\n";
  }
  const std::string without = folder.File("without.yaml");
  const std::string with = folder.File("with.yaml");
  test::WriteFileText(without, terminals);
  test::WriteFileText(
      with, terminals + "mqtt:\n  broker: mqtt://127.0.0.1:" + std::to_string(broker.Port()) +
                "\n  client-id: kx7-bench\n  prefix: kx7/bench\n");
  for (auto _ : state) {
    const Run plain = Measure(without, folder, nullptr);
    const Run published = Measure(with, folder, &broker);
    if (!plain.ok || !published.ok) {
      state.SkipWithError("the server did not get every terminal connected");
      break;
    }
    state.counters["server_cpu_percent_without"] = plain.server_cpu_percent;
    state.counters["server_cpu_percent_with"] = published.server_cpu_percent;
    state.counters["added_cpu_percent"] = published.server_cpu_percent - plain.server_cpu_percent;
    state.counters["added_cpu_per_terminal"] =
        (published.server_cpu_percent - plain.server_cpu_percent) / TERMINALS;
    state.counters["messages_per_s"] = static_cast<double>(published.messages) / MEASURE_SECONDS;
    state.counters["displays_per_s"] = static_cast<double>(published.displays) / MEASURE_SECONDS;
    state.counters["broker_cpu_percent"] = published.broker_cpu_percent;
  }
  for (auto& controller : controllers) controller->Stop();
}

BENCHMARK(MqttServerCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
