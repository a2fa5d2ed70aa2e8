// The terminal main loop against a scripted transfer engine: which request
// comes next, the retry budget, the lamp countdown, the key pick-up, the
// offline state and its pause, what the loop publishes in the terminal
// status, and stop. The key mailbox, the lamps and the status are the real
// ones, fresh for every test.
#include "terminal/terminal_loop.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_error.h"
#include "panel/keys.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/fake_clock.h"
#include "support/wait_for.h"
#include "terminal/transfer.h"

namespace kx7 {
namespace {

using test::WaitFor;

using namespace std::chrono_literals;

const std::error_code NO_REPLY = make_error_code(LinkError::NO_REPLY);

// The scripted engine: every call is logged, and takes its result from the
// front of `results` (`otherwise` once the script is used up). Safe to use
// from the loop's thread while the test thread reads it.
class ScriptedSteps final : public TransferSteps {
 public:
  std::error_code ConnectController() override {
    if (on_connect) on_connect();
    return Log("connect");
  }
  std::error_code RequestRead(std::uint8_t command) override {
    return Log("read " + std::to_string(command));
  }
  std::error_code RequestWrite(std::uint8_t command, std::uint8_t count,
                               const std::uint8_t* data) override {
    std::string call = "write " + std::to_string(command);
    for (std::uint8_t i = 0; i < count; ++i) call += " " + std::to_string(data[i]);
    return Log(call);
  }
  std::error_code RequestCommand(std::uint8_t command) override {
    return Log("command " + std::to_string(command));
  }

  void Fail(int times, std::error_code cause = NO_REPLY) {
    std::lock_guard guard(lock_);
    for (int i = 0; i < times; ++i) results_.push_back(cause);
  }
  void Script(std::deque<std::error_code> results) {
    std::lock_guard guard(lock_);
    results_ = std::move(results);
  }
  void FailEverything(std::error_code cause) {
    std::lock_guard guard(lock_);
    otherwise_ = cause;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }
  // When each connection attempt started.
  std::vector<std::chrono::steady_clock::time_point> ConnectTimes() const {
    std::lock_guard guard(lock_);
    return connect_times_;
  }

  // Runs at the start of every connection attempt, on the loop's thread.
  std::function<void()> on_connect;

 private:
  std::error_code Log(std::string call) {
    std::lock_guard guard(lock_);
    if (call == "connect") connect_times_.push_back(std::chrono::steady_clock::now());
    calls_.push_back(std::move(call));
    if (results_.empty()) return otherwise_;
    const std::error_code result = results_.front();
    results_.pop_front();
    return result;
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::deque<std::error_code> results_;
  std::error_code otherwise_;
  std::vector<std::chrono::steady_clock::time_point> connect_times_;
};

class TerminalLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lamps_.SetGreen(LAMP_ON);
    lamps_.SetRed(LAMP_OFF);
    status_.SetTerminalActive(true);
  }

  TerminalState Pass() {
    loop_.Pass();
    return loop_.State();
  }
  std::vector<TerminalState> Passes(int count) {
    std::vector<TerminalState> states;
    for (int i = 0; i < count; ++i) states.push_back(Pass());
    return states;
  }
  // Connects: the loop stands in TS_READ_DISPLAY, nothing read yet.
  void Connect() {
    while (loop_.State() != TS_READ_DISPLAY) Pass();
    steps_.ClearCalls();
  }
  // Which request each pass makes.
  std::vector<std::string> RequestsOf(int passes) {
    steps_.ClearCalls();
    for (int i = 0; i < passes; ++i) loop_.Pass();
    return steps_.Calls();
  }

  ScriptedSteps steps_;
  KeyMailbox keys_;
  Lamps lamps_;
  TerminalStatus status_;
  FakeClock clock_;
  // What each offline pause was told: whether the terminal owns the display.
  std::vector<bool> pauses_;
  TerminalLoop loop_{steps_, keys_,
                     lamps_, status_,
                     clock_, [this](bool terminal_active) { pauses_.push_back(terminal_active); }};
};

TEST_F(TerminalLoopTest, TheFirstPassIsAConnectionAttemptThenTheLoopMirrors) {
  // The settings are loaded before the worker starts: the loop starts with a
  // connection attempt and leaves the settings and their file alone.
  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
  settings.Modify([](SettingsRecord& record) { record.station_id = 5; });
  EXPECT_EQ(loop_.State(), TS_CONNECT);
  EXPECT_EQ(Passes(4), (std::vector<TerminalState>{TS_DISPLAY_COMMAND, TS_READ_DISPLAY,
                                                   TS_READ_LAMPS, TS_READ_DISPLAY}));
  EXPECT_EQ(steps_.Calls(),
            (std::vector<std::string>{"connect", "command 14", "read 14", "read 20"}));
  EXPECT_TRUE(status_.LinkUp());
  EXPECT_EQ(status_.Report().state, LinkState::CONNECTED);
  EXPECT_EQ(status_.Report().connections, 1u);
  EXPECT_EQ(loop_.RetriesLeft(), REQUEST_RETRIES);
  EXPECT_EQ(settings.Read().station_id, 5);
  EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigFile()));
}

TEST_F(TerminalLoopTest, FailedConnectionsAlternateWithOfflineAndKeepTheGreenLampOff) {
  steps_.Fail(3);
  EXPECT_EQ(Passes(5), (std::vector<TerminalState>{TS_OFFLINE, TS_CONNECT, TS_OFFLINE, TS_CONNECT,
                                                   TS_OFFLINE}));
  EXPECT_EQ(steps_.Calls(), (std::vector<std::string>{"connect", "connect", "connect"}));
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_EQ(status_.Report().state, LinkState::OFFLINE);
  EXPECT_EQ(lamps_.GreenMode(), LAMP_OFF);
  EXPECT_EQ(pauses_, (std::vector<bool>{true, true}))
      << "every offline pass yields the processor, briefly while the terminal owns the display";
  EXPECT_EQ(Passes(2), (std::vector<TerminalState>{TS_CONNECT, TS_DISPLAY_COMMAND}))
      << "the fourth attempt succeeds";
  EXPECT_TRUE(status_.LinkUp());
  EXPECT_EQ(status_.Report().connections, 1u);
}

// What the status bar shows after a failed attempt: the cause itself, not a
// bare "failed".
TEST_F(TerminalLoopTest, TheCauseOfAFailedConnectionIsKeptInTheReport) {
  const std::error_code causes[] = {
      NO_REPLY,
      make_error_code(LinkError::NO_INTERFACE),
      make_error_code(LinkError::BAD_LENGTH),
      std::make_error_code(std::errc::no_such_file_or_directory),
      make_error_code(TransferError::REFUSED_REQUEST),
  };
  for (const std::error_code& cause : causes) {
    SCOPED_TRACE(cause.message());
    loop_.SetState(TS_CONNECT);
    steps_.Fail(1, cause);
    ASSERT_EQ(Pass(), TS_OFFLINE);
    const LinkReport report = status_.Report();
    EXPECT_EQ(report.last_failure, cause);
    EXPECT_EQ(report.state, LinkState::OFFLINE);
    EXPECT_FALSE(status_.LinkUp());
  }
}

TEST_F(TerminalLoopTest, AFailedRequestLeavesItsCauseInTheReportWhileTheLinkStaysUp) {
  Connect();
  steps_.Fail(1, make_error_code(LinkError::BAD_REPLY));
  EXPECT_EQ(Pass(), TS_READ_DISPLAY);
  EXPECT_EQ(status_.Report().last_failure, make_error_code(LinkError::BAD_REPLY));
  EXPECT_TRUE(status_.LinkUp());
}

TEST_F(TerminalLoopTest, FourFailedRequestsInARowReconnect) {
  Connect();
  steps_.Fail(3);
  EXPECT_EQ(Passes(3), (std::vector<TerminalState>(3, TS_READ_DISPLAY)));
  EXPECT_EQ(loop_.RetriesLeft(), 0);
  steps_.Fail(1);
  EXPECT_EQ(Pass(), TS_CONNECT);
  EXPECT_TRUE(status_.LinkUp()) << "only a failed reconnection takes the link down";
  steps_.Fail(1);
  EXPECT_EQ(Pass(), TS_OFFLINE);
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_EQ(lamps_.GreenMode(), LAMP_ON) << "the lamp goes off in the offline pass itself";
  Pass();
  EXPECT_EQ(lamps_.GreenMode(), LAMP_OFF);
}

TEST_F(TerminalLoopTest, AnySuccessRestoresTheRetryBudgetSharedByTheRunningStates) {
  Connect();
  steps_.Fail(3);
  Passes(3);
  EXPECT_EQ(loop_.RetriesLeft(), 0);
  EXPECT_EQ(Pass(), TS_READ_LAMPS) << "success: the first display read is followed by the lamps";
  EXPECT_EQ(loop_.RetriesLeft(), REQUEST_RETRIES);
  steps_.Fail(3);
  EXPECT_EQ(Passes(3), (std::vector<TerminalState>(3, TS_READ_LAMPS)));
  steps_.Fail(1);
  EXPECT_EQ(Pass(), TS_CONNECT);
}

TEST_F(TerminalLoopTest, AFailingDisplayCommandIsRepeatedWithinTheBudget) {
  steps_.Script({{}, NO_REPLY, NO_REPLY, {}});
  EXPECT_EQ(Passes(4), (std::vector<TerminalState>{TS_DISPLAY_COMMAND, TS_DISPLAY_COMMAND,
                                                   TS_DISPLAY_COMMAND, TS_READ_DISPLAY}));
  EXPECT_EQ(steps_.Calls(),
            (std::vector<std::string>{"connect", "command 14", "command 14", "command 14"}));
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
  status_.SetTerminalActive(false);
  EXPECT_EQ(Pass(), TS_OFFLINE);
  status_.SetTerminalActive(true);
  Passes(3);  // TS_CONNECT, TS_DISPLAY_COMMAND, TS_READ_DISPLAY
  EXPECT_EQ(RequestsOf(2), (std::vector<std::string>{"read 14", "read 20"}));
}

TEST_F(TerminalLoopTest, AReconnectionWithoutTheOfflineStateKeepsTheLampCountdown) {
  Connect();
  RequestsOf(5);  // countdown 5
  steps_.Fail(4);
  Passes(4);
  ASSERT_EQ(loop_.State(), TS_CONNECT);
  Passes(2);  // connected again, display command sent
  EXPECT_EQ(RequestsOf(7), (std::vector<std::string>{"read 14", "read 14", "read 14", "read 14",
                                                     "read 14", "read 14", "read 20"}))
      << "the countdown went on from 5";
  EXPECT_EQ(status_.Report().connections, 2u);
}

TEST_F(TerminalLoopTest, AKeyWinsOverADueLampReadWhichComesNineDisplayReadsLater) {
  Connect();
  keys_.Store(KEY_OK);
  EXPECT_EQ(Pass(), TS_SEND_KEY);
  EXPECT_EQ(Pass(), TS_READ_DISPLAY);
  EXPECT_EQ(steps_.Calls(), (std::vector<std::string>{"read 14", "write 15 6"}));
  std::vector<std::string> expected(9, "read 14");
  expected.push_back("read 20");
  EXPECT_EQ(RequestsOf(10), expected);
}

TEST_F(TerminalLoopTest, AKeyIsSentAfterTheNextDisplayOrLampReadAndTheImageIsReadRightAfter) {
  Connect();
  EXPECT_EQ(Pass(), TS_READ_LAMPS);
  keys_.Store(KEY_ESC_ALT);  // the core's code 10
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 20", "write 15 10", "read 14"}));
  keys_.Store(KEY_DOWN);
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 14", "write 15 3", "read 14"}));
}

TEST_F(TerminalLoopTest, TheStarKeyIsNeverSent) {
  Connect();
  keys_.Store(KEY_STAR);
  EXPECT_EQ(RequestsOf(3), (std::vector<std::string>{"read 14", "read 20", "read 14"}));
}

TEST_F(TerminalLoopTest, AFailingKeyWriteSendsTheSameByteAgain) {
  Connect();
  keys_.Store(KEY_LEFT);
  Pass();
  keys_.Store(KEY_RIGHT);  // arrives meanwhile; the held key byte is what goes out
  steps_.Fail(2);
  EXPECT_EQ(RequestsOf(4),
            (std::vector<std::string>{"write 15 1", "write 15 1", "write 15 1", "read 14"}));
}

TEST_F(TerminalLoopTest, AKeyWriteFailingFourTimesIsDroppedByTheReconnection) {
  Connect();
  keys_.Store(KEY_DEL);
  Pass();
  steps_.Fail(4);
  EXPECT_EQ(Passes(4),
            (std::vector<TerminalState>{TS_SEND_KEY, TS_SEND_KEY, TS_SEND_KEY, TS_CONNECT}));
  Passes(2);
  EXPECT_EQ(RequestsOf(1), (std::vector<std::string>{"read 14"}));
}

TEST_F(TerminalLoopTest, TheSetupMenuDropsTheLoopToOfflineAtTheNextDisplayRead) {
  Connect();
  RequestsOf(2);  // display read, lamp read
  status_.SetTerminalActive(false);
  steps_.ClearCalls();
  EXPECT_EQ(Passes(5), (std::vector<TerminalState>(5, TS_OFFLINE)));
  EXPECT_TRUE(steps_.Calls().empty()) << "nothing is sent while the menu owns the display";
  EXPECT_EQ(lamps_.GreenMode(), LAMP_OFF);
  EXPECT_EQ(loop_.LampPollCountdown(), 0);
  EXPECT_EQ(pauses_, (std::vector<bool>(4, false)))
      << "the offline state yields on every pass, told that the menu owns the display";
  status_.SetTerminalActive(true);
  EXPECT_EQ(Pass(), TS_CONNECT);
}

TEST_F(TerminalLoopTest, TheSetupMenuIsNoticedOnlyAtTheDisplayReadOrTheConnection) {
  Connect();
  keys_.Store(KEY_UP);
  Pass();
  status_.SetTerminalActive(false);
  EXPECT_EQ(Pass(), TS_READ_DISPLAY) << "the key write under way completes";
  EXPECT_EQ(Pass(), TS_OFFLINE);

  status_.SetTerminalActive(true);
  Passes(1);  // TS_CONNECT
  status_.SetTerminalActive(false);
  steps_.ClearCalls();
  EXPECT_EQ(Pass(), TS_OFFLINE);
  EXPECT_TRUE(steps_.Calls().empty()) << "no connection attempt while the menu is shown";
}

TEST_F(TerminalLoopTest, LeavingTheMenuTakesTheLinkDownUntilTheNewConnection) {
  Connect();
  status_.SetTerminalActive(false);
  ASSERT_EQ(Pass(), TS_OFFLINE);
  status_.RequestReconnect();
  status_.SetTerminalActive(true);
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_EQ(Pass(), TS_CONNECT);
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_EQ(Pass(), TS_DISPLAY_COMMAND);
  EXPECT_TRUE(status_.LinkUp());
  EXPECT_EQ(status_.Report().connections, 2u);
}

// The menu entered and left while a key write is under way: the loop never
// passes the offline state and goes on mirroring, but the link counts as down
// until the next connection attempt has ended.
TEST_F(TerminalLoopTest, AMenuVisitDuringARequestLeavesTheLinkDownUntilTheNextAttempt) {
  Connect();
  keys_.Store(KEY_OK);
  ASSERT_EQ(Pass(), TS_SEND_KEY);
  status_.SetTerminalActive(false);
  status_.RequestReconnect();
  status_.SetTerminalActive(true);
  EXPECT_EQ(Passes(3),
            (std::vector<TerminalState>{TS_READ_DISPLAY, TS_READ_DISPLAY, TS_READ_DISPLAY}));
  EXPECT_FALSE(status_.LinkUp());
  steps_.Fail(4);
  Passes(4);
  ASSERT_EQ(loop_.State(), TS_CONNECT);
  EXPECT_FALSE(status_.LinkUp());
  Pass();
  EXPECT_TRUE(status_.LinkUp());
}

TEST_F(TerminalLoopTest, StopEndsTheLoopAfterTheConnectionAttemptUnderWay) {
  std::atomic<bool> stop{false};
  steps_.on_connect = [&] { stop = true; };
  TerminalMainLoop(loop_, stop);
  EXPECT_EQ(steps_.Calls(), (std::vector<std::string>{"connect"}));
  EXPECT_EQ(loop_.State(), TS_DISPLAY_COMMAND);
}

TEST_F(TerminalLoopTest, StopSetBeforeTheLoopStartsRunsNoPassAndTheLoopStandsAtConnect) {
  loop_.SetState(TS_READ_LAMPS);
  const std::atomic<bool> stop{true};
  TerminalMainLoop(loop_, stop);
  EXPECT_TRUE(steps_.Calls().empty());
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(loop_.State(), TS_CONNECT) << "every run starts with a connection attempt";
}

// ---- The loop's own pause after a failed attempt, on the fake clock ----

// Every attempt that fails is followed by one OFFLINE_PAUSE on the terminal's
// clock; a wake-up pending (the menu handing the display back, a reconnection
// asked for) cuts the next pause short and is used up by it.
TEST(TerminalLoopOfflinePauseTest, AFailedAttemptIsFollowedByOnePauseOnTheClock) {
  ScriptedSteps steps;
  KeyMailbox keys;
  Lamps lamps;
  TerminalStatus status;
  FakeClock clock;
  TerminalLoop loop(steps, keys, lamps, status, clock);
  steps.FailEverything(NO_REPLY);
  status.SetTerminalActive(true);  // the hand-back leaves a wake-up pending
  const auto attempts = [&](int count) {
    for (int i = 0; i < 2 * count; ++i) loop.Pass();  // the attempt, then the offline pass
  };
  const auto pause = static_cast<std::uint32_t>(OFFLINE_PAUSE.count());

  attempts(3);
  EXPECT_EQ(steps.ConnectTimes().size(), 3U);
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::uint32_t>{pause, pause}))
      << "the first pause was cut short by the hand-back's wake-up";
  status.RequestReconnect();
  attempts(1);
  EXPECT_EQ(clock.Sleeps().size(), 2U) << "a reconnection asked for ends the pause at once";
  attempts(2);
  EXPECT_EQ(clock.Sleeps().size(), 4U) << "the wake-up is used up: the pauses are whole again";
  EXPECT_EQ(clock.NowMs(), 4U * pause);
  EXPECT_EQ(loop.State(), TS_CONNECT);
  EXPECT_FALSE(status.LinkUp());
}

// ---- The menu's sleep, in real time on the loop's own thread ----

// Generous: a wake-up that works arrives in microseconds, and the menu's
// sleep without one lasts an hour.
constexpr auto WAIT_LIMIT = 10s;

class TerminalLoopPauseTest : public ::testing::Test {
 protected:
  void SetUp() override { lamps_.SetGreen(LAMP_ON); }
  void TearDown() override { Stop(); }

  void Start() {
    worker_ = std::thread([this] { loop_.Run(stop_); });
  }
  void Stop() {
    stop_ = true;
    status_.Wake();
    if (worker_.joinable()) worker_.join();
  }
  std::size_t Connects() const { return steps_.ConnectTimes().size(); }

  ScriptedSteps steps_;
  KeyMailbox keys_;
  Lamps lamps_;
  TerminalStatus status_;  // fresh: the menu owns the display, no wake-up pending
  SystemClock clock_;
  TerminalLoop loop_{steps_, keys_, lamps_, status_, clock_};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Every offline pass switches the green lamp off, so a lamp the test lights
// again shows whether another pass ran.
TEST_F(TerminalLoopPauseTest, WhileTheMenuOwnsTheDisplayTheLoopSleepsUntilWoken) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return lamps_.GreenMode() == LAMP_OFF; }));
  lamps_.SetGreen(LAMP_ON);
  std::this_thread::sleep_for(10 * OFFLINE_PAUSE);
  EXPECT_EQ(lamps_.GreenMode(), LAMP_ON) << "no periodic pass while the menu is shown";
  EXPECT_EQ(loop_.State(), TS_OFFLINE);

  // A reconnection asked for in the menu: one pass, then asleep again.
  status_.RequestReconnect();
  ASSERT_TRUE(WaitFor([&] { return lamps_.GreenMode() == LAMP_OFF; }));
  lamps_.SetGreen(LAMP_ON);
  std::this_thread::sleep_for(10 * OFFLINE_PAUSE);
  EXPECT_EQ(lamps_.GreenMode(), LAMP_ON);
  EXPECT_EQ(Connects(), 0u) << "no connection attempt while the menu is shown";

  // The menu hands the display back: the loop connects at once.
  status_.SetTerminalActive(true);
  EXPECT_TRUE(WaitFor([&] { return Connects() >= 1; }));
  EXPECT_TRUE(WaitFor([&] { return status_.LinkUp(); }));
}

TEST_F(TerminalLoopPauseTest, StopEndsTheMenusSleepAtOnce) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return lamps_.GreenMode() == LAMP_OFF; }));
  const auto start = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, WAIT_LIMIT);
}

}  // namespace
}  // namespace kx7
