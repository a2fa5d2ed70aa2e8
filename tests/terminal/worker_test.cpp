// The terminal core's real worker thread against a scripted controller on a
// fake line, with the front end played by the test thread: mirroring, keys
// (keyboard and a key held with the mouse), entering and leaving the setup
// menu, confirming the port dialog, this run's device, two cores side by
// side, and shutting down while a read hangs on a silent line. Every test
// builds fresh parts and a fresh core.
//
// The fake clock makes every pause and time-out of the link instant, so the
// worker runs flat out and the test is quick; the waits that must really
// block (the read on a silent line at shut-down, the worker's sleep while the
// menu is shown) hang in real time until the shut-down ends them. Built for
// ThreadSanitizer too: it must report nothing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_buffer.h"
#include "link/exchange.h"
#include "link/link.h"
#include "panel/keys.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/wait_for.h"
#include "terminal/terminal_core.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

using test::WaitFor;

using namespace std::chrono_literals;

constexpr auto WAIT_LIMIT = 20s;

std::vector<std::uint8_t> Image(std::uint8_t seed) {
  std::vector<std::uint8_t> image(DISPLAY_IMAGE_BYTES);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(seed + i);
  return image;
}

// What one terminal core works on, but the settings (one set a process):
// its own parts, its own fake line and controller.
struct CoreUnderTest {
  explicit CoreUnderTest(std::uint8_t seed) : image(Image(seed)) {
    controller.read_data[COMMAND_ACCESS_CHECK] = {0, 0};
    controller.read_data[COMMAND_DISPLAY] = image;
    controller.read_data[COMMAND_LAMP_STATUS] = {0x40, 0x40};
    line.SetController(controller.Handler());
  }
  bool DisplayShowsImage() const {
    const DisplayBuffer shown = display.Snapshot();
    return std::memcmp(shown.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET,
                       sizeof shown.cells) == 0 &&
           shown.dirty_lines == image[0];
  }
  bool Mirrors() const { return status.LinkUp() && DisplayShowsImage(); }

  std::size_t KeysHeard(std::uint8_t key) const {
    std::size_t count = 0;
    for (const ParsedRequest& request : controller.Requests()) {
      if (request.command == COMMAND_KEY && request.payload == std::vector<std::uint8_t>{key}) {
        ++count;
      }
    }
    return count;
  }

  const std::vector<std::uint8_t> image;
  FakeClock clock{1000};
  FakeLine line{clock};
  FakePortOpener opener{line};
  PortNames port_names{PortsConfPath()};
  Link link{opener, clock, port_names};
  FakeController controller;
  DisplayModel display;
  KeyMailbox keys;
  Lamps lamps;
  TerminalStatus status;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { status.SetTerminalActive(true); }
  void TearDown() override { core.Shutdown(); }

  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  CoreUnderTest unit{3};
  FakeLine& line = unit.line;
  Link& link = unit.link;
  const PortNames& port_names = unit.port_names;
  DisplayModel& display = unit.display;
  KeyMailbox& keys = unit.keys;
  Lamps& lamps = unit.lamps;
  TerminalStatus& status = unit.status;
  TerminalCore core{TerminalParts{display, settings, link, keys, lamps, status}};
};

TEST_F(WorkerTest, RunsBesideTheFrontEndAndShutsDownUnderAHangingRead) {
  ASSERT_EQ(core.Start(), std::error_code{});
  EXPECT_EQ(core.Start(), std::error_code{}) << "a second start does nothing";

  // Mirroring: the image, the lamps, the link state.
  ASSERT_TRUE(WaitFor([&] { return unit.Mirrors(); }));
  ASSERT_TRUE(
      WaitFor([&] { return lamps.GreenMode() == LAMP_BLINK && lamps.RedMode() == LAMP_ON; }));
  EXPECT_EQ(status.Report().state, LinkState::CONNECTED);
  EXPECT_EQ(status.Report().rate, 9600);

  // A PC key is sent once; a key held with the mouse repeats until released.
  keys.Store(KEY_OK);
  ASSERT_TRUE(WaitFor([&] { return unit.KeysHeard(KEY_OK) == 1; }));
  keys.SetHeld(true);
  keys.Store(KEY_UP);
  ASSERT_TRUE(WaitFor([&] { return unit.KeysHeard(KEY_UP) >= 3; }));
  keys.SetHeld(false);
  ASSERT_TRUE(WaitFor([&] { return keys.Stored() == 0; })) << "the release clears the key";
  EXPECT_EQ(unit.KeysHeard(KEY_OK), 1u);

  // "*": the setup menu owns the display; the worker stands aside.
  status.SetTerminalActive(false);
  ASSERT_TRUE(WaitFor([&] { return core.State() == TS_OFFLINE; }));
  const std::size_t frames_in_menu = line.FrameCount();
  const std::uint8_t title[] = {'S', 'E', 'T', 'U', 'P'};
  for (int tick = 0; tick < 20; ++tick) {
    DisplayWriteText(display, 0, 0, title, CHARSET_BASE);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(line.FrameCount(), frames_in_menu) << "nothing is sent while the menu is shown";
  EXPECT_EQ(lamps.GreenMode(), LAMP_OFF);

  // Leaving the menu takes the link down; the terminal connects anew.
  const std::uint32_t connections = status.Report().connections;
  status.RequestReconnect();
  EXPECT_FALSE(status.LinkUp());
  status.SetTerminalActive(true);
  ASSERT_TRUE(WaitFor([&] { return unit.Mirrors(); }));
  EXPECT_GT(status.Report().connections, connections);

  // The port dialog confirms COM2: the terminal reconnects there.
  settings.Modify([](SettingsRecord& record) { record.com_port = 1; });
  core.PortChanged();
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> paths = line.OpenedPaths();
    return status.LinkUp() && !paths.empty() && paths.back() == port_names.Resolve(2);
  }));

  // The controller falls silent and a read blocks: shutting down ends it.
  line.QueueSilence(1000000);
  line.SetReadsHang(true);
  ASSERT_TRUE(line.WaitUntilReadHangs(WAIT_LIMIT));
  core.Shutdown();
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(core.Engine().InterfaceId(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(WorkerTest, ShutsDownFromTheSetupMenusSleepAtOnceAndStartsAgain) {
  status.SetTerminalActive(false);
  ASSERT_EQ(core.Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] { return core.State() == TS_OFFLINE; }));
  const auto start = std::chrono::steady_clock::now();
  core.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, WAIT_LIMIT)
      << "the worker's sleep in the menu ends at the shut-down";
  EXPECT_EQ(line.FrameCount(), 0u);

  status.SetTerminalActive(true);
  ASSERT_EQ(core.Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] { return unit.Mirrors(); }));
}

TEST_F(WorkerTest, ADeviceOverrideTakesEffectAtThePortDialogsReconnection) {
  const std::string DEMO = "/dev/pts/kx7-demo";
  ASSERT_EQ(core.Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] { return unit.Mirrors(); }));
  EXPECT_EQ(line.OpenedPaths().front(), port_names.Resolve(1));

  core.SetDeviceOverride(DEMO);
  EXPECT_EQ(core.DevicePath(), DEMO);
  core.PortChanged();
  ASSERT_TRUE(WaitFor([&] { return status.LinkUp() && line.OpenedPaths().back() == DEMO; }));
  ASSERT_TRUE(WaitFor([&] { return unit.Mirrors(); }));
}

TEST_F(WorkerTest, ACoreWithoutAControllerKeepsTheCauseAndTheGreenLampOff) {
  unit.controller.present = false;
  lamps.SetGreen(LAMP_ON);
  ASSERT_EQ(core.Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] {
    return status.Report().last_failure == make_error_code(LinkError::NO_REPLY) &&
           lamps.GreenMode() == LAMP_OFF;
  }));
  EXPECT_FALSE(status.LinkUp());
  EXPECT_EQ(status.Report().connections, 0u);
}

TEST_F(WorkerTest, ShutDownWithoutAStartIsHarmless) {
  core.Shutdown();
  core.Shutdown();
  EXPECT_EQ(link.InterfaceCount(), 0);
}

TEST(TwoCores, EachMirrorsItsOwnLineAndSendsItsKeysThereOnly) {
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  CoreUnderTest first(3);
  CoreUnderTest second(90);
  TerminalCore first_core{
      TerminalParts{first.display, settings, first.link, first.keys, first.lamps, first.status}};
  TerminalCore second_core{TerminalParts{second.display, settings, second.link, second.keys,
                                         second.lamps, second.status}};
  first.status.SetTerminalActive(true);
  second.status.SetTerminalActive(true);
  ASSERT_EQ(first_core.Start(), std::error_code{});
  ASSERT_EQ(second_core.Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] { return first.Mirrors() && second.Mirrors(); }));

  second.keys.Store(KEY_DOWN);
  ASSERT_TRUE(WaitFor([&] { return second.KeysHeard(KEY_DOWN) == 1; }));
  first.status.SetTerminalActive(false);
  ASSERT_TRUE(WaitFor([&] { return first_core.State() == TS_OFFLINE; }));
  EXPECT_EQ(first.KeysHeard(KEY_DOWN), 0u);
  EXPECT_NE(second_core.State(), TS_OFFLINE) << "the other core's menu is its own";
  second_core.Shutdown();
  first_core.Shutdown();
  EXPECT_EQ(first.link.InterfaceCount() + second.link.InterfaceCount(), 0);
}

// One opener for every terminal, as a server has: each device path leads to
// its own fake line.
class RoutingOpener final : public PortOpener {
 public:
  void Route(const std::string& path, PortOpener& to) { routes_[path] = &to; }
  PortOpenResult Open(const std::string& device_path, const CancelEvent& cancel) override {
    const auto route = routes_.find(device_path);
    if (route == routes_.end()) return {std::make_error_code(std::errc::no_such_file_or_directory)};
    return route->second->Open(device_path, cancel);
  }

 private:
  std::map<std::string, PortOpener*> routes_;  // set before any core starts
};

// A terminal core on a clock and an opener it shares with others.
struct SharedPlatformCore {
  SharedPlatformCore(FakeClock& shared_clock, RoutingOpener& shared_opener, std::string path,
                     std::uint8_t seed, Settings& settings)
      : device(std::move(path)), image(Image(seed)), line(shared_clock), own_opener(line) {
    controller.read_data[COMMAND_ACCESS_CHECK] = {0, 0};
    controller.read_data[COMMAND_DISPLAY] = image;
    controller.read_data[COMMAND_LAMP_STATUS] = {0x40, 0x40};
    line.SetController(controller.Handler());
    shared_opener.Route(device, own_opener);
    link = std::make_unique<Link>(shared_opener, shared_clock, port_names);
    core = std::make_unique<TerminalCore>(
        TerminalParts{display, settings, *link, keys, lamps, status});
    core->SetDeviceOverride(device);
    status.SetTerminalActive(true);
  }
  ~SharedPlatformCore() { core->Shutdown(); }
  bool Mirrors() const {
    const DisplayBuffer shown = display.Snapshot();
    return status.LinkUp() && std::memcmp(shown.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET,
                                          sizeof shown.cells) == 0;
  }
  std::uint64_t Images() const { return status.Report().images; }

  const std::string device;
  const std::vector<std::uint8_t> image;
  FakeLine line;
  FakePortOpener own_opener;
  FakeController controller;
  PortNames port_names{PortsConfPath()};
  DisplayModel display;
  KeyMailbox keys;
  Lamps lamps;
  TerminalStatus status;
  std::unique_ptr<Link> link;
  std::unique_ptr<TerminalCore> core;
};

// On the fake clock every pause of the link is recorded: after the first
// core's shut-down the second one's exchanges still take theirs (the 10 ms
// between write and read of every frame), and its reconnection opens through
// the shared opener and lets the controller settle.
TEST(TwoCores, OneShutDownLeavesTheOtherMirroringWithItsPausesOnTheSharedClockAndOpener) {
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  FakeClock clock{1000};
  RoutingOpener opener;
  SharedPlatformCore first(clock, opener, "/dev/ttyFIRST", 3, settings);
  SharedPlatformCore second(clock, opener, "/dev/ttySECOND", 90, settings);
  ASSERT_EQ(first.core->Start(), std::error_code{});
  ASSERT_EQ(second.core->Start(), std::error_code{});
  ASSERT_TRUE(WaitFor([&] { return first.Mirrors() && second.Mirrors(); }));

  first.core->Shutdown();
  EXPECT_EQ(first.link->InterfaceCount(), 0);
  EXPECT_TRUE(first.link->cancel().Cancelled());
  EXPECT_FALSE(second.link->cancel().Cancelled());

  clock.ClearSleeps();
  const std::uint64_t start_ms = clock.NowMs();
  const std::uint64_t images = second.Images();
  ASSERT_TRUE(WaitFor([&] { return second.Images() >= images + 20; }));
  EXPECT_TRUE(second.Mirrors());
  const std::vector<std::uint32_t> sleeps = clock.Sleeps();
  EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), REPLY_WAIT_MS), 20);
  EXPECT_GE(clock.NowMs() - start_ms, 20 * REPLY_WAIT_MS);

  const std::uint32_t connections = second.status.Report().connections;
  clock.ClearSleeps();
  second.core->PortChanged();
  ASSERT_TRUE(WaitFor(
      [&] { return second.status.Report().connections > connections && second.Mirrors(); }));
  const std::vector<std::uint32_t> reconnect = clock.Sleeps();
  EXPECT_NE(std::find(reconnect.begin(), reconnect.end(), MODEM_SETTLE_MS), reconnect.end())
      << "the open's settling pause was cut short";
  second.core->Shutdown();
}

}  // namespace
}  // namespace kx7
