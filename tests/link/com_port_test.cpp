// Port access: open, modem lines, time-outs, close, and the port handles.
#include "link/com_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "link/link_fixture.h"
#include "port/port_messages.h"
#include "port/port_names.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using ComPortTest = LinkTest;

TEST_F(ComPortTest, OpenConfiguresRaisesRtsDropsDtrAndWaits) {
  PortHandle port = 0;
  ASSERT_EQ(ComPortOpen("COM7:", 19200, &port), 0);
  EXPECT_TRUE(IsPortHandle(port));
  EXPECT_THAT(line.Journal(), ElementsAre("open " + ResolvePortPath(7), "configure 19200", "purge",
                                          "clear break", "rts 1", "dtr 0"));
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500));
  const FakeLineState state = line.State();
  EXPECT_TRUE(state.rts);
  EXPECT_FALSE(state.dtr);
  EXPECT_EQ(state.baud, 19200);
  EXPECT_EQ(ComPortClose(&port), 0);
}

TEST_F(ComPortTest, OnlyTheNumberInTheNameCounts) {
  PortHandle port = 0;
  ASSERT_EQ(Init_COMHardware_OPC("COM12:", 9600, &port), 0);
  EXPECT_EQ(ComPortClose(&port), 0);
  ASSERT_EQ(Init_COMHardware_OPC("port 3 please", 9600, &port), 0);
  EXPECT_EQ(ComPortClose(&port), 0);
  EXPECT_THAT(line.OpenedPaths(), ElementsAre(ResolvePortPath(12), ResolvePortPath(3)));
}

TEST_F(ComPortTest, InitTouchesNeitherModemLinesNorTimeouts) {
  PortHandle port = 0;
  ASSERT_EQ(Init_COMHardware_OPC("COM1:", 9600, &port), 0);
  for (const std::string& entry : line.Journal()) {
    EXPECT_THAT(entry, ::testing::Not(HasSubstr("rts")));
    EXPECT_THAT(entry, ::testing::Not(HasSubstr("dtr")));
    EXPECT_THAT(entry, ::testing::Not(HasSubstr("timeouts")));
  }
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(ComPortClose(&port), 0);
}

TEST_F(ComPortTest, FailedOpenReturnsTheSystemErrorAndReportsIt) {
  std::ostringstream messages;
  SetPortMessageStream(&messages);
  line.SetOpenError(EBUSY);
  PortHandle port = 0;
  EXPECT_EQ(ComPortOpen("COM2:", 9600, &port), EBUSY);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_TRUE(clock.Sleeps().empty());
  SetPortMessageStream(nullptr);
  EXPECT_THAT(messages.str(), HasSubstr(ResolvePortPath(2)));
}

TEST_F(ComPortTest, FailedConfigurationClosesThePortAgain) {
  line.FailNext(FakeOp::configure, EINVAL);
  PortHandle port = 0;
  EXPECT_EQ(ComPortOpen("COM1:", 9600, &port), EINVAL);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(line.State().open_ports, 0);
  line.FailNext(FakeOp::purge, EIO);
  EXPECT_EQ(ComPortOpen("COM1:", 9600, &port), EIO);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(ComPortTest, TimeoutsComeFromOneValue) {
  PortHandle port = 0;
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &port), 0);
  line.ClearJournal();
  EXPECT_EQ(ComApplyTimeouts(port, 1450), 0);
  EXPECT_THAT(line.Journal(), ElementsAre("timeouts 1450 4 1450 4 2000"));
  EXPECT_EQ(ComApplyTimeouts(NO_PORT, 1450), EBADF);
  EXPECT_EQ(ComPortClose(&port), 0);
}

TEST_F(ComPortTest, CloseDropsBothLinesThenCloses) {
  PortHandle port = 0;
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &port), 0);
  line.ClearJournal();
  EXPECT_EQ(ComPortClose(&port), 0);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_THAT(line.Journal(), ElementsAre("rts 0", "dtr 0", "close"));
  EXPECT_FALSE(line.State().rts);
  EXPECT_FALSE(line.State().dtr);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(ComPortTest, CloseOfNoPortTouchesNothing) {
  for (PortHandle empty : {PortHandle{0}, NO_PORT}) {
    PortHandle port = empty;
    EXPECT_EQ(ComPortClose(&port), 0);
    EXPECT_EQ(port, NO_PORT);
  }
  EXPECT_TRUE(line.Journal().empty());
}

TEST_F(ComPortTest, CloseThatThrowsIsReportedAndCountsAsDone) {
  PortHandle port = 0;
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &port), 0);
  line.SetCloseThrows(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ComPortClose(&port), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Exit_COMHardware_OPC: Unerwartete Fehler !\n");
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(ComPortGet(port), nullptr);
}

TEST_F(ComPortTest, HandlesCountUpAndAreNotReused) {
  PortHandle first = 0;
  PortHandle second = 0;
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &first), 0);
  const PortHandle closed = first;
  EXPECT_EQ(ComPortClose(&first), 0);
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &second), 0);
  EXPECT_GT(second, closed);
  EXPECT_EQ(ComPortGet(closed), nullptr);
  EXPECT_EQ(Exit_COMHardware_OPC(closed), EBADF);
  EXPECT_EQ(ComPortClose(&second), 0);
}

TEST_F(ComPortTest, SilentTwoByteReadEndsAfterTheTotalTimeout) {
  PortHandle port = 0;
  ASSERT_EQ(ComPortOpen("COM1:", 9600, &port), 0);
  ASSERT_EQ(ComApplyTimeouts(port, 1450), 0);
  const std::uint64_t start = clock.NowMs();
  std::uint8_t bytes[2];
  std::size_t got = 99;
  EXPECT_EQ(ComPortGet(port)->Read(bytes, 2, &got), 0);
  EXPECT_EQ(got, 0U);
  EXPECT_EQ(clock.NowMs() - start, 1458U);
  EXPECT_EQ(ComPortClose(&port), 0);
}

}  // namespace
}  // namespace kx7
