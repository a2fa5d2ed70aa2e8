// The program's one voice on standard error.
//
// Models how kx7sim tells the user what went wrong and what to do: one line
// a message, prefixed "kx7sim: ", in English, written whole so that lines of
// two threads never interleave. Debug texts go to a separate channel that is
// off unless KX7_DEBUG names it (for example KX7_DEBUG=link). It decides
// nothing about what is worth saying; the callers do, and say a failure once
// per change of its reason.
//
// A part that speaks for one terminal (its link, its port names, its trace,
// its settings) is given a Reporter, as it is given its clock: the
// composition root makes it, with the terminal's name when the front end
// gives it one ("kx7-server: boiler-3: the device ... went away"), and with a
// sink of its own where the lines are to go elsewhere (a test's capture, a
// server's log). The default Reporter writes to the process's standard
// error, as ReportLine() does: what one-terminal programs use.
//
// Threading: any thread. Standard error (and the program's name in front of
// its lines) is the process's one, so it is the one static object here,
// behind its own lock. A Reporter is a value: copy it freely; its sink is
// called from any thread and must be safe so.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kx7 {

// Where whole report lines go ("kx7sim: boiler-3: text\n"): one call a line.
using ReportSink = std::function<void(std::string_view line)>;

class Reporter {
 public:
  // Standard error, no terminal name.
  Reporter() = default;
  // Standard error, every line with `name` after the program's.
  explicit Reporter(std::string name) : name_(std::move(name)) {}
  // `sink` (none: standard error), every line with `name` (empty: none).
  Reporter(ReportSink sink, std::string name) : sink_(std::move(sink)), name_(std::move(name)) {}

  // Says "<program>: <name>: <text>" as one whole line.
  void Line(std::string_view text) const;
  [[nodiscard]] const std::string& Name() const { return name_; }
  // The same sink, lines in `name`'s name.
  [[nodiscard]] Reporter Named(std::string name) const { return {sink_, std::move(name)}; }

 private:
  ReportSink sink_;
  std::string name_;
};

// Writes "kx7sim: <text>" as one line on standard error (the program's name
// first: kx7sim unless the program said otherwise): what the program says
// for itself, not for one terminal.
void ReportLine(std::string_view text);
// The name in front of every report: set once by a program's main before
// anything is reported ("kx7-term").
void SetReportProgram(std::string_view name);

// A debug text of `channel` ("link", ...), written only when the
// environment variable KX7_DEBUG lists that channel (comma-separated, or
// "all"); without the prefix, as it comes.
void DebugText(std::string_view channel, std::string_view text);
[[nodiscard]] bool DebugChannelOn(std::string_view channel);

// The system's text for an errno number ("Permission denied"), thread-safe:
// the program's one strerror.
std::string ErrorText(int error);
// An errno number as the project's error code (generic category; 0: none).
inline std::error_code ErrnoCode(int error) {
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

}  // namespace kx7
