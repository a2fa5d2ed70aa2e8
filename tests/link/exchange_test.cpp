// The frame layer: request frames on the line, reply checks, retransmission,
// the exchange lock and every result of VoraComExchange.
#include "link/exchange.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link_fixture.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

// Runs single request and reply exchanges over a fake line whose replies each test scripts, then
// looks at the bytes sent, the pauses on the fake clock and the result. A test queues replies,
// sets buffer, count and segments_left and usually calls Exchange, which goes through Run to the
// frame layer. Run writes the outcome into the same fields, so one call's outcome is the next
// call's input unless the test resets it. A parameterized suite varies the replies alone. Tests
// that count frames or pauses a second time call ForgetHistory in between.
class ExchangeTest : public LinkTest {
 protected:
  // The base installs the fake controller's handler, so it has to run before the handler is taken
  // off again. NewRecord clears the history, which makes frame 0 of a test its own first frame.
  // 0x5A marks buffer bytes that no reply has overwritten.
  void SetUp() override {
    LinkTest::SetUp();
    line.SetController(nullptr);  // every reply is scripted here
    device = NewRecord();
    buffer.fill(0x5A);
  }
  void TearDown() override {
    EXPECT_EQ(VoraComClose(link, device->handle), 0);
    LinkTest::TearDown();
  }

  std::int32_t Exchange(std::uint8_t kind, std::uint8_t command, std::uint16_t address = 0,
                        std::uint8_t station = 0) {
    return Run(kind, command, address, station, buffer);
  }

  // One exchange; segments_left and count carry what it gave back, as the
  // frame layer's in/out values always did.
  std::int32_t Run(std::uint8_t kind, std::uint8_t command, std::uint16_t address,
                   std::uint8_t station, std::span<std::uint8_t> data) {
    const FrameRequest request{kind, station, segments_left, command, address, count};
    // The qualified name is needed: inside the class a plain Exchange finds the member above, not
    // the frame layer's function.
    const FrameReply reply = kx7::Exchange(link, *device, request, data);
    // A failed exchange leaves segments_left as it was sent, and a reply count of 0 leaves count
    // alone. A one-byte write that gets no data back therefore still shows count 1.
    if (!reply.error) segments_left = reply.segments_left;
    if (reply.count != 0) count = static_cast<std::uint8_t>(reply.count);
    return LegacyResult(reply.error);
  }

  // at() throws when fewer frames went out, so a missing frame fails the test instead of reading
  // past the end.
  Bytes Frame(std::size_t index) const { return line.Frames().at(index).bytes; }

  // Owned by link; valid from SetUp until TearDown closes its handle.
  Interface* device = nullptr;
  ExchangeBuffer buffer{};
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
};

const Bytes TYPE_DATA = {0x02, 0x01};

// Byte by byte: start 45, length 07 for the seven bytes after it, kind 0 and station 0 in one
// byte, no segments left, command 128 as 80, address 00 00, then two CRC bytes.
TEST_F(ExchangeTest, TypeQueryIsExactOnTheLine) {
  line.QueueReply(MakeReply(TYPE_DATA));
  ASSERT_EQ(Exchange(FRAME_READ, 128), 0);
  EXPECT_EQ(Hex(Frame(0)), "45 07 00 00 80 00 00 00 5F");
}

// Two silent attempts make the third frame the answered one. The repeat flag is 0x10 in the third
// byte; the CRC covers that byte, so 00 5F becomes C1 9C. Both repeats are identical because the
// flag marks a repeat and does not count them.
TEST_F(ExchangeTest, RetransmissionCarriesTheRepeatFlagAndANewCrc) {
  line.QueueSilence(2);
  line.QueueReply(MakeReply(TYPE_DATA));
  ASSERT_EQ(Exchange(FRAME_READ, 128), 0);
  ASSERT_EQ(line.FrameCount(), 3U);
  EXPECT_EQ(Hex(Frame(1)), "45 07 10 00 80 00 00 C1 9C");
  EXPECT_EQ(Hex(Frame(2)), "45 07 10 00 80 00 00 C1 9C");
}

// The third byte is 20 because the kind sits above the station: 1 * 32 + 0. The two payload bytes
// follow the address and raise the length from 7 to 9.
TEST_F(ExchangeTest, WriteFrameCarriesThePayload) {
  line.QueueReply(MakeReply(Bytes{0}));
  buffer[0] = 0x01;
  buffer[1] = 0x00;
  count = 2;
  ASSERT_EQ(Exchange(FRAME_WRITE, 32), 0);
  EXPECT_EQ(Hex(Frame(0)), "45 09 20 00 20 00 00 01 00 61 FF");
}

// The address 0x1234 is passed in but dropped, which shortens the length byte from 7 to 5 and the
// whole frame from nine bytes to seven.
TEST_F(ExchangeTest, CommandFrameHasNoAddress) {
  line.QueueReply(MakeReply(Bytes{0}));
  ASSERT_EQ(Exchange(FRAME_COMMAND, 14, 0x1234, 3), 0);
  const Bytes frame = Frame(0);
  ASSERT_EQ(frame.size(), 7U);
  const ParsedRequest request = ParseRequest(frame);
  EXPECT_TRUE(request.valid);
  EXPECT_EQ(frame[1], 5);
  EXPECT_EQ(frame[2], 2 * 32 + 3);
}

TEST_F(ExchangeTest, ContinuationAndParameterReadFrames) {
  line.QueueReply(MakeReply(Bytes{1}));
  segments_left = 2;
  ASSERT_EQ(Exchange(FRAME_CONTINUE, 14, 0x8000 | 0x0102, 8), 0);
  const Bytes continuation = Frame(0);
  ASSERT_EQ(continuation.size(), 9U);
  // 88 is kind 4 * 32 + station 8, 02 the segments left and 0E command 14. The address 0x8102 goes
  // out low byte first, as 02 81. The two CRC bytes are left out of the comparison.
  EXPECT_EQ(Hex(Bytes(continuation.begin(), continuation.begin() + 7)), "45 07 88 02 0E 02 81");

  // The parameter block's first byte counts itself and goes out with it.
  line.QueueReply(MakeReply(Bytes{1}));
  buffer[0] = 3;
  buffer[1] = 0;
  buffer[2] = 0x77;
  segments_left = 0;
  // Command 52 makes a read carry a payload. Its length comes from buffer[0], here 3, and not from
  // count.
  ASSERT_EQ(Exchange(FRAME_READ, 52), 0);
  const ParsedRequest request = ParseRequest(Frame(1));
  EXPECT_TRUE(request.valid);
  EXPECT_THAT(request.payload, ElementsAre(3, 0, 0x77));
}

// The reply carries status 0, three segments left and three data bytes. The fourth buffer byte
// keeps its marker, so nothing is written past the reply's data.
TEST_F(ExchangeTest, ReadHandsBackDataAndSegmentsLeft) {
  line.QueueReply(MakeReply(0, 3, Bytes{9, 8, 7}));
  ASSERT_EQ(Exchange(FRAME_READ, 14), 0);
  EXPECT_EQ(segments_left, 3);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 4), ElementsAre(9, 8, 7, 0x5A));
}

// An ordinary write ignores the reply's data and its segment number 7, so count stays 1 and
// segments_left 0. Command 52 hands data back, but not while segments are left: with segments_left
// 1 count stays 1, with 0 it becomes the reply's 3.
TEST_F(ExchangeTest, WriteHandsBackDataOnlyForTheLastParameterSegment) {
  buffer[0] = 0x42;
  count = 1;
  line.QueueReply(MakeReply(0, 7, Bytes{1, 2, 3}));
  ASSERT_EQ(Exchange(FRAME_WRITE, 15), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(segments_left, 0);
  EXPECT_EQ(buffer[1], 0x5A);

  segments_left = 1;
  line.QueueReply(MakeReply(Bytes{1, 2, 3}));
  ASSERT_EQ(Exchange(FRAME_WRITE, 52), 0);
  EXPECT_EQ(count, 1);

  segments_left = 0;
  line.QueueReply(MakeReply(Bytes{1, 2, 3}));
  ASSERT_EQ(Exchange(FRAME_WRITE, 52), 0);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 3), ElementsAre(1, 2, 3));
}

// Status 1 makes the reply a refusal with code 6 as its first data byte. That one byte reaches the
// buffer; the 1 and 2 behind it, and the reply's segment number 9, do not.
TEST_F(ExchangeTest, RefusalPutsTheCodeFirstAndLeavesTheRestAlone) {
  line.QueueReply(MakeReply(1, 9, Bytes{6, 1, 2}));
  segments_left = 4;
  count = 33;
  EXPECT_EQ(Exchange(FRAME_READ, 14), Code(LinkError::REFUSED));
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[1], 0x5A);
  EXPECT_EQ(count, 33);
  EXPECT_EQ(segments_left, 4);
}

// One exchange with four attempts against a scripted line.
struct ReplyCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<Bytes> replies;  // one per attempt; missing ones are silence
  std::int32_t result;
  // Frames written, the first one included: 1 when the first reply settles the exchange, 4 when
  // every attempt fails.
  std::size_t frames;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw reply
// bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
  *out << c.name;
}

// The last byte belongs to the CRC, so the data stays right and the checksum alone is wrong.
Bytes WithCrcBroken(Bytes reply) {
  reply.back() ^= 0xFF;
  return reply;
}

// The CRC is not worked out again for the new length. That does not matter here, because a length
// outside the range is rejected before the rest is read.
Bytes WithLength(std::uint8_t m) {
  Bytes reply = MakeReply(Bytes{1, 2, 3});
  reply[1] = m;
  return reply;
}

class ExchangeResultTest : public ExchangeTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ExchangeResultTest, ResultAndFramesSent) {
  const ReplyCase& c = GetParam();
  for (const Bytes& reply : c.replies) line.QueueReply(reply);
  // More silence than four attempts can use up, so every attempt beyond the listed replies goes
  // unanswered.
  line.QueueSilence(8);
  EXPECT_EQ(Exchange(FRAME_READ, 14), c.result);
  EXPECT_EQ(line.FrameCount(), c.frames);
}

const Bytes GOOD = MakeReply(Bytes{1, 2, 3});

// Bytes that stop too early count as NO_REPLY, even after a good header: 65 07 promises seven more
// bytes that do not come. A wrong start byte or length is BAD_REPLY from the first two bytes
// alone. A refusal is an answer, so it ends the exchange after one frame.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeResultTest,
    ::testing::Values(
        ReplyCase{"good", {GOOD}, 0, 1},
        ReplyCase{"refused", {MakeRefusal(6)}, Code(LinkError::REFUSED), 1},
        ReplyCase{"silent", {}, Code(LinkError::NO_REPLY), 4},
        ReplyCase{"header_only",
                  {{0x65, 0x07}, {0x65, 0x07}, {0x65, 0x07}, {0x65, 0x07}},
                  Code(LinkError::NO_REPLY),
                  4},
        ReplyCase{"one_byte", {{0x65}, {0x65}, {0x65}, {0x65}}, Code(LinkError::NO_REPLY), 4},
        ReplyCase{"stops_short",
                  {Bytes(GOOD.begin(), GOOD.end() - 1), Bytes(GOOD.begin(), GOOD.end() - 1),
                   Bytes(GOOD.begin(), GOOD.end() - 1), Bytes(GOOD.begin(), GOOD.end() - 1)},
                  Code(LinkError::NO_REPLY),
                  4},
        ReplyCase{"length_4",
                  {WithLength(4), WithLength(4), WithLength(4), WithLength(4)},
                  Code(LinkError::BAD_REPLY),
                  4},
        ReplyCase{"length_88",
                  {WithLength(88), WithLength(88), WithLength(88), WithLength(88)},
                  Code(LinkError::BAD_REPLY),
                  4},
        ReplyCase{"wrong_start",
                  {{0x45, 7, 0, 0, 1, 2, 3, 0, 0}, {0x45, 7}, {0x45, 7}, {0x45, 7}},
                  Code(LinkError::BAD_REPLY),
                  4},
        ReplyCase{
            "bad_crc",
            {WithCrcBroken(GOOD), WithCrcBroken(GOOD), WithCrcBroken(GOOD), WithCrcBroken(GOOD)},
            Code(LinkError::BAD_REPLY),
            4},
        // The last attempt decides between short and malformed.
        ReplyCase{"malformed_then_silent", {WithLength(88)}, Code(LinkError::NO_REPLY), 4},
        ReplyCase{
            "silent_then_malformed", {{}, {}, {}, WithLength(4)}, Code(LinkError::BAD_REPLY), 4},
        ReplyCase{"third_time_lucky", {{}, WithCrcBroken(GOOD), GOOD}, 0, 3}),
    [](const ::testing::TestParamInfo<ReplyCase>& param_info) { return param_info.param.name; });

TEST_F(ExchangeTest, SilentControllerFailsAfterFourFramesAndAboutSevenSeconds) {
  const std::uint64_t start = clock.NowMs();
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::NO_REPLY));
  // Per attempt: 10 ms, then 1450 + 4 * 2 ms of read time-out; 500 ms between.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(10, 500, 10, 500, 10, 500, 10));
  // 4 * 1468 + 3 * 500 gives 7372 ms.
  EXPECT_EQ(clock.NowMs() - start, 4 * (10 + 1458) + 3 * 500U);
  const std::vector<WrittenFrame> frames = line.Frames();
  ASSERT_EQ(frames.size(), 4U);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The write comes before the 10 ms pause, so frame 0 goes out at the start and the others 1968
    // ms apart.
    EXPECT_EQ(frames[i].time_ms - start, i * (10 + 1458 + 500)) << i;
  }
  // The line is purged before every write and once more at the end.
  const std::vector<std::string> journal = line.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "purge"), 5);
  EXPECT_EQ(journal.back(), "purge");
}

TEST_F(ExchangeTest, MalformedRepliesAreRetriedAfterOneSecond) {
  for (const std::uint8_t m : {std::uint8_t{4}, std::uint8_t{88}}) {
    ForgetHistory();
    for (int i = 0; i < 4; ++i) line.QueueReply(WithLength(m));
    EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::BAD_REPLY)) << int{m};
    EXPECT_THAT(clock.Sleeps(), ElementsAre(10, 1000, 10, 1000, 10, 1000, 10)) << int{m};
    const std::vector<WrittenFrame> frames = line.Frames();
    ASSERT_EQ(frames.size(), 4U);
    // The scripted reply costs no time on the fake clock, which leaves the 1000 ms retry pause and
    // the 10 ms after the write.
    EXPECT_EQ(frames[3].time_ms - frames[2].time_ms, 1010U);
    // No purge after the last attempt.
    EXPECT_EQ(line.Journal().back(), "read 2");
  }
}

TEST_F(ExchangeTest, AttemptsLimitIsReadAtEveryFailedAttempt) {
  device->attempts = 2;
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::NO_REPLY));
  EXPECT_EQ(line.FrameCount(), 2U);

  // Raised while the exchange runs: the new limit counts from then on.
  ForgetHistory();
  // The handler runs at each write, so the limit goes from 2 to 3 while the first attempt is under
  // way, and a third frame follows.
  line.SetController([this](const WrittenFrame&) {
    device->attempts = 3;
    return Bytes{};
  });
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::NO_REPLY));
  EXPECT_EQ(line.FrameCount(), 3U);
  line.SetController(nullptr);
}

// Two attempts fail on the CRC, one stops two bytes early and the last fails on the CRC again,
// which decides the result. Data, count and the reply's segment number 5 must all stay out of the
// caller's fields.
TEST_F(ExchangeTest, BytesOfAFailedAttemptNeverReachTheCaller) {
  Bytes broken = WithCrcBroken(MakeReply(0, 5, Bytes{0xAA, 0xBB, 0xCC}));
  line.QueueReply(broken);
  line.QueueReply(broken);
  line.QueueReply(Bytes(broken.begin(), broken.end() - 2));
  line.QueueReply(broken);
  count = 33;
  EXPECT_EQ(Exchange(FRAME_READ, 14), Code(LinkError::BAD_REPLY));
  EXPECT_EQ(count, 33);
  EXPECT_EQ(segments_left, 0);
  for (const std::uint8_t byte : buffer) EXPECT_EQ(byte, 0x5A);

  // Noise left in the line from before is purged before the write.
  line.Inject(MakeReply(Bytes{0xEE}));
  line.QueueReply(MakeReply(Bytes{0x11}));
  ASSERT_EQ(Exchange(FRAME_READ, 14), 0);
  EXPECT_EQ(buffer[0], 0x11);
}

// The wait is polled, so it may overrun 4000 ms by up to one poll interval. A caller that times
// out must leave the lock held, since it belongs to someone else.
TEST_F(ExchangeTest, LockHeldTooLongGives16030WithoutTouchingThePort) {
  device->exchange_lock.held = true;
  const std::uint64_t start = clock.NowMs();
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::LOCK_TIMEOUT));
  EXPECT_GE(clock.NowMs() - start, 4000U);
  EXPECT_LT(clock.NowMs() - start, 4000U + EXCHANGE_LOCK_POLL_MS + 1);
  EXPECT_TRUE(line.Journal().empty());
  EXPECT_TRUE(device->exchange_lock.held);
  device->exchange_lock.held = false;
}

TEST_F(ExchangeTest, SecondExchangeTimesOutWhileTheFirstHoldsTheLock) {
  line.SetReadsHang(true);
  std::int32_t first_result = -1;
  // The first exchange needs a buffer and counters of its own, because the fixture's are used by
  // the second one at the same time.
  std::thread first([&] {
    ExchangeBuffer data{};
    std::uint8_t left = 0;
    first_result =
        VoraComExchange(link, *device, FrameRequest{FRAME_READ, 0, left, 14, 0, 0}, data);
  });
  // The second exchange may start only when the first is known to sit in its read with the lock
  // taken. The ten seconds are real time.
  ASSERT_TRUE(line.WaitUntilReadHangs(std::chrono::seconds(10)));
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::LOCK_TIMEOUT));
  EXPECT_EQ(line.FrameCount(), 1U);
  device->port->CancelWait();
  // Joining comes before first_result is read, since the thread writes it.
  first.join();
  EXPECT_EQ(first_result, ECANCELED);
  line.SetReadsHang(false);
}

// A port error passes through as its errno value and is not retried. A failed purge stops before
// the write; a failed write or read is followed by one last purge.
TEST_F(ExchangeTest, PortFailuresEndTheExchangeAtOnce) {
  line.FailNext(FakeOp::PURGE, ErrnoCode(EIO));
  EXPECT_EQ(Exchange(FRAME_READ, 128), EIO);
  EXPECT_EQ(line.FrameCount(), 0U);

  ForgetHistory();
  line.FailNext(FakeOp::WRITE, ErrnoCode(EIO));
  EXPECT_EQ(Exchange(FRAME_READ, 128), EIO);
  EXPECT_THAT(line.Journal(), ElementsAre("purge", "write 9", "purge"));

  ForgetHistory();
  line.FailNext(FakeOp::READ, ErrnoCode(EIO));
  EXPECT_EQ(Exchange(FRAME_READ, 128), EIO);
  EXPECT_THAT(line.Journal(), ElementsAre("purge", "write 9", "read 2", "purge"));
}

TEST_F(ExchangeTest, ShortWriteIsNotRetried) {
  // Five of the frame's nine bytes are accepted.
  line.SetShortWrite(5);
  EXPECT_EQ(Exchange(FRAME_READ, 128), Code(LinkError::SHORT_WRITE));
  EXPECT_EQ(line.FrameCount(), 1U);
  EXPECT_EQ(line.Journal().back(), "purge");
  line.SetShortWrite(SIZE_MAX);
}

// Station 8 is still accepted elsewhere in these tests and 9 is not; kind 3 has no frame. A read
// also refuses a ten-byte buffer. The empty journal at the end covers all five calls.
TEST_F(ExchangeTest, BadArgumentsAreRefusedBeforeAnyFrame) {
  EXPECT_EQ(Exchange(FRAME_READ, 128, 0, 9), Code(LinkError::BAD_STATION));
  EXPECT_EQ(Exchange(3, 128), Code(LinkError::BAD_MODE));
  count = static_cast<std::uint8_t>(buffer.size() + 1);  // a payload longer than the buffer
  EXPECT_EQ(Exchange(FRAME_WRITE, 15), Code(LinkError::BAD_LENGTH));
  count = 0;
  std::array<std::uint8_t, 10> small{};
  EXPECT_EQ(Run(FRAME_READ, 14, 0, 0, small), Code(LinkError::BAD_LENGTH));
  buffer[0] = 200;  // a parameter block longer than the buffer
  EXPECT_EQ(Exchange(FRAME_READ, 52), Code(LinkError::BAD_LENGTH));
  EXPECT_TRUE(line.Journal().empty());
}

}  // namespace
}  // namespace kx7
