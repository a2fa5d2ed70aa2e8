// Port handling of the Link: open, modem lines, time-outs, close, handles,
// the failure reports and the debug channel.
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link_fixture.h"
#include "link/port_messages.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using PortHandlingTest = LinkTest;

// The first n entries, or all of them when there are fewer, so a short journal shows up as a
// mismatch and not as a read past the end.
std::vector<std::string> Head(const std::vector<std::string>& journal, std::size_t n) {
  return {journal.begin(),
          journal.begin() + static_cast<std::ptrdiff_t>(std::min(n, journal.size()))};
}

TEST_F(PortHandlingTest, OpenConfiguresRaisesRtsDropsDtrAndWaits) {
  controller.rate = 19200;
  const LinkResult<PortHandle> opened = link.Open("/dev/ttyUSB3", 19200, 700);
  ASSERT_FALSE(opened.error) << opened.error.message();
  EXPECT_TRUE(IsPortHandle(opened.value));
  // The order matters: the port is configured and emptied before RTS is raised and DTR dropped.
  EXPECT_THAT(Head(line.Journal(), 6), ElementsAre("open /dev/ttyUSB3", "configure 19200", "purge",
                                                   "clear break", "rts 1", "dtr 0"));
  ASSERT_FALSE(clock.Sleeps().empty());
  // The pause after the lines are set, 500 ms on the fake clock. A failed open never gets to it,
  // which the next test checks.
  EXPECT_EQ(clock.Sleeps()[0], 500U);
  const FakeLineState state = line.State();
  EXPECT_TRUE(state.rts);
  EXPECT_FALSE(state.dtr);
  EXPECT_EQ(state.baud, 19200);
  EXPECT_THAT(line.OpenedPaths(), ElementsAre("/dev/ttyUSB3"));
}

TEST_F(PortHandlingTest, FailedOpenReturnsTheSystemErrorAndReportsItOnce) {
  line.SetOpenError(ErrnoCode(EBUSY));
  const LinkResult<PortHandle> opened = link.Open("/dev/ttyS1", 9600, 700);
  EXPECT_EQ(opened.error, std::errc::device_or_resource_busy);
  EXPECT_EQ(opened.value, NO_PORT);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_THAT(said.Text(), HasSubstr("kx7sim: cannot open /dev/ttyS1"));
  // Take also empties the capture, so the check after the second open sees only what that open
  // said.
  const std::string first = said.Take();
  EXPECT_EQ(link.Open("/dev/ttyS1", 9600, 700).error, std::errc::device_or_resource_busy);
  EXPECT_EQ(said.Text(), "") << "the same reason again is not news";

  // Another Link keeps its own account of what it said, in its own name.
  test::ReportCapture other_said;
  Link other(opener, clock, port_names, other_said.Voice("boiler-3"));
  EXPECT_EQ(other.Open("/dev/ttyS1", 9600, 700).error, std::errc::device_or_resource_busy);
  // The voice's name goes in after the program's: "kx7sim: cannot open ..." becomes "kx7sim:
  // boiler-3: cannot open ...". That the text appears at all shows that the first link's report
  // did not silence this one.
  EXPECT_EQ(other_said.Text(), "kx7sim: boiler-3: " + first.substr(std::string("kx7sim: ").size()));
  EXPECT_EQ(said.Text(), "") << "nothing of the other link's is said here";
}

TEST_F(PortHandlingTest, FailedConfigurationClosesThePortAgain) {
  line.FailNext(FakeOp::CONFIGURE, ErrnoCode(EINVAL));
  EXPECT_EQ(link.Open(TEST_PORT, 9600, 700).error, std::errc::invalid_argument);
  EXPECT_EQ(line.State().open_ports, 0);
  // The configuration failure above is used up by now, so this open gets one step further and
  // fails in the purge. The port must be closed again from there too.
  line.FailNext(FakeOp::PURGE, ErrnoCode(EIO));
  EXPECT_EQ(link.Open(TEST_PORT, 9600, 700).error, std::errc::io_error);
  EXPECT_EQ(line.State().open_ports, 0);
  EXPECT_EQ(link.InterfaceCount(), 0);
}

TEST_F(PortHandlingTest, TimeoutsComeFromOneValue) {
  Interface* record = NewRecord();
  // Drops the entries of the record's own open, so that only the time-out block is left to
  // compare.
  line.ClearJournal();
  link.SetTimeouts(*record, 1450);
  // The one value appears twice, as first and third number; the 4s and the 2000 stay the same
  // whatever the value.
  EXPECT_THAT(line.Journal(), ElementsAre("timeouts 1450 4 1450 4 2000"));
  EXPECT_EQ(record->timeout_ms, 1450);
}

TEST_F(PortHandlingTest, CloseDropsBothLinesThenCloses) {
  const PortHandle handle = OpenInterface();
  EXPECT_EQ(link.Close(handle), std::error_code());
  // The cancel comes first so that a request still waiting lets go of the port before the lines
  // drop.
  EXPECT_THAT(line.Journal(), ElementsAre("cancel", "rts 0", "dtr 0", "close"));
  EXPECT_FALSE(line.State().rts);
  EXPECT_FALSE(line.State().dtr);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(PortHandlingTest, CloseOfNoInterfaceTouchesNothing) {
  // The two empty values, and a number that was never handed out since this test opens nothing.
  for (const PortHandle empty : {PortHandle{0}, NO_PORT, PortHandle{77}}) {
    EXPECT_EQ(link.Close(empty), LinkError::NO_INTERFACE) << empty;
  }
  EXPECT_TRUE(line.Journal().empty());
}

TEST_F(PortHandlingTest, CloseThatThrowsGoesToTheDebugChannelAndCountsAsDone) {
  std::vector<std::string> debug;
  // The text arrives as a view, so the sink keeps a copy of its own.
  link.SetDebugSink([&debug](std::string_view text) { debug.emplace_back(text); });
  const PortHandle handle = OpenInterface();
  line.SetCloseThrows(true);
  // The exception must not leave Close: the caller gets success, the debug sink gets the text, and
  // the record is gone all the same.
  EXPECT_EQ(link.Close(handle), std::error_code());
  EXPECT_EQ(said.Text(), "") << "a debug text is not said to the user";
  line.SetCloseThrows(false);
  EXPECT_THAT(debug, ElementsAre("Exit_COMHardware_OPC: Unerwartete Fehler !\n"));
  EXPECT_EQ(link.FindInterface(handle), nullptr);
  EXPECT_EQ(link.InterfaceCount(), 0);
}

TEST_F(PortHandlingTest, DebugChannelIsOffUnlessTheEnvironmentAsksForIt) {
  // Names are separated by commas and compared whole: "linker" begins with "link" but does not
  // switch the channel on. An empty value counts like an unset one.
  const struct {
    const char* value;  // null: unset
    bool on;
  } kCases[] = {{nullptr, false}, {"", false},         {"menu", false},    {"linker", false},
                {"link", true},   {"menu,link", true}, {"link,menu", true}};
  for (const auto& each : kCases) {
    if (each.value == nullptr) {
      ASSERT_EQ(::unsetenv("KX7_DEBUG"), 0);
    } else {
      ASSERT_EQ(::setenv("KX7_DEBUG", each.value, 1), 0);
    }
    // When the channel is off the sink is an empty function, which converts to false.
    EXPECT_EQ(static_cast<bool>(DefaultLinkDebugSink()), each.on)
        << (each.value != nullptr ? each.value : "(unset)");
  }
  // The environment belongs to the whole process, so the variable is cleared for the tests that
  // run later.
  ASSERT_EQ(::unsetenv("KX7_DEBUG"), 0);
}

TEST_F(PortHandlingTest, HandlesCountUpAndAreNotReused) {
  const PortHandle first = OpenInterface();
  ASSERT_EQ(link.Close(first), std::error_code());
  const PortHandle second = OpenInterface();
  // A number is not given out again, so a handle kept after its close can't reach an interface
  // opened later.
  EXPECT_GT(second, first);
  EXPECT_EQ(link.FindInterface(first), nullptr);
  EXPECT_EQ(link.Close(first), LinkError::NO_INTERFACE);
  EXPECT_NE(link.FindInterface(second), nullptr);
}

TEST_F(PortHandlingTest, SilentTwoByteReadEndsAfterTheTotalTimeout) {
  Interface* record = NewRecord(1450);
  const std::uint64_t start = clock.NowMs();
  std::uint8_t bytes[2];
  const PortIoResult read = record->port->Read(bytes, 2);
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.bytes, 0U);
  // The base time plus 4 ms for each byte asked for: 1450 + 2 x 4 = 1458. Silence is no error,
  // just a read of 0 bytes, so callers have to check the count.
  EXPECT_EQ(clock.NowMs() - start, 1458U);
}

}  // namespace
}  // namespace kx7
