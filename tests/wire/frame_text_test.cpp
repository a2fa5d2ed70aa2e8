// The shared trace lines: decoded requests and replies (also cut short, with
// a bad CRC, or not a frame at all), the outcomes in words, and the line's
// layout.
#include "wire/frame_text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"
#include "wire/crc16.h"
#include "wire/frames.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seals a frame whose byte 1 is already its length: the CRC over 1..L-1.
Bytes Sealed(Bytes frame) {
  // The length counts bytes 0 to L-1 without the CRC, so a sealed frame has L + 2 bytes: the write
  // below has length 8 and 10 bytes in all. The vector must hold at least two bytes, and resize
  // pads with zeros or cuts the rest to match.
  const std::uint8_t length = frame[1];
  frame.resize(length);
  const std::uint16_t crc = CrcArc16(frame.data() + 1, static_cast<std::uint16_t>(length - 1), 0);
  // Low byte first; the decoder's "bad CRC" verdict depends on this order.
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8U));
  return frame;
}

struct DecodeCase {
  const char* what;
  Bytes bytes;
  std::string text;
};

TEST(FrameText, DecodesEveryFieldOfRequestsAndReplies) {
  // Flipping one bit of the last CRC byte leaves every field intact, so the text must still show
  // them all and only add the verdict.
  Bytes bad_crc = Sealed({0x45, 7, 0x00, 0, 14, 0, 0});
  bad_crc.back() ^= 0x01U;
  // Used whole and cut to 6 bytes. Byte 2 is 0x32: 0x20 gives WRITE, 0x10 the repetition, and the
  // low digit station 2. The cut falls inside the two address bytes, which is why that text has no
  // addr but still gives len=1, taken from the length byte.
  const Bytes write = Sealed({0x45, 8, 0x32, 0, 15, 0, 0, 0x41});
  const DecodeCase cases[] = {
      {"type query", Sealed({0x45, 7, 0x00, 0, 128, 0, 0}),
       "REQ kind=READ rep=0 st=0 seg=0 cmd=128 addr=0000 len=0"},
      {"repeated continuation", Sealed({0x45, 7, 0x93, 2, 14, 0x00, 0x80}),
       "REQ kind=CONTINUE rep=1 st=3 seg=2 cmd=14 addr=8000 len=0"},
      {"key write to station 2", write, "REQ kind=WRITE rep=1 st=2 seg=0 cmd=15 addr=0000 len=1"},
      {"command has no address", Sealed({0x45, 5, 0x40, 0, 14}),
       "REQ kind=COMMAND rep=0 st=0 seg=0 cmd=14 len=0"},
      {"bad CRC", bad_crc, "REQ kind=READ rep=0 st=0 seg=0 cmd=14 addr=0000 len=0 bad CRC"},
      {"cut short", Bytes(write.begin(), write.begin() + 6),
       "REQ kind=WRITE rep=1 st=2 seg=0 cmd=15 len=1 (short: 6 of 10 bytes)"},
      {"reply with data", Sealed({0x65, 7, 0, 1, 0xAA, 0xBB, 0xCC}), "RSP ok seg=1 len=3"},
      {"refusal", Sealed({0x65, 5, 1, 0, 101}), "RSP refused code=101"},
      {"reply length out of range", Bytes{0x65, 0x04, 0, 0}, "RSP ? bad length"},
      {"reply cut short", Bytes{0x65, 0x06}, "RSP ? (short: 2 of 8 bytes)"},
      {"not a frame", Bytes{0x00, 0x45, 0x07}, "?"},
      {"one byte", Bytes{0x45}, "?"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DescribeFrame(c.bytes), c.text) << c.what;
}

// The code shows up only in the refusal's text; the other outcomes pass 0.
TEST(FrameText, OutcomesInWords) {
  EXPECT_EQ(OutcomeText(ExchangeOutcome::REPLY, 0), "reply");
  EXPECT_EQ(OutcomeText(ExchangeOutcome::REFUSED, 101), "refused with code 101");
  EXPECT_EQ(OutcomeText(ExchangeOutcome::TIME_OUT, 0), "time-out");
  EXPECT_EQ(OutcomeText(ExchangeOutcome::SHORT_REPLY, 0), "short reply");
  EXPECT_EQ(OutcomeText(ExchangeOutcome::BAD_CRC, 0), "bad CRC");
  EXPECT_EQ(OutcomeText(ExchangeOutcome::BAD_REPLY, 0), "bad reply");
}

// 2026-12-19 13:03:07.503 UTC, and a day in July.
constexpr std::int64_t WINTER_MS = 1797685387503;
// Exactly 165 days before WINTER_MS, so the UTC time of day is the same and only summer time
// changes the local hour.
constexpr std::int64_t SUMMER_MS = 1783429387503;

TEST(FrameText, TimesOfDayInIso8601WithTheOffset) {
  struct Case {
    std::int64_t unix_ms;
    std::int32_t offset_s;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {WINTER_MS, 3600, "2026-12-19T14:03:07.503+01:00"},
      {WINTER_MS, -(3 * 3600 + 1800), "2026-12-19T09:33:07.503-03:30"},
      {WINTER_MS, 5 * 3600 + 2700, "2026-12-19T18:48:07.503+05:45"},
      // The day and the year roll over with the offset.
      {1798761599999, 3600, "2027-01-01T00:59:59.999+01:00"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
  };
  // The offset is passed in here, so these cases do not depend on the machine's zone. The -1 case
  // needs rounding down: one millisecond before 1970 is 23:59:59.999 of the day before, not a
  // negative time.
  for (const Case& c : cases) {
    EXPECT_EQ(TraceTimeText(c.unix_ms, c.offset_s), c.text) << c.unix_ms << " " << c.offset_s;
  }
  // Local time: the zone's offset, summer time included, line by line.
  const test::ScopedTimeZone zone(test::CENTRAL_EUROPE);
  EXPECT_EQ(TraceTimeText(WINTER_MS), "2026-12-19T14:03:07.503+01:00");
  EXPECT_EQ(TraceTimeText(SUMMER_MS), "2026-07-07T15:03:07.503+02:00");
  EXPECT_EQ(TraceClockText(WINTER_MS), "14:03:07.503");
  const std::int64_t now = TraceWallClockMs();
  // The bound is WINTER_MS less 366 days; a count from boot would be far below it. The LL matters,
  // as the product is about 31.6 billion and overflows a 32-bit int.
  EXPECT_GT(now, WINTER_MS - 366LL * 24 * 3600 * 1000) << "the wall clock, not a monotonic one";
}

TEST(FrameText, TimeSinceTheStart) {
  EXPECT_EQ(TraceElapsedText(0), "+00:00:00.000");
  EXPECT_EQ(TraceElapsedText(1250), "+00:00:01.250");
  EXPECT_EQ(TraceElapsedText(3'723'004), "+01:02:03.004");
  // Hours are not reduced to days, so they run on past 23.
  EXPECT_EQ(TraceElapsedText(51ULL * 3600 * 1000), "+51:00:00.000") << "past a day";
}

TEST(FrameText, HexAndAscii) {
  // Picked around the limits of printable ASCII: 0x7E and the space stay as they are, while 0x00,
  // 0x7F and 0xFF become dots.
  const Bytes bytes{0x00, 0x45, 0x7E, 0x7F, 0x20, 0xFF, 0x61};
  EXPECT_EQ(HexText(bytes), "00 45 7E 7F 20 FF 61");
  EXPECT_EQ(AsciiText(bytes), ".E~. .a");
  EXPECT_EQ(HexText({}), "");
  EXPECT_EQ(AsciiText({}), "");
}

TEST(FrameText, LineLayout) {
  const test::ScopedTimeZone zone("UTC0");
  const Bytes reply = Sealed({0x65, 5, 0, 0, 0});
  char crc[8];
  // With length 5 the CRC sits at bytes 5 and 6; it is printed from the frame so that the expected
  // line holds no hand-computed value.
  std::snprintf(crc, sizeof crc, "%02X %02X", reply[5], reply[6]);
  EXPECT_EQ(FormatTraceLine(WINTER_MS, TRACE_TO_TERMINAL, reply, {}),
            "2026-12-19T13:03:07.503+00:00 controller->terminal 65 05 00 00 00 " +
                std::string(crc) + " | RSP ok seg=0 len=1");
  // A text that is passed in replaces the decoded one; the empty text above makes the line
  // describe the frame itself.
  EXPECT_EQ(FormatTraceLine(7, TRACE_TO_CONTROLLER, Bytes{0x45, 0x07}, "garbage"),
            "1970-01-01T00:00:00.007+00:00 terminal->controller 45 07 | garbage");
  EXPECT_EQ(FormatTraceLine(0, TRACE_OUTCOME, {}, "time-out"),
            "1970-01-01T00:00:00.000+00:00 outcome time-out");
  EXPECT_EQ(RequestCommandOf(Sealed({0x45, 7, 0x00, 0, 20, 0, 0})), 20);
  EXPECT_EQ(RequestCommandOf(reply), -1);
  // A length byte no request can have: the command byte is garbage too, so
  // the traffic window's filter does not file it under a command.
  EXPECT_EQ(RequestCommandOf(Bytes{0x45, 0x00, 0x00, 0x00, 0x5F}), -1);
}

}  // namespace
}  // namespace kx7
