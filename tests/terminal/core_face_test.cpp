// The face every front end works a terminal through, and the ways to build
// one: a settings folder of its own, a store shared by two terminals, and
// settings given as values for a run (no file read or written). The worker
// runs against a scripted controller on the fake line and clock.
#include "terminal/core_face.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/report.h"
#include "display/display_buffer.h"
#include "panel/keys.h"
#include "settings/settings_sandbox.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/report_capture.h"
#include "support/wait_for.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

using test::WaitFor;
using ::testing::HasSubstr;

// A display image whose first line reads "BOILER 3" in plain cells.
std::vector<std::uint8_t> BoilerImage() {
  std::vector<std::uint8_t> image(DISPLAY_IMAGE_BYTES, 0);
  image[0] = 0x0F;  // every line changed
  const std::string text = "BOILER 3        ";
  for (std::size_t column = 0; column < text.size(); ++column) {
    image[DISPLAY_IMAGE_CELLS_OFFSET + 2 * column] = static_cast<std::uint8_t>(text[column]);
  }
  for (std::size_t cell = text.size(); cell < DISPLAY_COLUMNS * DISPLAY_LINES; ++cell) {
    image[DISPLAY_IMAGE_CELLS_OFFSET + 2 * cell] = ' ';
  }
  return image;
}

class CoreFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.read_data[COMMAND_ACCESS_CHECK] = {0, 0};
    controller.read_data[COMMAND_DISPLAY] = BoilerImage();
    controller.read_data[COMMAND_LAMP_STATUS] = {0x40, 0x40};
    line.SetController(controller.Handler());
  }

  Result<std::unique_ptr<CoreFace>> Build(const CoreSetup& setup) {
    return BuildCore(setup, {opener, clock, said.Voice()});
  }

  test::SettingsSandbox sandbox;
  test::ReportCapture said;
  FakeClock clock{1000};
  FakeLine line{clock};
  FakePortOpener opener{line};
  FakeController controller;
};

TEST_F(CoreFaceTest, ValuesForARunAreCheckedAndNoSettingsFileIsEverWritten) {
  const struct {
    RunSettings run;
    const char* refused;  // part of the message, or null: built
  } cases[] = {
      {{0, 9600, "/dev/ttyS0"}, nullptr},
      {{8, 19200, "tcp://127.0.0.1:4001"}, nullptr},
      {{9, 9600, "/dev/ttyS0"}, "station 9 does not exist; give 0 to 8."},
      {{0, 4800, "/dev/ttyS0"}, "9600 or 19200 baud, not 4800"},
      {{0, 38400, "/dev/ttyS0"}, "not 38400"},
  };
  for (const auto& each : cases) {
    CoreSetup setup;
    setup.run = each.run;
    Result<std::unique_ptr<CoreFace>> built = Build(setup);
    if (each.refused != nullptr) {
      EXPECT_FALSE(built.ok()) << each.refused;
      EXPECT_EQ(built.value, nullptr);
      EXPECT_EQ(built.error, std::errc::invalid_argument);
      EXPECT_THAT(built.text, HasSubstr(each.refused));
      continue;
    }
    ASSERT_NE(built.value, nullptr) << built.text;
    CoreFace& core = *built.value;
    EXPECT_EQ(core.SettingsNow().station_id, each.run.station);
    EXPECT_EQ(SettingsRate(core.SettingsNow()), each.run.rate);
    EXPECT_EQ(core.Device(), each.run.device);
    core.ModifySettings([](SettingsRecord& record) { record.language = 3; });
    EXPECT_EQ(core.SaveSettings(), std::error_code());
    EXPECT_EQ(core.SettingsNow().language, 3) << "the run keeps its changes in memory";
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.home + "/.config")) << "nothing was written";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp));
  EXPECT_EQ(said.Text(), "");
}

TEST_F(CoreFaceTest, AFolderOfItsOwnIsLoadedAtTheBuildAndSavedWithTheRealOutcome) {
  const std::string folder = sandbox.root + "/boiler-3/";
  CoreSetup setup;
  setup.settings_folder = folder;
  {
    Result<std::unique_ptr<CoreFace>> first = Build(setup);
    ASSERT_NE(first.value, nullptr);
    first.value->ModifySettings([](SettingsRecord& record) { record.station_id = 4; });
    EXPECT_EQ(first.value->SaveSettings(), std::error_code());
  }
  ASSERT_TRUE(std::filesystem::exists(folder + SETTINGS_FILE_NAME));
  Result<std::unique_ptr<CoreFace>> second = Build(setup);
  ASSERT_NE(second.value, nullptr);
  EXPECT_EQ(second.value->SettingsNow().station_id, 4);
  EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigFolder()))
      << "the default folder is untouched";
}

TEST_F(CoreFaceTest, TwoTerminalsOnASharedStoreSeeOneRecord) {
  Settings shared(sandbox.ConfigFolder(), said.Voice());
  shared.Defaults();
  CoreSetup setup;
  setup.shared = &shared;
  Result<std::unique_ptr<CoreFace>> first = Build(setup);
  Result<std::unique_ptr<CoreFace>> second = Build(setup);
  ASSERT_NE(first.value, nullptr);
  ASSERT_NE(second.value, nullptr);
  first.value->ModifySettings([](SettingsRecord& record) { record.lighting = 2; });
  EXPECT_EQ(second.value->SettingsNow().lighting, 2);
  EXPECT_EQ(shared.Read().lighting, 2);
}

// Mirroring through the face alone: the status signal tells the connection,
// the image signal the image, and the face gives the text, the lamps, the
// status with its counters and the frame.
TEST_F(CoreFaceTest, MirrorsThroughTheFaceAndTellsItsChangesInItsOwnName) {
  CoreSetup setup;
  setup.name = "boiler-3";
  setup.run = RunSettings{0, 9600, "/dev/ttyS0"};
  Result<std::unique_ptr<CoreFace>> built = Build(setup);
  ASSERT_NE(built.value, nullptr);
  CoreFace& core = *built.value;
  EXPECT_EQ(core.Name(), "boiler-3");
  const std::uint64_t changes = core.StatusChanges().Count();
  const std::uint64_t images = core.NewImages().Count();

  ASSERT_EQ(core.Start(), std::error_code());
  // The front end ticks; the menu hands the display to the terminal.
  ASSERT_TRUE(WaitFor([&] {
    core.Tick(KEY_NONE);
    return core.StatusNow().link.link_up;
  }));
  ASSERT_TRUE(WaitFor([&] { return core.DisplayText()[0] == "BOILER 3        "; }));
  EXPECT_GT(core.StatusChanges().Count(), changes);
  EXPECT_GT(core.NewImages().Count(), images);
  ASSERT_TRUE(WaitFor(
      [&] { return core.LampsNow().red == LAMP_ON && core.LampsNow().green == LAMP_BLINK; }));
  const StatusFacts facts = core.StatusNow();
  EXPECT_EQ(facts.link.state, LinkState::CONNECTED);
  EXPECT_EQ(facts.device, "/dev/ttyS0");
  EXPECT_GT(facts.line.replies, 0U);
  EXPECT_EQ(core.ImageFrame().display.cells[0].code, 'B');

  // A port that cannot be opened is said in the terminal's name.
  line.SetOpenError(ErrnoCode(EACCES));
  core.Reconnect();
  ASSERT_TRUE(WaitFor([&] { return said.Text().find("cannot open") != std::string::npos; }));
  EXPECT_THAT(said.Text(), HasSubstr("kx7sim: boiler-3: cannot open /dev/ttyS0"));
  core.Shutdown();
  EXPECT_FALSE(core.StatusNow().link.link_up);
}

}  // namespace
}  // namespace kx7
