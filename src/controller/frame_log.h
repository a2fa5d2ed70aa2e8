// The virtual controller's frame log: one line per frame or event, for a
// technician following a session. The lines are the shared trace lines of
// wire/frame_text.h (time of day, direction, hex bytes, the decoded frame or
// what the controller made of it), the same that kx7sim --trace writes at
// the other end of the line. The time of day is the one the log began at
// plus the controller's monotonic time since then.
//
// Threading: one thread writes a log at a time. Lines are written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wire/frame_text.h"

namespace kx7 {

inline constexpr std::string_view LOG_TO_CONTROLLER = TRACE_TO_CONTROLLER;
inline constexpr std::string_view LOG_TO_TERMINAL = TRACE_TO_TERMINAL;

struct FileCloser {
  void operator()(std::FILE* file) const;
};

struct FrameLog {
  std::unique_ptr<std::FILE, FileCloser> owned;  // a log file we opened
  std::FILE* file = nullptr;                     // where lines go; null: no log
  std::uint64_t start_us = 0;                    // the monotonic time the log began at
  std::int64_t start_unix_ms = 0;                // the time of day it began at
};

// "-" logs to standard error, an empty path logs nothing. No error, or the
// reason the log cannot be written. `start_unix_ms` is the time of day at
// `start_us`.
Outcome FrameLogOpen(FrameLog& log, const std::string& path, std::uint64_t start_us,
                     std::int64_t start_unix_ms);
bool FrameLogEnabled(const FrameLog& log);
void FrameLogBytes(FrameLog& log, std::uint64_t now_us, std::string_view direction,
                   std::span<const std::uint8_t> bytes, std::string_view summary);
void FrameLogNote(FrameLog& log, std::uint64_t now_us, std::string_view text);

// The line itself, without its newline: FormatTraceLine at the log's start
// plus `elapsed_us` in whole milliseconds.
std::string FormatLogLine(std::int64_t start_unix_ms, std::uint64_t elapsed_us,
                          std::string_view direction, std::span<const std::uint8_t> bytes,
                          std::string_view summary);

}  // namespace kx7
