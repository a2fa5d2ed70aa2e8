// The pieces of kx7-term below the screen: the key map, the display as text,
// UTF-8, the command line and the PNG snapshot.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "panel/keys.h"
#include "term/png_file.h"
#include "term/status_rows.h"
#include "term/term_keys.h"
#include "term/term_options.h"
#include "term/term_view.h"

namespace kx7 {
namespace {

// The mapping is many to one. The digits 1 to 9 act as a keypad, each giving the panel key of the
// navigation key printed at its place: 7 is Home and so DEL, 1 is End and so ESC, 3 is PageDown
// and so STAR. F1 and F10 must give KEY_NONE, so they never reach the panel as a key.
TEST(TermKeys, EveryPcKeyReachesItsPanelKey) {
  struct Case {
    PcKey pc;
    std::uint8_t code;
  };
  const Case cases[] = {
      {PcKey::LEFT, KEY_LEFT},    {PcKey::RIGHT, KEY_RIGHT}, {PcKey::UP, KEY_UP},
      {PcKey::DOWN, KEY_DOWN},    {PcKey::ENTER, KEY_OK},    {PcKey::KEYPAD_CENTRE, KEY_OK},
      {PcKey::ESCAPE, KEY_ESC},   {PcKey::END, KEY_ESC},     {PcKey::DELETE, KEY_DEL},
      {PcKey::HOME, KEY_DEL},     {PcKey::PAGE_UP, KEY_ALT}, {PcKey::PAGE_DOWN, KEY_STAR},
      {PcKey::STAR, KEY_STAR},    {PcKey::DIGIT7, KEY_DEL},  {PcKey::DIGIT8, KEY_UP},
      {PcKey::DIGIT9, KEY_ALT},   {PcKey::DIGIT4, KEY_LEFT}, {PcKey::DIGIT5, KEY_OK},
      {PcKey::DIGIT6, KEY_RIGHT}, {PcKey::DIGIT1, KEY_ESC},  {PcKey::DIGIT2, KEY_DOWN},
      {PcKey::DIGIT3, KEY_STAR},  {PcKey::F2, KEY_ALT_DEL},  {PcKey::F3, KEY_ESC_ALT},
      {PcKey::F1, KEY_NONE},      {PcKey::F10, KEY_NONE},    {PcKey::NONE, KEY_NONE},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the PC key's number, which tells the rows apart even where
    // several expect the same panel code.
    EXPECT_EQ(PanelKeyForPcKey(c.pc), c.code) << static_cast<int>(c.pc);
  }
}

TEST(TermKeys, ScriptNamesAreThePanelsAndGoBothWays) {
  // Each code goes to its name and back, so two of these keys sharing a name would fail here.
  for (const std::uint8_t code : {KEY_LEFT, KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_ESC, KEY_OK, KEY_DEL,
                                  KEY_ALT, KEY_ALT_DEL, KEY_STAR, KEY_ESC_ALT}) {
    const std::string_view name = PanelKeyName(code);
    EXPECT_EQ(PanelKeyByName(name), code) << name;
  }
  EXPECT_EQ(PanelKeyName(KEY_ALT_DEL), "ALT+DEL");
  // Lower case is accepted on the way in, but the order of a chord is part of its name: "ALT+ESC"
  // is refused although "ESC+ALT" is known. "ENTER" is the PC key's name, not the panel's, and is
  // refused too.
  EXPECT_EQ(PanelKeyByName("esc+alt"), KEY_ESC_ALT);
  EXPECT_FALSE(PanelKeyByName("ALT+ESC"));
  EXPECT_FALSE(PanelKeyByName("ENTER"));
  EXPECT_FALSE(PanelKeyByName(""));
}

DisplayBuffer Buffer() {
  DisplayBuffer buffer{};
  buffer.capacity = DISPLAY_CELLS;
  // Spaces with no attributes make a blank page, so a test sets only the cells it is about.
  for (DisplayCell& cell : buffer.cells) cell = {' ', 0};
  return buffer;
}

TEST(TermView, ShowsInverseBlinkAndTheColumnOffsetAsTheWindowDoes) {
  DisplayBuffer buffer = Buffer();
  buffer.cells[0] = {'A', ATTR_INVERSE};
  buffer.cells[1] = {'B', ATTR_BLINK};
  // The character set sits in the attribute, above ATTR_CHARSET_SHIFT, and decides what the code
  // byte means: 0xC4 is Д only together with CHARSET_CYRILLIC.
  buffer.cells[2] = {0xC4, CHARSET_CYRILLIC << ATTR_CHARSET_SHIFT};  // Д
  buffer.cells[3] = {0xE0, CHARSET_CYRILLIC << ATTR_CHARSET_SHIFT};  // а, a Latin-looking glyph
  buffer.cursor_glyph = CURSOR_BLOCK;
  buffer.blink_countdown = 1;
  // ShownCells gives the picture for one moment, so it is called again after each change to the
  // buffer. With the countdown at 1 the blinking cell still shows its own B.
  ViewCells cells = ShownCells(buffer);
  EXPECT_EQ(cells[0][0].character, U'A');
  EXPECT_TRUE(cells[0][0].inverse);
  EXPECT_EQ(cells[0][1].character, U'B');
  EXPECT_FALSE(cells[0][1].inverse);
  EXPECT_EQ(cells[0][2].character, U'Д');
  // The expected letter is the Cyrillic one, U+0430. A Latin a looks the same but would not
  // compare equal.
  EXPECT_EQ(cells[0][3].character, U'а');
  // The off tick of the blink cycle shows the cursor glyph in blinking cells
  // only; the text of scripts keeps the cell's own character.
  buffer.blink_countdown = 0;
  cells = ShownCells(buffer);
  EXPECT_NE(cells[0][1].character, U'B');
  EXPECT_EQ(cells[0][0].character, U'A');
  EXPECT_EQ(CellText(buffer)[0].substr(0, 4), U"ABДа");

  // A column offset moves every line's window; past the 64th cell is empty.
  buffer.first_column = 2;
  buffer.cells[63] = {'Z', 0};
  cells = ShownCells(buffer);
  EXPECT_EQ(cells[0][0].character, U'Д');
  EXPECT_EQ(cells[3][13].character, U'Z');
  EXPECT_EQ(cells[3][14].character, U' ');
  // The text for scripts moves with the column offset as well; only the blink is left out of it.
  EXPECT_EQ(CellText(buffer)[3][13], U'Z');
}

TEST(TermView, Utf8GoesBothWaysAndMarksWhatIsMalformed) {
  // One character or more of each UTF-8 length, from one byte (A) to four (the emoji).
  const std::u32string text = U"A°Д€😀";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  // Fixed bytes are needed besides the round trip, which would also pass if both directions were
  // wrong in the same way.
  EXPECT_EQ(ToUtf8(U"°"), "\xC2\xB0");
  struct Case {
    std::string_view bytes;
    std::u32string decoded;
  };
  // Each byte of a malformed sequence gives its own U+FFFD, so the three bytes of a surrogate give
  // three marks, not one. The literal "\x80" "a" is split because a is a hex digit and would
  // otherwise be read as part of the escape.
  const Case malformed[] = {
      {"\xC0\x80", U"\uFFFD\uFFFD"},  // overlong NUL
      {"\x80"
       "a",
       U"\uFFFDa"},                                       // a lone continuation byte
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"a\xE2\x82", U"a\uFFFD\uFFFD"},                    // cut short
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const Case& c : malformed) {
    // Starts as the opposite of the expected answer, here and in the valid case below, so a
    // decoder that never writes the flag fails.
    bool valid = true;
    EXPECT_EQ(FromUtf8(c.bytes, &valid), c.decoded);
    EXPECT_FALSE(valid);
  }
  bool valid = false;
  FromUtf8("plain", &valid);
  EXPECT_TRUE(valid);
}

TEST(TermOptions, ParsesAndRefuses) {
  struct Case {
    std::vector<const char*> arguments;
    OptionsOutcome outcome;
    // For a BAD outcome `error` is only a part of the message to look for; the other outcomes
    // leave it empty.
    std::string_view port, script, junit, error;
    bool demo;
  };
  const Case cases[] = {
      {{}, OptionsOutcome::RUN, "", "", "", "", false},
      {{"--demo"}, OptionsOutcome::RUN, "", "", "", "", true},
      {{"--port", "/dev/ttyUSB0"}, OptionsOutcome::RUN, "/dev/ttyUSB0", "", "", "", false},
      {{"--port=/dev/ttyS1", "--script", "-"},
       OptionsOutcome::RUN,
       "/dev/ttyS1",
       "-",
       "",
       "",
       false},
      {{"--demo", "--script=a.kx7", "--junit", "r.xml"},
       OptionsOutcome::RUN,
       "",
       "a.kx7",
       "r.xml",
       "",
       true},
      {{"--help", "--bogus"}, OptionsOutcome::HELP, "", "", "", "", false},
      {{"--version"}, OptionsOutcome::VERSION, "", "", "", "", false},
      {{"--list-ports"}, OptionsOutcome::LIST_PORTS, "", "", "", "", false},
      // The same targets as the window's: COMn, a network target.
      {{"--port", "com3"}, OptionsOutcome::RUN, "COM3", "", "", "", false},
      {{"--port=rfc2217://host-1:4001"},
       OptionsOutcome::RUN,
       "rfc2217://host-1:4001",
       "",
       "",
       "",
       false},
      {{"--port", "tcp://10.0.0.5:2000"},
       OptionsOutcome::RUN,
       "tcp://10.0.0.5:2000",
       "",
       "",
       "",
       false},
      {{"--port", "ttyUSB0"}, OptionsOutcome::BAD, "", "", "", "'ttyUSB0' names no port", false},
      {{"--port", "tcp://h"}, OptionsOutcome::BAD, "", "", "", "the port is missing", false},
      {{"--bogus"}, OptionsOutcome::BAD, "", "", "", "unknown option '--bogus'", false},
      {{"--port"},
       OptionsOutcome::BAD,
       "",
       "",
       "",
       "option '--port' needs a value (DEVICE)",
       false},
      {{"--script="},
       OptionsOutcome::BAD,
       "",
       "",
       "",
       "option '--script' needs a value (FILE)",
       false},
      {{"--demo", "--port", "/dev/x"},
       OptionsOutcome::BAD,
       "",
       "",
       "",
       "exclude each other",
       false},
      {{"--junit", "r.xml"}, OptionsOutcome::BAD, "", "", "", "give --script", false},
  };
  for (const Case& c : cases) {
    // The program's name comes first, as in main. Unlike main's argv, the vector has no null
    // pointer at its end, so the parser must stop by the count; the lone "--port" case depends on
    // that.
    std::vector<const char*> argv{"kx7-term"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const TermOptionsResult result = ParseTermOptions(static_cast<int>(argv.size()), argv.data());
    const std::string shown = argv.size() > 1 ? argv[1] : "(none)";
    EXPECT_EQ(result.outcome, c.outcome) << shown;
    if (c.outcome == OptionsOutcome::BAD) {
      EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
      continue;
    }
    // HELP, VERSION and LIST_PORTS are checked by their outcome alone; the option values matter
    // only for a run.
    if (c.outcome != OptionsOutcome::RUN) continue;
    EXPECT_EQ(result.options.port, c.port) << shown;
    EXPECT_EQ(result.options.script, c.script) << shown;
    EXPECT_EQ(result.options.junit, c.junit) << shown;
    EXPECT_EQ(result.options.demo, c.demo) << shown;
  }
}

TEST(TermSnapshot, WritesEveryPixelAndSaysWhyItCannot) {
  DisplayImage image{};
  for (std::size_t at = 0; at < image.pixels.size(); ++at) {
    // Red and green together hold the low 16 bits of the index and blue varies at another pace, so
    // shifted pixels or swapped channels show up. Pixel 300 is red 44, green 1, blue 52 (2100
    // modulo 256).
    image.pixels[at] = RgbColour(static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                                 static_cast<std::uint8_t>(at * 7));
  }
  // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/kx7-png-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/page.png";
  const Outcome written = WriteDisplayPng(image, path);
  ASSERT_TRUE(written.ok()) << written.text;

  png_image read{};
  // libpng's simplified API needs the version set before the first call and refuses the image
  // otherwise.
  read.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&read, path.c_str()), 0);
  EXPECT_EQ(read.width, static_cast<unsigned>(LCD_IMAGE_WIDTH));
  EXPECT_EQ(read.height, static_cast<unsigned>(LCD_IMAGE_HEIGHT));
  // Set between begin and finish: it asks for three bytes a pixel, and PNG_IMAGE_SIZE below works
  // out the buffer from it.
  read.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(read));
  // A row stride of 0 means rows packed without gaps, which the index at * 3 below relies on.
  ASSERT_NE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr), 0);
  for (std::size_t at = 0; at < image.pixels.size(); ++at) {
    ASSERT_EQ(RgbColour(pixels[at * 3], pixels[at * 3 + 1], pixels[at * 3 + 2]), image.pixels[at])
        << "pixel " << at;
  }
  // The picture goes first, because the folder can be removed at the end only when it is empty.
  std::remove(path.c_str());

  const std::string missing = std::string(folder) + "/no/such/folder/page.png";
  const Outcome refused = WriteDisplayPng(image, missing);
  // The error code and the text are both checked: the text must name the folder that is missing,
  // not just the file.
  EXPECT_EQ(refused.error, std::errc::no_such_file_or_directory);
  EXPECT_NE(refused.text.find(std::string(folder) + "/no/such/folder/: No such file or directory"),
            std::string::npos)
      << refused.text;
  std::remove(folder);
}

TEST(StatusRows, WrapAtSpacesAndCutOnlyWordsLongerThanARow) {
  // At width 30 "cannot open /dev/ttyUSB0:" takes 25 columns and " Resource" would make 34, so the
  // row ends there. At width 10 the long path starts a row of its own and is cut every 10
  // characters. Empty text still gives one empty row.
  const struct {
    const char* text;
    std::size_t width;
    std::vector<std::string> rows;
  } cases[] = {
      {"connected at 9600 baud", 80, {"connected at 9600 baud"}},
      {"cannot open /dev/ttyUSB0: Resource temporarily unavailable",
       30,
       {"cannot open /dev/ttyUSB0:", "Resource temporarily", "unavailable"}},
      {"a /dev/serial/by-id/usb-ABCDEFGH x",
       10,
       {"a", "/dev/seria", "l/by-id/us", "b-ABCDEFGH", "x"}},
      // A code point is one column, however many bytes it has.
      {"Давление норма", 8, {"Давление", "норма"}},
      {"", 10, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.rows) << c.text;
}

TEST(StatusRows, EveryPartWholeAndTheStateFirstWhenRowsAreShort) {
  StatusLine line;
  line.port = "COM1 = /dev/ttyUSB0, station 0";
  line.state = "cannot open /dev/ttyUSB0 (COM1): Device or resource busy";
  line.advice =
      "It is in use by another program (minicom, process 4711): close that program, or start "
      "kx7-term with another device (kx7-term DEVICE).";
  const std::vector<SaidLine> said{{1, "the device /dev/ttyUSB0 is back"}};
  const auto texts = [](const std::vector<StatusRow>& rows) {
    std::vector<std::string> all;
    for (const StatusRow& row : rows) all.push_back(row.text);
    return all;
  };
  // Room enough: the message, the port, the state, the fix in two rows.
  std::vector<StatusRow> rows = StatusRows(line, said, 78, 12);
  // The first advice row is 76 columns long; " or" would make it 79, over the 78 allowed, so the
  // word moves down.
  EXPECT_EQ(texts(rows), (std::vector<std::string>{
                             "last message: the device /dev/ttyUSB0 is back",
                             "COM1 = /dev/ttyUSB0, station 0",
                             "cannot open /dev/ttyUSB0 (COM1): Device or resource busy",
                             "It is in use by another program (minicom, process 4711): close that "
                             "program,",
                             "or start kx7-term with another device (kx7-term DEVICE).",
                         }));
  EXPECT_EQ(rows.front().kind, RowKind::MESSAGE);
  EXPECT_EQ(rows.back().kind, RowKind::THIRD);
  // Four rows: each part keeps one, the fix is shortened and says so.
  rows = StatusRows(line, said, 78, 4);
  // An ASSERT, since the lines below index the rows. The whole text needs five rows, so with four
  // the second advice row has to go.
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[2].text, line.state);
  EXPECT_TRUE(rows[3].text.ends_with("...")) << rows[3].text;
  // The dots count towards the width. The advice is plain ASCII, so its bytes equal its columns.
  EXPECT_LE(rows[3].text.size(), 78U);
  // One row: the state alone.
  rows = StatusRows(line, said, 78, 1);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].kind, RowKind::STATE);
  // A message the state already shows is not said twice.
  rows = StatusRows(line, {{2, line.state + ". " + line.advice}}, 78, 12);
  // The message here is the state and the advice run together, so it is dropped without being
  // equal to the state, even though twelve rows leave room for it.
  EXPECT_NE(rows.front().kind, RowKind::MESSAGE);
}

}  // namespace
}  // namespace kx7
