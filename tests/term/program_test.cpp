// kx7-term's script mode as CI runs it: the shipped example against the
// virtual controller, a failing expectation, a script error, and the JUnit
// report. Real time on a real pseudo-terminal, with generous time-outs.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "term/program_support.h"

namespace kx7 {
namespace {

// The tests run the built kx7-term through the shell and judge it by its exit status, its output
// and the files it leaves. Each test gets its own home_, which holds the scripts it writes with
// printf, the JUnit report and the snapshots, and which is removed with the fixture. Term also
// makes that folder the working directory and the settings' home, so a relative name such as
// page.png in a script lands there. Tests that need standard input or a signal build their own
// command line instead.
class ScriptProgram : public ::testing::Test {
 protected:
  // Arguments go to the shell as they are, so callers put quotes around paths. Standard error is
  // merged into the output because RunShell captures standard output only.
  test::CommandResult Term(const std::string& arguments) {
    return test::RunShell("cd '" + home_.Path() + "' && XDG_CONFIG_HOME='" + home_.Path() +
                          "' KX7_CONTROLLER='" KX7_CONTROLLER_PROGRAM "' '" KX7_TERM_PROGRAM "' " +
                          arguments + " 2>&1");
  }
  test::TempFolder home_;
};

TEST_F(ScriptProgram, TheExampleWalksTheDemoPagesAndEveryExpectationHolds) {
  const std::string report = home_.Path() + "/report.xml";
  const test::CommandResult run =
      Term("--demo --script '" KX7_EXAMPLES_DIR "/demo_pages.kx7' --junit '" + report + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("PASSED"), std::string::npos) << run.output;
  const std::string xml = test::ReadWhole(report);
  EXPECT_NE(xml.find("failures=\"0\" errors=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("expect-lamp red on"), std::string::npos) << xml;
}

TEST_F(ScriptProgram, AFailedExpectationExitsWith1AndShowsTheDisplay) {
  const std::string script = home_.Path() + "/fails.kx7";
  test::RunShell(
      "printf 'timeout 20\\nwait-connected\\nexpect 1 \" PROCESS\"\\ntimeout 1\\n"
      "expect 2 \"Limit\"\\nsnapshot page.png\\n' > '" +
      script + "'");
  const std::string report = home_.Path() + "/report.xml";
  const test::CommandResult run = Term("--demo --script '" + script + "' --junit '" + report + "'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("kx7-term: " + script + ":5: expect 2 \"Limit\""), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("1 | PROCESS    1/4 |"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("4 |Count "), std::string::npos) << run.output;
  // It stopped there: no snapshot.
  EXPECT_NE(::access((home_.Path() + "/page.png").c_str(), F_OK), 0);
  EXPECT_NE(test::ReadWhole(report).find("failures=\"1\""), std::string::npos);
}

TEST_F(ScriptProgram, AScriptErrorExitsWith2AndNamesItsLine) {
  const test::CommandResult run =
      test::RunShell("printf 'dump\\n\\npress ENTER\\n' | '" KX7_TERM_PROGRAM "' --script - 2>&1");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("kx7-term: <stdin>:3: unknown key ENTER"), std::string::npos)
      << run.output;
  const test::CommandResult missing = Term("--script no-such.kx7");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("kx7-term: cannot read the script no-such.kx7"), std::string::npos)
      << missing.output;
  const test::CommandResult bad_option = Term("--color");
  EXPECT_EQ(bad_option.status, 2);
  EXPECT_NE(bad_option.output.find("kx7-term: unknown option '--color'"), std::string::npos);
}

TEST_F(ScriptProgram, ASnapshotHoldsTheWindowsDotsOfTheDisplay) {
  const std::string script = home_.Path() + "/snap.kx7";
  test::RunShell("printf 'timeout 20\\nexpect 1 \" PROCESS\"\\nsnapshot page.png\\n' > '" + script +
                 "'");
  const test::CommandResult run = Term("--demo --script '" + script + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string png = test::ReadWhole(home_.Path() + "/page.png");
  // The header bytes read below reach index 23, so a shorter file has to end the test here.
  ASSERT_GT(png.size(), 24U);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Width and height in the header: 258 x 130.
  EXPECT_EQ(static_cast<unsigned char>(png[18]), 258U >> 8);
  EXPECT_EQ(static_cast<unsigned char>(png[19]), 258U & 0xFF);
  // The height 130 fits in the last byte. The cast matters where char is signed, since the byte
  // would otherwise read as -126.
  EXPECT_EQ(static_cast<unsigned char>(png[23]), 130U);
}

}  // namespace
}  // namespace kx7

namespace kx7 {
namespace {

// The result is cut to whole seconds, so a run of 5.9 s counts as 5 and still meets a bound of 5.
long SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count());
}

TEST_F(ScriptProgram, ASignalEndsTheScriptAtOnceAsInterrupted) {
  const std::string script = home_.Path() + "/long.kx7";
  test::RunShell("printf 'sleep 60000\\nexpect 1 \" PROCESS\"\\n' > '" + script + "'");
  const std::string report = home_.Path() + "/report.xml";
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    test::CommandResult run;
    // timeout sends the signal after 1 s, and --preserve-status hands on the program's own status
    // in place of 124.
    const long taken = SecondsOf([&] {
      run = test::RunShell("cd '" + home_.Path() + "' && XDG_CONFIG_HOME='" + home_.Path() +
                           "' timeout --preserve-status -s " + signal.name +
                           " 1 '" KX7_TERM_PROGRAM "' --script '" + script + "' --junit '" +
                           report + "' 2>&1");
    });
    // SIGTERM gives 128 + 15 = 143. A program simply killed by the signal would show the same
    // number here, so the INTERRUPTED line and the report below are what prove an orderly end.
    EXPECT_EQ(run.status, 128 + signal.number) << run.output;
    EXPECT_LE(taken, 10);  // not the script's 60 s
    EXPECT_NE(run.output.find("INTERRUPTED"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("PASSED"), std::string::npos) << run.output;
    const std::string xml = test::ReadWhole(report);
    EXPECT_NE(xml.find(std::string("<error message=\"interrupted by SIG") + signal.name),
              std::string::npos)
        << xml;
  }
}

TEST_F(ScriptProgram, AFifoAsScriptOrReportIsRefusedAndNeverWaitedFor) {
  const std::string fifo = home_.Path() + "/fifo";
  // Nobody opens the other end, so a plain blocking open of this FIFO, for reading or for writing,
  // would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = home_.Path() + "/empty.kx7";
  // A script with nothing but a comment is valid, so the refusal in the second run can only come
  // from the report's path.
  test::RunShell("printf '# nothing to do\\n' > '" + script + "'");
  test::CommandResult run;
  EXPECT_LE(SecondsOf([&] { run = Term("--script '" + fifo + "'"); }), 5);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find(fifo + " is a FIFO, not a regular file"), std::string::npos)
      << run.output;
  EXPECT_LE(SecondsOf([&] { run = Term("--script '" + script + "' --junit '" + fifo + "'"); }), 5);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("cannot write the JUnit report: " + fifo + " is a FIFO"),
            std::string::npos)
      << run.output;
}

TEST_F(ScriptProgram, AnEndlessStreamOnStandardInputIsCutWithAMessage) {
  // Without line ends the input is one endless line. Once kx7-term exits, the writers fail on the
  // closed pipe and the pipeline ends.
  const test::CommandResult run =
      test::RunShell("yes 'press UP' | tr -d '\\n' | '" KX7_TERM_PROGRAM "' --script - 2>&1");
  EXPECT_EQ(run.status, 2) << run.output.substr(0, 500);
  EXPECT_NE(run.output.find("line 1 is longer than 4096 characters: press UPpress UP"),
            std::string::npos)
      << run.output.substr(0, 500);
  EXPECT_LT(run.output.size(), 600U);
}

}  // namespace
}  // namespace kx7
