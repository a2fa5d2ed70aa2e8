// The network port over a socket pair, whose other end plays the server:
// the time-out block, cancelling, a dropped connection, the telnet bytes on
// the wire; and the opener's failures. Timed cases have generous bounds;
// they check which rule ended a wait, not its precision.
#include "port/network_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "port/pty_pair.h"

namespace kx7 {
namespace {

// The openers of the test program, as a composition root makes them.
LineOpeners& TestOpeners() {
  static LineOpeners openers;
  return openers;
}

using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;
using namespace telnet;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

struct TimedRead {
  int result;
  Bytes bytes;
  long elapsed_ms;
};

class SocketPortTest : public ::testing::TestWithParam<NetworkProtocol> {
 protected:
  void SetUp() override { Connect(GetParam()); }

  void Connect(NetworkProtocol protocol) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    server_ = UniqueFd(ends[1]);
    port_ = std::make_unique<NetworkPort>(
        UniqueFd(ends[0]), UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), protocol);
  }

  TimedRead ReadFor(std::size_t n) {
    TimedRead read{0, Bytes(n), 0};
    std::size_t got = 0;
    const auto start = Steady::now();
    read.result = port_->Read(read.bytes.data(), n, &got);
    read.elapsed_ms = MsSince(start);
    read.bytes.resize(got);
    return read;
  }

  Bytes ServerReceives(std::size_t n) { return test::ReadUpTo(server_.Get(), n, 2000); }

  UniqueFd server_;
  std::unique_ptr<NetworkPort> port_;
};

TEST_P(SocketPortTest, ReadOnSilentLineEndsAfterTotalTimeout) {
  ASSERT_EQ(port_->SetTimeouts({100, 4, 100, 4, 2000}), 0);
  const TimedRead read = ReadFor(2);  // 100 + 4 * 2 ms
  EXPECT_EQ(read.result, 0);
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_GE(read.elapsed_ms, 100);
  EXPECT_LE(read.elapsed_ms, 1000);
}

TEST_P(SocketPortTest, PauseAfterFirstByteEndsReadAfterInterval) {
  ASSERT_EQ(port_->SetTimeouts({50, 0, 5000, 4, 2000}), 0);
  ASSERT_TRUE(test::WriteAll(server_.Get(), {0x41}));
  const TimedRead read = ReadFor(10);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, Bytes{0x41});
  EXPECT_GE(read.elapsed_ms, 45);
  EXPECT_LE(read.elapsed_ms, 4000);  // far below the total of 5000 ms
}

TEST_P(SocketPortTest, CancelWaitFromAnotherThreadEndsReadAtOnceAndStays) {
  ASSERT_EQ(port_->SetTimeouts({}), 0);  // no limit: only the cancel ends it
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port_->CancelWait();
  });
  const TimedRead cancelled = ReadFor(1);
  canceller.join();
  EXPECT_EQ(cancelled.result, ECANCELED);
  EXPECT_LE(cancelled.elapsed_ms, 5000);
  EXPECT_EQ(ReadFor(1).result, ECANCELED);
  std::size_t written = 0;
  const std::uint8_t byte = 1;
  EXPECT_EQ(port_->Write(&byte, 1, &written), ECANCELED);
}

TEST_P(SocketPortTest, ConnectionClosedByTheServerIsAnErrorAfterItsBytes) {
  ASSERT_EQ(port_->SetTimeouts({3000, 4, 3000, 4, 2000}), 0);
  ASSERT_TRUE(test::WriteAll(server_.Get(), {0x07}));
  server_.Reset();
  EXPECT_EQ(ReadFor(1).bytes, Bytes{0x07});
  const TimedRead gone = ReadFor(1);
  EXPECT_EQ(gone.result, EIO);
  EXPECT_LE(gone.elapsed_ms, 2000);  // not the 3000 ms time-out
  std::size_t written = 0;
  const std::uint8_t byte = 1;
  EXPECT_EQ(port_->Write(&byte, 1, &written), EIO);
}

TEST_P(SocketPortTest, WriteToAServerThatTakesNothingEndsWithinWriteTimeout) {
  ASSERT_EQ(port_->SetTimeouts({100, 4, 100, 0, 200}), 0);
  const Bytes lots(8 << 20, 0xFF);
  std::size_t written = 0;
  const auto start = Steady::now();
  EXPECT_EQ(port_->Write(lots.data(), lots.size(), &written), 0);
  EXPECT_LT(written, lots.size());
  EXPECT_GE(MsSince(start), 190);
  EXPECT_LE(MsSince(start), 3000);
}

TEST_P(SocketPortTest, CloseIsAtOnceAndLaterCallsSayBadDescriptor) {
  const auto start = Steady::now();
  EXPECT_EQ(port_->Close(), 0);
  EXPECT_EQ(port_->Close(), 0);
  EXPECT_LE(MsSince(start), 100);
  EXPECT_EQ(port_->Configure(9600), EBADF);
  EXPECT_EQ(ReadFor(1).result, EBADF);
  port_->CancelWait();  // still harmless
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, SocketPortTest,
                         ::testing::Values(NetworkProtocol::RFC2217, NetworkProtocol::RAW_TCP),
                         [](const ::testing::TestParamInfo<NetworkProtocol>& protocol) {
                           return protocol.param == NetworkProtocol::RFC2217 ? "Rfc2217" : "RawTcp";
                         });

class ComPortWireTest : public SocketPortTest {
 protected:
  void SetUp() override {}
};

TEST_F(ComPortWireTest, OpenOffersComPortWaitsForDoAndSets8N1WithoutFlowControl) {
  Connect(NetworkProtocol::RFC2217);
  ASSERT_TRUE(test::WriteAll(server_.Get(), {IAC, DO, OPTION_COM_PORT, IAC, DO, 1}));
  ASSERT_EQ(port_->StartComPort(2000), 0);
  // clang-format off
  const Bytes expected{
      IAC, WILL, OPTION_COM_PORT,
      IAC, WILL, OPTION_BINARY,
      IAC, DO, OPTION_BINARY,
      IAC, DO, OPTION_SUPPRESS_GO_AHEAD,
      IAC, WONT, 1,                               // the answer to DO ECHO
      IAC, SB, OPTION_COM_PORT, 2, 8, IAC, SE,    // SET-DATASIZE 8
      IAC, SB, OPTION_COM_PORT, 3, 1, IAC, SE,    // SET-PARITY none
      IAC, SB, OPTION_COM_PORT, 4, 1, IAC, SE,    // SET-STOPSIZE 1
      IAC, SB, OPTION_COM_PORT, 5, 1, IAC, SE,    // SET-CONTROL no flow control out
      IAC, SB, OPTION_COM_PORT, 5, 14, IAC, SE};  // SET-CONTROL no flow control in
  // clang-format on
  EXPECT_EQ(ServerReceives(expected.size()), expected);
}

TEST_F(ComPortWireTest, OpenFailsWhenTheServerRefusesOrNeverAnswers) {
  Connect(NetworkProtocol::RFC2217);
  ASSERT_TRUE(test::WriteAll(server_.Get(), {IAC, DONT, OPTION_COM_PORT}));
  EXPECT_EQ(port_->StartComPort(2000), EPROTONOSUPPORT);

  Connect(NetworkProtocol::RFC2217);
  const auto start = Steady::now();
  EXPECT_EQ(port_->StartComPort(150), ETIMEDOUT);
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LE(MsSince(start), 2000);
}

TEST_F(ComPortWireTest, ConfigureSendsTheRateAndChecksTheAnswer) {
  const struct {
    Bytes answer;
    int result;
  } kCases[] = {
      {{IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x4B, 0, IAC, SE}, 0},          // 19200
      {{IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25, 0x80, IAC, SE}, EINVAL},  // 9600
      {{}, 0},  // no answer: taken at its word after the wait
  };
  for (const auto& each : kCases) {
    Connect(NetworkProtocol::RFC2217);
    ASSERT_TRUE(test::WriteAll(server_.Get(), each.answer) || each.answer.empty());
    EXPECT_EQ(port_->Configure(19200), each.result);
    EXPECT_EQ(ServerReceives(10), (Bytes{IAC, SB, OPTION_COM_PORT, 1, 0, 0, 0x4B, 0, IAC, SE}));
  }
  EXPECT_EQ(port_->Configure(14400), EINVAL);  // no rate of the table: nothing sent
}

TEST_F(ComPortWireTest, DataIsEscapedAndControlsAreCommands) {
  Connect(NetworkProtocol::RFC2217);
  ASSERT_EQ(port_->SetTimeouts({200, 4, 200, 4, 2000}), 0);
  const Bytes data{0x45, 0xFF, 0x00};
  std::size_t written = 0;
  ASSERT_EQ(port_->Write(data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 3U);
  EXPECT_EQ(ServerReceives(4), (Bytes{0x45, 0xFF, 0xFF, 0x00}));
  ASSERT_EQ(port_->SetRts(true), 0);
  ASSERT_EQ(port_->SetDtr(false), 0);
  ASSERT_EQ(port_->Purge(), 0);
  EXPECT_EQ(ServerReceives(21), (Bytes{IAC, SB, OPTION_COM_PORT, 5,  11, IAC, SE,  //
                                       IAC, SB, OPTION_COM_PORT, 5,  9,  IAC, SE,  //
                                       IAC, SB, OPTION_COM_PORT, 12, 3,  IAC, SE}));
  // The server's 0xFF 0xFF is one data byte; a notice in between is no data.
  ASSERT_TRUE(test::WriteAll(server_.Get(),
                             {0xFF, 0xFF, IAC, SB, OPTION_COM_PORT, 107, 0x30, IAC, SE, 0x01}));
  EXPECT_EQ(ReadFor(2).bytes, (Bytes{0xFF, 0x01}));
}

TEST_F(ComPortWireTest, RawTcpSendsNothingButTheData) {
  Connect(NetworkProtocol::RAW_TCP);
  ASSERT_EQ(port_->Configure(19200), 0);
  ASSERT_EQ(port_->SetRts(true), 0);
  ASSERT_EQ(port_->Purge(), 0);
  const Bytes data{0xFF, 0x00};
  std::size_t written = 0;
  ASSERT_EQ(port_->Write(data.data(), data.size(), &written), 0);
  EXPECT_EQ(ServerReceives(16), data);
}

TEST(NetworkPortOpenerTest, FailuresAreTheSystemsErrors) {
  CancelEvent cancel;
  std::unique_ptr<Port> port;
  NetworkPortOpener opener;
  // A loopback port nothing listens on: bound, never listening.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_EQ(opener.Open("rfc2217://" + closed, cancel, &port), ECONNREFUSED);
  EXPECT_EQ(opener.Open("tcp://" + closed, cancel, &port), ECONNREFUSED);
  ::close(bound);
  EXPECT_EQ(opener.Open("tcp://host:0", cancel, &port), EINVAL);
  EXPECT_EQ(opener.Open("/dev/ttyS0", cancel, &port), EINVAL);

  cancel.Cancel();
  EXPECT_EQ(opener.Open("tcp://" + closed, cancel, &port), ECANCELED);
  cancel.Reset();
  EXPECT_EQ(opener.Open("tcp://" + closed, cancel, &port), ECONNREFUSED);
  EXPECT_EQ(port, nullptr);
}

// A server that takes the connection but never answers the telnet offer: the
// open waits in the negotiation until its terminal shuts down, and then ends
// at once, long before the connect time-out; another terminal's event on the
// same opener is not touched.
TEST(NetworkPortOpenerTest, TheTerminalsCancelEndsANegotiationUnderWay) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listening, 4), 0);  // the kernel completes the handshake; nobody answers
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string target = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  NetworkPortOpener opener;
  CancelEvent shut_down;
  CancelEvent other_terminal;
  std::unique_ptr<Port> port;
  std::thread canceller([&shut_down] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shut_down.Cancel();
  });
  const auto start = Steady::now();
  const int opened = opener.Open(target, shut_down, &port);
  const long elapsed = MsSince(start);
  canceller.join();
  ::close(listening);
  EXPECT_EQ(opened, ECANCELED);
  EXPECT_EQ(port, nullptr);
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, static_cast<long>(CONNECT_TIMEOUT_MS) - 1000)
      << "the negotiation waited for its time-out instead of the cancel";
  EXPECT_FALSE(other_terminal.Cancelled());
}

TEST(TargetPortOpenerTest, DispatchesByTheTargetsKind) {
  CancelEvent cancel;
  std::unique_ptr<Port> port;
  // A device path reaches the device opener (a pty opens), a bad target none.
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  ASSERT_EQ(TestOpeners().any.Open(pty.slave_path, cancel, &port), 0);
  EXPECT_NE(dynamic_cast<PosixPort*>(port.get()), nullptr);
  port.reset();
  EXPECT_EQ(TestOpeners().any.Open("ttyUSB0", cancel, &port), EINVAL);
  EXPECT_EQ(TestOpeners().any.Open("serial://x:1", cancel, &port), EINVAL);
  EXPECT_EQ(port, nullptr);
}

}  // namespace
}  // namespace kx7
