// The real worker thread against a scripted controller on a fake line, with
// the UI side played by the test thread: mirroring, keys (keyboard and a key
// held with the mouse), entering and leaving the setup menu, confirming the
// port dialog, and shutting down while a read hangs on a silent line.
//
// The fake clock makes every pause and time-out of the link instant, so the
// worker runs flat out and the test is quick; the one wait that must really
// block, the read on a silent line at shut-down, hangs in real time until the
// shut-down cancels it. Built for ThreadSanitizer too: it must report nothing.
#include "terminal/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "display/display_buffer.h"
#include "link/link.h"
#include "panel/keys.h"
#include "panel/panel_state.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "terminal/terminal_loop.h"
#include "terminal/transfer.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or a generous real-time limit passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::uint8_t> Image(std::uint8_t seed) {
  std::vector<std::uint8_t> image(DISPLAY_IMAGE_BYTES);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(seed + i);
  return image;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TerminalUseLink(&link);
    DisplayInit(&display);
    LampsInit();
    PanelKeyReset();
    Worker().key_held = 0;
    link_up = 0;
    password_error = 0;
    terminal_active = 1;
    controller.read_data[31] = {0, 0};
    controller.read_data[COMMAND_DISPLAY] = image;
    controller.read_data[COMMAND_LAMP_STATUS] = {0x40, 0x40};
    line.SetController(controller.Handler());
  }
  void TearDown() override {
    TerminalShutdown();
    link.ResumeAll();
    TerminalUseLink(nullptr);
  }

  bool DisplayShowsImage() {
    std::lock_guard guard(DisplayLock());
    return std::memcmp(display.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET,
                       sizeof display.cells) == 0 &&
           display.dirty_lines == image[0];
  }

  std::size_t KeysHeard(std::uint8_t key) const {
    std::size_t count = 0;
    for (const ParsedRequest& request : controller.Requests()) {
      if (request.command == COMMAND_KEY && request.payload == std::vector<std::uint8_t>{key}) ++count;
    }
    return count;
  }

  test::SettingsSandbox sandbox;
  FakeClock clock{1000};
  FakeLine line{clock};
  FakePortOpener opener{line};
  Link link{opener, clock};
  FakeController controller;
  DisplayBuffer display{};
  const std::vector<std::uint8_t> image = Image(3);
};

TEST_F(WorkerTest, RunsBesideTheUserInterfaceAndShutsDownUnderAHangingRead) {
  ASSERT_EQ(TerminalStart(), 0);
  EXPECT_EQ(TerminalStart(), 0) << "a second start does nothing";

  // Mirroring: the image, the lamps, the link flag.
  ASSERT_TRUE(WaitFor([&] { return link_up == 1 && DisplayShowsImage(); }));
  ASSERT_TRUE(
      WaitFor([] { return Lamps().green_mode == LAMP_BLINK && Lamps().red_mode == LAMP_ON; }));

  // A PC key is sent once; a key held with the mouse repeats until released.
  LastKey() = KEY_OK;
  ASSERT_TRUE(WaitFor([&] { return KeysHeard(KEY_OK) == 1; }));
  Worker().key_held = 1;
  LastKey() = KEY_UP;
  ASSERT_TRUE(WaitFor([&] { return KeysHeard(KEY_UP) >= 3; }));
  Worker().key_held = 0;
  ASSERT_TRUE(WaitFor([] { return LastKey() == 0; })) << "the release clears the key";
  EXPECT_EQ(KeysHeard(KEY_OK), 1u);

  // "*": the setup menu owns the display; the worker stands aside.
  terminal_active = 0;
  ASSERT_TRUE(WaitFor([] { return TerminalStateNow() == TS_OFFLINE; }));
  const std::size_t frames_in_menu = line.FrameCount();
  const std::uint8_t title[] = "SETUP";
  for (int tick = 0; tick < 20; ++tick) {
    DisplayWriteText(0, 0, title, 5);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(line.FrameCount(), frames_in_menu) << "nothing is sent while the menu is shown";
  EXPECT_EQ(Lamps().green_mode, LAMP_OFF);

  // Leaving the menu clears link_up; the terminal connects anew.
  link_up = 0;
  terminal_active = 1;
  ASSERT_TRUE(WaitFor([&] { return link_up == 1 && DisplayShowsImage(); }));

  // The port dialog confirms COM2: the terminal reconnects there.
  SettingsModify([](SettingsRecord& record) { record.com_port = 1; });
  TerminalPortChanged();
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> paths = line.OpenedPaths();
    return link_up == 1 && !paths.empty() && paths.back() == ResolvePortPath(2);
  }));

  // The controller falls silent and a read blocks: shutting down ends it.
  line.QueueSilence(1000000);
  line.SetReadsHang(true);
  ASSERT_TRUE(line.WaitUntilReadHangs(20s));
  TerminalShutdown();
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(interface_id.load(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(WorkerTest, ShutsDownFromTheSetupMenuAndStartsAgain) {
  terminal_active = 0;
  ASSERT_EQ(TerminalStart(), 0);
  ASSERT_TRUE(WaitFor([] { return TerminalStateNow() == TS_OFFLINE; }));
  TerminalShutdown();
  EXPECT_EQ(line.FrameCount(), 0u);

  terminal_active = 1;
  ASSERT_EQ(TerminalStart(), 0);
  ASSERT_TRUE(WaitFor([&] { return link_up == 1 && DisplayShowsImage(); }));
}

TEST_F(WorkerTest, ShutDownWithoutAStartIsHarmless) {
  TerminalShutdown();
  EXPECT_EQ(link.InterfaceCount(), 0);
}

}  // namespace
}  // namespace kx7
