// The texts of the local setup menu: the menu lines of the 13 languages, the
// language names, the value texts of lighting, contrast and baud rate, and
// the fixed screen texts.
//
// Every text is an exact run of display codes, not a C string: letters above
// 127 are the single Latin-1 bytes the display's character sets draw (for
// example 0xDC for U with diaeresis), the Russian lines are codes of the
// Cyrillic set and are padded with code 0 (an empty cell). Constant data,
// safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.h"

namespace kx7 {

template <std::size_t N>
using FixedText = std::array<std::uint8_t, N>;

// The bytes of `text`, which must be exactly N long (else the build fails).
template <std::size_t N>
consteval FixedText<N> MakeText(std::string_view text) {
  if (text.size() != N) throw "a menu text has the wrong length";
  FixedText<N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

using ScreenLine = FixedText<16>;

inline constexpr int MENU_LANGUAGE_COUNT = LANGUAGE_HIGHEST + 1;

// The seven menu lines of each language.
enum MenuTextLine : std::uint8_t {
  MENU_TEXT_LANGUAGE_ITEM = 0,  // the language item of the setup screen
  MENU_TEXT_CONTRAST = 1,       // contrast label
  MENU_TEXT_LIGHTING = 2,       // lighting label
  MENU_TEXT_CONNECTING_1 = 3,   // the three-line connection message
  MENU_TEXT_CONNECTING_2 = 4,
  MENU_TEXT_CONNECTING_3 = 5,
  MENU_TEXT_STATION = 6,  // station ID label
};
inline constexpr int MENU_TEXT_LINE_COUNT = 7;
// Each line is stored as its 16 characters and a terminating 0.
inline constexpr std::size_t MENU_TEXT_STRIDE = 17;

// The same for a given language (one outside 0..12 gives English).
const std::uint8_t* MenuTextIn(std::uint8_t language, std::uint8_t line);

using namespace std::string_view_literals;

// Always written in the base character set. (A hex escape runs on over hex
// digits, hence the split literals.)
// clang-format off
inline constexpr std::array<ScreenLine, MENU_LANGUAGE_COUNT> LANGUAGE_NAMES{
    MakeText<16>("ENGLISH         "sv),
    MakeText<16>("DEUTSCH         "sv),
    MakeText<16>("FRAN\xC7" "AIS        "sv),
    MakeText<16>("ESPA\xD1OL         "sv),
    MakeText<16>("ITALIANO        "sv),
    MakeText<16>("PORTUGU\xCAS       "sv),
    MakeText<16>("NEDERLANDS      "sv),
    MakeText<16>("SVENSKA         "sv),
    MakeText<16>("POLSKI          "sv),
    MakeText<16>("T\xDCRK\xC7" "E          "sv),
    MakeText<16>("MAGYAR          "sv),
    MakeText<16>("CESKY           "sv),
    MakeText<16>("RUSSKIJ         "sv),
};
// clang-format on

// Lighting index n is shown as n x 10 %.
inline constexpr std::array<FixedText<4>, LIGHTING_HIGHEST + 1> LIGHTING_TEXTS{
    MakeText<4>("  0%"sv), MakeText<4>(" 10%"sv), MakeText<4>(" 20%"sv), MakeText<4>(" 30%"sv),
    MakeText<4>(" 40%"sv), MakeText<4>(" 50%"sv), MakeText<4>(" 60%"sv), MakeText<4>(" 70%"sv),
    MakeText<4>(" 80%"sv), MakeText<4>(" 90%"sv), MakeText<4>("100%"sv),
};

// Contrast index n is shown as n - 8.
inline constexpr std::array<FixedText<4>, CONTRAST_HIGHEST + 1> CONTRAST_TEXTS{
    MakeText<4>(" -8 "sv), MakeText<4>(" -7 "sv), MakeText<4>(" -6 "sv), MakeText<4>(" -5 "sv),
    MakeText<4>(" -4 "sv), MakeText<4>(" -3 "sv), MakeText<4>(" -2 "sv), MakeText<4>(" -1 "sv),
    MakeText<4>("  0 "sv), MakeText<4>(" +1 "sv), MakeText<4>(" +2 "sv), MakeText<4>(" +3 "sv),
    MakeText<4>(" +4 "sv), MakeText<4>(" +5 "sv), MakeText<4>(" +6 "sv), MakeText<4>(" +7 "sv),
    MakeText<4>(" +8 "sv),
};

inline constexpr std::array<FixedText<5>, BAUD_INDEX_HIGHEST + 1> BAUD_TEXTS{
    MakeText<5>(" 9600"sv),
    MakeText<5>("19200"sv),
};

// The same in every language.
inline constexpr ScreenLine TEXT_COM = MakeText<16>("COM...          "sv);
inline constexpr ScreenLine TEXT_OS = MakeText<16>("OS : x.xx.yyy   "sv);
inline constexpr ScreenLine TEXT_CRC = MakeText<16>("CRC:            "sv);
inline constexpr ScreenLine TEXT_BAUDRATE = MakeText<16>("BAUDRATE:      B"sv);
inline constexpr ScreenLine TEXT_COM_ERROR = MakeText<16>("COM ERROR:      "sv);
inline constexpr ScreenLine TEXT_PASSWORD = MakeText<16>("   PASSWORD     "sv);
inline constexpr ScreenLine TEXT_BLANK = MakeText<16>("                "sv);

}  // namespace kx7
