/*
 * Builds a station's data from a constant block table and serves it as block images, single item
 * writes and a byte-addressed word area. Type1Init must run first, because images find their items
 * by position, in the order it lays them down from the table. Item writes change those same
 * records, so the next image shows the new value. The word area is separate from the blocks and
 * shares nothing with them.
 */
#include "controller/type1_data.h"

#include <algorithm>
#include <string_view>

#include "controller/controller_frames.h"

namespace kx7 {
namespace {

// The blocks of the station; item kinds are given as one digit per item.
struct BlockDef {
  std::uint8_t type;    // 6 bits
  std::uint8_t number;  // within its type, from 1
  std::uint8_t value4;  // 4 bits, header bits 19-22
  std::uint8_t value5;  // 5 bits, second word bits 0-4
  std::array<std::uint8_t, 4> info;
  std::uint16_t first_item_address;
  std::string_view kinds;
};

constexpr std::array<BlockDef, TYPE1_BLOCK_COUNT> BLOCKS{{
    {1, 1, 3, 17, {0x10, 0x20, 0x30, 0x40}, 0x0100, "6611"},
    {1, 2, 5, 9, {0x11, 0x21, 0x31, 0x41}, 0x0200, "616"},
    {33, 1, 2, 30, {0x12, 0x22, 0x32, 0x42}, 0x0300, "666111"},
    // 30 items, the most the two 4-bit counts can give: a 252-byte image.
    {2, 1, 7, 4, {0x13, 0x23, 0x33, 0x43}, 0x0400, "616161616161616161616161616161"},
}};

// Keeps every table entry within its bit field in the image, since Type1BlockImage shifts the
// values in without masking. Number 128, for instance, is stored as 127, the largest value 7 bits
// hold, and item addresses stay below 0x2000 to fit 13 bits.
static_assert(std::all_of(BLOCKS.begin(), BLOCKS.end(), [](const BlockDef& block) {
  return block.type < 64 && block.number >= 1 && block.number <= 128 && block.value4 < 16 &&
         block.value5 < 32 && block.kinds.size() <= 30 &&
         block.first_item_address + block.kinds.size() <= 0x2000;
}));

void PutWord(std::vector<std::uint8_t>* image, std::uint32_t word) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    image->push_back(static_cast<std::uint8_t>((word >> shift) & 0xFFU));
  }
}

// Sums the item counts of the blocks before this one: index 2 gives 4 + 3 = 7. It holds only while
// `items` keeps the table's order and length.
std::size_t FirstItemIndex(std::size_t block_index) {
  std::size_t index = 0;
  for (std::size_t b = 0; b < block_index; ++b) index += BLOCKS[b].kinds.size();
  return index;
}

Type1Item* FindItem(Type1Data& data, std::uint16_t address) {
  const auto found =
      std::find_if(data.items.begin(), data.items.end(),
                   [address](const Type1Item& item) { return item.address == address; });
  return found == data.items.end() ? nullptr : &*found;
}

}  // namespace

void Type1Init(Type1Data& data) {
  data.items.clear();
  for (const BlockDef& block : BLOCKS) {
    for (std::size_t k = 0; k < block.kinds.size(); ++k) {
      // Items of a block have consecutive addresses. The second item of the first block gets
      // 0x0101 (257) and starts with the value 2570.
      const auto address = static_cast<std::uint16_t>(block.first_item_address + k);
      data.items.push_back({address, static_cast<std::uint8_t>(block.kinds[k] - '0'),
                            static_cast<std::int32_t>(address) * 10});
    }
  }
  // Word w holds 0x1000 + w, low byte first: easy to recognise in a dump.
  for (std::size_t w = 0; w < TYPE1_WORD_BYTES / 2; ++w) {
    const std::size_t value = 0x1000 + w;
    data.words[2 * w] = static_cast<std::uint8_t>(value & 0xFFU);
    data.words[2 * w + 1] = static_cast<std::uint8_t>(value >> 8U);
  }
}

std::uint16_t Type1BlockAddress(std::uint16_t number) {
  if (number < 1 || number > TYPE1_BLOCK_COUNT) return 0;
  const BlockDef& block = BLOCKS[number - 1U];
  // The third block, type 33 and number 1, gives 33 * 256 + 1 = 0x2101.
  return static_cast<std::uint16_t>((block.type << 8U) | block.number);
}

bool Type1BlockImage(const Type1Data& data, std::uint16_t number,
                     std::vector<std::uint8_t>* image) {
  if (number < 1 || number > TYPE1_BLOCK_COUNT) return false;
  const BlockDef& block = BLOCKS[number - 1U];
  const auto count = static_cast<std::uint32_t>(block.kinds.size());
  // The first count fills up before the second is used: 30 items give 15 and 15, 3 items give 3
  // and 0.
  const std::uint32_t count_a = std::min<std::uint32_t>(count, 15);
  const std::uint32_t count_b = count - count_a;
  image->clear();
  // For the first block this is 0x10 for the type, 0x180000 for value4 and 0x2000000 for four
  // items, together 0x02180010, sent as 10 00 18 02.
  PutWord(image, (static_cast<std::uint32_t>(block.type) << 4U) |
                     (static_cast<std::uint32_t>(block.number - 1U) << 10U) |
                     (static_cast<std::uint32_t>(block.value4) << 19U) | (count_a << 23U) |
                     (count_b << 27U));
  PutWord(image, block.value5);
  image->insert(image->end(), block.info.begin(), block.info.end());
  const std::size_t first = FirstItemIndex(number - 1U);
  for (std::size_t k = 0; k < count; ++k) {
    const Type1Item& item = data.items[first + k];
    PutWord(image, item.kind | (static_cast<std::uint32_t>(item.address) << 4U));
  }
  // Values follow only after all descriptors, in the same order, so the image is 12 + 8 * n bytes
  // long. A negative value goes out as its two's complement bits.
  for (std::size_t k = 0; k < count; ++k) {
    PutWord(image, static_cast<std::uint32_t>(data.items[first + k].value));
  }
  return true;
}

std::uint8_t Type1ItemWrite(Type1Data& data, std::uint16_t item_address, std::int32_t value) {
  Type1Item* item = FindItem(data, item_address);
  if (item == nullptr) return REFUSE_BAD_ADDRESS;
  if (item->kind != ITEM_KIND_WRITABLE) return REFUSE_READ_ONLY;
  item->value = value;
  return 0;
}

std::uint8_t Type1WordRead(const Type1Data& data, std::uint16_t address,
                           std::vector<std::uint8_t>* out) {
  if (address >= TYPE1_WORD_BYTES) return REFUSE_BAD_ADDRESS;
  // The check above keeps this subtraction from wrapping. Address 1008 leaves 16 bytes, so 16 are
  // returned instead of 32.
  const std::size_t count = std::min(TYPE1_WORD_READ_STEP, TYPE1_WORD_BYTES - address);
  out->assign(data.words.begin() + address,
              data.words.begin() + static_cast<std::ptrdiff_t>(address + count));
  return 0;
}

std::uint8_t Type1WordWrite(Type1Data& data, std::uint16_t address,
                            std::span<const std::uint8_t> bytes) {
  // The masked start is a byte offset of at most 511: address 0x0410 starts at 0x10. The bytes may
  // run past 511 up to the end of the area, and a write that would not fit is refused whole,
  // before anything is copied.
  const std::size_t start = address & TYPE1_WORD_WRITE_ADDRESS_MASK;
  if (bytes.empty()) return REFUSE_BAD_DATA;
  if (start + bytes.size() > TYPE1_WORD_BYTES) return REFUSE_BAD_ADDRESS;
  std::copy(bytes.begin(), bytes.end(), data.words.begin() + static_cast<std::ptrdiff_t>(start));
  return 0;
}

}  // namespace kx7
