/*
 * Reads a script into a flat list of commands, plays that list against a terminal on a clock, and
 * turns the outcome into messages and JUnit XML. ParseScript splits the text into lines, finds
 * each line's first word in COMMANDS and lets that entry's reader append commands; it stops at the
 * first line it cannot read. ScriptRunner::Run walks the list and starts the target when a command
 * first needs it. Script time passes through TickOnce and TickFor, which share the deadline
 * next_tick_ms_. Expectations go through Await, and each one that ends leaves a ScriptCase in the
 * result, from which JUnitReport builds its XML.
 */
#include "term/script.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>

#include "base/report.h"
#include "panel/keys.h"
#include "panel/lamps.h"
#include "term/term_keys.h"

namespace kx7 {
namespace {

constexpr std::string_view BLANKS = " \t";

// Cuts spaces and tabs at both ends, no other white space. The result is a view into `text`, so it
// lives only as long as the characters behind it; a text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

// The words are views into the caller's text, not copies. Runs of blanks count as one separator,
// so no word is ever empty.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = Trim(text)).empty()) {
    // After the last word find_first_of gives npos; the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(text.find_first_of(BLANKS), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// Splits a text into its lines (LF or CRLF).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A last line without a newline still counts: its end is the end of the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Steps over the newline, but not past the end, which remove_prefix does not allow. Empty
    // lines are kept, so an index plus one is the line number: "a\n\nb" gives three lines, while
    // "a\n" gives just one.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A pattern refused: EINVAL with what is wrong with it.
Result<LinePattern> RefusedPattern(std::string text) {
  return Result<LinePattern>::Failed(std::make_error_code(std::errc::invalid_argument),
                                     std::move(text));
}

// A quoted text as a pattern, or what is wrong with it.
Result<LinePattern> ParsePattern(std::string_view text) {
  text = Trim(text);
  // The size test comes first because a lone quote is both front and back, and the size - 2 below
  // would wrap around.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return RefusedPattern("the expected text must be in double quotes, for example \" PROCESS\"");
  }
  bool valid = true;
  // Decoded before anything is counted, so one pattern cell stands for one character and not for
  // one byte.
  const std::u32string inner = FromUtf8(text.substr(1, text.size() - 2), &valid);
  if (!valid) {
    return RefusedPattern("the expected text is not valid UTF-8");
  }
  LinePattern pattern;
  for (std::size_t at = 0; at < inner.size(); ++at) {
    const char32_t c = inner[at];
    if (c == U'\\') {
      if (at + 1 == inner.size()) {
        return RefusedPattern("the expected text ends in a lone backslash");
      }
      // Steps over the escaped character here, so the loop does not read it again as a quote, a
      // backslash or a wildcard.
      const char32_t next = inner[++at];
      if (next != U'"' && next != U'\\' && next != U'?') {
        return RefusedPattern(
            "unknown escape in the expected text (only \\\", \\\\ and \\? are known)");
      }
      // An escaped question mark is stored with `any` false and so matches only itself: A\?B?
      // gives the cells A, a literal ?, B and a wildcard.
      pattern.push_back({next, false});
    } else if (c == U'"') {
      return RefusedPattern("a double quote inside the expected text must be written \\\"");
    } else {
      pattern.push_back({c, c == U'?'});
    }
  }
  // Trailing blanks do not count.
  while (!pattern.empty() && !pattern.back().any && pattern.back().character == U' ') {
    // Only literal blanks go. A wildcard at the end stays and protects the blanks before it, as it
    // still asks for a cell at its place. A text of blanks alone ends as an empty pattern, which
    // LineMatches accepts on any line.
    pattern.pop_back();
  }
  // Measured after the trailing blanks are gone, so 16 characters followed by blanks still fit.
  if (pattern.size() > DISPLAY_COLUMNS) {
    return RefusedPattern("the expected text is longer than the 16 cells of a line");
  }
  return Result<LinePattern>::Of(std::move(pattern));
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  // from_chars takes no leading blank or plus sign and ignores the locale. It stops at the first
  // character that does not fit, so the comparison with the end refuses texts such as "12x"; empty
  // and out-of-range texts come back with an error code.
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return code == std::errc() && end == text.data() + text.size();
}

struct NamedMode {
  std::string_view name;
  std::uint8_t mode;
};
constexpr std::array<NamedMode, 3> LAMP_MODES{
    {{"off", LAMP_OFF}, {"on", LAMP_ON}, {"blink", LAMP_BLINK}}};
// Indexed by the mode's value, so the order here must follow the values of the LAMP_ constants,
// unlike LAMP_MODES, which is searched by name.
constexpr std::array<std::string_view, 3> LAMP_MODE_NAMES{"off", "on", "blink"};

// The value may come straight from the target, so one outside the table gets a word instead of an
// access past its end.
std::string_view LampModeName(std::uint8_t mode) {
  return mode < LAMP_MODE_NAMES.size() ? LAMP_MODE_NAMES[mode] : "unknown";
}

// Each command's reader: the words after the command word; commands are
// appended, an error text returned ("" for none). `rest` is the text after
// the command word, for the quoted argument.
using CommandReader = std::string (*)(const std::vector<std::string_view>& words,
                                      std::string_view rest, ScriptCommand& command,
                                      std::vector<ScriptCommand>& out);

std::string NoArguments(const std::vector<std::string_view>& words, ScriptOp op,
                        ScriptCommand& command, std::vector<ScriptCommand>& out) {
  if (!words.empty()) return "takes no arguments";
  command.op = op;
  out.push_back(command);
  return {};
}

// One PRESS command per key, all with the line number and source of the same script line: "type UP
// UP OK" appends three. They are gathered aside first, so an unknown key late in the line leaves
// `out` as it was.
std::string ReadKeys(const std::vector<std::string_view>& words, ScriptCommand& command,
                     std::vector<ScriptCommand>& out) {
  std::vector<ScriptCommand> presses;
  for (const std::string_view word : words) {
    const std::optional<std::uint8_t> key = PanelKeyByName(word);
    if (!key) {
      return "unknown key " + ShownScriptText(word) +
             " (keys: LEFT RIGHT UP DOWN OK ESC DEL ALT STAR ALT+DEL ESC+ALT)";
    }
    command.op = ScriptOp::PRESS;
    command.key = *key;
    presses.push_back(command);
  }
  out.insert(out.end(), presses.begin(), presses.end());
  return {};
}

// The table ParseScript searches by command word. A reader that returns "" must have appended at
// least one command, because ParseScript then looks at the last one. A new command also needs its
// case in ScriptRunner::Run and its word in the list of the "unknown command" message.
constexpr std::array<std::pair<std::string_view, CommandReader>, 11> COMMANDS{{
    {"press",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) -> std::string {
       if (words.size() != 1) return "press takes one key (type takes several)";
       return ReadKeys(words, command, out);
     }},
    {"type",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) -> std::string {
       if (words.empty()) return "type needs at least one key";
       return ReadKeys(words, command, out);
     }},
    {"expect",
     [](const auto& words, std::string_view rest, ScriptCommand& command,
        auto& out) -> std::string {
       int line = 0;
       if (words.empty() || !ParseNumber(words[0], &line) || line < 1 || line > DISPLAY_LINES) {
         return "expect needs a line number 1 to 4 and a quoted text: expect 1 \" PROCESS\"";
       }
       // The quoted text is taken from `rest`, because `words` has lost the blanks inside the
       // quotes. Only blanks stand before the number, so the first match is the number itself: in
       // ` 1 " PROCESS"` it is found at 1, number_end is 2, and ` " PROCESS"` goes to
       // ParsePattern.
       const std::size_t number_end = rest.find(words[0]) + words[0].size();
       Result<LinePattern> pattern = ParsePattern(rest.substr(number_end));
       if (!pattern.ok()) return std::move(pattern.text);
       command.op = ScriptOp::EXPECT;
       // Scripts count display lines from 1, the target's text from 0.
       command.display_line = line - 1;
       command.patterns = {std::move(pattern.value)};
       out.push_back(command);
       return {};
     }},
    {"expect-lamp",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) -> std::string {
       const std::string usage = "expect-lamp needs red or green and off, on or blink";
       if (words.size() != 2) return usage;
       if (words[0] == "red") {
         command.lamp = ScriptLamp::RED;
       } else if (words[0] == "green") {
         command.lamp = ScriptLamp::GREEN;
       } else {
         return usage;
       }
       const auto mode = std::find_if(LAMP_MODES.begin(), LAMP_MODES.end(),
                                      [&](const NamedMode& m) { return m.name == words[1]; });
       if (mode == LAMP_MODES.end()) return usage;
       command.op = ScriptOp::EXPECT_LAMP;
       command.lamp_mode = mode->mode;
       out.push_back(command);
       return {};
     }},
    {"timeout",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) -> std::string {
       double seconds = 0;
       // Written as !(seconds > 0) so that "nan", which from_chars accepts, is refused too; "inf"
       // fails the upper bound. That bound also keeps the product within 32 bits.
       if (words.size() != 1 || !ParseNumber(words[0], &seconds) || !(seconds > 0) ||
           seconds * 1000 > SCRIPT_TIMEOUT_MAX_MS) {
         return "timeout needs a number of seconds above 0 and up to 3600, for example 2.5";
       }
       command.op = ScriptOp::TIMEOUT;
       // Rounds instead of truncating, since a decimal fraction times 1000 can land just below the
       // whole number; 2.5 gives 2500.
       command.ms = static_cast<std::uint32_t>(std::lround(seconds * 1000));
       out.push_back(command);
       return {};
     }},
    {"sleep",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) -> std::string {
       std::uint32_t ms = 0;
       // The unsigned type makes ParseNumber refuse a minus sign. Zero is allowed and lets no time
       // pass.
       if (words.size() != 1 || !ParseNumber(words[0], &ms) || ms > SCRIPT_SLEEP_MAX_MS) {
         return "sleep needs a whole number of milliseconds up to 3600000";
       }
       command.op = ScriptOp::SLEEP;
       command.ms = ms;
       out.push_back(command);
       return {};
     }},
    {"snapshot",
     [](const auto& words, std::string_view rest, ScriptCommand& command,
        auto& out) -> std::string {
       // The whole rest of the line is the name, so it may contain blanks. Five characters are the
       // least that leave something before ".png", and testing the size first keeps size - 4 from
       // wrapping. The ending must be in lower case.
       const std::string_view path = Trim(rest);
       if (words.empty() || path.size() < 5 || path.substr(path.size() - 4) != ".png") {
         return "snapshot needs the name of a .png file";
       }
       command.op = ScriptOp::SNAPSHOT;
       command.path = std::string(path);
       out.push_back(command);
       return {};
     }},
    {"dump", [](const auto& words, std::string_view, ScriptCommand& command,
                auto& out) { return NoArguments(words, ScriptOp::DUMP, command, out); }},
    {"connect", [](const auto& words, std::string_view, ScriptCommand& command,
                   auto& out) { return NoArguments(words, ScriptOp::CONNECT, command, out); }},
    {"wait-connected",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) {
       return NoArguments(words, ScriptOp::WAIT_CONNECTED, command, out);
     }},
    {"expect-screen",
     [](const auto& words, std::string_view, ScriptCommand& command, auto& out) {
       // The four lines are read by the parser's loop.
       return NoArguments(words, ScriptOp::EXPECT_SCREEN, command, out);
     }},
}};

}  // namespace

// The limit counts characters of the source, not of the result: an escape counts once, so 200
// bytes of 0x1B come out as 800 characters.
std::string ShownScriptText(std::string_view text) {
  std::string shown;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Tested before the next byte is added, so a text of exactly SCRIPT_SHOWN_MAX plain characters
    // gets no dots.
    if (characters == SCRIPT_SHOWN_MAX) return shown + "...";
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      shown += "\\x";
      // The high half of the byte first, then the low half: 0x1B gives 1 and B.
      shown += HEX[byte >> 4];
      shown += HEX[byte & 0x0F];
    } else {
      shown += static_cast<char>(byte);
      if ((byte & 0xC0) == 0x80) continue;  // a UTF-8 continuation: the same character
    }
    ++characters;
  }
  return shown;
}

// Waits in poll() without a time limit and reads only after it reports something. The limits are
// checked byte by byte, so an endless line is refused while its writer still holds the pipe open.
Result<std::string> ReadScriptStream(int fd, int wake_fd) {
  const auto unread = [](int error, std::string problem) {
    return Result<std::string>::Failed(ErrnoCode(error), std::move(problem));
  };
  std::string text;
  std::size_t line_start = 0;
  int line = 1;
  char chunk[4096];
  for (;;) {
    std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    // With no wake_fd only the first entry is handed to poll(), and the second is never looked at.
    const int ready = ::poll(watched.data(), wake_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Kept at once, because building the message may change errno.
      const int error = errno;
      return unread(error, "cannot read the script: " + ErrorText(error));
    }
    // Checked before the read, so an interruption wins even when more script is waiting.
    if (wake_fd >= 0 && watched[1].revents != 0) {
      return unread(ECANCELED, "the script was not read to its end: interrupted");
    }
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // Nothing was read; go back to poll() and wait again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      const int error = errno;
      return unread(error, "cannot read the script: " + ErrorText(error));
    }
    // End of input. A last line without a newline is already in the text.
    if (got == 0) return Result<std::string>::Of(std::move(text));
    for (ssize_t i = 0; i < got; ++i) {
      // Tested before the append, so a script of exactly SCRIPT_BYTES_MAX bytes passes and the
      // next byte fails.
      if (text.size() == SCRIPT_BYTES_MAX) {
        return unread(EFBIG,
                      "the script is longer than " + std::to_string(SCRIPT_BYTES_MAX) + " bytes");
      }
      text.push_back(chunk[i]);
      if (chunk[i] == '\n') {
        // The newline is already appended, so the next line starts at the current size. The
        // newline itself does not count towards the limit: 4096 bytes and a newline pass, the
        // 4097th byte of a line is refused.
        line_start = text.size();
        ++line;
      } else if (text.size() - line_start > SCRIPT_LINE_MAX) {
        return unread(EFBIG, "line " + std::to_string(line) + " is longer than " +
                                 std::to_string(SCRIPT_LINE_MAX) + " characters: " +
                                 ShownScriptText(std::string_view(text).substr(line_start)));
      }
    }
  }
}

// When a line is refused, the commands read before it stay in the result beside the error, so a
// caller must look at `error` before running them.
ParsedScript ParseScript(std::string_view text) {
  ParsedScript parsed;
  const std::vector<std::string_view> lines = Lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = Trim(lines[index]);
    const int number = static_cast<int>(index) + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> words = Words(line);
    // words[0] exists because blank lines were skipped above.
    const auto found = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                                    [&](const auto& entry) { return entry.first == words[0]; });
    if (found == COMMANDS.end()) {
      parsed.error = ScriptError{number, "unknown command " + ShownScriptText(words[0]) +
                                             " (commands: press type expect expect-screen "
                                             "expect-lamp timeout snapshot dump connect "
                                             "wait-connected sleep)"};
      return parsed;
    }
    ScriptCommand command;
    command.line = number;
    command.source = std::string(line);
    const std::vector<std::string_view> arguments(words.begin() + 1, words.end());
    // The line is trimmed and so begins with the command word; what follows keeps its blanks for
    // the readers that need the raw text.
    const std::string_view rest = line.substr(words[0].size());
    if (std::string error = found->second(arguments, rest, command, parsed.commands);
        !error.empty()) {
      parsed.error = ScriptError{number, std::move(error)};
      return parsed;
    }
    // back() is valid because a reader without an error has appended at least one command.
    if (parsed.commands.back().op != ScriptOp::EXPECT_SCREEN) continue;
    // The four lines that follow are the expected display, top to bottom.
    ScriptCommand& screen = parsed.commands.back();
    for (int display_line = 0; display_line < DISPLAY_LINES; ++display_line) {
      ++index;
      if (index >= lines.size()) {
        // A script that ends early is reported at the expect-screen line, a bad pattern at its own
        // line.
        parsed.error = ScriptError{number,
                                   "expect-screen needs four quoted lines after it; the "
                                   "script ends before line " +
                                       std::to_string(display_line + 1)};
        return parsed;
      }
      Result<LinePattern> pattern = ParsePattern(lines[index]);
      if (!pattern.ok()) {
        parsed.error = ScriptError{static_cast<int>(index) + 1,
                                   "display line " + std::to_string(display_line + 1) +
                                       " of expect-screen: " + pattern.text};
        return parsed;
      }
      // `screen` refers into parsed.commands, so nothing may be appended to that vector while this
      // loop runs.
      screen.patterns.push_back(std::move(pattern.value));
    }
  }
  return parsed;
}

// Compares only the cells the pattern has; what follows them on the line is not looked at. PRO?
// matches "PROCESS", but a line of three cells fails, because a wildcard still needs a cell to
// stand on.
bool LineMatches(const LinePattern& pattern, const std::u32string& shown) {
  if (pattern.size() > shown.size()) return false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (!pattern[at].any && pattern[at].character != shown[at]) return false;
  }
  return true;
}

std::string DisplayLinesReport(const TextLines& lines) {
  std::string report;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    // The bars on both sides make blanks at the ends of a line visible.
    report += "    " + std::to_string(line + 1) + " |" + ToUtf8(lines[line]) + "|\n";
  }
  return report;
}

ScriptRunner::ScriptRunner(ScriptTarget& target, Clock& clock, std::ostream& out, std::ostream& err,
                           std::string name)
    : target_(target), clock_(clock), out_(out), err_(err), name_(std::move(name)) {}

// Waits for the next tick's time, then runs the tick. A stop signal's wake can cut the sleep short
// and the tick still runs, so callers check for the signal afterwards.
void ScriptRunner::TickOnce(std::uint8_t key) {
  const std::uint64_t now = clock_.NowMs();
  if (now < next_tick_ms_)
    clock_.SleepMs(static_cast<std::uint32_t>(next_tick_ms_ - now), *pauses_);
  target_.Tick(key);
  // Counted from the end of the tick, so a slow tick delays the following ones and is never
  // followed by a burst to catch up: one that starts at 1000 and takes 30 ms puts the next at
  // 1280.
  next_tick_ms_ = clock_.NowMs() + SCRIPT_TICK_MS;
}

// Runs the ticks due before the end, then sleeps up to it. With a tick just done at 1000 that took
// no time, 600 ms means ticks at 1250 and 1500 and a last sleep of 100 ms.
void ScriptRunner::TickFor(std::uint32_t ms) {
  const std::uint64_t end = clock_.NowMs() + ms;
  while (next_tick_ms_ < end) {
    // Returns without a report; the caller must ask Interrupted() before it goes on.
    if (stop_signal_ != nullptr && stop_signal_->load() != 0) return;
    TickOnce(KEY_NONE);
  }
  // The rest of the time is shorter than a tick.
  if (const std::uint64_t now = clock_.NowMs(); now < end) {
    clock_.SleepMs(static_cast<std::uint32_t>(end - now), *pauses_);
  }
}

std::string ScriptRunner::DisplayReport() {
  return DisplayLinesReport(target_.Text());
}

// Reports to `err`, adds a case and sets the exit status, but does not end the run; the caller has
// to. With `error` set the display is not read, since the terminal may not have started.
void ScriptRunner::Fail(ScriptResult& result, const ScriptCommand& command, std::string what,
                        bool error) {
  err_ << "kx7-term: " << name_ << ":" << command.line << ": " << ShownScriptText(command.source)
       << "\n"
       << "  " << what << "\n";
  // `what` is moved from here, so it must be printed before. The time stays 0 until Await fills it
  // in.
  ScriptCase failed{command.line, command.source, 0, std::move(what), error};
  if (!error) {
    const std::string display = DisplayReport();
    err_ << "  the display showed:\n" << display;
    // The display goes on lines of its own, because JUnitReport uses the first line of the failure
    // as the short message.
    failed.failure += "\nthe display showed:\n" + display;
  }
  err_.flush();
  result.cases.push_back(std::move(failed));
  result.exit_status = error ? SCRIPT_ERROR : SCRIPT_FAILED;
}

// Each call that returns true appends a case, so the caller must end the run at once or the
// interruption is reported twice.
bool ScriptRunner::Interrupted(ScriptResult& result, const ScriptCommand& command,
                               std::uint64_t waited) {
  const int signal = stop_signal_ == nullptr ? 0 : stop_signal_->load();
  if (signal == 0) return false;
  // Gives the name without its SIG prefix, or null for a number it does not know. Signal 2 reads
  // as SIGINT and gives the exit status 130.
  const char* name = ::sigabbrev_np(signal);
  const std::string what =
      std::string("interrupted by SIG") + (name != nullptr ? name : std::to_string(signal).c_str());
  err_ << "kx7-term: " << name_ << ":" << command.line << ": " << ShownScriptText(command.source)
       << "\n  " << what << "\n";
  err_.flush();
  result.cases.push_back({command.line, command.source, waited, what, true});
  result.exit_status = SCRIPT_INTERRUPTED_BASE + signal;
  result.interrupted_by = signal;
  return true;
}

// Start() is called until it succeeds once; later calls return at once.
bool ScriptRunner::EnsureStarted(const ScriptCommand& command, ScriptResult& result) {
  if (started_) return true;
  if (const Outcome started = target_.Start(); !started.ok()) {
    Fail(result, command, "cannot start the terminal: " + started.text, true);
    return false;
  }
  started_ = true;
  // The first tick is due now, so it runs without a wait.
  next_tick_ms_ = clock_.NowMs();
  return true;
}

// Each round ticks, then checks the stop signal, the condition and the limit, in that order. At
// least one tick therefore runs before the display is judged, and a condition that comes true on
// the last tick still passes although the limit is reached.
template <typename Holds, typename Describe>
bool ScriptRunner::Await(const ScriptCommand& command, ScriptResult& result, Holds holds,
                         Describe describe, std::uint32_t limit_ms) {
  const std::uint64_t start = clock_.NowMs();
  for (;;) {
    TickOnce(KEY_NONE);
    const std::uint64_t waited = clock_.NowMs() - start;
    if (Interrupted(result, command, waited)) return false;
    if (holds()) {
      out_ << "ok    " << name_ << ":" << command.line << ": " << command.source << " (" << waited
           << " ms)\n";
      result.cases.push_back({command.line, command.source, waited, {}, false});
      return true;
    }
    if (waited >= limit_ms) {
      std::ostringstream what;
      // Called only on failure and after the last tick, so a description that reads the target
      // shows the state that failed.
      what << describe() << ", not within " << limit_ms / 1000.0 << " s";
      Fail(result, command, what.str(), false);
      // Fail() has just added this case without a waiting time.
      result.cases.back().ms = waited;
      return false;
    }
  }
}

// Plays the commands in order and ends at the first one that fails, through `finish`, which fills
// in the total time. A press, sleep or dump that goes well leaves no case in the result.
ScriptResult ScriptRunner::Run(const std::vector<ScriptCommand>& commands) {
  ScriptResult result;
  const std::uint64_t run_start = clock_.NowMs();
  auto finish = [&] {
    result.ms = clock_.NowMs() - run_start;
    return result;
  };
  for (const ScriptCommand& command : commands) {
    if (Interrupted(result, command, 0)) return finish();
    const bool needs_terminal = command.op != ScriptOp::TIMEOUT;
    // CONNECT is left out because it must know whether the terminal was already running. Started
    // here, it would find started_ set and drop the new link at once.
    if (needs_terminal && command.op != ScriptOp::CONNECT && !EnsureStarted(command, result)) {
      return finish();
    }
    bool held = true;
    switch (command.op) {
      case ScriptOp::PRESS:
        // The key is in one tick only; the ticks of the pause carry KEY_NONE. Repeated keys, as in
        // "type UP UP", so reach the target as separate presses.
        TickOnce(command.key);
        TickFor(SCRIPT_PRESS_PAUSE_MS);
        held = !Interrupted(result, command, 0);
        break;
      case ScriptOp::SLEEP: {
        const std::uint64_t start = clock_.NowMs();
        TickFor(command.ms);
        held = !Interrupted(result, command, clock_.NowMs() - start);
        break;
      }
      case ScriptOp::TIMEOUT:
        // Holds for every later expectation until the next timeout command.
        timeout_ms_ = command.ms;
        break;
      case ScriptOp::CONNECT:
        if (started_) {
          // Does not wait for the link; wait-connected does that.
          target_.Reconnect();
        } else if (!EnsureStarted(command, result)) {
          return finish();
        }
        break;
      case ScriptOp::DUMP:
        // Ticks first, so the dump shows the display as of now and not as of the previous command.
        TickOnce(KEY_NONE);
        out_ << name_ << ":" << command.line << ": the display shows:\n" << DisplayReport();
        break;
      case ScriptOp::SNAPSHOT: {
        TickOnce(KEY_NONE);
        if (const Outcome written = target_.Snapshot(command.path); !written.ok()) {
          Fail(result, command, "cannot write the snapshot: " + written.text, true);
          return finish();
        }
        out_ << name_ << ":" << command.line << ": wrote " << command.path << "\n";
        break;
      }
      case ScriptOp::WAIT_CONNECTED:
        held = Await(
            command, result, [&] { return target_.Connected(); },
            [] { return std::string("expected the terminal to connect to the controller"); },
            timeout_ms_);
        break;
      case ScriptOp::EXPECT:
        held = Await(
            command, result,
            [&] {
              return LineMatches(command.patterns[0],
                                 target_.Text()[static_cast<std::size_t>(command.display_line)]);
            },
            [&] {
              // Shows the expected text as the script wrote it, with quotes and escapes. The quote
              // is there, because ParsePattern refuses a text without one.
              return "expected line " + std::to_string(command.display_line + 1) +
                     " to start with " +
                     std::string(Trim(command.source.substr(command.source.find('"'))));
            },
            timeout_ms_);
        break;
      case ScriptOp::EXPECT_SCREEN:
        held = Await(
            command, result,
            [&] {
              const TextLines text = target_.Text();
              for (std::size_t line = 0; line < text.size(); ++line) {
                // Needs a pattern for every display line, which ParseScript makes sure of before
                // it accepts the command.
                if (!LineMatches(command.patterns[line], text[line])) return false;
              }
              return true;
            },
            [&] {
              std::string expected = "expected the display to show:\n";
              for (std::size_t line = 0; line < command.patterns.size(); ++line) {
                std::u32string text;
                // A wildcard cell keeps '?' as its character and so prints as one.
                for (const PatternCell& cell : command.patterns[line]) text += cell.character;
                expected += "    " + std::to_string(line + 1) + " |" + ToUtf8(text) + "\n";
              }
              // Await continues the sentence with the time limit, so the last line break goes.
              expected.pop_back();
              return expected;
            },
            timeout_ms_);
        break;
      case ScriptOp::EXPECT_LAMP: {
        const char* lamp_name = command.lamp == ScriptLamp::RED ? "red" : "green";
        held = Await(
            command, result, [&] { return target_.LampMode(command.lamp) == command.lamp_mode; },
            [&] {
              // The lamps are read again without another tick, so the message gives their state
              // when the wait ended.
              return std::string("expected the ") + lamp_name + " lamp " +
                     std::string(LampModeName(command.lamp_mode)) + "; it was " +
                     std::string(LampModeName(target_.LampMode(command.lamp))) +
                     " (the other lamp: " +
                     std::string(LampModeName(target_.LampMode(
                         command.lamp == ScriptLamp::RED ? ScriptLamp::GREEN : ScriptLamp::RED))) +
                     ")";
            },
            timeout_ms_);
        break;
      }
    }
    if (!held) return finish();
  }
  return finish();
}

namespace {

// Escapes both kinds of quotes, so the result fits an attribute as well as element text.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Three fixed decimals, so 1250 gives 1.250 and 0 gives 0.000.
std::string Seconds(std::uint64_t ms) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(3);
  text << static_cast<double>(ms) / 1000.0;
  return text.str();
}

}  // namespace

// Counts first, because the totals stand in the opening tags before the cases. A case without a
// failure text has passed; the others count as errors or failures by their `error` flag.
std::string JUnitReport(const std::string& suite, const ScriptResult& result) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  for (const ScriptCase& one : result.cases) {
    if (one.failure.empty()) continue;
    (one.error ? errors : failures) += 1;
  }
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites tests=\"" << result.cases.size() << "\" failures=\"" << failures
      << "\" errors=\"" << errors << "\" time=\"" << Seconds(result.ms) << "\">\n"
      << "  <testsuite name=\"" << XmlEscaped(suite) << "\" tests=\"" << result.cases.size()
      << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\""
      << Seconds(result.ms) << "\">\n";
  for (const ScriptCase& one : result.cases) {
    // The line number in the name keeps repeats of the same command apart.
    xml << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\""
        << XmlEscaped("line " + std::to_string(one.line) + ": " + one.name) << "\" time=\""
        << Seconds(one.ms) << "\"";
    if (one.failure.empty()) {
      xml << "/>\n";
      continue;
    }
    // Without a line break find() gives npos and the whole text is the message. The element's body
    // carries the full text, display included.
    const std::string_view first_line =
        std::string_view(one.failure).substr(0, one.failure.find('\n'));
    const char* element = one.error ? "error" : "failure";
    xml << ">\n      <" << element << " message=\"" << XmlEscaped(first_line) << "\">"
        << XmlEscaped(one.failure) << "</" << element << ">\n    </testcase>\n";
  }
  xml << "  </testsuite>\n</testsuites>\n";
  return xml.str();
}

}  // namespace kx7
