// The frame format of the line, as both ends build and read it.
//
// Request: 45 ("E"), L, kind*32 + repeat flag + station, segments_left,
// command, [address low, address high] (kinds 0, 1, 4), [payload], CRC low,
// CRC high; L is the index of the CRC's low byte. Reply: 65 ("e"), M
// (5..87), status, segments_left, M - 4 data bytes (a refusal's first data
// byte is the controller's error code), CRC low, CRC high. The CRC
// (CRC-16/ARC from 0, crc16.h) covers bytes 1 to L-1 (M-1).
//
// Constants and pure helpers only: no state, safe from any thread. How a
// frame is sent, timed and retried is the link's business (link/), how it is
// answered the controller's (controller/).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

// Frame kinds (bits 7-5 of the header byte); no others exist.
inline constexpr std::uint8_t FRAME_READ = 0;
inline constexpr std::uint8_t FRAME_WRITE = 1;
inline constexpr std::uint8_t FRAME_COMMAND = 2;
inline constexpr std::uint8_t FRAME_CONTINUE = 4;

inline constexpr std::uint8_t REQUEST_START = 0x45;  // "E"
inline constexpr std::uint8_t REPLY_START = 0x65;    // "e"
// Set in the header byte of every retransmission.
inline constexpr std::uint8_t REPEAT_FLAG = 0x10;
// The station field of the header byte: 0..15 on the wire, 0..8 exist.
inline constexpr std::uint8_t STATION_MASK = 0x0F;
inline constexpr std::uint8_t STATION_MAX = 8;
inline constexpr std::size_t STATION_COUNT = STATION_MAX + 1;
// Set in the address of every frame after the first of a segmented transfer.
inline constexpr std::uint16_t CONTINUATION_BIT = 0x8000;

// Request frames are built in 256 bytes: L is 5 at the least, 254 at most.
inline constexpr std::size_t REQUEST_FRAME_MAX = 256;
inline constexpr std::size_t REQUEST_LENGTH_MIN = 5;
inline constexpr std::size_t REQUEST_LENGTH_MAX = REQUEST_FRAME_MAX - 2;
// Header (start, L, header byte, segments_left, command, two address bytes)
// and CRC take 9 of the 256 bytes.
inline constexpr std::size_t REQUEST_PAYLOAD_MAX = REQUEST_FRAME_MAX - 9;

inline constexpr std::uint8_t REPLY_LENGTH_MIN = 5;
inline constexpr std::uint8_t REPLY_LENGTH_MAX = 87;
inline constexpr std::size_t REPLY_FRAME_MAX = REPLY_LENGTH_MAX + 2;
// The most data bytes one reply (one segment) carries.
inline constexpr std::size_t REPLY_DATA_MAX = REPLY_LENGTH_MAX - 4;  // 83

// Reply status byte.
inline constexpr std::uint8_t REPLY_STATUS_OK = 0;
inline constexpr std::uint8_t REPLY_STATUS_REFUSED = 1;

// A 16-bit field of a frame, low byte first.
constexpr std::uint16_t Little16(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8U);
}

}  // namespace kx7
