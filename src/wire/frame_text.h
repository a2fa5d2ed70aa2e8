// The frame trace: one text line per frame or event on the line, the same
// from both ends, so that a trace of the terminal (kx7sim --trace) and one of
// the virtual controller (kx7-controller --log) can be laid side by side.
//
//   <ms since start> terminal->controller <hex bytes> | <decoded request>
//   <ms since start> controller->terminal <hex bytes> | <decoded reply>
//   <ms since start> outcome <how the attempt ended>
//   <ms since start> note <text>
//
// for example
//   503 terminal->controller 45 07 00 00 80 00 00 00 5F | REQ kind=READ rep=0 st=0 seg=0 cmd=128
//       addr=0000 len=0
//   504 controller->terminal 65 06 00 00 01 02 7B 6C | RSP ok seg=0 len=2
//   504 outcome reply
//
// (one line each). The direction names the way the frame travels, not who
// writes the line. Decoding is the wire's: a frame that is cut short, has a
// bad CRC or does not start like a frame is still shown, with what is wrong.
// It does not time, send or judge frames: the link and the controller do.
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

// One whole line without its newline. An empty `text` with bytes is
// replaced by DescribeFrame(bytes).
std::string FormatTraceLine(std::uint64_t elapsed_ms, std::string_view direction,
                            std::span<const std::uint8_t> bytes, std::string_view text);

}  // namespace kx7
