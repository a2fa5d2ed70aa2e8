// The terminal against the virtual controller, end to end and in real time
// (what every transport shares is in transport_test.cpp; here what the
// device path shows in detail):
// a terminal (its core's worker with the real transfer engine, link, POSIX
// port and system clock) on one side of a pseudo-terminal, the controller
// server with its demo program on the other, pacing the line like a real
// one. The test thread plays the front end's part: it sets the settings
// before the terminal starts, keeps the terminal owning the display (no
// setup menu runs) and stores keys in the mailbox as the tick does.
//
// Every wait polls with a generous bound (the suite also runs under the
// sanitizers, which slow everything down); nothing here measures speed.
#include <algorithm>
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
#include "link/interface.h"
#include "panel/keys.h"
#include "port/network_port.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/wait_for.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

using test::WaitFor;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Image = std::array<std::uint8_t, DISPLAY_IMAGE_BYTES>;
using test::Asked;
using test::AskedBy;

// The type query at station 0, the first frame of every connection.
const Bytes TYPE_QUERY{0x45, 0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5F};

// Text and attributes of one display line, as cells of the image.
std::string LineText(const Image& image, int line) {
  std::string text;
  for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
    text += static_cast<char>(image[DISPLAY_IMAGE_CELLS_OFFSET +
                                    2 * static_cast<std::size_t>(line * DISPLAY_COLUMNS + column)]);
  }
  return text;
}
std::uint8_t CellAttr(const Image& image, int column, int line) {
  return image[DISPLAY_IMAGE_CELLS_OFFSET +
               2 * static_cast<std::size_t>(line * DISPLAY_COLUMNS + column) + 1];
}

// The display as an image: header bytes 0..6 and the cells; bytes 7..11 are
// the buffer's own and left zero, as in every image.
Image ImageOf(const DisplayBuffer& display) {
  Image shown{};
  std::memcpy(shown.data(), &display, DISPLAY_IMAGE_HEADER_BYTES);
  std::memcpy(shown.data() + DISPLAY_IMAGE_CELLS_OFFSET, display.cells, sizeof display.cells);
  return shown;
}

// One terminal as a front end would build it: its own port opener and clock.
struct TerminalUnderTest {
  explicit TerminalUnderTest(Settings& settings) : terminal(settings, opener, clock) {
    // The menu would hand the display to the terminal on every tick.
    terminal.status.SetTerminalActive(true);
  }
  ~TerminalUnderTest() { terminal.core.Shutdown(); }
  Image Shown() const { return ImageOf(terminal.display.Snapshot()); }

  PosixPortOpener opener;
  SystemClock clock;
  Terminal terminal;
};

// The settings every terminal of a test starts with (COM1).
void SetSettings(Settings& settings, std::uint8_t baud_index, std::uint8_t station) {
  settings.Defaults();
  settings.Modify([&](SettingsRecord& record) {
    record.baud_index = baud_index;
    record.station_id = station;
    record.com_port = 0;
  });
}

class TerminalAgainstController : public ::testing::Test {
 protected:
  void TearDown() override {
    unit_.reset();
    server_.Stop();
  }

  // A controller on a new pseudo-terminal, which the terminal then uses.
  void StartController(const ControllerOptions& options = {}) {
    server_.SetExchangeObserver(traffic_.Observer());
    const Outcome started = server_.Start(options);
    ASSERT_TRUE(started.ok()) << started.text;
    if (unit_) unit_->terminal.core.SetDeviceOverride(server_.SlavePath());
  }

  void Run(const ControllerOptions& options = {}, std::uint8_t baud_index = 0,
           std::uint8_t station = 0) {
    SetSettings(settings_, baud_index, station);
    unit_ = std::make_unique<TerminalUnderTest>(settings_);
    StartController(options);
    ASSERT_FALSE(unit_->terminal.core.Start());
  }

  Terminal& terminal() { return unit_->terminal; }
  bool LinkUp() { return terminal().status.LinkUp(); }
  bool PasswordAsked() { return terminal().status.PasswordAsked(); }
  Image Shown() { return unit_->Shown(); }

  // The display holds, byte for byte, the last image the controller sent.
  bool MirrorsLastImage() {
    return server_.Stats().display_images > 0 && Shown() == server_.LastDisplayImage();
  }

  // Stores a key as the tick does, waits until the controller's demo has
  // taken it and the worker is done with it (its next fetch clears the
  // mailbox; a key stored before that would be cleared unsent).
  void PressKey(std::uint8_t key) {
    const std::uint32_t before = server_.Stats().demo_keys;
    terminal().keys.Store(key);
    ASSERT_TRUE(WaitFor([&] {
      return server_.Stats().demo_keys > before && terminal().keys.Stored() == 0;
    })) << "key "
        << int{key};
  }

  test::SettingsSandbox sandbox_;
  Settings settings_{sandbox_.ConfigFolder()};
  test::ExchangeLog traffic_;  // outlives the server that reports to it
  ControllerServer server_;
  std::unique_ptr<TerminalUnderTest> unit_;
};

TEST_F(TerminalAgainstController, ConnectsAt9600StartingWithTheTypeQuery) {
  // The open's type query, the reachability read, the access check, the
  // station's reachability read, the command after connecting, then the two
  // segments of the first display image.
  const std::vector<Asked> expected{{0, 0, 128}, {0, 0, 32}, {0, 0, 31}, {0, 0, 32},
                                    {2, 0, 14},  {0, 0, 14}, {4, 0, 14}};
  Run();
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && traffic_.Exchanges().size() >= expected.size(); }));

  EXPECT_EQ(traffic_.Exchanges().front().request, TYPE_QUERY);
  std::vector<Asked> asked = traffic_.AskedSoFar();
  asked.resize(expected.size());
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(server_.Stats().rate, 9600);
  EXPECT_EQ(server_.Stats().wrong_rate_bytes, 0U);  // no rate search
  EXPECT_FALSE(PasswordAsked());
}

TEST_F(TerminalAgainstController, MirrorsTheDisplayImageByteForByteAsItChanges) {
  Run();
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  const Image first = Shown();
  EXPECT_EQ(LineText(first, 0), " PROCESS    1/4 ");
  EXPECT_EQ(CellAttr(first, 1, 0), ATTR_INVERSE);
  // The demo's counter runs once a second: a newer image is mirrored too.
  ASSERT_TRUE(
      WaitFor([&] { return MirrorsLastImage() && LineText(Shown(), 3) != LineText(first, 3); }));
}

TEST_F(TerminalAgainstController, ForwardsEachKeyOnceAndMirrorsWhatItDoes) {
  Run();
  ASSERT_TRUE(WaitFor([&] { return MirrorsLastImage(); }));
  PressKey(KEY_DOWN);
  EXPECT_EQ(server_.Stats().demo_page, DemoPage::SETPOINT);
  PressKey(KEY_DOWN);
  EXPECT_EQ(server_.Stats().demo_page, DemoPage::CHARSETS);
  EXPECT_EQ(server_.Stats().demo_last_key, KEY_DOWN);

  // The page of other character sets arrives with its attributes: the
  // Polish line's "ę" (0xEA) in character set 1.
  ASSERT_TRUE(
      WaitFor([&] { return MirrorsLastImage() && LineText(Shown(), 0) == " CHARSETS   3/4 "; }));
  const Image shown = Shown();
  EXPECT_EQ(static_cast<std::uint8_t>(LineText(shown, 1)[3]), 0xEA);
  EXPECT_EQ(CellAttr(shown, 3, 1), CHARSET_CENTRAL << ATTR_CHARSET_SHIFT);

  int key_writes = 0;
  for (const ControllerExchange& exchange : traffic_.Exchanges()) {
    if (AskedBy(exchange.request) != Asked{1, 0, 15}) continue;
    ++key_writes;
    EXPECT_EQ(exchange.request.size(), 10U);  // one data byte: the key
    EXPECT_EQ(exchange.request.at(7), KEY_DOWN);
  }
  EXPECT_EQ(key_writes, 2);
}

TEST_F(TerminalAgainstController, LampsFollowTheControllersLampBytes) {
  Run();
  // Both lamps as the terminal shows them, and the bytes the controller sent.
  const auto showing = [&](std::uint8_t green, std::uint8_t red, std::uint8_t green_byte,
                           std::uint8_t red_byte) {
    return WaitFor([&] {
      return terminal().lamps.GreenMode() == green && terminal().lamps.RedMode() == red &&
             server_.LastLampStatus() == std::array<std::uint8_t, 2>{green_byte, red_byte};
    });
  };
  // The demo's process runs: green blinks (0x40), red is off.
  ASSERT_TRUE(showing(LAMP_BLINK, LAMP_OFF, 0x40, 0x00));
  PressKey(KEY_ALT);  // the process stops: green steady (0x20)
  ASSERT_TRUE(showing(LAMP_ON, LAMP_OFF, 0x20, 0x00));
  PressKey(KEY_ESC_ALT);  // the lamp test lights red for three seconds
  EXPECT_EQ(server_.Stats().demo_last_key, CORE_KEY_ESC_ALT);
  ASSERT_TRUE(showing(LAMP_ON, LAMP_ON, 0x20, 0x40));
  ASSERT_TRUE(showing(LAMP_ON, LAMP_OFF, 0x20, 0x00));
}

TEST_F(TerminalAgainstController, PasswordLockRaisesThePasswordFlagUntilUnlocked) {
  ControllerOptions options;
  options.controller.password = true;
  Run(options);
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && PasswordAsked(); }));
  EXPECT_EQ(server_.Stats().display_images, 0U);

  server_.SetPasswordLock(false);
  ASSERT_TRUE(WaitFor([&] { return !PasswordAsked() && MirrorsLastImage(); }));
  EXPECT_TRUE(LinkUp());
}

TEST_F(TerminalAgainstController, ConnectsAndMirrorsAtItsOwnStation) {
  ControllerOptions options;
  options.controller.station = 5;
  Run(options, 0, /*station=*/5);
  ASSERT_TRUE(WaitFor([&] { return LinkUp() && MirrorsLastImage(); }));
  for (const ControllerExchange& exchange : traffic_.Exchanges()) {
    const Asked asked = AskedBy(exchange.request);
    if (asked.command == 14) {
      EXPECT_EQ(asked.station, 5) << asked;
    }
  }
  // The connection ends with the reachability read at the station itself.
  const std::vector<Asked> asked = traffic_.AskedSoFar();
  EXPECT_NE(std::find(asked.begin(), asked.end(), Asked{0, 5, 32}), asked.end());
}

TEST_F(TerminalAgainstController, DoesNotConnectToAControllerOfAnotherStation) {
  ControllerOptions options;
  options.controller.station = 5;
  Run(options, 0, /*station=*/3);
  // The attempt ends with station 3's first request (its type query) and
  // gets no answer, four times; the next attempt's type query at station 0
  // shows that the first one is over.
  ASSERT_TRUE(WaitFor([&] { return server_.Stats().ignored_requests >= 4; }, 30s));
  const std::uint32_t requests = server_.Stats().requests;
  ASSERT_TRUE(WaitFor([&] { return server_.Stats().requests > requests; }));
  EXPECT_FALSE(LinkUp());
  EXPECT_EQ(server_.Stats().display_images, 0U);
  for (const ControllerExchange& exchange : traffic_.Exchanges()) {
    if (exchange.reply.empty()) {
      EXPECT_EQ(AskedBy(exchange.request).station, 3) << AskedBy(exchange.request);
    }
  }
}

// Two terminals in one process, each against its own controller at once:
// nothing of one reaches the other.
TEST(TwoTerminals, EachMirrorsItsOwnControllerAndSendsItsKeysThereOnly) {
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  SetSettings(settings, 0, 0);
  std::array<test::ExchangeLog, 2> traffic;
  std::array<ControllerServer, 2> servers;
  std::array<std::unique_ptr<TerminalUnderTest>, 2> units;
  for (std::size_t i = 0; i < 2; ++i) {
    servers[i].SetExchangeObserver(traffic[i].Observer());
    const Outcome started = servers[i].Start({});
    ASSERT_TRUE(started.ok()) << started.text;
    units[i] = std::make_unique<TerminalUnderTest>(settings);
    units[i]->terminal.core.SetDeviceOverride(servers[i].SlavePath());
  }
  for (auto& unit : units) ASSERT_FALSE(unit->terminal.core.Start());
  const auto mirrors = [&](std::size_t i) {
    return servers[i].Stats().display_images > 0 &&
           units[i]->Shown() == servers[i].LastDisplayImage();
  };
  ASSERT_TRUE(WaitFor([&] { return mirrors(0) && mirrors(1); }));

  // A key to the second terminal moves only the second controller's page.
  units[1]->terminal.keys.Store(KEY_DOWN);
  ASSERT_TRUE(WaitFor([&] { return servers[1].Stats().demo_keys > 0; }));
  EXPECT_EQ(servers[1].Stats().demo_page, DemoPage::SETPOINT);
  EXPECT_EQ(servers[0].Stats().demo_keys, 0U);
  EXPECT_EQ(servers[0].Stats().demo_page, DemoPage::PROCESS);
  ASSERT_TRUE(WaitFor([&] {
    return mirrors(1) && LineText(units[1]->Shown(), 0) != LineText(units[0]->Shown(), 0);
  }));
  EXPECT_TRUE(units[0]->terminal.status.LinkUp());
  EXPECT_TRUE(units[1]->terminal.status.LinkUp());

  units = {};
  for (auto& server : servers) server.Stop();
}

// As a server builds its terminals: one clock and one set of openers for
// both. Shutting one terminal down leaves the other mirroring, and its pauses
// take their time: its reconnection still lets the controller settle after
// the open before the first frame.
TEST(TwoTerminals, OneShutDownLeavesTheOtherMirroringOnTheSharedClockAndOpeners) {
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  SetSettings(settings, 0, 0);
  LineOpeners openers;
  SystemClock clock;
  std::array<ControllerServer, 2> servers;
  std::array<std::unique_ptr<Terminal>, 2> terminals;
  for (std::size_t i = 0; i < 2; ++i) {
    const Outcome started = servers[i].Start({});
    ASSERT_TRUE(started.ok()) << started.text;
    terminals[i] = std::make_unique<Terminal>(settings, openers.any, clock);
    terminals[i]->status.SetTerminalActive(true);
    terminals[i]->core.SetDeviceOverride(servers[i].SlavePath());
  }
  for (auto& terminal : terminals) ASSERT_FALSE(terminal->core.Start());
  const auto mirrors = [&](std::size_t i) {
    return servers[i].Stats().display_images > 0 &&
           ImageOf(terminals[i]->display.Snapshot()) == servers[i].LastDisplayImage();
  };
  ASSERT_TRUE(WaitFor([&] { return mirrors(0) && mirrors(1); }));

  terminals[0]->core.Shutdown();
  EXPECT_EQ(terminals[0]->link.InterfaceCount(), 0);
  const std::uint32_t images = servers[1].Stats().display_images;
  ASSERT_TRUE(WaitFor([&] { return servers[1].Stats().display_images >= images + 10; }));
  EXPECT_TRUE(terminals[1]->status.LinkUp());

  // A new connection of the running terminal: opened through the shared
  // openers, and the settling pause after the open is waited out in full.
  const std::uint32_t connections = terminals[1]->status.Report().connections;
  const auto asked = std::chrono::steady_clock::now();
  terminals[1]->core.PortChanged();
  ASSERT_TRUE(WaitFor([&] {
    return terminals[1]->status.Report().connections > connections && terminals[1]->status.LinkUp();
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(MODEM_SETTLE_MS));
  const std::uint32_t later = servers[1].Stats().display_images;
  ASSERT_TRUE(
      WaitFor([&] { return servers[1].Stats().display_images >= later + 10 && mirrors(1); }));

  terminals = {};
  for (auto& server : servers) server.Stop();
}

}  // namespace
}  // namespace kx7
