/*
 * Checks the colours of two lamps that share one blink counter. Asking for the red colour also
 * advances the counter and asking for the green one does not, so a tick has to ask for red first
 * and green second.
 */
#include "panel/lamps.h"

#include <vector>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

TEST(Lamps, BlinkingLampsAreLitTwoTicksOfFourAndTheGreenOneTickEarlier) {
  Lamps lamps;
  lamps.SetRed(LAMP_BLINK);
  lamps.SetGreen(LAMP_BLINK);
  ASSERT_EQ(lamps.BlinkCounter(), 0);
  std::vector<int> red_lit;
  std::vector<int> green_lit;
  for (int tick = 0; tick < 8; ++tick) {
    const int counter = lamps.BlinkCounter();
    // Red is judged by the counter as it stands, green by the value one higher. With the counter
    // at 1, red sees 1 and is dark, while green sees 2 and is lit.
    const LampColour red = lamps.RedColourAndAdvance();
    const LampColour green = lamps.GreenColour();
    EXPECT_EQ(lamps.BlinkCounter(), counter + 1);
    if (red == LAMP_RED_LIT) red_lit.push_back(counter);
    if (green == LAMP_GREEN_LIT) green_lit.push_back(counter);
    EXPECT_TRUE(red == LAMP_RED_LIT || red == LAMP_DARK) << "tick " << tick;
    EXPECT_TRUE(green == LAMP_GREEN_LIT || green == LAMP_DARK) << "tick " << tick;
  }
  EXPECT_EQ(red_lit, (std::vector<int>{2, 3, 6, 7}));
  EXPECT_EQ(green_lit, (std::vector<int>{1, 2, 5, 6}));
}

TEST(Lamps, OnAndOffIgnoreTheCounterAndStartOff) {
  Lamps lamps;
  EXPECT_EQ(lamps.GreenMode(), LAMP_OFF);
  EXPECT_EQ(lamps.RedMode(), LAMP_OFF);
  EXPECT_EQ(lamps.GreenColour(), LAMP_DARK);
  // Four values cover one whole blink period.
  for (int counter = 0; counter < 4; ++counter) {
    const auto value = static_cast<std::uint8_t>(counter);
    EXPECT_TRUE(LampIsLit(LAMP_ON, value));
    EXPECT_FALSE(LampIsLit(LAMP_OFF, value));
  }
  lamps.SetRed(LAMP_ON);
  lamps.SetGreen(LAMP_ON);
  for (int tick = 0; tick < 4; ++tick) {
    EXPECT_EQ(lamps.RedColourAndAdvance(), LAMP_RED_LIT) << "tick " << tick;
    EXPECT_EQ(lamps.GreenColour(), LAMP_GREEN_LIT) << "tick " << tick;
  }
}

}  // namespace
}  // namespace kx7
