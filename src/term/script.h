// The script language of kx7-term: tests of a controller's display pages.
//
// One command a line: `press KEY`, `type KEY...`, `expect LINE "TEXT"`,
// `expect-screen` with the four expected lines after it, `expect-lamp
// red|green off|on|blink`, `timeout SECONDS`, `snapshot FILE.png`, `dump`,
// `connect`, `wait-connected`, `sleep MS`; `#` starts a comment line. TEXT is
// a quoted text: `\"` is a quote, `\\` a backslash, `\?` a question mark, and
// `?` matches any one cell; it matches the start of the line, its trailing
// blanks do not count. An expectation waits, tick by tick, until the display
// shows what it expects or the time-out (5 s unless `timeout` says
// otherwise) has passed.
//
// ParseScript() turns the text into commands or names the first line it
// cannot read. ScriptRunner runs them against a ScriptTarget (the terminal
// core, or a fake in tests) on a Clock: every wait is a run of 250 ms ticks
// on that clock, so the timing rules hold on the fake clock exactly. It
// stops at the first expectation that fails. The results also go into a
// JUnit XML report (JUnitReport()).
//
// Threading: one thread runs a script; the runner owns no global state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancel_event.h"
#include "base/result.h"
#include "port/clock.h"
#include "term/term_view.h"

namespace kx7 {

enum class ScriptOp : std::uint8_t {
  PRESS,  // also `type`: one Press per key
  EXPECT,
  EXPECT_SCREEN,
  EXPECT_LAMP,
  TIMEOUT,
  SNAPSHOT,
  DUMP,
  CONNECT,
  WAIT_CONNECTED,
  SLEEP,
};

enum class ScriptLamp : std::uint8_t { RED, GREEN };

// One cell of an expected line: a character, or `?` (any cell).
struct PatternCell {
  char32_t character = U' ';
  bool any = false;
};
using LinePattern = std::vector<PatternCell>;

struct ScriptCommand {
  ScriptOp op = ScriptOp::DUMP;
  int line = 0;                       // line number in the script, from 1
  std::string source;                 // the script line as written (trimmed)
  std::uint8_t key = 0;               // Press
  int display_line = 0;               // Expect: 0..3
  std::vector<LinePattern> patterns;  // Expect: one; ExpectScreen: four
  ScriptLamp lamp = ScriptLamp::RED;  // ExpectLamp
  std::uint8_t lamp_mode = 0;         // ExpectLamp: LAMP_OFF, LAMP_ON, LAMP_BLINK
  std::uint32_t ms = 0;               // Timeout, Sleep
  std::string path;                   // Snapshot
};

struct ScriptError {
  int line = 0;
  std::string message;
};

struct ParsedScript {
  std::vector<ScriptCommand> commands;
  std::optional<ScriptError> error;  // the first line that could not be read
};

ParsedScript ParseScript(std::string_view text);

// A script's bounds: a line, and the whole script.
inline constexpr std::size_t SCRIPT_LINE_MAX = 4096;
inline constexpr std::size_t SCRIPT_BYTES_MAX = 1 << 20;
// Reads a script from `fd` (standard input, a pipe) line by line until its
// end, each line at most SCRIPT_LINE_MAX bytes, the whole at most
// SCRIPT_BYTES_MAX; a readable `wake_fd` (a signal's) ends the read at once
// (ECANCELED). The text, or an errno with the words of what is wrong
// (EFBIG: a line or the script is too long).
Result<std::string> ReadScriptStream(int fd, int wake_fd);

// Script text as a message shows it: control bytes escaped (\t, \xNN), at
// most SCRIPT_SHOWN_MAX characters of it ("..." after).
inline constexpr std::size_t SCRIPT_SHOWN_MAX = 200;
std::string ShownScriptText(std::string_view text);

// Whether `shown` (16 cells) starts with what `pattern` expects.
bool LineMatches(const LinePattern& pattern, const std::u32string& shown);

// What a script drives. Tick() runs one 250 ms tick of the terminal with a
// panel key (0 for none); the other reads answer for the last tick.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  // Starts the terminal (the first command that needs it calls this); a
  // failure says what went wrong and what to do.
  virtual Outcome Start() = 0;
  // Drops the link and connects anew.
  virtual void Reconnect() = 0;
  virtual void Tick(std::uint8_t key) = 0;
  virtual TextLines Text() = 0;
  virtual std::uint8_t LampMode(ScriptLamp lamp) = 0;
  virtual bool Connected() = 0;
  // Writes the display's picture to `path`; a failure names the path.
  virtual Outcome Snapshot(const std::string& path) = 0;
};

inline constexpr std::uint32_t SCRIPT_TICK_MS = 250;
inline constexpr std::uint32_t SCRIPT_DEFAULT_TIMEOUT_MS = 5000;
// After a press, the time the key needs to reach the controller (the next
// tick hands it to the worker, the worker sends it between two display
// reads) and the controller's answer to come back.
inline constexpr std::uint32_t SCRIPT_PRESS_PAUSE_MS = 500;
inline constexpr std::uint32_t SCRIPT_TIMEOUT_MAX_MS = 3600 * 1000;
inline constexpr std::uint32_t SCRIPT_SLEEP_MAX_MS = 3600 * 1000;

// A script a signal ended exits with 128 + the signal's number, as a shell
// reports a program a signal ended.
enum ScriptExit : int {
  SCRIPT_PASSED = 0,
  SCRIPT_FAILED = 1,
  SCRIPT_ERROR = 2,
  SCRIPT_INTERRUPTED_BASE = 128
};

// One expectation (or the script error) for the report.
struct ScriptCase {
  int line = 0;
  std::string name;      // the script line
  std::uint64_t ms = 0;  // how long it waited
  std::string failure;   // empty: it held
  bool error = false;    // a script error, not a failed expectation
};

struct ScriptResult {
  int exit_status = SCRIPT_PASSED;
  int interrupted_by = 0;  // the signal that ended the run, 0 for none
  std::vector<ScriptCase> cases;
  std::uint64_t ms = 0;  // the whole run
};

class ScriptRunner {
 public:
  // `out` takes the progress lines and dumps, `err` the failures; `name` is
  // the script's name in messages ("-" for standard input).
  ScriptRunner(ScriptTarget& target, Clock& clock, std::ostream& out, std::ostream& err,
               std::string name);
  // A signal's number set in `signal` (any thread), with `wake` thrown to
  // end the pause under way, ends the run at once: the command under way is
  // reported as interrupted, the status is 128 + the number. Both outlive
  // the runner.
  void SetStopSignal(const std::atomic<int>& signal, const CancelEvent& wake) {
    stop_signal_ = &signal;
    pauses_ = &wake;
  }
  ScriptResult Run(const std::vector<ScriptCommand>& commands);

 private:
  void TickOnce(std::uint8_t key);
  void TickFor(std::uint32_t ms);
  bool EnsureStarted(const ScriptCommand& command, ScriptResult& result);
  // Ticks until `holds` or the time-out; records the case.
  template <typename Holds, typename Describe>
  bool Await(const ScriptCommand& command, ScriptResult& result, Holds holds, Describe describe,
             std::uint32_t limit_ms);
  void Fail(ScriptResult& result, const ScriptCommand& command, std::string what, bool error);
  // True once a stop signal came; the result then says so.
  bool Interrupted(ScriptResult& result, const ScriptCommand& command, std::uint64_t waited);
  std::string DisplayReport();

  ScriptTarget& target_;
  Clock& clock_;
  // The script's own pauses: nothing cuts them short but a stop signal's
  // wake (pauses_).
  CancelEvent uncancelled_;
  const CancelEvent* pauses_ = &uncancelled_;
  std::ostream& out_;
  std::ostream& err_;
  std::string name_;
  bool started_ = false;
  std::uint32_t timeout_ms_ = SCRIPT_DEFAULT_TIMEOUT_MS;
  std::uint64_t next_tick_ms_ = 0;
  const std::atomic<int>* stop_signal_ = nullptr;
};

// The display as the failure messages show it: the four lines, numbered.
std::string DisplayLinesReport(const TextLines& lines);

// A JUnit XML report of one run: one test suite named `suite`, one test case
// per expectation.
std::string JUnitReport(const std::string& suite, const ScriptResult& result);

}  // namespace kx7
