/*
 * Builds reply frames and takes request frames apart by one layout: the second byte holds the
 * index of the CRC's low byte, so a frame is two bytes longer than it says. The CRC starts from 0
 * and covers everything between the start byte and itself. Both shorter reply builders end in the
 * three-argument MakeReply.
 */
#include "support/link_frames.h"

#include <algorithm>
#include <cstdio>

#include "wire/crc16.h"

namespace kx7 {
namespace {

std::uint16_t CrcOver(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  return CrcArc16(bytes.data() + from, static_cast<std::uint16_t>(to - from), 0);
}

}  // namespace

std::vector<std::uint8_t> MakeReply(std::uint8_t status, std::uint8_t segments_left,
                                    std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> reply(4 + data.size() + 2);
  reply[0] = 0x65;
  reply[1] = static_cast<std::uint8_t>(4 + data.size());
  reply[2] = status;
  reply[3] = segments_left;
  std::copy(data.begin(), data.end(), reply.begin() + 4);
  // Shrinking keeps the capacity, so the two CRC bytes are appended without a new allocation.
  reply.resize(4 + data.size());
  const std::uint16_t crc = CrcOver(reply, 1, reply.size());
  reply.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  reply.push_back(static_cast<std::uint8_t>(crc >> 8U));
  return reply;
}

std::vector<std::uint8_t> MakeReply(std::span<const std::uint8_t> data) {
  return MakeReply(0, 0, data);
}

std::vector<std::uint8_t> MakeRefusal(std::uint8_t error_code) {
  const std::uint8_t data[] = {error_code};
  return MakeReply(1, 0, data);
}

ParsedRequest ParseRequest(std::span<const std::uint8_t> frame) {
  ParsedRequest request;
  if (frame.size() < 7 || frame[0] != 0x45) return request;
  const std::size_t crc_index = frame[1];
  if (crc_index + 2 != frame.size()) return request;
  const std::uint16_t crc = CrcOver(frame, 1, crc_index);
  if ((crc & 0xFFU) != frame[crc_index] || (crc >> 8U) != frame[crc_index + 1]) return request;
  // 0x53 gives kind 2, repeat set, station 3. The fields are filled even if the length then proves
  // wrong for the kind, so callers look at valid first.
  request.kind = static_cast<std::uint8_t>(frame[2] >> 5U);
  request.repeat = (frame[2] & 0x10U) != 0;
  request.station = static_cast<std::uint8_t>(frame[2] & 0x0FU);
  request.segments_left = frame[3];
  request.command = frame[4];
  if (request.kind != 2) {
    // The address takes indexes 5 and 6, so the CRC starts at 7 at the earliest; at exactly 7 the
    // payload is empty.
    if (crc_index < 7) return request;
    request.address = static_cast<std::uint16_t>(frame[5] | frame[6] << 8U);
    request.payload.assign(frame.begin() + 7,
                           frame.begin() + static_cast<std::ptrdiff_t>(crc_index));
  } else if (crc_index != 5) {
    return request;
  }
  request.valid = true;
  return request;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

}  // namespace kx7
