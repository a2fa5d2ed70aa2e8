// The virtual controller's frame log: one line per frame or event, for a
// technician following a session.
//
//   <seconds since start> terminal->controller <hex bytes> | <summary>
//   <seconds since start> controller->terminal <hex bytes> | <summary>
//   <seconds since start> note <text>
//
// for example
//   0.503112 terminal->controller 45 07 00 00 80 00 00 00 5F | REQ st=0 kind=READ cmd=128 addr=0000
//   0.503970 controller->terminal 65 06 00 00 01 02 7B 6C | RSP ok seg=0 data=2
//
// Threading: one thread writes a log at a time. Lines are written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kx7 {

inline constexpr std::string_view LOG_TO_CONTROLLER = "terminal->controller";
inline constexpr std::string_view LOG_TO_TERMINAL = "controller->terminal";

struct FileCloser {
  void operator()(std::FILE* file) const;
};

struct FrameLog {
  std::unique_ptr<std::FILE, FileCloser> owned;  // a log file we opened
  std::FILE* file = nullptr;                     // where lines go; null: no log
  std::uint64_t start_us = 0;
};

// "-" logs to standard error, an empty path logs nothing. 0, or the errno of
// the open with *error saying what failed.
int FrameLogOpen(FrameLog& log, const std::string& path, std::uint64_t start_us,
                 std::string* error);
bool FrameLogEnabled(const FrameLog& log);
void FrameLogBytes(FrameLog& log, std::uint64_t now_us, std::string_view direction,
                   std::span<const std::uint8_t> bytes, std::string_view summary);
void FrameLogNote(FrameLog& log, std::uint64_t now_us, std::string_view text);

// The line itself, without its newline.
std::string FormatLogLine(std::uint64_t elapsed_us, std::string_view direction,
                          std::span<const std::uint8_t> bytes, std::string_view summary);

}  // namespace kx7
