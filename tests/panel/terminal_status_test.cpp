/*
 * Tests the object through which a terminal core publishes its link state and other threads read
 * it, ask for a reconnect or wake the waiting worker. The Publish calls set what Report returns,
 * while RequestReconnect takes the link down at once until the core answers it. A wake is
 * remembered until one WaitForWake uses it up, so tests that measure a wait must first consume any
 * wake still pending. Waits that could hang run on a second thread and are released before the
 * test ends.
 */
#include "panel/terminal_status.h"

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

using namespace std::chrono_literals;

// Generous: a wake-up that works arrives in microseconds.
constexpr auto WAKE_BOUND = 10s;

// Two different causes, so that a test can tell which of two failures the report kept.
const std::error_code NO_REPLY = std::make_error_code(std::errc::timed_out);
const std::error_code NO_DEVICE = std::make_error_code(std::errc::no_such_device);

class TerminalStatusTest : public ::testing::Test {
 protected:
  // Whether a worker's WaitForWake (an hour long) ends within the bound
  // after `wake` ran on this thread. A waiter that was not woken is let go
  // afterwards, so the test ends either way.
  bool WakesTheWorker(const std::function<void()>& wake) {
    // The thread may reach WaitForWake only after `wake` has run. The result is the same, because
    // a wake that comes early is kept for the next wait.
    auto waiting = std::async(std::launch::async, [this] { status_.WaitForWake(1h); });
    wake();
    const bool woken = waiting.wait_for(WAKE_BOUND) == std::future_status::ready;
    // The destructor of a future from std::async blocks until its thread ends. Without this wake,
    // a failed test would sit here for up to the full hour.
    if (!woken) status_.Wake();
    return woken;
  }
  // How long a WaitForWake of `longest` took on this thread.
  std::chrono::steady_clock::duration Waited(std::chrono::milliseconds longest) {
    const auto start = std::chrono::steady_clock::now();
    status_.WaitForWake(longest);
    return std::chrono::steady_clock::now() - start;
  }

  TerminalStatus status_;
};

TEST_F(TerminalStatusTest, AFreshStatusIsOfflineWithNothingAsked) {
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_FALSE(status_.PasswordAsked());
  EXPECT_FALSE(status_.TerminalActive());
  // The rate stays 0 until a first attempt or connection publishes one.
  const LinkReport report = status_.Report();
  EXPECT_EQ(report.state, LinkState::OFFLINE);
  EXPECT_EQ(report.rate, 0);
  EXPECT_FALSE(report.last_failure);
  EXPECT_EQ(report.connections, 0U);
}

// The report as the core's calls leave it, step by step.
TEST_F(TerminalStatusTest, TheReportFollowsWhatTheCorePublishes) {
  // One published event and the whole report expected after it. The steps build on each other, so
  // their order matters: the offline step still expects the rate 19200 that the earlier connection
  // left behind.
  struct Step {
    const char* name;
    std::function<void(TerminalStatus&)> publish;
    LinkState state;
    std::int32_t rate;
    bool link_up;
    std::uint32_t connections;
  };
  const Step steps[] = {
      {"opening", [](TerminalStatus& s) { s.PublishAttempt(LinkState::OPENING, 9600); },
       LinkState::OPENING, 9600, false, 0},
      {"searching", [](TerminalStatus& s) { s.PublishAttempt(LinkState::SEARCHING, 19200); },
       LinkState::SEARCHING, 19200, false, 0},
      {"connected", [](TerminalStatus& s) { s.PublishConnected(19200); }, LinkState::CONNECTED,
       19200, true, 1},
      {"password asked", [](TerminalStatus& s) { s.PublishPassword(true); }, LinkState::PASSWORD,
       19200, true, 1},
      {"password given", [](TerminalStatus& s) { s.PublishPassword(false); }, LinkState::CONNECTED,
       19200, true, 1},
      {"offline", [](TerminalStatus& s) { s.PublishOffline(NO_REPLY); }, LinkState::OFFLINE, 19200,
       false, 1},
      {"opening again", [](TerminalStatus& s) { s.PublishAttempt(LinkState::OPENING, 9600); },
       LinkState::OPENING, 9600, false, 1},
      {"connected again", [](TerminalStatus& s) { s.PublishConnected(9600); }, LinkState::CONNECTED,
       9600, true, 2},
  };
  // One status object goes through all the steps. The connection count rises only with
  // PublishConnected: the password being asked and given leaves it at 1, and the second connection
  // makes it 2.
  for (const Step& step : steps) {
    step.publish(status_);
    const LinkReport report = status_.Report();
    EXPECT_EQ(report.state, step.state) << step.name;
    EXPECT_EQ(report.rate, step.rate) << step.name;
    EXPECT_EQ(status_.LinkUp(), step.link_up) << step.name;
    EXPECT_EQ(report.connections, step.connections) << step.name;
  }
}

TEST_F(TerminalStatusTest, ThePasswordRefusalIsReportedOnlyWhileTheLinkIsUp) {
  status_.PublishConnected(9600);
  status_.PublishPassword(true);
  EXPECT_TRUE(status_.PasswordAsked());
  EXPECT_EQ(status_.Report().state, LinkState::PASSWORD);
  // Nobody has withdrawn the password question here, yet the report says OFFLINE, because a link
  // that is down outranks it.
  status_.RequestReconnect();
  EXPECT_EQ(status_.Report().state, LinkState::OFFLINE);
  status_.PublishConnected(9600);
  status_.PublishOffline(NO_REPLY);
  EXPECT_EQ(status_.Report().state, LinkState::OFFLINE);
}

TEST_F(TerminalStatusTest, TheLinkIsDownFromAReconnectRequestUntilTheNextConnection) {
  status_.PublishConnected(9600);
  ASSERT_TRUE(status_.LinkUp());
  // The request takes effect for readers before the core has done anything about it.
  status_.RequestReconnect();
  EXPECT_FALSE(status_.LinkUp());
  EXPECT_EQ(status_.Report().state, LinkState::OFFLINE);
  status_.PublishAttempt(LinkState::OPENING, 9600);
  EXPECT_FALSE(status_.LinkUp()) << "an attempt is not yet a connection";
  EXPECT_EQ(status_.Report().state, LinkState::OPENING);
  status_.PublishConnected(9600);
  EXPECT_TRUE(status_.LinkUp());
  EXPECT_EQ(status_.Report().connections, 2U);
}

TEST_F(TerminalStatusTest, AFailedAttemptAlsoAnswersAReconnectRequest) {
  status_.PublishConnected(9600);
  status_.RequestReconnect();
  // If the request were still open after this failure, the connection below would be reported as
  // down.
  status_.PublishOffline(NO_DEVICE);
  EXPECT_FALSE(status_.LinkUp());
  status_.PublishConnected(9600);
  EXPECT_TRUE(status_.LinkUp()) << "the request was answered by the failed attempt";
}

TEST_F(TerminalStatusTest, TheReportKeepsTheCauseOfTheLastFailure) {
  status_.PublishOffline(NO_REPLY);
  EXPECT_EQ(status_.Report().last_failure, NO_REPLY);
  // NoteFailure replaces the stored cause without a call to PublishOffline.
  status_.NoteFailure(NO_DEVICE);
  EXPECT_EQ(status_.Report().last_failure, NO_DEVICE);
  status_.PublishConnected(9600);
  EXPECT_EQ(status_.Report().last_failure, NO_DEVICE)
      << "a connection does not erase why the last one failed";
  // An empty error code still takes the link offline but leaves the stored cause alone, so
  // NO_DEVICE survives.
  status_.PublishOffline(std::error_code{});  // the menu took the display: no failure
  EXPECT_EQ(status_.Report().state, LinkState::OFFLINE);
  EXPECT_EQ(status_.Report().last_failure, NO_DEVICE);
}

TEST_F(TerminalStatusTest, TheseRequestsWakeAWaitingWorkerAtOnce) {
  struct Case {
    const char* name;
    std::function<void(TerminalStatus&)> request;
  };
  const Case cases[] = {
      {"wake", [](TerminalStatus& s) { s.Wake(); }},
      {"reconnect", [](TerminalStatus& s) { s.RequestReconnect(); }},
      {"display handed back", [](TerminalStatus& s) { s.SetTerminalActive(true); }},
  };
  for (const Case& c : cases) {
    // The last case wakes only on a change from false to true, so the flag is set to false before
    // every case, whatever the order of the table.
    status_.SetTerminalActive(false);
    EXPECT_TRUE(WakesTheWorker([&] { c.request(status_); })) << c.name;
  }
}

TEST_F(TerminalStatusTest, AWakeBeforeTheWaitIsNotLostAndIsUsedUpByIt) {
  status_.Wake();
  // The wait may last 20 s, twice the bound of 10 s. A lost wake would thus exceed the bound and
  // fail the test, not hang it.
  EXPECT_LT(Waited(2 * std::chrono::duration_cast<std::chrono::milliseconds>(WAKE_BOUND)),
            WAKE_BOUND)
      << "the wake came first: the wait returns at once";
  EXPECT_GE(Waited(30ms), 30ms) << "the wake was used up: this wait runs to its time-out";
}

TEST_F(TerminalStatusTest, WaitForWakeReturnsOnItsTimeOut) {
  // The wait runs on its own thread so that a time-out that never fires can be noticed. The Wake
  // below then frees the thread before the assertion leaves the test and the future's destructor
  // joins it.
  auto waiting = std::async(std::launch::async, [this] { return Waited(20ms); });
  const bool returned = waiting.wait_for(WAKE_BOUND) == std::future_status::ready;
  if (!returned) status_.Wake();
  ASSERT_TRUE(returned);
  EXPECT_GE(waiting.get(), 20ms);
}

// The menu confirms the hand-back at every tick: only the change wakes.
TEST_F(TerminalStatusTest, SetTerminalActiveWakesOnlyWhenTheDisplayIsHandedBack) {
  // A fresh status has the flag at false, so this first call is a change and leaves a wake
  // pending. If it were not consumed below, the 30 ms wait would return early and look like a
  // wrong wake.
  status_.SetTerminalActive(true);
  EXPECT_TRUE(status_.TerminalActive());
  status_.WaitForWake(0ms);  // uses up the hand-back's wake
  status_.SetTerminalActive(true);
  EXPECT_GE(Waited(30ms), 30ms) << "confirming the hand-back must not wake the worker";

  status_.SetTerminalActive(false);
  EXPECT_FALSE(status_.TerminalActive());
  EXPECT_GE(Waited(30ms), 30ms) << "taking the display wakes nobody";

  // The flag was set to false above, so this is a real hand-back again and has to wake.
  EXPECT_TRUE(WakesTheWorker([this] { status_.SetTerminalActive(true); }));
  EXPECT_TRUE(status_.TerminalActive());
}

}  // namespace
}  // namespace kx7
