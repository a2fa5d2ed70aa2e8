// The program's one voice on standard error.
//
// Models how kx7sim tells the user what went wrong and what to do: one line
// a message, prefixed "kx7sim: ", in English, written whole so that lines of
// two threads never interleave. Debug texts go to a separate channel that is
// off unless KX7_DEBUG names it (for example KX7_DEBUG=link). It decides
// nothing about what is worth saying; the callers do, and say a failure once
// per change of its reason.
//
// Threading: any thread. The sink (standard error, or a test's stream) is
// the process's one standard error, so it is the one static object here,
// behind its own lock; tests redirect it with SetReportStream.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace kx7 {

// Writes "kx7sim: <text>" as one line (the program's name first: kx7sim
// unless the program said otherwise).
void ReportLine(std::string_view text);
// The name in front of every report: set once by a program's main before
// anything is reported ("kx7-term").
void SetReportProgram(std::string_view name);

// A debug text of `channel` ("link", ...), written only when the
// environment variable KX7_DEBUG lists that channel (comma-separated, or
// "all"); without the prefix, as it comes.
void DebugText(std::string_view channel, std::string_view text);
[[nodiscard]] bool DebugChannelOn(std::string_view channel);

// The system's text for an errno number ("Permission denied"), thread-safe.
std::string ErrorText(int error);

// Where the reports go from now on; null restores standard error. Tests
// catch them here.
void SetReportStream(std::ostream* stream);

}  // namespace kx7
