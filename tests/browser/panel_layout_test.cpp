// The browser's terminal page composes the front panel from a layout file of
// its own (web/panel-layout.json); the desktop program from the panel tables.
// Both must put every picture, key, the display and the lamps in the same
// place: this reads the file the server serves and holds it against the
// tables, so a key moved in one and not the other fails here.
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "display/renderer.h"
#include "panel/keys.h"
#include "panel/lamps.h"

namespace kx7 {
namespace {

nlohmann::json ReadLayout() {
  std::ifstream file(KX7_PANEL_LAYOUT);
  EXPECT_TRUE(file) << "cannot read " << KX7_PANEL_LAYOUT;
  return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

std::string Hex(LampColour colour) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text.data();
}

// The key names of the server's protocol (and of kx7-term's scripts).
const std::map<int, std::string> KEY_NAMES = {
    {KEY_LEFT, "LEFT"}, {KEY_UP, "UP"},           {KEY_DOWN, "DOWN"},       {KEY_RIGHT, "RIGHT"},
    {KEY_ESC, "ESC"},   {KEY_OK, "OK"},           {KEY_DEL, "DEL"},         {KEY_ALT, "ALT"},
    {KEY_STAR, "STAR"}, {KEY_ALT_DEL, "ALT+DEL"}, {KEY_ESC_ALT, "ESC+ALT"},
};

TEST(PanelLayout, KeysHaveTheWindowsRectanglesPicturesAndCodes) {
  const nlohmann::json layout = ReadLayout();
  const nlohmann::json& keys = layout.at("keys");
  ASSERT_EQ(keys.size(), PANEL_KEYS.size());
  for (std::size_t index = 0; index < PANEL_KEYS.size(); ++index) {
    const PanelKey& expected = PANEL_KEYS[index];
    const nlohmann::json& key = keys.at(index);
    SCOPED_TRACE(std::string(expected.name));
    EXPECT_EQ(key.at("legend").get<std::string>(), expected.name);
    EXPECT_EQ(key.at("key").get<std::string>(), KEY_NAMES.at(expected.code));
    EXPECT_EQ(key.at("rect"), nlohmann::json::array({expected.rect.left, expected.rect.top,
                                                     expected.rect.right, expected.rect.bottom}));
    EXPECT_EQ(key.at("picture_on").get<std::string>(), expected.picture_on);
    EXPECT_EQ(key.at("at"), nlohmann::json::array({expected.picture_at.x, expected.picture_at.y}));
  }
}

TEST(PanelLayout, UnpressedPanelIsDrawnInTheWindowsOrder) {
  // The frame, the "&" key, the keypad, then the four keys with pictures of
  // their own, each where the window draws it.
  nlohmann::json expected = nlohmann::json::array();
  auto add = [&expected](std::string_view name, PanelPoint at) {
    expected.push_back({{"picture", std::string(name)}, {"at", {at.x, at.y}}});
  };
  add("TVR_RAHMEN", FRAME_AT);
  add("ALT_DEL_TASTE", PANEL_KEYS[9].picture_at);
  add("P_TASTENFELD", KEYPAD_AT);
  for (std::size_t index = 0; index < 4; ++index) {
    add(PANEL_KEYS[index].picture, PANEL_KEYS[index].picture_at);
  }
  EXPECT_EQ(ReadLayout().at("unpressed"), expected);
}

TEST(PanelLayout, PictureSizesAreThePanelPictures) {
  const nlohmann::json layout = ReadLayout();
  const nlohmann::json& pictures = layout.at("pictures");
  ASSERT_EQ(pictures.size(), PANEL_PICTURES.size());
  for (const PanelPicture& picture : PANEL_PICTURES) {
    SCOPED_TRACE(std::string(picture.name));
    EXPECT_EQ(pictures.at(std::string(picture.name)),
              nlohmann::json::array({picture.width, picture.height}));
  }
}

TEST(PanelLayout, DisplayAndLampsSitWhereTheWindowDrawsThem) {
  const nlohmann::json layout = ReadLayout();
  EXPECT_EQ(layout.at("display").at("at"), nlohmann::json::array({LCD_ORIGIN_X, LCD_ORIGIN_Y}));
  EXPECT_EQ(layout.at("display").at("width").get<int>(), LCD_IMAGE_WIDTH);
  EXPECT_EQ(layout.at("display").at("height").get<int>(), LCD_IMAGE_HEIGHT);
  const nlohmann::json& lamps = layout.at("lamps");
  EXPECT_EQ(lamps.at("red").at("rect"), nlohmann::json(RED_LAMP_RECT));
  EXPECT_EQ(lamps.at("green").at("rect"), nlohmann::json(GREEN_LAMP_RECT));
  EXPECT_EQ(lamps.at("red").at("lit").get<std::string>(), Hex(LAMP_RED_LIT));
  EXPECT_EQ(lamps.at("green").at("lit").get<std::string>(), Hex(LAMP_GREEN_LIT));
  EXPECT_EQ(lamps.at("dark").get<std::string>(), Hex(LAMP_DARK));
}

}  // namespace
}  // namespace kx7
