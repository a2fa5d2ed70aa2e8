// The screens the menu leaves in the display buffer: 4 lines of codes and
// their attributes, key by key.
#include <cstring>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "menu/menu_fixture.h"
#include "menu/menu_texts.h"

namespace kx7 {
namespace {

using test::BLINKING;
using test::PLAIN;

// A line the menu has drawn as empty: sixteen spaces. It differs from an untouched line, whose
// codes are 0, and several tests rely on that difference.
const std::string BLANK(16, ' ');
// Names with letters whose hex escapes would run on into the next letter.
const std::string TURKCE =
    "T\xDCRK\xC7"
    "E";
// This name has 8 codes, so an expected line adds 8 spaces to reach 16. TURKCE has 6 and takes 10
// spaces, or 9 and an arrow.
const std::string FRANCAIS =
    "FRAN\xC7"
    "AIS";

// Takes exactly 16 bytes and does not stop at a 0, because some Russian texts end in codes of 0
// that belong to the line. The pointer must therefore lead to at least 16 readable bytes.
std::string Text(const std::uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), 16);
}

using MenuScreenTest = test::MenuTest;

// ---- Terminal mode ----------------------------------------------------------

TEST_F(MenuScreenTest, TheFirstTickIgnoresItsKeyAndTheSecondShowsTheConnectionMessage) {
  // Any event in MS_START leads to MS_TERMINAL_FIRST, so "*" does not open the setup menu here.
  // The handler sets item and field to 1, which the later events depend on: OK with item 0 would
  // match none of the setup items.
  Tick(KEY_STAR);
  EXPECT_EQ(State(), MS_TERMINAL_FIRST);
  EXPECT_EQ(Selection().menu_item, 1);
  EXPECT_EQ(Selection().menu_field, 1);
  EXPECT_EQ(Line(0), std::string(16, '\0'));  // nothing drawn yet

  Tick();
  EXPECT_EQ(State(), MS_TERMINAL);
  EXPECT_EQ(Line(0), "  Connection    ");
  EXPECT_EQ(Line(1), " establishment  ");
  EXPECT_EQ(Line(2), "  in progress...");
  EXPECT_EQ(Line(3), BLANK);
  EXPECT_EQ(Attrs(0), PLAIN);
  EXPECT_EQ(Attrs(1), PLAIN);
  EXPECT_EQ(Attrs(2), BLINKING);
  EXPECT_EQ(Attrs(3), PLAIN);
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLANK);
  EXPECT_TRUE(status.TerminalActive());
}

TEST_F(MenuScreenTest, TheItalianConnectionMessageLeavesLineZeroBlank) {
  SetLanguage(4);
  Keys({KEY_NONE, KEY_NONE});
  EXPECT_EQ(Line(0), BLANK);
  EXPECT_EQ(Line(1), "  Collegamento  ");
  EXPECT_EQ(Line(2), "  in corso...   ");
  EXPECT_EQ(Line(3), BLANK);
  EXPECT_EQ(Attrs(2), BLINKING);
  // So do Swedish, Turkish and Czech.
  for (const std::uint8_t language : {std::uint8_t{7}, std::uint8_t{9}, std::uint8_t{11}}) {
    SetLanguage(language);
    Tick();
    EXPECT_EQ(Line(0), BLANK) << int{language};
    EXPECT_NE(Line(1), BLANK) << int{language};
  }
}

TEST_F(MenuScreenTest, TheRussianConnectionMessageIsWrittenInTheCyrillicSet) {
  SetLanguage(12);
  Keys({KEY_NONE, KEY_NONE});
  // The length 16 must be given, since a string built from the literal alone would end at the
  // first 0. Twelve codes are followed by four zeros, so column 12 is the first cell that stays in
  // the base set.
  EXPECT_EQ(Line(0), std::string("\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xF1\xFF\0\0\0\0", 16));
  EXPECT_EQ(CharsetAt(0, 0), CHARSET_CYRILLIC);
  EXPECT_EQ(CharsetAt(12, 0), CHARSET_BASE);  // code 0
}

// German is selected, but the screen stays in English. A refusal also takes precedence over the
// rule that the menu leaves the display alone while the link is up.
TEST_F(MenuScreenTest, APasswordRefusalShowsThePasswordScreenInEveryLanguage) {
  SetLanguage(1);
  LinkComesUp();
  status.PublishPassword(true);
  Keys({KEY_NONE, KEY_NONE});
  EXPECT_EQ(Line(0), "COM ERROR:      ");
  EXPECT_EQ(Line(1), "   PASSWORD     ");
  EXPECT_EQ(Line(2), BLANK);
  EXPECT_EQ(Line(3), BLANK);
  EXPECT_EQ(Attrs(0), BLINKING);
  EXPECT_EQ(Attrs(1), PLAIN);
  EXPECT_TRUE(status.TerminalActive());
}

TEST_F(MenuScreenTest, WithTheLinkUpTheTerminalStatusLeavesTheDisplayToTheController) {
  LinkComesUp();
  const std::uint8_t image[] = "controller text";
  DisplayWriteText(display, 0, 1, std::span(image, 15), CHARSET_BASE);
  const DisplayBuffer before = Shown();
  Keys({KEY_NONE, KEY_NONE, KEY_OK});
  const DisplayBuffer after = Shown();
  // The whole record is compared, not only the cells, so a change to the cursor glyph, the write
  // attribute or the first column would fail the test too.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
  EXPECT_TRUE(status.TerminalActive());
}

// ---- Main setup screen ------------------------------------------------------

TEST_F(MenuScreenTest, StarOpensTheSetupScreenWithTheDefaults) {
  Keys({KEY_NONE, KEY_NONE});
  // Set explicitly so that the false expected below is the work of the "*" tick.
  status.SetTerminalActive(true);
  Tick(KEY_STAR);
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_FALSE(status.TerminalActive());
  EXPECT_EQ(Line(0), "COM...          ");
  EXPECT_EQ(Line(1), "MENU LANGUAGE...");
  // The stored lighting is in steps of ten percent: the default 8 shows as 80%. The contrast is
  // shown as an offset from 8, so its default 8 reads 0 and a stored 0 reads -8.
  EXPECT_EQ(Line(2), "LIGHTING   : 80%");
  EXPECT_EQ(Line(3), "CONTRAST   :  0 ");
  EXPECT_EQ(Attrs(0), BLINKING);  // item 1
  EXPECT_EQ(Attrs(1), PLAIN);
  EXPECT_EQ(Attrs(2), PLAIN);
  EXPECT_EQ(Attrs(3), PLAIN);
}

TEST_F(MenuScreenTest, TheSelectedItemWrapsAroundBothWays) {
  OpenSetupMenu();
  Tick(KEY_UP);  // 1 -> 4: a block over sign and digit of the contrast
  EXPECT_EQ(Selection().menu_item, 4);
  EXPECT_EQ(Attrs(0), PLAIN);
  // The sign is in column 13 and the digit in column 14. Columns 12 to 14 are marked for the
  // lighting instead, because 100% needs a third digit place.
  EXPECT_EQ(Attrs(3), "0000000000000220");
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLOCK);

  Tick(KEY_UP);  // 4 -> 3: a block over the three digit places of the lighting
  EXPECT_EQ(Selection().menu_item, 3);
  EXPECT_EQ(Attrs(2), "0000000000002220");
  EXPECT_EQ(Attrs(3), PLAIN);

  // Every move must also return the cells of the item just left to plain, otherwise two items
  // would appear selected at once.
  Keys({KEY_DOWN, KEY_DOWN});  // 3 -> 4 -> 1
  EXPECT_EQ(Selection().menu_item, 1);
  EXPECT_EQ(Attrs(0), BLINKING);
  EXPECT_EQ(Attrs(3), PLAIN);

  Tick(KEY_DOWN);  // item 2: the language line flashes
  EXPECT_EQ(Attrs(1), BLINKING);
  EXPECT_EQ(Attrs(0), PLAIN);
}

TEST_F(MenuScreenTest, TheMenuTakesTheDisplayBackFromAControllerImage) {
  Keys({KEY_NONE, KEY_NONE});
  // What the last display image of a controller may leave behind.
  const auto leave_controller_header = [this] {
    EditDisplay([](DisplayBuffer& record) {
      record.write_attr = ATTR_BLINK | ATTR_INVERSE;
      record.first_column = 5;
    });
  };
  // Values left in write_attr or first_column would carry over into what the menu writes, so it
  // has to clear both before it draws its own text.
  leave_controller_header();
  Tick();  // the link is down: the connection message
  EXPECT_EQ(Shown().write_attr, 0);
  EXPECT_EQ(Shown().first_column, 0);
  EXPECT_EQ(Attrs(0), PLAIN);

  leave_controller_header();
  Tick(KEY_STAR);
  EXPECT_EQ(Shown().write_attr, 0);
  EXPECT_EQ(Shown().first_column, 0);
  EXPECT_EQ(Attrs(1), PLAIN);
  EXPECT_EQ(Attrs(2), PLAIN);
}

TEST_F(MenuScreenTest, StarLeavesTheSetupScreenButDoesNothingInItsSubScreens) {
  // The link is brought up first, since otherwise the check that leaving the menu takes it down
  // would pass without anything happening.
  LinkComesUp();
  OpenSetupMenu();
  Keys({KEY_DOWN, KEY_OK});
  ASSERT_EQ(State(), MS_LANGUAGE);
  Tick(KEY_STAR);
  EXPECT_EQ(State(), MS_LANGUAGE);
  EXPECT_TRUE(status.LinkUp());

  // ESC returns from the list to the setup screen, and "*" is accepted there. With the link
  // dropped, the connection message is drawn within the same tick.
  Keys({KEY_ESC, KEY_STAR});
  EXPECT_EQ(State(), MS_TERMINAL);
  EXPECT_FALSE(status.LinkUp()) << "leaving the setup menu asks for a new connection";
  EXPECT_TRUE(status.TerminalActive());
  EXPECT_EQ(Line(0), "  Connection    ");
}

// ---- Lighting and contrast --------------------------------------------------

TEST_F(MenuScreenTest, LightingStopsAtTenAndIsSavedWhenTheEditorIsLeft) {
  OpenSetupMenu();
  Keys({KEY_UP, KEY_UP, KEY_OK});  // item 3
  ASSERT_EQ(State(), MS_LIGHTING);
  EXPECT_EQ(Attrs(2), "0000000000002220");
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLANK);  // the digits flash

  // The third UP finds the value at its upper limit and leaves it at 10. Each step goes straight
  // into the settings in memory, which is why 10 can be read before OK. Leaving the editor is what
  // writes the file.
  Keys({KEY_UP, KEY_UP, KEY_UP});  // 8 -> 9 -> 10 -> 10
  EXPECT_EQ(settings.Read().lighting, 10);
  EXPECT_EQ(Line(2), "LIGHTING   :100%");
  EXPECT_EQ(Attrs(2), "0000000000002220");

  Tick(KEY_OK);
  EXPECT_EQ(State(), MS_SETUP);
  // The record starts 4 bytes into the stored plaintext, so a field is found at 4 plus its offset
  // in SettingsRecord.
  EXPECT_EQ(test::StoredPlaintext(sandbox.ConfigFile()).at(4 + offsetof(SettingsRecord, lighting)),
            10);
}

TEST_F(MenuScreenTest, ContrastStopsAtZeroAndShowsMinusEight) {
  OpenSetupMenu();
  Keys({KEY_UP, KEY_OK});  // item 4
  ASSERT_EQ(State(), MS_CONTRAST);
  EXPECT_EQ(Attrs(3), "0000000000000220");
  // Eight steps bring the default 8 down to 0, and the ninth must neither wrap round nor go below
  // it.
  for (int i = 0; i < 9; ++i) Tick(KEY_DOWN);  // 8 -> 0, then stays
  EXPECT_EQ(settings.Read().contrast, 0);
  EXPECT_EQ(Line(3), "CONTRAST   : -8 ");
  EXPECT_EQ(Attrs(3), "0000000000000220");

  // ESC saves here just as OK does, because the value was changed in place and there is no old one
  // to return to. The station and baud rate editors differ: there ESC drops the edit.
  Tick(KEY_ESC);
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_EQ(test::StoredPlaintext(sandbox.ConfigFile()).at(4 + offsetof(SettingsRecord, contrast)),
            0);
}

// ---- Station ID and baud rate -----------------------------------------------

TEST_F(MenuScreenTest, TheStationIdWrapsAndEscDropsTheEdit) {
  OpenSetupMenu();
  Tick(KEY_OK);  // item 1
  ASSERT_EQ(State(), MS_STATION_BAUD);
  EXPECT_EQ(Line(0), "STATION ID:    0");
  EXPECT_EQ(Line(1), "BAUDRATE:  9600B");
  EXPECT_EQ(Line(2), BLANK);
  EXPECT_EQ(Line(3), BLANK);
  EXPECT_EQ(Attrs(0), "0000000000000002");
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLOCK);

  // OK copies the station ID into an edit value and DOWN changes that copy. The range is 0 to 8
  // and wraps at both ends, unlike lighting and contrast, which stop at their limits.
  Keys({KEY_OK, KEY_DOWN});  // 0 and DOWN gives 8
  EXPECT_EQ(State(), MS_STATION_EDIT);
  EXPECT_EQ(Line(0), "STATION ID:    8");
  EXPECT_EQ(Attrs(0), "0000000000000002");
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLANK);
  Tick(KEY_UP);  // 8 and UP gives 0
  EXPECT_EQ(Line(0), "STATION ID:    0");
  Keys({KEY_UP, KEY_UP});
  EXPECT_EQ(Line(0), "STATION ID:    2");

  Tick(KEY_ESC);  // the old value comes back
  EXPECT_EQ(State(), MS_STATION_BAUD);
  EXPECT_EQ(Line(0), "STATION ID:    0");
  EXPECT_EQ(settings.Read().station_id, 0);

  // The second OK moves the edited value into the settings in memory. The file is written later,
  // when ESC leaves the station and baud screen.
  Keys({KEY_OK, KEY_DOWN, KEY_OK});  // commit 8
  EXPECT_EQ(State(), MS_STATION_BAUD);
  EXPECT_EQ(settings.Read().station_id, 8);
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLOCK);

  Tick(KEY_ESC);  // leaving the screen saves
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_EQ(
      test::StoredPlaintext(sandbox.ConfigFile()).at(4 + offsetof(SettingsRecord, station_id)), 8);
}

TEST_F(MenuScreenTest, TheBaudRateEditorAlternatesAtEveryUpOrDown) {
  OpenSetupMenu();
  Keys({KEY_OK, KEY_DOWN});  // field 2
  EXPECT_EQ(Selection().menu_field, 2);
  EXPECT_EQ(Attrs(0), PLAIN);
  // Columns 10 to 12 are the places in which the two rates differ: " 96" in 9600 and "192" in
  // 19200. The last two zeros and the B are the same for both and stay plain.
  EXPECT_EQ(Attrs(1), "0000000000222000");
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLOCK);

  Tick(KEY_OK);
  EXPECT_EQ(State(), MS_BAUD_EDIT);
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLANK);
  // There are two rates, so UP and DOWN do the same thing: each press switches to the other one.
  Tick(KEY_UP);
  EXPECT_EQ(Line(1), "BAUDRATE: 19200B");
  Tick(KEY_DOWN);
  EXPECT_EQ(Line(1), "BAUDRATE:  9600B");
  Tick(KEY_DOWN);
  EXPECT_EQ(Line(1), "BAUDRATE: 19200B");
  EXPECT_EQ(Attrs(1), "0000000000222000");
  EXPECT_EQ(settings.Read().baud_index, 0);  // not before OK

  Tick(KEY_OK);
  EXPECT_EQ(State(), MS_STATION_BAUD);
  EXPECT_EQ(settings.Read().baud_index, 1);
  EXPECT_EQ(Shown().cursor_glyph, CURSOR_BLOCK);
}

// A record whose rate index is out of range (made without the store's apply,
// which mends it) shows 9600 baud, and the edit goes on from what is shown.
TEST_F(MenuScreenTest, ADamagedRateIndexIsShownAndEditedAs9600) {
  settings.Modify([](SettingsRecord& record) { record.baud_index = 7; });
  OpenSetupMenu();
  Keys({KEY_OK, KEY_DOWN});  // field 2
  EXPECT_EQ(Line(1), "BAUDRATE:  9600B");
  Tick(KEY_OK);
  // The edit must begin from index 0, the rate on the screen, and not from the stored 7. If the
  // toggle turned 7 into 0, the first key press would appear to do nothing.
  Tick(KEY_UP);
  EXPECT_EQ(Line(1), "BAUDRATE: 19200B") << "the toggle starts from the 9600 shown";
  Tick(KEY_OK);
  EXPECT_EQ(settings.Read().baud_index, 1);
}

// UP and DOWN are the keys that change the field on this screen. The others must leave state and
// display as they are, so whole records are compared before and after.
TEST_F(MenuScreenTest, LeftRightAndDelDoNothingOnTheStationBaudScreen) {
  OpenSetupMenu();
  Tick(KEY_OK);
  const DisplayBuffer before = Shown();
  Keys({KEY_LEFT, KEY_RIGHT, KEY_DEL});
  EXPECT_EQ(State(), MS_STATION_BAUD);
  const DisplayBuffer after = Shown();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
}

// ---- Language list ------------------------------------------------------------

TEST_F(MenuScreenTest, TheLanguageListScrollsDownAndWrapsToTheTop) {
  // The last of the 13 languages is made current so that its check mark appears at the end of the
  // scroll. The list still opens at position 0, not at the current language.
  SetLanguage(12);
  OpenSetupMenu();
  Keys({KEY_DOWN, KEY_OK});
  ASSERT_EQ(State(), MS_LANGUAGE);
  EXPECT_EQ(Line(0), "ENGLISH        \x1B");
  EXPECT_EQ(Line(1), "DEUTSCH         ");
  EXPECT_EQ(Line(2), FRANCAIS + "        ");
  EXPECT_EQ(Line(3), "ESPA\xD1OL        \x1C");
  EXPECT_EQ(Attrs(0), "2222222222222220");  // the arrows never flash
  EXPECT_EQ(Attrs(3), PLAIN);

  // The cursor first walks down the four lines, then pushes the window along. At position 12 the
  // window shows 9 to 12, with the cursor on the bottom line.
  for (int i = 0; i < 12; ++i) Tick(KEY_DOWN);
  EXPECT_EQ(Selection().list_pos, 12);
  EXPECT_EQ(Line(0), TURKCE + "         \x1B");
  EXPECT_EQ(Line(1), "MAGYAR          ");
  EXPECT_EQ(Line(2), "CESKY           ");
  EXPECT_EQ(Line(3), "RUSSKIJ      \xA0 \x1C");  // the check mark of the current language
  EXPECT_EQ(Attrs(3), "2222222222222220");
  EXPECT_EQ(Attrs(0), PLAIN);
  EXPECT_EQ(CharsetAt(1, 0), CHARSET_BASE);  // names are in the base set

  // From 12 the position wraps to 0, and the window must jump back to the top with it.
  Tick(KEY_DOWN);
  EXPECT_EQ(Line(0), "ENGLISH        \x1B");
  EXPECT_EQ(Line(3), "ESPA\xD1OL        \x1C");
  EXPECT_EQ(Attrs(0), "2222222222222220");
}

TEST_F(MenuScreenTest, TheLanguageListScrollsUpFromTheTopToTheLastLanguage) {
  OpenSetupMenu();
  // UP at position 0 wraps to 12 and places the window on 9 to 12. No check mark appears beside
  // the last name, because the current language is still English.
  Keys({KEY_DOWN, KEY_OK, KEY_UP});
  EXPECT_EQ(Selection().list_pos, 12);
  EXPECT_EQ(Line(0), TURKCE + "         \x1B");
  EXPECT_EQ(Line(3), "RUSSKIJ        \x1C");
  EXPECT_EQ(Attrs(3), "2222222222222220");

  Keys({KEY_UP, KEY_UP, KEY_UP});  // the cursor climbs to the top line, the window stays
  EXPECT_EQ(Line(0), TURKCE + "         \x1B");
  EXPECT_EQ(Attrs(0), "2222222222222220");
  Tick(KEY_UP);  // now the window scrolls
  EXPECT_EQ(Line(0), "POLSKI         \x1B");
  EXPECT_EQ(Line(1), TURKCE + "          ");
  EXPECT_EQ(Attrs(0), "2222222222222220");
}

TEST_F(MenuScreenTest, GermanChosenInTheListIsShownAndSavedWhenTheListIsLeft) {
  OpenSetupMenu();
  // The first DOWN and OK open the list from item 2. The second pair moves to position 1 and
  // selects it, which changes the settings and redraws the list without leaving it.
  Keys({KEY_DOWN, KEY_OK, KEY_DOWN, KEY_OK});
  EXPECT_EQ(settings.Read().language, 1);
  EXPECT_EQ(Line(1), "DEUTSCH      \xA0  ");
  EXPECT_EQ(Line(0), "ENGLISH        \x1B");  // the check mark has moved

  // ESC saves the settings and draws the setup screen, whose texts already come from the newly
  // chosen language.
  Tick(KEY_ESC);
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_EQ(Line(1), "MEN\xDCSPRACHE...  ");
  EXPECT_EQ(Line(2), "BELEUCHTUNG: 80%");
  EXPECT_EQ(test::StoredPlaintext(sandbox.ConfigFile()).at(4 + offsetof(SettingsRecord, language)),
            1);
}

// ---- Operating-system screen ------------------------------------------------

TEST_F(MenuScreenTest, TheOperatingSystemScreenShowsVersionBuildAndChecksum) {
  OpenSetupMenu();
  Tick(KEY_ALT_DEL);
  ASSERT_EQ(State(), MS_OS_INFO);
  EXPECT_EQ(Line(0), "OS : 1.01.103   ");
  EXPECT_EQ(Line(1), "CRC: 0          ");
  EXPECT_EQ(Line(2), BLANK);
  EXPECT_EQ(Line(3), BLANK);
  for (int line = 0; line < 4; ++line) EXPECT_EQ(Attrs(line), PLAIN) << line;

  // OK returns without drawing; the setup screen comes at the next tick.
  Tick(KEY_OK);
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_EQ(Line(0), "OS : 1.01.103   ");
  // The transition out of this screen has a handler that draws nothing. In MS_SETUP a tick without
  // a key draws the menu, so the old text remains for just one tick.
  Tick();
  EXPECT_EQ(Line(0), "COM...          ");
}

struct BuildCase {
  std::uint16_t build;
  const char* line;
};

void PrintTo(const BuildCase& c, std::ostream* out) {
  *out << c.build;
}

// MenuTest already derives from ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would add a second Test base.
class OsBuildTest : public test::MenuTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(OsBuildTest, ABuildNumberFillsItsThreePlacesAndALongerOneRunsOn) {
  const std::uint16_t build = GetParam().build;
  settings.Modify([build](SettingsRecord& record) { record.os_build = build; });
  OpenSetupMenu();
  Tick(KEY_ALT_DEL);
  EXPECT_EQ(Line(0), GetParam().line);
}

// Numbers below 1000 are padded with zeros to three places: 7 becomes 007. The text before the
// number takes 10 columns, so even 65535, the largest 16-bit value, ends in column 14 and fits the
// line.
INSTANTIATE_TEST_SUITE_P(
    Builds, OsBuildTest,
    ::testing::Values(BuildCase{0, "OS : 1.01.000   "}, BuildCase{7, "OS : 1.01.007   "},
                      BuildCase{42, "OS : 1.01.042   "}, BuildCase{999, "OS : 1.01.999   "},
                      BuildCase{1000, "OS : 1.01.1000  "}, BuildCase{65535, "OS : 1.01.65535 "}));

// ---- Texts ------------------------------------------------------------------

TEST_F(MenuScreenTest, MenuTextAboveLineSixGivesLineZeroOfItsLanguage) {
  EXPECT_EQ(Text(MenuTextIn(1, 7)), "MEN\xDCSPRACHE...  ");
  EXPECT_EQ(Text(MenuTextIn(1, 255)), "MEN\xDCSPRACHE...  ");
  EXPECT_EQ(Text(MenuTextIn(1, 6)), "TEILNEHMER ID:  ");
  EXPECT_EQ(MenuTextIn(1, 6)[16], 0);  // every line ends with a 0
  EXPECT_EQ(Text(MenuTextIn(13, 6)), Text(MenuTextIn(0, 6)))
      << "a language outside 0..12 is English";
}

TEST_F(MenuScreenTest, TheMenuTextsKeepTheirSingleByteLetters) {
  EXPECT_EQ(Text(MenuTextIn(3, 3)), " La conexi\xF3n    ");
  EXPECT_EQ(Text(MenuTextIn(10, 2)), "MEGVIL\xC1G\xCDT.:    ");
  EXPECT_EQ(Text(MenuTextIn(10, 6)), "\xC1LLOM\xC1SSZ. ID:  ");
  // These Russian texts have 14 codes followed by two zeros instead of spaces, so the expected
  // string needs its explicit length of 16.
  EXPECT_EQ(Text(MenuTextIn(12, 0)),
            std::string("\xCC\xC5\xCD\x98 \xDF\xC7\xDB\xCA\xCE\xC2...\0\0", 16));
  EXPECT_EQ(Text(MenuTextIn(12, 6)), std::string("ID \xD1\xD2\xC0\xCD\xD6\xC8\xC8   :\0\0", 16));
  EXPECT_EQ(Text(LANGUAGE_NAMES[5].data()), "PORTUGU\xCAS       ");
}

}  // namespace
}  // namespace kx7
