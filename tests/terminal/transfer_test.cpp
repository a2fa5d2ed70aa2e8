// The transfer engine on the real link over a fake line and a fake clock:
// connection establishment (search, switch, station check, password), what
// it publishes about the attempt, the device it opens, the display image,
// the lamps, the key write, and what the engine refuses. Every test builds a
// fresh engine on fresh parts.
#include "terminal/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/config_folder.h"
#include "base/report.h"
#include "link/link_fixture.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/report_capture.h"
#include "terminal/connect_report.h"
#include "terminal/status_line.h"
#include "terminal/terminal_loop.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

// std::error_code compares category as well as value, so an expectation built here matches only a
// link error and not another error with the same number.
std::error_code Failure(LinkError error) {
  return make_error_code(error);
}
// The expected codes are dynamically initialized in the order of definition within this file, so
// they stand ahead of the case tables that copy them.
const std::error_code REFUSED_REQUEST = make_error_code(TransferError::REFUSED_REQUEST);
const std::error_code NO_SUCH_DEVICE = std::make_error_code(std::errc::no_such_file_or_directory);

// What the terminal status said when a port was about to be opened.
struct OpenSeen {
  // Equality over both fields is what lets HookedOpener drop a repeat and lets a whole list of
  // these be compared with an expected one.
  LinkState state;
  std::int32_t rate;
  friend bool operator==(const OpenSeen&, const OpenSeen&) = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// OpenSeen. Without it a failed comparison would show raw bytes. The state is printed as its
// number.
void PrintTo(const OpenSeen& seen, std::ostream* out) {
  *out << "{state " << static_cast<int>(seen.state) << ", " << seen.rate << "}";
}

// Passes every open on to the fake line, after a hook that may fail it or
// act like the front end's thread at that moment. Notes the attempt the
// status shows at every open (the link's own rate search opens the port
// several times: a repeat is noted once).
class HookedOpener final : public PortOpener {
 public:
  // Both arguments are kept as references, so the real opener and the status must outlive this
  // object.
  HookedOpener(PortOpener& inner, const TerminalStatus& status) : inner_(inner), status_(status) {}
  // The order matters: the attempt is counted and the status sampled first, then the hook runs,
  // and only then is the open failed or passed on. The hook therefore acts while the engine waits
  // for the answer, and it could still change failing_opens for this very open.
  PortOpenResult Open(const std::string& device_path, const CancelEvent& cancel) override {
    ++opens;
    const LinkReport report = status_.Report();
    const OpenSeen now{report.state, report.rate};
    // Only a repeat of the latest entry is dropped. The opens (9600, 9600, 19200) leave two
    // entries, while a return to an earlier state and rate would be noted again.
    if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
    if (on_open) on_open();
    if (failing_opens > 0) {
      --failing_opens;
      // A failed open never reaches the inner opener, so the fake line sees nothing of it. It
      // still counts in opens and still appears in seen.
      return {failing_error};
    }
    return inner_.Open(device_path, cancel);
  }
  int opens = 0;
  // The number of opens yet to fail, counted down by one at each. With 3 the first three opens
  // fail and the fourth goes through.
  int failing_opens = 0;
  std::error_code failing_error = NO_SUCH_DEVICE;
  std::function<void()> on_open;
  std::vector<OpenSeen> seen;

 private:
  PortOpener& inner_;
  const TerminalStatus& status_;
};

// Makes bytes that differ from their neighbours, so a shifted copy shows up. Values step by 3 and
// wrap at 256: with first = 1 they run 1, 4, 7, and the byte at index 85 is 1 + 255 = 256, stored
// as 0. Since 3 is odd, a value repeats only after 256 bytes.
std::vector<std::uint8_t> Numbered(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return bytes;
}

// Adds the whole engine with its settings, lamps, keys and status to the link fixture. The engine
// runs on hooked_link, whose opens pass through the hook to the fixture's own opener.
class TransferTest : public LinkTest {
 protected:
  // The base fixture is set up first, then the controller gets a good answer for each read these
  // tests make. A test changes such an answer before the request it is about. The lamp answer
  // 0x20, 0x00 means green on and red off.
  void SetUp() override {
    LinkTest::SetUp();
    controller.read_data[COMMAND_ACCESS_CHECK] = {0, 0};  // two bytes, not used
    controller.read_data[COMMAND_DISPLAY] = Numbered(DISPLAY_IMAGE_BYTES, 1);
    controller.read_data[COMMAND_LAMP_STATUS] = {0x20, 0x00};
  }
  void TearDown() override {
    // The result is left unchecked because a test may end without an interface, and LinkClose then
    // reports NO_INTERFACE.
    engine.LinkClose();
    // Closes what the engine no longer holds, so that the count below must be zero, and does so
    // before the base fixture is taken down.
    hooked_link.CloseAll();
    EXPECT_EQ(hooked_link.InterfaceCount(), 0);
    LinkTest::TearDown();
  }

  // Leaving out com_port writes index 0, so a call with two arguments also sets the port back to
  // COM1.
  void Set(std::uint8_t baud_index, std::uint8_t station_id, std::uint8_t com_port = 0) {
    settings.Modify([&](SettingsRecord& record) {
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
    // The start index is a position in the controller's full list, so a test that never calls
    // Connected() gets everything from the first request on.
    for (std::size_t i = heard_from; i < requests.size(); ++i) {
      if (requests[i].command == COMMAND_TYPE_QUERY) continue;  // the link's own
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
    ASSERT_EQ(engine.ConnectController(), std::error_code{});
    ForgetHistory();
    heard_from = controller.Requests().size();
  }

  // One pass of the main loop from TS_CONNECT with this engine: the attempt
  // as the worker makes it, with what the loop publishes at its end.
  TerminalState ConnectThroughTheLoop() {
    status.SetTerminalActive(true);
    TerminalLoop loop(engine, keys, lamps, status, clock, [](bool) {});
    loop.Pass();
    return loop.State();
  }

  // Members are built from here downwards and destroyed in reverse. The sandbox must come first,
  // since settings and port_names take their paths after it is in place, and the engine last,
  // since it works on the parts above it.
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  DisplayModel display;
  KeyMailbox keys;
  Lamps lamps;
  TerminalStatus status;
  HookedOpener hooked{opener, status};
  PortNames port_names{PortsConfPath()};
  test::ReportCapture said;  // what the link says
  Link hooked_link{hooked, clock, port_names, said.Voice()};
  Transfer engine{TerminalParts{display, settings, hooked_link, keys, lamps, status}};
  std::size_t heard_from = 0;
};

// The settings name the port by its index (0 = COM1); the device is that of
// port index + 1, and an index outside the table is COM1.
TEST_F(TransferTest, TheSettingsPortIndexNamesComOneToTwentyFour) {
  const std::pair<std::uint8_t, long> cases[] = {{0, 1},   {8, 9},  {9, 10},
                                                 {23, 24}, {24, 1}, {255, 1}};
  for (const auto& [index, number] : cases) {
    Set(0, 0, index);
    EXPECT_EQ(engine.DevicePath(), port_names.Resolve(number)) << "index " << int{index};
  }
  // Index 9 is COM10, and the default device counts from zero, hence ttyS9.
  Set(0, 0, 9);
  EXPECT_EQ(engine.DevicePath(), "/dev/ttyS9") << "no ports.conf in the sandbox";
}

// The shortest good attempt: a read of 32 at station 0, the access check 31 at station 0, then a
// read of 32 at the set station, which is 0 here as well.
TEST_F(TransferTest, AControllerAtTheSetRateConnectsWithoutSearchOrSwitch) {
  Set(0, 0);
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "31@0", "32@0"}));
  EXPECT_NE(engine.InterfaceId(), 0);
  EXPECT_FALSE(status.PasswordAsked());
}

// The search finds the controller at 9600, the write of 32 switches it, and 32 is read again at
// station 0 over the reopened interface. Only the last read goes to the set station 2; the switch
// and the access check use station 0.
TEST_F(TransferTest, At19200WithTheControllerFoundAt9600ItIsSwitchedAndReadAgain) {
  Set(1, 2);
  hooked.failing_opens = 1;  // the open at 19200 fails: the search begins
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0", "32@0", "31@0", "32@2"}));
  // A local copy, because the iterator found below must stay valid and be compared with the end of
  // the same vector.
  const std::vector<ParsedRequest> requests = controller.Requests();
  const auto change = std::find_if(requests.begin(), requests.end(), [](const ParsedRequest& r) {
    return r.kind == 1 && r.command == COMMAND_RATE;
  });
  // Must stop the test here, since the checks below dereference the iterator.
  ASSERT_NE(change, requests.end());
  EXPECT_EQ(change->payload, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(change->address, 0);
  EXPECT_EQ(controller.rate, 19200);
  const std::vector<WrittenFrame> frames = line.Frames();
  EXPECT_EQ(frames.front().baud, 9600);
  EXPECT_EQ(frames.back().baud, 19200) << "the interface was reopened at 19200";
}

// The reverse direction: the open at 9600 and the search step at 9600 fail, so the third open, at
// 19200, is the first to reach the controller. The same sequence of requests then brings it down
// to 9600.
TEST_F(TransferTest, At9600WithTheControllerFoundAt19200ItIsSwitchedTo9600) {
  Set(0, 0);
  controller.rate = 19200;
  hooked.failing_opens = 2;  // the open at 9600 and the search's first step fail
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0", "32@0", "31@0", "32@0"}));
  EXPECT_EQ(controller.rate, 9600);
  EXPECT_EQ(line.Frames().back().baud, 9600);
}

// The steps are the set rate, then 9600, 19200 and 4800. Four opens in all also show that nothing
// is reopened after the find: a switch would have added a fifth.
TEST_F(TransferTest, AControllerFoundOnlyAt4800IsKeptThereWithoutASwitch) {
  Set(0, 0);
  controller.rate = 4800;
  hooked.failing_opens = 3;  // the set rate, 9600 and 19200 fail
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "31@0", "32@0"}));
  EXPECT_EQ(hooked.opens, 4);
  // Drops the frames of the attempt, so the loop below judges only those of the display read.
  ForgetHistory();
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), std::error_code{});
  for (const WrittenFrame& frame : line.Frames()) EXPECT_EQ(frame.baud, 4800);
}

// The controller refuses the write of 32 with code 9. The attempt still returns success, but it
// ends there: neither the second read of 32 nor the access check follows. The refusal can be seen
// only in the report's last_failure.
TEST_F(TransferTest, AFailedSwitchAfterASuccessfulSearchStillCountsAsConnected) {
  Set(1, 0);
  hooked.failing_opens = 1;
  controller.rate_change_refusal = 9;
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0", "write 32@0"}))
      << "no station check after the failed switch";
  EXPECT_EQ(status.Report().last_failure, Failure(LinkError::REFUSED))
      << "the refused switch is still told";
}

TEST_F(TransferTest, NoControllerMeansNoConnection) {
  Set(0, 0);
  controller.present = false;
  EXPECT_EQ(engine.ConnectController(), Failure(LinkError::NO_REPLY));
  EXPECT_FALSE(status.PasswordAsked());
}

// What the status shows while an attempt runs (seen at every port open) and
// after the loop's pass that made it.
struct AttemptCase {
  const char* name;
  std::uint8_t baud_index;
  std::int32_t controller_rate;
  bool controller_present;
  int failing_opens;
  std::vector<OpenSeen> seen;
  LinkState state;
  std::int32_t rate;
  std::error_code last_failure;
};

void PrintTo(const AttemptCase& attempt, std::ostream* out) {
  *out << attempt.name;
}

class AttemptReportTest : public TransferTest, public ::testing::WithParamInterface<AttemptCase> {};

// The loop's next state, LinkUp() and the connection count are derived from the expected link
// state instead of being listed in the rows. A connected attempt must count exactly one connection
// on this fresh status, and a failed one none.
TEST_P(AttemptReportTest, IsPublishedInTheStatus) {
  const AttemptCase& attempt = GetParam();
  Set(attempt.baud_index, 0);
  controller.rate = attempt.controller_rate;
  controller.present = attempt.controller_present;
  hooked.failing_opens = attempt.failing_opens;
  const TerminalState next = ConnectThroughTheLoop();
  EXPECT_EQ(hooked.seen, attempt.seen);
  const LinkReport report = status.Report();
  EXPECT_EQ(report.state, attempt.state);
  EXPECT_EQ(report.rate, attempt.rate);
  EXPECT_EQ(report.last_failure, attempt.last_failure);
  EXPECT_EQ(next, attempt.state == LinkState::CONNECTED ? TS_DISPLAY_COMMAND : TS_OFFLINE);
  EXPECT_EQ(status.LinkUp(), attempt.state == LinkState::CONNECTED);
  EXPECT_EQ(report.connections, attempt.state == LinkState::CONNECTED ? 1u : 0u);
}

constexpr LinkState OPENING = LinkState::OPENING;
constexpr LinkState SEARCHING = LinkState::SEARCHING;

// The rows with failing opens show that last_failure is kept when a later step of the same attempt
// connects: found_only_at_4800 ends connected and still reports the missing device. In no_port the
// four failures use up the set rate and the three search steps, so the present controller is never
// reached. After a failed search the report keeps the last rate tried, 4800.
INSTANTIATE_TEST_SUITE_P(
    Attempts, AttemptReportTest,
    ::testing::Values(
        AttemptCase{
            "at_the_set_rate", 0, 9600, true, 0, {{OPENING, 9600}}, LinkState::CONNECTED, 9600, {}},
        // The search finds it at 9600; the reopen after the switch to 19200
        // still belongs to that search step, the report then says 19200.
        AttemptCase{"found_at_9600_switched_to_19200",
                    1,
                    9600,
                    true,
                    1,
                    {{OPENING, 19200}, {SEARCHING, 9600}},
                    LinkState::CONNECTED,
                    19200,
                    NO_SUCH_DEVICE},
        AttemptCase{"found_only_at_4800",
                    0,
                    4800,
                    true,
                    3,
                    {{OPENING, 9600}, {SEARCHING, 9600}, {SEARCHING, 19200}, {SEARCHING, 4800}},
                    LinkState::CONNECTED,
                    4800,
                    NO_SUCH_DEVICE},
        AttemptCase{"no_controller",
                    0,
                    9600,
                    false,
                    0,
                    {{OPENING, 9600}, {SEARCHING, 9600}, {SEARCHING, 19200}, {SEARCHING, 4800}},
                    LinkState::OFFLINE,
                    4800,
                    Failure(LinkError::NO_REPLY)},
        AttemptCase{"no_port",
                    0,
                    9600,
                    true,
                    4,
                    {{OPENING, 9600}, {SEARCHING, 9600}, {SEARCHING, 19200}, {SEARCHING, 4800}},
                    LinkState::OFFLINE,
                    4800,
                    NO_SUCH_DEVICE}),
    [](const ::testing::TestParamInfo<AttemptCase>& attempt) {
      // GoogleTest builds the test's name from this, so a row's name must be unique in its suite
      // and hold only letters, digits and underscores.
      return std::string(attempt.param.name);
    });

// The refusal applies to command 31 at whichever station it is sent to. The result serves twice:
// as what ConnectController returns and as the report's last_failure.
struct AccessCase {
  const char* name;
  std::uint8_t station;
  std::uint8_t refusal_of_31;
  std::error_code result;
  bool password;
  std::vector<std::string> heard;
};

void PrintTo(const AccessCase& access, std::ostream* out) {
  *out << access.name;
}

class AccessCheckTest : public TransferTest, public ::testing::WithParamInterface<AccessCase> {};

// A refusal at station 0 is not final when another station is set: the check is repeated there, so
// station 3 gives "31@0", "31@3". Code 101 at the last check ends the attempt as a success with
// the password flag set and no failure in the report. Code 5 lets the attempt go on to the last
// read of 32, which then fails.
TEST_P(AccessCheckTest, DecidesTheConnection) {
  const AccessCase& access = GetParam();
  Set(0, access.station);
  controller.refusals[COMMAND_ACCESS_CHECK] = access.refusal_of_31;
  EXPECT_EQ(engine.ConnectController(), access.result);
  EXPECT_EQ(status.PasswordAsked(), access.password);
  EXPECT_EQ(Heard(), access.heard);
  EXPECT_EQ(status.Report().last_failure, access.result);
}

// After another refusal of the station check L is 1: the 2-byte answer to the
// last read ends in a bad length, and the attempt reports no connection.
INSTANTIATE_TEST_SUITE_P(
    Stations, AccessCheckTest,
    ::testing::Values(AccessCase{"station0_other_refusal",
                                 0,
                                 5,
                                 Failure(LinkError::BAD_LENGTH),
                                 false,
                                 {"32@0", "31@0", "32@0"}},
                      AccessCase{"station0_password", 0, 101, {}, true, {"32@0", "31@0"}},
                      AccessCase{"station3_password", 3, 101, {}, true, {"32@0", "31@0", "31@3"}},
                      AccessCase{"station3_other_refusal",
                                 3,
                                 5,
                                 Failure(LinkError::BAD_LENGTH),
                                 false,
                                 {"32@0", "31@0", "31@3", "32@3"}}),
    [](const ::testing::TestParamInfo<AccessCase>& access) {
      return std::string(access.param.name);
    });

// A password refusal of the very first read of 32 skips the access check and the last read. The
// link counts as up and the loop goes on to the display, but the published state is PASSWORD and
// not CONNECTED.
TEST_F(TransferTest, APasswordRefusalOfTheFirstReadEndsTheAttemptAsConnected) {
  Set(0, 0);
  controller.refusals[COMMAND_RATE] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(ConnectThroughTheLoop(), TS_DISPLAY_COMMAND);
  EXPECT_TRUE(status.PasswordAsked());
  EXPECT_EQ(Heard(), (std::vector<std::string>{"32@0"}));
  EXPECT_TRUE(status.LinkUp());
  EXPECT_EQ(status.Report().state, LinkState::PASSWORD);
}

// Rate index 7 and port index 30 both lie outside their tables. Each falls back by itself, to 9600
// and to COM1, and the attempt goes on instead of being refused.
TEST_F(TransferTest, SettingsOutsideTheTablesUseComOneAt9600) {
  Set(7, 0, 30);
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  ASSERT_FALSE(line.OpenedPaths().empty());
  EXPECT_EQ(line.OpenedPaths().front(), port_names.Resolve(1));
  EXPECT_EQ(line.Frames().front().baud, 9600);
}

// The settings change and the close both arrive while ConnectController is still waiting for its
// open. One call must end with COM2 open, without a second attempt from the caller.
TEST_F(TransferTest, APortChosenWhileTheInterfaceOpensIsUsedByThatVeryAttempt) {
  Set(0, 0, 0);
  // The port dialog confirms COM2 while the open of COM1 is under way.
  hooked.on_open = [&] {
    hooked.on_open = nullptr;
    settings.Modify([](SettingsRecord& record) { record.com_port = 1; });
    engine.LinkClose();
  };
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  const std::vector<std::string> paths = line.OpenedPaths();
  // With a single path, front() and back() would be the same entry, so two opens are required
  // before they are compared.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths.front(), port_names.Resolve(1));
  EXPECT_EQ(paths.back(), port_names.Resolve(2));
  EXPECT_EQ(hooked_link.InterfaceCount(), 1) << "the interface on COM1 was closed again";
}

// Port index 2 is COM3. The override changes DevicePath() at once, but an interface already open
// keeps its device until the next ConnectController.
TEST_F(TransferTest, ADeviceOverrideIsUsedFromTheNextOpenOnAndCanBeTakenBack) {
  const std::string DEMO = "/dev/pts/kx7-demo";
  Set(0, 0, 2);
  Connected();
  engine.SetDeviceOverride(DEMO);
  EXPECT_EQ(engine.DevicePath(), DEMO);
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), std::error_code{});
  // The one path listed comes from the attempt inside Connected(): the display read worked over
  // that interface and opened nothing.
  EXPECT_EQ(line.OpenedPaths(), (std::vector<std::string>{port_names.Resolve(3)}))
      << "the interface open stays as it is";

  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(line.OpenedPaths().back(), DEMO);
  Set(0, 0, 5);
  EXPECT_EQ(engine.DevicePath(), DEMO) << "the override stands for every port";

  engine.SetDeviceOverride("");
  // Index 5, stored while the override was in force, now takes effect as COM6.
  EXPECT_EQ(engine.DevicePath(), port_names.Resolve(6));
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(line.OpenedPaths().back(), port_names.Resolve(6));
}

// A COMn named for this run stands for that port's ports.conf line as it is
// at each open, not as it was when the name was given.
// A busy line holds one state through the retries: from the first failed
// open on, the status line says why at every later open of every attempt
// (none of the "opening" and "searching" in between), until the port opens.
TEST_F(TransferTest, ABusyPortHoldsOneStateThroughTheRetries) {
  Set(0, 0);
  hooked.failing_error = std::make_error_code(std::errc::device_or_resource_busy);
  // Far more failures than three attempts use up, so no open succeeds until the count is set to 0
  // below.
  hooked.failing_opens = 1000;
  std::vector<std::string> states;
  StatusLineMaker maker;
  // Puts together the status line from the link report and the link's current notice, as of the
  // fake clock's time. The same maker serves all samples, so whatever it carries from one line to
  // the next is part of what is tested.
  const auto state_now = [&] {
    StatusFacts facts;
    facts.link = status.Report();
    facts.notice = hooked_link.notices().Current();
    return maker.Make(facts, clock.NowMs()).state;
  };
  // Samples before the open is answered. The first sample therefore cannot know of a failure yet,
  // while later ones follow at least one.
  hooked.on_open = [&] { states.push_back(state_now()); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The reporting wrapper and the loop are new for each attempt. The held state must therefore
    // live in what outlasts them: the status, the link's notices or the maker.
    ConnectReporting steps(engine, hooked_link);
    status.SetTerminalActive(true);
    TerminalLoop loop(steps, keys, lamps, status, clock, [](bool) {});
    loop.Pass();
    EXPECT_EQ(loop.State(), TS_OFFLINE);
    states.push_back(state_now());
  }
  hooked.on_open = {};
  // Three samples come from the ends of the passes, so more than six means that at least four were
  // taken at opens.
  ASSERT_GT(states.size(), 6U);
  const std::string busy = "cannot open /dev/ttyS0 (COM1): in use by another program";
  EXPECT_EQ(states.front(), "opening at 9600 baud") << "before the first open's answer";
  for (std::size_t i = 1; i < states.size(); ++i) EXPECT_EQ(states[i], busy) << "sample " << i;
  const std::string lines = said.Text();
  EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "said once: " << lines;
  // Open at last: the state is the connection's.
  hooked.failing_opens = 0;
  EXPECT_EQ(ConnectThroughTheLoop(), TS_DISPLAY_COMMAND);
  EXPECT_EQ(state_now(), "connected at 9600 baud");
}

// --rate BAUD: the run's rate in place of the stored one, which is kept;
// the setup menu's change of the stored rate ends it.
TEST_F(TransferTest, ARateOverrideHoldsForTheRunUntilTheStoredRateChanges) {
  Set(0, 0);  // 9600 stored
  controller.rate = 19200;
  engine.SetRateOverride(19200);
  EXPECT_EQ(engine.WantedRate(), 19200);
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(hooked.seen.front(), (OpenSeen{LinkState::OPENING, 19200})) << "opened at 19200 first";
  EXPECT_EQ(controller.rate, 19200) << "no switch back to the stored 9600";
  EXPECT_EQ(settings.Read().baud_index, 0) << "the stored rate is kept";
  // 4800, which the settings cannot hold, for a controller of that rate.
  engine.SetRateOverride(4800);
  EXPECT_EQ(engine.WantedRate(), 4800);

  // The setup menu stores 19200: that is what the user asks for now.
  Set(1, 0);
  EXPECT_EQ(engine.WantedRate(), 19200);
  // Going back to the rate stored at the start does not revive the override of 4800. The first
  // change of the stored rate ended it for good.
  Set(0, 0);
  EXPECT_EQ(engine.WantedRate(), 9600) << "and stays asked for";
  // A rate the settings cannot hold is no override.
  Set(0, 0);
  // An override of 38400 is ignored and the stored rate stays in force, whereas 4800 was accepted
  // above although the settings have no index for it.
  engine.SetRateOverride(38400);
  EXPECT_EQ(engine.WantedRate(), 9600);
}

TEST_F(TransferTest, AComNameOverrideFollowsItsPortsConfLineAtEveryOpen) {
  Set(0, 0, 0);
  Connected();
  engine.SetDeviceOverride("COM7");
  EXPECT_EQ(engine.DevicePath(), "/dev/ttyS6") << "no line: the port's default";
  // An output stream creates a file but not its folder, so the folder must exist before the write
  // below.
  ASSERT_FALSE(KelvoConfigFolder(true).empty());
  // The stream is a temporary and closes at the end of the statement, so the line is in the file
  // before the next lookup. The second write below replaces the whole content.
  std::ofstream(PortsConfPath(), std::ios::binary) << "COM7 = /dev/pts/kx7-bench\n";
  EXPECT_EQ(engine.DevicePath(), "/dev/pts/kx7-bench");
  EXPECT_EQ(engine.ConnectController(), std::error_code{});
  EXPECT_EQ(line.OpenedPaths().back(), "/dev/pts/kx7-bench");
  std::ofstream(PortsConfPath(), std::ios::binary) << "COM7 = tcp://10.0.0.5:4001\n";
  EXPECT_EQ(engine.DevicePath(), "tcp://10.0.0.5:4001");
}

TEST_F(TransferTest, TheDisplayImageIsCopiedByteForByteAndBytes7To11StayUntouched) {
  Set(0, 4);
  Connected();
  // The four fields get values the image does not hold at bytes 7 to 11. Starting at 7 in steps of
  // 3, those bytes are 28, 31, 34, 37 and 40, so a copy that ran over them would change the marks.
  DisplayBuffer before = display.Snapshot();
  before.blink_countdown = -5;
  before.blink_phase = 0xA1;
  before.hold = 0xA2;
  before.capacity = 0xA3A4;
  display.Restore(before);
  const std::vector<std::uint8_t> image = Numbered(DISPLAY_IMAGE_BYTES, 7);
  controller.read_data[COMMAND_DISPLAY] = image;
  ASSERT_EQ(engine.RequestRead(COMMAND_DISPLAY), std::error_code{});

  const DisplayBuffer shown = display.Snapshot();
  // The snapshot is compared as raw bytes with the same offsets as the image, so the layout of
  // DisplayBuffer must match the image. Moving a field would break this check.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&shown);
  for (std::size_t i = 0; i < DISPLAY_IMAGE_HEADER_BYTES; ++i) EXPECT_EQ(bytes[i], image[i]) << i;
  EXPECT_EQ(shown.blink_countdown, -5);
  EXPECT_EQ(shown.blink_phase, 0xA1);
  EXPECT_EQ(shown.hold, 0xA2);
  EXPECT_EQ(shown.capacity, 0xA3A4);
  for (std::size_t i = DISPLAY_IMAGE_CELLS_OFFSET; i < DISPLAY_IMAGE_BYTES; ++i) {
    EXPECT_EQ(bytes[i], image[i]) << i;
  }
  // A single RequestRead is sent as two reads of command 14, both to the set station 4.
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

// The lamps start with green off and red blinking, modes that no row expects, so a read that set
// nothing would fail in each row.
TEST_P(LampStatusTest, SetsTheLampModes) {
  Connected();
  lamps.SetGreen(LAMP_OFF);
  lamps.SetRed(LAMP_BLINK);
  controller.read_data[COMMAND_LAMP_STATUS] = {GetParam().status0, GetParam().status1};
  ASSERT_EQ(engine.RequestRead(COMMAND_LAMP_STATUS), std::error_code{});
  EXPECT_EQ(int{lamps.GreenMode()}, int{GetParam().green});
  EXPECT_EQ(int{lamps.RedMode()}, int{GetParam().red});
}

// For green, 0x20 in the first byte means on and wins over 0x40, which means blinking: 0x60 gives
// on, and 0xDF, with each bit but 0x20, gives blinking. For red only 0x40 in the second byte
// counts: 0xBF, with each bit but that one, gives off.
INSTANTIATE_TEST_SUITE_P(StatusBytes, LampStatusTest,
                         ::testing::Values(LampCase{0x40, 0x40, LAMP_BLINK, LAMP_ON},
                                           LampCase{0x20, 0x00, LAMP_ON, LAMP_OFF},
                                           LampCase{0x60, 0xBF, LAMP_ON, LAMP_OFF},
                                           LampCase{0xDF, 0x40, LAMP_BLINK, LAMP_ON}));

// Both lamps start in modes other than those the default answer 0x20, 0x00 would give, so an
// unwanted update would show.
TEST_F(TransferTest, AFailedLampReadChangesNoLamp) {
  Connected();
  lamps.SetGreen(LAMP_BLINK);
  lamps.SetRed(LAMP_ON);
  controller.refusals[COMMAND_LAMP_STATUS] = 3;
  EXPECT_EQ(engine.RequestRead(COMMAND_LAMP_STATUS), Failure(LinkError::REFUSED));
  EXPECT_EQ(int{lamps.GreenMode()}, int{LAMP_BLINK});
  EXPECT_EQ(int{lamps.RedMode()}, int{LAMP_ON});
}

TEST_F(TransferTest, ADisplayReadRefusedForAPasswordSetsTheFlagUntilTheNextGoodRead) {
  Connected();
  controller.refusals[COMMAND_DISPLAY] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), Failure(LinkError::REFUSED));
  EXPECT_TRUE(status.PasswordAsked());
  EXPECT_EQ(engine.RequestRead(COMMAND_LAMP_STATUS), std::error_code{});
  EXPECT_TRUE(status.PasswordAsked()) << "only a display read clears it";
  // A refusal stays in force for each later request until its entry is erased, so the next display
  // read is the first good one.
  controller.refusals.erase(COMMAND_DISPLAY);
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), std::error_code{});
  EXPECT_FALSE(status.PasswordAsked());
}

// A command of 14 carries the same password rule as a read of it: the refusal comes back as
// REFUSED and also sets the flag.
TEST_F(TransferTest, TheCommandAfterConnectingRefusedForAPasswordSetsTheFlag) {
  Connected();
  EXPECT_EQ(engine.RequestCommand(COMMAND_DISPLAY), std::error_code{});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"command 14@0"}));
  controller.refusals[COMMAND_DISPLAY] = CONTROLLER_ERROR_PASSWORD;
  EXPECT_EQ(engine.RequestCommand(COMMAND_DISPLAY), Failure(LinkError::REFUSED));
  EXPECT_TRUE(status.PasswordAsked());
}

// The lamp read succeeds and leaves a data byte equal to the password code, 101. The two requests
// that follow get no reply, so the engine must not take the earlier byte for their refusal code.
TEST_F(TransferTest, ASilentReadAfterAStatusByteOf101RaisesNoPasswordScreen) {
  Connected();
  controller.read_data[COMMAND_LAMP_STATUS] = {CONTROLLER_ERROR_PASSWORD, 0};
  ASSERT_EQ(engine.RequestRead(COMMAND_LAMP_STATUS), std::error_code{});
  line.QueueSilence(20);
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), Failure(LinkError::NO_REPLY));
  EXPECT_EQ(engine.RequestCommand(COMMAND_DISPLAY), Failure(LinkError::NO_REPLY));
  EXPECT_FALSE(status.PasswordAsked()) << "a time-out is not a refusal";
}

TEST_F(TransferTest, AKeyIsOneDataByteWithCommand15AndAddress0ToTheStation) {
  Set(0, 6);
  Connected();
  const std::uint8_t key = 9;
  EXPECT_EQ(engine.RequestWrite(COMMAND_KEY, 1, &key), std::error_code{});
  const std::vector<ParsedRequest> requests = controller.Requests();
  // Picks out the key writes alone, so the count of one holds whatever else the link sends.
  std::vector<ParsedRequest> key_writes;
  for (std::size_t i = heard_from; i < requests.size(); ++i) {
    if (requests[i].command == COMMAND_KEY) key_writes.push_back(requests[i]);
  }
  ASSERT_EQ(key_writes.size(), 1u);
  EXPECT_EQ(key_writes[0].kind, 1);
  EXPECT_EQ(key_writes[0].station, 6);
  EXPECT_EQ(key_writes[0].address, 0);
  EXPECT_EQ(key_writes[0].payload, (std::vector<std::uint8_t>{9}));
  // After the write the context's data count is back at 0, so no key is left pending in it.
  EXPECT_EQ(engine.Context().data_count, 0);
}

TEST_F(TransferTest, RequestsTheEngineDoesNotKnowAreRefusedAndSendNothing) {
  Connected();
  // One byte more than the longest write allowed, so the same buffer serves the refused 81 and the
  // accepted 80.
  const std::vector<std::uint8_t> data(81, 1);
  const std::pair<const char*, std::function<std::error_code()>> refused[] = {
      {"read 15", [&] { return engine.RequestRead(COMMAND_KEY); }},
      {"read 99", [&] { return engine.RequestRead(99); }},
      {"write 14", [&] { return engine.RequestWrite(COMMAND_DISPLAY, 1, data.data()); }},
      {"write of 81", [&] { return engine.RequestWrite(COMMAND_KEY, 81, data.data()); }},
      {"write of 0", [&] { return engine.RequestWrite(COMMAND_KEY, 0, data.data()); }},
      {"write without data", [&] { return engine.RequestWrite(COMMAND_KEY, 1, nullptr); }},
      {"command 20", [&] { return engine.RequestCommand(COMMAND_LAMP_STATUS); }},
      {"kind 7",
       [&] {
         // The Request functions set one of the known kinds, so the context is changed directly
         // and the step run by hand to reach this case.
         engine.Context().kind = static_cast<RequestMode>(7);  // none of the three
         return engine.TransferStep();
       }},
  };
  for (const auto& [name, request] : refused) EXPECT_EQ(request(), REFUSED_REQUEST) << name;
  // Must come before the write of 80 below, which does send frames. That write also shows that the
  // unknown kind left in the context does not disturb the next request.
  EXPECT_EQ(line.FrameCount(), 0u);
  EXPECT_EQ(engine.RequestWrite(COMMAND_KEY, 80, data.data()), std::error_code{})
      << "80 bytes are allowed";
}

// No attempt was made here, so there is no interface: closing and reading report the same error,
// and the read fails before anything goes on the line.
TEST_F(TransferTest, WithoutAnInterfaceEveryRequestFails) {
  EXPECT_EQ(engine.LinkClose(), Failure(LinkError::NO_INTERFACE));
  EXPECT_EQ(engine.RequestRead(COMMAND_DISPLAY), Failure(LinkError::NO_INTERFACE));
  EXPECT_EQ(line.FrameCount(), 0u);
}

TEST_F(TransferTest, LinkCloseClosesTheInterfaceOnce) {
  Connected();
  EXPECT_EQ(hooked_link.InterfaceCount(), 1);
  EXPECT_EQ(engine.LinkClose(), std::error_code{});
  // An id of 0 stands for no interface, which is why the second close has nothing to act on.
  EXPECT_EQ(engine.InterfaceId(), 0);
  EXPECT_EQ(hooked_link.InterfaceCount(), 0);
  EXPECT_EQ(engine.LinkClose(), Failure(LinkError::NO_INTERFACE));
}

}  // namespace
}  // namespace kx7
