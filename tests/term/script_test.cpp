// The script language: what the parser accepts and refuses, and the
// runner's timing on the fake clock against a scripted display.
#include "term/script.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "panel/keys.h"
#include "panel/lamps.h"
#include "support/fake_clock.h"

namespace kx7 {
namespace {

// The tests follow a script through its stages: ParseScript turns text into commands or one error
// with its line, ScriptRunner carries the commands out, and JUnitReport prints the result. The
// runner works against a FakeTarget that shares its FakeClock, so times can be checked to the
// millisecond. The target records each tick and then calls on_tick, through which a test changes
// the display or raises a signal midway. ReadScriptStream is tested apart from these, on real
// pipes and threads. Lines builds the display's four rows, each padded or cut to DISPLAY_COLUMNS.
TextLines Lines(std::u32string a, std::u32string b = U"", std::u32string c = U"",
                std::u32string d = U"") {
  TextLines lines{a, b, c, d};
  for (std::u32string& line : lines) line.resize(DISPLAY_COLUMNS, U' ');
  return lines;
}

// A display that changes when the test says so, on the fake clock.
class FakeTarget final : public ScriptTarget {
 public:
  // The target keeps a reference to the clock, so the clock has to outlive it.
  explicit FakeTarget(FakeClock& clock) : clock_(clock) {}

  // A failed start is counted too. An empty start_failure means that the start succeeds.
  Outcome Start() override {
    ++starts;
    if (!start_failure.empty()) {
      return Outcome::Failed(std::make_error_code(std::errc::no_such_device), start_failure);
    }
    return {};
  }
  void Reconnect() override { ++reconnects; }
  void Tick(std::uint8_t key) override {
    // The tick is recorded before the hook runs, so a hook that looks at ticks.size() counts the
    // present tick as well.
    ticks.push_back({clock_.NowMs(), key});
    if (on_tick) on_tick(clock_.NowMs(), key);
  }
  TextLines Text() override { return text; }
  std::uint8_t LampMode(ScriptLamp lamp) override { return lamp == ScriptLamp::RED ? red : green; }
  bool Connected() override { return connected; }
  Outcome Snapshot(const std::string& path) override {
    // The path is noted even when the snapshot is set to fail, so a test can see that it was
    // attempted. No file is written.
    snapshots.push_back(path);
    if (snapshot_fails) {
      return Outcome::Failed(std::make_error_code(std::errc::permission_denied),
                             path + ": Permission denied");
    }
    return {};
  }

  struct TickSeen {
    std::uint64_t ms;
    std::uint8_t key;
  };
  std::vector<TickSeen> ticks;
  std::function<void(std::uint64_t, std::uint8_t)> on_tick;
  TextLines text = Lines(U" PROCESS    1/4", U"Temp    60.0 °C", U"Press  985 mbar", U"Count");
  std::uint8_t red = LAMP_OFF;
  std::uint8_t green = LAMP_BLINK;
  bool connected = true;
  bool snapshot_fails = false;
  std::string start_failure;
  int starts = 0;
  int reconnects = 0;
  std::vector<std::string> snapshots;

 private:
  FakeClock& clock_;
};

// Each Run makes a new runner, but the clock, the target and both output streams carry on. A
// second Run in the same test therefore starts at the time the first one reached and adds to its
// output.
class ScriptRun : public ::testing::Test {
 protected:
  ScriptResult Run(std::string_view text) {
    const ParsedScript parsed = ParseScript(text);
    // The message is evaluated only when the check fails, which is when error holds a value, so
    // the dereference is valid.
    EXPECT_FALSE(parsed.error) << parsed.error->message;
    ScriptRunner runner(target_, clock_, out_, err_, "pages.kx7");
    return runner.Run(parsed.commands);
  }
  // Declared before target_, because members are built in this order and the target takes the
  // clock. Time starts at 1000, so the tests write moments as 1000 plus the time elapsed.
  FakeClock clock_{1000};
  FakeTarget target_{clock_};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST(ScriptParse, ReadsEveryCommand) {
  const ParsedScript parsed = ParseScript(
      "# a comment\n"
      "\n"
      "press ALT+DEL\r\n"
      "  type left UP   ESC+ALT\n"
      "expect 2 \"A?\\?\\\"\\\\  \"\n"
      "expect-lamp green blink\n"
      "timeout 2.5\n"
      "sleep 40\n"
      "snapshot out dir/page 1.png\n"
      "expect-screen\n"
      "\"1\"\n"
      "  \"\"\n"
      "\"??\"\n"
      "\"Давление\"\n"
      "dump\n"
      "connect\n"
      "wait-connected\n");
  ASSERT_FALSE(parsed.error) << parsed.error->message;
  const std::vector<ScriptCommand>& c = parsed.commands;
  ASSERT_EQ(c.size(), 13U);
  EXPECT_EQ(c[0].op, ScriptOp::PRESS);
  EXPECT_EQ(c[0].key, KEY_ALT_DEL);
  EXPECT_EQ(c[0].line, 3);
  EXPECT_EQ(c[1].key, KEY_LEFT);
  EXPECT_EQ(c[2].key, KEY_UP);
  EXPECT_EQ(c[3].key, KEY_ESC_ALT);
  EXPECT_EQ(c[3].line, 4);
  ASSERT_EQ(c[4].op, ScriptOp::EXPECT);
  // Display lines are written from 1 but stored from 0, so "expect 2" gives 1.
  EXPECT_EQ(c[4].display_line, 1);
  // A, any cell, a literal "?", a quote, a backslash; trailing blanks dropped.
  const LinePattern& pattern = c[4].patterns.at(0);
  ASSERT_EQ(pattern.size(), 5U);
  EXPECT_FALSE(pattern[0].any);
  EXPECT_TRUE(pattern[1].any);
  EXPECT_FALSE(pattern[2].any);
  EXPECT_EQ(pattern[2].character, U'?');
  EXPECT_EQ(pattern[3].character, U'"');
  EXPECT_EQ(pattern[4].character, U'\\');
  EXPECT_EQ(c[5].op, ScriptOp::EXPECT_LAMP);
  EXPECT_EQ(c[5].lamp, ScriptLamp::GREEN);
  EXPECT_EQ(c[5].lamp_mode, LAMP_BLINK);
  // A time-out is written in seconds, with decimals allowed, and a sleep in whole milliseconds;
  // both are stored in milliseconds.
  EXPECT_EQ(c[6].ms, 2500U);
  EXPECT_EQ(c[7].op, ScriptOp::SLEEP);
  EXPECT_EQ(c[7].ms, 40U);
  EXPECT_EQ(c[8].path, "out dir/page 1.png");
  ASSERT_EQ(c[9].op, ScriptOp::EXPECT_SCREEN);
  ASSERT_EQ(c[9].patterns.size(), 4U);
  EXPECT_TRUE(c[9].patterns[1].empty());
  // A pattern counts characters, not bytes: these eight Cyrillic letters take 16 bytes in UTF-8.
  EXPECT_EQ(c[9].patterns[3].size(), 8U);
  EXPECT_EQ(c[9].patterns[3][0].character, U'Д');
  EXPECT_EQ(c[10].op, ScriptOp::DUMP);
  EXPECT_EQ(c[11].op, ScriptOp::CONNECT);
  EXPECT_EQ(c[12].op, ScriptOp::WAIT_CONNECTED);
}

TEST(ScriptParse, NamesTheLineAndTheFaultOfABadScript) {
  struct Case {
    std::string_view text;
    int line;
    std::string_view says;
  };
  // Too few rows after expect-screen are reported at the command's own line, but a row without
  // quotes at the row's line, here 3. The 17 characters are one more than the display's 16 cells.
  // In the UTF-8 case, 0xC3 opens a two-byte character that 0x28 cannot complete.
  const Case cases[] = {
      {"# c\n\nexpct 1 \"x\"\n", 3, "unknown command expct"},
      {"press OK ESC\n", 1, "one key"},
      {"press\n", 1, "one key"},
      {"type OK BOOM\n", 1, "unknown key BOOM"},
      {"type\n", 1, "at least one key"},
      {"expect 5 \"x\"\n", 1, "line number 1 to 4"},
      {"expect 0 \"x\"\n", 1, "line number 1 to 4"},
      {"expect 1 x\n", 1, "double quotes"},
      {"expect 1 \"unterminated\n", 1, "double quotes"},
      {"expect 1 \"12345678901234567\"\n", 1, "longer than the 16 cells"},
      {"expect 1 \"a\\nb\"\n", 1, "unknown escape"},
      {"expect 1 \"a\"b\"\n", 1, "must be written"},
      {"expect 1 \"\xC3\x28\"\n", 1, "UTF-8"},
      {"expect-screen\n\"a\"\n\"b\"\n", 1, "four quoted lines"},
      {"expect-screen\n\"a\"\nb\n\"c\"\n\"d\"\n", 3, "display line 2"},
      {"expect-lamp blue on\n", 1, "red or green"},
      {"expect-lamp red dim\n", 1, "off, on or blink"},
      {"timeout 0\n", 1, "above 0"},
      {"timeout 3601\n", 1, "above 0"},
      {"timeout soon\n", 1, "above 0"},
      {"sleep -5\n", 1, "whole number"},
      {"sleep 1.5\n", 1, "whole number"},
      {"snapshot page.jpg\n", 1, ".png"},
      {"dump now\n", 1, "no arguments"},
      {"ok\nwait-connected 5\n", 1, "unknown command ok"},
  };
  for (const Case& c : cases) {
    const ParsedScript parsed = ParseScript(c.text);
    ASSERT_TRUE(parsed.error) << c.text;
    EXPECT_EQ(parsed.error->line, c.line) << c.text;
    EXPECT_NE(parsed.error->message.find(c.says), std::string::npos)
        << c.text << " -> " << parsed.error->message;
  }
}

TEST(ScriptParse, MatchesTheStartOfALineCellByCell) {
  struct Case {
    std::string_view pattern;
    bool matches;
  };
  // The text has 15 characters and is padded to 16 cells. The pattern ending in "x" thus compares
  // its last character with a blank and fails, while the empty pattern matches because it asks for
  // nothing.
  const std::u32string shown = Lines(U"Temp    60.0 °C")[0];
  const Case cases[] = {
      {"\"Temp\"", true},
      {"\"Temp    60.0 °C \"", true},
      {"\"Temp    ??.? °C\"", true},
      {"\"\"", true},
      {"\"temp\"", false},
      {"\"Temp    61\"", false},
      {"\"Temp    60.0 °Cx\"", false},
      {"\" Temp\"", false},
  };
  for (const Case& c : cases) {
    const ParsedScript parsed = ParseScript("expect 1 " + std::string(c.pattern));
    ASSERT_FALSE(parsed.error) << c.pattern;
    EXPECT_EQ(LineMatches(parsed.commands[0].patterns[0], shown), c.matches) << c.pattern;
  }
}

TEST_F(ScriptRun, AnExpectationWaitsTickByTickUntilTheDisplayShowsIt) {
  target_.on_tick = [&](std::uint64_t now, std::uint8_t) {
    // The text changes during the tick at 2500, the seventh at 250 ms intervals. For the case to
    // take 1500 ms, the runner has to look at the display after that same tick and not one tick
    // later.
    if (now >= 1000 + 1500) target_.text = Lines(U" SETPOINT   2/4");
  };
  const ScriptResult result = Run("expect 1 \" SETPOINT\"\n");
  EXPECT_EQ(result.exit_status, SCRIPT_PASSED);
  ASSERT_EQ(result.cases.size(), 1U);
  EXPECT_EQ(result.cases[0].ms, 1500U);
  for (std::size_t i = 1; i < target_.ticks.size(); ++i) {
    EXPECT_EQ(target_.ticks[i].ms - target_.ticks[i - 1].ms, SCRIPT_TICK_MS);
  }
  EXPECT_NE(out_.str().find("pages.kx7:1: expect 1"), std::string::npos);
}

TEST_F(ScriptRun, AFailureAfterTheTimeOutNamesLineExpectationAndTheWholeDisplay) {
  const ScriptResult result =
      Run("timeout 2\n"
          "# the title never changes\n"
          "expect 1 \" SETPOINT\"\n"
          "press OK\n");
  EXPECT_EQ(result.exit_status, SCRIPT_FAILED);
  // The time-out of 2000 ms is used up in full, and the failure itself adds no time.
  EXPECT_EQ(clock_.NowMs(), 1000U + 2000U);
  // It stops at the failure: the key is never pressed.
  for (const auto& tick : target_.ticks) EXPECT_EQ(tick.key, KEY_NONE);
  const std::string err = err_.str();
  EXPECT_NE(err.find("kx7-term: pages.kx7:3: expect 1 \" SETPOINT\""), std::string::npos) << err;
  EXPECT_NE(err.find("to start with \" SETPOINT\", not within 2 s"), std::string::npos) << err;
  for (const std::string_view line : {"1 | PROCESS    1/4 |", "2 |Temp    60.0 °C |",
                                      "3 |Press  985 mbar |", "4 |Count           |"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

TEST_F(ScriptRun, APressHandsTheKeyToOneTickThenPauses) {
  const ScriptResult result = Run("press OK\npress ESC+ALT\n");
  EXPECT_EQ(result.exit_status, SCRIPT_PASSED);
  std::vector<std::uint8_t> keys;
  for (const auto& tick : target_.ticks) keys.push_back(tick.key);
  // The key on the first tick, none during the pause after it.
  const std::vector<std::uint8_t> expected{KEY_OK, 0, KEY_ESC_ALT, 0};
  EXPECT_EQ(keys, expected);
  // The pause includes the tick that carries the key and also follows the last command, so two
  // presses take exactly two pauses.
  EXPECT_EQ(clock_.NowMs() - 1000, 2 * SCRIPT_PRESS_PAUSE_MS);
}

TEST_F(ScriptRun, SleepRunsTicksForExactlyItsTime) {
  // 1100 is no multiple of 250, so after the tick at 1000 ms the runner has to wait only the
  // remaining 100 ms. A whole further tick would end at 1250.
  Run("sleep 1100\n");
  EXPECT_EQ(clock_.NowMs(), 1000U + 1100U);
  EXPECT_EQ(target_.ticks.size(), 5U);  // at 0, 250, 500, 750 and 1000 ms
}

TEST_F(ScriptRun, LampsAndConnectionAreAwaitedAndReported) {
  target_.connected = false;
  // The hook sets the connection anew at each tick, so it stays down until 1750 and wait-connected
  // has to wait 750 ms. The second Run starts later than that and finds it up.
  target_.on_tick = [&](std::uint64_t now, std::uint8_t) { target_.connected = now >= 1000 + 750; };
  EXPECT_EQ(Run("wait-connected\nexpect-lamp green blink\n").exit_status, SCRIPT_PASSED);
  EXPECT_EQ(Run("timeout 1\nexpect-lamp red on\n").exit_status, SCRIPT_FAILED);
  EXPECT_NE(err_.str().find("expected the red lamp on; it was off (the other lamp: blink)"),
            std::string::npos)
      << err_.str();
}

TEST_F(ScriptRun, StartsTheTerminalOnceAndConnectReconnectsAfterwards) {
  // The first connect is met by starting the terminal, and only the second calls Reconnect. Two
  // connects therefore give one start and one reconnect.
  EXPECT_EQ(Run("timeout 3\nconnect\ndump\nconnect\n").exit_status, SCRIPT_PASSED);
  EXPECT_EQ(target_.starts, 1);
  EXPECT_EQ(target_.reconnects, 1);
  EXPECT_NE(out_.str().find("pages.kx7:3: the display shows:\n    1 | PROCESS    1/4 |"),
            std::string::npos)
      << out_.str();
}

TEST_F(ScriptRun, ATerminalThatCannotStartOrASnapshotThatCannotBeWrittenIsAScriptError) {
  target_.start_failure = "cannot open /dev/ttyUSB0";
  ScriptResult result = Run("dump\n");
  EXPECT_EQ(result.exit_status, SCRIPT_ERROR);
  EXPECT_NE(
      err_.str().find("pages.kx7:1: dump\n  cannot start the terminal: cannot open /dev/ttyUSB0"),
      std::string::npos)
      << err_.str();

  target_.start_failure.clear();
  target_.snapshot_fails = true;
  // The display already shows " PROCESS", so the expectation would hold if it ran. The single
  // case, marked as an error, shows that the script ended at the snapshot.
  result = Run("snapshot page.png\nexpect 1 \" PROCESS\"\n");
  EXPECT_EQ(result.exit_status, SCRIPT_ERROR);
  EXPECT_EQ(target_.snapshots, std::vector<std::string>{"page.png"});
  ASSERT_EQ(result.cases.size(), 1U);
  EXPECT_TRUE(result.cases[0].error);
}

TEST(ScriptReport, JUnitHasOneCasePerExpectationWithItsFailureEscaped) {
  ScriptResult result;
  result.exit_status = SCRIPT_FAILED;
  result.ms = 2500;
  // The values are the script line, the command's text, its milliseconds, the failure and whether
  // it is an error. An empty failure means that the case passed.
  result.cases.push_back({3, "expect 1 \" PROCESS\"", 250, {}, false});
  result.cases.push_back(
      {5, "expect 2 \"<&>\"", 2000, "expected <&>\nthe display showed:\n", false});
  const std::string xml = JUnitReport("pages.kx7", result);
  EXPECT_NE(xml.find("<testsuite name=\"pages.kx7\" tests=\"2\" failures=\"1\" errors=\"0\" "
                     "time=\"2.500\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"line 3: expect 1 &quot; PROCESS&quot;\" time=\"0.250\"/>"),
            std::string::npos)
      << xml;
  // The message attribute takes only the first line of the failure, while the element's body holds
  // all of it.
  EXPECT_NE(xml.find("<failure message=\"expected &lt;&amp;&gt;\">expected &lt;&amp;&gt;\nthe "
                     "display showed:\n</failure>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<&>"), std::string::npos);
}

}  // namespace
}  // namespace kx7

namespace kx7 {
namespace {

TEST_F(ScriptRun, ASignalEndsTheScriptAtOnceAsInterruptedNotPassed) {
  // A long sleep, then an expectation the signal must not let run.
  const ParsedScript parsed = ParseScript("sleep 60000\nexpect 1 \" PROCESS\"\n");
  ASSERT_FALSE(parsed.error);
  std::atomic<int> signal{0};
  target_.on_tick = [&](std::uint64_t now, std::uint8_t) {
    // The hook stands in for a signal handler and sets only the number. The wake event is never
    // triggered here, so the runner has to notice the number by itself between ticks.
    if (now >= 3000) signal.store(SIGTERM);
  };
  ScriptRunner runner(target_, clock_, out_, err_, "long.kx7");
  CancelEvent wake;
  runner.SetStopSignal(signal, wake);
  const ScriptResult result = runner.Run(parsed.commands);
  EXPECT_EQ(result.exit_status, 128 + SIGTERM);
  EXPECT_EQ(result.interrupted_by, SIGTERM);
  EXPECT_LE(clock_.NowMs(), 3000U + SCRIPT_TICK_MS);  // not the 60 s
  ASSERT_EQ(result.cases.size(), 1U);
  EXPECT_EQ(result.cases[0].line, 1);
  EXPECT_TRUE(result.cases[0].error);
  EXPECT_EQ(result.cases[0].failure, "interrupted by SIGTERM");
  EXPECT_NE(err_.str().find("long.kx7:1: sleep 60000\n  interrupted by SIGTERM"), std::string::npos)
      << err_.str();
  const std::string xml = JUnitReport("long.kx7", result);
  EXPECT_NE(xml.find("errors=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<error message=\"interrupted by SIGTERM\">"), std::string::npos) << xml;

  // During an expectation's wait, too.
  signal.store(0);
  target_.text = Lines(U"other");
  target_.on_tick = [&](std::uint64_t, std::uint8_t) {
    // The target is still the one from the first run, so the ticks recorded there count towards
    // the 20.
    if (target_.ticks.size() > 20) signal.store(SIGHUP);
  };
  const ParsedScript waiting = ParseScript("timeout 600\nexpect 1 \" PROCESS\"\n");
  ScriptRunner second(target_, clock_, out_, err_, "wait.kx7");
  second.SetStopSignal(signal, wake);
  const ScriptResult ended = second.Run(waiting.commands);
  EXPECT_EQ(ended.exit_status, 128 + SIGHUP);
  ASSERT_FALSE(ended.cases.empty());
  EXPECT_EQ(ended.cases.back().failure, "interrupted by SIGHUP");
}

TEST(ScriptText, MessagesShowControlBytesEscapedAndAtMost200Characters) {
  // A tab is shown as \t, and other control bytes as \x with two hex digits. Printed raw, the
  // sequence ESC [2J would clear the reader's terminal.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"press\tUP", "press\\tUP"},
      {std::string("a\x1b[2Jb\x7f", 7), "a\\x1B[2Jb\\x7F"},
      {"Давление", "Давление"},  // UTF-8 passes as it is
      {std::string(250, 'x'), std::string(200, 'x') + "..."},
  };
  for (const auto& each : cases) EXPECT_EQ(ShownScriptText(each.text), each.shown);

  // The unknown command word is over 500 characters long. The bound of 400 holds only if the
  // message quotes it shortened, with room left for the words around it.
  const ParsedScript parsed = ParseScript("\x1b]0;title\x07" + std::string(500, 'z') + "\n");
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->message.find('\x1b'), std::string::npos);
  EXPECT_NE(parsed.error->message.find("unknown command \\x1B]0;title\\x07zz"), std::string::npos);
  EXPECT_LT(parsed.error->message.size(), 400U);
}

// The pipe data_ carries the script and wake_ interrupts a read that waits. A descriptor set to -1
// has been closed already, which keeps TearDown from closing it twice and perhaps hitting a number
// that is in use again.
class ScriptStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(data_), 0);
    ASSERT_EQ(::pipe(wake_), 0);
  }
  void TearDown() override {
    for (const int fd : {data_[0], data_[1], wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The tests call this before anything reads, so the text has to fit into the pipe's buffer; a
  // larger one would block here.
  void Send(const std::string& text) {
    ASSERT_EQ(::write(data_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // A reader sees the end of a pipe only when its write end is closed. Without this call the read
  // would go on waiting for more.
  void EndOfData() {
    ::close(data_[1]);
    data_[1] = -1;
  }
  int data_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
};

TEST_F(ScriptStream, ReadsLineByLineToTheEndWithinItsBounds) {
  Send("press UP\ndump\n");
  EndOfData();
  const Result<std::string> read = ReadScriptStream(data_[0], wake_[0]);
  ASSERT_TRUE(read.ok()) << read.text;
  EXPECT_EQ(read.value, "press UP\ndump\n");
}

TEST_F(ScriptStream, AStreamWithoutLineEndsIsCutAtOneLine) {
  // A writer that never stops: the read ends at the first overlong line.
  std::signal(SIGPIPE, SIG_IGN);  // the writer's end once the reader has gone
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string block(4096, 'y');
    while (!stop && ::write(data_[1], block.data(), block.size()) > 0) {
    }
  });
  const Result<std::string> read = ReadScriptStream(data_[0], wake_[0]);
  // Setting stop is not enough, since the writer may be blocked in write() on a full pipe. Closing
  // the read end makes that write fail, so it has to come before join(). SIGPIPE is ignored so
  // that the failure does not kill the test process.
  stop = true;
  ::close(data_[0]);  // the writer's next write fails
  data_[0] = -1;
  writer.join();
  EXPECT_EQ(read.error, std::errc::file_too_large);
  // Line 1, not the whole script's bound: the read stopped at the line.
  EXPECT_NE(read.text.find("line 1 is longer than 4096 characters: yyy"), std::string::npos)
      << read.text;
  EXPECT_LT(read.text.size(), 300U);
}

TEST_F(ScriptStream, AWakeEndsAReadThatWaitsForMore) {
  // The write end stays open, so the end of the data never comes and only the byte on wake_ can
  // end the read.
  Send("press UP\n");
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(wake_[1], "x", 1), 1);
  });
  const Result<std::string> read = ReadScriptStream(data_[0], wake_[0]);
  waker.join();
  // The read counts as cancelled although one whole line had been sent, so an incomplete script is
  // not taken for a complete one.
  EXPECT_EQ(read.error, std::errc::operation_canceled);
  EXPECT_EQ(read.text, "the script was not read to its end: interrupted");
}

}  // namespace
}  // namespace kx7
