// The traffic record on the real link over a fake line: the trace lines of a
// scripted exchange (a reply, a refusal, a time-out, a CRC error, a
// continuation), the tap on the link only while someone watches, the
// bounded ring, the trace file's failures, and the line standard error gets
// when no controller answers.
#include "terminal/traffic.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link_fixture.h"
#include "support/report_capture.h"
#include "support/scoped_time_zone.h"
#include "terminal/connect_report.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The time field and the rest of a trace line.
std::string TimeOf(const std::string& line) {
  return line.substr(0, line.find(' '));
}
std::string Untimed(const std::string& line) {
  return line.substr(line.find(' ') + 1);
}

// 2026-12-19 13:03:07.503 UTC: the time of day the taps of these tests start at.
constexpr std::int64_t START_UNIX_MS = 1797685387503;

class TrafficTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    line.SetController(nullptr);  // every reply is scripted
    record = NewRecord();
    path = ::testing::TempDir() + "kx7_trace_" + std::to_string(::getpid()) + ".txt";
  }
  void TearDown() override {
    std::remove(path.c_str());
    LinkTest::TearDown();
  }

  FrameReply Read(std::uint8_t command, std::uint8_t kind = FRAME_READ, std::uint16_t address = 0) {
    FrameRequest request;
    request.kind = kind;
    request.command = command;
    request.address = address;
    return Exchange(link, *record, request, buffer);
  }

  std::string Sent(std::size_t index, const std::string& decoded) const {
    return "terminal->controller " + Hex(line.Frames().at(index).bytes) + " | " + decoded;
  }
  static std::string Received(const Bytes& bytes, const std::string& decoded) {
    return "controller->terminal " + Hex(bytes) + " | " + decoded;
  }

  Interface* record = nullptr;
  ExchangeBuffer buffer{};
  std::string path;
};

TEST_F(TrafficTest, TraceOfAScriptedExchange) {
  const test::ScopedTimeZone zone(test::CENTRAL_EUROPE);
  TrafficTap tap(link, START_UNIX_MS);
  ASSERT_TRUE(tap.StartTrace(path).ok());
  const std::uint64_t start = clock.NowMs();

  const Bytes image = MakeReply(Bytes{1, 2, 3});
  const Bytes refusal = MakeRefusal(CONTROLLER_ERROR_PASSWORD);
  const Bytes lamps = MakeReply(Bytes{0x20, 0x01});
  Bytes spoilt = MakeReply(Bytes{7});
  spoilt.back() ^= 0xFFU;
  const Bytes type = MakeReply(Bytes{2, 1});
  const Bytes segment = MakeReply(0, 0, Bytes{9});

  line.QueueReply(image);
  EXPECT_FALSE(Read(COMMAND_DISPLAY).error);
  line.QueueReply(refusal);
  EXPECT_EQ(Read(COMMAND_ACCESS_CHECK).error, LinkError::REFUSED);
  line.QueueSilence(1);
  line.QueueReply(lamps);
  EXPECT_FALSE(Read(COMMAND_LAMP_STATUS).error);
  line.QueueReply(spoilt);
  line.QueueReply(type);
  EXPECT_FALSE(Read(COMMAND_TYPE_QUERY).error);
  line.QueueReply(segment);
  EXPECT_FALSE(Read(COMMAND_DISPLAY, FRAME_CONTINUE, CONTINUATION_BIT).error);

  const std::vector<std::string> expected = {
      Sent(0, "REQ kind=READ rep=0 st=0 seg=0 cmd=14 addr=0000 len=0"),
      Received(image, "RSP ok seg=0 len=3"),
      "outcome reply",
      Sent(1, "REQ kind=READ rep=0 st=0 seg=0 cmd=31 addr=0000 len=0"),
      Received(refusal, "RSP refused code=101"),
      "outcome refused with code 101",
      Sent(2, "REQ kind=READ rep=0 st=0 seg=0 cmd=20 addr=0000 len=0"),
      "outcome time-out",
      Sent(3, "REQ kind=READ rep=1 st=0 seg=0 cmd=20 addr=0000 len=0"),
      Received(lamps, "RSP ok seg=0 len=2"),
      "outcome reply",
      Sent(4, "REQ kind=READ rep=0 st=0 seg=0 cmd=128 addr=0000 len=0"),
      Received(spoilt, "RSP ok seg=0 len=1 bad CRC"),
      "outcome bad CRC",
      Sent(5, "REQ kind=READ rep=1 st=0 seg=0 cmd=128 addr=0000 len=0"),
      Received(type, "RSP ok seg=0 len=2"),
      "outcome reply",
      Sent(6, "REQ kind=CONTINUE rep=0 st=0 seg=0 cmd=14 addr=8000 len=0"),
      Received(segment, "RSP ok seg=0 len=1"),
      "outcome reply",
  };
  // Flushed per line: the file holds everything while the trace is still open.
  const std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), expected.size());
  std::string previous;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(Untimed(lines[i]), expected[i]) << "line " << i;
    EXPECT_GE(TimeOf(lines[i]), previous) << "line " << i;
    previous = TimeOf(lines[i]);
  }
  // The time of day the tap began at plus the link's clock since: the first
  // frame goes out at once, the retransmission after the time-out's pause.
  auto at = [&](std::uint64_t link_ms) {
    return TraceTimeText(START_UNIX_MS + static_cast<std::int64_t>(link_ms - start));
  };
  EXPECT_EQ(TimeOf(lines[0]), at(line.Frames()[0].time_ms));
  EXPECT_EQ(TimeOf(lines[0]).substr(0, 11), "2026-12-19T");
  EXPECT_EQ(TimeOf(lines[0]).substr(23), "+01:00");
  EXPECT_EQ(TimeOf(lines[8]), at(line.Frames()[3].time_ms));
  EXPECT_GE(line.Frames()[3].time_ms - line.Frames()[2].time_ms, SHORT_REPLY_PAUSE_MS);

  // The counters saw the same.
  const LineCounts counts = link.Counters();
  EXPECT_EQ(counts.retransmissions, 2U);
  EXPECT_EQ(counts.time_outs, 1U);
  EXPECT_EQ(counts.crc_errors, 1U);
  EXPECT_EQ(counts.replies, 5U);
  EXPECT_TRUE(counts.any_reply);
}

TEST_F(TrafficTest, TheTapIsOnTheLinkOnlyWhileSomeoneWatches) {
  {
    TrafficTap tap(link);
    EXPECT_EQ(link.frame_tap(), nullptr);
    tap.SetRingOn(true);
    EXPECT_EQ(link.frame_tap(), &tap);
    line.QueueReply(MakeReply(Bytes{1}));
    EXPECT_FALSE(Read(COMMAND_DISPLAY).error);
    const std::vector<TrafficEntry> seen = tap.Ring().Since(0);
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].kind, TrafficKind::SENT);
    EXPECT_EQ(seen[1].kind, TrafficKind::RECEIVED);
    EXPECT_EQ(seen[2].kind, TrafficKind::OUTCOME);
    for (const TrafficEntry& entry : seen) EXPECT_EQ(entry.command, COMMAND_DISPLAY);

    tap.SetRingOn(false);
    EXPECT_EQ(link.frame_tap(), nullptr);
    line.QueueReply(MakeReply(Bytes{1}));
    EXPECT_FALSE(Read(COMMAND_DISPLAY).error);
    EXPECT_EQ(tap.Ring().Size(), 3U) << "nothing recorded with the window closed";
    tap.SetRingOn(true);
  }
  EXPECT_EQ(link.frame_tap(), nullptr) << "a tap that goes takes itself off the link";
}

TEST(TrafficRing, KeepsTheLastEntriesAndCountsOnAcrossClear) {
  TrafficRing ring(3);
  for (std::uint64_t ms = 1; ms <= 5; ++ms) {
    TrafficEntry entry;
    entry.ms = ms;
    ring.Push(entry);
  }
  std::vector<TrafficEntry> kept = ring.Since(0);
  ASSERT_EQ(kept.size(), 3U);
  EXPECT_EQ(kept.front().sequence, 3U);
  EXPECT_EQ(kept.back().ms, 5U);
  EXPECT_EQ(ring.Since(4).size(), 1U);
  EXPECT_TRUE(ring.Since(5).empty());
  ring.Clear();
  EXPECT_EQ(ring.Size(), 0U);
  ring.Push(TrafficEntry{});
  kept = ring.Since(5);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].sequence, 6U) << "a reader that was at 5 sees the new entry";
}

// The worker fills the ring while the front end reads it and opens and
// closes the window: every entry read is whole and in order (run under
// TSan by the suite).
TEST_F(TrafficTest, TheWorkerWritesWhileTheFrontEndReads) {
  TrafficTap tap(link);
  tap.SetRingOn(true);
  std::atomic<bool> done{false};
  const Bytes frame = MakeReply(Bytes{1, 2, 3});
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i) {
      tap.OnFrame(static_cast<std::uint64_t>(i), FrameDirection::RECEIVED, frame);
      tap.OnOutcome(static_cast<std::uint64_t>(i), ExchangeOutcome::REPLY, 0);
    }
    done = true;
  });
  std::uint64_t last = 0;
  int toggles = 0;
  while (!done) {
    for (const TrafficEntry& entry : tap.Ring().Since(last)) {
      ASSERT_GT(entry.sequence, last);
      if (entry.kind == TrafficKind::RECEIVED) {
        ASSERT_EQ(entry.bytes, frame);
      }
      last = entry.sequence;
    }
    tap.SetRingOn(++toggles % 7 != 0);
  }
  worker.join();
  tap.SetRingOn(false);
  EXPECT_LE(tap.Ring().Size(), TRAFFIC_RING_CAPACITY);
}

TEST(TraceWriter, AFileThatCannotBeWrittenIsAnError) {
  test::ReportCapture said;
  TraceWriter writer(said.Voice());
  const Outcome missing = writer.Open("/nonexistent-folder/trace.txt");
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.text, "cannot write /nonexistent-folder/trace.txt: No such file or directory");
  EXPECT_FALSE(writer.IsOpen());

  // A device is no trace file: refused with a sentence, never opened.
  const Outcome device = writer.Open("/dev/full");
  EXPECT_EQ(device.error, std::errc::invalid_argument);
  EXPECT_NE(device.text.find("/dev/full is a character device, not a regular file"),
            std::string::npos)
      << device.text;

  // A full disk (here: the file size limit): the trace says so once and stops.
  char folder[] = "/tmp/kx7-trace-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/trace.txt";
  ASSERT_TRUE(writer.Open(path).ok());
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{4096, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  writer.Write(std::string(8192, 'x'));
  writer.Write("more");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_FALSE(writer.IsOpen());
  const std::string text = said.Text();
  EXPECT_NE(text.find("cannot write the trace to " + path), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "said once: " << text;
  std::remove(path.c_str());
  ::rmdir(folder);
}

TEST_F(TrafficTest, ANoAnswerAttemptIsSaidOncePerChange) {
  // What one open tries on a silent line, in order.
  static_cast<void>(link.TakeRatesOpened());
  EXPECT_EQ(link.Open(TEST_PORT, 9600, 700).error, LinkError::NO_REPLY);
  const std::vector<std::int32_t> rates = link.TakeRatesOpened();
  EXPECT_EQ(rates, (std::vector<std::int32_t>{9600, 19200, 38400, 57600, 4800}));
  EXPECT_TRUE(link.TakeRatesOpened().empty());

  test::ReportCapture no_answer;
  LineNotices notices(no_answer.Voice());
  NoAnswerReporter reporter(notices);
  const std::error_code no_reply = LinkError::NO_REPLY;
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB0", rates);
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB0", rates);
  const std::string once = no_answer.Text();
  EXPECT_EQ(once,
            "kx7sim: no controller answered on /dev/ttyUSB0 at 9600, 19200, 38400, 57600, 4800 "
            "baud\n");
  // It stands as the line's notice, with what to do next.
  EXPECT_EQ(notices.Current().kind, NoticeKind::NO_ANSWER);
  EXPECT_EQ(notices.Current().advice,
            "Check the cable and that the controller is on and set to this station, pick another "
            "port in File > COM..., or try the virtual controller with File > Start demo "
            "controller.");
  // Cut short by a shut-down or a new port: nothing changes.
  reporter.AfterAttempt(std::make_error_code(std::errc::operation_canceled), false, "/dev/ttyUSB0",
                        {});
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB0", rates);
  EXPECT_EQ(no_answer.Text(), once);
  // Another device is news; so is the same one after a connection.
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB1", rates);
  reporter.AfterAttempt({}, true, "/dev/ttyUSB1", rates);
  EXPECT_EQ(notices.Current().kind, NoticeKind::NONE) << "a controller answered";
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB1", {9600});
  // A port that cannot be opened has its own message; a controller that
  // answered but failed later is not "no controller".
  reporter.AfterAttempt(no_reply, false, "/dev/ttyUSB1", {});
  reporter.AfterAttempt(no_reply, true, "/dev/ttyUSB1", rates);
  EXPECT_EQ(no_answer.Text(),
            once +
                "kx7sim: no controller answered on /dev/ttyUSB1 at 9600, 19200, 38400, "
                "57600, 4800 baud\n"
                "kx7sim: no controller answered on /dev/ttyUSB1 at 9600 baud\n");
}

}  // namespace
}  // namespace kx7
