// The frame layer of the link: request frames and the exchange, which sends
// one request and collects its reply with purging, time-outs,
// retransmission and the record's exchange lock.
//
// The frame format itself is the wire's (wire/frames.h). Bytes of a failed
// attempt never reach the caller; every attempt purges both directions
// before it writes; every retransmission carries the repeat flag and so a
// new CRC.
//
// Threading: the exchange lock lets one exchange at a time run on a record,
// from any thread; a second one waits up to 4000 ms of the link's Clock and
// then gives up with LinkError::LOCK_TIMEOUT without touching the port. The
// lock does not keep the record alive: the caller holds the record
// (InterfaceUse, or the open).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "wire/commands.h"
#include "wire/frames.h"

namespace kx7 {

class Link;
struct Interface;

// Times of one exchange, in ms.
inline constexpr std::uint32_t EXCHANGE_LOCK_TIMEOUT_MS = 4000;
inline constexpr std::uint32_t EXCHANGE_LOCK_POLL_MS = 5;
inline constexpr std::uint32_t REPLY_WAIT_MS = 10;          // between the write and the read
inline constexpr std::uint32_t SHORT_REPLY_PAUSE_MS = 500;  // after a reply that stopped short
inline constexpr std::uint32_t BAD_REPLY_PAUSE_MS = 1000;   // after a malformed reply

// Receives the reply data of an exchange: the longest a reply can carry.
using ExchangeBuffer = std::array<std::uint8_t, REPLY_DATA_MAX>;

// A request frame's bytes as they go on the line.
struct RequestFrameBytes {
  std::array<std::uint8_t, REQUEST_FRAME_MAX> bytes{};
  std::size_t size = 0;  // L + 2
};

// Lays out a request frame without its CRC (SealRequestFrame adds it):
// bad_mode for a kind that does not exist, bad_station for a station above
// 8, bad_length for a payload longer than a frame holds or one given to a
// kind without.
std::error_code BuildRequestFrame(std::uint8_t kind, std::uint8_t station,
                                  std::uint8_t segments_left, std::uint8_t command,
                                  std::uint16_t address, std::span<const std::uint8_t> payload,
                                  RequestFrameBytes& frame);
// Stores the CRC over bytes 1 to L-1, low byte first, in bytes L and L+1.
void SealRequestFrame(RequestFrameBytes& frame);

// What one exchange sends.
struct FrameRequest {
  std::uint8_t kind = FRAME_READ;
  std::uint8_t station = 0;
  std::uint8_t segments_left = 0;  // into request byte 3
  std::uint8_t command = 0;
  std::uint16_t address = 0;
  std::size_t payload_count = 0;  // kind 1: the payload is the buffer's first bytes
  // The data bytes the reply of a read is to bring, when the caller knows
  // (0: not known). The port may sleep until the reply is due instead of
  // waking as its bytes come; a reply of another length is read all the same.
  std::size_t reply_data_expected = 0;
};

// The bytes of the reply frame that `request` is to bring: a read's or
// continuation's data the caller expects, a write's or command's
// acknowledgement; 0 when not known.
std::size_t ExpectedReplyFrameBytes(const FrameRequest& request);

// What it brought back.
//  segments_left: reply byte 3 after a good kind-0 or kind-4 exchange, else
//    the request's.
//  count: the data bytes copied into the buffer (0 when none were).
struct FrameReply {
  std::error_code error;
  std::uint8_t segments_left = 0;
  std::size_t count = 0;
};

// One request frame and its reply. `buffer` holds the payload (kind 1;
// kind 0 with command 52, whose first byte is the payload's length counting
// itself) and receives the reply data; a refusal puts the controller's error
// code into its first byte. It must hold REPLY_DATA_MAX bytes when data can
// come back (bad_length). Errors: bad_station, bad_mode, bad_length,
// lock_timeout, short_write, no_reply (no or short reply after the last
// attempt), refused, bad_reply (malformed reply after the last attempt),
// ECANCELED (closing or shut-down), or the port's errno.
FrameReply Exchange(Link& link, Interface& record, const FrameRequest& request,
                    std::span<std::uint8_t> buffer);

// The type query to one station: a kind-0 frame, no segments, command 128,
// address 0.
FrameReply TypeQuery(Link& link, Interface& record, std::uint8_t station, ExchangeBuffer& data);

// The controller type that a type query's outcome tells: the reply's first
// two data bytes (low byte first); 1 for a refusal with code 6; 0 (not
// learned) for anything else, including a reply with fewer than 2 data bytes.
std::uint16_t StationTypeFromReply(std::error_code error, std::span<const std::uint8_t> data,
                                   std::size_t count);

}  // namespace kx7
