// The terminal against the virtual controller over each transport a user
// has, end to end and in real time, written once: the controller's
// pseudo-terminal as a device path, the same behind a real ser2net speaking
// RFC 2217 (rfc2217://), and behind ser2net as raw TCP (tcp://, which cannot
// set the line's rate). The terminal is built as the window builds it, on the
// openers that take every kind of target. The test thread plays the front
// end: the terminal owns the display, keys go into the mailbox as the tick
// stores them.
//
// Every wait polls with a generous bound; nothing here measures speed.
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_server.h"
#include "display/display_buffer.h"
#include "e2e/exchange_log.h"
#include "panel/keys.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/ser2net_server.h"
#include "support/wait_for.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

using test::Ser2NetAccepter;
using test::WaitFor;
using Bytes = std::vector<std::uint8_t>;
using Image = std::array<std::uint8_t, DISPLAY_IMAGE_BYTES>;

// The rate change to 19200 baud at station 0: its CRC ends in 0xFF.
const Bytes SWITCH_TO_19200{0x45, 0x09, 0x20, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x61, 0xFF};

struct Transport {
  const char* name;
  bool through_ser2net;
  Ser2NetAccepter accepter;  // with ser2net
  bool sets_rate;            // the terminal can change the line's rate
};

// Names the transport in a failure message and in the test's name.
void PrintTo(const Transport& transport, std::ostream* out) {
  *out << transport.name;
}

const Transport TRANSPORTS[] = {
    {"Device", false, Ser2NetAccepter::RFC2217, true},
    {"Rfc2217", true, Ser2NetAccepter::RFC2217, true},
    {"RawTcp", true, Ser2NetAccepter::RAW_TCP, false},
};

class TerminalOverTransport : public ::testing::TestWithParam<Transport> {
 protected:
  void TearDown() override {
    if (terminal_) terminal_->Shutdown();
    ser2net_.Stop();
    server_.Stop();
  }

  void Run(std::uint8_t baud_index = 0) {
    settings_.Defaults();
    settings_.Modify([&](SettingsRecord& record) {
      record.baud_index = baud_index;
      record.station_id = 0;
      record.com_port = 0;
    });
    terminal_ = std::make_unique<Terminal>(settings_, openers_.any, clock_);
    terminal_->status.SetTerminalActive(true);  // no setup menu runs
    server_.SetExchangeObserver(traffic_.Observer());
    ASSERT_NO_FATAL_FAILURE(LineUp());
    ASSERT_FALSE(terminal_->Start());
  }

  // The line there (again): the controller and, for a network transport,
  // ser2net in front of it; the terminal's device follows.
  void LineUp() {
    if (!server_.Running()) {
      const Outcome started = server_.Start({});
      ASSERT_TRUE(started.ok()) << started.text;
    }
    if (!GetParam().through_ser2net) {
      terminal_->SetDevice(server_.SlavePath());
      return;
    }
    ASSERT_EQ(ser2net_.Start(server_.SlavePath(), GetParam().accepter), "");
    terminal_->SetDevice(GetParam().accepter == Ser2NetAccepter::RFC2217 ? ser2net_.Rfc2217Target()
                                                                         : ser2net_.TcpTarget());
  }
  // The line gone: the device server, or the device itself.
  void LineDown() {
    if (GetParam().through_ser2net) {
      ser2net_.Stop();
    } else {
      server_.Stop();
    }
  }

  Image Shown() {
    const DisplayBuffer display = terminal_->DisplayNow();
    Image shown{};
    std::memcpy(shown.data(), &display, DISPLAY_IMAGE_HEADER_BYTES);
    std::memcpy(shown.data() + DISPLAY_IMAGE_CELLS_OFFSET, display.cells, sizeof display.cells);
    return shown;
  }
  bool LinkUp() { return terminal_->status.LinkUp(); }
  bool MirrorsLastImage() {
    return server_.Stats().display_images > 0 && Shown() == server_.LastDisplayImage();
  }

  test::SettingsSandbox sandbox_;
  Settings settings_{sandbox_.ConfigFolder()};
  LineOpeners openers_;
  SystemClock clock_;
  test::ExchangeLog traffic_;  // outlives the server that reports to it
  ControllerServer server_;
  test::Ser2NetServer ser2net_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_P(TerminalOverTransport, ConnectsAt9600AndMirrorsTheDisplayByteForByteAsItChanges) {
  Run();
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && MirrorsLastImage(); }));
  EXPECT_EQ(server_.Stats().rate, 9600);
  EXPECT_EQ(server_.Stats().wrong_rate_bytes, 0U);  // no rate search
  EXPECT_EQ(server_.Stats().garbage_bytes, 0U);
  // The demo's counter runs once a second: a newer image is mirrored too.
  const Image first = Shown();
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage() && Shown() != first; }));
}

// Settings at 19200 with the controller at 9600: where the terminal can set
// the rate it searches, finds the controller at 9600 and switches it (the
// switch, whose CRC ends in 0xFF, goes out whole at 9600, its reply too);
// over raw TCP nothing sets a rate, the line stays at ser2net's 9600 and the
// terminal connects there.
TEST_P(TerminalOverTransport, SettingsAt19200MeetAControllerAt9600) {
  Run(/*baud_index=*/1);
  const std::int32_t expected = GetParam().sets_rate ? 19200 : 9600;
  ASSERT_TRUE(WaitFor([&] {
    return LinkUp() && server_.Stats().rate == expected && server_.Stats().display_images > 0;
  }));
  bool switched = false;
  for (const ControllerExchange& exchange : traffic_.Exchanges()) {
    if (exchange.request != SWITCH_TO_19200) continue;
    switched = true;
    EXPECT_EQ(exchange.rate, 9600);  // the reply still goes out at the old rate
    EXPECT_TRUE(exchange.reply_complete);
  }
  if (GetParam().sets_rate) {
    EXPECT_GT(server_.Stats().wrong_rate_bytes, 0U) << "the first tries went out at 19200";
    EXPECT_TRUE(switched);
  } else {
    EXPECT_EQ(server_.Stats().wrong_rate_bytes, 0U);
  }
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
}

TEST_P(TerminalOverTransport, AKeyArrivesOnceAndItsPageIsMirrored) {
  Run();
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  terminal_->keys.Store(KEY_DOWN);
  ASSERT_TRUE(
      WaitFor([&] { return server_.Stats().demo_keys == 1 && terminal_->keys.Stored() == 0; }));
  EXPECT_EQ(server_.Stats().demo_last_key, KEY_DOWN);
  EXPECT_EQ(server_.Stats().demo_page, DemoPage::SETPOINT);
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  EXPECT_EQ(server_.Stats().demo_keys, 1U);
}

TEST_P(TerminalOverTransport, ReconnectsByItselfWhenTheLineIsBack) {
  Run();
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  const std::uint32_t connections = terminal_->status.Report().connections;
  LineDown();
  ASSERT_TRUE(WaitFor([&] { return !LinkUp(); }));
  ASSERT_NO_FATAL_FAILURE(LineUp());
  const std::uint32_t images = server_.Stats().display_images;
  ASSERT_TRUE(WaitFor(
      [&] { return LinkUp() && server_.Stats().display_images > images && MirrorsLastImage(); }));
  EXPECT_GT(terminal_->status.Report().connections, connections);
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, TerminalOverTransport, ::testing::ValuesIn(TRANSPORTS),
                         [](const ::testing::TestParamInfo<Transport>& each) {
                           return std::string(each.param.name);
                         });

}  // namespace
}  // namespace kx7
