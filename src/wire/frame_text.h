// The frame trace: one text line per frame or event on the line, the same
// from both ends, so that a trace of the terminal (kx7sim --trace) and one of
// the virtual controller (kx7-controller --log) can be laid side by side, and
// beside the logs of the rest of a plant.
//
//   <time> terminal->controller <hex bytes> | <decoded request>
//   <time> controller->terminal <hex bytes> | <decoded reply>
//   <time> outcome <how the attempt ended>
//   <time> note <text>
//
// for example
//   2026-12-19T14:03:07.503+01:00 terminal->controller 45 07 00 00 80 00 00 00 5F | REQ
//       kind=READ rep=0 st=0 seg=0 cmd=128 addr=0000 len=0
//   2026-12-19T14:03:07.504+01:00 controller->terminal 65 06 00 00 01 02 7B 6C | RSP ok seg=0
//       len=2
//   2026-12-19T14:03:07.504+01:00 outcome reply
//
// (one line each). The time is the time of day in ISO 8601: local time with
// milliseconds and its offset from UTC, so lines sort as text within one
// offset and a line read alone still says when it happened. A writer stamps
// its lines with the time of day its trace began plus its monotonic clock's
// time since then, so the stamps never go back when the system's clock is
// set (the offset follows daylight saving time, line by line). The direction
// names the way the frame travels, not who writes the line. Decoding is the wire's: a frame that is
// cut short, has a bad CRC or does not start like a frame is still shown, with what is wrong. It
// does not time, send or judge frames: the link and the controller do.
//
// Threading: pure functions and constants; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx7 {

inline constexpr std::string_view TRACE_TO_CONTROLLER = "terminal->controller";
inline constexpr std::string_view TRACE_TO_TERMINAL = "controller->terminal";
inline constexpr std::string_view TRACE_OUTCOME = "outcome";
inline constexpr std::string_view TRACE_NOTE = "note";

// How one attempt of an exchange ended, as the terminal sees it.
enum class ExchangeOutcome : std::uint8_t {
  REPLY,        // a valid reply with data or an acknowledgement
  REFUSED,      // a valid reply that refuses, with the controller's code
  TIME_OUT,     // nothing came back in time
  SHORT_REPLY,  // the reply stopped short
  BAD_CRC,      // a whole reply whose CRC does not match
  BAD_REPLY,    // bytes that do not start like a reply
  PORT_ERROR,   // the port failed; the exchange ends
};

// "reply", "refused with code 101", "time-out", "short reply", "bad CRC",
// "bad reply", "port error".
std::string OutcomeText(ExchangeOutcome outcome, std::uint8_t refusal_code);

// The decoded fields of a request ("REQ kind=WRITE rep=1 st=2 seg=0 cmd=15
// addr=0000 len=1") or a reply ("RSP ok seg=0 len=140", "RSP refused
// code=101"), with " bad CRC" or " (short: 5 of 9 bytes)" when so; "?" for
// bytes that start neither.
std::string DescribeFrame(std::span<const std::uint8_t> bytes);

// The command a request frame asks for, or -1 when `bytes` is not one (a
// reply, or too short to say).
int RequestCommandOf(std::span<const std::uint8_t> bytes);

// The system's time of day now, in milliseconds since 1970-01-01 UTC: where
// a trace's stamps start from.
std::int64_t TraceWallClockMs();

// "2026-12-19T14:03:07.503+01:00" for `unix_ms` in the time zone of the
// process (TZ), or with the offset given (seconds east of UTC; "Z" is never
// written, UTC is "+00:00").
std::string TraceTimeText(std::int64_t unix_ms);
std::string TraceTimeText(std::int64_t unix_ms, std::int32_t utc_offset_s);

// The time of day alone, "14:03:07.503", local time.
std::string TraceClockText(std::int64_t unix_ms);
// The time since a start, "+00:00:01.250"; hours go on past 24 ("+51:00:00.000").
std::string TraceElapsedText(std::uint64_t elapsed_ms);

// One whole line without its newline, stamped with TraceTimeText(unix_ms).
// An empty `text` with bytes is replaced by DescribeFrame(bytes).
std::string FormatTraceLine(std::int64_t unix_ms, std::string_view direction,
                            std::span<const std::uint8_t> bytes, std::string_view text);

// The hex of `bytes`, "45 07 00", and their ASCII (".E" for 0x00 0x45:
// printable ASCII as it is, every other byte a dot).
std::string HexText(std::span<const std::uint8_t> bytes);
std::string AsciiText(std::span<const std::uint8_t> bytes);

}  // namespace kx7
