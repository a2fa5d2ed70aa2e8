/*
 * Drives the demo application with a hand-set clock and checks the display image and the lamp
 * bytes it returns. The fixture starts the app at START_MS; ShowAt sets the clock and draws, and
 * Press sends a key at the current time and draws again. Line, Code and Attr read the picture
 * stored by the last of these, so a test has to call one of them first, while Lamps asks the app
 * directly.
 */
#include "controller/demo_app.h"

#include <string>

#include <gtest/gtest.h>

#include "panel/keys.h"

namespace kx7 {
namespace {

// Not zero, so values worked out from the bare clock instead of the time since DemoInit would come
// out wrong.
constexpr std::uint64_t START_MS = 1000;

class DemoAppTest : public ::testing::Test {
 protected:
  void SetUp() override { DemoInit(app_, START_MS); }

  // The image at `seconds` after the start.
  void ShowAt(double seconds) {
    // Cut to whole milliseconds: 2.5 seconds gives 1000 + 2500 = 3500.
    now_ms_ = START_MS + static_cast<std::uint64_t>(seconds * 1000);
    image_ = DemoDisplayImage(app_, now_ms_);
  }
  void Press(std::uint8_t key) {
    DemoKey(app_, key, now_ms_);
    image_ = DemoDisplayImage(app_, now_ms_);
  }
  [[nodiscard]] std::string Line(int line) const {
    std::string text;
    for (int column = 0; column < DISPLAY_COLUMNS; ++column)
      text.push_back(static_cast<char>(Code(line, column)));
    return text;
  }
  [[nodiscard]] std::uint8_t Code(int line, int column) const {
    return image_[DISPLAY_IMAGE_CELLS_OFFSET + 2 * static_cast<std::size_t>(line * 16 + column)];
  }
  [[nodiscard]] std::uint8_t Attr(int line, int column) const {
    return image_[DISPLAY_IMAGE_CELLS_OFFSET + 2 * static_cast<std::size_t>(line * 16 + column) +
                  1];
  }
  std::array<std::uint8_t, 2> Lamps() { return DemoLampStatus(app_, now_ms_); }

  DemoApp app_;
  std::uint64_t now_ms_ = START_MS;
  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image_{};
};

TEST_F(DemoAppTest, ProcessPageShowsValuesThatChangeEverySecond) {
  ShowAt(0);
  EXPECT_EQ(Line(0), " PROCESS    1/4 ");
  EXPECT_EQ(Attr(0, 3), ATTR_INVERSE);
  // Split after \xB0 because a hex escape takes in every hex digit that follows, and C is one.
  EXPECT_EQ(Line(1),
            "Temp    60.0 \xB0"
            "C ");
  EXPECT_EQ(Line(2), "Press   985 mbar");
  EXPECT_EQ(Line(3), "Count 000000 RUN");
  // Half a second past the tick: the page still shows the values of whole second 2.
  ShowAt(2.5);
  EXPECT_EQ(Line(1),
            "Temp    61.4 \xB0"
            "C ");
  EXPECT_EQ(Line(2), "Press   997 mbar");
  EXPECT_EQ(Line(3), "Count 000002 RUN");
}

TEST_F(DemoAppTest, ArrowsTurnPagesAndEscGoesBackToTheFirst) {
  ShowAt(0);
  Press(KEY_RIGHT);
  EXPECT_EQ(Line(0), " SETPOINT   2/4 ");
  Press(KEY_DOWN);
  EXPECT_EQ(Line(0), " CHARSETS   3/4 ");
  Press(KEY_LEFT);
  Press(KEY_UP);
  EXPECT_EQ(Line(0), " PROCESS    1/4 ");
  Press(KEY_LEFT);  // wraps around
  EXPECT_EQ(Line(0), " LINK       4/4 ");
  Press(KEY_ESC);
  EXPECT_EQ(Line(0), " PROCESS    1/4 ");
}

TEST_F(DemoAppTest, SetpointEditHasABlinkingCursorThatMovesWithTheArrows) {
  ShowAt(0);
  Press(KEY_RIGHT);
  EXPECT_EQ(image_[4], CURSOR_BLANK);  // no cursor outside an edit
  Press(KEY_OK);
  EXPECT_EQ(Line(1),
            "Limit  075.0 \xB0"
            "C ");
  EXPECT_EQ(image_[4], CURSOR_BLOCK);
  EXPECT_EQ(image_[5], 9);  // on the units digit
  EXPECT_EQ(image_[6], 1);
  EXPECT_EQ(Attr(1, 9), ATTR_BLINK);
  EXPECT_EQ(image_[1], 0x02);  // line 1 holds blinking cells

  Press(KEY_RIGHT);  // to the tenths, past the point
  // The digits of 075.0 stand in columns 7, 8, 9 and 11, so the cursor skips column 10.
  EXPECT_EQ(image_[5], 11);
  EXPECT_EQ(Attr(1, 9), 0);
  Press(KEY_UP);
  Press(KEY_LEFT);
  Press(KEY_LEFT);
  Press(KEY_DOWN);  // tens 7 -> 6
  EXPECT_EQ(Line(1),
            "Limit  065.1 \xB0"
            "C ");
  EXPECT_EQ(image_[5], 8);
  Press(KEY_OK);
  // Kept in tenths of a degree: 065.1 is 651.
  EXPECT_EQ(app_.limit, 651);
  EXPECT_EQ(image_[4], CURSOR_BLANK);
  EXPECT_EQ(image_[1], 0x00);
  EXPECT_EQ(Line(3), "Limit saved     ");

  Press(KEY_OK);
  // The edit works on a copy: the limit keeps 651 although the digit on the display was cleared.
  Press(KEY_DEL);  // units digit -> 0
  Press(KEY_ESC);  // dropped
  EXPECT_EQ(app_.limit, 651);
  EXPECT_FALSE(app_.editing);
  EXPECT_EQ(Line(0), " SETPOINT   2/4 ");  // ESC left the edit, not the page
}

TEST_F(DemoAppTest, CharsetLinesCarryTheirCharacterSet) {
  ShowAt(0);
  Press(KEY_RIGHT);
  Press(KEY_RIGHT);
  EXPECT_EQ(Line(1),
            "Spr\xEA\xBF"
            "arka: w\xB3\xB9"
            "cz");
  EXPECT_EQ(Attr(1, 3), CHARSET_CENTRAL << ATTR_CHARSET_SHIFT);  // ę
  EXPECT_EQ(Attr(1, 0), 0);                                      // plain ASCII keeps set 0
  EXPECT_EQ(Line(2),
            "\xC8"
            "erpadlo: \xF8\xED"
            "zen\xED");
  EXPECT_EQ(Attr(2, 0), CHARSET_CENTRAL << ATTR_CHARSET_SHIFT);  // Č
  EXPECT_EQ(Code(3, 0), 0xC4);                                   // Д
  EXPECT_EQ(Attr(3, 0), CHARSET_CYRILLIC << ATTR_CHARSET_SHIFT);
}

TEST_F(DemoAppTest, AlarmLightsTheRedLampUntilOkAcknowledgesIt) {
  ShowAt(21);
  EXPECT_EQ(Lamps(), (std::array<std::uint8_t, 2>{LAMP_GREEN_BLINK, 0}));
  ShowAt(22);  // 75.4 passes the limit of 75.0
  EXPECT_EQ(Lamps()[1], LAMP_RED_ON);
  EXPECT_EQ(Line(0), "! ALARM  OK=ack ");
  EXPECT_EQ(Attr(0, 2), ATTR_INVERSE | ATTR_BLINK);
  EXPECT_EQ(image_[1], 0x01);
  Press(KEY_OK);
  EXPECT_EQ(Lamps()[1], 0);
  EXPECT_EQ(Line(0), " PROCESS    1/4 ");
  // The temperature swings with a period of 60 seconds, so the limit is passed again at 22 + 60 =
  // 82. Until then the acknowledged alarm must stay quiet, although 75.4 was still above the limit
  // when OK was pressed.
  ShowAt(81);  // the next swing
  EXPECT_EQ(Lamps()[1], 0);
  ShowAt(82);
  EXPECT_EQ(Lamps()[1], LAMP_RED_ON);
  EXPECT_EQ(app_.alarms, 2U);
}

TEST_F(DemoAppTest, AltStopsTheProcessAndTheGreenLampStopsBlinking) {
  ShowAt(3);
  Press(KEY_ALT);
  EXPECT_EQ(Lamps()[0], LAMP_GREEN_STEADY);
  // Seven seconds pass while stopped and the count stays at 3.
  ShowAt(10);
  EXPECT_EQ(Line(3), "Count 000003 OFF");
  Press(KEY_ALT_DEL);
  EXPECT_EQ(Line(3), "Count 000000 OFF");
  Press(KEY_ALT);
  EXPECT_EQ(Lamps()[0], LAMP_GREEN_BLINK);
}

TEST_F(DemoAppTest, LampTestLightsBothLampsForThreeSeconds) {
  ShowAt(0);
  Press(CORE_KEY_ESC_ALT);
  EXPECT_EQ(Lamps(), (std::array<std::uint8_t, 2>{LAMP_GREEN_STEADY, LAMP_RED_ON}));
  // The last millisecond of the lamp test; at 3000 ms the normal lamps are back.
  ShowAt(2.999);
  EXPECT_EQ(Lamps()[1], LAMP_RED_ON);
  ShowAt(3);
  EXPECT_EQ(Lamps(), (std::array<std::uint8_t, 2>{LAMP_GREEN_BLINK, 0}));
}

TEST_F(DemoAppTest, ChangedLinesAreMarkedInTheHeader) {
  ShowAt(0);
  // One bit per line, bit 0 for the top one. The first image marks all four; 0x0E below leaves out
  // only the title line.
  EXPECT_EQ(image_[0], 0x0F);
  ShowAt(0.5);
  EXPECT_EQ(image_[0], 0x00);
  ShowAt(1);  // temperature, pressure and counter change
  EXPECT_EQ(image_[0], 0x0E);
  // The clock stays at second 1, so no text changes and the full mask can come only from this
  // request.
  DemoRequestRedraw(app_);
  ShowAt(1);
  EXPECT_EQ(image_[0], 0x0F);
  EXPECT_EQ(image_[2], 0);  // write attribute
  EXPECT_EQ(image_[3], 0);  // first column
}

TEST_F(DemoAppTest, LinkPageShowsTheLastKeyAndTheLink) {
  app_.link = {19200, 3, 42};
  ShowAt(0);
  Press(KEY_LEFT);
  EXPECT_EQ(Line(1), "St 3  19200 baud");
  EXPECT_EQ(Line(2), "Key LEFT       1");
  EXPECT_EQ(Line(3), "Requests  000042");
  Press(0);
  Press(11);  // not keys: ignored
  EXPECT_EQ(Line(2), "Key LEFT       1");
}

TEST_F(DemoAppTest, LongPauseIsCaughtUpWithinBounds) {
  ShowAt(10.0 * 24 * 3600);
  // The counter advances by at most 3600 steps, but seconds_done still takes the full 864000, so
  // the skipped time is not left over for the next call.
  EXPECT_EQ(app_.counter, 3600U);
  EXPECT_EQ(app_.seconds_done, 10U * 24 * 3600);
}

}  // namespace
}  // namespace kx7
