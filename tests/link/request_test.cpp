// The request layer: checks, the per-station type query, segmented reads
// and writes, the refusal rule, and the translated paths of type-1 stations.
#include "link/request.h"

#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/exchange.h"
#include "link/link_fixture.h"

namespace kx7 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

// Expected on the debug sink once for each continuation whose segment count did not go down. The
// tests compare the whole text and also multiply its size, so it must match the sender's text byte
// for byte, line end included.
constexpr const char* CONTINUE_TEXT =
    "--> CONTINUE-Autokorrektur in VoraComInterface(...segmentiertes READ...) !\n";

// Every byte differs from its neighbour, so a lost, repeated or swapped segment shows up when the
// data are joined again. Values wrap to 0 after 255.
Bytes Counting(std::size_t size, std::uint8_t first = 0) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Holds one open interface and the buffer the requests work on. `length` goes both ways: it is the
// capacity or the number of bytes to send on the way in, and the delivered size on the way out.
// Tests therefore set it again before a call whenever the earlier result would be too small.
class RequestTest : public LinkTest {
 protected:
  // The base set-up has to run before the interface is opened. The 0xEE fill lets a test tell
  // bytes the request layer wrote from bytes it left alone.
  void SetUp() override {
    LinkTest::SetUp();
    handle = OpenInterface();
    buffer.fill(0xEE);
  }

  // The station comes last here so that it can default to 0, whereas VoraComInterface takes it
  // before the command.
  std::int32_t Request(std::uint8_t mode, std::uint8_t command, std::uint16_t address = 0,
                       std::uint8_t station = 0) {
    return VoraComInterface(link, handle, mode, station, command, address, &length, buffer.data());
  }

  // Meaningful only after a successful call, when `length` holds the delivered size; before that
  // it would copy the 0xEE filling. `length` must not exceed the 1024 bytes of the buffer.
  Bytes Delivered() const { return Bytes(buffer.begin(), buffer.begin() + length); }

  PortHandle handle = 0;
  std::uint16_t length = 0;
  std::array<std::uint8_t, 1024> buffer{};
};

// The calls up to the address check carry later faults as well, so each result proves which check
// comes first: interface, buffer, length pointer, length value, address, then station.
TEST_F(RequestTest, ArgumentsAreCheckedInOrderBeforeAnyFrame) {
  length = 10;
  EXPECT_EQ(VoraComInterface(link, handle + 1, 0, 0, 14, 0, &length, buffer.data()),
            Code(LinkError::NO_INTERFACE));
  // Buffer, length pointer and address are all wrong here; the missing buffer wins. The next call
  // repairs only the buffer and so reaches the length pointer.
  EXPECT_EQ(VoraComInterface(link, handle, 0, 0, 14, 0x8000, nullptr, nullptr),
            Code(LinkError::NO_BUFFER));
  EXPECT_EQ(VoraComInterface(link, handle, 0, 0, 14, 0x8000, nullptr, buffer.data()),
            Code(LinkError::NO_LENGTH));
  length = 0;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14, 0x8000), Code(LinkError::BAD_LENGTH));
  length = 10;
  // Address 0x8000 and station 9 are both out of range, and the address is reported. With address
  // 0 the same station gives BAD_STATION.
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14, 0x8000, 9), Code(LinkError::BAD_ADDRESS));
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14, 0, 9), Code(LinkError::BAD_STATION));
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14, 0, 255), Code(LinkError::BAD_STATION));
  EXPECT_EQ(line.FrameCount(), 0U);
  EXPECT_EQ(Request(3, 14), Code(LinkError::BAD_MODE));
  EXPECT_EQ(line.FrameCount(), 0U);
}

// The type is kept per station in the interface, so only the first request to station 3 is
// preceded by command 128. `length` is not reset between the calls: each one offers as capacity
// what the one before delivered, which is enough for the same data.
TEST_F(RequestTest, StationTypeIsAskedOncePerStation) {
  length = 10;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 3), 0);
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 3), 0);
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 0), 0);  // learnt by the open
  const std::vector<ParsedRequest> sent = SentRequests();
  // Four frames for three requests: the type query and the read for station 3, a second read for
  // station 3, and one read for station 0.
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0].command, 128);
  EXPECT_EQ(sent[0].station, 3);
  EXPECT_EQ(sent[1].command, 14);
  EXPECT_EQ(sent[2].command, 14);
  EXPECT_EQ(sent[3].station, 0);
  EXPECT_EQ(link.FindInterface(handle)->station_type[3], 0x0102);
}

// A type that could not be learnt does not fail the request; the read goes out anyway and the next
// request asks again. Only a type query without any reply ends the request.
TEST_F(RequestTest, TypeUnknownAfterOtherRefusalsOrShortRepliesIsAskedAgain) {
  // Code 9 stands for a refusal that says nothing about the type. Refusal code 6, which the
  // controller of TypeOneTest gives, is different: it marks the station as type 1.
  controller.type_refusal = 9;
  // Taken as a baseline, because the open has already asked station 0 for its type.
  const std::size_t heard_before = controller.Heard(128);
  length = 10;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 2), 0);
  length = 10;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 2), 0);
  EXPECT_EQ(controller.Heard(128) - heard_before, 2U);

  // A type reply with one data byte carries no type.
  controller.type_refusal.reset();
  // The queued reply meets the first frame sent, which is the type query because station 4 has not
  // been asked before. The read after it is answered by the controller as usual.
  line.QueueReply(MakeReply(Bytes{0x02}));
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14, 0, 4), 0);
  EXPECT_EQ(link.FindInterface(handle)->station_type[4], STATION_TYPE_UNKNOWN);

  // A silent station fails the request with the type query's result.
  controller.present = false;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14, 0, 5), Code(LinkError::NO_REPLY));
}

// The capacity is an exact limit: two bytes fit into two, three do not. A reply that does not fit
// leaves `length` and the buffer as the caller set them.
TEST_F(RequestTest, ReadFillsExactlyTheCapacityAndNotOneByteMore) {
  controller.read_data[20] = Counting(2, 0x40);
  length = 2;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 20), 0);
  EXPECT_THAT(Delivered(), ElementsAre(0x40, 0x41));

  controller.read_data[20] = Counting(3);
  length = 2;
  // The first read left 0x40 in the buffer, so it is filled again to make the check of buffer[0]
  // mean something.
  buffer.fill(0xEE);
  EXPECT_EQ(Request(Mode(RequestMode::READ), 20), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(length, 2);
  EXPECT_EQ(buffer[0], 0xEE);
}

// 140 bytes arrive as 83 and 57. The continuation repeats the address with its top bit set, 0x0000
// becoming 0x8000, which is why a caller's own address may not use that bit.
TEST_F(RequestTest, SegmentedReadFetchesTheContinuations) {
  const Bytes image = Counting(140);
  controller.read_data[14] = image;
  length = 256;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14), 0);
  EXPECT_THAT(Delivered(), ElementsAreArray(image));
  const std::vector<ParsedRequest> sent = SentRequests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].kind, FRAME_READ);
  EXPECT_EQ(sent[0].address, 0);
  EXPECT_EQ(sent[1].kind, FRAME_CONTINUE);
  EXPECT_EQ(sent[1].address, 0x8000);

  // The continuation that would pass the capacity.
  length = 139;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(length, 139);
}

// Each frame tells the port how long its reply will be where the device
// fixes it, so a port on a paced line can sleep until then; the pause
// between the write and the read stays the same 10 ms on the clock.
TEST_F(RequestTest, EachFrameAnnouncesTheReplyTheDeviceFixes) {
  controller.read_data[14] = Counting(140);
  controller.read_data[20] = Counting(2);
  controller.read_data[33] = Counting(5);
  // One entry in `announced` per frame sent, so the vector's size is also the number of reply
  // waits expected. A 0 means the frame went out without an announced length.
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::uint8_t command;
    std::vector<std::size_t> announced;  // reply frame bytes, frame by frame
  };
  const Case cases[] = {
      // 83 data bytes, then the 57 of the continuation; 6 bytes around each.
      {"display image in two segments", Mode(RequestMode::READ), 14, {89, 63}},
      {"lamp status", Mode(RequestMode::READ), 20, {8}},
      // A read whose length the device does not fix: not announced.
      {"read of another command", Mode(RequestMode::READ), 33, {0}},
      // A write or command is acknowledged with one byte.
      {"key write", Mode(RequestMode::WRITE), 15, {7}},
      {"command", Mode(RequestMode::COMMAND), 14, {7}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    // For a write, `length` is the number of bytes sent, and one byte keeps it to a single frame.
    // For the other modes 256 is ample room for the 140-byte image.
    length = each.mode == Mode(RequestMode::WRITE) ? 1 : 256;
    buffer[0] = 3;
    // Announcements and sleeps add up over the test, so they are cleared to leave only those of
    // this case.
    ForgetHistory();
    ASSERT_EQ(Request(each.mode, each.command), 0);
    EXPECT_EQ(line.AnnouncedReplies(), each.announced);
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(each.announced.size(), REPLY_WAIT_MS));
  }
}

// A reply of another length than announced is read all the same: a refusal
// comes instead of the 89-byte segment.
TEST_F(RequestTest, AReplyShorterThanAnnouncedIsReadAsItIs) {
  controller.read_data[14] = Counting(140);
  // The refusal takes the place of the first segment, so no continuation follows and only one
  // announcement is recorded, although 140 bytes are there to be read.
  controller.refusals[14] = 101;
  length = 256;
  ForgetHistory();
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14), Code(LinkError::REFUSED));
  EXPECT_EQ(line.AnnouncedReplies(), std::vector<std::size_t>{89});
  EXPECT_EQ(length, 1);
  EXPECT_EQ(buffer[0], 101);
}

// The area is the high byte of the address. In area 33, byte 18 loses its upper four bits and byte
// 19 becomes zero, so FF FF FF ends as FF 0F 00 in bytes 17 to 19. Area 32 is read with the same
// data to show that the clipping belongs to area 33 alone.
TEST_F(RequestTest, BlockAreaThirtyThreeClipsItsValue) {
  controller.read_data[16] = Bytes(20, 0xFF);
  length = 20;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 33 << 8 | 0x05), 0);
  EXPECT_EQ(buffer[17], 0xFF);
  EXPECT_EQ(buffer[18], 0x0F);
  EXPECT_EQ(buffer[19], 0x00);
  length = 20;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 32 << 8), 0);
  EXPECT_EQ(buffer[18], 0xFF);
}

// The first reply announces 2 more segments, so the next must announce 1. It says 2 again, so its
// data byte 0x99 is dropped, the debug text is written once, and the same continuation is sent
// again. The replies with 1 and 0 left then complete the data as 1, 2, 3.
TEST_F(RequestTest, ContinuationThatDoesNotCountDownIsAskedAgain) {
  // Without a controller, the queued replies alone answer the frames, in the order they are
  // queued.
  line.SetController(nullptr);
  line.QueueReply(MakeReply(0, 2, Bytes{1}));
  line.QueueReply(MakeReply(0, 2, Bytes{0x99}));  // not used
  line.QueueReply(MakeReply(0, 1, Bytes{2}));
  line.QueueReply(MakeReply(0, 0, Bytes{3}));
  length = 10;
  std::string debug;
  link.SetDebugSink([&debug](std::string_view text) { debug += text; });
  ASSERT_EQ(Request(Mode(RequestMode::READ), 14), 0);
  EXPECT_EQ(said.Text(), "") << "the debug channel, not the user's";
  EXPECT_EQ(debug, CONTINUE_TEXT);
  EXPECT_THAT(Delivered(), ElementsAre(1, 2, 3));
  const std::vector<ParsedRequest> sent = SentRequests();
  ASSERT_EQ(sent.size(), 4U);
  // The repeat is byte for byte the frame that got the bad answer, not a request for a further
  // segment.
  EXPECT_EQ(Hex(line.Frames()[2].bytes), Hex(line.Frames()[1].bytes));
}

// Each reply claims one more segment, so the count never reaches 0. Without a limit on the
// corrections the read would loop forever.
TEST_F(RequestTest, ContinuationsThatNeverCountDownEndTheRead) {
  line.SetController([](const WrittenFrame&) { return MakeReply(0, 1, Bytes{7}); });
  length = 100;
  std::string text;
  link.SetDebugSink([&text](std::string_view part) { text += part; });
  EXPECT_EQ(Request(Mode(RequestMode::READ), 14), Code(LinkError::BAD_REPLY));
  // The opening read, the first continuation and CONTINUE_CORRECTIONS_MAX repeats of it. Each of
  // the continuations, the last one included, writes the debug text, hence the same maximum plus
  // one in the size below.
  EXPECT_EQ(line.FrameCount(), 1U + CONTINUE_CORRECTIONS_MAX + 1U);
  EXPECT_EQ(text.size(), std::string(CONTINUE_TEXT).size() * (CONTINUE_CORRECTIONS_MAX + 1U));
  EXPECT_EQ(length, 100);
}

// `segments` lists the payload size expected in each frame, in the order of sending; the sizes add
// up to `length`.
struct SegmentCase {
  std::uint8_t command;
  std::uint16_t length;
  std::vector<std::size_t> segments;
};

// GoogleTest finds this function through the namespace of SegmentCase and uses it to show the
// parameter in messages. The command is widened to int because a std::uint8_t would be printed as
// a character.
void PrintTo(const SegmentCase& c, std::ostream* out) {
  *out << "command " << int{c.command} << ", " << c.length << " bytes";
}

// RequestTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class WriteSegmentTest : public RequestTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(WriteSegmentTest, WriteIsCutIntoSegments) {
  const SegmentCase& c = GetParam();
  const Bytes data = Counting(c.length);
  std::copy(data.begin(), data.end(), buffer.begin());
  length = c.length;
  ASSERT_EQ(Request(Mode(RequestMode::WRITE), c.command, 0x0123), 0);
  const std::vector<ParsedRequest> sent = SentRequests();
  ASSERT_EQ(sent.size(), c.segments.size());
  Bytes joined;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, FRAME_WRITE);
    EXPECT_EQ(sent[i].payload.size(), c.segments[i]) << i;
    // The count tells how many frames still follow: 81 bytes for command 15 give 1 on the first
    // frame and 0 on the last.
    EXPECT_EQ(sent[i].segments_left, sent.size() - 1 - i) << i;
    // Frames after the first carry the same address with the top bit set, 0x0123 | 0x8000 =
    // 0x8123. The address does not advance with the data.
    EXPECT_EQ(sent[i].address, i == 0 ? 0x0123 : 0x8123) << i;
    joined.insert(joined.end(), sent[i].payload.begin(), sent[i].payload.end());
  }
  EXPECT_EQ(joined, data);
}

// The segment size depends on the command: 80 bytes for command 15, 40 for command 200 and 38 for
// command 164. The pair 80 and 81 sits on the border where a second frame becomes necessary; 81
// bytes for command 164 are cut as 38 + 38 + 5.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteSegmentTest,
                         ::testing::Values(SegmentCase{15, 1, {1}}, SegmentCase{15, 80, {80}},
                                           SegmentCase{15, 81, {80, 1}},
                                           SegmentCase{200, 81, {40, 40, 1}},
                                           SegmentCase{128, 40, {40}},
                                           SegmentCase{164, 81, {38, 38, 5}}));

// At 38 bytes a segment, 255 segments carry 9690 bytes. With 9691 a 256th would be needed, and
// this must be found before the first frame, or the controller would be left with part of a write.
TEST_F(RequestTest, WriteNeedingMoreThan255SegmentsIsRefusedBeforeSending) {
  // A buffer of its own, since the fixture's 1024 bytes are too small for this write.
  std::vector<std::uint8_t> big(38 * 255 + 1);
  length = static_cast<std::uint16_t>(big.size());
  EXPECT_EQ(
      VoraComInterface(link, handle, Mode(RequestMode::WRITE), 0, 164, 0, &length, big.data()),
      Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(line.FrameCount(), 0U);
  length = 38 * 255;
  EXPECT_EQ(
      VoraComInterface(link, handle, Mode(RequestMode::WRITE), 0, 164, 0, &length, big.data()), 0);
  EXPECT_EQ(line.FrameCount(), 255U);
}

// For command 52, `length` has two meanings in one call: the number of bytes to write, and the
// room for the reply that overwrites them in the same buffer.
TEST_F(RequestTest, ParameterWriteHandsBackTheLastReply) {
  controller.write_replies[52] = Bytes{9, 8, 7};
  length = 5;
  ASSERT_EQ(Request(Mode(RequestMode::WRITE), 52), 0);
  EXPECT_THAT(Delivered(), ElementsAre(9, 8, 7));

  // A reply longer than the buffer the caller gave is not delivered.
  length = 2;
  buffer.fill(0xEE);
  // The reply's length is known only after the write has gone out, so BAD_LENGTH here does not
  // mean that the controller received nothing.
  EXPECT_EQ(Request(Mode(RequestMode::WRITE), 52), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(length, 2);
  EXPECT_EQ(buffer[0], 0xEE);
}

// A read with command 52 also sends data: the buffer starts with the block's size, low byte first,
// and that size counts its own two bytes. Size 4 therefore sends 4, 0 and two more bytes.
TEST_F(RequestTest, ParameterReadSendsItsBlock) {
  buffer[0] = 4;
  buffer[1] = 0;
  buffer[2] = 0xA1;
  buffer[3] = 0xA2;
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 52, 0x0010), 0);
  EXPECT_THAT(SentRequests().back().payload, ElementsAre(4, 0, 0xA1, 0xA2));

  buffer[0] = 10;  // longer than the buffer the caller gave
  length = 5;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 52), Code(LinkError::BAD_LENGTH));
  // 81 bytes lie within the 100 the caller gave, so this refusal comes from a limit on the block
  // itself and not from the capacity.
  buffer[0] = 81;
  length = 100;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 52), Code(LinkError::BAD_PARAMETER_BLOCK));
  buffer[0] = 4;
  // The size is 4 + 1 * 256. If only the low byte were looked at, this would pass as a block of 4
  // bytes. It also exceeds the capacity of 100, yet the block's own limit is what gets reported.
  buffer[1] = 1;  // 260 bytes
  EXPECT_EQ(Request(Mode(RequestMode::READ), 52), Code(LinkError::BAD_PARAMETER_BLOCK));
  EXPECT_EQ(line.FrameCount(), 1U);
}

// A command carries no data in either direction: the 99 in `length` adds nothing to the 7-byte
// frame, and `length` comes back as 0.
TEST_F(RequestTest, CommandSendsAKindTwoFrame) {
  length = 99;
  ASSERT_EQ(Request(Mode(RequestMode::COMMAND), 14, 0x0444), 0);
  EXPECT_EQ(length, 0);
  const Bytes frame = line.Frames().back().bytes;
  EXPECT_EQ(frame.size(), 7U);
  EXPECT_EQ(ParseRequest(frame).kind, FRAME_COMMAND);
}

TEST_F(RequestTest, RefusalGivesTheCodeAndLengthOne) {
  controller.refusals[14] = 101;
  for (const std::uint8_t mode :
       {Mode(RequestMode::READ), Mode(RequestMode::WRITE), Mode(RequestMode::COMMAND)}) {
    length = 50;
    // Filled again in each round, so that the 101 left by one mode cannot pass for the result of
    // the next.
    buffer.fill(0xEE);
    EXPECT_EQ(Request(mode, 14), Code(LinkError::REFUSED));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 101);
  }
}

// A type-1 controller with blocks, words and a status, at station 0.
struct BlockItem {
  unsigned kind;
  unsigned address;
  std::uint32_t value;
};

// The defaults describe a block without items. `pad_to` of 0 adds nothing; a larger value
// lengthens the image, for block types that are read out as a fixed stretch of bytes.
struct BlockLayout {
  unsigned type = 5;
  unsigned number = 1;
  std::vector<BlockItem> items;
  unsigned value4 = 0xA;
  unsigned value5 = 0x15;
  std::array<std::uint8_t, 4> head = {0xC0, 0xC1, 0xC2, 0xC3};
  std::size_t pad_to = 0;
};

// Low byte first: 0x44332211 is stored as 11 22 33 44.
void PutLittle32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds a 12-byte header, then all descriptors, then all values, so two items give 12 + 8 + 8 =
// 28 bytes. The type starts at bit 4 and the number, stored less one, at bit 10; `number` must
// therefore be at least 1.
Bytes MakeBlockImage(const BlockLayout& layout) {
  const auto n = static_cast<std::uint32_t>(layout.items.size());
  // The item count is split over two four-bit fields whose sum is the count: 18 items are stored
  // as 15 and 3. A block can thus describe at most 30 items.
  const std::uint32_t first_count = std::min<std::uint32_t>(n, 15);
  const std::uint32_t word0 = layout.type << 4U | (layout.number - 1) << 10U |
                              layout.value4 << 19U | first_count << 23U | (n - first_count) << 27U;
  Bytes image;
  PutLittle32(image, word0);
  PutLittle32(image, layout.value5);
  image.insert(image.end(), layout.head.begin(), layout.head.end());
  for (const BlockItem& item : layout.items) PutLittle32(image, item.kind | item.address << 4U);
  for (const BlockItem& item : layout.items) PutLittle32(image, item.value);
  if (image.size() < layout.pad_to) image.resize(layout.pad_to, 0x33);
  return image;
}

// Plays a controller whose station 0 is of type 1, so that requests take the translated paths.
// Tests shape its answers through the members below, and Answer records the word reads and item
// writes it receives.
class TypeOneTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // Must be in place before the interface is opened, because the open asks for the station type
    // and this controller's refusal decides it.
    line.SetController([this](const WrittenFrame& frame) { return Answer(frame); });
    handle = OpenInterface();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a station
    // of the wrong type.
    ASSERT_EQ(link.FindInterface(handle)->station_type[0], STATION_TYPE_TRANSLATED);
    buffer.fill(0xEE);
  }

  Bytes Answer(const WrittenFrame& frame) {
    const ParsedRequest request = ParseRequest(frame.bytes);
    if (!request.valid) return {};
    switch (request.command) {
      case 128:
        return MakeRefusal(6);
      // The block list gives its end in bytes 52 and 53, low byte first, as 4 * (blocks + 1): one
      // block gives 8. A list shorter than 54 bytes is sent without the field, and a nonzero
      // `block_end` replaces the computed value.
      case 24: {
        Bytes data(directory_size, 0);
        const auto end =
            static_cast<std::uint16_t>(block_end != 0 ? block_end : 4 * (blocks.size() + 1));
        if (data.size() >= 54) {
          data[52] = static_cast<std::uint8_t>(end & 0xFFU);
          data[53] = static_cast<std::uint8_t>(end >> 8U);
        }
        return MakeReply(data);
      }
      case 35:
        return BlockSegment(request);
      case 34:
        item_writes.emplace_back(request.address, request.payload);
        return MakeReply(Bytes{0});
      case 10: {
        // The reply counts up from the address asked for, so the delivered bytes show which read
        // they came from.
        word_reads.push_back(request.address);
        return MakeReply(Counting(word_reply_size, static_cast<std::uint8_t>(request.address)));
      }
      case 22:
        return MakeReply(status_reply);
      default:
        return MakeReply(Bytes{0});
    }
  }

  // Serves one block, numbered from 1, in segments of up to 83 bytes. An address without the top
  // bit starts from the beginning; one with it goes on at `block_offset`, which all blocks share,
  // so segments of two blocks must not be interleaved.
  Bytes BlockSegment(const ParsedRequest& request) {
    const std::size_t number = request.address & 0x7FFFU;
    if (number == 0 || number > blocks.size()) return MakeRefusal(3);
    const Bytes& image = blocks[number - 1];
    if ((request.address & 0x8000U) == 0) block_offset = 0;
    if (endless_block) return MakeReply(0, 1, Counting(83));
    const std::size_t chunk = std::min<std::size_t>(83, image.size() - block_offset);
    const std::size_t after = image.size() - block_offset - chunk;
    const Bytes data(image.begin() + static_cast<std::ptrdiff_t>(block_offset),
                     image.begin() + static_cast<std::ptrdiff_t>(block_offset + chunk));
    block_offset += chunk;
    // Rounds up the segments still to come. An image of 200 bytes goes out as 83, 83 and 34 bytes,
    // with 117, 34 and 0 left after them, which gives the counts 2, 1 and 0.
    return MakeReply(0, static_cast<std::uint8_t>((after + 82) / 83), data);
  }

  std::int32_t Request(std::uint8_t mode, std::uint8_t command, std::uint16_t address) {
    return VoraComInterface(link, handle, mode, 0, command, address, &length, buffer.data());
  }

  // Counts the frames since the history was last cleared, the continuations of a segmented read
  // included.
  std::size_t CountSent(std::uint8_t command) const {
    std::size_t count = 0;
    for (const ParsedRequest& request : SentRequests()) count += request.command == command;
    return count;
  }

  Bytes Delivered() const { return Bytes(buffer.begin(), buffer.begin() + length); }

  PortHandle handle = 0;
  std::uint16_t length = 0;
  std::array<std::uint8_t, 512> buffer{};
  std::vector<Bytes> blocks;
  std::size_t block_offset = 0;
  bool endless_block = false;
  std::size_t directory_size = 60;
  std::uint16_t block_end = 0;
  std::vector<std::pair<std::uint16_t, Bytes>> item_writes;
  std::vector<std::uint16_t> word_reads;
  std::size_t word_reply_size = 8;
  Bytes status_reply = Counting(52);
};

// The station itself refuses command 128, so the request layer answers from the type it learnt: 1
// as two bytes, low byte first. The capacity check still applies, and neither call sends a frame.
TEST_F(TypeOneTest, TypeQueryIsAnsweredLocally) {
  length = 10;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 128, 0), 0);
  EXPECT_THAT(Delivered(), ElementsAre(1, 0));
  length = 1;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 128, 0), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(line.FrameCount(), 0U);
}

// The address packs the word count above bit 8 and the start below it: 2624 = 5 * 512 + 64. Five
// words are 20 bytes, and each reply brings 8, so three reads are needed, each 32 further on, and
// only 4 bytes of the last reply are used.
TEST_F(TypeOneTest, WordReadTakes32WordStepsWithPauses) {
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 10, 2624), 0);  // 5 words from 64
  EXPECT_EQ(length, 20);
  EXPECT_THAT(word_reads, ElementsAre(64, 96, 128));
  Bytes expected = Counting(8, 64);
  const Bytes second = Counting(8, 96);
  const Bytes third = Counting(4, 128);
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(Delivered(), expected);
  // Each read has a 5 ms pause before the usual 10 ms between write and reply.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(5, 10, 5, 10, 5, 10));
}

// Progress is counted in bytes received, so one byte per reply means 20 reads for 20 bytes, and
// the read still ends.
TEST_F(TypeOneTest, WordReadEndsEvenWhenRepliesCarryOneByte) {
  word_reply_size = 1;
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 10, 2624), 0);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(word_reads.size(), 20U);
}

TEST_F(TypeOneTest, WordReadLimitsAndPlainCases) {
  length = 100;
  // 21 words make 84 bytes. The capacity of 100 would hold them, so the refusal comes from the
  // limit on the count, which applies to writes as well.
  EXPECT_EQ(Request(Mode(RequestMode::READ), 10, 21 << 9),
            Code(LinkError::BAD_LENGTH));  // 84 bytes
  EXPECT_EQ(Request(Mode(RequestMode::WRITE), 10, 21 << 9), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(line.FrameCount(), 0U);
  length = 19;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 10, 2624), Code(LinkError::BAD_LENGTH));

  // No word count: an ordinary read at the address as given.
  ForgetHistory();
  word_reads.clear();
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 10, 64), 0);
  EXPECT_THAT(word_reads, ElementsAre(64));
  EXPECT_TRUE(clock.Sleeps() == std::vector<std::uint32_t>{10});

  // A word write is an ordinary write.
  length = 3;
  ASSERT_EQ(Request(Mode(RequestMode::WRITE), 10, 2624), 0);
  EXPECT_EQ(SentRequests().back().kind, FRAME_WRITE);
  EXPECT_EQ(SentRequests().back().address, 2624);
}

// Command 20 is sent as command 22, and only bytes 12 to 15 of its reply are handed on. The
// capacity must therefore be at least 4.
TEST_F(TypeOneTest, StatusComesThroughCommand22) {
  length = 2;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 20, 0), Code(LinkError::BAD_LENGTH));
  length = 10;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 20, 0), 0);
  EXPECT_THAT(Delivered(), ElementsAre(12, 13, 14, 15));
  EXPECT_EQ(SentRequests().back().command, 22);

  // One byte short: the last byte of the status is byte 15, so the reply must have at least 16.
  status_reply = Counting(15);
  length = 10;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 20, 0), Code(LinkError::BAD_REPLY));
  EXPECT_EQ(length, 10);
}

// Address 0x0502 asks for type 5, number 2. The search reads the block list, then the blocks in
// turn until a header matches, so the third block is never read. The position found is cached, and
// the second request goes straight to block 2.
TEST_F(TypeOneTest, BlockReadSearchesOnceAndThenUsesTheCache) {
  blocks.push_back(MakeBlockImage({.type = 4, .number = 1, .items = {}}));
  blocks.push_back(MakeBlockImage(
      {.type = 5, .number = 2, .items = {{6, 0x111, 0x44332211}, {2, 0x222, 0x88776655}}}));
  blocks.push_back(MakeBlockImage({.type = 5, .number = 3, .items = {}}));
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x0502), 0);
  EXPECT_THAT(Delivered(), ElementsAre(0xC0, 0xC1, 0xC2, 0xC3, 0xA, 0, 0x15, 0, 0x11, 0x22, 0x33,
                                       0x44, 0x55, 0x66, 0x77, 0x88));
  EXPECT_EQ(CountSent(24), 1U);
  EXPECT_EQ(CountSent(35), 2U);

  ForgetHistory();
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x0502), 0);
  EXPECT_EQ(length, 16);
  const std::vector<ParsedRequest> sent = SentRequests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].command, 35);
  EXPECT_EQ(sent[0].address, 2);
  EXPECT_EQ(link.FindInterface(handle)->station_cache[0]->count, 1);

  // The result is 8 bytes of header data and 4 for each of the two items, 16 in all.
  length = 15;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0502), Code(LinkError::BAD_LENGTH));
  EXPECT_EQ(length, 15);
}

TEST_F(TypeOneTest, BlockThatIsNotThereGives16002) {
  blocks.push_back(MakeBlockImage({.type = 4, .number = 1, .items = {}}));
  length = 100;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0502), Code(LinkError::BLOCK_NOT_FOUND));
  EXPECT_EQ(link.FindInterface(handle)->station_cache[0]->count, 0);
}

// A cached position is only a hint: the header of the block read there is compared with the
// address asked for. When it does not match, the search runs again and the entry is replaced, not
// added, so the count stays at 1.
TEST_F(TypeOneTest, CachedBlockThatMovedIsSearchedAgainAndNeverReadOut) {
  blocks.push_back(MakeBlockImage({.type = 5, .number = 1, .items = {{6, 1, 0x01010101}}}));
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), 0);
  // The controller's data change: block 1 is now another block, and the
  // one asked for is block 2.
  blocks[0] = MakeBlockImage({.type = 7, .number = 1, .items = {{6, 1, 0x0BADBAD0}}});
  blocks.push_back(MakeBlockImage({.type = 5, .number = 1, .items = {{6, 1, 0x02020202}}}));
  ForgetHistory();
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), 0);
  EXPECT_THAT(Bytes(buffer.begin() + 8, buffer.begin() + 12), ElementsAre(2, 2, 2, 2));
  EXPECT_EQ(CountSent(24), 1U);
  const BlockCache& cache = *link.FindInterface(handle)->station_cache[0];
  EXPECT_EQ(cache.count, 1);
  EXPECT_EQ(BlockCacheFind(cache, 0x0501), 2);

  // Moved away altogether: 16002, nothing written.
  blocks[1] = MakeBlockImage({.type = 6, .number = 1, .items = {{6, 1, 0}}});
  item_writes.clear();
  length = 6;
  buffer[0] = 1;
  buffer[1] = 2;
  EXPECT_EQ(Request(Mode(RequestMode::WRITE), 16, 0x0501), Code(LinkError::BLOCK_NOT_FOUND));
  EXPECT_TRUE(item_writes.empty());
  // A position of 0 means no entry, as blocks are numbered from 1. The stale entry is gone after
  // the failed search.
  EXPECT_EQ(BlockCacheFind(*link.FindInterface(handle)->station_cache[0], 0x0501), 0);
}

// The request is a count followed by 5 bytes per item: the item number and a 32-bit value. Item
// numbers start at 2, so 2 and 4 name the first and third item. Each value goes out as its own
// write with command 34, at the address from the item's descriptor.
TEST_F(TypeOneTest, BlockWriteWritesEachItemThroughItsDescriptor) {
  blocks.push_back(MakeBlockImage(
      {.type = 5, .number = 1, .items = {{6, 0x0123, 0}, {2, 0x0456, 0}, {6, 0x1FFF, 0}}}));
  const Bytes request = {2, 2, 0xA0, 0xA1, 0xA2, 0xA3, 4, 0xB0, 0xB1, 0xB2, 0xB3};
  std::copy(request.begin(), request.end(), buffer.begin());
  length = 11;
  ASSERT_EQ(Request(Mode(RequestMode::WRITE), 16, 0x0501), 0);
  ASSERT_EQ(item_writes.size(), 2U);
  EXPECT_EQ(item_writes[0].first, 0x0123);
  EXPECT_THAT(item_writes[0].second, ElementsAre(0xA0, 0xA1, 0xA2, 0xA3));
  EXPECT_EQ(item_writes[1].first, 0x1FFF);
  EXPECT_THAT(item_writes[1].second, ElementsAre(0xB0, 0xB1, 0xB2, 0xB3));
}

// All items are checked before the first is written. The first case shows it: its item 2 is valid,
// yet nothing goes out because the second item is not.
TEST_F(TypeOneTest, BlockWriteRefusesBadItemsAndLengths) {
  blocks.push_back(
      MakeBlockImage({.type = 5, .number = 1, .items = {{6, 0x0123, 0}, {2, 0x0456, 0}}}));
  struct Case {
    Bytes request;
    std::int32_t result;
  };
  const Case cases[] = {
      {{2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}, Code(LinkError::BAD_ITEM)},  // item number 1
      {{1, 4, 0, 0, 0, 0}, Code(LinkError::BAD_ITEM)},                 // beyond the block's 2 items
      {{1, 3, 0, 0, 0, 0}, Code(LinkError::BAD_ITEM)},                 // not a writable kind
      {{2, 2, 0, 0, 0, 0}, Code(LinkError::BAD_LENGTH)},               // length is not 5c + 1
  };
  for (const Case& c : cases) {
    item_writes.clear();
    std::copy(c.request.begin(), c.request.end(), buffer.begin());
    length = static_cast<std::uint16_t>(c.request.size());
    EXPECT_EQ(Request(Mode(RequestMode::WRITE), 16, 0x0501), c.result) << Hex(c.request);
    EXPECT_TRUE(item_writes.empty());
  }
}

// A block of type 25 is read out as 8 bytes of header data and 136 bytes of the image from byte 28
// on, 144 in all, whatever its item count. Byte 144 of the buffer must keep its filling.
TEST_F(TypeOneTest, WideBlockLengthCoversEveryByteWritten) {
  BlockLayout layout{.type = 25, .number = 1, .items = {}, .pad_to = 200};
  blocks.push_back(MakeBlockImage(layout));
  length = 143;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x1901), Code(LinkError::BAD_LENGTH));
  length = 144;
  buffer.fill(0xEE);
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x1901), 0);
  EXPECT_EQ(length, 144);
  EXPECT_EQ(buffer[144], 0xEE);
  EXPECT_TRUE(std::equal(buffer.begin() + 8, buffer.begin() + 144, blocks[0].begin() + 28));
}

TEST_F(TypeOneTest, ClippedBlockTypeLimitsOneValue) {
  blocks.push_back(MakeBlockImage(
      {.type = 33,
       .number = 1,
       .items = {{6, 1, 0xFFFFFFFF}, {6, 2, 0xFFFFFFFF}, {6, 3, 0}, {6, 4, 0}, {6, 5, 0}}}));
  length = 100;
  ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x2101), 0);
  // With 5 items the values start at image byte 32: bytes 34 and 35 are
  // bytes 2 and 3 of the first value.
  EXPECT_THAT(Bytes(buffer.begin() + 8, buffer.begin() + 16),
              ElementsAre(0xFF, 0xFF, 0x0F, 0, 0xFF, 0xFF, 0xFF, 0xFF));
}

// The counts and lengths in a reply come from the other side of the line, so each must be held
// against the bytes that really arrived before it is used as an offset.
TEST_F(TypeOneTest, UntrustedBlockRepliesCannotReachOutsideTheImage) {
  // The header promises 30 items, but only the header arrived.
  Bytes short_block = MakeBlockImage({.type = 5, .number = 1, .items = {}});
  short_block[2] |= 0x80;  // first count bit 23
  short_block[3] = 0xFF;   // counts 15 + 15
  blocks.push_back(short_block);
  length = 400;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), Code(LinkError::BAD_REPLY));
  buffer[0] = 1;
  // Item 31 is the last of the 30 promised, so it passes the check against the item count, and
  // only the missing descriptor bytes can stop the write.
  buffer[1] = 31;
  length = 6;
  EXPECT_EQ(Request(Mode(RequestMode::WRITE), 16, 0x0501), Code(LinkError::BAD_REPLY));

  // A block that never ends stops at the image size.
  endless_block = true;
  length = 400;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), Code(LinkError::BAD_LENGTH));
  // One block read for each of the two requests before, then as many segments as it takes to pass
  // the image size.
  EXPECT_LE(CountSent(35), 2U + BLOCK_IMAGE_SIZE / 83 + 1);
  endless_block = false;

  // A wide block must bring all 136 bytes it is read out with.
  blocks[0] = MakeBlockImage({.type = 25, .number = 1, .items = {}, .pad_to = 163});
  length = 400;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x1901), Code(LinkError::BAD_REPLY));

  // A reply shorter than a block header is no block.
  blocks[0] = MakeBlockImage({.type = 5, .number = 1, .items = {}});
  // One byte less than the 12-byte header. The search treats it as no match and ends with
  // BLOCK_NOT_FOUND.
  blocks[0].resize(11);
  length = 400;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), Code(LinkError::BLOCK_NOT_FOUND));

  // A block list reply too short for its end field.
  directory_size = 53;
  length = 400;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0702), Code(LinkError::BAD_REPLY));
}

// A full cache refuses new entries with 1 and keeps the old ones. Requests for an address that
// found no room still succeed, but each of them fetches the block list anew, hence two list reads
// for two passes.
TEST_F(TypeOneTest, CacheHolds199AddressesAndThenSearchesEveryTime) {
  BlockCache cache;
  for (int k = 1; k <= BLOCK_CACHE_ENTRIES; ++k) {
    EXPECT_EQ(
        BlockCacheAdd(cache, static_cast<std::uint16_t>(0x4000 + k), static_cast<std::uint16_t>(k)),
        0);
  }
  EXPECT_EQ(BlockCacheAdd(cache, 0x0501, 1), 1);
  EXPECT_EQ(cache.count, BLOCK_CACHE_ENTRIES);
  EXPECT_EQ(BlockCacheFind(cache, 0x4000 + 199), 199);
  EXPECT_EQ(BlockCacheFind(cache, 0x0501), 0);

  blocks.push_back(MakeBlockImage({.type = 5, .number = 1, .items = {}}));
  link.FindInterface(handle)->station_cache[0] = std::make_unique<BlockCache>(cache);
  for (int pass = 0; pass < 2; ++pass) {
    length = 100;
    ASSERT_EQ(Request(Mode(RequestMode::READ), 16, 0x0501), 0);
  }
  EXPECT_EQ(CountSent(24), 2U);
  EXPECT_EQ(link.FindInterface(handle)->station_cache[0]->count, BLOCK_CACHE_ENTRIES);
}

// The search passes block 1, whose type does not match, and is then refused block 2. That refusal
// is handed to the caller with its code, rather than being reported as a block that was not found.
TEST_F(TypeOneTest, RefusedBlockReadFollowsTheRefusalRule) {
  blocks.push_back(MakeBlockImage({.type = 4, .number = 1, .items = {}}));
  block_end = 4 * 5;  // claims 4 blocks, has 1: block 2 is refused with code 3
  length = 100;
  EXPECT_EQ(Request(Mode(RequestMode::READ), 16, 0x0502), Code(LinkError::REFUSED));
  EXPECT_EQ(length, 1);
  EXPECT_EQ(buffer[0], 3);
}

}  // namespace
}  // namespace kx7
