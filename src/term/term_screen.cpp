#include "term/term_screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "term/status_rows.h"
#include "term/term_view.h"

namespace kx7 {
namespace {

constexpr short PAIR_RED = 1;
constexpr short PAIR_GREEN = 2;
constexpr int BOX_WIDTH = DISPLAY_COLUMNS + 2;
constexpr int BOX_HEIGHT = DISPLAY_LINES + 2;
constexpr int LAMP_GAP = 4;  // columns between the box and the lamps
// Columns of the whole panel: the box, the gap and "● green  blink".
constexpr int PANEL_WIDTH = BOX_WIDTH + LAMP_GAP + 14;

struct CursesKey {
  wint_t code;
  PcKey key;
};

// Function keys and the keypad with NumLock off (A1 B2 ... as curses names
// the keypad's corners and centre).
const std::array<CursesKey, 22> CURSES_KEYS{{
    {KEY_LEFT, PcKey::LEFT},        {KEY_RIGHT, PcKey::RIGHT}, {KEY_UP, PcKey::UP},
    {KEY_DOWN, PcKey::DOWN},        {KEY_ENTER, PcKey::ENTER}, {KEY_DC, PcKey::DELETE},
    {KEY_HOME, PcKey::HOME},        {KEY_END, PcKey::END},     {KEY_PPAGE, PcKey::PAGE_UP},
    {KEY_NPAGE, PcKey::PAGE_DOWN},  {KEY_A1, PcKey::HOME},     {KEY_A3, PcKey::PAGE_UP},
    {KEY_B2, PcKey::KEYPAD_CENTRE}, {KEY_C1, PcKey::END},      {KEY_C3, PcKey::PAGE_DOWN},
    {KEY_F(1), PcKey::F1},          {KEY_F(2), PcKey::F2},     {KEY_F(3), PcKey::F3},
    {KEY_F(10), PcKey::F10},        {KEY_FIND, PcKey::HOME},   {KEY_SELECT, PcKey::END},
    {KEY_BEG, PcKey::HOME},
}};

const std::array<CursesKey, 14> CHARACTER_KEYS{{
    {L'\n', PcKey::ENTER},
    {L'\r', PcKey::ENTER},
    {27, PcKey::ESCAPE},
    {127, PcKey::DELETE},  // some terminals send DEL for the Delete key
    {L'*', PcKey::STAR},
    {L'1', PcKey::DIGIT1},
    {L'2', PcKey::DIGIT2},
    {L'3', PcKey::DIGIT3},
    {L'4', PcKey::DIGIT4},
    {L'5', PcKey::DIGIT5},
    {L'6', PcKey::DIGIT6},
    {L'7', PcKey::DIGIT7},
    {L'8', PcKey::DIGIT8},
    {L'9', PcKey::DIGIT9},
}};

PcKey Lookup(const std::array<CursesKey, 22>& table, wint_t code) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const CursesKey& entry) { return entry.code == code; });
  return found != table.end() ? found->key : PcKey::NONE;
}
PcKey LookupCharacter(wint_t code) {
  const auto found = std::find_if(CHARACTER_KEYS.begin(), CHARACTER_KEYS.end(),
                                  [&](const CursesKey& entry) { return entry.code == code; });
  return found != CHARACTER_KEYS.end() ? found->key : PcKey::NONE;
}

void PutCharacter(int y, int x, char32_t character, attr_t attributes, short pair) {
  wchar_t text[2] = {static_cast<wchar_t>(character), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, pair, nullptr);
  mvadd_wch(y, x, &cell);
}

void PutText(int y, int x, const std::string& text, attr_t attributes = A_NORMAL) {
  attron(attributes);
  mvaddstr(y, x, text.c_str());
  attroff(attributes);
}

// At most this many rows for the status area (24 lines leave the panel 10).
constexpr std::size_t STATUS_ROWS_MAX = 12;

// How a tone looks: stale data must not be overlooked (red, bold, a band,
// as the window's status bar shows it); trouble is bold.
attr_t ToneLook(StatusTone tone) {
  switch (tone) {
    case StatusTone::STALE:
      return A_REVERSE | A_BOLD | (has_colors() ? COLOR_PAIR(PAIR_RED) : 0);
    case StatusTone::TROUBLE:
      return A_BOLD;
    case StatusTone::GOOD:
    case StatusTone::WORKING:
      break;
  }
  return A_NORMAL;
}

const char* LampModeText(std::uint8_t mode) {
  switch (mode) {
    case LAMP_ON:
      return "on";
    case LAMP_BLINK:
      return "blink";
    default:
      return "off";
  }
}

}  // namespace

bool TermScreen::Open() {
  if (open_) return true;
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) return false;
  std::setlocale(LC_ALL, "");
  // Esc alone is a panel key: do not wait long for the rest of a sequence.
  set_escdelay(25);
  if (initscr() == nullptr) return false;
  open_ = true;
  HoldStandardError();
  cbreak();  // Ctrl+C still raises SIGINT, which ends the program the clean way
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(PAIR_RED, COLOR_RED, -1);
    init_pair(PAIR_GREEN, COLOR_GREEN, -1);
    colour_ = true;
  }
  return true;
}

void TermScreen::Close() {
  if (!open_) return;
  curs_set(1);
  endwin();
  open_ = false;
  ReleaseStandardError();
}

void TermScreen::HoldStandardError() {
  // The core's messages (a port that cannot be opened, a settings file that
  // cannot be written) would be written over the screen: they wait in a
  // temporary file and are shown once the terminal is restored.
  held_errors_ = std::tmpfile();
  saved_stderr_ = held_errors_ != nullptr ? ::dup(STDERR_FILENO) : -1;
  if (saved_stderr_ < 0 || ::dup2(::fileno(held_errors_), STDERR_FILENO) < 0) {
    if (saved_stderr_ >= 0) ::close(saved_stderr_);
    if (held_errors_ != nullptr) std::fclose(held_errors_);
    held_errors_ = nullptr;
    saved_stderr_ = -1;
  }
}

void TermScreen::ReleaseStandardError() {
  if (held_errors_ == nullptr) return;
  std::fflush(stderr);
  ::dup2(saved_stderr_, STDERR_FILENO);
  ::close(saved_stderr_);
  saved_stderr_ = -1;
  std::rewind(held_errors_);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, held_errors_)) > 0;) {
    std::fwrite(buffer, 1, got, stderr);
  }
  std::fclose(held_errors_);
  held_errors_ = nullptr;
}

bool TermScreen::Draw(const TermFrame& frame, const TermLinkStatus& link, bool show_key_map,
                      bool force) {
  int lines = 0;
  int columns = 0;
  getmaxyx(stdscr, lines, columns);
  Content content;
  content.cells = ShownCells(frame.display);
  content.red = frame.red;
  content.green = frame.green;
  content.rows = StatusRows(link.line, link.said,
                            static_cast<std::size_t>(std::max(columns - 2, 1)), STATUS_ROWS_MAX);
  content.tone = link.line.tone;
  content.key_map = show_key_map;
  content.lines = lines;
  content.columns = columns;
  if (!force && drawn_ && content == shown_) return false;
  shown_ = content;
  drawn_ = true;
  erase();
  if (lines < TERM_MIN_LINES || columns < TERM_MIN_COLUMNS) {
    mvaddstr(0, 0, "kx7-term needs a terminal of at least 80 x 24;");
    mvaddstr(
        1, 0,
        ("this one is " + std::to_string(columns) + " x " + std::to_string(lines) + ". Enlarge it.")
            .c_str());
    refresh();
    return true;
  }
  PutText(0, 1, "TVR-KX7 terminal", A_BOLD);
  PutText(0, columns - 18, "F1 keys  F10 quit");

  const std::vector<StatusRow> status_rows =
      StatusRows(link.line, link.said, static_cast<std::size_t>(columns - 2), STATUS_ROWS_MAX);
  // The panel in the middle of what the status area leaves.
  const int room = lines - 1 - static_cast<int>(status_rows.size());
  const int top = 1 + std::max(0, (room - BOX_HEIGHT - 1) / 2);
  const int left = (columns - PANEL_WIDTH) / 2;
  attron(A_DIM);
  mvaddch(top, left, ACS_ULCORNER);
  mvhline(top, left + 1, ACS_HLINE, DISPLAY_COLUMNS);
  mvaddch(top, left + BOX_WIDTH - 1, ACS_URCORNER);
  mvvline(top + 1, left, ACS_VLINE, DISPLAY_LINES);
  mvvline(top + 1, left + BOX_WIDTH - 1, ACS_VLINE, DISPLAY_LINES);
  mvaddch(top + BOX_HEIGHT - 1, left, ACS_LLCORNER);
  mvhline(top + BOX_HEIGHT - 1, left + 1, ACS_HLINE, DISPLAY_COLUMNS);
  mvaddch(top + BOX_HEIGHT - 1, left + BOX_WIDTH - 1, ACS_LRCORNER);
  attroff(A_DIM);

  const ViewCells& cells = content.cells;
  for (int line = 0; line < DISPLAY_LINES; ++line) {
    for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
      const ViewCell& cell =
          cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
      PutCharacter(top + 1 + line, left + 1 + column, cell.character,
                   cell.inverse ? A_REVERSE : A_NORMAL, 0);
    }
  }

  // The lamps sit beside the display as on the front panel: red above green.
  const int lamp_x = left + BOX_WIDTH + LAMP_GAP;
  const std::array<std::pair<const TermLamp*, const char*>, 2> lamps{
      {{&frame.red, "red"}, {&frame.green, "green"}}};
  for (std::size_t index = 0; index < lamps.size(); ++index) {
    const TermLamp& lamp = *lamps[index].first;
    const int y = top + 1 + static_cast<int>(index) * 2;
    const short pair = colour_ ? (index == 0 ? PAIR_RED : PAIR_GREEN) : 0;
    PutCharacter(y, lamp_x, lamp.lit ? U'●' : U'○',
                 lamp.lit ? A_BOLD : (colour_ ? A_NORMAL : A_DIM), lamp.lit ? pair : 0);
    PutText(
        y, lamp_x + 2,
        std::string(lamps[index].second) + (index == 0 ? "    " : "  ") + LampModeText(lamp.mode));
  }

  // The status area: every part whole, wrapped, never cut at the edge.
  for (std::size_t index = 0; index < status_rows.size(); ++index) {
    const StatusRow& row = status_rows[index];
    const int y = lines - static_cast<int>(status_rows.size()) + static_cast<int>(index);
    attr_t look = A_NORMAL;
    if (row.kind == RowKind::STATE || row.kind == RowKind::THIRD) look = ToneLook(link.line.tone);
    if (row.kind == RowKind::PORT) look = A_REVERSE;
    if (row.kind == RowKind::MESSAGE) look = A_DIM;
    // The whole row in the tone's look, so stale data stands out as a band.
    std::string text = row.text;
    if (look & A_REVERSE)
      text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(columns - 2)), ' ');
    PutText(y, 1, text, look);
  }

  if (show_key_map) {
    const int map_width = 54;
    const int map_height = static_cast<int>(KEY_MAP_HELP.size()) + 3;
    const int map_top = (lines - map_height) / 2;
    const int map_left = (columns - map_width) / 2;
    for (int y = 0; y < map_height; ++y) mvhline(map_top + y, map_left, ' ', map_width);
    attron(A_BOLD);
    mvaddstr(map_top, map_left + 2, "Keys: terminal key        PC key");
    attroff(A_BOLD);
    for (std::size_t index = 0; index < KEY_MAP_HELP.size(); ++index) {
      const KeyMapLine& entry = KEY_MAP_HELP[index];
      mvaddnstr(map_top + 2 + static_cast<int>(index), map_left + 2, entry.panel_key.data(),
                static_cast<int>(entry.panel_key.size()));
      mvaddnstr(map_top + 2 + static_cast<int>(index), map_left + 26, entry.pc_keys.data(),
                static_cast<int>(entry.pc_keys.size()));
    }
  }
  refresh();
  return true;
}

ScreenInput TermScreen::ReadKey(int timeout_ms, int wake_fd) {
  wint_t code = 0;
  // Keys curses has read ahead come first; then wait for more, or the wake-up.
  timeout(0);
  int kind = get_wch(&code);
  if (kind == ERR) {
    std::array<pollfd, 2> waits{{{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    const int count = ::poll(waits.data(), wake_fd >= 0 ? 2 : 1, std::max(timeout_ms, 0));
    if (count <= 0) return {};
    if (wake_fd >= 0 && (waits[1].revents & POLLIN) != 0) {
      std::array<char, 64> drained{};
      while (::read(wake_fd, drained.data(), drained.size()) > 0) {
      }
      ScreenInput woken;
      woken.woken = true;
      return woken;
    }
    kind = get_wch(&code);
  }
  if (kind == ERR) return {};
  if (kind == KEY_CODE_YES) {
    if (code == KEY_RESIZE) return {PcKey::NONE, false, true};
    return {Lookup(CURSES_KEYS, code), true, false};
  }
  return {LookupCharacter(code), true, false};
}

}  // namespace kx7
