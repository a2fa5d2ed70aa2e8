#include "term/status_rows.h"

#include <array>

namespace kx7 {
namespace {

// Code points in `text` (its UTF-8 continuation bytes do not count).
std::size_t Width(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

// The byte offset after the first `count` code points of `text`.
std::size_t Prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) {
      if (seen == count) break;
      ++seen;
    }
  }
  return at;
}

// The rows of a part cut to `rows`, the last one marked as shortened.
std::vector<std::string> Shortened(std::vector<std::string> lines, std::size_t rows,
                                   std::size_t width) {
  if (lines.size() <= rows) return lines;
  lines.resize(rows);
  if (rows == 0) return lines;
  std::string& last = lines.back();
  while (Width(last) + 3 > width && !last.empty()) last.resize(Prefix(last, Width(last) - 1));
  last += "...";
  return lines;
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> rows;
  if (width == 0) width = 1;
  std::string row;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    if (!row.empty() && Width(row) + 1 + Width(word) > width) {
      rows.push_back(std::move(row));
      row.clear();
    }
    // A word longer than a row is cut into rows of its own.
    while (Width(word) > width) {
      if (!row.empty()) {
        rows.push_back(std::move(row));
        row.clear();
      }
      const std::size_t cut = Prefix(word, width);
      rows.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    if (word.empty() && row.empty()) continue;
    if (!row.empty()) row += ' ';
    row += word;
  }
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

std::vector<StatusRow> StatusRows(const StatusLine& line, const std::vector<SaidLine>& said,
                                  std::size_t width, std::size_t max_rows) {
  struct Part {
    RowKind kind;
    std::vector<std::string> lines;
    std::size_t rows = 0;  // granted
  };
  // The newest message, unless the state already says it (a notice that
  // stands shows its reason there and its fix below).
  const bool message =
      !said.empty() && !(!line.state.empty() && said.back().text.rfind(line.state, 0) == 0);
  std::array<Part, 4> parts{{
      {RowKind::MESSAGE,
       message ? WrapText("last message: " + said.back().text, width) : std::vector<std::string>{}},
      {RowKind::PORT, WrapText(line.port, width)},
      {RowKind::STATE, WrapText(line.state, width)},
      {RowKind::THIRD,
       line.Third().empty() ? std::vector<std::string>{} : WrapText(line.Third(), width)},
  }};
  // Rows go round one at a time in the order of what matters.
  constexpr std::array<std::size_t, 4> PRIORITY{2, 0, 3, 1};
  std::size_t left = max_rows;
  for (bool granted = true; granted && left > 0;) {
    granted = false;
    for (const std::size_t index : PRIORITY) {
      Part& part = parts[index];
      if (left == 0 || part.rows >= part.lines.size()) continue;
      ++part.rows;
      --left;
      granted = true;
    }
  }
  std::vector<StatusRow> rows;
  for (Part& part : parts) {
    for (std::string& text : Shortened(std::move(part.lines), part.rows, width)) {
      rows.push_back({std::move(text), part.kind});
    }
  }
  return rows;
}

}  // namespace kx7
