// fontgen: turns the display font source (resources/font/kx7_font.txt) into
// the C++ definitions of GLYPH_TABLE (src/display/font/glyph_table.h) and of the
// character each glyph shows (src/display/font/glyph_characters.h).
//
// The font source holds one entry per glyph, in index order 0..363: a header
// line "glyph <index> <what it shows>" followed by 16 dot rows of exactly 8
// characters, '#' for a set dot and '.' for a clear one, row 0 at the top.
// Lines starting with ';' are comments; empty lines may stand between entries.
//
// The source is checked strictly: every fault is reported as file:line with
// what is wrong, and nothing is written unless the whole font is sound. The
// glyphs whose dots the display fixes (the empty glyphs 0 and 32, the capital
// A of glyph 65 and the full block of glyph 168) are checked as well, so a
// build with a damaged font fails here and not on the screen.
//
// The header's first word is the character the glyph shows: one Unicode
// character in UTF-8 (further combining marks after it are dropped: the text
// keeps the base letter), or one of the named forms of NAMED_CHARACTERS for
// glyphs whose character cannot be written plainly. A glyph is alphanumeric
// when its name (the words after the character, up to a note in brackets)
// holds the word LETTER or DIGIT.
//
// The table packs each glyph into 16 dot bytes: bytes 0..7 are dot columns
// 0..7 of the upper half (rows 0..7), bytes 8..15 those of the lower half
// (rows 8..15); in each byte bit 0 is the top row of its half.
//
// Usage: fontgen <font source> <output .cpp>
// Exit status: 0 written, 1 the font source is faulty, 2 usage or file error.
// A single-threaded command-line tool.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "display/font/glyph_characters.h"
#include "display/font/glyph_table.h"

namespace {

constexpr int GLYPH_COUNT = kx7::GLYPH_COUNT;
constexpr int GLYPH_WIDTH = 8;
constexpr int GLYPH_HEIGHT = 16;
constexpr int ROWS_PER_HALF = 8;
constexpr std::size_t DOT_BYTES = sizeof(kx7::GlyphEntry::dots);
constexpr char SET_DOT = '#';
constexpr char CLEAR_DOT = '.';
constexpr char COMMENT_MARK = ';';
constexpr std::string_view HEADER_WORD = "glyph";
// After this many faults the rest of the file is not worth reading.
constexpr std::size_t MAX_REPORTED_FAULTS = 20;

using DotBytes = std::array<std::uint8_t, DOT_BYTES>;

// Characters a header names in brackets because they do not print.
struct NamedCharacter {
  std::string_view name;
  char32_t character;
};
constexpr std::array<NamedCharacter, 3> NAMED_CHARACTERS = {{
    {"(none)", U' '},  // the empty glyph
    {"(space)", U' '},
    {"(soft hyphen)", U'-'},  // drawn as a short dash, so the text shows one
}};

struct Glyph {
  int index = 0;
  int header_line = 0;
  std::string description;
  char32_t character = U' ';
  bool alphanumeric = false;
  std::array<std::string, GLYPH_HEIGHT> rows;
  DotBytes dots{};
};

// The glyphs whose dots are fixed by the device.
struct FixedGlyph {
  int index;
  std::string_view what;
  DotBytes dots;
};

constexpr std::array<FixedGlyph, 4> FIXED_GLYPHS = {{
    {0, "empty", {}},
    {32, "empty (the space)", {}},
    {65,
     "the capital A that sets the style of the font",
     {0x00, 0xE0, 0xF0, 0x18, 0x0C, 0x18, 0xF0, 0xE0, 0x00, 0x0F, 0x0F, 0x01, 0x01, 0x01, 0x0F,
      0x0F}},
    {168,
     "the full block",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF}},
}};

class FaultList {
 public:
  explicit FaultList(std::string path) : path_(std::move(path)) {}

  void Add(int line, const std::string& message) {
    if (count_ < MAX_REPORTED_FAULTS) {
      std::cerr << path_ << ':' << std::max(line, 1) << ": " << message << '\n';
    }
    ++count_;
  }
  [[nodiscard]] bool Full() const { return count_ >= MAX_REPORTED_FAULTS; }
  [[nodiscard]] std::size_t Count() const { return count_; }

 private:
  std::string path_;
  std::size_t count_ = 0;
};

// A piece of a faulty line for a message: control characters and bytes
// outside ASCII become '?', so that a damaged file cannot garble the terminal.
std::string Excerpt(std::string_view line) {
  constexpr std::size_t MAX_SHOWN = 40;
  std::string text;
  for (const char c : line.substr(0, MAX_SHOWN)) {
    text += (c >= 0x20 && c <= 0x7E) ? c : '?';
  }
  if (line.size() > MAX_SHOWN) {
    text += "...";
  }
  return text;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Packs 16 checked rows (8 characters of '#' or '.' each) into the dot bytes
// of the table.
DotBytes PackRows(const std::array<std::string, GLYPH_HEIGHT>& rows) {
  DotBytes dots{};
  for (int row = 0; row < GLYPH_HEIGHT; ++row) {
    const int half = row / ROWS_PER_HALF;
    const int bit = row % ROWS_PER_HALF;
    for (int column = 0; column < GLYPH_WIDTH; ++column) {
      if (rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == SET_DOT) {
        const auto byte = static_cast<std::size_t>(half * GLYPH_WIDTH + column);
        dots[byte] = static_cast<std::uint8_t>(dots[byte] | (1U << bit));
      }
    }
  }
  return dots;
}

std::string HexBytes(const DotBytes& dots) {
  std::string text;
  char buffer[8];
  for (std::size_t i = 0; i < dots.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%s0x%02X", i == 0 ? "" : " ",
                  static_cast<unsigned>(dots[i]));
    text += buffer;
  }
  return text;
}

// Checks one dot row; returns the fault or nothing.
std::optional<std::string> CheckRow(std::string_view row) {
  if (row.size() != static_cast<std::size_t>(GLYPH_WIDTH)) {
    return "has " + std::to_string(row.size()) +
           " characters; a dot row has exactly 8 ('#' set, '.' clear)";
  }
  for (std::size_t column = 0; column < row.size(); ++column) {
    const char c = row[column];
    if (c != SET_DOT && c != CLEAR_DOT) {
      std::string shown =
          (c >= 0x21 && c <= 0x7E) ? std::string("'") + c + "'" : "a blank or non-ASCII character";
      return "has " + shown + " in column " + std::to_string(column) +
             "; only '#' (set dot) and '.' (clear dot) are allowed";
    }
  }
  return std::nullopt;
}

// Decodes the UTF-8 character at the start of `text`; nothing when the bytes
// there are not a well-formed character.
std::optional<std::pair<char32_t, std::size_t>> DecodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  constexpr char32_t SHORTEST_FORM[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < SHORTEST_FORM[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return std::pair{value, length};
}

bool HasWord(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const bool ends = at + word.size() == text.size() || text[at + word.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// Reads the character a header names and whether the glyph is a letter or a
// digit; reports and returns false when the character is not readable.
bool ParseCharacter(std::string_view description, int line_number, Glyph& glyph,
                    FaultList& faults) {
  std::size_t used = 0;
  const auto named = std::find_if(
      NAMED_CHARACTERS.begin(), NAMED_CHARACTERS.end(),
      [&](const NamedCharacter& n) { return description.substr(0, n.name.size()) == n.name; });
  if (named != NAMED_CHARACTERS.end()) {
    glyph.character = named->character;
    used = named->name.size();
  } else if (description.front() == '(' && description.size() > 1 && description[1] != ' ' &&
             description[1] != '\t') {
    // A bracket followed by a word is a named form; the bracket alone is glyph 40's own character.
    faults.Add(line_number,
               "glyph " + std::to_string(glyph.index) + " names its character as \"" +
                   Excerpt(description.substr(0, description.find_first_of(" \t"))) +
                   "\"; write the character itself or one of (none), (space), (soft hyphen)");
    return false;
  } else {
    const auto decoded = DecodeUtf8(description);
    if (!decoded || decoded->first < 0x20 || decoded->first == 0x7F) {
      faults.Add(
          line_number,
          "glyph " + std::to_string(glyph.index) +
              ": the character after the index is not a printable character in UTF-8; save the "
              "font source as UTF-8");
      return false;
    }
    glyph.character = decoded->first;
    used = description.find_first_of(" \t");
  }
  std::string_view name = used < description.size() ? description.substr(used) : std::string_view{};
  name = name.substr(0, name.find("  ("));
  glyph.alphanumeric = HasWord(name, "LETTER") || HasWord(name, "DIGIT");
  return true;
}

// Parses "glyph <index> <description>"; reports and returns false when the
// line is not such a header.
bool ParseHeader(std::string_view line, int line_number, int expected_index, Glyph& glyph,
                 FaultList& faults) {
  const std::string expected = "expected the header of glyph " + std::to_string(expected_index) +
                               " (\"glyph " + std::to_string(expected_index) +
                               " <character and name>\")";
  if (line.substr(0, HEADER_WORD.size()) != HEADER_WORD || line.size() == HEADER_WORD.size() ||
      (line[HEADER_WORD.size()] != ' ' && line[HEADER_WORD.size()] != '\t')) {
    faults.Add(line_number, expected + ", found \"" + Excerpt(line) + "\"");
    return false;
  }
  std::string_view rest = line.substr(HEADER_WORD.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  int index = -1;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
  const bool ends_well = end == rest.data() + rest.size() || *end == ' ' || *end == '\t';
  if (error != std::errc() || !ends_well || index < 0) {
    faults.Add(line_number, expected + "; the glyph index is missing or not a decimal number");
    return false;
  }
  if (index != expected_index) {
    faults.Add(line_number, "glyph " + std::to_string(index) +
                                " is out of order: the entries run from 0 to 363 " +
                                "without gaps, and glyph " + std::to_string(expected_index) +
                                " comes here");
    return false;
  }
  std::string_view description = rest.substr(static_cast<std::size_t>(end - rest.data()));
  description.remove_prefix(std::min(description.find_first_not_of(" \t"), description.size()));
  while (!description.empty() && (description.back() == ' ' || description.back() == '\t')) {
    description.remove_suffix(1);
  }
  if (description.empty()) {
    faults.Add(line_number,
               "glyph " + std::to_string(index) +
                   " does not say what it shows; write the character and its name after the index");
    return false;
  }
  glyph.index = index;
  glyph.header_line = line_number;
  glyph.description = std::string(description);
  return ParseCharacter(description, line_number, glyph, faults);
}

// Reads and checks the whole font source. Returns the glyphs when the font is
// sound, nothing after reporting its faults.
std::optional<std::vector<Glyph>> ReadFont(std::istream& in, FaultList& faults) {
  std::vector<Glyph> glyphs;
  glyphs.reserve(GLYPH_COUNT);
  Glyph current;
  bool in_glyph = false;  // a header was read; its rows are being collected
  int rows_read = 0;
  int line_number = 0;
  std::string line;
  bool faulty = false;
  bool reported_extra = false;

  while (std::getline(in, line) && !faults.Full()) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // a file saved with Windows line endings reads the same
    }
    if (!line.empty() && line.front() == COMMENT_MARK) {
      continue;
    }
    if (in_glyph) {
      if (IsBlank(line) || line.substr(0, HEADER_WORD.size()) == HEADER_WORD) {
        faults.Add(line_number, "glyph " + std::to_string(current.index) + " has only " +
                                    std::to_string(rows_read) +
                                    " dot rows; each glyph has exactly 16");
        faulty = true;
        in_glyph = false;
        glyphs.push_back(current);  // keeps the following entries' indices in step
        if (IsBlank(line)) {
          continue;
        }
        // The line is the next header: fall through and read it as such.
      } else {
        if (const auto fault = CheckRow(line)) {
          faults.Add(line_number, "glyph " + std::to_string(current.index) + ", dot row " +
                                      std::to_string(rows_read) + " " + *fault);
          faulty = true;
        }
        current.rows[static_cast<std::size_t>(rows_read)] = line;
        if (++rows_read == GLYPH_HEIGHT) {
          in_glyph = false;
          glyphs.push_back(current);
        }
        continue;
      }
    }
    if (IsBlank(line)) {
      continue;
    }
    const int expected_index = static_cast<int>(glyphs.size());
    if (glyphs.size() == static_cast<std::size_t>(GLYPH_COUNT)) {
      if (!reported_extra) {
        faults.Add(line_number, "text after the last glyph (363); the font has exactly 364 glyphs");
        reported_extra = true;
      }
      faulty = true;
      continue;
    }
    current = Glyph{};
    if (!ParseHeader(line, line_number, expected_index, current, faults)) {
      // Without a trustworthy header the following rows cannot be placed;
      // one fault is enough.
      return std::nullopt;
    }
    in_glyph = true;
    rows_read = 0;
  }
  if (faults.Full()) {
    return std::nullopt;
  }
  if (in_glyph) {
    faults.Add(line_number, "the file ends inside glyph " + std::to_string(current.index) +
                                " after " + std::to_string(rows_read) + " of its 16 dot rows");
    return std::nullopt;
  }
  if (glyphs.size() != static_cast<std::size_t>(GLYPH_COUNT)) {
    faults.Add(line_number, "the file ends after " + std::to_string(glyphs.size()) +
                                " glyphs; the font needs exactly 364 (glyphs 0 to 363)");
    return std::nullopt;
  }
  if (faulty) {
    return std::nullopt;
  }
  for (Glyph& glyph : glyphs) {
    glyph.dots = PackRows(glyph.rows);
  }
  return glyphs;
}

bool CheckFixedGlyphs(const std::vector<Glyph>& glyphs, FaultList& faults) {
  bool sound = true;
  for (const FixedGlyph& fixed : FIXED_GLYPHS) {
    const Glyph& glyph = glyphs[static_cast<std::size_t>(fixed.index)];
    if (glyph.dots != fixed.dots) {
      faults.Add(glyph.header_line, "glyph " + std::to_string(fixed.index) + " must be " +
                                        std::string(fixed.what) + ": dot bytes " +
                                        HexBytes(fixed.dots) + ", but the rows give " +
                                        HexBytes(glyph.dots));
      sound = false;
    }
  }
  return sound;
}

// A description for a // comment: a backslash at the end of a comment line
// would swallow the next line of the generated source.
std::string CommentText(const std::string& description) {
  std::string text;
  for (const char c : description) {
    if (c == '\\') {
      text += "(backslash)";
    } else {
      text += c;
    }
  }
  return text;
}

std::string GenerateSource(const std::vector<Glyph>& glyphs, const std::string& source_name) {
  std::ostringstream out;
  out << "// Generated by fontgen from " << source_name
      << ". Do not edit: change the font source.\n"
      << "#include \"display/font/glyph_characters.h\"\n"
      << "#include \"display/font/glyph_table.h\"\n\n"
      << "namespace kx7 {\n\n"
      << "const GlyphEntry GLYPH_TABLE[GLYPH_COUNT] = {\n";
  char buffer[16];
  for (const Glyph& glyph : glyphs) {
    out << "    {" << glyph.index << ", " << GLYPH_WIDTH << ", " << GLYPH_HEIGHT << ", {";
    for (std::size_t i = 0; i < glyph.dots.size(); ++i) {
      std::snprintf(buffer, sizeof buffer, "%s0x%02X", i == 0 ? "" : ", ",
                    static_cast<unsigned>(glyph.dots[i]));
      out << buffer;
    }
    out << "}},  // " << CommentText(glyph.description) << '\n';
  }
  out << "};\n\n"
      << "const GlyphCharacterEntry GLYPH_CHARACTERS[GLYPH_COUNT] = {\n";
  for (const Glyph& glyph : glyphs) {
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(glyph.character));
    out << "    {" << buffer << ", " << (glyph.alphanumeric ? "true" : "false") << "},  // "
        << glyph.index << '\n';
  }
  out << "};\n\n}  // namespace kx7\n";
  return out.str();
}

// Writes through a temporary file and a rename, so that an interrupted run
// never leaves a half-written table that the build would take as current.
bool WriteAtomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::cerr << "fontgen: cannot create " << temporary.string()
                << "; check that its folder exists and is writable\n";
      return false;
    }
    out << text;
    out.close();
    if (!out) {
      std::cerr << "fontgen: cannot write " << temporary.string() << " (disk full?)\n";
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::cerr << "fontgen: cannot replace " << path.string() << ": " << error.message() << '\n';
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fontgen <font source .txt> <output .cpp>\n"
                 "Checks the display font source and writes the glyph table.\n";
    return 2;
  }
  const std::string source_path = argv[1];
  const std::filesystem::path output_path = argv[2];
  std::ifstream in(source_path, std::ios::binary);
  if (!in) {
    std::cerr << "fontgen: cannot open the font source " << source_path << "; check the path\n";
    return 2;
  }
  FaultList faults(source_path);
  const auto glyphs = ReadFont(in, faults);
  if (in.bad()) {
    std::cerr << "fontgen: reading " << source_path << " failed\n";
    return 2;
  }
  if (!glyphs || !CheckFixedGlyphs(*glyphs, faults)) {
    std::cerr << "fontgen: " << source_path << " has " << (faults.Full() ? "at least " : "")
              << faults.Count() << (faults.Count() == 1 ? " fault" : " faults")
              << "; no glyph table written. Correct the lines named above.\n";
    return 1;
  }
  const std::string source_name = std::filesystem::path(source_path).filename().string();
  if (!WriteAtomically(output_path, GenerateSource(*glyphs, source_name))) {
    return 2;
  }
  return 0;
}
