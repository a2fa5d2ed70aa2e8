// Frames as the far end of the line sees them: replies built with their
// CRC, requests taken apart, bytes shown in hexadecimal for test messages.
//
// Written independently of the link's own frame code, so that tests check
// the link against the frame format rather than against itself.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx7 {

// "e", M, status, segments_left, data, CRC low, CRC high; M = 4 + data size.
std::vector<std::uint8_t> MakeReply(std::uint8_t status, std::uint8_t segments_left,
                                    std::span<const std::uint8_t> data);
std::vector<std::uint8_t> MakeReply(std::span<const std::uint8_t> data);
// A refusal: status 1 and the controller's error code as the only data.
std::vector<std::uint8_t> MakeRefusal(std::uint8_t error_code);

struct ParsedRequest {
  bool valid = false;  // start byte, length and CRC all right
  std::uint8_t kind = 0;
  bool repeat = false;
  std::uint8_t station = 0;
  std::uint8_t segments_left = 0;
  std::uint8_t command = 0;
  std::uint16_t address = 0;  // kinds other than 2
  std::vector<std::uint8_t> payload;
};
ParsedRequest ParseRequest(std::span<const std::uint8_t> frame);

// "45 07 00 00 80 00 00 00 5F"
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace kx7
