/*
 * Tests the key fetch and the lamps through free functions that take no object: LastKey holds the
 * waiting key, Worker().key_held the held flag, and Lamps() the modes and the blink counter. No
 * test gets a fresh object, so the key tests set their starting state in SetUp and the lamp tests
 * through LampsInit. A key is delivered by one fetch and cleared by the following one, so the
 * number of calls matters.
 */
#include "panel/panel_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "panel/keys.h"

namespace kx7 {
namespace {

class PanelKeyFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The held flag is cleared as well, because a flag left at 1 would make a key repeat where a
    // test expects 0.
    PanelKeyReset();
    Worker().key_held = 0;
  }
  // The star test ends with the flag set; clearing it here keeps a held key from reaching tests
  // outside this fixture.
  void TearDown() override { Worker().key_held = 0; }
  // What `calls` calls of PanelKeyFetch deliver.
  static std::vector<int> Fetch(int calls) {
    std::vector<int> keys;
    for (int call = 0; call < calls; ++call) keys.push_back(PanelKeyFetch());
    return keys;
  }
};

TEST_F(PanelKeyFetchTest, AKeyboardKeyIsDeliveredOnceAndClearedByTheNextCall) {
  LastKey() = KEY_OK;
  EXPECT_EQ(Fetch(3), (std::vector<int>{KEY_OK, 0, 0}));
  EXPECT_EQ(LastKey().load(), 0);
}

TEST_F(PanelKeyFetchTest, AKeyHeldWithTheMouseRepeatsOnEveryThirdCall) {
  Worker().key_held = 1;
  LastKey() = KEY_ALT_DEL;
  EXPECT_EQ(Fetch(8), (std::vector<int>{KEY_ALT_DEL, 0, 0, KEY_ALT_DEL, 0, 0, KEY_ALT_DEL, 0}));
  Worker().key_held = 0;
  EXPECT_EQ(Fetch(2), (std::vector<int>{0, 0}));
  EXPECT_EQ(LastKey().load(), 0);
}

TEST_F(PanelKeyFetchTest, StarNeverReachesTheTerminalCore) {
  LastKey() = KEY_STAR;
  EXPECT_EQ(Fetch(2), (std::vector<int>{0, 0}));
  Worker().key_held = 1;
  LastKey() = KEY_STAR;
  EXPECT_EQ(Fetch(4), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(PanelKeyFetchTest, EscAndAltTogetherBecomeTheCoresTen) {
  LastKey() = KEY_ESC_ALT;
  EXPECT_EQ(PanelKeyFetch(), CORE_KEY_ESC_ALT);
}

TEST_F(PanelKeyFetchTest, ASecondKeyBeforeTheNextCallIsDroppedWithTheFirst) {
  LastKey() = KEY_UP;
  EXPECT_EQ(PanelKeyFetch(), KEY_UP);
  LastKey() = KEY_DOWN;
  EXPECT_EQ(PanelKeyFetch(), 0);
  EXPECT_EQ(LastKey().load(), 0);
  LastKey() = KEY_LEFT;
  EXPECT_EQ(PanelKeyFetch(), KEY_LEFT);
}

TEST(Lamps, BlinkingLampsAreLitTwoTicksOfFourAndTheGreenOneTickEarlier) {
  LampsInit();
  LampSetRed(LAMP_BLINK);
  LampSetGreen(LAMP_BLINK);
  // The lists below record counter values, so the count has to start from 0.
  Lamps().blink_counter = 0;
  std::vector<int> red_lit;
  std::vector<int> green_lit;
  for (int tick = 0; tick < 8; ++tick) {
    const int counter = Lamps().blink_counter;
    const LampColour red = LampRedColourAndAdvance();
    // The call for red has already advanced the counter: at a recorded value of 1, green is judged
    // by 2 and is lit one tick before red.
    const LampColour green = LampGreenColour();
    if (red.red == LAMP_RED_LIT.red && red.green == LAMP_RED_LIT.green) red_lit.push_back(counter);
    if (green.green == LAMP_GREEN_LIT.green && green.red == LAMP_GREEN_LIT.red) {
      green_lit.push_back(counter);
    }
  }
  EXPECT_EQ(red_lit, (std::vector<int>{2, 3, 6, 7}));
  EXPECT_EQ(green_lit, (std::vector<int>{1, 2, 5, 6}));
}

TEST(Lamps, OnAndOffIgnoreTheCounterAndStartOff) {
  LampsInit();
  EXPECT_EQ(Lamps().green_mode.load(), LAMP_OFF);
  for (int counter = 0; counter < 4; ++counter) {
    const auto value = static_cast<std::uint8_t>(counter);
    EXPECT_TRUE(LampIsLit(LAMP_ON, value));
    EXPECT_FALSE(LampIsLit(LAMP_OFF, value));
  }
}

}  // namespace
}  // namespace kx7
