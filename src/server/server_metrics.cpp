/*
 * Counts HTTP answers and writes the Prometheus text for a scrape. CountAnswer adds to one atomic
 * slot per status code, so threads need no lock. Text reads those slots, then asks the hub for a
 * snapshot of each terminal and runs the table of figures over them; a new terminal figure needs
 * only a new row. A scrape resets nothing.
 */
#include "server/server_metrics.h"

#include <cstdio>

namespace kx7 {
namespace {

// A label value in the text format: backslash, quote and newline escaped.
std::string LabelValue(const std::string& text) {
  std::string value;
  for (const char character : text) {
    // The backslash goes in front and the character itself follows below. A newline becomes a
    // backslash and an n, since a real one would end the sample line.
    if (character == '\\' || character == '"') value += '\\';
    if (character == '\n') {
      value += "\\n";
      continue;
    }
    value += character;
  }
  return value;
}

// value is a plain function pointer, so the lambdas in the table cannot capture. help is written
// out unescaped and must hold no newline or backslash.
struct TerminalFigure {
  const char* name;
  const char* help;
  const char* type;
  double (*value)(const TerminalSnapshot&);
};

const TerminalFigure TERMINAL_FIGURES[] = {
    {"kx7_terminal_connected", "1 while the terminal is connected to its controller", "gauge",
     [](const TerminalSnapshot& s) { return s.connected ? 1.0 : 0.0; }},
    {"kx7_terminal_stale", "1 while the display shows data older than 2 s", "gauge",
     [](const TerminalSnapshot& s) { return s.stale ? 1.0 : 0.0; }},
    {"kx7_terminal_images_total", "display images received", "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.images); }},
    {"kx7_terminal_images_per_second", "display images a second", "gauge",
     [](const TerminalSnapshot& s) { return s.counters.images_per_second; }},
    {"kx7_terminal_retransmissions_total", "frames sent again since the connection", "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.retransmissions); }},
    {"kx7_terminal_time_outs_total", "requests without a whole reply since the connection",
     "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.time_outs); }},
    {"kx7_terminal_crc_errors_total", "replies that failed the frame check since the connection",
     "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.crc_errors); }},
    {"kx7_terminal_connections_total", "successful connections", "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.connections); }},
    {"kx7_terminal_keys_total", "keys pressed through the server", "counter",
     [](const TerminalSnapshot& s) { return static_cast<double>(s.counters.keys); }},
};

std::string Number(double value) {
  char text[40];
  // 17 significant digits carry a double exactly, and whole numbers stay short: 3 gives "3". The
  // longest finite result has 24 characters and fits.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

void ServerMetrics::CountAnswer(unsigned status) {
  // Status 404 goes to slot 304. The range test keeps the index inside the array; a status such as
  // 600 is not counted. Relaxed order is enough because no other data depends on the count.
  if (status >= 100 && status < 600) answers_[status - 100].fetch_add(1, std::memory_order_relaxed);
}

std::string ServerMetrics::Text(const TerminalHub& hub) const {
  std::string text;
  text += "# HELP kx7_server_web_clients WebSocket clients connected\n";
  text += "# TYPE kx7_server_web_clients gauge\n";
  text += "kx7_server_web_clients " + std::to_string(WebClients()) + "\n";
  text += "# HELP kx7_server_requests_total HTTP answers by status code\n";
  text += "# TYPE kx7_server_requests_total counter\n";
  for (std::size_t index = 0; index < answers_.size(); ++index) {
    const std::uint64_t count = answers_[index].load(std::memory_order_relaxed);
    // A code appears only once it has been counted.
    if (count == 0) continue;
    text += "kx7_server_requests_total{code=\"" + std::to_string(index + 100) + "\"} " +
            std::to_string(count) + "\n";
  }
  std::vector<std::shared_ptr<const TerminalSnapshot>> snapshots;
  for (const std::string& name : hub.Names()) {
    // Names and Snapshot are separate calls, so a terminal removed in between gives null and is
    // skipped. Taking each snapshot once makes a terminal's figures agree with each other.
    if (auto snapshot = hub.Snapshot(name)) snapshots.push_back(std::move(snapshot));
  }
  // Figures are the outer loop because the text format wants a metric's samples together under its
  // HELP and TYPE lines.
  for (const TerminalFigure& figure : TERMINAL_FIGURES) {
    text += std::string("# HELP ") + figure.name + " " + figure.help + "\n";
    text += std::string("# TYPE ") + figure.name + " " + figure.type + "\n";
    for (const auto& snapshot : snapshots) {
      text += std::string(figure.name) + "{terminal=\"" + LabelValue(snapshot->name) + "\"} " +
              Number(figure.value(*snapshot)) + "\n";
    }
  }
  return text;
}

}  // namespace kx7
