// A station's cache of block address -> block number, which the request
// layer fills while it searches a type-1 station's blocks.
//
// Plain record and pure functions; one caller per interface (the request
// that holds the record).
#pragma once

#include <array>
#include <cstdint>

namespace kx7 {

inline constexpr int BLOCK_CACHE_ENTRIES = 199;

struct BlockCacheEntry {
  std::uint16_t block_address = 0;
  std::uint16_t block_number = 0;
};

struct BlockCache {
  std::int32_t count = 0;  // entries in use, 1 .. count (entry 0 is never used)
  std::array<BlockCacheEntry, BLOCK_CACHE_ENTRIES + 1> entries{};
};
static_assert(sizeof(BlockCache) == 804);

// The block number cached for a block address, or 0.
std::uint16_t BlockCacheFind(const BlockCache& cache, std::uint16_t block_address);
// Stores the pair as entry count + 1: 0; a full cache stores nothing: 1.
int BlockCacheAdd(BlockCache& cache, std::uint16_t block_address, std::uint16_t block_number);
// Forgets a block address whose block no longer matches it.
void BlockCacheRemove(BlockCache& cache, std::uint16_t block_address);

}  // namespace kx7
