// The terminal against the virtual controller through a real ser2net, end to
// end and in real time: the worker thread, transfer engine and link on one
// side, opening COM1 as rfc2217:// (or tcp://) to ser2net on loopback; ser2net
// with the controller's pseudo-terminal as its serial device on the other.
// The controller reads the rate ser2net sets on that pseudo-terminal, so a
// rate the terminal asks for over RFC 2217 is the rate the controller sees.
//
// Every wait polls with a generous bound; nothing here measures speed.
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

using test::WaitFor;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Image = std::array<std::uint8_t, DISPLAY_IMAGE_BYTES>;
using test::Ser2NetAccepter;

// The rate change to 19200 baud at station 0: its CRC ends in 0xFF.
const Bytes SWITCH_TO_19200{0x45, 0x09, 0x20, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x61, 0xFF};

class TerminalThroughSer2Net : public ::testing::Test {
 protected:
  void TearDown() override {
    if (terminal_) terminal_->core.Shutdown();
    ser2net_.Stop();
    server_.Stop();
  }

  void Run(Ser2NetAccepter accepter, std::uint8_t baud_index = 0) {
    settings_.Defaults();
    settings_.Modify([&](SettingsRecord& record) {
      record.baud_index = baud_index;
      record.station_id = 0;
      record.com_port = 0;
    });
    // One terminal as the window builds it, with every kind of target.
    terminal_ = std::make_unique<Terminal>(settings_, openers_.any, clock_);
    terminal_->status.SetTerminalActive(true);  // no setup menu runs
    server_.SetExchangeObserver(traffic_.Observer());
    std::string error;
    ASSERT_EQ(server_.Start({}, &error), 0) << error;
    ASSERT_EQ(ser2net_.Start(server_.SlavePath(), accepter), "");
    terminal_->core.SetDeviceOverride(
        accepter == Ser2NetAccepter::RFC2217 ? ser2net_.Rfc2217Target() : ser2net_.TcpTarget());
    ASSERT_FALSE(terminal_->core.Start());
  }

  Image Shown() {
    const DisplayBuffer display = terminal_->display.Snapshot();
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
  test::ExchangeLog traffic_;
  ControllerServer server_;
  test::Ser2NetServer ser2net_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(TerminalThroughSer2Net, ConnectsAt9600AndMirrorsTheDisplayByteForByte) {
  Run(Ser2NetAccepter::RFC2217);
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && MirrorsLastImage(); }));
  EXPECT_EQ(server_.Stats().rate, 9600);
  EXPECT_EQ(server_.Stats().wrong_rate_bytes, 0U);
  EXPECT_EQ(server_.Stats().garbage_bytes, 0U);
  // A newer image (the demo's counter runs once a second) is mirrored too.
  const Image first = Shown();
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage() && Shown() != first; }));
}

TEST_F(TerminalThroughSer2Net, SearchFindsTheControllerAt9600AndSwitchesItTo19200) {
  Run(Ser2NetAccepter::RFC2217, /*baud_index=*/1);
  ASSERT_TRUE(WaitFor([&] {
    return LinkUp() && server_.Stats().rate == 19200 && server_.Stats().display_images > 0;
  }));
  // The first tries went out at 19200 (set through ser2net), which the
  // controller at 9600 ignored; the switch, whose CRC ends in 0xFF, came
  // through whole at 9600.
  EXPECT_GT(server_.Stats().wrong_rate_bytes, 0U);
  bool switched = false;
  for (const ControllerExchange& exchange : traffic_.Exchanges()) {
    if (exchange.request != SWITCH_TO_19200) continue;
    switched = true;
    EXPECT_EQ(exchange.rate, 9600);
  }
  EXPECT_TRUE(switched);
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
}

TEST_F(TerminalThroughSer2Net, KeysArriveOnce) {
  Run(Ser2NetAccepter::RFC2217);
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  terminal_->keys.Store(KEY_DOWN);
  ASSERT_TRUE(
      WaitFor([&] { return server_.Stats().demo_keys == 1 && terminal_->keys.Stored() == 0; }));
  EXPECT_EQ(server_.Stats().demo_last_key, KEY_DOWN);
  EXPECT_EQ(server_.Stats().demo_page, DemoPage::SETPOINT);
  EXPECT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
}

TEST_F(TerminalThroughSer2Net, ReconnectsByItselfWhenSer2NetIsBack) {
  Run(Ser2NetAccepter::RFC2217);
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  ser2net_.Stop();
  ASSERT_TRUE(WaitFor([&] { return !LinkUp(); }));
  const std::uint32_t images = server_.Stats().display_images;
  ASSERT_EQ(ser2net_.Start(server_.SlavePath(), Ser2NetAccepter::RFC2217), "");
  ASSERT_TRUE(WaitFor(
      [&] { return LinkUp() && server_.Stats().display_images > images && MirrorsLastImage(); }));
}

TEST_F(TerminalThroughSer2Net, RawTcpRunsAtTheRateOfTheServersLine) {
  Run(Ser2NetAccepter::RAW_TCP, /*baud_index=*/1);
  // Nothing on a raw connection sets a rate: the line stays at ser2net's
  // 9600, whatever the terminal tries, and the terminal still connects.
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && MirrorsLastImage(); }));
  EXPECT_EQ(server_.Stats().rate, 9600);
  EXPECT_EQ(server_.Stats().wrong_rate_bytes, 0U);
}

}  // namespace
}  // namespace kx7
