// The transfer engine on the real link over a fake line and a fake clock:
// connection establishment (search, switch, station check, password), the
// display image, the lamps, the key write, and what the engine refuses.
#include "terminal/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/link_fixture.h"
#include "panel/panel_state.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"

namespace kx7 {
namespace {

// Passes every open on to the fake line, after a hook that may fail it or
// act like the UI thread at that moment.
class HookedOpener final : public PortOpener {
 public:
  explicit HookedOpener(PortOpener& inner) : inner_(inner) {}
  int Open(const std::string& device_path, std::unique_ptr<Port>* out) override {
    ++opens;
    if (failing_opens > 0) {
      --failing_opens;
      return ENOENT;
    }
    if (on_open) on_open();
    return inner_.Open(device_path, out);
  }
  int opens = 0;
  int failing_opens = 0;
  std::function<void()> on_open;

 private:
  PortOpener& inner_;
};

std::vector<std::uint8_t> Numbered(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return bytes;
}

class TransferTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    TerminalUseLink(&hooked_link);
    DisplayInit(&display);
    LampsInit();
    password_error = 0;
    TransferInit();
    controller.read_data[31] = {0, 0};  // the access check: two bytes, not used
    controller.read_data[COMMAND_DISPLAY] = Numbered(DISPLAY_IMAGE_BYTES, 1);
    controller.read_data[COMMAND_LAMP_STATUS] = {0x20, 0x00};
  }
  void TearDown() override {
    LinkClose();
    hooked_link.CloseAll();
    EXPECT_EQ(hooked_link.InterfaceCount(), 0);
    TerminalUseLink(nullptr);
    LinkTest::TearDown();
  }

  static void Set(std::uint8_t baud_index, std::uint8_t station_id, std::uint8_t com_port = 0) {
    SettingsModify([&](SettingsRecord& record) {
      record.baud_index = baud_index;
      record.station_id = station_id;
      record.com_port = com_port;
    });
  }

  // The requests the controller heard since the connection (or since the
  // start), as "command@station".
  std::vector<std::string> Heard() const {
    std::vector<std::string> heard;
    const std::vector<ParsedRequest> requests = controller.Requests();
    for (std::size_t i = heard_from; i < requests.size(); ++i) {
      if (requests[i].command == 128) continue;  // the link's own type queries
      std::string entry = requests[i].kind == 1   ? "write "
                          : requests[i].kind == 2 ? "command "
                                                  : "";
      entry += std::to_string(requests[i].command) + "@" + std::to_string(requests[i].station);
      heard.push_back(entry);
    }
    return heard;
  }

  // A connected interface at 9600 with the history forgotten.
  void Connected() {
    ASSERT_EQ(ConnectController(), TRANSFER_OK);
    ForgetHistory();
    heard_from = controller.Requests().size();
  }

  test::SettingsSandbox sandbox;
  HookedOpener hooked{opener};
  Link hooked_link{hooked, clock};
  DisplayBuffer display{};
  std::size_t heard_from = 0;
};

TEST(PortNamesTest, AreComOneToTwentyFourInSevenZeroPaddedBytes) {
  EXPECT_EQ(0, std::memcmp(PORT_NAMES[0].data(), "COM1:\0\0", 7));
  EXPECT_EQ(0, std::memcmp(PORT_NAMES[8].data(), "COM9:\0\0", 7));
  EXPECT_EQ(0, std::memcmp(PORT_NAMES[9].data(), "COM10:\0", 7));
  EXPECT_EQ(0, std::memcmp(PORT_NAMES[23].data(), "COM24:\0", 7));
}

TEST_F(TransferTest, AControllerAtTheSetRateConnectsWithoutSearchOrSwitch) {
  Set(0, 0);
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "31@0", "32@0"}));
  EXPECT_NE(interface_id.load(), 0);
  EXPECT_EQ(password_error, 0u);
}

TEST_F(TransferTest, At19200WithTheControllerFoundAt9600ItIsSwitchedAndReadAgain) {
  Set(1, 2);
  hooked.failing_opens = 1;  // the open at 19200 fails: the search begins
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0", "32@0", "31@0", "32@2"}));
  const std::vector<ParsedRequest> requests = controller.Requests();
  const auto change = std::find_if(requests.begin(), requests.end(), [](const ParsedRequest& r) {
    return r.kind == 1 && r.command == COMMAND_RATE;
  });
  ASSERT_NE(change, requests.end());
  EXPECT_EQ(change->payload, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(change->address, 0);
  EXPECT_EQ(controller.rate, 19200);
  const std::vector<WrittenFrame> frames = line.Frames();
  EXPECT_EQ(frames.front().baud, 9600);
  EXPECT_EQ(frames.back().baud, 19200) << "the interface was reopened at 19200";
}

TEST_F(TransferTest, At9600WithTheControllerFoundAt19200ItIsSwitchedTo9600) {
  Set(0, 0);
  controller.rate = 19200;
  hooked.failing_opens = 2;  // the open at 9600 and the search's first step fail
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0", "32@0", "31@0", "32@0"}));
  EXPECT_EQ(controller.rate, 9600);
  EXPECT_EQ(line.Frames().back().baud, 9600);
}

TEST_F(TransferTest, AControllerFoundOnlyAt4800IsKeptThereWithoutASwitch) {
  Set(0, 0);
  controller.rate = 4800;
  hooked.failing_opens = 3;  // the set rate, 9600 and 19200 fail
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "31@0", "32@0"}));
  EXPECT_EQ(hooked.opens, 4);
  ForgetHistory();
  EXPECT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_OK);
  for (const WrittenFrame& frame : line.Frames()) EXPECT_EQ(frame.baud, 4800);
}

TEST_F(TransferTest, AFailedSwitchAfterASuccessfulSearchStillCountsAsConnected) {
  Set(1, 0);
  hooked.failing_opens = 1;
  controller.rate_change_refusal = 9;
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0"}))
      << "no station check after the failed switch";
}

TEST_F(TransferTest, NoControllerMeansNoConnection) {
  Set(0, 0);
  controller.present = false;
  EXPECT_EQ(ConnectController(), TRANSFER_FAILED);
  EXPECT_EQ(password_error, 0u);
}

struct AccessCase {
  const char* name;
  std::uint8_t station;
  std::uint8_t refusal_of_31;
  std::int32_t result;
  std::uint32_t password;
  std::vector<std::string> heard;
};

void PrintTo(const AccessCase& access, std::ostream* out) {
  *out << access.name;
}

class AccessCheckTest : public TransferTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessCheckTest, DecidesTheConnection) {
  const AccessCase& access = GetParam();
  Set(0, access.station);
  controller.refusals[31] = access.refusal_of_31;
  EXPECT_EQ(ConnectController(), access.result);
  EXPECT_EQ(password_error, access.password);
  EXPECT_EQ(Heard(), access.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, AccessCheckTest,
    ::testing::Values(
        // The refusal left L at 1: the 2-byte answer to the last read ends in
        // 16006, and the attempt reports no connection.
        AccessCase{"station0_other_refusal", 0, 5, TRANSFER_FAILED, 0, {"32@0", "31@0", "32@0"}},
        AccessCase{"station0_password", 0, 101, TRANSFER_OK, 1, {"32@0", "31@0"}},
        AccessCase{"station3_password", 3, 101, TRANSFER_OK, 1, {"32@0", "31@0", "31@3"}},
        AccessCase{
            "station3_other_refusal", 3, 5, TRANSFER_FAILED, 0, {"32@0", "31@0", "31@3", "32@3"}}),
    [](const ::testing::TestParamInfo<AccessCase>& access) {
      return std::string(access.param.name);
    });

TEST_F(TransferTest, APasswordRefusalOfTheFirstReadEndsTheAttemptAsConnected) {
  Set(0, 0);
  controller.refusals[COMMAND_RATE] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  EXPECT_EQ(password_error, 1u);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0"}));
}

TEST_F(TransferTest, SettingsOutsideTheTablesUseComOneAt9600) {
  Set(7, 0, 30);
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  ASSERT_FALSE(line.OpenedPaths().empty());
  EXPECT_EQ(line.OpenedPaths().front(), ResolvePortPath(1));
  EXPECT_EQ(line.Frames().front().baud, 9600);
}

TEST_F(TransferTest, APortChosenWhileTheInterfaceOpensIsUsedByThatVeryAttempt) {
  Set(0, 0, 0);
  // The port dialog confirms COM2 while the open of COM1 is under way.
  hooked.on_open = [&] {
    hooked.on_open = nullptr;
    SettingsModify([](SettingsRecord& record) { record.com_port = 1; });
    LinkClose();
  };
  EXPECT_EQ(ConnectController(), TRANSFER_OK);
  const std::vector<std::string> paths = line.OpenedPaths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths.front(), ResolvePortPath(1));
  EXPECT_EQ(paths.back(), ResolvePortPath(2));
  EXPECT_EQ(TerminalLink().InterfaceCount(), 1) << "the interface on COM1 was closed again";
}

TEST_F(TransferTest, TheDisplayImageIsCopiedByteForByteAndBytes7To11StayUntouched) {
  Set(0, 4);
  Connected();
  display.blink_countdown = -5;
  display.blink_phase = 0xA1;
  display.hold = 0xA2;
  display.capacity = 0xA3A4;
  const std::vector<std::uint8_t> image = Numbered(DISPLAY_IMAGE_BYTES, 7);
  controller.read_data[COMMAND_DISPLAY] = image;
  ASSERT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_OK);

  std::lock_guard guard(DisplayLock());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&display);
  for (std::size_t i = 0; i < DISPLAY_IMAGE_HEADER_BYTES; ++i) EXPECT_EQ(bytes[i], image[i]) << i;
  EXPECT_EQ(display.blink_countdown, -5);
  EXPECT_EQ(display.blink_phase, 0xA1);
  EXPECT_EQ(display.hold, 0xA2);
  EXPECT_EQ(display.capacity, 0xA3A4);
  for (std::size_t i = DISPLAY_IMAGE_CELLS_OFFSET; i < DISPLAY_IMAGE_BYTES; ++i) {
    EXPECT_EQ(bytes[i], image[i]) << i;
  }
  EXPECT_EQ(Heard(), (std::vector<std::string>{"14@4", "14@4"})) << "two segments";
}

struct LampCase {
  std::uint8_t status0, status1;
  std::uint8_t green, red;
};

void PrintTo(const LampCase& lamp, std::ostream* out) {
  *out << "status " << int{lamp.status0} << ", " << int{lamp.status1};
}

class LampStatusTest : public TransferTest, public ::testing::WithParamInterface<LampCase> {};

TEST_P(LampStatusTest, SetsTheLampModes) {
  Connected();
  Lamps().green_mode = LAMP_OFF;
  Lamps().red_mode = LAMP_BLINK;
  controller.read_data[COMMAND_LAMP_STATUS] = {GetParam().status0, GetParam().status1};
  ASSERT_EQ(RequestRead(COMMAND_LAMP_STATUS), TRANSFER_OK);
  EXPECT_EQ(int{Lamps().green_mode}, int{GetParam().green});
  EXPECT_EQ(int{Lamps().red_mode}, int{GetParam().red});
}

INSTANTIATE_TEST_SUITE_P(StatusBytes, LampStatusTest,
                         ::testing::Values(LampCase{0x40, 0x40, LAMP_BLINK, LAMP_ON},
                                           LampCase{0x20, 0x00, LAMP_ON, LAMP_OFF},
                                           LampCase{0x60, 0xBF, LAMP_ON, LAMP_OFF},
                                           LampCase{0xDF, 0x40, LAMP_BLINK, LAMP_ON}));

TEST_F(TransferTest, AFailedLampReadChangesNoLamp) {
  Connected();
  Lamps().green_mode = LAMP_BLINK;
  Lamps().red_mode = LAMP_ON;
  controller.refusals[COMMAND_LAMP_STATUS] = 3;
  EXPECT_EQ(RequestRead(COMMAND_LAMP_STATUS), TRANSFER_FAILED);
  EXPECT_EQ(int{Lamps().green_mode}, int{LAMP_BLINK});
  EXPECT_EQ(int{Lamps().red_mode}, int{LAMP_ON});
}

TEST_F(TransferTest, ADisplayReadRefusedForAPasswordSetsTheFlagUntilTheNextGoodRead) {
  Connected();
  controller.refusals[COMMAND_DISPLAY] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_FAILED);
  EXPECT_EQ(password_error, 1u);
  EXPECT_EQ(RequestRead(COMMAND_LAMP_STATUS), TRANSFER_OK);
  EXPECT_EQ(password_error, 1u) << "only a display read clears it";
  controller.refusals.erase(COMMAND_DISPLAY);
  EXPECT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_OK);
  EXPECT_EQ(password_error, 0u);
}

TEST_F(TransferTest, TheCommandAfterConnectingRefusedForAPasswordSetsTheFlag) {
  Connected();
  EXPECT_EQ(RequestCommand(COMMAND_DISPLAY), TRANSFER_OK);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"command 14@0"}));
  controller.refusals[COMMAND_DISPLAY] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(RequestCommand(COMMAND_DISPLAY), TRANSFER_FAILED);
  EXPECT_EQ(password_error, 1u);
}

TEST_F(TransferTest, ASilentReadAfterAStatusByteOf101RaisesNoPasswordScreen) {
  Connected();
  controller.read_data[COMMAND_LAMP_STATUS] = {CONTROLLER_ERROR_PASSWORD, 0};
  ASSERT_EQ(RequestRead(COMMAND_LAMP_STATUS), TRANSFER_OK);
  line.QueueSilence(20);
  EXPECT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_FAILED);
  EXPECT_EQ(RequestCommand(COMMAND_DISPLAY), TRANSFER_FAILED);
  EXPECT_EQ(password_error, 0u) << "a time-out is not a refusal";
}

TEST_F(TransferTest, AKeyIsOneDataByteWithCommand15AndAddress0ToTheStation) {
  Set(0, 6);
  Connected();
  const std::uint8_t key = 9;
  EXPECT_EQ(RequestWrite(COMMAND_KEY, 1, &key), TRANSFER_OK);
  const std::vector<ParsedRequest> requests = controller.Requests();
  std::vector<ParsedRequest> keys;
  for (std::size_t i = heard_from; i < requests.size(); ++i) {
    if (requests[i].command == COMMAND_KEY) keys.push_back(requests[i]);
  }
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].kind, 1);
  EXPECT_EQ(keys[0].station, 6);
  EXPECT_EQ(keys[0].address, 0);
  EXPECT_EQ(keys[0].payload, (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(Transfer().data_count, 0);
}

TEST_F(TransferTest, RequestsTheEngineDoesNotKnowFailAndSendNothing) {
  Connected();
  const std::vector<std::uint8_t> data(81, 1);
  EXPECT_EQ(RequestRead(15), TRANSFER_FAILED);
  EXPECT_EQ(RequestRead(99), TRANSFER_FAILED);
  EXPECT_EQ(RequestWrite(14, 1, data.data()), TRANSFER_FAILED);
  EXPECT_EQ(RequestWrite(COMMAND_KEY, 81, data.data()), TRANSFER_FAILED);
  EXPECT_EQ(RequestWrite(COMMAND_KEY, 0, data.data()), TRANSFER_FAILED);
  EXPECT_EQ(RequestWrite(COMMAND_KEY, 1, nullptr), TRANSFER_FAILED);
  EXPECT_EQ(RequestCommand(COMMAND_LAMP_STATUS), TRANSFER_FAILED);
  Transfer().kind = 7;
  EXPECT_EQ(TransferStep(), TRANSFER_FAILED);
  EXPECT_EQ(line.FrameCount(), 0u);
  EXPECT_EQ(RequestWrite(COMMAND_KEY, 80, data.data()), TRANSFER_OK) << "80 bytes are allowed";
}

TEST_F(TransferTest, WithoutAnInterfaceEveryRequestFails) {
  EXPECT_EQ(LinkClose(), Code(LinkError::no_interface));
  EXPECT_EQ(RequestRead(COMMAND_DISPLAY), TRANSFER_FAILED);
  EXPECT_EQ(line.FrameCount(), 0u);
}

TEST_F(TransferTest, LinkCloseClosesTheInterfaceOnce) {
  Connected();
  EXPECT_EQ(TerminalLink().InterfaceCount(), 1);
  EXPECT_EQ(LinkClose(), 0);
  EXPECT_EQ(interface_id.load(), 0);
  EXPECT_EQ(TerminalLink().InterfaceCount(), 0);
  EXPECT_EQ(LinkClose(), Code(LinkError::no_interface));
}

}  // namespace
}  // namespace kx7
