// The terminal main loop against a scripted transfer engine: which request
// comes next, the retry budget, the lamp countdown, the key pick-up, the
// offline state and stop. The settings, lamp and key calls are the real ones.
#include "terminal/terminal_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "panel/keys.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "terminal/transfer.h"

namespace kx7 {
namespace {

// The scripted engine: every call is logged, and takes its result from the
// front of `results` (0 once the script is used up).
struct Script {
  std::vector<std::string> calls;
  std::deque<std::int32_t> results;
  int inits = 0;
  bool stop_on_connect = false;
  int pauses = 0;
} script;

std::int32_t Next() {
  if (script.results.empty()) return 0;
  const std::int32_t result = script.results.front();
  script.results.pop_front();
  return result;
}

void ScriptInit() {
  ++script.inits;
}
std::int32_t ScriptConnect() {
  script.calls.push_back("connect");
  if (script.stop_on_connect) Worker().stop = 1;
  return Next();
}
std::int32_t ScriptRead(std::uint8_t command) {
  script.calls.push_back("read " + std::to_string(command));
  return Next();
}
std::int32_t ScriptWrite(std::uint8_t command, std::uint8_t count, const std::uint8_t* data) {
  std::string call = "write " + std::to_string(command);
  for (std::uint8_t i = 0; i < count; ++i) call += " " + std::to_string(data[i]);
  script.calls.push_back(call);
  return Next();
}
std::int32_t ScriptCommand(std::uint8_t command) {
  script.calls.push_back("command " + std::to_string(command));
  return Next();
}
void ScriptPause(WorkerControl& /*control*/) {
  ++script.pauses;
}

constexpr TransferEngine SCRIPTED{ScriptInit, ScriptConnect, ScriptRead, ScriptWrite,
                                  ScriptCommand};

class TerminalLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    Worker().stop = 0;
    Worker().key_held = 0;
    PanelKeyReset();
    Lamps().green_mode = LAMP_ON;
    Lamps().red_mode = LAMP_OFF;
    link_up = 0;
    terminal_active = 1;
    password_error = 0;
    TerminalLoopState& loop = TerminalLoop();
    loop.terminal_state = TS_BOOT;
    loop.last_result = 0;
    loop.retries_left = 0;
    loop.lamp_poll_countdown = 0;
    loop.send_key = 0;
  }

  static TerminalState Pass() {
    TerminalPass(Worker(), SCRIPTED, ScriptPause);
    return TerminalStateNow();
  }
  static std::vector<TerminalState> Passes(int count) {
    std::vector<TerminalState> states;
    for (int i = 0; i < count; ++i) states.push_back(Pass());
    return states;
  }
  // Boots and connects: the loop stands in TS_READ_DISPLAY, nothing read yet.
  static void Connect() {
    while (TerminalStateNow() != TS_READ_DISPLAY) Pass();
    script.calls.clear();
  }
  static void Fail(int times) {
    for (int i = 0; i < times; ++i) script.results.push_back(TRANSFER_FAILED);
  }

  test::SettingsSandbox sandbox_;
};

TEST_F(TerminalLoopTest, BootRunsTheStartUpStatesOnceThenConnectsAndMirrors) {
  SettingsModify([](SettingsRecord& record) { record.station_id = 5; });
  const std::vector<TerminalState> states = Passes(9);
  EXPECT_EQ(states, (std::vector<TerminalState>{TS_INIT, TS_INIT_DONE, TS_SETTINGS, TS_READY,
                                                TS_CONNECT, TS_DISPLAY_COMMAND, TS_READ_DISPLAY,
                                                TS_READ_LAMPS, TS_READ_DISPLAY}));
  EXPECT_EQ(script.inits, 1);
  EXPECT_EQ(SettingsRead().station_id, 0) << "the defaults were set at TS_INIT";
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"connect", "command 14", "read 14", "read 20"}));
  EXPECT_EQ(link_up, 1u);
  EXPECT_EQ(TerminalLoop().retries_left, REQUEST_RETRIES);
}

TEST_F(TerminalLoopTest, FailedConnectionsAlternateWithOfflineAndKeepTheGreenLampOff) {
  Passes(4);  // up to TS_READY
  Fail(3);
  EXPECT_EQ(Passes(6), (std::vector<TerminalState>{TS_CONNECT, TS_OFFLINE, TS_CONNECT, TS_OFFLINE,
                                                   TS_CONNECT, TS_OFFLINE}));
  EXPECT_EQ(script.calls, (std::vector<std::string>{"connect", "connect", "connect"}));
  EXPECT_EQ(link_up, 0u);
  EXPECT_EQ(Lamps().green_mode, LAMP_OFF);
  EXPECT_EQ(script.pauses, 2) << "every offline pass yields the processor";
  EXPECT_EQ(Passes(2), (std::vector<TerminalState>{TS_CONNECT, TS_DISPLAY_COMMAND}))
      << "the fourth attempt succeeds";
  EXPECT_EQ(link_up, 1u);
}

TEST_F(TerminalLoopTest, FourFailedRequestsInARowReconnect) {
  Connect();
  Fail(3);
  EXPECT_EQ(Passes(3), (std::vector<TerminalState>(3, TS_READ_DISPLAY)));
  EXPECT_EQ(TerminalLoop().retries_left, 0);
  Fail(1);
  EXPECT_EQ(Pass(), TS_CONNECT);
  EXPECT_EQ(link_up, 1u) << "only a failed reconnection clears link_up";
  Fail(1);
  EXPECT_EQ(Pass(), TS_OFFLINE);
  EXPECT_EQ(link_up, 0u);
  EXPECT_EQ(Lamps().green_mode, LAMP_ON) << "the lamp goes off in the offline pass itself";
  Pass();
  EXPECT_EQ(Lamps().green_mode, LAMP_OFF);
}

TEST_F(TerminalLoopTest, AnySuccessRestoresTheRetryBudgetSharedByTheRunningStates) {
  Connect();
  Fail(3);
  Passes(3);
  EXPECT_EQ(TerminalLoop().retries_left, 0);
  EXPECT_EQ(Pass(), TS_READ_LAMPS) << "success: the first display read is followed by the lamps";
  EXPECT_EQ(TerminalLoop().retries_left, REQUEST_RETRIES);
  Fail(3);
  EXPECT_EQ(Passes(3), (std::vector<TerminalState>(3, TS_READ_LAMPS)));
  Fail(1);
  EXPECT_EQ(Pass(), TS_CONNECT);
}

TEST_F(TerminalLoopTest, AFailingDisplayCommandIsRepeatedWithinTheBudget) {
  Passes(5);  // TS_CONNECT reached
  script.results = {0, TRANSFER_FAILED, TRANSFER_FAILED, 0};
  EXPECT_EQ(Passes(4), (std::vector<TerminalState>{TS_DISPLAY_COMMAND, TS_DISPLAY_COMMAND,
                                                   TS_DISPLAY_COMMAND, TS_READ_DISPLAY}));
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"connect", "command 14", "command 14", "command 14"}));
}

// Which request each pass makes, counted from the first display read after
// a connection.
std::vector<std::string> RequestsOf(int passes) {
  script.calls.clear();
  for (int i = 0; i < passes; ++i) TerminalPass(Worker(), SCRIPTED, ScriptPause);
  return script.calls;
}

std::vector<std::string> LampsAfterEveryNinthRead(int cycles) {
  std::vector<std::string> expected;
  expected.push_back("read 14");
  expected.push_back("read 20");
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (int i = 0; i < 9; ++i) expected.push_back("read 14");
    expected.push_back("read 20");
  }
  return expected;
}

TEST_F(TerminalLoopTest, TheLampsAreReadRightAfterConnectingAndAfterEveryNinthDisplayRead) {
  Connect();
  EXPECT_EQ(RequestsOf(22), LampsAfterEveryNinthRead(2));
}

TEST_F(TerminalLoopTest, TheLampsAreReadRightAfterTheOfflineState) {
  Connect();
  RequestsOf(5);  // lamps read, then three display reads: countdown 5
  terminal_active = 0;
  EXPECT_EQ(Pass(), TS_OFFLINE);
  terminal_active = 1;
  Passes(3);  // TS_CONNECT, TS_DISPLAY_COMMAND, TS_READ_DISPLAY
  EXPECT_EQ(RequestsOf(2), (std::vector<std::string>{"read 14", "read 20"}));
}

TEST_F(TerminalLoopTest, AReconnectionWithoutTheOfflineStateKeepsTheLampCountdown) {
  Connect();
  RequestsOf(5);  // countdown 5
  Fail(4);
  Passes(4);
  ASSERT_EQ(TerminalStateNow(), TS_CONNECT);
  Passes(2);  // connected again, display command sent
  EXPECT_EQ(RequestsOf(7), (std::vector<std::string>{"read 14", "read 14", "read 14", "read 14",
                                                     "read 14", "read 14", "read 20"}))
      << "the countdown went on from 5";
}

TEST_F(TerminalLoopTest, AKeyWinsOverADueLampReadWhichComesNineDisplayReadsLater) {
  Connect();
  LastKey() = KEY_OK;
  EXPECT_EQ(Pass(), TS_SEND_KEY);
  EXPECT_EQ(Pass(), TS_READ_DISPLAY);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"read 14", "write 15 6"}));
  std::vector<std::string> expected(9, "read 14");
  expected.push_back("read 20");
  EXPECT_EQ(RequestsOf(10), expected);
}

TEST_F(TerminalLoopTest, AKeyIsSentAfterTheNextDisplayOrLampReadAndTheImageIsReadRightAfter) {
  Connect();
  EXPECT_EQ(Pass(), TS_READ_LAMPS);
  LastKey() = KEY_ESC_ALT;  // the core's code 10
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 20", "write 15 10", "read 14"}));
  LastKey() = KEY_DOWN;
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 14", "write 15 3", "read 14"}));
}

TEST_F(TerminalLoopTest, TheStarKeyIsNeverSent) {
  Connect();
  LastKey() = KEY_STAR;
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 14", "read 20", "read 14"}));
}

TEST_F(TerminalLoopTest, AFailingKeyWriteSendsTheSameByteAgain) {
  Connect();
  LastKey() = KEY_LEFT;
  Pass();
  LastKey() = KEY_RIGHT;  // arrives meanwhile; the held key byte is what goes out
  Fail(2);
  EXPECT_EQ(RequestsOf(4),
            (std::vector<std::string>{"write 15 1", "write 15 1", "write 15 1", "read 14"}));
}

TEST_F(TerminalLoopTest, AKeyWriteFailingFourTimesIsDroppedByTheReconnection) {
  Connect();
  LastKey() = KEY_DEL;
  Pass();
  Fail(4);
  EXPECT_EQ(Passes(4),
            (std::vector<TerminalState>{TS_SEND_KEY, TS_SEND_KEY, TS_SEND_KEY, TS_CONNECT}));
  Passes(2);
  EXPECT_EQ(RequestsOf(1), (std::vector<std::string>{"read 14"}));
}

TEST_F(TerminalLoopTest, TheSetupMenuDropsTheLoopToOfflineAtTheNextDisplayRead) {
  Connect();
  RequestsOf(2);  // display read, lamp read
  terminal_active = 0;
  script.calls.clear();
  EXPECT_EQ(Passes(5), (std::vector<TerminalState>(5, TS_OFFLINE)));
  EXPECT_TRUE(script.calls.empty()) << "nothing is sent while the menu owns the display";
  EXPECT_EQ(Lamps().green_mode, LAMP_OFF);
  EXPECT_EQ(TerminalLoop().lamp_poll_countdown, 0);
  EXPECT_EQ(script.pauses, 4) << "the offline state yields on every pass";
  terminal_active = 1;
  EXPECT_EQ(Pass(), TS_CONNECT);
}

TEST_F(TerminalLoopTest, TheSetupMenuIsNoticedOnlyAtTheDisplayReadOrTheConnection) {
  Connect();
  LastKey() = KEY_UP;
  Pass();
  terminal_active = 0;
  EXPECT_EQ(Pass(), TS_READ_DISPLAY) << "the key write under way completes";
  EXPECT_EQ(Pass(), TS_OFFLINE);

  terminal_active = 1;
  Passes(1);  // TS_CONNECT
  terminal_active = 0;
  script.calls.clear();
  EXPECT_EQ(Pass(), TS_OFFLINE);
  EXPECT_TRUE(script.calls.empty()) << "no connection attempt while the menu is shown";
}

TEST_F(TerminalLoopTest, StopEndsTheLoopAfterTheConnectionAttemptUnderWay) {
  script.stop_on_connect = true;
  TerminalMainLoop(Worker(), SCRIPTED, ScriptPause);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"connect"}));
  EXPECT_EQ(TerminalStateNow(), TS_DISPLAY_COMMAND);
}

TEST_F(TerminalLoopTest, StopSetBeforeTheLoopStartsRunsNoPass) {
  Worker().stop = 1;
  TerminalMainLoop(Worker(), SCRIPTED, ScriptPause);
  EXPECT_EQ(script.inits, 0);
  EXPECT_EQ(TerminalStateNow(), TS_BOOT);
}

}  // namespace
}  // namespace kx7
