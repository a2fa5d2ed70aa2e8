// The data of a controller station of type 1: its blocks of items, the items'
// values, and a word area.
//
// A block is read by its number (1..TYPE1_BLOCK_COUNT) as one image: bytes
// 0..3 a little-endian word with the block type in bits 4-9, the block's
// number within its type minus 1 in bits 10-16, a 4-bit value in bits 19-22
// and two 4-bit item counts in bits 23-26 and 27-30 (n = their sum); bytes
// 4..7 a word with a 5-bit value in bits 0-4; bytes 8..11 four bytes of block
// information; then n item descriptors (bits 0-3 the item kind, 6 = writable
// 32-bit value; bits 4-16 the item's 13-bit address) and n 32-bit values. The
// block address the terminal asks for is type * 256 + number within the type.
// Items are written one at a time by item address. The word area is
// TYPE1_WORD_BYTES bytes, read 32 bytes a frame and written in segments.
//
// It knows nothing of frames; results are 0 or a refusal code.
//
// Threading: plain record, one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kx7 {

inline constexpr std::uint8_t ITEM_KIND_WRITABLE = 6;
inline constexpr std::uint8_t ITEM_KIND_READ_ONLY = 1;
inline constexpr std::uint16_t TYPE1_BLOCK_COUNT = 4;
inline constexpr std::size_t TYPE1_WORD_BYTES = 1024;
inline constexpr std::size_t TYPE1_WORD_READ_STEP = 32;
// A word write takes its start from address bits 0-8; bits 9-14 carry the
// caller's word count, which the payload's length already gives.
inline constexpr std::uint16_t TYPE1_WORD_WRITE_ADDRESS_MASK = 0x01FF;

struct Type1Item {
  std::uint16_t address;  // 13 bits
  std::uint8_t kind;
  std::int32_t value;
};

struct Type1Data {
  std::vector<Type1Item> items;  // all blocks' items, block after block
  std::array<std::uint8_t, TYPE1_WORD_BYTES> words{};
};

void Type1Init(Type1Data& data);

// The block address of block `number` (1..TYPE1_BLOCK_COUNT): type * 256 +
// number within its type; 0 for a number that has no block.
std::uint16_t Type1BlockAddress(std::uint16_t number);
// The image of block `number`; false (image untouched) when there is none.
bool Type1BlockImage(const Type1Data& data, std::uint16_t number, std::vector<std::uint8_t>* image);

// 0, REFUSE_BAD_ADDRESS (no such item) or REFUSE_READ_ONLY.
std::uint8_t Type1ItemWrite(Type1Data& data, std::uint16_t item_address, std::int32_t value);
// Up to TYPE1_WORD_READ_STEP bytes from `address` on (fewer at the end of the
// area); REFUSE_BAD_ADDRESS beyond it.
std::uint8_t Type1WordRead(const Type1Data& data, std::uint16_t address,
                           std::vector<std::uint8_t>* out);
// REFUSE_BAD_DATA for no bytes, REFUSE_BAD_ADDRESS when they would not fit
// behind the start.
std::uint8_t Type1WordWrite(Type1Data& data, std::uint16_t address,
                            std::span<const std::uint8_t> bytes);

}  // namespace kx7
