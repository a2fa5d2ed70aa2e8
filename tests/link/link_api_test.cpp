// The Link's own interface: its error category, what a request gives back,
// and two Links side by side.
#include <array>
#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/link_fixture.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;

// Pins down what callers of a Link rely on: the numbers and category of its errors, the length
// that Request reports, and the independence of two Links. The first tests need no line; the
// others open interfaces through LinkTest's fakes, where the controller answers from tables the
// test fills. The tests with two Links first give each its own clock and line, then let both share
// one clock and opener, so that cancelling one can be seen not to disturb the other.
TEST(LinkErrorTest, CodesKeepTheirNumbersAndTheirCategory) {
  const struct {
    LinkError error;
    int value;
  } kCases[] = {{LinkError::BLOCK_NOT_FOUND, 16002},
                {LinkError::NO_INTERFACE, 16009},
                {LinkError::BAD_STATION, 16014},
                {LinkError::RATE_CONFLICT, 16015},
                {LinkError::BAD_PARAMETER_BLOCK, 16022},
                {LinkError::LOCK_TIMEOUT, 16030},
                {LinkError::SHORT_WRITE, 16032},
                {LinkError::NO_REPLY, 16110},
                {LinkError::REFUSED, 16111},
                {LinkError::BAD_REPLY, 16112}};
  for (const auto& each : kCases) {
    const std::error_code code = each.error;
    EXPECT_EQ(code.value(), each.value);
    // Error categories are compared by address, so LinkCategory has to return the same object at
    // each call.
    EXPECT_EQ(&code.category(), &LinkCategory());
    EXPECT_EQ(LegacyResult(code), each.value);
    EXPECT_FALSE(code.message().empty());
    // rfind with position 0 matches at the start alone, so this fails for a message that begins
    // with "link error".
    EXPECT_NE(code.message().rfind("link error", 0), 0U) << "every code has its own text";
  }
  EXPECT_STREQ(LinkCategory().name(), "kx7 link");
}

// An errno value compares equal to std::errc, while a link error differs from it in both number
// and category. LegacyResult drops the category and keeps the number.
TEST(LinkErrorTest, ErrnoValuesAreGenericAndZeroIsNoError) {
  EXPECT_FALSE(ErrnoCode(0));
  EXPECT_EQ(ErrnoCode(ECANCELED), std::errc::operation_canceled);
  EXPECT_EQ(LegacyResult(ErrnoCode(ECANCELED)), ECANCELED);
  EXPECT_EQ(LegacyResult({}), 0);
  EXPECT_NE(ErrnoCode(EIO), make_error_code(LinkError::BAD_REPLY));
}

using LinkApiTest = LinkTest;

// What length means depends on the outcome: bytes delivered for a read, the span's size for a
// write, 0 for a command, and 1 for a refusal, whose code is then in buffer[0]. A request turned
// down for its station gives 0.
TEST_F(LinkApiTest, RequestGivesTheLengthDeliveredWrittenOrRefused) {
  controller.read_data[14] = {1, 2, 3, 4, 5};
  const PortHandle handle = OpenInterface();
  std::array<std::uint8_t, 100> buffer{};

  RequestResult result = link.Request(handle, RequestMode::READ, 0, 14, 0, buffer);
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(result.length, 5U);
  EXPECT_THAT(std::span(buffer).first(5), ElementsAre(1, 2, 3, 4, 5));

  result = link.Request(handle, RequestMode::WRITE, 0, 15, 0, std::span(buffer).first(3));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.length, 3U);

  result = link.Request(handle, RequestMode::COMMAND, 0, 14, 0, buffer);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.length, 0U);

  // Command 20 is now refused with code 101.
  controller.refusals[20] = 101;
  result = link.Request(handle, RequestMode::READ, 0, 20, 0, buffer);
  EXPECT_EQ(result.error, LinkError::REFUSED);
  EXPECT_EQ(result.length, 1U);
  EXPECT_EQ(buffer[0], 101);

  result = link.Request(handle, RequestMode::READ, 9, 14, 0, buffer);
  EXPECT_EQ(result.error, LinkError::BAD_STATION);
  EXPECT_EQ(result.length, 0U);
  result = link.Request(handle, RequestMode::READ, 0, 14, 0, {});
  EXPECT_EQ(result.error, LinkError::BAD_LENGTH);
  // One interface is open, so the next handle number belongs to none.
  result = link.Request(handle + 1, RequestMode::READ, 0, 14, 0, buffer);
  EXPECT_EQ(result.error, LinkError::NO_INTERFACE);
}

TEST_F(LinkApiTest, TwoLinksKeepTheirOwnInterfaces) {
  FakeClock other_clock{5000};
  FakeLine other_line{other_clock};
  FakePortOpener other_opener{other_line};
  FakeController other_controller;
  other_line.SetController(other_controller.Handler());
  // Declared after its clock, line and opener, so it is destroyed before them and can still close
  // its port through them.
  Link other(other_opener, other_clock, port_names);

  const LinkResult<PortHandle> mine = link.Open(TEST_PORT, 9600, 700);
  const LinkResult<PortHandle> theirs = other.Open(TEST_PORT, 9600, 700);
  ASSERT_FALSE(mine.error);
  ASSERT_FALSE(theirs.error);
  EXPECT_EQ(link.InterfaceCount(), 1);
  EXPECT_EQ(other.InterfaceCount(), 1);
  EXPECT_EQ(line.State().open_ports, 1);
  EXPECT_EQ(other_line.State().open_ports, 1);

  // The destructor closes what is still open.
  {
    // Shares the opener with other, which is why the line counts two open ports inside this block
    // and one after it.
    Link short_lived(other_opener, other_clock, port_names);
    ASSERT_FALSE(short_lived.Open(TEST_PORT, 9600, 700).error);
    EXPECT_EQ(other_line.State().open_ports, 2);
  }
  EXPECT_EQ(other_line.State().open_ports, 1);
}

// As a server builds its terminals: one clock and one opener for all. One
// link's shut-down ends its own pauses, opens and requests and nothing of
// the other's.
TEST_F(LinkApiTest, CancellingOneLinkLeavesAnotherOnTheSameClockAndOpenerAlone) {
  Link other(opener, clock, port_names);
  const LinkResult<PortHandle> mine = link.Open(TEST_PORT, 9600, 700);
  const LinkResult<PortHandle> theirs = other.Open(TEST_PORT, 9600, 700);
  ASSERT_FALSE(mine.error);
  ASSERT_FALSE(theirs.error);

  other.CancelAll();
  EXPECT_TRUE(other.cancel().Cancelled());
  EXPECT_FALSE(link.cancel().Cancelled());
  // The clock is fake, so a pause that is really taken moves it by exactly its length and a
  // cancelled one leaves it where it was.
  const std::uint64_t before = clock.NowMs();
  other.Pause(1000);
  EXPECT_EQ(clock.NowMs(), before) << "the cancelled link's pause ends at once";
  link.Pause(1000);
  EXPECT_EQ(clock.NowMs(), before + 1000) << "the other link's pause takes its time";

  // A request of ours still waits out its retry pause after a short reply.
  std::array<std::uint8_t, 10> buffer{};
  ForgetHistory();
  // A single byte is too short for a reply. The queue is then empty and the fixture's controller
  // answers the second attempt, which gives the wait, pause, wait sequence below.
  line.QueueReply({0x02});
  EXPECT_FALSE(link.Request(mine.value, RequestMode::READ, 0, 20, 0, buffer).error);
  EXPECT_THAT(clock.Sleeps(), ElementsAre(REPLY_WAIT_MS, SHORT_REPLY_PAUSE_MS, REPLY_WAIT_MS));
  EXPECT_EQ(other.Request(theirs.value, RequestMode::READ, 0, 20, 0, buffer).error,
            std::errc::operation_canceled);

  // Opens: theirs fail at once, ours go through the same opener.
  const std::size_t opens = line.OpenedPaths().size();
  EXPECT_EQ(other.Open(TEST_PORT, 9600, 700).error, std::errc::operation_canceled);
  EXPECT_EQ(line.OpenedPaths().size(), opens) << "a cancelled link does not reach the opener";
  const LinkResult<PortHandle> second = link.Open(TEST_PORT, 9600, 700);
  EXPECT_FALSE(second.error);
  // Closing compares equal to an empty error code, so the live link's new interface works from
  // open to close.
  EXPECT_EQ(link.Close(second.value), std::error_code());

  // Resumed, it opens anew (what a shut-down cancelled stays so).
  other.ResumeAll();
  // A new handle is needed: the interface behind theirs was open when the link was cancelled, and
  // resuming does not bring it back.
  const LinkResult<PortHandle> again = other.Open(TEST_PORT, 9600, 700);
  ASSERT_FALSE(again.error);
  EXPECT_FALSE(other.Request(again.value, RequestMode::READ, 0, 20, 0, buffer).error);
}

}  // namespace
}  // namespace kx7
