// The controller on a real pseudo-terminal, as the terminal meets it. Real
// time: the bounds are generous, the tests never measure speed.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_frames.h"
#include "controller/controller_server.h"
#include "controller_test_support.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes TYPE_QUERY{0x45, 0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5F};
constexpr int ANSWER_WAIT_MS = 3000;
constexpr int SILENCE_WAIT_MS = 400;

// The terminal's end: the slave opened raw at a rate.
class TerminalEnd {
 public:
  TerminalEnd(const std::string& path, speed_t speed)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << path;
    SetSpeed(speed);
  }
  ~TerminalEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TerminalEnd(const TerminalEnd&) = delete;
  TerminalEnd& operator=(const TerminalEnd&) = delete;

  void SetSpeed(speed_t speed) {
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd_, &settings), 0);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &settings), 0);
  }

  // Sends a frame and collects what comes back: `want` bytes, or whatever
  // came within `wait_ms`.
  Bytes Exchange(const Bytes& frame, std::size_t want, int wait_ms) {
    ::tcflush(fd_, TCIOFLUSH);
    EXPECT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Waits for the line to hang up: POLLHUP, or a read that fails.
  bool HungUp(int wait_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return false;
    std::uint8_t byte = 0;
    return (ready.revents & POLLHUP) != 0 || ::read(fd_, &byte, 1) <= 0;
  }

 private:
  int fd_;
};

ReplyView Reply(const Bytes& wire) {
  ReplyView view;
  EXPECT_TRUE(DecodeReplyFrame(wire, &view)) << "got " << wire.size() << " bytes";
  return view;
}

class ControllerPty : public ::testing::Test {
 protected:
  void Start(ControllerOptions options = {}) {
    const Outcome started = server_.Start(options);
    ASSERT_TRUE(started.ok()) << started.text;
    ASSERT_FALSE(server_.SlavePath().empty());
  }
  ControllerServer server_;
};

TEST_F(ControllerPty, AnswersTheTypeQueryAtItsRateOnly) {
  Start();
  {
    TerminalEnd terminal(server_.SlavePath(), B9600);
    const Bytes wire = terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS);
    ASSERT_EQ(wire.size(), 8U);
    const ReplyView reply = Reply(wire);
    EXPECT_EQ(reply.status, REPLY_STATUS_OK);
    EXPECT_EQ(reply.data, (Bytes{0x01, 0x02}));

    terminal.SetSpeed(B19200);
    EXPECT_TRUE(terminal.Exchange(TYPE_QUERY, 1, SILENCE_WAIT_MS).empty());
    EXPECT_EQ(server_.Stats().wrong_rate_bytes, TYPE_QUERY.size());
  }
  // The terminal closes the device and opens it again: the line still stands.
  TerminalEnd again(server_.SlavePath(), B9600);
  EXPECT_EQ(again.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS).size(), 8U);
  EXPECT_TRUE(server_.Running());
}

TEST_F(ControllerPty, FollowsARateChange) {
  Start();
  TerminalEnd terminal(server_.SlavePath(), B9600);
  const Bytes change = test::Frame(FRAME_WRITE, 0, 32, 0, Bytes{1, 0});
  EXPECT_EQ(Reply(terminal.Exchange(change, 7, ANSWER_WAIT_MS)).status, REPLY_STATUS_OK);

  EXPECT_TRUE(terminal.Exchange(TYPE_QUERY, 1, SILENCE_WAIT_MS).empty());  // still at 9600
  terminal.SetSpeed(B19200);
  EXPECT_EQ(Reply(terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS)).data, (Bytes{0x01, 0x02}));
  EXPECT_EQ(server_.Stats().rate, 19200);
}

TEST_F(ControllerPty, ClosesTheLineAfterTheGivenReplies) {
  // The end observer hears of the end once, when Running already says so.
  std::atomic<int> ends{0};
  std::atomic<bool> running_at_end{true};
  server_.SetEndObserver([&] {
    running_at_end = server_.Running();
    ++ends;
  });
  ControllerOptions options;
  options.faults.close_after = 1;
  Start(options);
  TerminalEnd terminal(server_.SlavePath(), B9600);
  EXPECT_EQ(terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS).size(), 8U);
  EXPECT_TRUE(terminal.HungUp(ANSWER_WAIT_MS));
  for (int i = 0; i < 100 && server_.Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(server_.Running());
  EXPECT_TRUE(server_.ClosedAfterReplies());
  EXPECT_TRUE(server_.Failure().ok());
  for (int i = 0; i < 100 && ends == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server_.Stop();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(running_at_end);
}

TEST_F(ControllerPty, FallsSilentAfterTheGivenRepliesForAWhile) {
  ControllerOptions options;
  options.faults.silent_after = 1;
  options.faults.silent_for_ms = 2000;
  Start(options);
  TerminalEnd terminal(server_.SlavePath(), B9600);
  EXPECT_EQ(terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS).size(), 8U);
  const auto silent_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(terminal.Exchange(TYPE_QUERY, 1, SILENCE_WAIT_MS).empty());
  std::this_thread::sleep_until(silent_since + std::chrono::milliseconds(2500));
  EXPECT_EQ(terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS).size(), 8U);
}

TEST_F(ControllerPty, NewRequestReplacesAReplyNotYetSent) {
  ControllerOptions options;
  options.reply_delay_ms = 1000;
  Start(options);
  TerminalEnd terminal(server_.SlavePath(), B9600);
  // The terminal gives up on the type query and asks something else: only
  // the second question is answered, the line never carries both replies.
  EXPECT_TRUE(terminal.Exchange(TYPE_QUERY, 1, 100).empty());
  const Bytes wire = terminal.Exchange(test::Frame(FRAME_READ, 0, 32), 16, 2500);
  ASSERT_EQ(wire.size(), 8U);
  EXPECT_EQ(Reply(wire).data, (Bytes{0x80, 0x00}));
}

// A request of 209 bytes: a real line at 4800 baud takes 2090 bits, 435 ms,
// to deliver it, but a pseudo-terminal hands it over at once. The keys are
// out of range, so the controller refuses them (code 3): a 7-byte reply.
class ReceivePacing : public ControllerPty, public ::testing::WithParamInterface<bool> {};

TEST_P(ReceivePacing, ReplyStartsOnlyOnceARealLineHasDeliveredTheRequest) {
  const bool pacing = GetParam();
  ControllerOptions options;
  options.rate = 4800;
  options.pacing = pacing;
  Start(options);
  TerminalEnd terminal(server_.SlavePath(), B4800);
  const Bytes request = test::Frame(FRAME_WRITE, 0, 15, 0, Bytes(200, 0xEE));
  ASSERT_EQ(request.size(), 209U);
  constexpr auto LINE_TIME = std::chrono::microseconds(209 * 10 * 1000000 / 4800);

  const auto sent = std::chrono::steady_clock::now();
  const Bytes wire = terminal.Exchange(request, 7, ANSWER_WAIT_MS);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(wire.size(), 7U);
  EXPECT_EQ(Reply(wire).data, Bytes{REFUSE_BAD_DATA});
  if (pacing) {
    EXPECT_GE(took, LINE_TIME);
  } else {
    EXPECT_LT(took, LINE_TIME);
  }
}

INSTANTIATE_TEST_SUITE_P(PacedAndNot, ReceivePacing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "Paced" : "NotPaced";
                         });

// What tests and benchmarks watch: every exchange as it went over the line,
// the byte counts, and the display image once its last segment is out.
TEST_F(ControllerPty, ReportsTheTrafficAndTheImageItSent) {
  std::mutex lock;
  std::vector<ControllerExchange> seen;
  server_.SetExchangeObserver([&](const ControllerExchange& exchange) {
    const std::lock_guard<std::mutex> hold(lock);
    seen.push_back(exchange);
  });
  Start();
  TerminalEnd terminal(server_.SlavePath(), B9600);
  const Bytes read = test::Frame(FRAME_READ, 0, 14);
  const Bytes more = test::Frame(FRAME_CONTINUE, 0, 14, CONTINUATION_BIT);
  const Bytes first = terminal.Exchange(read, 89, ANSWER_WAIT_MS);
  const Bytes last = terminal.Exchange(more, 63, ANSWER_WAIT_MS);
  ASSERT_EQ(first.size(), 89U);
  ASSERT_EQ(last.size(), 63U);
  Bytes image = Reply(first).data;
  const Bytes rest = Reply(last).data;
  image.insert(image.end(), rest.begin(), rest.end());
  // The records are made right after the last byte is written, which the
  // terminal's end may see first.
  for (int i = 0; i < 100 && server_.Stats().replies < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const auto kept = server_.LastDisplayImage();
  EXPECT_EQ(Bytes(kept.begin(), kept.end()), image);
  const ControllerStats stats = server_.Stats();
  EXPECT_EQ(stats.display_images, 1U);
  EXPECT_EQ(stats.bytes_received, read.size() + more.size());
  EXPECT_EQ(stats.bytes_sent, first.size() + last.size());
  const std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].request, read);
  EXPECT_EQ(seen[0].reply, first);
  EXPECT_FALSE(seen[0].display_image);
  EXPECT_EQ(seen[1].request, more);
  EXPECT_EQ(seen[1].reply, last);
  EXPECT_TRUE(seen[1].display_image);
  for (const ControllerExchange& exchange : seen) {
    EXPECT_TRUE(exchange.reply_complete);
    EXPECT_EQ(exchange.rate, 9600);
    // 9 request bytes at 9600 baud: 9.375 ms before the reply may start.
    EXPECT_EQ(exchange.delivered_us, exchange.arrival_us + 9375);
    EXPECT_EQ(exchange.reply_start_us, exchange.delivered_us);
    EXPECT_GE(exchange.reply_done_us,
              PacedByteDoneUs(exchange.reply_start_us, exchange.reply.size() - 1, 9600));
  }
}

TEST_F(ControllerPty, StopsPromptlyWhileIdle) {
  int ends = 0;
  server_.SetEndObserver([&] { ++ends; });
  Start();
  const auto before = std::chrono::steady_clock::now();
  server_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(server_.Running());
  EXPECT_EQ(ends, 1);
}

// One number of the serving thread's: after `key` in /proc/self/task/TID/status,
// or the first of its schedstat (nanoseconds on a CPU).
std::uint64_t ThreadFigure(pid_t tid, const std::string& key) {
  const std::string folder = "/proc/self/task/" + std::to_string(tid);
  std::ifstream in(folder + (key.empty() ? "/schedstat" : "/status"));
  std::uint64_t value = 0;
  if (key.empty()) {
    in >> value;
    return value;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

// The serving thread sleeps: a reply wakes it once for the request and once
// per chunk (89 bytes at 9600 baud: one chunk of up to 96; four of 24), and
// with nothing due it makes no wake at all and spends no time, whatever its
// timer did last (a timer that went off and is watched wrongly wakes it at
// once, again and again).
class ServingWakes : public ControllerPty,
                     public ::testing::WithParamInterface<std::pair<std::uint64_t, unsigned>> {};

TEST_P(ServingWakes, OncePerRequestAndChunkAndNotAtAllWhileIdle) {
  const auto [chunk_us, chunks] = GetParam();
  std::atomic<pid_t> serving{0};
  server_.SetExchangeObserver(
      [&](const ControllerExchange&) { serving = static_cast<pid_t>(::syscall(SYS_gettid)); });
  ControllerOptions options;
  options.paced_chunk_us = chunk_us;
  Start(options);
  TerminalEnd terminal(server_.SlavePath(), B9600);
  ASSERT_EQ(terminal.Exchange(TYPE_QUERY, 8, ANSWER_WAIT_MS).size(), 8U);
  for (int i = 0; i < 100 && serving == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(serving, 0);
  const std::string wakes = "voluntary_ctxt_switches:";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::uint64_t before = ThreadFigure(serving, wakes);
  ASSERT_EQ(terminal.Exchange(test::Frame(FRAME_READ, 0, 14), 89, ANSWER_WAIT_MS).size(), 89U);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint64_t during = ThreadFigure(serving, wakes) - before;
  EXPECT_GE(during, 1U + chunks);
  EXPECT_LE(during, 1U + chunks + 1U);  // one spare for a wake the test cannot rule out

  const std::uint64_t idle_from = ThreadFigure(serving, wakes);
  const std::uint64_t cpu_from = ThreadFigure(serving, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(ThreadFigure(serving, wakes) - idle_from, 1U);
  EXPECT_LT(ThreadFigure(serving, "") - cpu_from, 30U * 1000 * 1000);  // ns: far below a spin
}

INSTANTIATE_TEST_SUITE_P(Chunks, ServingWakes,
                         ::testing::Values(std::pair<std::uint64_t, unsigned>{25000, 4},
                                           std::pair<std::uint64_t, unsigned>{PACED_CHUNK_US, 1}));

}  // namespace
}  // namespace kx7
