// kx7-server under load, as a site runs it: the server as its own process
// (the program itself, on a port of its choice), the virtual controllers in
// this process on paced pseudo-terminals at 9600 baud, WebSocket clients on
// loopback.
//
// Fleet/N: N terminals against N controllers. Once all mirror, a window of
// MEASURE_SECONDS is measured:
//   worst_of_limit  the worst terminal's mirror rate as a fraction of its
//                   line's limit. For each controller the line carries each
//                   exchange's request and reply at 10 bits a byte, and the
//                   terminal's read waits at least 10 ms:
//                     t_line = max(10 ms, (q + r) x 10 / rate)
//                   the fraction is the sum of t_line over the wall time of
//                   the same exchanges (1.0: the line never idles).
//   cpu_per_terminal_percent  the server's CPU time (user + system, from
//                   /proc) over the window, per terminal, in % of a core
//   rss_per_terminal_kib  the server's resident memory less that of the same
//                   server with no terminal, per terminal
//   threads         the server's threads
// Watchers/N: one terminal, N WebSocket clients on its /live socket. For
//   every controller image that changes the display's text, the time from
//   its last byte leaving the controller to each client's first state
//   message with the new text: median and p99 over all images and clients
//   (latency_median_ms, latency_p99_ms), and of_limit and the server's CPU
//   as above. Watchers/1 is the image-to-message figure of one client.
//
// Run (from the build folder):
//   benchmarks/server/kx7_server_benchmark --benchmark_filter=Fleet
//   benchmarks/server/kx7_server_benchmark --benchmark_filter=Watchers
//   benchmarks/server/api_load.sh (wrk against GET /api/v1/terminals/NAME)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "controller/controller_server.h"
#include "server/server_client.h"
#include "support/process_cpu.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr double MEASURE_SECONDS = 20;
constexpr int RATE = 9600;

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// What one controller's line did.
class LineRecord {
 public:
  ExchangeObserver Observer() {
    return [this](const ControllerExchange& exchange) {
      std::lock_guard lock(mutex_);
      const double line_s = std::max(
          0.010,
          static_cast<double>((exchange.request.size() + exchange.reply.size()) * 10) / RATE);
      exchanges_.push_back({exchange.arrival_us, line_s});
      if (exchange.display_image && keep_images_ && exchange.reply_complete) {
        images_.push_back({exchange.reply_done_us, {}});
      }
    };
  }
  void KeepImages() { keep_images_ = true; }

  // The sum of t_line over the wall time of the exchanges that arrived in
  // [from, to).
  double OfLimit(std::uint64_t from_us, std::uint64_t to_us) {
    std::lock_guard lock(mutex_);
    double line_s = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (std::size_t index = 0; index + 1 < exchanges_.size(); ++index) {
      const auto& exchange = exchanges_[index];
      if (exchange.arrival_us < from_us || exchange.arrival_us >= to_us) continue;
      if (first == 0) first = exchange.arrival_us;
      last = exchanges_[index + 1].arrival_us;
      line_s += exchange.line_s;
    }
    return last > first ? line_s / (static_cast<double>(last - first) / 1e6) : 0;
  }

  struct Image {
    std::uint64_t done_us;
    std::array<std::string, 4> lines;
  };
  std::vector<Image> Images() {
    std::lock_guard lock(mutex_);
    return images_;
  }

 private:
  struct Exchange {
    std::uint64_t arrival_us;
    double line_s;
  };
  std::mutex mutex_;
  std::vector<Exchange> exchanges_;
  bool keep_images_ = false;
  std::vector<Image> images_;
};

struct ServerFigures {
  double cpu_s = 0;
  long rss_kib = 0;
  long threads = 0;
};

ServerFigures Figures(pid_t pid) {
  ServerFigures figures;
  figures.cpu_s = kx7::bench::ProcessCpuSeconds(pid);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) figures.rss_kib = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) figures.threads = std::stol(line.substr(8));
  }
  return figures;
}

struct Site {
  test::ScratchFolder folder;
  std::vector<std::unique_ptr<ControllerServer>> controllers;
  std::vector<std::unique_ptr<LineRecord>> lines;
  test::ServerProcess server;

  std::string Start(int count, bool keep_images) {
    std::string config = "state-dir: " + folder.File("state") +
                         "\nlimits: {connections-per-client: 2000}\nterminals:\n";
    for (int index = 0; index < count; ++index) {
      auto line = std::make_unique<LineRecord>();
      if (keep_images) line->KeepImages();
      auto controller = std::make_unique<ControllerServer>();
      controller->SetExchangeObserver(line->Observer());
      ControllerOptions options;
      options.rate = RATE;
      if (const Outcome started = controller->Start(options); !started.ok()) return started.text;
      config += "  - {name: t" + std::to_string(index) + ", device: \"" + controller->SlavePath() +
                "\", station: 0, rate: 9600}\n";
      controllers.push_back(std::move(controller));
      lines.push_back(std::move(line));
    }
    test::WriteFileText(folder.File("server.yaml"), config);
    if (!server.Start({"--config", folder.File("server.yaml")}, folder.File("server.log"))) {
      return "the server did not start: " + server.Log();
    }
    const bool all = test::WaitUntil(
        [&] {
          const auto list = test::HttpGet(server.Port(), "/api/v1/terminals").Json();
          if (!list.is_object()) return false;
          for (const auto& terminal : list["terminals"]) {
            if (!terminal.value("connected", false)) return false;
          }
          return list["terminals"].size() == static_cast<std::size_t>(count);
        },
        120s);
    return all ? "" : "not every terminal connected";
  }
  ~Site() {
    server.Stop();
    for (auto& controller : controllers) controller->Stop();
  }
};

long EmptyServerRss() {
  Site site;
  if (!site.Start(0, false).empty()) return 0;
  std::this_thread::sleep_for(1s);
  return Figures(site.server.Pid()).rss_kib;
}

void Fleet(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const long empty_rss = EmptyServerRss();
  Site site;
  if (const std::string failed = site.Start(count, false); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  double worst = 1e9;
  ServerFigures before;
  ServerFigures after;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);  // settled
    before = Figures(site.server.Pid());
    const std::uint64_t from = NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    const std::uint64_t to = NowUs();
    after = Figures(site.server.Pid());
    for (auto& line : site.lines) worst = std::min(worst, line->OfLimit(from, to));
    state.SetIterationTime(MEASURE_SECONDS);
  }
  state.counters["worst_of_limit"] = worst;
  state.counters["cpu_per_terminal_percent"] =
      100.0 * (after.cpu_s - before.cpu_s) / MEASURE_SECONDS / count;
  state.counters["rss_per_terminal_kib"] = static_cast<double>(after.rss_kib - empty_rss) / count;
  state.counters["rss_kib"] = static_cast<double>(after.rss_kib);
  state.counters["threads"] = static_cast<double>(after.threads);
}

// N clients on one io_context; each keeps the receive time and lines of
// every state message.
class Watchers {
 public:
  struct Seen {
    std::uint64_t at_us;
    std::string lines;  // the message's "lines":[...] as it came
  };

  bool Open(int count, std::uint16_t port, const std::string& target) {
    for (int index = 0; index < count; ++index) {
      auto client = std::make_unique<Client>(ioc_);
      beast::error_code failed;
      client->ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, failed);
      if (!failed) client->ws.handshake("127.0.0.1", target, failed);
      if (failed) return false;
      clients_.push_back(std::move(client));
    }
    for (auto& client : clients_) Read(*client);
    thread_ = std::thread([this] { ioc_.run(); });
    return true;
  }
  void Close() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ~Watchers() { Close(); }
  std::vector<std::vector<Seen>> SeenByClient() {
    std::vector<std::vector<Seen>> all;
    for (auto& client : clients_) {
      std::lock_guard lock(client->mutex);
      all.push_back(client->seen);
    }
    return all;
  }

 private:
  struct Client {
    explicit Client(net::io_context& ioc) : ws(ioc) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::mutex mutex;
    std::vector<Seen> seen;
  };
  void Read(Client& client) {
    client.ws.async_read(client.buffer, [this, &client](beast::error_code failed, std::size_t) {
      if (failed) return;
      const std::uint64_t at = NowUs();
      // Only the lines are cut out here (the whole JSON is not parsed), so
      // one thread keeps up with hundreds of clients and the time taken is
      // the message's arrival, not this loop's.
      const std::string text = beast::buffers_to_string(client.buffer.data());
      client.buffer.consume(client.buffer.size());
      const std::size_t start = text.find("\"lines\":[");
      if (text.starts_with("{\"type\":\"state\"") && start != std::string::npos) {
        const std::size_t end = text.find("],\"status_lines\"", start);
        std::lock_guard lock(client.mutex);
        client.seen.push_back({at, text.substr(start, end - start)});
      }
      Read(client);
    });
  }
  net::io_context ioc_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::thread thread_;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void WatchersOfOne(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Site site;
  if (const std::string failed = site.Start(1, true); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  Watchers watchers;
  if (!watchers.Open(count, site.server.Port(), "/api/v1/terminals/t0/live")) {
    state.SkipWithError("the clients could not connect");
    return;
  }
  std::vector<double> latencies_ms;
  double of_limit = 0;
  std::size_t images = 0;
  std::size_t missed = 0;
  ServerFigures before;
  ServerFigures after;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);
    before = Figures(site.server.Pid());
    const std::uint64_t from = NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    const std::uint64_t to = NowUs();
    after = Figures(site.server.Pid());
    std::this_thread::sleep_for(1s);  // the last images' messages come in
    of_limit = site.lines[0]->OfLimit(from, to);
    // A text change in a client's messages marks an image that changed the
    // text; its latency is taken from the latest image that went out before
    // the message (images come every 170 ms or so at 9600 baud, so this
    // holds for every latency below that).
    const auto seen = watchers.SeenByClient();
    const auto image_times = site.lines[0]->Images();
    for (const auto& client : seen) {
      std::string last;
      for (const auto& message : client) {
        if (message.at_us < from || message.at_us >= to) {
          last = message.lines;
          continue;
        }
        if (message.lines == last) continue;
        last = message.lines;
        // The image it shows: the last one out before the message.
        auto after_it = std::upper_bound(
            image_times.begin(), image_times.end(), message.at_us,
            [](std::uint64_t at, const LineRecord::Image& image) { return at < image.done_us; });
        if (after_it == image_times.begin()) {
          ++missed;
          continue;
        }
        --after_it;
        latencies_ms.push_back(static_cast<double>(message.at_us - after_it->done_us) / 1000.0);
        ++images;
      }
    }
    state.SetIterationTime(MEASURE_SECONDS);
  }
  watchers.Close();
  state.counters["of_limit"] = of_limit;
  state.counters["latency_median_ms"] = Percentile(latencies_ms, 0.5);
  state.counters["latency_p99_ms"] = Percentile(latencies_ms, 0.99);
  state.counters["text_changes_seen"] = static_cast<double>(images);
  state.counters["cpu_percent"] = 100.0 * (after.cpu_s - before.cpu_s) / MEASURE_SECONDS;
  state.counters["threads"] = static_cast<double>(after.threads);
}

BENCHMARK(Fleet)->Arg(16)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(WatchersOfOne)
    ->Arg(1)
    ->Arg(500)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
