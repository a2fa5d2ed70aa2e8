/*
 * Drives the controller core directly, with no line or thread between, and checks how it answers
 * in type 1 mode. Each fixture test starts from a freshly initialised core, and the requests
 * within a test share its state, so a write shows up in later reads and a long block can be
 * fetched segment by segment. Time stays at 0 in every call. The last test repeats the type 1
 * commands on a core with default options, where they are refused.
 */
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_core.h"
#include "controller_test_support.h"

namespace kx7 {
namespace {

using test::Continuation;
using test::Decoded;
using test::Read;
using test::RefusalOf;
using test::Write;
using Bytes = std::vector<std::uint8_t>;

// Needs four bytes from `at` on, as there is no bounds check. Each byte is widened to unsigned
// before its shift, so a top byte of 0x80 or more never reaches a sign bit.
std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  return unsigned{bytes[at]} | (unsigned{bytes[at + 1]} << 8U) | (unsigned{bytes[at + 2]} << 16U) |
         (unsigned{bytes[at + 3]} << 24U);
}

class Type1Test : public ::testing::Test {
 protected:
  void SetUp() override { ControllerInit(core_, {.type_1 = true}, 9600, 0); }
  ControllerReply Handle(const ControllerRequest& request) {
    return ControllerHandle(core_, request, 0);
  }

  // Reads a whole block: the first read, then continuations with the same number until no segments
  // are left. `segments`, if given, gets the count left after each frame, the first included, so a
  // block in one frame records a single 0.
  Bytes Block(std::uint16_t number, std::vector<int>* segments = nullptr) {
    ReplyView view = Decoded(Handle(Read(0, COMMAND_BLOCK_READ, number)));
    Bytes all = view.data;
    if (segments != nullptr) segments->push_back(view.segments_left);
    while (view.segments_left > 0) {
      view = Decoded(Handle(Continuation(0, COMMAND_BLOCK_READ, number)));
      all.insert(all.end(), view.data.begin(), view.data.end());
      if (segments != nullptr) segments->push_back(view.segments_left);
    }
    return all;
  }

  ControllerCore core_;
};

TEST_F(Type1Test, RefusesTheTypeQueryWithCode6) {
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_TYPE_QUERY))), REFUSE_UNKNOWN_COMMAND);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_REVISION))), REFUSE_UNKNOWN_COMMAND);
  // The terminal's own commands stay.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_DISPLAY))).segments_left, 1);
}

TEST_F(Type1Test, StatusCarriesTheLampBytesAt12And13) {
  const Bytes status = Decoded(Handle(Read(0, COMMAND_TYPE1_STATUS))).data;
  ASSERT_EQ(status.size(), TYPE1_STATUS_BYTES);
  // Taken at time 0, the same time Handle passes, so both sides see the same lamp state.
  const std::array<std::uint8_t, 2> lamps = DemoLampStatus(core_.demo, 0);
  EXPECT_EQ(status[12], lamps[0]);
  EXPECT_EQ(status[13], lamps[1]);
}

TEST_F(Type1Test, BlockCountAtDataBytes52And53) {
  const Bytes reply = Decoded(Handle(Read(0, COMMAND_BLOCK_END))).data;
  ASSERT_GE(reply.size(), 54U);
  // Little-endian, low byte at 52. An end of 40, for example, would mean blocks 1 to 9.
  const unsigned end = unsigned{reply[52]} | (unsigned{reply[53]} << 8U);
  EXPECT_EQ(end / 4 - 1, TYPE1_BLOCK_COUNT);  // blocks 1 .. end/4 - 1 exist
}

TEST_F(Type1Test, EveryBlockMatchesItsAddressAndLayout) {
  for (std::uint16_t number = 1; number <= TYPE1_BLOCK_COUNT; ++number) {
    const Bytes block = Block(number);
    const std::uint16_t address = Type1BlockAddress(number);
    const std::uint32_t head = Le32(block, 0);
    // The head word packs the address: its upper part in bits 4-9, its low byte less one in bits
    // 10-16.
    EXPECT_EQ((head >> 4U) & 0x3FU, (address >> 8U) & 0x7FU) << "block " << number;
    EXPECT_EQ(((head >> 10U) & 0x7FU) + 1, address & 0xFFU) << "block " << number;
    // Two four-bit item counts. Every item takes 8 bytes after the 12-byte header: a descriptor
    // and a value, four bytes each.
    const std::uint32_t items = ((head >> 23U) & 0xFU) + ((head >> 27U) & 0xFU);
    EXPECT_EQ(block.size(), 12 + 8 * items) << "block " << number;
  }
  // The numbers just outside the valid range at either end.
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_BLOCK_READ, 0))), REFUSE_BAD_ADDRESS);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_BLOCK_READ, TYPE1_BLOCK_COUNT + 1))),
            REFUSE_BAD_ADDRESS);
}

TEST_F(Type1Test, LargestBlockComesInFourSegments) {
  std::vector<int> segments;
  // 252 bytes is 12 + 8 * 30: both four-bit counts at their limit of 15.
  EXPECT_EQ(Block(4, &segments).size(), 252U);
  EXPECT_EQ(segments, (std::vector<int>{3, 2, 1, 0}));
}

TEST_F(Type1Test, ItemWriteChangesTheValueInTheBlock) {
  const Bytes before = Block(1);
  // The count is needed to find the values, which start after the last descriptor.
  const std::uint32_t items = ((Le32(before, 0) >> 23U) & 0xFU) + ((Le32(before, 0) >> 27U) & 0xFU);
  // Block 1: items 0 and 1 writable, 2 and 3 read-only.
  const std::uint32_t writable = Le32(before, 12);
  const std::uint32_t read_only = Le32(before, 12 + 4 * 2);
  ASSERT_EQ(writable & 0xFU, ITEM_KIND_WRITABLE);
  ASSERT_NE(read_only & 0xFU, ITEM_KIND_WRITABLE);
  // A descriptor holds the item's 13-bit address in bits 4-16, above the kind in bits 0-3.
  const auto item_address = [](std::uint32_t descriptor) {
    return static_cast<std::uint16_t>((descriptor >> 4U) & 0x1FFFU);
  };

  // RefusalOf gives -1 when the request was accepted.
  EXPECT_EQ(RefusalOf(Handle(
                Write(0, COMMAND_ITEM_WRITE, {0x78, 0x56, 0x34, 0x12}, item_address(writable)))),
            -1);
  EXPECT_EQ(Le32(Block(1), 12 + 4 * items), 0x12345678U);

  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_ITEM_WRITE, {1, 2, 3, 4}, item_address(read_only)))),
            REFUSE_READ_ONLY);
  // 0x1FFF is the highest address the 13-bit field can express, and no item has it.
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_ITEM_WRITE, {1, 2, 3, 4}, 0x1FFF))),
            REFUSE_BAD_ADDRESS);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_ITEM_WRITE, {1, 2, 3}, item_address(writable)))),
            REFUSE_BAD_DATA);
}

TEST_F(Type1Test, WordReadsGo32BytesAFrame) {
  const Bytes words = Decoded(Handle(Read(0, COMMAND_WORD_READ, 64))).data;
  ASSERT_EQ(words.size(), TYPE1_WORD_READ_STEP);
  EXPECT_EQ(unsigned{words[0]} | (unsigned{words[1]} << 8U),
            0x1000U + 32);  // word 32 starts at byte 64
  // The area ends at byte 1024, so a read from 1000 is cut to the 24 bytes left, and one from 1024
  // is refused.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_WORD_READ, 1000))).data.size(), 24U);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_WORD_READ, 1024))), REFUSE_BAD_ADDRESS);
}

TEST_F(Type1Test, WordWriteInSegmentsStartsAtAddressBits0To8) {
  // Address 0x0A40: start 64 in bits 0-8, the caller's word count in bits 9-14.
  const Bytes first(80, 0xAA);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_WORD_READ, first, 0x0A40, 1))), -1);
  // The single byte follows the 80 already written, so it lands at 64 + 80 = 144, though the frame
  // repeats the first one's address.
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_WORD_READ, {0xBB}, 0x0A40 | CONTINUATION_BIT, 0))),
            -1);
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_WORD_READ, 64))).data, Bytes(32, 0xAA));
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_WORD_READ, 144))).data[0], 0xBB);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_WORD_READ, {}, 64))), REFUSE_BAD_DATA);
}

TEST(Type1Commands, UnknownToAStandardStation) {
  ControllerCore core;
  ControllerInit(core, {}, 9600, 0);
  for (const std::uint8_t command :
       {COMMAND_TYPE1_STATUS, COMMAND_BLOCK_END, COMMAND_BLOCK_READ, COMMAND_WORD_READ}) {
    EXPECT_EQ(RefusalOf(ControllerHandle(core, Read(0, command), 0)), REFUSE_UNKNOWN_COMMAND)
        << int{command};
  }
  // Four data bytes are a valid length for an item write, so the refusal comes from the command
  // itself.
  EXPECT_EQ(RefusalOf(ControllerHandle(core, Write(0, COMMAND_ITEM_WRITE, {1, 2, 3, 4}, 0x100), 0)),
            REFUSE_UNKNOWN_COMMAND);
}

}  // namespace
}  // namespace kx7
