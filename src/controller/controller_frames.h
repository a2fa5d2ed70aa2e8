// The controller's end of the link frames: the requests the terminal sends
// and the replies the controller returns.
//
// A request starts with "E" (0x45); byte 1 is L, the index of the CRC's low
// byte; byte 2 the header (frame kind in bits 7-5, repeat flag 0x10 on every
// retransmission, station in bits 3-0); byte 3 segments_left; byte 4 the
// command; kinds 0, 1 and 4 carry a 16-bit address in bytes 5 and 6 (low
// first), then the payload; the CRC-16/ARC over bytes 1..L-1 ends the frame,
// low byte first. A reply starts with "e" (0x65); byte 1 is M (5..87), then
// status (0 = carried out), segments_left, 1 to 83 data bytes (in a refusal
// the error code) and the CRC over bytes 1..M-1.
//
// The receiver takes bytes as they come off the line and hands out every
// request whose head is possible and whose CRC is right. Anything else is
// garbage: it gets no reply, and the receiver looks again from the byte after
// the "E" that failed, so a good frame behind garbage is still found. A frame
// whose bytes stop coming is dropped after RECEIVER_GAP_MS. The receiver
// neither reads the line nor knows the time: callers pass both in.
//
// Threading: plain records and pure functions; one thread per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/commands.h"
#include "wire/frames.h"

namespace kx7 {

// The wire's own constants (start bytes, frame kinds, repeat flag, station
// field, CONTINUATION_BIT, frame lengths, reply status) are in
// wire/frames.h, the one home of the frame format for both ends of the line.

// The controller's error codes, sent as the data byte of a refusal. The
// terminal gives meaning to 6 (type query unknown: a station of type 1; rate
// change unknown), 7 (rate not available) and 101 (password required).
enum RefusalCode : std::uint8_t {
  REFUSE_BAD_ADDRESS = 2,  // no such block, item or word address
  REFUSE_BAD_DATA = 3,     // payload of the wrong length or value
  REFUSE_WRONG_KIND = 4,   // the command exists, but not as this kind
  REFUSE_NO_SEGMENT = 5,   // a continuation with nothing to continue
  REFUSE_UNKNOWN_COMMAND = CONTROLLER_ERROR_UNKNOWN_COMMAND,  // no such command at this station
  REFUSE_RATE = CONTROLLER_ERROR_RATE_KEPT,     // rate change to a rate the controller lacks
  REFUSE_READ_ONLY = 8,                         // item write to an item that is not writable
  REFUSE_PASSWORD = CONTROLLER_ERROR_PASSWORD,  // the operator has not entered the password
};

struct ControllerRequest {
  std::uint8_t kind = 0;
  bool repeat = false;
  std::uint8_t station = 0;  // 0..15 on the wire; 0..8 exist
  std::uint8_t segments_left = 0;
  std::uint8_t command = 0;
  std::uint16_t address = 0;          // kinds 0, 1 and 4; 0 for kind 2
  std::vector<std::uint8_t> payload;  // bytes 7..L-1
  std::vector<std::uint8_t> raw;      // the whole frame as received
};

// Decodes a whole request frame: start byte, a possible head, its length and
// its CRC must all be right. False leaves *out unspecified.
bool DecodeRequestFrame(std::span<const std::uint8_t> frame, ControllerRequest* out);

// A reply with 1..REPLY_DATA_MAX data bytes; empty when `data` is outside
// that range (such a reply cannot exist on the line).
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t status, std::uint8_t segments_left,
                                          std::span<const std::uint8_t> data);
std::vector<std::uint8_t> BuildRefusalFrame(std::uint8_t code);

struct ReplyView {
  std::uint8_t status = 0;
  std::uint8_t segments_left = 0;
  std::vector<std::uint8_t> data;
};
// Checks start byte, M and CRC as the terminal does. False: malformed.
bool DecodeReplyFrame(std::span<const std::uint8_t> frame, ReplyView* out);

// One-line summaries for the frame log, in the words of the shared trace
// (wire/frame_text.h): "REQ kind=READ rep=0 st=0 seg=0 cmd=128 addr=0000
// len=0", "RSP ok seg=1 len=83", "RSP refused code=6".
std::string DescribeRequest(const ControllerRequest& request);
std::string DescribeReply(std::span<const std::uint8_t> frame);

// ---- Receiver -------------------------------------------------------------

// A frame that has started but gets no further byte for this long is dropped.
// The terminal writes a frame in one go, so its bytes never pause that long.
inline constexpr std::uint64_t RECEIVER_GAP_MS = 50;

enum class ReceiverEventKind : std::uint8_t { REQUEST, GARBAGE };

struct ReceiverEvent {
  ReceiverEventKind kind = ReceiverEventKind::GARBAGE;
  ControllerRequest request;        // REQUEST
  std::vector<std::uint8_t> bytes;  // GARBAGE: the bytes given up
  std::string reason;               // GARBAGE: why the first of them went
};

struct FrameReceiver {
  std::vector<std::uint8_t> pending;  // from a possible "E" on
  std::uint64_t last_byte_ms = 0;
};

// Adds bytes that came off the line at `now_ms`; appends what they complete.
void ReceiverFeed(FrameReceiver& receiver, std::span<const std::uint8_t> bytes,
                  std::uint64_t now_ms, std::vector<ReceiverEvent>* events);
// Gives up a frame whose bytes stopped coming RECEIVER_GAP_MS ago, and looks
// again behind its "E".
void ReceiverExpire(FrameReceiver& receiver, std::uint64_t now_ms,
                    std::vector<ReceiverEvent>* events);
// When ReceiverExpire next has something to do, or 0 when nothing waits.
std::uint64_t ReceiverDeadlineMs(const FrameReceiver& receiver);
// Forgets a started frame (its bytes are spoilt), reported as garbage.
void ReceiverReset(FrameReceiver& receiver, const char* reason, std::vector<ReceiverEvent>* events);

}  // namespace kx7
