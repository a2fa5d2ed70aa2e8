// kx7-term's status area: the window's three status parts (the port, the
// state, the traffic or what to do) and the last message about the line,
// laid out as rows of the text terminal.
//
// Models what the bottom of kx7-term's screen shows: every part whole,
// wrapped at spaces to the terminal's width (a word longer than a row is cut
// into pieces), never cut off at the edge; the message line above the status
// parts holds the newest line the terminal said about its line while it
// runs (standard error is the screen's then). When the parts need more rows
// than there are, each part gets a row first (the state, the message, the
// third part, the port, in that order) and further rows go round in the same
// order; a part that has to give up rows ends in "...". It draws nothing:
// term_screen.cpp puts the rows on the screen.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "port/line_notice.h"
#include "terminal/status_line.h"

namespace kx7 {

enum class RowKind : unsigned char { MESSAGE, PORT, STATE, THIRD };

struct StatusRow {
  std::string text;
  RowKind kind = RowKind::STATE;
  friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// `text` in rows of at most `width` characters (UTF-8 code points), broken
// at spaces; at least one row.
std::vector<std::string> WrapText(std::string_view text, std::size_t width);

// The rows of the status area, top to bottom, at most `max_rows` of them,
// each at most `width` characters.
std::vector<StatusRow> StatusRows(const StatusLine& line, const std::vector<SaidLine>& said,
                                  std::size_t width, std::size_t max_rows);

}  // namespace kx7
