#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_server.h"

namespace kx7 {
namespace {

TEST(ControllerPacing, ReplyTakesTenBitsAByteAtTheLineRate) {
  // 89 bytes (a full reply) at 9600 baud: 890 bits, 92.71 ms.
  EXPECT_EQ(PacedByteDoneUs(0, 88, 9600), 92709U);
  EXPECT_EQ(PacedByteDoneUs(1000, 0, 57600), 1000U + 174U);
  EXPECT_EQ(PacedBytesDue(1000, 89, 9600, 999), 0U);
  EXPECT_EQ(PacedBytesDue(1000, 89, 9600, 1000 + 10000), 9U);
  EXPECT_EQ(PacedBytesDue(1000, 89, 9600, 1000000), 89U);
}

TEST(ControllerPacing, DueTimeAndDueCountAgree) {
  for (const std::int32_t rate : {4800, 9600, 19200, 38400, 57600}) {
    for (std::size_t index = 0; index < 140; ++index) {
      const std::uint64_t done = PacedByteDoneUs(500, index, rate);
      EXPECT_EQ(PacedBytesDue(500, 140, rate, done), index + 1) << rate << " " << index;
      EXPECT_EQ(PacedBytesDue(500, 140, rate, done - 1), index) << rate << " " << index;
    }
  }
}

TEST(ControllerPacing, RequestIsInWhenARealLineHasDeliveredItsLastByte) {
  // 9 bytes read at 1000 us from an idle line at 9600 baud: 90 bits, 9.375 ms.
  EXPECT_EQ(PacedReceiveDoneUs(0, 1000, 9, 9600), 1000U + 9375U);
  // Bytes read while the line still carries earlier ones queue behind them.
  EXPECT_EQ(PacedReceiveDoneUs(10375, 2000, 9, 9600), 10375U + 9375U);
  // A line that went quiet long ago starts again from the arrival.
  EXPECT_EQ(PacedReceiveDoneUs(10375, 50000, 1, 19200), 50000U + 521U);
  EXPECT_EQ(PacedReceiveDoneUs(500, 200, 0, 9600), 500U);
}

}  // namespace
}  // namespace kx7

namespace kx7 {
namespace {

TEST(ControllerPacing, ChunksEndAtADueByteAndNeverGoPastTheReply) {
  // About 25 ms of the line a chunk: 24 bytes at 9600 baud, 48 at 19200.
  EXPECT_EQ(PacedChunkBytes(9600, 25000), 24U);
  EXPECT_EQ(PacedChunkBytes(19200, 25000), 48U);
  EXPECT_EQ(PacedChunkBytes(300, 25000), 1U);  // a slow line still moves a byte at a time
  // The program's bursts: every reply the terminal asks for in one write at
  // 9600 baud (89 bytes at most), a long one in two at 4800.
  EXPECT_EQ(PacedChunkBytes(9600, PACED_CHUNK_US), 96U);
  EXPECT_EQ(PacedChunkBytes(4800, PACED_CHUNK_US), 48U);
  EXPECT_EQ(PacedChunkBytes(9600, 0), 1U);  // no chunks: a byte per write
  const struct {
    std::size_t written, size;
    std::int32_t rate;
    std::uint64_t chunk_us;
    std::size_t end;
  } cases[] = {
      {0, 89, 9600, 25000, 23},           // the first chunk
      {24, 89, 9600, 25000, 47},          // the next one starts where the last ended
      {72, 89, 9600, 25000, 88},          // the last is cut at the reply's end
      {88, 89, 9600, 25000, 88},          // one byte left
      {0, 10, 19200, 25000, 9},           // a reply shorter than a chunk goes in one write
      {0, 89, 9600, PACED_CHUNK_US, 88},  // a chunk longer than the reply: one write
      {0, 89, 4800, PACED_CHUNK_US, 47},  // at 4800 baud a long reply takes two
      {5, 89, 9600, 0, 5},                // a byte per write: the next byte
  };
  for (const auto& each : cases) {
    EXPECT_EQ(PacedChunkEnd(each.written, each.size, each.rate, each.chunk_us), each.end)
        << each.written << " of " << each.size << " at " << each.rate << ", " << each.chunk_us
        << " us a chunk";
    // At the chunk end's due time exactly the bytes up to it are due: the
    // write is never ahead of the line.
    const std::uint64_t at = PacedByteDoneUs(1000, each.end, each.rate);
    EXPECT_EQ(PacedBytesDue(1000, each.size, each.rate, at), each.end + 1);
  }
}

}  // namespace
}  // namespace kx7

namespace kx7 {
namespace {

// How early the timer for a reply's last write is set: the median of the
// wakes still remembered, so one stalled wake does not set every later
// timer far ahead, and never more than the cap, which bounds what waiting
// out the rest on the clock costs.
TEST(ControllerPacing, WakeLeadIsTheMedianOfRecentLatenessCapped) {
  const auto lead_after = [](const std::vector<std::uint64_t>& lateness) {
    WakeLateness record;
    for (const std::uint64_t late_us : lateness) WakeLatenessNote(record, late_us);
    return WakeLeadUs(record);
  };
  std::vector<std::uint64_t> one_to_32(WAKE_HISTORY);
  for (std::size_t i = 0; i < one_to_32.size(); ++i) one_to_32[i] = i + 1;
  std::vector<std::uint64_t> old_then_new(40, 1000);  // 40 slow wakes, then 32 quick ones
  old_then_new.insert(old_then_new.end(), WAKE_HISTORY, 10);
  std::vector<std::uint64_t> one_stall(WAKE_HISTORY - 1, 60);
  one_stall.push_back(5000000);  // a wake 5 s late among quick ones

  const struct {
    const char* what;
    std::vector<std::uint64_t> lateness;
    std::uint64_t lead_us;
  } cases[] = {
      {"no wake yet", {}, 0},
      {"one wake", {80}, 80},
      {"four wakes", {40, 10, 30, 20}, 30},
      {"a full history", one_to_32, 17},
      {"the oldest wakes are forgotten", old_then_new, 10},
      {"one stall among quick wakes", one_stall, 60},
      {"all slow: the cap", std::vector<std::uint64_t>(8, 900), MAX_WAKE_LEAD_US},
  };
  for (const auto& each : cases) EXPECT_EQ(lead_after(each.lateness), each.lead_us) << each.what;
}

}  // namespace
}  // namespace kx7
