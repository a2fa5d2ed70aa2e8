// The frame layer of the link: request frames ("E"), reply frames ("e"),
// and VoraComExchange, which sends one request and collects its reply with
// purging, time-outs, retransmission and the record's exchange lock.
//
// Request: 45, L, kind*32 + repeat flag + station, segments_left, command,
// [address low, address high] (kinds 0, 1, 4), [payload], CRC low, CRC high;
// L is the index of the CRC's low byte. Reply: 65, M (5..87), status,
// segments_left, M - 4 data bytes (a refusal's first data byte is the
// controller's error code), CRC low, CRC high. The CRC (CRC-16/ARC from 0)
// covers bytes 1 to L-1 (M-1). Bytes of a failed attempt never reach the
// caller; every attempt purges both directions before it writes.
//
// Threading: the exchange lock lets one exchange at a time run on a record,
// from any thread; a second one waits up to 4000 ms of the link's Clock and
// then gives up with 16030 without touching the port. The lock does not keep
// the record alive: the caller holds the record (DeviceUse, or the open).
#pragma once

#include "link/commands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kx7 {

struct VoraComDevice;

// Frame kinds (bits 7-5 of the header byte); no others exist.
inline constexpr std::uint8_t FRAME_READ = 0;
inline constexpr std::uint8_t FRAME_WRITE = 1;
inline constexpr std::uint8_t FRAME_COMMAND = 2;
inline constexpr std::uint8_t FRAME_CONTINUE = 4;

inline constexpr std::uint8_t REQUEST_START = 0x45;  // "E"
inline constexpr std::uint8_t REPLY_START = 0x65;    // "e"
inline constexpr std::uint8_t REPEAT_FLAG = 0x10;
// Set in the address of every frame after the first of a segmented transfer.
inline constexpr std::uint16_t CONTINUATION_BIT = 0x8000;

// Request frames are built in 256 bytes: L is at most 254.
inline constexpr std::size_t REQUEST_FRAME_MAX = 256;
inline constexpr std::size_t REQUEST_PAYLOAD_MAX = REQUEST_FRAME_MAX - 9;
inline constexpr std::uint8_t REPLY_LENGTH_MIN = 5;
inline constexpr std::uint8_t REPLY_LENGTH_MAX = 87;
inline constexpr std::size_t REPLY_FRAME_MAX = REPLY_LENGTH_MAX + 2;
inline constexpr std::size_t REPLY_DATA_MAX = REPLY_LENGTH_MAX - 4;  // 83


// Times of one exchange, in ms.
inline constexpr std::uint32_t EXCHANGE_LOCK_TIMEOUT_MS = 4000;
inline constexpr std::uint32_t EXCHANGE_LOCK_POLL_MS = 5;
inline constexpr std::uint32_t REPLY_WAIT_MS = 10;          // between the write and the read
inline constexpr std::uint32_t SHORT_REPLY_PAUSE_MS = 500;  // after a reply that stopped short
inline constexpr std::uint32_t BAD_REPLY_PAUSE_MS = 1000;   // after a malformed reply

// A 16-bit field of a frame, low byte first.
constexpr std::uint16_t Little16(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8U);
}

// Receives the reply data of an exchange: the longest a reply can carry.
using ExchangeBuffer = std::array<std::uint8_t, REPLY_DATA_MAX>;

struct RequestFrame {
  std::array<std::uint8_t, REQUEST_FRAME_MAX> bytes{};
  std::size_t size = 0;  // L + 2
};

// Lays out a request frame without its CRC (SealRequestFrame adds it).
// 16007 for a kind that does not exist, 16014 for a station above 8, 16006
// for a payload longer than a frame holds or one given to a kind without.
std::int32_t BuildRequestFrame(std::uint8_t kind, std::uint8_t station, std::uint8_t segments_left,
                               std::uint8_t command, std::uint16_t address,
                               std::span<const std::uint8_t> payload, RequestFrame* frame);
// Stores the CRC over bytes 1 to L-1, low byte first, in bytes L and L+1.
void SealRequestFrame(RequestFrame* frame);

// One request frame and its reply.
//  segments_left: into request byte 3; after a good kind-0 or kind-4
//    exchange it holds reply byte 3.
//  count (may be null except for kind 1): in, the kind-1 payload length;
//    out, the number of data bytes copied into `buffer`, whenever any are.
//  buffer: the payload (kind 1; kind 0 with command 52, whose first byte is
//    the payload's length counting itself) and the destination of the reply
//    data; a refusal puts the controller's error code into its first byte.
//    It must hold REPLY_DATA_MAX bytes when data can come back (16006).
// Results: 0, 16013 (magic), 16014 (station), 16030 (lock time-out), 16031
// (no lock), 16032 (short write), 16110 (no or short reply after the last
// attempt), 16111 (refused), 16112 (malformed reply after the last
// attempt), ECANCELED (closing or shut-down), or the port's errno.
std::int32_t VoraComExchange(VoraComDevice* device, std::uint8_t kind, std::uint8_t station,
                             std::uint8_t& segments_left, std::uint8_t command,
                             std::uint16_t address, std::uint8_t* count,
                             std::span<std::uint8_t> buffer);

}  // namespace kx7
