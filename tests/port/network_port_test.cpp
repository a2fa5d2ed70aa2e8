// The network port over a socket pair, whose other end plays the server:
// the time-out block, cancelling, a dropped connection, the telnet bytes on
// the wire; and the opener's failures. Timed cases have generous bounds;
// they check which rule ended a wait, not its precision.
#include "port/network_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  std::error_code result;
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
    TimedRead read{{}, Bytes(n), 0};
    const auto start = Steady::now();
    const PortIoResult got = port_->Read(read.bytes.data(), n);
    read.result = got.error;
    read.elapsed_ms = MsSince(start);
    read.bytes.resize(got.bytes);
    return read;
  }

  Bytes ServerReceives(std::size_t n) { return test::ReadUpTo(server_.Get(), n, 2000); }

  UniqueFd server_;
  std::unique_ptr<NetworkPort> port_;
};

TEST_P(SocketPortTest, ReadOnSilentLineEndsAfterTotalTimeout) {
  ASSERT_EQ(port_->SetTimeouts({100, 4, 100, 4, 2000}), std::error_code());
  const TimedRead read = ReadFor(2);  // 100 + 4 * 2 ms
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_GE(read.elapsed_ms, 100);
  EXPECT_LE(read.elapsed_ms, 1000);
}

TEST_P(SocketPortTest, PauseAfterFirstByteEndsReadAfterInterval) {
  ASSERT_EQ(port_->SetTimeouts({50, 0, 5000, 4, 2000}), std::error_code());
  ASSERT_TRUE(test::WriteAll(server_.Get(), {0x41}));
  const TimedRead read = ReadFor(10);
  EXPECT_EQ(read.result, std::error_code());
  EXPECT_EQ(read.bytes, Bytes{0x41});
  EXPECT_GE(read.elapsed_ms, 45);
  EXPECT_LE(read.elapsed_ms, 4000);  // far below the total of 5000 ms
}

TEST_P(SocketPortTest, CancelWaitFromAnotherThreadEndsReadAtOnceAndStays) {
  ASSERT_EQ(port_->SetTimeouts({}), std::error_code());  // no limit: only the cancel ends it
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port_->CancelWait();
  });
  const TimedRead cancelled = ReadFor(1);
  canceller.join();
  EXPECT_EQ(cancelled.result, std::errc::operation_canceled);
  EXPECT_LE(cancelled.elapsed_ms, 5000);
  EXPECT_EQ(ReadFor(1).result, std::errc::operation_canceled);
  const std::uint8_t byte = 1;
  EXPECT_EQ(port_->Write(&byte, 1).error, std::errc::operation_canceled);
}

TEST_P(SocketPortTest, ConnectionClosedByTheServerIsAnErrorAfterItsBytes) {
  ASSERT_EQ(port_->SetTimeouts({3000, 4, 3000, 4, 2000}), std::error_code());
  ASSERT_TRUE(test::WriteAll(server_.Get(), {0x07}));
  server_.Reset();
  EXPECT_EQ(ReadFor(1).bytes, Bytes{0x07});
  const TimedRead gone = ReadFor(1);
  EXPECT_EQ(gone.result, std::errc::io_error);
  EXPECT_LE(gone.elapsed_ms, 2000);  // not the 3000 ms time-out
  const std::uint8_t byte = 1;
  EXPECT_EQ(port_->Write(&byte, 1).error, std::errc::io_error);
}

TEST_P(SocketPortTest, WriteToAServerThatTakesNothingEndsWithinWriteTimeout) {
  ASSERT_EQ(port_->SetTimeouts({100, 4, 100, 0, 200}), std::error_code());
  const Bytes lots(8 << 20, 0xFF);
  const auto start = Steady::now();
  const PortIoResult written = port_->Write(lots.data(), lots.size());
  EXPECT_EQ(written.error, std::error_code());
  EXPECT_LT(written.bytes, lots.size());
  EXPECT_GE(MsSince(start), 190);
  EXPECT_LE(MsSince(start), 3000);
}

TEST_P(SocketPortTest, CloseIsAtOnceAndLaterCallsSayBadDescriptor) {
  const auto start = Steady::now();
  EXPECT_EQ(port_->Close(), std::error_code());
  EXPECT_EQ(port_->Close(), std::error_code());
  EXPECT_LE(MsSince(start), 100);
  EXPECT_EQ(port_->Configure(9600), std::errc::bad_file_descriptor);
  EXPECT_EQ(ReadFor(1).result, std::errc::bad_file_descriptor);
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
  ASSERT_EQ(port_->StartComPort(2000), std::error_code());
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
  EXPECT_EQ(port_->StartComPort(2000), std::errc::protocol_not_supported);

  // A wait cut short by the connect's time is a time-out; a port silent
  // for a second speaks no telnet.
  Connect(NetworkProtocol::RFC2217);
  const auto start = Steady::now();
  EXPECT_EQ(port_->StartComPort(150), std::errc::timed_out);
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LE(MsSince(start), 2000);

  Connect(NetworkProtocol::RFC2217);
  ASSERT_TRUE(test::WriteAll(server_.Get(), {'l', 'o', 'g', 'i', 'n', ':', ' '}));
  EXPECT_EQ(port_->StartComPort(1200), std::errc::protocol_not_supported);
}

TEST_F(ComPortWireTest, ConfigureSendsTheRateAndChecksTheAnswer) {
  const struct {
    Bytes answer;
    std::error_code result;
  } kCases[] = {
      {{IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x4B, 0, IAC, SE}, {}},  // 19200
      {{IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25, 0x80, IAC, SE},
       std::make_error_code(std::errc::invalid_argument)},  // 9600
      {{}, {}},  // no answer: taken at its word after the wait
  };
  for (const auto& each : kCases) {
    Connect(NetworkProtocol::RFC2217);
    ASSERT_TRUE(test::WriteAll(server_.Get(), each.answer) || each.answer.empty());
    EXPECT_EQ(port_->Configure(19200), each.result);
    // A wrong answer tells what the server set instead.
    EXPECT_EQ(port_->FailureDetail().rate_asked, !each.result ? 0U : 19200U);
    EXPECT_EQ(port_->FailureDetail().rate_answered, !each.result ? 0U : 9600U);
    EXPECT_EQ(ServerReceives(10), (Bytes{IAC, SB, OPTION_COM_PORT, 1, 0, 0, 0x4B, 0, IAC, SE}));
  }
  EXPECT_EQ(port_->Configure(14400),
            std::errc::invalid_argument);  // no rate of the table: nothing sent
}

TEST_F(ComPortWireTest, DataIsEscapedAndControlsAreCommands) {
  Connect(NetworkProtocol::RFC2217);
  ASSERT_EQ(port_->SetTimeouts({200, 4, 200, 4, 2000}), std::error_code());
  const Bytes data{0x45, 0xFF, 0x00};
  const PortIoResult written = port_->Write(data.data(), data.size());
  ASSERT_EQ(written.error, std::error_code());
  EXPECT_EQ(written.bytes, 3U);
  EXPECT_EQ(ServerReceives(4), (Bytes{0x45, 0xFF, 0xFF, 0x00}));
  ASSERT_EQ(port_->SetRts(true), std::error_code());
  ASSERT_EQ(port_->SetDtr(false), std::error_code());
  ASSERT_EQ(port_->Purge(), std::error_code());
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
  ASSERT_EQ(port_->Configure(19200), std::error_code());
  ASSERT_EQ(port_->SetRts(true), std::error_code());
  ASSERT_EQ(port_->Purge(), std::error_code());
  const Bytes data{0xFF, 0x00};
  ASSERT_EQ(port_->Write(data.data(), data.size()).error, std::error_code());
  EXPECT_EQ(ServerReceives(16), data);
}

// A server that sends `pattern` again and again for `for_ms` (or until
// stopped), as fast as the socket takes it, and reads nothing.
class Flood {
 public:
  Flood(int socket, Bytes pattern, int for_ms) : socket_(socket) {
    thread_ = std::thread([this, pattern = std::move(pattern), for_ms] {
      Bytes block;
      while (block.size() < 16384) block.insert(block.end(), pattern.begin(), pattern.end());
      const auto end = Steady::now() + std::chrono::milliseconds(for_ms);
      while (!stop_ && Steady::now() < end) {
        const ssize_t went = ::send(socket_, block.data(), block.size(), MSG_NOSIGNAL);
        if (went < 0 && errno != EAGAIN && errno != EINTR) break;
        if (went < 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  int socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a flooded port may hold at the most.
constexpr std::size_t HELD_BOUND = MAX_UNREAD + MAX_UNSENT + 2 * 512 + 4096;

struct FloodCase {
  const char* name;
  Bytes pattern;
};

class FloodTest : public SocketPortTest {
 protected:
  void SetUp() override {}
};

TEST_F(FloodTest, AFloodingServerNeitherGrowsThePortNorHoldsUpAPurgeOrARead) {
  const FloodCase cases[] = {
      {"random bytes", {0x13, 0xA7, 0x00, 0x5C, 0xFE, 0x81, 0x42, 0x0D}},
      {"doubled 0xFF", {IAC, IAC}},
      {"option requests", {IAC, DO, 1, IAC, WILL, 5, IAC, DONT, 0}},
      {"subnegotiations", {IAC, SB, OPTION_COM_PORT, 107, 0x30, IAC, SE}},
  };
  for (const NetworkProtocol protocol : {NetworkProtocol::RFC2217, NetworkProtocol::RAW_TCP}) {
    for (const FloodCase& each : cases) {
      SCOPED_TRACE(std::string(each.name) +
                   (protocol == NetworkProtocol::RFC2217 ? " rfc2217" : " raw"));
      Connect(protocol);
      ASSERT_EQ(port_->SetTimeouts({50, 1, 100, 4, 300}), std::error_code());
      Flood flood(server_.Get(), each.pattern, 4000);
      const auto start = Steady::now();
      EXPECT_EQ(port_->Purge(), std::error_code());
      EXPECT_LT(MsSince(start), 1000);  // the flood lasts 4000 ms
      EXPECT_LE(port_->BytesHeld(), HELD_BOUND);
      for (int i = 0; i < 4; ++i) {
        const TimedRead read = ReadFor(64);
        EXPECT_EQ(read.result, std::error_code());
        EXPECT_LE(read.elapsed_ms, 1000);
        EXPECT_LE(port_->BytesHeld(), HELD_BOUND);
      }
      const std::uint8_t frame[] = {0x02, 0x10, 0x20};
      const auto write_start = Steady::now();
      EXPECT_EQ(port_->Write(frame, sizeof frame).error, std::error_code());
      EXPECT_LE(MsSince(write_start), 1000);
      EXPECT_LE(port_->BytesHeld(), HELD_BOUND);
    }
  }
}

TEST_F(FloodTest, OptionFloodBeforeTheAgreementIsBoundedAndEndsWithTheConnectTimeout) {
  Connect(NetworkProtocol::RFC2217);
  Flood flood(server_.Get(), {IAC, WILL, 7, 0x55, IAC, IAC}, 5000);
  const auto start = Steady::now();
  EXPECT_EQ(port_->StartComPort(1500), std::errc::protocol_not_supported);
  EXPECT_LE(MsSince(start), 3000);
  EXPECT_LE(port_->BytesHeld(), HELD_BOUND);
}

// The far end's last line before it closes: a device server's refusal.
TEST_P(SocketPortTest, TheServersLastLineBeforeItClosesIsItsWords) {
  const std::string long_line(300, 'x');
  const struct {
    std::string sent;
    std::string words;
  } cases[] = {
      {"Port's device already in use\r\n", "Port's device already in use"},
      {"banner\r\nDevice open failure: Value or file not found\r\n",
       "Device open failure: Value or file not found"},
      {"no line end", ""},
      {std::string("\x02\x80\x01\r\n", 5), ""},  // a binary tail is no text
      {"1234\r\n", ""},                          // no word in it
      {long_line + "\n", std::string(197, 'x') + "..."},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.sent);
    Connect(GetParam());
    ASSERT_EQ(port_->SetTimeouts({500, 4, 500, 4, 500}), std::error_code());
    ASSERT_TRUE(test::WriteAll(server_.Get(), Bytes(each.sent.begin(), each.sent.end())));
    EXPECT_TRUE(port_->FailureDetail().far_end_words.empty());  // the line is not over yet
    server_.Reset();
    std::error_code result;
    for (int i = 0; i < 50 && !result; ++i) result = ReadFor(64).result;
    EXPECT_EQ(result, std::errc::io_error);
    EXPECT_EQ(port_->FailureDetail().far_end_words, each.words);
  }
}

// An open that is to fail: its error, an errno value of the generic
// category as every port failure is; it hands out no port.
std::error_code OpenFailure(PortOpener& opener, const std::string& target,
                            const CancelEvent& cancel) {
  const PortOpenResult opened = opener.Open(target, cancel);
  EXPECT_EQ(opened.error.category(), std::generic_category()) << target;
  EXPECT_EQ(opened.port, nullptr) << target;
  return opened.error;
}

TEST(NetworkPortOpenerTest, FailuresAreTheSystemsErrors) {
  CancelEvent cancel;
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
  EXPECT_EQ(OpenFailure(opener, "rfc2217://" + closed, cancel), std::errc::connection_refused);
  EXPECT_EQ(OpenFailure(opener, "tcp://" + closed, cancel), std::errc::connection_refused);
  ::close(bound);
  EXPECT_EQ(OpenFailure(opener, "tcp://host:0", cancel), std::errc::invalid_argument);
  EXPECT_EQ(OpenFailure(opener, "/dev/ttyS0", cancel), std::errc::invalid_argument);

  cancel.Cancel();
  EXPECT_EQ(OpenFailure(opener, "tcp://" + closed, cancel), std::errc::operation_canceled);
  cancel.Reset();
  EXPECT_EQ(OpenFailure(opener, "tcp://" + closed, cancel), std::errc::connection_refused);
}

// A loopback port that listens; Accept() takes one client.
class Listener {
 public:
  Listener() {
    socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(socket_.Get(), 4) == 0 &&
        ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  std::uint16_t Port() const { return port_; }
  UniqueFd Accept() const {
    return UniqueFd(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

TEST(NetworkPortOpenerTest, AServerThatRefusesInWordsIsHeard) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  std::thread server([&] {
    const UniqueFd client = listener.Accept();
    test::WriteAll(client.Get(), {IAC, WILL, OPTION_SUPPRESS_GO_AHEAD});
    const std::string words = "Port's device already in use\r\n";
    test::WriteAll(client.Get(), Bytes(words.begin(), words.end()));
    // Ended as a device server ends it: its side shut, what the terminal
    // answered read until the terminal hangs up. A close with the answer
    // still unread would reset the connection, and a reset may take the
    // words from the terminal before it read them.
    ::shutdown(client.Get(), SHUT_WR);
    std::uint8_t answer[256];
    while (::read(client.Get(), answer, sizeof answer) > 0) {
    }
  });
  NetworkPortOpener opener;
  CancelEvent cancel;
  const PortOpenResult opened =
      opener.Open("rfc2217://127.0.0.1:" + std::to_string(listener.Port()), cancel);
  EXPECT_EQ(opened.error, std::errc::io_error);
  server.join();
  EXPECT_EQ(opened.detail.far_end_words, "Port's device already in use");
  EXPECT_EQ(opened.port, nullptr);
}

// A resolver that hangs until released, as one behind a dead name server.
class HangingResolver {
 public:
  NameResolver Function() {
    return [this](const char*, const char*, const addrinfo*, addrinfo**) {
      std::unique_lock hold(lock_);
      ++calls_;
      called_.notify_all();
      released_.wait(hold, [this] { return release_; });
      --calls_;
      called_.notify_all();
      return EAI_NONAME;
    };
  }
  void Release() {
    std::unique_lock hold(lock_);
    release_ = true;
    released_.notify_all();
    called_.wait(hold, [this] { return calls_ == 0; });
  }
  int Calls() {
    std::lock_guard hold(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  std::condition_variable called_;
  int calls_ = 0;
  bool release_ = false;
};

TEST(NetworkPortOpenerTest, AHangingResolutionIsLeftBehindOnCancelAndAfterTheConnectTime) {
  HangingResolver resolver;
  NetworkPortOpener opener(resolver.Function());
  CancelEvent cancel;

  // The terminal's shut-down ends the open at once.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Cancel();
  });
  auto start = Steady::now();
  EXPECT_EQ(OpenFailure(opener, "tcp://plc-line.example:4001", cancel),
            std::errc::operation_canceled);
  EXPECT_LE(MsSince(start), 1500);
  canceller.join();
  cancel.Reset();

  // Without a cancel: the name server did not answer within the connect time.
  start = Steady::now();
  EXPECT_EQ(OpenFailure(opener, "tcp://plc-line.example:4001", cancel),
            std::errc::resource_unavailable_try_again);
  EXPECT_GE(MsSince(start), static_cast<long>(CONNECT_TIMEOUT_MS) - 50);
  EXPECT_LE(MsSince(start), static_cast<long>(CONNECT_TIMEOUT_MS) + 1500);

  // Resolutions left behind are bounded: beyond them an open fails at once
  // without another.
  for (int i = resolver.Calls(); i < MAX_RESOLVING; ++i) {
    std::thread shut_down([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancel.Cancel();
    });
    EXPECT_EQ(OpenFailure(opener, "tcp://plc-line.example:4001", cancel),
              std::errc::operation_canceled);
    shut_down.join();
    cancel.Reset();
  }
  EXPECT_EQ(resolver.Calls(), MAX_RESOLVING);
  start = Steady::now();
  EXPECT_EQ(OpenFailure(opener, "tcp://plc-line.example:4001", cancel),
            std::errc::resource_unavailable_try_again);
  EXPECT_LE(MsSince(start), 500);
  EXPECT_EQ(resolver.Calls(), MAX_RESOLVING);

  // Once they end, names resolve again (this one does not exist).
  resolver.Release();
  EXPECT_EQ(OpenFailure(opener, "tcp://plc-line.example:4001", cancel),
            std::errc::address_not_available);
}

TEST(NetworkPortOpenerTest, ANameIsResolvedByTheSystemResolver) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  NetworkPortOpener opener;
  CancelEvent cancel;
  const PortOpenResult opened =
      opener.Open("tcp://localhost:" + std::to_string(listener.Port()), cancel);
  ASSERT_EQ(opened.error, std::error_code());
  EXPECT_NE(opened.port, nullptr);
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
  std::thread canceller([&shut_down] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shut_down.Cancel();
  });
  const auto start = Steady::now();
  const PortOpenResult opened = opener.Open(target, shut_down);
  const long elapsed = MsSince(start);
  canceller.join();
  ::close(listening);
  EXPECT_EQ(opened.error, std::errc::operation_canceled);
  EXPECT_EQ(opened.port, nullptr);
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, static_cast<long>(CONNECT_TIMEOUT_MS) - 1000)
      << "the negotiation waited for its time-out instead of the cancel";
  EXPECT_FALSE(other_terminal.Cancelled());
}

TEST(TargetPortOpenerTest, DispatchesByTheTargetsKind) {
  CancelEvent cancel;
  // A device path reaches the device opener (a pty opens), a bad target none.
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  PortOpenResult device = TestOpeners().any.Open(pty.slave_path, cancel);
  ASSERT_EQ(device.error, std::error_code());
  EXPECT_NE(dynamic_cast<PosixPort*>(device.port.get()), nullptr);
  device.port.reset();
  for (const char* bad : {"ttyUSB0", "serial://x:1"}) {
    const PortOpenResult refused = TestOpeners().any.Open(bad, cancel);
    EXPECT_EQ(refused.error, std::errc::invalid_argument) << bad;
    EXPECT_EQ(refused.port, nullptr) << bad;
  }
}

}  // namespace
}  // namespace kx7
