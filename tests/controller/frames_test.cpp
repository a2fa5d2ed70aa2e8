#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_frames.h"
#include "controller/frame_log.h"
#include "controller_test_support.h"
#include "support/scoped_time_zone.h"
#include "wire/frame_text.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Frame;

const Bytes TYPE_QUERY{0x45, 0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5F};

// CRC-16/ARC bit by bit, to check the frames independently of the table.
std::uint16_t ReferenceCrc(const Bytes& bytes, std::size_t from, std::size_t to) {
  unsigned crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? (crc >> 1U) ^ 0xA001U : crc >> 1U;
  }
  return static_cast<std::uint16_t>(crc);
}

TEST(ControllerFrames, RequestsAreDecodedAsTheTerminalSendsThem) {
  ControllerRequest request;
  ASSERT_TRUE(DecodeRequestFrame(TYPE_QUERY, &request));
  EXPECT_EQ(request.kind, FRAME_READ);
  EXPECT_EQ(request.command, 128);
  EXPECT_EQ(request.raw, TYPE_QUERY);
  ASSERT_TRUE(
      DecodeRequestFrame(Bytes{0x45, 0x07, 0x10, 0x00, 0x80, 0x00, 0x00, 0xC1, 0x9C}, &request));
  EXPECT_TRUE(request.repeat);

  const Bytes rate_change{0x45, 0x09, 0x20, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x61, 0xFF};
  ASSERT_TRUE(DecodeRequestFrame(rate_change, &request));
  EXPECT_EQ(request.kind, FRAME_WRITE);
  EXPECT_FALSE(request.repeat);
  EXPECT_EQ(request.command, 32);
  EXPECT_EQ(request.payload, (Bytes{1, 0}));

  const Bytes command = Frame(FRAME_COMMAND, 5, 14, 0, {}, 0, /*repeat=*/true);
  ASSERT_EQ(command.size(), 7U);  // no address: the CRC follows byte 4
  ASSERT_TRUE(DecodeRequestFrame(command, &request));
  EXPECT_EQ(request.kind, FRAME_COMMAND);
  EXPECT_TRUE(request.repeat);
  EXPECT_EQ(request.station, 5);
  EXPECT_EQ(request.address, 0);
}

TEST(ControllerFrames, DecodeRejectsWhatCannotBeARequest) {
  Bytes bad_crc = TYPE_QUERY;
  bad_crc[8] ^= 0x01;
  const Bytes kind_3 = Frame(3, 0, 128);
  ControllerRequest request;
  EXPECT_FALSE(DecodeRequestFrame(bad_crc, &request));
  EXPECT_FALSE(DecodeRequestFrame(kind_3, &request));
  EXPECT_FALSE(DecodeRequestFrame(Bytes(TYPE_QUERY.begin(), TYPE_QUERY.end() - 1), &request));
}

TEST(ControllerFrames, ReplyCarriesStatusSegmentsDataAndCrc) {
  const Bytes data(83, 0xAB);
  const Bytes reply = BuildReplyFrame(REPLY_STATUS_OK, 1, data);
  ASSERT_EQ(reply.size(), 89U);
  EXPECT_EQ(reply[0], 0x65);
  EXPECT_EQ(reply[1], 87);
  EXPECT_EQ(reply[2], 0);
  EXPECT_EQ(reply[3], 1);
  EXPECT_EQ(reply[87] | (reply[88] << 8), ReferenceCrc(reply, 1, 87));

  ReplyView view;
  ASSERT_TRUE(DecodeReplyFrame(BuildRefusalFrame(REFUSE_UNKNOWN_COMMAND), &view));
  EXPECT_NE(view.status, REPLY_STATUS_OK);
  EXPECT_EQ(view.data, Bytes{6});

  // Replies with no data or more than 83 bytes cannot exist on the line.
  EXPECT_TRUE(BuildReplyFrame(REPLY_STATUS_OK, 0, {}).empty());
  EXPECT_TRUE(BuildReplyFrame(REPLY_STATUS_OK, 0, Bytes(84, 0)).empty());
}

struct ReceiverCase {
  const char* name;
  std::vector<Bytes> pieces;  // fed one after the other at the same time
  std::size_t requests;       // how many requests come out
  std::size_t garbage_bytes;  // how many bytes are given up
};

void PrintTo(const ReceiverCase& c, std::ostream* out) {
  *out << c.name;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ReceiverCases : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(ReceiverCases, FindsEveryGoodFrameAndGivesUpTheRest) {
  FrameReceiver receiver;
  std::vector<ReceiverEvent> events;
  for (const Bytes& piece : GetParam().pieces) ReceiverFeed(receiver, piece, 0, &events);
  std::size_t requests = 0;
  std::size_t garbage = 0;
  for (const ReceiverEvent& event : events) {
    if (event.kind == ReceiverEventKind::REQUEST) {
      ++requests;
      EXPECT_EQ(event.request.raw, TYPE_QUERY);
    } else {
      garbage += event.bytes.size();
    }
  }
  EXPECT_EQ(requests, GetParam().requests);
  EXPECT_EQ(garbage, GetParam().garbage_bytes);
  EXPECT_TRUE(receiver.pending.empty());
}

Bytes WithBadCrc() {
  Bytes frame = TYPE_QUERY;
  frame[7] ^= 0x40;
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    ControllerFrames, ReceiverCases,
    ::testing::Values(
        ReceiverCase{"whole", {TYPE_QUERY}, 1, 0},
        ReceiverCase{"two_in_a_row", {Joined({TYPE_QUERY, TYPE_QUERY})}, 2, 0},
        ReceiverCase{"byte_by_byte",
                     {{0x45}, {0x07}, {0x00}, {0x00}, {0x80}, {0x00}, {0x00}, {0x00}, {0x5F}},
                     1,
                     0},
        ReceiverCase{"garbage_first", {Joined({Bytes{0x01, 0xFF, 0x65}, TYPE_QUERY})}, 1, 3},
        ReceiverCase{"bad_crc_then_good", {Joined({WithBadCrc(), TYPE_QUERY})}, 1, 9},
        ReceiverCase{"impossible_length", {Joined({Bytes{0x45, 0x03, 0x00}, TYPE_QUERY})}, 1, 3},
        ReceiverCase{"impossible_kind", {Joined({Bytes{0x45, 0x07, 0x60}, TYPE_QUERY})}, 1, 3},
        // A false start whose length swallows the start of the good frame:
        // its CRC fails, and the good frame behind it is still found.
        ReceiverCase{"false_start_overlapping",
                     {Joined({Bytes{0x45, 0x07, 0x00, 0x00, 0x80}, TYPE_QUERY})},
                     1,
                     5}),
    [](const ::testing::TestParamInfo<ReceiverCase>& param) {
      return std::string(param.param.name);
    });

TEST(ControllerFrames, StalledFrameIsDroppedAfterTheGap) {
  FrameReceiver receiver;
  std::vector<ReceiverEvent> events;
  // A false start announcing a long write waits for bytes that never come,
  // and hides the good frame that follows.
  ReceiverFeed(receiver, Bytes{0x45, 0xC8, 0x20, 0x00, 0x0F}, 100, &events);
  ReceiverFeed(receiver, TYPE_QUERY, 110, &events);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ReceiverDeadlineMs(receiver), 110 + RECEIVER_GAP_MS);

  ReceiverExpire(receiver, 110 + RECEIVER_GAP_MS - 1, &events);
  EXPECT_TRUE(events.empty());
  ReceiverExpire(receiver, 110 + RECEIVER_GAP_MS, &events);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].kind, ReceiverEventKind::GARBAGE);
  EXPECT_EQ(events[0].bytes.size(), 5U);
  EXPECT_EQ(events[0].reason, "incomplete frame");
  EXPECT_EQ(events[1].kind, ReceiverEventKind::REQUEST);
  EXPECT_EQ(ReceiverDeadlineMs(receiver), 0U);
}

// The controller's log speaks the shared trace lines (wire/frame_text.h),
// so a log of each end of a line reads the same for the same frame.
TEST(ControllerFrames, SummariesForTheLogAreTheSharedTraceLines) {
  ControllerRequest request;
  ASSERT_TRUE(DecodeRequestFrame(TYPE_QUERY, &request));
  EXPECT_EQ(DescribeRequest(request), "REQ kind=READ rep=0 st=0 seg=0 cmd=128 addr=0000 len=0");
  ASSERT_TRUE(DecodeRequestFrame(Frame(FRAME_WRITE, 2, 15, 0, Bytes(80, 1), 1, true), &request));
  EXPECT_EQ(DescribeRequest(request), DescribeFrame(request.raw));
  EXPECT_EQ(DescribeRequest(request), "REQ kind=WRITE rep=1 st=2 seg=1 cmd=15 addr=0000 len=80");

  EXPECT_EQ(DescribeReply(BuildReplyFrame(REPLY_STATUS_OK, 1, Bytes(83, 0))),
            "RSP ok seg=1 len=83");
  EXPECT_EQ(DescribeReply(BuildRefusalFrame(REFUSE_UNKNOWN_COMMAND)), "RSP refused code=6");

  // The log's start plus microseconds, in whole milliseconds of the time of
  // day, as the terminal's trace writes them.
  const test::ScopedTimeZone zone(test::CENTRAL_EUROPE);
  constexpr std::int64_t START_MS = 1797685387503;  // 2026-12-19 13:03:07.503 UTC
  EXPECT_EQ(FormatLogLine(START_MS, 1234567, LOG_TO_CONTROLLER, Bytes{0x45, 0x07}, "REQ x"),
            FormatTraceLine(START_MS + 1234, TRACE_TO_CONTROLLER, Bytes{0x45, 0x07}, "REQ x"));
  EXPECT_EQ(FormatLogLine(START_MS, 1234567, LOG_TO_CONTROLLER, Bytes{0x45, 0x07}, "REQ x"),
            "2026-12-19T14:03:08.737+01:00 terminal->controller 45 07 | REQ x");
  EXPECT_EQ(FormatLogLine(START_MS, 999, TRACE_NOTE, {}, "silent"),
            "2026-12-19T14:03:07.503+01:00 note silent");
}

}  // namespace
}  // namespace kx7
