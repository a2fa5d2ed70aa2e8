/*
 * Turns the byte stream from the terminal into request and garbage events, and builds and checks
 * reply frames. ReceiverFeed and ReceiverExpire both push `pending` through Scan, which tests the
 * cheap head first, then the CRC, and decodes with DecodeRequestFrame. One GarbageRun lives for
 * one call and is flushed before each request, so events come out in line order. The caller keeps
 * the FrameReceiver between calls and must call ReceiverExpire once ReceiverDeadlineMs has passed,
 * or a stalled start stays in `pending`.
 */
#include "controller/controller_frames.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "wire/crc16.h"
#include "wire/frame_text.h"

namespace kx7 {
namespace {

// Meant for kinds that PossibleHead has let through; an unknown kind would count as having an
// address.
bool KindHasAddress(std::uint8_t kind) {
  return kind != FRAME_COMMAND;
}

// Whether a frame of this length and header can exist at all. Checked as soon
// as three bytes are in, so a false "E" in garbage is given up at once.
bool PossibleHead(std::size_t length, std::uint8_t header) {
  if (length < REQUEST_LENGTH_MIN || length > REQUEST_LENGTH_MAX) return false;
  switch (header >> 5U) {
    case FRAME_READ:
    case FRAME_WRITE:
      // Seven bytes reach through the address, so L = 7 is a read or write without payload, nine
      // bytes on the line with its CRC.
      return length >= 7;
    case FRAME_COMMAND:
      return length == 5;
    case FRAME_CONTINUE:
      return length == 7;
    default:
      return false;
  }
}

// The start byte is left out and `length` is L: for L = 5 the sum runs over the four bytes 1 to 4.
// `length` must be at least 1.
std::uint16_t FrameCrc(std::span<const std::uint8_t> frame, std::size_t length) {
  return CrcArc16(frame.data() + 1, static_cast<std::uint16_t>(length - 1), 0);
}

// Reads up to frame[length + 1], so callers must first make sure that length + 2 bytes are there.
bool CrcMatches(std::span<const std::uint8_t> frame, std::size_t length) {
  const unsigned stored = frame[length] | (static_cast<unsigned>(frame[length + 1]) << 8U);
  return FrameCrc(frame, length) == stored;
}

// The frame must be complete except for its CRC, because its present size is taken as L. The sum
// is made before the first push changes that size.
void AppendCrc(std::vector<std::uint8_t>* frame) {
  const std::uint16_t crc = FrameCrc(*frame, frame->size());
  frame->push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame->push_back(static_cast<std::uint8_t>(crc >> 8U));
}

// Collects the bytes given up in a row into one GARBAGE event.
struct GarbageRun {
  std::vector<std::uint8_t> bytes;
  std::string reason;

  void Add(std::span<const std::uint8_t> given_up, const char* why) {
    if (given_up.empty()) return;
    if (bytes.empty()) reason = why;
    bytes.insert(bytes.end(), given_up.begin(), given_up.end());
  }
  void Flush(std::vector<ReceiverEvent>* events) {
    if (bytes.empty()) return;
    ReceiverEvent event;
    event.kind = ReceiverEventKind::GARBAGE;
    event.bytes = std::move(bytes);
    event.reason = std::move(reason);
    events->push_back(std::move(event));
    // A moved-from vector or string has no promised content, so both are cleared to make the run
    // usable again within the same Scan.
    bytes.clear();
    reason.clear();
  }
};

// Takes every complete frame out of `pending`; leaves a possible frame start
// (or nothing) behind.
void Scan(FrameReceiver& receiver, GarbageRun& garbage, std::vector<ReceiverEvent>* events) {
  std::vector<std::uint8_t>& pending = receiver.pending;
  std::size_t at = 0;
  while (at < pending.size()) {
    const auto begin = pending.begin() + static_cast<std::ptrdiff_t>(at);
    const auto start = std::find(begin, pending.end(), REQUEST_START);
    garbage.Add({&*begin, static_cast<std::size_t>(start - begin)}, "no frame start");
    at = static_cast<std::size_t>(start - pending.begin());
    if (start == pending.end()) break;

    const std::size_t available = pending.size() - at;
    // Start, length and header are needed before the head can be judged; until then the start
    // stays in `pending`.
    if (available < 3) break;
    const std::size_t length = pending[at + 1];
    const std::span<const std::uint8_t> frame(pending.data() + at, available);
    if (!PossibleHead(length, pending[at + 2])) {
      // Only one byte goes, as a real start may lie within the claimed length. In 45 03 45 07,
      // length 3 fits no kind, so 45 goes, then 03 as "no frame start", both in one run under the
      // first reason; the second 45 is tried next.
      garbage.Add(frame.first(1), "impossible length or kind");
      ++at;
      continue;
    }
    if (available < length + 2) break;
    if (!CrcMatches(frame, length)) {
      garbage.Add(frame.first(1), "bad CRC");
      ++at;
      continue;
    }
    ReceiverEvent event;
    event.kind = ReceiverEventKind::REQUEST;
    // The result needs no check: start, head, size and CRC have just been tested on these same
    // bytes.
    DecodeRequestFrame(frame.first(length + 2), &event.request);
    garbage.Flush(events);
    events->push_back(std::move(event));
    at += length + 2;
  }
  // Erasing waits until the loop is over because `frame` and the iterators point into `pending`.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

bool DecodeRequestFrame(std::span<const std::uint8_t> frame, ControllerRequest* out) {
  if (frame.size() < REQUEST_LENGTH_MIN + 2 || frame[0] != REQUEST_START) return false;
  const std::size_t length = frame[1];
  if (!PossibleHead(length, frame[2]) || frame.size() != length + 2) return false;
  if (!CrcMatches(frame, length)) return false;
  // For header 0x53 this gives kind 2, repeat set and station 3.
  out->kind = static_cast<std::uint8_t>(frame[2] >> 5U);
  out->repeat = (frame[2] & REPEAT_FLAG) != 0;
  out->station = frame[2] & STATION_MASK;
  out->segments_left = frame[3];
  out->command = frame[4];
  // A reused *out may hold an older request, so both are reset for the kind that carries neither.
  out->address = 0;
  out->payload.clear();
  if (KindHasAddress(out->kind)) {
    out->address = static_cast<std::uint16_t>(frame[5] | (frame[6] << 8U));
    out->payload.assign(frame.begin() + 7, frame.begin() + static_cast<std::ptrdiff_t>(length));
  }
  out->raw.assign(frame.begin(), frame.end());
  return true;
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t status, std::uint8_t segments_left,
                                          std::span<const std::uint8_t> data) {
  if (data.empty() || data.size() > REPLY_DATA_MAX) return {};
  // M counts the four leading bytes and the data but not the CRC: 83 data bytes give M = 87 and 89
  // bytes on the line.
  std::vector<std::uint8_t> frame{REPLY_START, static_cast<std::uint8_t>(4 + data.size()), status,
                                  segments_left};
  frame.insert(frame.end(), data.begin(), data.end());
  AppendCrc(&frame);
  return frame;
}

std::vector<std::uint8_t> BuildRefusalFrame(std::uint8_t code) {
  const std::array<std::uint8_t, 1> data{code};
  return BuildReplyFrame(REPLY_STATUS_REFUSED, 0, data);
}

bool DecodeReplyFrame(std::span<const std::uint8_t> frame, ReplyView* out) {
  if (frame.size() < 2 || frame[0] != REPLY_START) return false;
  const std::size_t length = frame[1];
  if (length < REPLY_LENGTH_MIN || length > REPLY_LENGTH_MAX || frame.size() != length + 2U) {
    return false;
  }
  if (!CrcMatches(frame, length)) return false;
  out->status = frame[2];
  out->segments_left = frame[3];
  out->data.assign(frame.begin() + 4, frame.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

// The log's words are the wire's (wire/frame_text.h), so that both ends of
// a line write the same line for the same frame.
std::string DescribeRequest(const ControllerRequest& request) {
  return DescribeFrame(request.raw);
}

std::string DescribeReply(std::span<const std::uint8_t> frame) {
  return DescribeFrame(frame);
}

void ReceiverFeed(FrameReceiver& receiver, std::span<const std::uint8_t> bytes,
                  std::uint64_t now_ms, std::vector<ReceiverEvent>* events) {
  if (bytes.empty()) return;
  receiver.last_byte_ms = now_ms;
  GarbageRun garbage;
  // Bytes go in no faster than a frame can be decided on, so `pending` never
  // holds more than one frame's worth.
  while (!bytes.empty()) {
    // The inner min keeps the unsigned subtraction from wrapping; the max below takes at least one
    // byte, so the loop always moves on.
    const std::size_t room =
        REQUEST_FRAME_MAX - std::min(receiver.pending.size(), REQUEST_FRAME_MAX);
    const std::size_t take = std::max<std::size_t>(1, std::min(room, bytes.size()));
    receiver.pending.insert(receiver.pending.end(), bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    Scan(receiver, garbage, events);
  }
  garbage.Flush(events);
}

void ReceiverExpire(FrameReceiver& receiver, std::uint64_t now_ms,
                    std::vector<ReceiverEvent>* events) {
  // The limit itself counts as expired: with a last byte at 1000 ms this acts from 1050 ms, the
  // moment ReceiverDeadlineMs names.
  if (receiver.pending.empty() || now_ms < receiver.last_byte_ms + RECEIVER_GAP_MS) return;
  GarbageRun garbage;
  // Give up the stalled "E" and look behind it; whatever then still waits
  // for more bytes has stalled as well.
  while (!receiver.pending.empty()) {
    // Each pass drops at least one byte, so the loop ends. Scan may still find a whole request
    // behind the stalled start and report it.
    garbage.Add(std::span<const std::uint8_t>(receiver.pending).first(1), "incomplete frame");
    receiver.pending.erase(receiver.pending.begin());
    Scan(receiver, garbage, events);
  }
  garbage.Flush(events);
}

std::uint64_t ReceiverDeadlineMs(const FrameReceiver& receiver) {
  return receiver.pending.empty() ? 0 : receiver.last_byte_ms + RECEIVER_GAP_MS;
}

// With nothing pending no event is added. `last_byte_ms` may stay, since it counts only while
// bytes wait.
void ReceiverReset(FrameReceiver& receiver, const char* reason,
                   std::vector<ReceiverEvent>* events) {
  GarbageRun garbage;
  garbage.Add(receiver.pending, reason);
  receiver.pending.clear();
  garbage.Flush(events);
}

}  // namespace kx7
