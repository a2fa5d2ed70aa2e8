// The network port against a real ser2net, with a pseudo-terminal behind it
// whose master plays the serial line's far end. Real time: the bounds are
// generous and say which rule ended a wait, never how fast.
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "port/network_port.h"
#include "port/pty_pair.h"
#include "support/ser2net_server.h"

namespace kx7 {
namespace {

// The openers of the test program, as a composition root makes them.
LineOpeners& TestOpeners() {
  static LineOpeners openers;
  return openers;
}

using Bytes = std::vector<std::uint8_t>;
using test::Ser2NetAccepter;

constexpr auto SETTLE = std::chrono::seconds(10);

// The rate the device server set on the line: what the pty's slave says.
speed_t LineSpeed(int slave) {
  termios settings{};
  if (::tcgetattr(slave, &settings) != 0) return B0;
  return ::cfgetospeed(&settings);
}

bool WaitForSpeed(int slave, speed_t speed) {
  const auto give_up = std::chrono::steady_clock::now() + SETTLE;
  while (LineSpeed(slave) != speed) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Bytes ReadFromPort(Port& port, std::size_t n) {
  Bytes bytes(n);
  const PortIoResult got = port.Read(bytes.data(), n);
  EXPECT_EQ(got.error, std::error_code());
  bytes.resize(got.bytes);
  return bytes;
}

class Ser2NetPortTest : public ::testing::TestWithParam<Ser2NetAccepter> {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::OpenPtyPair(&pty_), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty_.slave.Get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty_.slave.Get(), TCSANOW, &raw), 0);
    const std::string failure = server_.Start(pty_.slave_path, GetParam());
    ASSERT_EQ(failure, "");
  }

  std::string Target() const {
    return GetParam() == Ser2NetAccepter::RFC2217 ? server_.Rfc2217Target() : server_.TcpTarget();
  }

  void OpenPort() {
    PortOpenResult opened = TestOpeners().any.Open(Target(), cancel_);
    ASSERT_EQ(opened.error, std::error_code()) << Target();
    port_ = std::move(opened.port);
    ASSERT_EQ(port_->Configure(9600), std::error_code());
    ASSERT_EQ(port_->SetTimeouts({500, 4, 500, 4, 2000}), std::error_code());
  }

  test::PtyPair pty_;
  test::Ser2NetServer server_;
  CancelEvent cancel_;  // outlives the port
  std::unique_ptr<Port> port_;
};

TEST_P(Ser2NetPortTest, EveryByteValuePassesBothWaysUnchanged) {
  OpenPort();
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  // 0xFF twice in a row and a CR NUL: the telnet escapes and NVT's CR rule.
  all.insert(all.end(), {0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A});
  const PortIoResult written = port_->Write(all.data(), all.size());
  ASSERT_EQ(written.error, std::error_code());
  EXPECT_EQ(written.bytes, all.size());
  EXPECT_EQ(test::ReadUpTo(pty_.master.Get(), all.size(), 3000), all);

  ASSERT_TRUE(test::WriteAll(pty_.master.Get(), all));
  EXPECT_EQ(ReadFromPort(*port_, all.size()), all);
}

TEST_P(Ser2NetPortTest, ConnectionDroppedByTheServerEndsTheReadWithAnError) {
  OpenPort();
  server_.Stop();
  std::uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->Read(&byte, 1).error, std::errc::io_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // The server back on the same port: the next open succeeds.
  ASSERT_EQ(server_.Start(pty_.slave_path, GetParam()), "");
  port_.reset();
  OpenPort();
}

INSTANTIATE_TEST_SUITE_P(BothAccepters, Ser2NetPortTest,
                         ::testing::Values(Ser2NetAccepter::RFC2217, Ser2NetAccepter::RAW_TCP),
                         [](const ::testing::TestParamInfo<Ser2NetAccepter>& accepter) {
                           return accepter.param == Ser2NetAccepter::RFC2217 ? "Rfc2217" : "RawTcp";
                         });

// A ser2net whose serial device cannot be opened says so in a line and
// closes: that line is the failure's detail, whichever step meets the close.
TEST_P(Ser2NetPortTest, TheServersRefusalIsHeardInItsOwnWords) {
  test::Ser2NetServer refusing;
  ASSERT_EQ(refusing.Start("/dev/kx7-no-such-serial-device", GetParam()), "");
  const std::string target =
      GetParam() == Ser2NetAccepter::RFC2217 ? refusing.Rfc2217Target() : refusing.TcpTarget();
  CancelEvent cancel;
  PortOpenResult opened = TestOpeners().any.Open(target, cancel);
  std::error_code& error = opened.error;
  PortFailureDetail& detail = opened.detail;
  if (!error) {
    Port& port = *opened.port;
    ASSERT_EQ(port.SetTimeouts({500, 4, 500, 4, 2000}), std::error_code());
    error = port.Configure(9600);
    if (!error) error = port.Purge();
    std::uint8_t bytes[64];
    for (int i = 0; i < 20 && !error; ++i) error = port.Read(bytes, sizeof bytes).error;
    detail = port.FailureDetail();
  }
  EXPECT_EQ(error, std::errc::io_error);
  EXPECT_EQ(detail.far_end_words.rfind("Device open failure", 0), 0U) << detail.far_end_words;
}

// What only RFC 2217 does: the rate and the purge reach the server's line.
class Ser2NetComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::OpenPtyPair(&pty_), 0);
    ASSERT_EQ(server_.Start(pty_.slave_path, Ser2NetAccepter::RFC2217), "");
    PortOpenResult opened = TestOpeners().any.Open(server_.Rfc2217Target(), cancel_);
    ASSERT_EQ(opened.error, std::error_code());
    port_ = std::move(opened.port);
  }
  test::PtyPair pty_;
  test::Ser2NetServer server_;
  CancelEvent cancel_;  // outlives the port
  std::unique_ptr<Port> port_;
};

TEST_F(Ser2NetComPortTest, ConfigureSetsTheRateOfTheServersLineAnd8N1) {
  for (const auto& [baud, speed] : {std::pair<std::int32_t, speed_t>{19200, B19200},
                                    std::pair<std::int32_t, speed_t>{9600, B9600}}) {
    ASSERT_EQ(port_->Configure(baud), std::error_code()) << baud;
    EXPECT_TRUE(WaitForSpeed(pty_.slave.Get(), speed)) << baud;
  }
  termios settings{};
  ASSERT_EQ(::tcgetattr(pty_.slave.Get(), &settings), 0);
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0U);
  EXPECT_EQ(port_->Configure(12345), std::errc::invalid_argument);
}

TEST_F(Ser2NetComPortTest, ModemLinesOfAPtyNeverHoldTheCallerUp) {
  // ser2net never answers SET-CONTROL for a pseudo-terminal.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->SetRts(true), std::error_code());
  EXPECT_EQ(port_->SetDtr(false), std::error_code());
  EXPECT_EQ(port_->ClearBreak(), std::error_code());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CONTROL_SEND_MS));
  // The line still works after them.
  ASSERT_EQ(port_->SetTimeouts({500, 4, 500, 4, 2000}), std::error_code());
  const Bytes ping{0x45, 0xFF, 0x01};
  ASSERT_EQ(port_->Write(ping.data(), ping.size()).error, std::error_code());
  EXPECT_EQ(test::ReadUpTo(pty_.master.Get(), ping.size(), 3000), ping);
}

TEST_F(Ser2NetComPortTest, PurgeDropsWhatWaitsForTheTerminal) {
  ASSERT_EQ(port_->Configure(9600), std::error_code());
  ASSERT_EQ(port_->SetTimeouts({200, 4, 200, 4, 2000}), std::error_code());
  ASSERT_TRUE(test::WriteAll(pty_.master.Get(), Bytes{1, 2, 3}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it reaches our socket
  ASSERT_EQ(port_->Purge(), std::error_code());
  EXPECT_EQ(ReadFromPort(*port_, 3), Bytes{});
  ASSERT_TRUE(test::WriteAll(pty_.master.Get(), Bytes{4}));
  EXPECT_EQ(ReadFromPort(*port_, 1), Bytes{4});
}

}  // namespace
}  // namespace kx7
