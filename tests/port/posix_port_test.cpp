// The real port over a pseudo-terminal: line settings, bytes both ways, the
// time-out block, exclusive opens, cancelling, hang-ups. Timed cases have
// generous bounds; they check which rule ended a wait, not its precision.
#include "port/posix_port.h"

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "port/port_names.h"
#include "port/pty_pair.h"
#include "port/system_clock.h"

namespace kx7 {
namespace {

using Steady = std::chrono::steady_clock;
using test::OpenPtyPair;
using test::PtyPair;
using test::ReadUpTo;
using test::WriteAll;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

// The time-out block the link builds from its time-out t.
PortTimeouts LinkTimeouts(std::uint32_t t) {
  return {t, 4, t, 4, 2000};
}

bool IsExclusive(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

struct TimedRead {
  std::error_code result;
  std::vector<std::uint8_t> bytes;
  long elapsed_ms;
};

class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenPtyPair(&pty_), 0);
    PortOpenResult opened = PosixPortOpener().Open(pty_.slave_path, cancel_);
    ASSERT_EQ(opened.error, std::error_code());
    port_ = std::move(opened.port);
    ASSERT_NE(port_, nullptr);
  }

  // Configures 9600 baud with `timeouts`.
  void Prepare(const PortTimeouts& timeouts) {
    ASSERT_EQ(port_->Configure(9600), std::error_code());
    ASSERT_EQ(port_->SetTimeouts(timeouts), std::error_code());
  }

  // One Read() of n bytes from the port, and how long it took.
  TimedRead ReadFromPort(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    const auto start = Steady::now();
    const PortIoResult read = port_->Read(bytes.data(), n);
    const long elapsed = MsSince(start);
    bytes.resize(read.bytes);
    return {read.error, bytes, elapsed};
  }

  // Writes the one byte 0x45 through the port: its result.
  std::error_code WriteOneByte() {
    const std::uint8_t byte = 0x45;
    return port_->Write(&byte, 1).error;
  }

  PtyPair pty_;
  CancelEvent cancel_;  // outlives the ports
  std::unique_ptr<Port> port_;
};

TEST_F(PtyPortTest, ConfiguresEachRateRaw8N1WithoutFlowControl) {
  // Start from a cooked line with everything set that the port must undo.
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty_.slave.Get(), &cooked), 0);
  cooked.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
  ASSERT_EQ(::cfsetspeed(&cooked, B1200), 0);
  ASSERT_EQ(::tcsetattr(pty_.slave.Get(), TCSANOW, &cooked), 0);

  const struct {
    std::int32_t baud;
    speed_t code;
  } kRates[] = {{4800, B4800},   {9600, B9600},   {19200, B19200},
                {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& rate : kRates) {
    SCOPED_TRACE(rate.baud);
    ASSERT_EQ(port_->Configure(rate.baud), std::error_code());
    // The master reports the slave's settings: what the other end sees.
    for (const int fd : {pty_.master.Get(), pty_.slave.Get()}) {
      termios line{};
      ASSERT_EQ(::tcgetattr(fd, &line), 0);
      EXPECT_EQ(::cfgetospeed(&line), rate.code);
      EXPECT_EQ(::cfgetispeed(&line), rate.code);
      EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
      EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
      EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
      EXPECT_EQ(line.c_oflag & OPOST, 0u);
      EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
      EXPECT_EQ(line.c_cc[VMIN], 0);
      EXPECT_EQ(line.c_cc[VTIME], 0);
    }
  }
}

TEST_F(PtyPortTest, UnknownRateIsRefusedAndKeepsTheLine) {
  ASSERT_EQ(port_->Configure(9600), std::error_code());
  for (const std::int32_t baud : {0, -9600, 9601, 12345, 1000000000}) {
    EXPECT_EQ(port_->Configure(baud), std::errc::invalid_argument) << baud;
  }
  termios line{};
  ASSERT_EQ(::tcgetattr(pty_.master.Get(), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
}

TEST_F(PtyPortTest, EveryByteValuePassesBothWaysUnchanged) {
  Prepare(LinkTimeouts(500));
  // 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F and 0xFF are the bytes a cooked
  // line would change or swallow.
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), std::uint8_t{0});

  const PortIoResult written = port_->Write(all.data(), all.size());
  ASSERT_EQ(written.error, std::error_code());
  EXPECT_EQ(written.bytes, all.size());
  EXPECT_EQ(ReadUpTo(pty_.master.Get(), all.size(), 1000), all);

  ASSERT_TRUE(WriteAll(pty_.master.Get(), all));
  const TimedRead read = ReadFromPort(all.size());
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_EQ(read.bytes, all);
}

TEST_F(PtyPortTest, ReadOnSilentLineEndsAfterTotalTimeout) {
  Prepare(LinkTimeouts(100));  // 2 bytes: 100 + 4 * 2 ms
  const TimedRead read = ReadFromPort(2);
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_GE(read.elapsed_ms, 90);
  EXPECT_LE(read.elapsed_ms, 1000);
}

TEST_F(PtyPortTest, PauseAfterFirstByteEndsReadAfterInterval) {
  // The total limit is far away: only the interval can end this read.
  Prepare({50, 4, 10000, 4, 2000});
  ASSERT_TRUE(WriteAll(pty_.master.Get(), {0x65}));
  const TimedRead read = ReadFromPort(4);
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_EQ(read.bytes, std::vector<std::uint8_t>{0x65});
  EXPECT_GE(read.elapsed_ms, 45);
  EXPECT_LE(read.elapsed_ms, 5000);
}

// A read that has part of its bytes sleeps the line time of the rest (at
// 1200 baud 39 bytes take 325 ms), but never past a time-out, and takes what
// came during the pause.
TEST_F(PtyPortTest, PauseForTheRestKeepsTheIntervalAndTheCancel) {
  const std::vector<std::uint8_t> first(3, 0x11), rest(37, 0x22);
  struct Case {
    const char* what;
    PortTimeouts timeouts;
    bool send_rest;  // the rest comes 20 ms later
    bool cancel;     // CancelWait() 60 ms after the start
    std::error_code result;
    std::size_t bytes;
    long at_least_ms, at_most_ms;
  };
  const Case cases[] = {
      // The reply stops short: it fails after the interval, not after the pause.
      {"short reply", {100, 4, 10000, 4, 2000}, false, false, {}, 3, 95, 250},
      {"short reply, total first", {5000, 0, 60, 4, 2000}, false, false, {}, 3, 55, 250},
      // The rest comes in one piece during the pause: all 40 bytes.
      {"rest in the pause", {1000, 4, 10000, 4, 2000}, true, false, {}, 40, 0, 2000},
      {"cancel in the pause",
       {1000, 4, 10000, 4, 2000},
       false,
       true,
       std::make_error_code(std::errc::operation_canceled),
       3,
       0,
       250},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    port_.reset();  // a fresh port for each case: a cancel stays
    PortOpenResult opened = PosixPortOpener().Open(pty_.slave_path, cancel_);
    ASSERT_EQ(opened.error, std::error_code());
    port_ = std::move(opened.port);
    ASSERT_EQ(port_->Configure(1200), std::error_code());
    ASSERT_EQ(port_->SetTimeouts(each.timeouts), std::error_code());
    ASSERT_TRUE(WriteAll(pty_.master.Get(), first));
    std::thread other([&] {
      if (each.send_rest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteAll(pty_.master.Get(), rest);
      }
      if (each.cancel) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        port_->CancelWait();
      }
    });
    const TimedRead read = ReadFromPort(40);
    other.join();
    EXPECT_EQ(read.result, each.result);
    if (!each.result) {
      EXPECT_EQ(read.bytes.size(), each.bytes);
    }
    EXPECT_GE(read.elapsed_ms, each.at_least_ms);
    EXPECT_LE(read.elapsed_ms, each.at_most_ms);
  }
}

TEST_F(PtyPortTest, ReadEndsAsSoonAsAllBytesCame) {
  Prepare({10000, 4, 10000, 4, 2000});
  const std::vector<std::uint8_t> reply = {0x65, 0x05, 0x00};
  ASSERT_TRUE(WriteAll(pty_.master.Get(), reply));
  const TimedRead read = ReadFromPort(3);
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_EQ(read.bytes, reply);
  EXPECT_LE(read.elapsed_ms, 5000);
}

// The far end of an exchange at 2400 baud, as a real line delivers it: it
// takes the request, waits the request's line time (the last byte only
// arrives then) and `delay_ms` more, then sends `reply_bytes` bytes of a
// reply one by one at the line's pace, to the microsecond.
class PacedFarEnd {
 public:
  static constexpr int RATE = 2400;
  static constexpr auto BYTE_TIME = std::chrono::microseconds(10'000'000 / RATE);

  PacedFarEnd(int master, std::size_t request_bytes, long delay_ms, std::size_t reply_bytes)
      : thread_([=] {
          // To the microsecond, as a UART sends: without the timer slack a
          // thread's sleeps have.
          ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
          const std::vector<std::uint8_t> request = ReadUpTo(master, request_bytes, 2000);
          const auto start = Steady::now() + BYTE_TIME * static_cast<long>(request.size()) +
                             std::chrono::milliseconds(delay_ms);
          for (std::size_t i = 0; i < reply_bytes; ++i) {
            std::this_thread::sleep_until(start + BYTE_TIME * static_cast<long>(i + 1));
            WriteAll(master, {static_cast<std::uint8_t>(0x40 + i)});
          }
        }) {}
  ~PacedFarEnd() { thread_.join(); }
  PacedFarEnd(const PacedFarEnd&) = delete;
  PacedFarEnd& operator=(const PacedFarEnd&) = delete;

 private:
  std::thread thread_;
};

long VoluntarySwitchesOfThisThread() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// An exchange as the link makes it, on a port of each way of reading: a
// 9-byte request, the reply announced as 20 bytes (PER_REPLY sleeps until
// then, at 2400 baud 37.5 + 83.3 ms after the write), a read of 2 bytes, a
// read of the rest. Whatever the far end does, both ways end each read at
// the same moment with the same bytes (the time-outs stay where they are:
// the reads count theirs from the end of the 10 ms reply wait); only the
// wake-ups differ.
TEST(PosixPortReplyTest, AnAnnouncedReplyTakesOneWakeAndEndsWhereAReadPerFrameEnds) {
  constexpr std::size_t ANNOUNCED = 20;
  struct Case {
    const char* what;
    long delay_ms;            // after the request's line time
    std::size_t sent;         // reply bytes the far end sends
    std::size_t second_read;  // bytes the second read asks for
    std::size_t received;     // bytes both reads bring in all
    long end_ms;              // from the write, the moment the second read ends
    std::uint32_t t = 200;    // the link's time-out
  };
  // t = 200 ms unless a case says otherwise: a first read's total limit is
  // 10 + 200 + 4 x 2 ms from the write; the interval 200 ms from the last
  // byte.
  const Case cases[] = {
      // 37.5 ms of request, 20 x 4.17 ms of reply.
      {"whole reply on time", 0, ANNOUNCED, 18, ANNOUNCED, 121},
      // The first byte comes 80 ms late: seen as it comes, then the rest.
      {"late reply", 80, ANNOUNCED, 18, ANNOUNCED, 201},
      // 8 bytes, the last at 71 ms; the interval ends the read 200 ms
      // after that byte, not 200 ms after the one wake at 121 ms.
      {"reply cut short", 0, 8, 18, 8, 271},
      // Nothing: the first read ends after its total limit.
      {"silence", 0, 0, 18, 0, 218},
      // A shorter reply than announced (a refusal): whole, at the latest
      // when the longer one would have been.
      {"shorter reply", 0, 7, 5, 7, 0},
      // A time-out shorter than the reply: the first read's limit (68 ms)
      // comes before the reply is due; it takes what came by then, the
      // second read sleeps on until the rest is due.
      {"reply longer than the first read's limit", 0, ANNOUNCED, 18, ANNOUNCED, 121, 50},
  };
  std::array<long, std::size(cases)> per_frame_switches{};
  for (const ReadWaking waking : {ReadWaking::PER_FRAME, ReadWaking::PER_REPLY}) {
    for (const Case& each : cases) {
      SCOPED_TRACE(std::string(each.what) +
                   (waking == ReadWaking::PER_REPLY ? ", per reply" : ", per frame"));
      PtyPair pty;
      ASSERT_EQ(OpenPtyPair(&pty), 0);
      CancelEvent cancel;  // outlives the port
      PortOpenResult opened = PosixPortOpener(waking).Open(pty.slave_path, cancel);
      ASSERT_EQ(opened.error, std::error_code());
      const std::unique_ptr<Port> port = std::move(opened.port);
      ASSERT_EQ(port->Configure(PacedFarEnd::RATE), std::error_code());
      ASSERT_EQ(port->SetTimeouts(LinkTimeouts(each.t)), std::error_code());
      SystemClock clock;
      const std::vector<std::uint8_t> request(9, 0x45);
      std::vector<std::uint8_t> reply(ANNOUNCED + 2);
      std::size_t first = 0, second = 0;
      long switches = 0;
      long end_ms = 0;
      {
        const PacedFarEnd far_end(pty.master.Get(), request.size(), each.delay_ms, each.sent);
        const auto start = Steady::now();
        ASSERT_EQ(port->Write(request.data(), request.size()).error, std::error_code());
        const long switches_before = VoluntarySwitchesOfThisThread();
        if (!port->AwaitReply(10, ANNOUNCED)) clock.SleepMs(10, cancel);
        const PortIoResult head = port->Read(reply.data(), 2);
        ASSERT_EQ(head.error, std::error_code());
        first = head.bytes;
        if (first == 2) {
          const PortIoResult rest = port->Read(reply.data() + 2, each.second_read);
          ASSERT_EQ(rest.error, std::error_code());
          second = rest.bytes;
        }
        switches = VoluntarySwitchesOfThisThread() - switches_before;
        end_ms = MsSince(start);
      }
      const std::size_t received = first + second;
      ASSERT_EQ(received, each.received);
      for (std::size_t i = 0; i < received; ++i) {
        EXPECT_EQ(reply[i], 0x40 + i) << i;
      }
      if (each.end_ms > 0) {
        EXPECT_GE(end_ms, each.end_ms - 5);
        EXPECT_LE(end_ms, each.end_ms + 40);
      }
      const std::size_t index = static_cast<std::size_t>(&each - cases);
      if (waking == ReadWaking::PER_FRAME) {
        per_frame_switches[index] = switches;
      } else if (each.delay_ms == 0 && each.sent == ANNOUNCED && each.t == 200) {
        // The sleep until the reply is due, and a spare for a last byte that
        // a loaded machine's far end sends a moment late; reading per frame
        // wakes for the first bytes, after the pause and for the last one.
        EXPECT_LE(switches, 2 + 1);
        EXPECT_LT(switches, per_frame_switches[index]);
      }
    }
  }
}

TEST_F(PtyPortTest, PurgeDropsWaitingInput) {
  Prepare(LinkTimeouts(100));
  ASSERT_TRUE(WriteAll(pty_.master.Get(), {1, 2, 3, 4}));
  pollfd waiting{pty_.slave.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 2000), 1);  // the bytes have reached the line
  ASSERT_EQ(port_->Purge(), std::error_code());
  const TimedRead read = ReadFromPort(4);
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_TRUE(read.bytes.empty());
}

TEST_F(PtyPortTest, WriteToLineThatTakesNothingEndsWithinWriteTimeout) {
  Prepare({0, 0, 0, 0, 200});
  // The master reads nothing, so the pty's buffers fill up.
  const std::vector<std::uint8_t> flood(1 << 20, 0x55);
  const auto start = Steady::now();
  const PortIoResult written = port_->Write(flood.data(), flood.size());
  const long elapsed = MsSince(start);
  EXPECT_EQ(written.error, std::error_code());
  EXPECT_LT(written.bytes, flood.size());
  EXPECT_GE(elapsed, 180);
  EXPECT_LE(elapsed, 5000);
}

TEST_F(PtyPortTest, ModemLinesAndBreakOfPtyAreNoErrors) {
  EXPECT_EQ(port_->SetRts(true), std::error_code());
  EXPECT_EQ(port_->SetDtr(false), std::error_code());
  EXPECT_EQ(port_->SetRts(false), std::error_code());
  EXPECT_EQ(port_->SetDtr(true), std::error_code());
  EXPECT_EQ(port_->ClearBreak(), std::error_code());
}

// As root TIOCEXCL lets the second open through and flock() refuses it with
// EWOULDBLOCK; any other user's open already fails with EBUSY.
TEST_F(PtyPortTest, SecondOpenFailsAndLeavesFirstHolder) {
  const PortOpenResult second = PosixPortOpener().Open(pty_.slave_path, cancel_);
  EXPECT_TRUE(second.error == std::errc::device_or_resource_busy ||
              second.error == std::errc::operation_would_block)
      << second.error;
  EXPECT_EQ(second.port, nullptr);
  EXPECT_TRUE(IsExclusive(pty_.slave.Get()));
  EXPECT_EQ(WriteOneByte(), std::error_code());
  EXPECT_EQ(ReadUpTo(pty_.master.Get(), 1, 1000), std::vector<std::uint8_t>{0x45});
}

TEST_F(PtyPortTest, CloseReleasesDeviceForNextOpen) {
  ASSERT_TRUE(IsExclusive(pty_.slave.Get()));
  EXPECT_EQ(port_->Close(), std::error_code());
  EXPECT_FALSE(IsExclusive(pty_.slave.Get()));
  EXPECT_EQ(port_->Close(), std::error_code());

  std::uint8_t byte = 0;
  EXPECT_EQ(port_->Read(&byte, 1).error, std::errc::bad_file_descriptor);
  EXPECT_EQ(port_->Write(&byte, 1).error, std::errc::bad_file_descriptor);
  EXPECT_EQ(port_->Configure(9600), std::errc::bad_file_descriptor);

  EXPECT_EQ(PosixPortOpener().Open(pty_.slave_path, cancel_).error, std::error_code());
}

TEST_F(PtyPortTest, CancelWaitFromAnotherThreadEndsReadAtOnceAndStays) {
  Prepare({});  // no time-out at all: only the cancel can end the read
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port_->CancelWait();
  });
  const TimedRead cancelled = ReadFromPort(2);
  canceller.join();
  EXPECT_EQ(cancelled.result, std::errc::operation_canceled);
  EXPECT_LE(cancelled.elapsed_ms, 5000);

  // Sticky: later waits end at once, even with bytes waiting.
  ASSERT_TRUE(WriteAll(pty_.master.Get(), {1, 2}));
  const TimedRead later = ReadFromPort(2);
  EXPECT_EQ(later.result, std::errc::operation_canceled);
  EXPECT_LE(later.elapsed_ms, 1000);
  EXPECT_EQ(WriteOneByte(), std::errc::operation_canceled);
}

TEST_F(PtyPortTest, HangUpEndsReadAndWriteWithError) {
  Prepare({0, 0, 3000, 0, 3000});
  pty_.master.Reset();
  const TimedRead read = ReadFromPort(2);
  EXPECT_EQ(read.result, std::errc::io_error);
  // A time-out would take 3000 ms; the error comes at once.
  EXPECT_LE(read.elapsed_ms, 2000);
  EXPECT_EQ(WriteOneByte(), std::errc::io_error);
}

TEST(PosixPortOpenTest, FailsWithTheSystemsError) {
  const struct {
    std::string path;
    std::errc error;
  } kCases[] = {
      // A name without digits.
      {PortNames("").Resolve(PortNumberFromName("COM:")), std::errc::no_such_file_or_directory},
      {"/dev/null", std::errc::inappropriate_io_control_operation},  // not a terminal
      {"/", std::errc::is_a_directory},
  };
  for (const auto& each : kCases) {
    CancelEvent cancel;
    const PortOpenResult opened = PosixPortOpener().Open(each.path, cancel);
    EXPECT_EQ(opened.error, each.error) << each.path;
    // The status line words a generic-category error as "cannot open".
    EXPECT_EQ(opened.error.category(), std::generic_category()) << each.path;
    EXPECT_EQ(opened.port, nullptr);
  }
}

}  // namespace
}  // namespace kx7
