// The text terminal's screen: the 4 x 16 display in a box, the two lamps,
// the status line, the key map; and the keys typed on it.
//
// Draws with ncurses (wide characters, so the display's text appears in
// Unicode as the locale encodes it): inverse cells inverse, each cell as the
// window shows it on this tick (blinking cells blink with the display's own
// blink cycle, the cursor is the blinking cursor glyph), the lamps as
// coloured markers with their mode. It needs 80 x 24 cells or more and says
// so on a smaller terminal; it redraws on a resize. It knows nothing of the
// core beyond the records of term_core.h, and turns curses key codes into
// PcKey at once: no other file includes curses. It draws only what changed
// the screen (a tick that changes nothing draws nothing; a new image is drawn
// when the worker says it is in). While it is open, standard error is kept
// in a temporary file and written out when it closes.
//
// Threading: one thread. Open() puts the terminal into curses mode, Close()
// (also the destructor) restores it; a signal handler must not call either,
// it only sets the flag the main loop reads.
#pragma once

#include <cstdio>
#include <vector>

#include "term/status_rows.h"
#include "term/term_core.h"
#include "term/term_keys.h"
#include "term/term_view.h"

namespace kx7 {

inline constexpr int TERM_MIN_COLUMNS = 80;
inline constexpr int TERM_MIN_LINES = 24;

// What ReadKey() got: a PC key, a resize, a wake-up, or nothing before the
// time-out (also when a signal cut the wait short).
struct ScreenInput {
  PcKey key = PcKey::NONE;  // None also for a key that is no panel key
  bool typed = false;       // a key came, mapped or not
  bool resized = false;
  bool woken = false;  // the wake-up descriptor became readable (and was drained)
};

class TermScreen {
 public:
  TermScreen() = default;
  ~TermScreen() { Close(); }
  TermScreen(const TermScreen&) = delete;
  TermScreen& operator=(const TermScreen&) = delete;

  // False when standard input/output is no terminal curses can drive.
  bool Open();
  void Close();

  // Draws the frame, the status and (when asked) the key map, unless the
  // screen shows exactly that already; true when it drew. `force` draws in
  // any case (after a resize).
  bool Draw(const TermFrame& frame, const TermLinkStatus& link, bool show_key_map,
            bool force = false);
  // Waits up to `timeout_ms` for a key, or for `wake_fd` (-1: none) to
  // become readable: the worker's word that a new image is in.
  ScreenInput ReadKey(int timeout_ms, int wake_fd = -1);

 private:
  void HoldStandardError();
  void ReleaseStandardError();

  // What the screen shows now; a drawing of the same is skipped.
  struct Content {
    ViewCells cells{};
    TermLamp red;
    TermLamp green;
    std::vector<StatusRow> rows;
    StatusTone tone = StatusTone::WORKING;
    bool key_map = false;
    int lines = 0;
    int columns = 0;
    friend bool operator==(const Content&, const Content&) = default;
  };
  Content shown_;
  bool drawn_ = false;
  bool open_ = false;
  bool colour_ = false;
  std::FILE* held_errors_ = nullptr;  // standard error while curses owns the terminal
  int saved_stderr_ = -1;
};

}  // namespace kx7
