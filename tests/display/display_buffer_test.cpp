#include "display/display_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "settings/settings.h"

namespace kx7 {
namespace {

// The registered record with guard bytes behind it, so a write past the last
// cell shows up.
struct GuardedRecord {
  DisplayBuffer record;
  std::array<std::uint8_t, 32> guard;
};

constexpr std::uint8_t GUARD = 0xA5;

class DisplayBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&guarded_, 0xEE, sizeof guarded_);
    guarded_.guard.fill(GUARD);
    DisplayInit(&guarded_.record);
  }
  void TearDown() override { DisplayInit(nullptr); }

  DisplayCell& Cell(int column, int line) { return guarded_.record.cells[line * 16 + column]; }
  DisplayBuffer& record() { return guarded_.record; }
  bool GuardIntact() const {
    for (std::uint8_t byte : guarded_.guard) {
      if (byte != GUARD) return false;
    }
    return true;
  }
  // Sets every cell to `code` with attribute `attr` and clears the dirty mask.
  void FillCells(std::uint8_t code, std::uint8_t attr) {
    for (DisplayCell& cell : guarded_.record.cells) cell = {code, attr};
    guarded_.record.dirty_lines = 0;
  }

  GuardedRecord guarded_;
};

const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }
std::uint16_t Count(const std::string& text) { return static_cast<std::uint16_t>(text.size()); }

TEST_F(DisplayBufferTest, InitRegistersAndClearsTheWholeRecord) {
  EXPECT_EQ(DisplayBufferGet(), &record());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record());
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
  EXPECT_EQ(record().capacity, 64);
  for (std::size_t i = 12; i < sizeof(DisplayBuffer); ++i) EXPECT_EQ(bytes[i], 0) << "cell byte " << i;
  EXPECT_TRUE(GuardIntact());
}

// Code that copies into the record reaches it with DisplayBufferGet while it
// holds the lock.
TEST_F(DisplayBufferTest, BufferGetDoesNotWaitForTheLock) {
  std::unique_lock held(DisplayLock());
  auto got = std::async(std::launch::async, [] { return DisplayBufferGet(); });
  const bool answered = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(answered);
  EXPECT_EQ(got.get(), &record());
}

TEST_F(DisplayBufferTest, WithoutARegisteredRecordNothingIsWritten) {
  DisplayInit(nullptr);
  EXPECT_EQ(DisplayBufferGet(), nullptr);
  EXPECT_EQ(DisplayPutChar(0, 0, 'A'), 0);
  EXPECT_EQ(DisplayWriteTextIn(0, 0, Bytes("AB"), 2, 0), 0);
  DisplaySetCursor(1, 0, 0);
  DisplaySetLineAttr(0, ATTR_INVERSE);
  EXPECT_EQ(Cell(0, 0).code, 0);
  EXPECT_EQ(Cell(0, 0).attr, 0);
  EXPECT_EQ(record().dirty_lines, 0);
}

TEST_F(DisplayBufferTest, SetCellAttrReplacesOnlyInverseAndBlinkAndMarksTheLine) {
  struct Case {
    std::uint8_t column, line, bits, old_attr;
    int cell_column, cell_line;
    std::uint8_t expected_attr;
  };
  const Case cases[] = {
      {3, 1, ATTR_INVERSE, 0x00, 3, 1, 0x01},
      {3, 1, ATTR_BLINK, 0xFD, 3, 1, 0xFE},
      {3, 1, 0x00, 0xFF, 3, 1, 0xFC},
      {3, 1, 0xFF, 0x00, 3, 1, 0x03},  // only bits 0..1 of `bits` count
      {17, 6, ATTR_INVERSE, 0x20, 1, 2, 0x21},  // column modulo 16, line modulo 4
  };
  for (const Case& c : cases) {
    FillCells('x', c.old_attr);
    DisplaySetCellAttr(c.column, c.line, c.bits);
    EXPECT_EQ(Cell(c.cell_column, c.cell_line).attr, c.expected_attr) << int{c.column} << "," << int{c.line};
    EXPECT_EQ(Cell(c.cell_column, c.cell_line).code, 'x');
    EXPECT_EQ(record().dirty_lines, 1 << c.cell_line);
    EXPECT_EQ(Cell((c.cell_column + 1) % 16, c.cell_line).attr, c.old_attr) << "a neighbour changed";
  }
}

TEST_F(DisplayBufferTest, SetLineAttrChangesTheSixteenCellsOfItsLineOnly) {
  FillCells('x', 0x40);
  DisplaySetLineAttr(6, ATTR_INVERSE | ATTR_BLINK);  // line 2
  for (int line = 0; line < 4; ++line) {
    for (int column = 0; column < 16; ++column) {
      EXPECT_EQ(Cell(column, line).attr, line == 2 ? 0x43 : 0x40) << column << "," << line;
    }
  }
  EXPECT_EQ(record().dirty_lines, 0x04);
}

TEST_F(DisplayBufferTest, PutCharTakesWriteAttrKeepsBitsTwoToFourAndClearsTheCharacterSet) {
  FillCells('x', 0xFE);  // character set 7, bits 2..4 set, blink set, inverse clear
  record().write_attr = 0xFD;  // inverse set, blink clear; the other bits are not given on
  EXPECT_EQ(DisplayPutChar(21, 3, 200), 1);
  EXPECT_EQ(Cell(5, 3).code, 200);
  EXPECT_EQ(Cell(5, 3).attr, 0x1D);
  EXPECT_EQ(record().dirty_lines, 0x08);
}

TEST_F(DisplayBufferTest, WriteTextInFillsConsecutiveCellsAndMarksOnlyTheStartLine) {
  struct Case {
    const char* name;
    std::uint8_t column, line;
    std::string text;
    int first_cell;
    std::uint8_t dirty;
  };
  const Case cases[] = {
      {"whole line", 0, 2, "0123456789ABCDEF", 32, 0x04},
      {"end of a line", 12, 1, "WXYZ", 28, 0x02},
      {"runs on into the next line", 12, 0, "ABCDEFGH", 12, 0x01},
      {"start taken modulo", 18, 5, "ab", 18, 0x02},
      {"a 0 byte is a code", 0, 0, std::string("a\0b", 3), 0, 0x01},
  };
  for (const Case& c : cases) {
    FillCells('.', 0);
    EXPECT_EQ(DisplayWriteTextIn(c.column, c.line, Bytes(c.text), Count(c.text), 0), 1) << c.name;
    for (int index = 0; index < 64; ++index) {
      const int offset = index - c.first_cell;
      const bool written = offset >= 0 && offset < static_cast<int>(c.text.size());
      const auto expected = static_cast<std::uint8_t>(written ? c.text[static_cast<std::size_t>(offset)] : '.');
      EXPECT_EQ(record().cells[index].code, expected) << c.name << ", cell " << index;
    }
    EXPECT_EQ(record().dirty_lines, c.dirty) << c.name;
  }
}

TEST_F(DisplayBufferTest, WriteTextInGivesTheCharacterSetToCodesAbove128Only) {
  FillCells('.', 0xFC);  // old character set 7, bits 2..4 set, inverse and blink clear
  record().write_attr = ATTR_BLINK;
  const std::uint8_t text[] = {127, 128, 129, 255, 'A'};
  ASSERT_EQ(DisplayWriteTextIn(0, 0, text, 5, CHARSET_CYRILLIC), 1);
  const std::uint8_t expected[] = {0x1E, 0x1E, 0x5E, 0x5E, 0x1E};
  for (int column = 0; column < 5; ++column) EXPECT_EQ(Cell(column, 0).attr, expected[column]) << column;
}

TEST_F(DisplayBufferTest, WriteTextInStopsAtTheLastCell) {
  FillCells('.', 0);
  const std::string text(40, 'Z');
  EXPECT_EQ(DisplayWriteTextIn(10, 3, Bytes(text), Count(text), 0), 1);
  for (int column = 0; column < 16; ++column) EXPECT_EQ(Cell(column, 3).code, column >= 10 ? 'Z' : '.');
  EXPECT_EQ(Cell(0, 0).code, '.') << "the text must not wrap to the first line";
  EXPECT_TRUE(GuardIntact());
  EXPECT_EQ(record().capacity, 64);
}

TEST_F(DisplayBufferTest, WriteTextInRefusesAStartAboveCapacity) {
  FillCells('.', 0);
  record().capacity = 20;
  EXPECT_EQ(DisplayWriteTextIn(5, 1, Bytes("A"), 1, 0), 0);  // cell 21
  EXPECT_EQ(Cell(5, 1).code, '.');
  EXPECT_EQ(record().dirty_lines, 0);
  EXPECT_EQ(DisplayWriteTextIn(4, 1, Bytes("A"), 1, 0), 1);  // cell 20: not above
  EXPECT_EQ(Cell(4, 1).code, 'A');
}

TEST_F(DisplayBufferTest, WriteTextChoosesTheCharacterSetFromTheMenuLanguage) {
  struct Case {
    std::uint8_t language;
    std::uint8_t charset;
  };
  const Case cases[] = {{0, 0}, {7, 0}, {8, 1}, {9, 0}, {10, 1}, {11, 1}, {12, 2}, {13, 0}, {255, 0}};
  SettingsDefaults();
  for (const Case& c : cases) {
    SettingsModify([&](SettingsRecord& settings) { settings.language = c.language; });
    FillCells('.', 0);
    const std::uint8_t text[] = {'A', 200};
    EXPECT_EQ(DisplayWriteText(0, 0, text, 2), 1);
    EXPECT_EQ(Cell(0, 0).attr, 0) << "ASCII stays in set 0, language " << int{c.language};
    EXPECT_EQ(Cell(1, 0).attr >> ATTR_CHARSET_SHIFT, c.charset) << "language " << int{c.language};
  }
  SettingsDefaults();
}

struct CursorType {
  std::uint8_t type;
  std::uint8_t glyph;
  int cells;
};
constexpr CursorType CURSOR_TYPES[] = {
    {0, CURSOR_BLANK, 1}, {1, CURSOR_BLOCK, 1}, {2, CURSOR_BLANK, 2}, {3, CURSOR_BLOCK, 2},
    {4, CURSOR_BLANK, 3}, {5, CURSOR_BLOCK, 3}, {6, CURSOR_ARROW, 1}, {7, 99, 0},
    {200, 99, 0},
};

TEST_F(DisplayBufferTest, SetCursorGlyphFollowsTheCursorTypeAndLeavesTheCells) {
  for (const CursorType& c : CURSOR_TYPES) {
    record().cursor_glyph = 99;
    FillCells('.', 0);
    DisplaySetCursorGlyph(c.type);
    EXPECT_EQ(record().cursor_glyph, c.glyph) << "type " << int{c.type};
    EXPECT_EQ(record().dirty_lines, 0);
  }
}

TEST_F(DisplayBufferTest, SetCursorMakesOneToThreeCellsBlinkPerType) {
  for (const CursorType& c : CURSOR_TYPES) {
    FillCells('.', ATTR_INVERSE | 0x04);
    record().cursor_glyph = 99;
    record().cursor_col = 0;
    record().cursor_line = 0;
    DisplaySetCursor(c.type, 14, 1);
    EXPECT_EQ(record().cursor_glyph, c.glyph) << "type " << int{c.type};
    const int cursor_columns[] = {14, 15, 0};
    for (int i = 0; i < 3; ++i) {
      const std::uint8_t expected = i < c.cells ? (ATTR_BLINK | 0x04) : (ATTR_INVERSE | 0x04);
      EXPECT_EQ(Cell(cursor_columns[i], 1).attr, expected) << "type " << int{c.type} << ", cell " << i;
    }
    EXPECT_EQ(Cell(1, 1).attr, ATTR_INVERSE | 0x04) << "the cursor wraps within its line";
    EXPECT_EQ(Cell(13, 1).attr, ATTR_INVERSE | 0x04);
    EXPECT_EQ(record().cursor_col, 14);
    EXPECT_EQ(record().cursor_line, 1);
  }
}

TEST_F(DisplayBufferTest, SetCursorClearsTheOldCursorsThreeCells) {
  FillCells('.', 0);
  DisplaySetCursor(4, 14, 2);
  record().dirty_lines = 0;
  Cell(1, 2).attr = ATTR_BLINK;  // a fourth cell is not the cursor's
  DisplaySetCursor(7, 3, 0);
  for (int column : {14, 15, 0}) EXPECT_EQ(Cell(column, 2).attr, 0) << column;
  EXPECT_EQ(Cell(1, 2).attr, ATTR_BLINK);
  EXPECT_EQ(Cell(3, 0).attr, 0) << "type 7 shows no cursor";
  EXPECT_EQ(record().cursor_col, 3);
  EXPECT_EQ(record().cursor_line, 0);
  EXPECT_EQ(record().dirty_lines, 0x04);
}

TEST_F(DisplayBufferTest, SetCursorStoresPositionUnreducedAndAddressesItModulo) {
  FillCells('.', 0);
  DisplaySetCursor(1, 20, 6);  // the cell at column 4 of line 2
  EXPECT_EQ(Cell(4, 2).attr, ATTR_BLINK);
  EXPECT_EQ(record().cursor_col, 20);
  EXPECT_EQ(record().cursor_line, 6);
  DisplaySetCursor(1, 0, 0);
  EXPECT_EQ(Cell(4, 2).attr, 0);
  EXPECT_EQ(record().dirty_lines, 0x05);
}

TEST_F(DisplayBufferTest, BlinkTickCountsTwoOneZeroAndTogglesThePhase) {
  record().blink_lines = 0x06;
  const std::int8_t countdowns[] = {2, 1, 0, 2, 1, 0, 2};
  const std::uint8_t phases[] = {1, 1, 1, 0, 0, 0, 1};
  for (int tick = 0; tick < 7; ++tick) {
    record().dirty_lines = 0x01;
    EXPECT_EQ(DisplayBlinkTick(&record()), 1);
    EXPECT_EQ(record().blink_countdown, countdowns[tick]) << "tick " << tick;
    EXPECT_EQ(record().blink_phase, phases[tick]) << "tick " << tick;
    EXPECT_EQ(record().dirty_lines, 0x07);
  }
  EXPECT_EQ(DisplayBlinkTick(nullptr), 0);
}

TEST_F(DisplayBufferTest, BlinkTickOnHoldLeavesTheDirtyMask) {
  record().blink_lines = 0x06;
  record().hold = 1;
  record().dirty_lines = 0;
  DisplayBlinkTick(&record());
  EXPECT_EQ(record().dirty_lines, 0);
  EXPECT_EQ(record().blink_countdown, 2);
}

TEST(FormatDecimalTest, WritesTheNumberRightAlignedWithItsSign) {
  struct Case {
    std::int16_t value;
    int first;
    const char* text;
  };
  const Case cases[] = {
      {103, 3, "103"}, {0, 5, "0"}, {7, 5, "7"}, {-1, 4, "-1"}, {-10, 3, "-10"},
      {32767, 1, "32767"}, {-32768, 0, "-32768"}, {10000, 1, "10000"},
  };
  for (const Case& c : cases) {
    char buffer[7];
    std::memset(buffer, '#', sizeof buffer);
    const char* first = FormatDecimal(c.value, buffer);
    EXPECT_EQ(first, &buffer[c.first]) << c.value;
    EXPECT_STREQ(first, c.text);
    for (int i = 0; i < c.first; ++i) EXPECT_EQ(buffer[i], '#') << c.value << ": byte " << i << " changed";
  }
}

// The worker copies the controller's image in under the display lock while
// the UI thread writes menu text and advances the blink cycle.
TEST_F(DisplayBufferTest, ImageCopyAndOperationsShareTheLock) {
  DisplayBuffer image{};
  image.cells[0] = {'W', 0};
  DisplayBuffer* shared = DisplayBufferGet();
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard guard(DisplayLock());
      std::memcpy(shared, &image, DISPLAY_IMAGE_HEADER_BYTES);
      std::memcpy(&shared->cells, &image.cells, sizeof image.cells);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    DisplayWriteTextIn(0, 1, Bytes("menu"), 4, 0);
    DisplaySetCursor(1, 2, 1);
    DisplayBlinkTick(DisplayBufferGet());
  }
  worker.join();
  EXPECT_EQ(Cell(0, 0).code, 'W');
}

}  // namespace
}  // namespace kx7
