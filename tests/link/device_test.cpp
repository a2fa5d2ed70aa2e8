// Interface records and the open: type query, baud-rate search, rate query
// and change, time-outs; the list of live records; the close.
#include <cerrno>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link.h"
#include "link/link_fixture.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// What the open did on the line: (rate, kind, command) of each frame.
struct SentFrame {
  // The rate the line was set to when the frame was written, which shows where the search stood.
  std::int32_t baud;
  // 0 in the queries, 1 in the write that changes the rate; command 32 occurs with both.
  std::uint8_t kind;
  std::uint8_t command;
  bool operator==(const SentFrame&) const = default;
};

// GoogleTest finds this by the argument's type, so it has to stay in the type's namespace. The
// int{} conversions make the bytes print as numbers and not as characters.
void PrintTo(const SentFrame& frame, std::ostream* out) {
  *out << "{" << frame.baud << ", kind " << int{frame.kind} << ", command " << int{frame.command}
       << "}";
}

// Runs whole opens through VoraComOpen against the fake line and then judges them by three traces:
// the frames sent with their rates, the journal of port operations and the fake clock. Tests that
// open twice call ForgetHistory in between where they index or compare frames, so that the
// positions start at 0 again.
class OpenTest : public LinkTest {
 protected:
  std::vector<SentFrame> Sent() const {
    std::vector<SentFrame> sent;
    for (const WrittenFrame& frame : line.Frames()) {
      const ParsedRequest request = ParseRequest(frame.bytes);
      sent.push_back({frame.baud, request.kind, request.command});
    }
    return sent;
  }

  // The last time-out block applied.
  std::string LastTimeouts() const {
    const std::vector<std::string> journal = line.Journal();
    // Backwards, because an open applies time-outs more than once: first for the type query, then
    // again when the type is known.
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
      if (entry->rfind("timeouts", 0) == 0) return *entry;
    }
    return "";
  }

  std::int32_t Open(std::int32_t baud, std::int32_t timeout_ms = 700) {
    // The open refuses a variable that already holds a handle, so it is emptied before each call.
    port = 0;
    return VoraComOpen(link, TEST_PORT, baud, &port, timeout_ms);
  }

  PortHandle port = 0;
};

TEST_F(OpenTest, ControllerAtTheAskedRateNeedsNoSearch) {
  controller.type_word = 0x0207;
  ASSERT_EQ(Open(9600), 0);
  Interface* device = link.FindInterface(port);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->baud, 9600);
  EXPECT_EQ(device->station_type[0], 0x0207);
  // The 700 ms asked for plus 750, added once the type query is over.
  EXPECT_EQ(device->timeout_ms, 1450);
  EXPECT_EQ(device->attempts, 4);
  EXPECT_EQ(LastTimeouts(), "timeouts 1450 4 1450 4 2000");
  EXPECT_THAT(Sent(), ElementsAre(SentFrame{9600, 0, 128}));
  // 500 ms after the port is opened, 5 ms before the type query and 10 ms before its frame is
  // sent.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500, 5, 10));
  EXPECT_EQ(link.InterfaceCount(), 1);
}

TEST_F(OpenTest, SearchFindsTheControllerAndSwitchesItToTheAskedRate) {
  controller.rate = 9600;
  ASSERT_EQ(Open(19200), 0);
  // The asked rate is tried first and stays silent for two sends; 9600 is next and answers. There
  // the rate is queried (kind 0) and changed (kind 1), and the type is asked once more at the new
  // rate to confirm it.
  EXPECT_THAT(Sent(), ElementsAre(SentFrame{19200, 0, 128}, SentFrame{19200, 0, 128},
                                  SentFrame{9600, 0, 128}, SentFrame{9600, 0, 32},
                                  SentFrame{9600, 1, 32}, SentFrame{19200, 0, 128}));
  // Index 4 is the change: two silent sends, the type query that was answered and the rate query
  // come before it. The payload's first byte is the rate's code, 1 for 19200.
  const ParsedRequest change = SentRequests()[4];
  EXPECT_THAT(change.payload, ElementsAre(0x01, 0x00));
  EXPECT_EQ(link.FindInterface(port)->baud, 19200);
  EXPECT_EQ(line.State().baud, 19200);
  EXPECT_EQ(line.State().open_ports, 1);
}

TEST_F(OpenTest, RateQueryWithoutTheFastBitCapsTheTargetAt19200) {
  // Bit 7 of this byte decides: without it the wish for 57600 becomes 19200 (code 1), with it, as
  // 0x80 further down, 57600 is kept (code 3).
  controller.rate_query_byte0 = 0x00;
  ASSERT_EQ(Open(57600), 0);
  EXPECT_THAT(SentRequests()[4].payload, ElementsAre(0x01, 0x00));
  EXPECT_EQ(link.FindInterface(port)->baud, 19200);
  ASSERT_EQ(VoraComClose(link, port), 0);

  ForgetHistory();
  // The first open left the controller at 19200. Back at 9600 it is found after the same two
  // silent sends, so the change is at index 4 again.
  controller.rate = 9600;
  controller.rate_query_byte0 = 0x80;
  ASSERT_EQ(Open(57600), 0);
  EXPECT_THAT(SentRequests()[4].payload, ElementsAre(0x03, 0x00));
  EXPECT_EQ(link.FindInterface(port)->baud, 57600);
}

TEST_F(OpenTest, RateWithoutARateCodeKeepsTheRateFound) {
  ASSERT_EQ(Open(115200), 0);
  EXPECT_EQ(link.FindInterface(port)->baud, 9600);
  // No frame of kind 1 means that no change was tried: the open succeeds at the rate where the
  // controller was found.
  for (const SentFrame& frame : Sent()) EXPECT_NE(frame.kind, 1);
}

class RefusedRateChangeTest : public OpenTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedRateChangeTest, ControllerKeepsItsRate) {
  // The parameter is the code the controller refuses the change with.
  controller.rate_change_refusal = static_cast<std::uint8_t>(GetParam());
  ASSERT_EQ(Open(19200), 0);
  EXPECT_EQ(link.FindInterface(port)->baud, 9600);
  // After the refusal the type is asked again at the old rate, so the open ends on a rate that is
  // known to work.
  EXPECT_EQ(Sent().back(), (SentFrame{9600, 0, 128}));
}

// Only these two codes are tested as harmless; code 5, in the next test, makes the whole open
// fail.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedRateChangeTest, ::testing::Values(6, 7));

TEST_F(OpenTest, RateChangeRefusedWithAnotherCodeFailsTheOpen) {
  controller.rate_change_refusal = 5;
  EXPECT_EQ(Open(19200), Code(LinkError::REFUSED));
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(OpenTest, RefusedRateQueryKeepsTheRateFound) {
  // The same code 5 that is fatal for the change is harmless here, because command 32 is refused
  // already as a query and nothing has been altered yet.
  controller.refusals[32] = 5;
  ASSERT_EQ(Open(19200), 0);
  EXPECT_EQ(link.FindInterface(port)->baud, 9600);
  for (const SentFrame& frame : Sent()) EXPECT_NE(frame.kind, 1);
}

TEST_F(OpenTest, FourThousandEightHundredTypeFoundAt4800RunsThereWithoutRateQuery) {
  controller.rate = 4800;
  controller.type_word = 0x3012;
  ASSERT_EQ(Open(9600), 0);
  EXPECT_EQ(link.FindInterface(port)->baud, 4800);
  EXPECT_EQ(link.FindInterface(port)->station_type[0], 0x3012);
  EXPECT_EQ(controller.Heard(32), 0U);
  std::set<std::int32_t> rates;
  for (const SentFrame& frame : Sent()) rates.insert(frame.baud);
  // 4800 is the last rate of the search, so the line has gone through all five before the
  // controller answers.
  EXPECT_EQ(rates, (std::set<std::int32_t>{4800, 9600, 19200, 38400, 57600}));
}

TEST_F(OpenTest, FourThousandEightHundredTypeAtAnotherRateGivesUp) {
  ASSERT_EQ(Open(9600), 0);  // a success forgets the conflict reported last
  ASSERT_EQ(VoraComClose(link, port), 0);
  ForgetHistory();
  // This type may run at 4800 only. Answering at 9600 it contradicts itself, and the open gives up
  // before any rate query.
  controller.rate = 9600;
  controller.type_word = 0x3012;
  // Throws away what was said so far, so the next check sees the conflict's text alone.
  static_cast<void>(said.Take());
  EXPECT_EQ(Open(19200), Code(LinkError::RATE_CONFLICT));
  EXPECT_THAT(said.Take(), HasSubstr("4800"));
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
  EXPECT_EQ(controller.Heard(32), 0U);
}

TEST_F(OpenTest, AskedFor4800AnotherTypeRunsAt9600) {
  controller.rate = 9600;
  // 4800 stays silent and the controller answers at 9600. The asked rate is not forced on it, as
  // it is not of the 4800 type.
  ASSERT_EQ(Open(4800), 0);
  EXPECT_EQ(link.FindInterface(port)->baud, 9600);
  EXPECT_EQ(controller.Heard(32), 1U);  // the rate query; no change is needed
  EXPECT_EQ(line.State().baud, 9600);
}

TEST_F(OpenTest, NoControllerAtAllFailsAndLeavesTheListAsItWas) {
  controller.present = false;
  const std::uint64_t start = clock.NowMs();
  EXPECT_EQ(Open(9600), Code(LinkError::NO_REPLY));
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
  const std::vector<SentFrame> sent = Sent();
  // Five rates with two sends each. The asked rate comes first and is not tried a second time when
  // the search reaches it.
  ASSERT_EQ(sent.size(), 10U);
  const std::int32_t rates[] = {9600, 19200, 38400, 57600, 4800};
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].baud, rates[i / 2]);

  // A silent type query at t = 700: 2 x (10 + 708) + 500 ms. Each further
  // rate costs 100 ms, 500 ms for the reopen and 5 ms before its query.
  const std::vector<WrittenFrame> frames = line.Frames();
  // 708 is the silent two-byte read, 700 + 2 x 4, and 10 the pause before each send: 2 x 718 + 500
  // = 1936.
  const std::uint64_t query = 2 * (10 + 708) + 500;
  // The first frame goes out 10 ms into its query, hence the - 10; the third has its own 10 ms
  // pause before it. In all 1936 - 10 + 100 + 500 + 5 + 10 = 2541.
  EXPECT_EQ(frames[2].time_ms - frames[0].time_ms, query - 10 + 100 + 500 + 5 + 10);
  // The first rate costs 500 + 5 + 1936 = 2441, each of the four others 605 + 1936 = 2541,
  // together 12605 ms.
  EXPECT_EQ(clock.NowMs() - start, 500 + 5 + query + 4 * (100 + 500 + 5 + query));
}

TEST_F(OpenTest, TimeoutIsClampedAndThenGrows) {
  ASSERT_EQ(Open(9600, 100), 0);
  EXPECT_THAT(line.Journal(), ::testing::Contains("timeouts 250 4 250 4 2000"));
  // 100 is raised to the lower limit of 250 for the query, and then 750 is added.
  EXPECT_EQ(link.FindInterface(port)->timeout_ms, 1000);
  ASSERT_EQ(VoraComClose(link, port), 0);

  ForgetHistory();
  ASSERT_EQ(Open(9600, 200000), 0);
  EXPECT_THAT(line.Journal(), ::testing::Contains("timeouts 99999 4 99999 4 2000"));
  // The limit of 99999 holds for the asked value only; the 750 added afterwards may go beyond it.
  EXPECT_EQ(link.FindInterface(port)->timeout_ms, 99999 + 750);
}

TEST_F(OpenTest, TypeThreeThousandGetsCommand129AndKeepsTheShortTimeout) {
  controller.type_word = 0x3000;
  ASSERT_EQ(Open(9600), 0);
  EXPECT_THAT(Sent(), ElementsAre(SentFrame{9600, 0, 128}, SentFrame{9600, 0, 129}));
  // This type does not get the extra 750 ms: the 700 asked for stays in force after the second
  // query.
  EXPECT_EQ(link.FindInterface(port)->timeout_ms, 700);
  EXPECT_EQ(LastTimeouts(), "timeouts 700 4 700 4 2000");
}

TEST_F(OpenTest, RefusedTypeQueryMeansTypeOne) {
  // A refusal is an answer too, so the controller counts as found and no search starts. Code 6
  // gives the translated type, code 9 the unknown one.
  controller.type_refusal = 6;
  ASSERT_EQ(Open(9600), 0);
  EXPECT_EQ(link.FindInterface(port)->station_type[0], STATION_TYPE_TRANSLATED);
  ASSERT_EQ(VoraComClose(link, port), 0);

  controller.type_refusal = 9;
  ASSERT_EQ(Open(9600), 0);
  EXPECT_EQ(link.FindInterface(port)->station_type[0], STATION_TYPE_UNKNOWN);
}

TEST_F(OpenTest, SilentLastTypeQueryStillOpens) {
  // Heard at 9600; after the switch to 19200 it says nothing more.
  line.SetController([this](const WrittenFrame& frame) {
    // An empty reply is silence. The controller object itself still works, so the rate change sent
    // at 9600 is answered.
    return frame.baud == 19200 ? Bytes{} : controller.Answer(frame);
  });
  ASSERT_EQ(Open(19200), 0);
  Interface* device = link.FindInterface(port);
  EXPECT_EQ(device->baud, 19200);
  EXPECT_EQ(device->station_type[0], STATION_TYPE_UNKNOWN);
  // The time-out grows although the last query brought no type.
  EXPECT_EQ(device->timeout_ms, 1450);
}

TEST_F(OpenTest, PortVariableMustBeGivenAndEmpty) {
  // The variable is checked before the port is touched, as the empty journal below confirms, and a
  // handle already in it is left as it was.
  EXPECT_EQ(VoraComOpen(link, TEST_PORT, 9600, nullptr, 700), Code(LinkError::NO_PORT_VARIABLE));
  port = 5;
  EXPECT_EQ(VoraComOpen(link, TEST_PORT, 9600, &port, 700), Code(LinkError::NO_INTERFACE));
  EXPECT_EQ(port, 5);
  EXPECT_TRUE(line.Journal().empty());
  // NO_PORT counts as empty like 0, so a variable left by a failed open can be used again as it
  // is.
  port = NO_PORT;
  EXPECT_EQ(VoraComOpen(link, TEST_PORT, 9600, &port, 700), 0);
}

TEST_F(OpenTest, PortErrorsArePassedOnAndLeaveNothingOpen) {
  line.SetOpenError(ErrnoCode(EACCES));
  EXPECT_EQ(Open(9600), EACCES);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(link.InterfaceCount(), 0);

  // A reopen during the search that fails.
  line.SetOpenError({});
  controller.present = false;
  line.SetController([this](const WrittenFrame& frame) {
    // Armed while the 9600 query is under way, so the failure hits the next configuration, the one
    // for the second rate. The error ends the search at once instead of moving on to a third.
    if (frame.baud == 9600) line.FailNext(FakeOp::CONFIGURE, ErrnoCode(EIO));
    return controller.Answer(frame);
  });
  EXPECT_EQ(Open(9600), EIO);
  EXPECT_EQ(port, NO_PORT);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(OpenTest, CloseFreesTheRecordAndDropsTheLines) {
  ASSERT_EQ(Open(9600), 0);
  line.ClearJournal();
  EXPECT_EQ(VoraComClose(link, port), 0);
  EXPECT_THAT(line.Journal(), ElementsAre("cancel", "rts 0", "dtr 0", "close"));
  EXPECT_EQ(link.FindInterface(port), nullptr);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(VoraComClose(link, port), Code(LinkError::NO_INTERFACE));
}

TEST_F(OpenTest, CloseOfNoInterfaceChangesNothing) {
  ASSERT_EQ(Open(9600), 0);
  line.ClearJournal();
  EXPECT_EQ(VoraComClose(link, 0), Code(LinkError::NO_INTERFACE));
  EXPECT_EQ(VoraComClose(link, NO_PORT), Code(LinkError::NO_INTERFACE));
  // Handles count up, so a number this far above the newest one is not in use.
  EXPECT_EQ(VoraComClose(link, port + 1000), Code(LinkError::NO_INTERFACE));
  EXPECT_EQ(link.InterfaceCount(), 1);
  EXPECT_TRUE(line.Journal().empty());
}

TEST_F(LinkTest, RecordsLiveInTheListUntilClosed) {
  Interface* first = NewRecord();
  Interface* second = NewRecord();
  Interface* third = NewRecord();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(link.InterfaceCount(), 3);
  EXPECT_EQ(first->attempts, 4);
  EXPECT_FALSE(first->exchange_lock.held);
  EXPECT_EQ(link.FindInterface(second->handle), second);
  // Copied first, because the record is gone after the close and can't be asked for its handle any
  // more.
  const PortHandle gone = second->handle;
  EXPECT_EQ(link.Close(gone), std::error_code());
  EXPECT_EQ(link.FindInterface(gone), nullptr);
  // Removing the middle record must not move its neighbours: pointers to the other records stay
  // valid.
  EXPECT_EQ(link.FindInterface(third->handle), third);
  EXPECT_EQ(link.InterfaceCount(), 2);
  EXPECT_EQ(link.Close(gone), LinkError::NO_INTERFACE);

  EXPECT_EQ(link.Close(third->handle), std::error_code());
  EXPECT_EQ(link.Close(first->handle), std::error_code());
  EXPECT_EQ(link.InterfaceCount(), 0);
  // Neither empty value ever matches a record, so callers may look up a variable that was never
  // filled.
  EXPECT_EQ(link.FindInterface(0), nullptr);
  EXPECT_EQ(link.FindInterface(NO_PORT), nullptr);
}

}  // namespace
}  // namespace kx7
