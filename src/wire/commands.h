// The controller's command numbers and refusal codes, as the terminal, the
// link and the virtual controller all speak them.
//
// A command number goes into byte 4 of a request frame; a refusal carries its
// code in the first data byte of the reply. Constants only: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

inline constexpr std::uint8_t COMMAND_WORD_READ = 10;  // type-1 word area, 32 bytes a frame
inline constexpr std::uint8_t COMMAND_DISPLAY = 14;    // read: the 140-byte image; command: redraw
inline constexpr std::uint8_t COMMAND_KEY = 15;        // write: one key code a byte
inline constexpr std::uint8_t COMMAND_BLOCK = 16;      // type-1 block access by block address
inline constexpr std::uint8_t COMMAND_LAMP_STATUS = 20;   // read: the two lamp status bytes
inline constexpr std::uint8_t COMMAND_TYPE1_STATUS = 22;  // a type-1 station's status (52 bytes)
inline constexpr std::uint8_t COMMAND_BLOCK_END =
    24;  // data bytes 52, 53: 4 x the end of the blocks
inline constexpr std::uint8_t COMMAND_ACCESS_CHECK =
    31;                                           // read: refused with 101 when a password is due
inline constexpr std::uint8_t COMMAND_RATE = 32;  // read: rate query; write: rate change
inline constexpr std::uint8_t COMMAND_ITEM_WRITE = 34;      // type-1 block item, 4 bytes
inline constexpr std::uint8_t COMMAND_BLOCK_READ = 35;      // type-1 block image by block number
inline constexpr std::uint8_t COMMAND_PARAMETER_READ = 52;  // a read that carries a parameter block
inline constexpr std::uint8_t COMMAND_TYPE_QUERY = 128;     // read: the type word
inline constexpr std::uint8_t COMMAND_REVISION = 129;  // read once from a type-0x3000 controller

// The data a read of `command` brings back in all, where the device fixes it
// (over as many segments as it takes); 0 where it varies.
constexpr std::size_t ReadDataBytes(std::uint8_t command) {
  switch (command) {
    case COMMAND_DISPLAY:
      return 140;
    case COMMAND_LAMP_STATUS:  // green, red
    case COMMAND_RATE:         // the rate code, 0
    case COMMAND_TYPE_QUERY:   // the type word, low byte first
      return 2;
    default:
      return 0;
  }
}

// Error codes of a refusal.
inline constexpr std::uint8_t CONTROLLER_ERROR_UNKNOWN_COMMAND =
    6;  // also a type-1 station's type query
inline constexpr std::uint8_t CONTROLLER_ERROR_RATE_KEPT =
    7;  // a rate change the controller refuses
inline constexpr std::uint8_t CONTROLLER_ERROR_PASSWORD = 101;

}  // namespace kx7
