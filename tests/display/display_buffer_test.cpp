#include "display/display_buffer.h"

#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

class DisplayBufferTest : public ::testing::Test {
 protected:
  // A copy of the model's record: what the assertions look at.
  DisplayBuffer Record() const { return display_.Snapshot(); }
  DisplayCell Cell(int column, int line) const { return Record().cells[line * 16 + column]; }
  // Changes the record as a test sets it up (the display operations are not
  // the way to set every header byte).
  template <typename Change>
  void Edit(Change change) {
    DisplayBuffer record = display_.Snapshot();
    change(record);
    display_.Restore(record);
  }
  // Sets every cell to `code` with attribute `attr`.
  void FillCells(std::uint8_t code, std::uint8_t attr) {
    Edit([&](DisplayBuffer& record) {
      for (DisplayCell& cell : record.cells) cell = {code, attr};
    });
  }

  DisplayModel display_;
};

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool SameRecord(const DisplayBuffer& a, const DisplayBuffer& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectCleared(const DisplayBuffer& record) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
  EXPECT_EQ(record.capacity, 64);
  for (std::size_t i = 12; i < sizeof(DisplayBuffer); ++i)
    EXPECT_EQ(bytes[i], 0) << "cell byte " << i;
}

TEST_F(DisplayBufferTest, AFreshModelIsCleared) {
  ExpectCleared(Record());
}

TEST_F(DisplayBufferTest, InitClearsTheWholeRecord) {
  DisplayBuffer dirty;
  std::memset(&dirty, 0xEE, sizeof dirty);
  display_.Restore(dirty);
  ASSERT_EQ(Record().cells[63].code, 0xEE);
  DisplayInit(display_);
  ExpectCleared(Record());

  display_.Restore(dirty);
  DisplayInit(display_);
  ExpectCleared(Record());
}

// Two displays in one process (two terminals) share nothing.
TEST_F(DisplayBufferTest, TwoModelsAreIndependent) {
  DisplayModel other;
  DisplayPutChar(display_, 0, 0, 'A');
  DisplaySetCursor(display_, 1, 3, 2);
  DisplayBlinkTick(display_);
  ExpectCleared(other.Snapshot());
  DisplayWriteText(other, 0, 1, Bytes("B"), CHARSET_BASE);
  EXPECT_EQ(Cell(0, 1).code, 0);
  EXPECT_EQ(Cell(0, 0).code, 'A');
}

TEST_F(DisplayBufferTest, SetCellAttrReplacesOnlyInverseAndBlink) {
  struct Case {
    std::uint8_t column, line, bits, old_attr;
    int cell_column, cell_line;
    std::uint8_t expected_attr;
  };
  const Case cases[] = {
      {3, 1, ATTR_INVERSE, 0x00, 3, 1, 0x01},
      {3, 1, ATTR_BLINK, 0xFD, 3, 1, 0xFE},
      {3, 1, 0x00, 0xFF, 3, 1, 0xFC},
      {3, 1, 0xFF, 0x00, 3, 1, 0x03},           // only bits 0..1 of `bits` count
      {17, 6, ATTR_INVERSE, 0x20, 1, 2, 0x21},  // column modulo 16, line modulo 4
  };
  for (const Case& c : cases) {
    FillCells('x', c.old_attr);
    DisplaySetCellAttr(display_, c.column, c.line, c.bits);
    EXPECT_EQ(Cell(c.cell_column, c.cell_line).attr, c.expected_attr)
        << int{c.column} << "," << int{c.line};
    EXPECT_EQ(Cell(c.cell_column, c.cell_line).code, 'x');
    EXPECT_EQ(Cell((c.cell_column + 1) % 16, c.cell_line).attr, c.old_attr)
        << "a neighbour changed";
  }
}

TEST_F(DisplayBufferTest, SetLineAttrChangesTheSixteenCellsOfItsLineOnly) {
  FillCells('x', 0x40);
  DisplaySetLineAttr(display_, 6, ATTR_INVERSE | ATTR_BLINK);  // line 2
  for (int line = 0; line < 4; ++line) {
    for (int column = 0; column < 16; ++column) {
      EXPECT_EQ(Cell(column, line).attr, line == 2 ? 0x43 : 0x40) << column << "," << line;
    }
  }
}

TEST_F(DisplayBufferTest, PutCharTakesWriteAttrKeepsBitsTwoToFourAndClearsTheCharacterSet) {
  FillCells('x', 0xFE);  // character set 7, bits 2..4 set, blink set, inverse clear
  Edit([](DisplayBuffer& record) {
    record.write_attr = 0xFD;  // inverse set, blink clear; the other bits are not given on
  });
  EXPECT_EQ(DisplayPutChar(display_, 21, 3, 200), 1);
  EXPECT_EQ(Cell(5, 3).code, 200);
  EXPECT_EQ(Cell(5, 3).attr, 0x1D);
}

TEST_F(DisplayBufferTest, WriteTextFillsConsecutiveCells) {
  struct Case {
    const char* name;
    std::uint8_t column, line;
    std::string text;
    int first_cell;
  };
  const Case cases[] = {
      {"whole line", 0, 2, "0123456789ABCDEF", 32},
      {"end of a line", 12, 1, "WXYZ", 28},
      {"runs on into the next line", 12, 0, "ABCDEFGH", 12},
      {"start taken modulo", 18, 5, "ab", 18},
      {"a 0 byte is a code", 0, 0, std::string("a\0b", 3), 0},
  };
  for (const Case& c : cases) {
    FillCells('.', 0);
    EXPECT_EQ(DisplayWriteText(display_, c.column, c.line, Bytes(c.text), CHARSET_BASE), 1)
        << c.name;
    const DisplayBuffer record = Record();
    for (int index = 0; index < 64; ++index) {
      const int offset = index - c.first_cell;
      const bool written = offset >= 0 && offset < static_cast<int>(c.text.size());
      const auto expected =
          static_cast<std::uint8_t>(written ? c.text[static_cast<std::size_t>(offset)] : '.');
      EXPECT_EQ(record.cells[index].code, expected) << c.name << ", cell " << index;
    }
  }
}

TEST_F(DisplayBufferTest, WriteTextGivesTheCharacterSetToCodesAbove128Only) {
  FillCells('.', 0xFC);  // old character set 7, bits 2..4 set, inverse and blink clear
  Edit([](DisplayBuffer& record) { record.write_attr = ATTR_BLINK; });
  const std::uint8_t text[] = {127, 128, 129, 255, 'A'};
  ASSERT_EQ(DisplayWriteText(display_, 0, 0, text, CHARSET_CYRILLIC), 1);
  const std::uint8_t expected[] = {0x1E, 0x1E, 0x5E, 0x5E, 0x1E};
  for (int column = 0; column < 5; ++column)
    EXPECT_EQ(Cell(column, 0).attr, expected[column]) << column;
}

// The record ends after the 64th cell: a text running past it changes
// nothing but the cells up to the last one.
TEST_F(DisplayBufferTest, WriteTextStopsAtTheLastCell) {
  FillCells('.', 0);
  const DisplayBuffer before = Record();
  const std::string text(40, 'Z');
  EXPECT_EQ(DisplayWriteText(display_, 10, 3, Bytes(text), CHARSET_BASE), 1);
  const DisplayBuffer after = Record();
  for (int column = 0; column < 16; ++column)
    EXPECT_EQ(Cell(column, 3).code, column >= 10 ? 'Z' : '.');
  EXPECT_EQ(Cell(0, 0).code, '.') << "the text must not wrap to the first line";
  EXPECT_EQ(std::memcmp(&before, &after, offsetof(DisplayBuffer, cells)), 0)
      << "the header changed";
  for (int index = 0; index < 58; ++index)
    EXPECT_EQ(after.cells[index].code, '.') << "cell " << index;
  EXPECT_EQ(after.capacity, 64);
}

TEST_F(DisplayBufferTest, WriteTextRefusesAStartAboveCapacity) {
  FillCells('.', 0);
  Edit([](DisplayBuffer& record) { record.capacity = 20; });
  const DisplayBuffer before = Record();
  EXPECT_EQ(DisplayWriteText(display_, 5, 1, Bytes("A"), CHARSET_BASE), 0);  // cell 21
  EXPECT_EQ(Cell(5, 1).code, '.');
  EXPECT_TRUE(SameRecord(before, Record())) << "a refused write changes nothing";
  EXPECT_EQ(DisplayWriteText(display_, 4, 1, Bytes("A"), CHARSET_BASE), 1);  // cell 20: not above
  EXPECT_EQ(Cell(4, 1).code, 'A');
}

// The menu writes its texts in the character set of its language.
TEST_F(DisplayBufferTest, TheCharacterSetOfAMenuLanguageReachesTheUpperCodes) {
  struct Case {
    std::uint8_t language;
    std::uint8_t charset;
  };
  const Case cases[] = {{0, 0},  {7, 0},  {8, 1},  {9, 0},  {10, 1},
                        {11, 1}, {12, 2}, {13, 0}, {255, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageCharset(c.language), c.charset) << "language " << int{c.language};
    FillCells('.', 0);
    const std::uint8_t text[] = {'A', 200};
    EXPECT_EQ(DisplayWriteText(display_, 0, 0, text, LanguageCharset(c.language)), 1);
    EXPECT_EQ(Cell(0, 0).attr, 0) << "ASCII stays in set 0, language " << int{c.language};
    EXPECT_EQ(Cell(1, 0).attr >> ATTR_CHARSET_SHIFT, c.charset) << "language " << int{c.language};
  }
}

TEST_F(DisplayBufferTest, ResetTextPlacementClearsWriteAttrAndFirstColumnOnly) {
  FillCells('x', ATTR_BLINK);
  Edit([](DisplayBuffer& record) {
    record.write_attr = ATTR_INVERSE | ATTR_BLINK;
    record.first_column = 5;
    record.cursor_glyph = CURSOR_ARROW;
  });
  DisplayBuffer expected = Record();
  expected.write_attr = 0;
  expected.first_column = 0;
  display_.ResetTextPlacement();
  EXPECT_TRUE(SameRecord(expected, Record()));
}

struct CursorType {
  std::uint8_t type;
  std::uint8_t glyph;
  int cells;
};
constexpr CursorType CURSOR_TYPES[] = {
    {0, CURSOR_BLANK, 1}, {1, CURSOR_BLOCK, 1}, {2, CURSOR_BLANK, 2},
    {3, CURSOR_BLOCK, 2}, {4, CURSOR_BLANK, 3}, {5, CURSOR_BLOCK, 3},
    {6, CURSOR_ARROW, 1}, {7, 99, 0},           {200, 99, 0},
};

// The glyph alone changes (the cells were checked through the dirty mask,
// which is gone; they are now compared whole).
TEST_F(DisplayBufferTest, SetCursorGlyphFollowsTheCursorTypeAndLeavesTheCells) {
  for (const CursorType& c : CURSOR_TYPES) {
    FillCells('.', ATTR_INVERSE);
    Edit([](DisplayBuffer& record) { record.cursor_glyph = 99; });
    const DisplayBuffer before = Record();
    DisplaySetCursorGlyph(display_, c.type);
    const DisplayBuffer after = Record();
    EXPECT_EQ(after.cursor_glyph, c.glyph) << "type " << int{c.type};
    EXPECT_EQ(std::memcmp(before.cells, after.cells, sizeof after.cells), 0)
        << "type " << int{c.type};
  }
}

TEST_F(DisplayBufferTest, SetCursorMakesOneToThreeCellsBlinkPerType) {
  for (const CursorType& c : CURSOR_TYPES) {
    FillCells('.', ATTR_INVERSE | 0x04);
    Edit([](DisplayBuffer& record) {
      record.cursor_glyph = 99;
      record.cursor_col = 0;
      record.cursor_line = 0;
    });
    DisplaySetCursor(display_, c.type, 14, 1);
    EXPECT_EQ(Record().cursor_glyph, c.glyph) << "type " << int{c.type};
    const int cursor_columns[] = {14, 15, 0};
    for (int i = 0; i < 3; ++i) {
      const std::uint8_t expected = i < c.cells ? (ATTR_BLINK | 0x04) : (ATTR_INVERSE | 0x04);
      EXPECT_EQ(Cell(cursor_columns[i], 1).attr, expected)
          << "type " << int{c.type} << ", cell " << i;
    }
    EXPECT_EQ(Cell(1, 1).attr, ATTR_INVERSE | 0x04) << "the cursor wraps within its line";
    EXPECT_EQ(Cell(13, 1).attr, ATTR_INVERSE | 0x04);
    EXPECT_EQ(Record().cursor_col, 14);
    EXPECT_EQ(Record().cursor_line, 1);
  }
}

TEST_F(DisplayBufferTest, SetCursorClearsTheOldCursorsThreeCells) {
  FillCells('.', 0);
  DisplaySetCursor(display_, 4, 14, 2);
  DisplaySetCellAttr(display_, 1, 2, ATTR_BLINK);  // a fourth cell is not the cursor's
  DisplaySetCursor(display_, 7, 3, 0);
  for (int column : {14, 15, 0}) EXPECT_EQ(Cell(column, 2).attr, 0) << column;
  EXPECT_EQ(Cell(1, 2).attr, ATTR_BLINK);
  EXPECT_EQ(Cell(3, 0).attr, 0) << "type 7 shows no cursor";
  EXPECT_EQ(Record().cursor_col, 3);
  EXPECT_EQ(Record().cursor_line, 0);
}

TEST_F(DisplayBufferTest, SetCursorStoresPositionUnreducedAndAddressesItModulo) {
  FillCells('.', 0);
  DisplaySetCursor(display_, 1, 20, 6);  // the cell at column 4 of line 2
  EXPECT_EQ(Cell(4, 2).attr, ATTR_BLINK);
  EXPECT_EQ(Record().cursor_col, 20);
  EXPECT_EQ(Record().cursor_line, 6);
  DisplaySetCursor(display_, 1, 0, 0);
  EXPECT_EQ(Cell(4, 2).attr, 0);
  EXPECT_EQ(Cell(0, 0).attr, ATTR_BLINK);
}

// The tick no longer adds the blinking lines to the dirty mask: it changes
// the blink cycle and nothing else.
TEST_F(DisplayBufferTest, BlinkTickCountsTwoOneZeroAndTogglesThePhase) {
  FillCells('x', ATTR_BLINK);
  Edit([](DisplayBuffer& record) {
    record.blink_lines = 0x06;
    record.dirty_lines = 0x01;
  });
  const std::int8_t countdowns[] = {2, 1, 0, 2, 1, 0, 2};
  const std::uint8_t phases[] = {1, 1, 1, 0, 0, 0, 1};
  for (int tick = 0; tick < 7; ++tick) {
    DisplayBuffer expected = Record();
    DisplayBlinkTick(display_);
    expected.blink_countdown = countdowns[tick];
    expected.blink_phase = phases[tick];
    EXPECT_EQ(Record().blink_countdown, countdowns[tick]) << "tick " << tick;
    EXPECT_EQ(Record().blink_phase, phases[tick]) << "tick " << tick;
    EXPECT_TRUE(SameRecord(expected, Record()))
        << "tick " << tick << " changed more than the cycle";
  }
}

// Hold used to keep the dirty mask, which is gone; the cycle runs on regardless.
TEST_F(DisplayBufferTest, BlinkTickOnHoldStillRunsTheCycle) {
  Edit([](DisplayBuffer& record) {
    record.blink_lines = 0x06;
    record.hold = 1;
  });
  DisplayBlinkTick(display_);
  EXPECT_EQ(Record().blink_countdown, 2);
  EXPECT_EQ(Record().blink_phase, 1);
}

// The controller's image: the seven header bytes before the blink cycle and
// the 64 cells, byte for byte; the blink cycle, hold and capacity stay.
TEST_F(DisplayBufferTest, CopyImageInTakesTheHeaderBytesZeroToSixAndTheCells) {
  Edit([](DisplayBuffer& record) {
    record.blink_countdown = 1;
    record.blink_phase = 1;
    record.hold = 7;
  });
  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0x80 + i);
  display_.CopyImageIn(image);
  const DisplayBuffer record = Record();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::size_t i = 0; i < DISPLAY_IMAGE_HEADER_BYTES; ++i)
    EXPECT_EQ(bytes[i], image[i]) << "byte " << i;
  for (std::size_t i = DISPLAY_IMAGE_CELLS_OFFSET; i < DISPLAY_IMAGE_BYTES; ++i) {
    EXPECT_EQ(bytes[i], image[i]) << "byte " << i;
  }
  EXPECT_EQ(record.blink_countdown, 1);
  EXPECT_EQ(record.blink_phase, 1);
  EXPECT_EQ(record.hold, 7);
  EXPECT_EQ(record.capacity, 64);
}

TEST(FormatDecimalTest, WritesTheNumberRightAlignedWithItsSign) {
  struct Case {
    std::int16_t value;
    int first;
    const char* text;
  };
  const Case cases[] = {
      {103, 3, "103"}, {0, 5, "0"},         {7, 5, "7"},           {-1, 4, "-1"},
      {-10, 3, "-10"}, {32767, 1, "32767"}, {-32768, 0, "-32768"}, {10000, 1, "10000"},
  };
  for (const Case& c : cases) {
    char buffer[7];
    std::memset(buffer, '#', sizeof buffer);
    const char* first = FormatDecimal(c.value, buffer);
    EXPECT_EQ(first, &buffer[c.first]) << c.value;
    EXPECT_STREQ(first, c.text);
    for (int i = 0; i < c.first; ++i)
      EXPECT_EQ(buffer[i], '#') << c.value << ": byte " << i << " changed";
  }
}

// The worker copies the controller's image in while the front end's thread
// writes menu text, advances the blink cycle and takes snapshots to draw:
// every snapshot shows one image whole, never a mix of two.
TEST_F(DisplayBufferTest, ImageCopyAndOperationsShareTheLock) {
  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image_a{};
  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image_b{};
  image_a.fill('A');
  image_b.fill('B');
  for (auto* image : {&image_a, &image_b}) {
    (*image)[DISPLAY_IMAGE_CELLS_OFFSET] = 'W';
    (*image)[5] = 0;  // the cursor on line 1, where the menu writes
    (*image)[6] = 1;
  }
  std::atomic<bool> copying{true};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) display_.CopyImageIn(i % 2 == 0 ? image_a : image_b);
    copying = false;
  });
  int mixed = 0;
  int snapshots = 0;
  while (copying || snapshots < 2000) {
    DisplayWriteText(display_, 0, 1, Bytes("menu"), CHARSET_BASE);
    DisplaySetCursor(display_, 1, 2, 1);
    DisplayBlinkTick(display_);
    const DisplayBuffer shown = display_.Snapshot();
    ++snapshots;
    // Header bytes 0..3 and the cells of lines 2 and 3 come from the images
    // alone: in a whole image they all hold the same byte.
    const std::uint8_t first = shown.dirty_lines;
    bool whole =
        shown.blink_lines == first && shown.write_attr == first && shown.first_column == first;
    for (int index = 32; index < DISPLAY_CELLS; ++index) {
      whole = whole && shown.cells[index].code == first && shown.cells[index].attr == first;
    }
    if (!whole) ++mixed;
  }
  worker.join();
  EXPECT_EQ(mixed, 0) << "snapshots showing two images at once";
  EXPECT_EQ(Cell(0, 0).code, 'W');
  EXPECT_EQ(Record().cells[63].code, 'B') << "the last image was copied in";
}

}  // namespace
}  // namespace kx7
