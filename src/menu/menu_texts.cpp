#include "menu/menu_texts.h"

#include <string_view>

namespace kx7 {
namespace {

constexpr std::size_t MENU_TEXT_ENTRIES = MENU_LANGUAGE_COUNT * MENU_TEXT_LINE_COUNT;
using MenuTextTable = std::array<std::uint8_t, MENU_TEXT_ENTRIES * MENU_TEXT_STRIDE>;

// Line l of language g starts at byte (g x 7 + l) x 17: 16 characters, then 0.
consteval MenuTextTable BuildMenuTextTable(
    const std::array<std::string_view, MENU_TEXT_ENTRIES>& lines) {
  MenuTextTable table{};
  for (std::size_t entry = 0; entry < lines.size(); ++entry) {
    const ScreenLine line = MakeText<16>(lines[entry]);
    for (std::size_t i = 0; i < line.size(); ++i) table[entry * MENU_TEXT_STRIDE + i] = line[i];
  }
  return table;
}

// Per language: the language item, the contrast and lighting labels, the
// three lines of the connection message, the station ID label.
constexpr MenuTextTable MENU_TEXT_TABLE = BuildMenuTextTable({
    // 0 English
    "MENU LANGUAGE..."sv,
    "CONTRAST   :    "sv,
    "LIGHTING   :    "sv,
    "  Connection    "sv,
    " establishment  "sv,
    "  in progress..."sv,
    "STATION ID:     "sv,
    // 1 German
    "MEN\xDCSPRACHE...  "sv,
    "KONTRAST   :    "sv,
    "BELEUCHTUNG:    "sv,
    "  Verbindung    "sv,
    "     wird       "sv,
    " hergestellt... "sv,
    "TEILNEHMER ID:  "sv,
    // 2 French
    "LANGUE MENUS... "sv,
    "CONTRASTE  :    "sv,
    "ECLAIRAGE  :    "sv,
    "   LIAISON      "sv,
    "   EN COURS     "sv,
    " DE CREATION... "sv,
    "PARTICIPANT ID: "sv,
    // 3 Spanish
    "IDIOMA MENU...  "sv,
    "CONTRASTE  :    "sv,
    "ILUMINACION:    "sv,
    " La conexi\xF3n    "sv,
    "   se est\xE1      "sv,
    "estableciendo..."sv,
    "ID PARTICIP.:   "sv,
    // 4 Italian: the message uses lines 4 and 5 only
    "LINGUA MENU...  "sv,
    "CONTRASTO  :    "sv,
    "LUMINOSITA':    "sv,
    "                "sv,
    "  Collegamento  "sv,
    "  in corso...   "sv,
    "ID PARTECIP.:   "sv,
    // 5 Portuguese
    "LINGUA MENU...  "sv,
    "CONTRASTE  :    "sv,
    "ILUMINACAO :    "sv,
    "    Conexao     "sv,
    "   esta sendo   "sv,
    "  executada...  "sv,
    "ID PARTICIP.:   "sv,
    // 6 Dutch
    "MENU TALEN...   "sv,
    "CONTRAST   :    "sv,
    "VERLICHTING:    "sv,
    "   Verbinding   "sv,
    "wordt tot stand "sv,
    "   gebracht...  "sv,
    "DEELNEMER ID :  "sv,
    // 7 Swedish: the message uses lines 4 and 5 only
    "MENYSPRAK...    "sv,
    "KONTRAST   :    "sv,
    "BELYSNING  :    "sv,
    "                "sv,
    " Kommunikation  "sv,
    "    skapas...   "sv,
    "ID DELTAGARE :  "sv,
    // 8 Polish
    "JEZYK MENU...   "sv,
    "KONTRAST   :    "sv,
    "OSWIETLENIE:    "sv,
    "  Polaczenie    "sv,
    "   zostalo      "sv,
    "  usyskanie...  "sv,
    "ID URZYTKOWN.:  "sv,
    // 9 Turkish: the message uses lines 4 and 5 only
    "DIL SECIMI...   "sv,
    "KONTRAST   :    "sv,
    "PARLAKLIK  :    "sv,
    "                "sv,
    "   Baglanti     "sv,
    "  kuruluyor...  "sv,
    "ELEMAN ID    :  "sv,
    // 10 Hungarian
    "MEN\xDC NYELVE...  "sv,
    "KONTRASZT  :    "sv,
    "MEGVIL\xC1G\xCDT.:    "sv,
    "  Kapcsolat     "sv,
    "  felv\xE9tel      "sv,
    " folyamatban... "sv,
    "\xC1LLOM\xC1SSZ. ID:  "sv,
    // 11 Czech: the message uses lines 4 and 5 only
    "JAZYK MENU...   "sv,
    "KONTRAST   :    "sv,
    "PODSVICENI :    "sv,
    "                "sv,
    "   Spojeni      "sv,
    " se navazuje... "sv,
    "ID STANICE   :  "sv,
    // 12 Russian, Cyrillic set, padded with code 0: "MENU YAZYKOV...",
    // "KONTRASTN. :", "PODSVETKA  :", "Proizvoditsya" / "ustanovka" /
    // "svyazi...", "ID STANTSII   :" (0x98 is the letter YU in this set).
    "\xCC\xC5\xCD\x98 \xDF\xC7\xDB\xCA\xCE\xC2...\x00\x00"sv,
    "\xCA\xCE\xCD\xD2\xD0\xC0\xD1\xD2\xCD. :\x00\x00\x00\x00"sv,
    "\xCF\xCE\xC4\xD1\xC2\xC5\xD2\xCA\xC0  :\x00\x00\x00\x00"sv,
    "\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xF1\xFF\x00\x00\x00\x00"sv,
    "\xF3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0\x00\x00\x00\x00\x00\x00\x00"sv,
    "\xF1\xE2\xFF\xE7\xE8...\x00\x00\x00\x00\x00\x00\x00\x00"sv,
    "ID \xD1\xD2\xC0\xCD\xD6\xC8\xC8   :\x00\x00"sv,
});

}  // namespace

const std::uint8_t* MenuTextIn(std::uint8_t language, std::uint8_t line) {
  if (language >= MENU_LANGUAGE_COUNT) language = 0;
  if (line >= MENU_TEXT_LINE_COUNT) line = MENU_TEXT_LANGUAGE_ITEM;
  return &MENU_TEXT_TABLE[(std::size_t{language} * MENU_TEXT_LINE_COUNT + line) * MENU_TEXT_STRIDE];
}

}  // namespace kx7
