#include "wire/crc16.h"

#include <array>

namespace kx7 {
namespace {

// Entry i is i put through eight steps of "shift right, XOR 0xA001 when the
// bit shifted out was 1".
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i;
    for (int step = 0; step < 8; ++step) {
      value = (value & 1U) != 0 ? (value >> 1U) ^ 0xA001U : value >> 1U;
    }
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> CRC_TABLE = MakeCrcTable();
static_assert(CRC_TABLE[1] == 0xC0C1 && CRC_TABLE[128] == 0xA001 && CRC_TABLE[255] == 0x4040);

}  // namespace

std::uint16_t CrcArc16(const std::uint8_t* data, std::uint16_t length, std::uint16_t initial) {
  if (data == nullptr) return 0;
  unsigned crc = initial;
  for (std::uint16_t i = 0; i < length; ++i) {
    crc = (crc >> 8U) ^ CRC_TABLE[(crc ^ data[i]) & 0xFFU];
  }
  return static_cast<std::uint16_t>(crc);
}

}  // namespace kx7
