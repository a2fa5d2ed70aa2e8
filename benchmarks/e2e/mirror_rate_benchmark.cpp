// The mirror rate: display images per second that reach the terminal's
// display buffer over a paced line, next to the limit the line itself sets
// for the same traffic.
//
// Set-up, once per rate (9600 and 19200 baud): the real worker thread
// (a Terminal and its core), transfer engine, link, POSIX port and system clock on a
// pseudo-terminal against the in-process virtual controller with pacing on
// (requests take 10 bits a byte to come in, replies 10 bits a byte to go
// out), both sides set to the rate. Once the terminal mirrors, the run is
// measured for MEASURE_SECONDS.
//
// Images that reach the buffer. The controller reports every exchange (its
// request and reply bytes and times). An image has reached the display
// buffer when the reply with its last segment went out whole and the
// terminal's next request is a fresh one (no repeat flag): the transfer
// engine copies the image in before the main loop makes its next request,
// and it moves on without a retransmission only after a good reply.
//
// The line's limit for the same traffic. The line carries each exchange's
// request (q bytes) and then its reply (r bytes), at 10 bits a byte:
// (q + r) x 10 / rate seconds, with no pause between (a controller that
// answers at once). The terminal also waits a fixed 10 ms after writing each
// request before it reads. That wait starts when the request is written,
// so it runs alongside the request's own transmission and then alongside
// the reply, which the line delivers meanwhile; it only costs time where
// request and reply together take less than 10 ms. So each exchange needs
//   t_line = max(10 ms, (q + r) x 10 / rate)
// and the limit is images / (sum of t_line over the exchanges of the
// window). The measured rate is images / (the wall time of the same
// exchanges: from the first request's arrival to the arrival of the request
// after the last). Both figures count the same images, so their ratio is
// the sum of t_line over the wall time. At 9600 baud one image costs a read
// (9 + 89 bytes, 102.08 ms) and its continuation (9 + 63 bytes, 75.00 ms),
// and every ninth image a lamp read (9 + 8 bytes, 17.71 ms): about 5.58
// images a second; at 19200 baud the lamp read takes the 10 ms floor (8.85
// ms of bytes): about 11.15 images a second.
//
// Where the rest goes, per exchange (mean, milliseconds):
//   overhead_ms     wall time of the exchange minus its t_line
//   reply_late_ms   the controller's last reply byte written after the line
//                   would have delivered it (reply_late_median_ms: the
//                   median over the exchanges)
//   turnaround_ms   from that last byte to the terminal's next request: the
//                   pseudo-terminal, the worker waking, the CRC check, the
//                   copy, the purge and the write
//   floor_wait_ms   in exchanges under the 10 ms floor, how far the
//                   exchange ran past the floor
//
// MirrorRateWatched is MirrorRate with everything that watches the line at
// work: the traffic ring on (the traffic window open: a reader takes the new
// entries and formats their lines every 250 ms, as the window does), a trace
// file written (--trace, flushed per line) and the status line made four
// times a second (the status bar). Run next to MirrorRate in the same run,
// the two images_per_s figures should lie within 1 %.
//
// MirrorRate's mode: 1 is the program as it is (the port sleeps once per
// reply until its last byte is due), 0 the port reading per frame (a wake
// for the first bytes, a pause, a wake for the last): the same-run baseline.
// Its chunk_ms is how much of the line each of the controller's paced writes
// carries (100: the program's, a whole reply in one write from 9600 baud up;
// 25: four and three writes to an image's two replies at 9600, for
// comparison).
//
// MirrorRateThroughSer2Net does the same with a real ser2net between the two
// (telnet(rfc2217) accepter on loopback, the controller's pseudo-terminal as
// its serial device, its line at the controller's rate): the terminal opens
// rfc2217://127.0.0.1:PORT. The limit is the same line's.
//
// Run (from the build folder):
//   benchmarks/e2e/kx7_mirror_rate_benchmark
// One line per rate and line; the counters images_per_s, limit_per_s and
// percent_of_limit are the figures. The settings file goes to a private
// temporary folder.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "controller/controller_server.h"
#include "display/display_buffer.h"
#include "e2e/exchange_log.h"
#include "link/exchange.h"
#include "port/network_port.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "support/ser2net_server.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

constexpr double MEASURE_SECONDS = 8.0;
constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);
// The terminal's wait between writing a request and reading its reply.
constexpr std::uint64_t REPLY_WAIT_US = std::uint64_t{REPLY_WAIT_MS} * 1000;

void UsePrivateConfigFolder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kx7-mirror-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::perror("mkdtemp");
    return pattern;
  }();
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

void SetSettings(Settings& settings, std::uint8_t baud_index) {
  settings.Defaults();
  settings.Modify([&](SettingsRecord& record) {
    record.baud_index = baud_index;
    record.station_id = 0;
    record.com_port = 0;
  });
}

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// How long the line takes for `bytes` bytes, 10 bits each.
std::uint64_t LineUs(std::size_t bytes, std::int32_t rate) {
  return bytes == 0 ? 0 : PacedByteDoneUs(0, bytes - 1, rate);
}

// The line's time for one exchange: its bytes, or the terminal's 10 ms wait
// when request and reply together are shorter.
std::uint64_t ExchangeLineUs(const ControllerExchange& exchange) {
  return std::max(REPLY_WAIT_US,
                  LineUs(exchange.request.size() + exchange.reply.size(), exchange.rate));
}

bool IsDisplayReadStart(const ControllerExchange& exchange) {
  return test::AskedBy(exchange.request) == test::Asked{0, 0, 14} &&
         !test::IsRetransmission(exchange.request);
}

struct MirrorFigures {
  std::size_t exchanges = 0;
  std::size_t images = 0;
  std::size_t retransmissions = 0;
  std::size_t incomplete_replies = 0;
  double wall_s = 0;
  double line_s = 0;
  double overhead_ms = 0;
  double reply_late_ms = 0;
  double reply_late_median_ms = 0;
  double turnaround_ms = 0;
  double floor_wait_ms = 0;
};

// The exchanges whose requests arrived between from_us and to_us, cut to
// whole display reads: from the first display read's request to the last
// one's (which then closes the window and is not counted itself).
MirrorFigures Analyse(const std::vector<ControllerExchange>& all, std::uint64_t from_us,
                      std::uint64_t to_us) {
  MirrorFigures figures;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].arrival_us >= from_us && all[i].arrival_us < to_us && IsDisplayReadStart(all[i])) {
      starts.push_back(i);
    }
  }
  if (starts.size() < 2) return figures;
  const std::size_t first = starts.front();
  const std::size_t end = starts.back();
  figures.wall_s = static_cast<double>(all[end].arrival_us - all[first].arrival_us) / 1e6;
  std::uint64_t line_us = 0;
  double overhead_us = 0, late_us = 0, turnaround_us = 0, floor_us = 0;
  std::size_t floor_count = 0;
  std::vector<double> lates_us;
  for (std::size_t i = first; i < end; ++i) {
    const ControllerExchange& exchange = all[i];
    const ControllerExchange& next = all[i + 1];
    const std::uint64_t needed = ExchangeLineUs(exchange);
    line_us += needed;
    ++figures.exchanges;
    if (test::IsRetransmission(next.request)) ++figures.retransmissions;
    if (!exchange.reply_complete) ++figures.incomplete_replies;
    if (exchange.display_image && exchange.reply_complete && !test::IsRetransmission(next.request))
      ++figures.images;
    const double period = static_cast<double>(next.arrival_us - exchange.arrival_us);
    overhead_us += period - static_cast<double>(needed);
    if (!exchange.reply.empty()) {
      const std::uint64_t due =
          exchange.reply_start_us + LineUs(exchange.reply.size(), exchange.rate);
      late_us += static_cast<double>(exchange.reply_done_us) - static_cast<double>(due);
      lates_us.push_back(static_cast<double>(exchange.reply_done_us) - static_cast<double>(due));
      turnaround_us +=
          static_cast<double>(next.arrival_us) - static_cast<double>(exchange.reply_done_us);
    }
    if (needed == REPLY_WAIT_US) {
      floor_us += period - static_cast<double>(REPLY_WAIT_US);
      ++floor_count;
    }
  }
  const auto count = static_cast<double>(figures.exchanges);
  figures.line_s = static_cast<double>(line_us) / 1e6;
  figures.overhead_ms = overhead_us / count / 1000;
  figures.reply_late_ms = late_us / count / 1000;
  if (!lates_us.empty()) {
    const auto middle = lates_us.begin() + static_cast<std::ptrdiff_t>(lates_us.size() / 2);
    std::nth_element(lates_us.begin(), middle, lates_us.end());
    figures.reply_late_median_ms = lates_us[lates_us.size() / 2] / 1000;
  }
  figures.turnaround_ms = turnaround_us / count / 1000;
  figures.floor_wait_ms = floor_count > 0 ? floor_us / static_cast<double>(floor_count) / 1000 : 0;
  return figures;
}

// `through`: the controller's pseudo-terminal directly, or behind a real
// ser2net that the terminal reaches over RFC 2217 on loopback.
enum class Line { PTY, SER2NET_RFC2217 };
// Whether the traffic window, a trace file and the status bar watch the line.
enum class Watch { NONE, ALL };

// What the window's front end does while the line is watched: the traffic
// window's and the status bar's refresh, four times a second.
class Watcher {
 public:
  explicit Watcher(Terminal& terminal) : terminal_(terminal) {
    trace_path_ = (std::filesystem::temp_directory_path() / "kx7-mirror-bench-trace.txt").string();
    if (const Outcome traced = terminal_.traffic.StartTrace(trace_path_); !traced.ok()) {
      std::fprintf(stderr, "trace file: %s\n", traced.text.c_str());
    }
    terminal_.traffic.SetRingOn(true);
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    stop_ = true;
    thread_.join();
    terminal_.traffic.SetRingOn(false);
    std::filesystem::remove(trace_path_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  [[nodiscard]] std::size_t LinesShown() const { return lines_; }

 private:
  void Run() {
    StatusLineMaker maker;
    std::uint64_t last = 0;
    while (!stop_) {
      for (const TrafficEntry& entry : terminal_.traffic.Ring().Since(last)) {
        if (!TrafficLine(entry).empty()) ++lines_;
        last = entry.sequence;
      }
      benchmark::DoNotOptimize(maker.Make(terminal_.StatusNow(), terminal_.link.clock().NowMs()));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  Terminal& terminal_;
  std::string trace_path_;
  std::atomic<bool> stop_{false};
  std::size_t lines_ = 0;  // the reader's only
  std::thread thread_;
};

void MeasureMirrorRate(benchmark::State& state, Line through, Watch watch = Watch::NONE,
                       ReadWaking waking = ReadWaking::PER_REPLY,
                       std::uint64_t chunk_us = PACED_CHUNK_US) {
  const auto rate = static_cast<std::int32_t>(state.range(0));
  UsePrivateConfigFolder();
  Settings settings(DefaultSettingsFolder());
  SetSettings(settings, rate == 19200 ? 1 : 0);
  // One terminal as the window builds it: ports by their target (a device,
  // or a device server on the network) and the system clock; the baseline
  // with the device port reading per frame.
  LineOpeners openers;
  PosixPortOpener baseline_opener(waking);
  SystemClock clock;
  PortOpener& opener =
      waking == ReadWaking::PER_REPLY ? static_cast<PortOpener&>(openers.any) : baseline_opener;
  Terminal terminal(settings, opener, clock);
  terminal.status.SetTerminalActive(true);  // no setup menu runs

  test::ExchangeLog recorder;
  ControllerServer server;
  server.SetExchangeObserver(recorder.Observer());
  ControllerOptions options;
  options.rate = rate;
  options.paced_chunk_us = chunk_us;
  if (const Outcome started = server.Start(options); !started.ok()) {
    state.SkipWithError(started.text.c_str());
    return;
  }
  test::Ser2NetServer ser2net;
  if (through == Line::PTY) {
    terminal.core.SetDeviceOverride(server.SlavePath());
  } else {
    // ser2net's line starts at the controller's rate, as a real one would.
    const std::string failure = ser2net.Start(server.SlavePath(), test::Ser2NetAccepter::RFC2217,
                                              std::to_string(rate) + "n81");
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    terminal.core.SetDeviceOverride(ser2net.Rfc2217Target());
  }

  MirrorFigures figures;
  std::unique_ptr<Watcher> watcher;
  if (watch == Watch::ALL) watcher = std::make_unique<Watcher>(terminal);
  for (auto _ : state) {
    terminal.core.Start();
    const auto give_up = std::chrono::steady_clock::now() + CONNECT_LIMIT;
    while ((!terminal.status.LinkUp() || server.Stats().display_images < 3) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::uint64_t from_us = NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    const std::uint64_t to_us = NowUs();
    terminal.core.Shutdown();
    figures = Analyse(recorder.Exchanges(), from_us, to_us);
    state.SetIterationTime(figures.wall_s);
  }
  watcher.reset();
  ser2net.Stop();
  server.Stop();
  if (figures.images == 0 || figures.wall_s <= 0) {
    state.SkipWithError("the terminal mirrored nothing");
    return;
  }
  const double measured = static_cast<double>(figures.images) / figures.wall_s;
  const double limit = static_cast<double>(figures.images) / figures.line_s;
  state.counters["images_per_s"] = measured;
  state.counters["limit_per_s"] = limit;
  state.counters["percent_of_limit"] = 100.0 * measured / limit;
  state.counters["images"] = static_cast<double>(figures.images);
  state.counters["exchanges"] = static_cast<double>(figures.exchanges);
  state.counters["retransmissions"] = static_cast<double>(figures.retransmissions);
  state.counters["incomplete_replies"] = static_cast<double>(figures.incomplete_replies);
  state.counters["overhead_ms"] = figures.overhead_ms;
  state.counters["reply_late_ms"] = figures.reply_late_ms;
  state.counters["reply_late_median_ms"] = figures.reply_late_median_ms;
  state.counters["turnaround_ms"] = figures.turnaround_ms;
  state.counters["floor_wait_ms"] = figures.floor_wait_ms;
}
void MirrorRate(benchmark::State& state) {
  MeasureMirrorRate(state, Line::PTY, Watch::NONE,
                    state.range(1) == 0 ? ReadWaking::PER_FRAME : ReadWaking::PER_REPLY,
                    static_cast<std::uint64_t>(state.range(2)) * 1000);
}
void MirrorRateWatched(benchmark::State& state) {
  MeasureMirrorRate(state, Line::PTY, Watch::ALL);
}
void MirrorRateThroughSer2Net(benchmark::State& state) {
  MeasureMirrorRate(state, Line::SER2NET_RFC2217);
}
BENCHMARK(MirrorRate)
    ->ArgNames({"baud", "mode", "chunk_ms"})
    ->ArgsProduct({{9600, 19200}, {0, 1}, {25, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(MirrorRateWatched)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(19200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(MirrorRateThroughSer2Net)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(19200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
