// CRC-16/ARC, the checksum of every link frame and of the settings record.
//
// Polynomial 0x8005 reflected (0xA001), input and output reflected, no final
// XOR; one table look-up per byte. Pure function: safe from any thread.
#pragma once

#include <cstdint>

namespace kx7 {

// CRC of `length` bytes of `data`, starting from `initial`. A null `data`
// yields 0 without reading; a length of 0 yields `initial`.
std::uint16_t CrcArc16(const std::uint8_t* data, std::uint16_t length, std::uint16_t initial);

}  // namespace kx7
