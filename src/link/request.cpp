#include "link/request.h"

#include <algorithm>
#include <new>
#include <span>

#include "link/device.h"
#include "link/exchange.h"
#include "link/link_platform.h"
#include "link/vora_com.h"
#include "port/clock.h"

namespace kx7 {
namespace {

constexpr const char* CONTINUE_CORRECTION_TEXT =
    "--> CONTINUE-Autokorrektur in VoraComInterface(...segmentiertes READ...) !\n";

// Commands the request layer knows by number.
constexpr std::uint8_t COMMAND_SHORT_SEGMENTS = 128;  // this and above: 40-byte segments
constexpr std::uint8_t COMMAND_SHORTEST_SEGMENTS = 164;

constexpr std::size_t WRITE_SEGMENT_SIZE = 80;
constexpr std::size_t WRITE_SEGMENT_SIZE_SHORT = 40;
constexpr std::size_t WRITE_SEGMENT_SIZE_SHORTEST = 38;
constexpr std::size_t PARAMETER_BLOCK_MAX = 80;
// A type-1 station gets this pause before each of its translated frames
// except continuations.
constexpr std::uint32_t TRANSLATED_FRAME_PAUSE_MS = 5;

// Reading a block of this type, or a command-16 read of this area, clips
// one value to its low 4 bits and clears the byte after it.
constexpr unsigned CLIPPED_BLOCK_TYPE = 33;
constexpr std::size_t CLIPPED_READ_OFFSET = 18;
constexpr std::size_t CLIPPED_IMAGE_OFFSET = 34;
// Blocks of this type are read out as 136 image bytes from offset 28.
constexpr unsigned WIDE_BLOCK_TYPE = 25;
constexpr std::size_t WIDE_BLOCK_OFFSET = 28;
constexpr std::size_t WIDE_BLOCK_BYTES = 136;

// The block image: header words 0 and 1, 4 bytes read out as they are,
// then n item descriptors and n item values.
constexpr std::size_t BLOCK_HEADER_SIZE = 12;
constexpr std::size_t BLOCK_OUTPUT_HEADER_SIZE = 8;
constexpr std::size_t ITEM_SIZE = 4;
constexpr unsigned ITEM_KIND_WRITABLE = 6;
constexpr std::uint8_t FIRST_ITEM_NUMBER = 2;
constexpr std::size_t BLOCK_WRITE_ITEM_SIZE = 5;  // item number, 4-byte value
// The controller's block-end field sits at data bytes 52 and 53.
constexpr std::size_t BLOCK_END_OFFSET = 52;
// The status of a type-1 station is at bytes 12 to 15 of its command-22 reply.
constexpr std::size_t TRANSLATED_STATUS_OFFSET = 12;
constexpr std::size_t STATUS_SIZE = 4;

// The answer a type-1 station would give to the type query.
constexpr std::array<std::uint8_t, 2> LOCAL_TYPE_ANSWER = {1, 0};

struct Request {
  VoraComDevice& device;
  std::uint8_t mode;
  std::uint8_t station;
  std::uint8_t command;
  std::uint16_t address;
  std::uint16_t* length;
  std::uint8_t* buffer;
};

struct BlockImage {
  std::array<std::uint8_t, BLOCK_IMAGE_SIZE> bytes{};
  std::size_t size = 0;
};

std::uint32_t Little32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
         static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

constexpr unsigned Bits(std::uint32_t value, unsigned first, unsigned count) {
  return (value >> first) & ((1U << count) - 1U);
}

// Fields of a block header word 0 and of a block address.
unsigned BlockTypeOf(std::uint32_t word0) {
  return Bits(word0, 4, 6);
}
unsigned BlockNumberOf(std::uint32_t word0) {
  return Bits(word0, 10, 7) + 1;
}
std::size_t ItemCountOf(std::uint32_t word0) {
  return Bits(word0, 23, 4) + Bits(word0, 27, 4);
}
unsigned AddressBlockType(std::uint16_t block_address) {
  return Bits(block_address, 8, 7);
}
unsigned AddressBlockNumber(std::uint16_t block_address) {
  return Bits(block_address, 0, 8);
}

// One frame of a request. A refusal ends the request: `length` becomes 1
// and the controller's error code goes into the caller's buffer.
std::int32_t RequestFrame(Request& request, std::uint8_t kind, std::uint8_t& segments_left,
                          std::uint8_t command, std::uint16_t address, std::uint8_t* count,
                          ExchangeBuffer& data) {
  const std::int32_t result = VoraComExchange(&request.device, kind, request.station, segments_left,
                                              command, address, count, data);
  if (result == VC_REFUSED) {
    *request.length = 1;
    request.buffer[0] = data[0];
  }
  return result;
}

std::int32_t TranslatedFrame(Request& request, std::uint8_t kind, std::uint8_t& segments_left,
                             std::uint8_t command, std::uint16_t address, std::uint8_t* count,
                             ExchangeBuffer& data) {
  LinkClock().SleepMs(TRANSLATED_FRAME_PAUSE_MS);
  return RequestFrame(request, kind, segments_left, command, address, count, data);
}

// Appends reply data at `*total` unless the caller's capacity would be
// passed (16006).
std::int32_t Deliver(Request& request, std::size_t* total, const ExchangeBuffer& data,
                     std::size_t count) {
  if (*total + count > *request.length) return VC_BAD_LENGTH;
  std::copy_n(data.begin(), count, request.buffer + *total);
  *total += count;
  return 0;
}

// The station's type, learnt once per interface. A refusal other than "not
// known" leaves it unknown (asked again next time) and lets the request on.
std::int32_t LearnStationType(Request& request) {
  std::uint16_t& type = request.device.station_type[request.station];
  if (type != STATION_TYPE_UNKNOWN) return 0;
  ExchangeBuffer data{};
  std::uint8_t count = 0;
  const std::int32_t result = VoraComTypeQuery(request.device, request.station, data, &count);
  if (result != 0 && result != VC_REFUSED) return result;
  type = StationTypeFromReply(result, data.data(), count);
  return 0;
}

std::int32_t Read(Request& request) {
  ExchangeBuffer data{};
  if (request.command == COMMAND_PARAMETER_READ) {
    // The parameter block's first two bytes are its length, themselves
    // included; its low byte is what the frame carries.
    if (*request.length < 2) return VC_BAD_LENGTH;
    const std::uint16_t block_length = Little16(request.buffer[0], request.buffer[1]);
    if (block_length > PARAMETER_BLOCK_MAX) return VC_BAD_PARAMETER_BLOCK;
    const std::size_t payload = request.buffer[0];
    if (payload > *request.length) return VC_BAD_LENGTH;
    std::copy_n(request.buffer, payload, data.begin());
  }
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
  std::int32_t result = RequestFrame(request, FRAME_READ, segments_left, request.command,
                                     request.address, &count, data);
  if (result != 0) return result;
  if (request.command == COMMAND_BLOCK && Bits(request.address, 8, 6) == CLIPPED_BLOCK_TYPE) {
    if (count > CLIPPED_READ_OFFSET) data[CLIPPED_READ_OFFSET] &= 0x0FU;
    if (count > CLIPPED_READ_OFFSET + 1) data[CLIPPED_READ_OFFSET + 1] = 0;
  }
  std::size_t total = 0;
  result = Deliver(request, &total, data, count);
  if (result != 0) return result;

  // The continuations: each reply must count its segments_left down. One
  // that does not is not used and the same frame is asked again, a few
  // times in a row at most.
  const auto address = static_cast<std::uint16_t>(request.address | CONTINUATION_BIT);
  int expected = segments_left;
  int left = segments_left;
  int corrections = 0;
  while (left != 0) {
    std::uint8_t reply_left = 0;
    result =
        RequestFrame(request, FRAME_CONTINUE, reply_left, request.command, address, &count, data);
    if (result != 0) return result;
    if (reply_left > expected - 1) {
      LinkDebugText(CONTINUE_CORRECTION_TEXT);
      if (++corrections > CONTINUE_CORRECTIONS_MAX) return VC_BAD_REPLY;
      continue;
    }
    corrections = 0;
    --expected;
    left = reply_left;
    result = Deliver(request, &total, data, count);
    if (result != 0) return result;
  }
  *request.length = static_cast<std::uint16_t>(total);
  return 0;
}

std::size_t WriteSegmentSize(std::uint8_t command) {
  if (command == COMMAND_SHORTEST_SEGMENTS) return WRITE_SEGMENT_SIZE_SHORTEST;
  if (command >= COMMAND_SHORT_SEGMENTS) return WRITE_SEGMENT_SIZE_SHORT;
  return WRITE_SEGMENT_SIZE;
}

std::int32_t Write(Request& request) {
  const std::size_t segment_size = WriteSegmentSize(request.command);
  std::size_t remaining = *request.length;
  const std::size_t segments = (remaining + segment_size - 1) / segment_size;
  // The frame counts the segments still to come in one byte.
  if (segments > WRITE_SEGMENTS_MAX) return VC_BAD_LENGTH;

  ExchangeBuffer data{};
  std::uint16_t address = request.address;
  const std::uint8_t* source = request.buffer;
  for (std::size_t segment = 0; segment < segments; ++segment) {
    const std::size_t chunk = std::min(remaining, segment_size);
    remaining -= chunk;
    std::copy_n(source, chunk, data.begin());
    source += chunk;
    auto segments_left = static_cast<std::uint8_t>(segments - 1 - segment);
    auto count = static_cast<std::uint8_t>(chunk);
    const std::int32_t result =
        RequestFrame(request, FRAME_WRITE, segments_left, request.command, address, &count, data);
    if (result != 0) return result;
    address = static_cast<std::uint16_t>(address | CONTINUATION_BIT);
    if (request.command == COMMAND_PARAMETER_READ && segments_left == 0) {
      // The last segment's reply data go back, if the caller's buffer holds them.
      if (count > *request.length) return VC_BAD_LENGTH;
      std::copy_n(data.begin(), count, request.buffer);
      *request.length = count;
    }
  }
  return 0;
}

std::int32_t Command(Request& request) {
  ExchangeBuffer data{};
  std::uint8_t segments_left = 0;
  const std::int32_t result =
      RequestFrame(request, FRAME_COMMAND, segments_left, request.command, 0, nullptr, data);
  if (result == 0) *request.length = 0;
  return result;
}

// Reads block `number` into the image, continuations included.
std::int32_t ReadBlock(Request& request, std::uint16_t number, BlockImage* image) {
  ExchangeBuffer data{};
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
  std::int32_t result =
      TranslatedFrame(request, FRAME_READ, segments_left, COMMAND_BLOCK_READ, number, &count, data);
  image->size = 0;
  const auto continuation = static_cast<std::uint16_t>(number | CONTINUATION_BIT);
  for (;;) {
    if (result != 0) return result;
    if (image->size + count > BLOCK_IMAGE_SIZE) return VC_BAD_LENGTH;
    std::copy_n(data.begin(), count,
                image->bytes.begin() + static_cast<std::ptrdiff_t>(image->size));
    image->size += count;
    // Each continuation adds at least one byte, so the image size ends this.
    if (segments_left == 0) return 0;
    segments_left = 0;
    result = RequestFrame(request, FRAME_CONTINUE, segments_left, COMMAND_BLOCK_READ, continuation,
                          &count, data);
  }
}

bool BlockMatches(const BlockImage& image, std::uint16_t block_address) {
  if (image.size < BLOCK_HEADER_SIZE) return false;
  const std::uint32_t word0 = Little32(image.bytes.data());
  return BlockTypeOf(word0) == AddressBlockType(block_address) &&
         BlockNumberOf(word0) == AddressBlockNumber(block_address);
}

// Finds the block that belongs to the request's block address: the cached
// block number first; a cached block that no longer matches is forgotten
// and the blocks are searched again. Only a matching block is left in the
// image.
std::int32_t FindBlock(Request& request, BlockCache& cache, BlockImage* image) {
  const std::uint16_t cached = BlockCacheFind(cache, request.address);
  if (cached != 0) {
    const std::int32_t result = ReadBlock(request, cached, image);
    if (result != 0) return result;
    if (BlockMatches(*image, request.address)) return 0;
    BlockCacheRemove(cache, request.address);
  }
  ExchangeBuffer data{};
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
  std::int32_t result =
      TranslatedFrame(request, FRAME_READ, segments_left, COMMAND_BLOCK_END, 0, &count, data);
  if (result != 0) return result;
  if (count < BLOCK_END_OFFSET + 2) return VC_BAD_REPLY;
  const unsigned end = Little16(data[BLOCK_END_OFFSET], data[BLOCK_END_OFFSET + 1]) / 4U;
  for (unsigned number = 1; number < end; ++number) {
    result = ReadBlock(request, static_cast<std::uint16_t>(number), image);
    if (result != 0) return result;
    if (BlockMatches(*image, request.address)) {
      static_cast<void>(BlockCacheAdd(cache, request.address, static_cast<std::uint16_t>(number)));
      return 0;
    }
  }
  image->size = 0;
  return VC_BLOCK_NOT_FOUND;
}

std::int32_t ReadOutBlock(Request& request, BlockImage& image) {
  const std::uint32_t word0 = Little32(image.bytes.data());
  const std::uint32_t word1 = Little32(image.bytes.data() + 4);
  const unsigned type = BlockTypeOf(word0);
  const std::size_t items = ItemCountOf(word0);
  const bool wide = type == WIDE_BLOCK_TYPE;
  // What is read out must have arrived: the wide area, or n values after
  // the n descriptors.
  const std::size_t body_offset = wide ? WIDE_BLOCK_OFFSET : BLOCK_HEADER_SIZE + ITEM_SIZE * items;
  const std::size_t body_size = wide ? WIDE_BLOCK_BYTES : ITEM_SIZE * items;
  if (body_offset + body_size > image.size) return VC_BAD_REPLY;
  // The length covers every byte handed out, header included.
  const std::size_t output_size = BLOCK_OUTPUT_HEADER_SIZE + body_size;
  if (output_size > *request.length) return VC_BAD_LENGTH;
  if (type == CLIPPED_BLOCK_TYPE) {
    image.bytes[CLIPPED_IMAGE_OFFSET] &= 0x0FU;
    image.bytes[CLIPPED_IMAGE_OFFSET + 1] = 0;
  }
  std::uint8_t* out = request.buffer;
  out = std::copy_n(image.bytes.begin() + 8, 4, out);
  *out++ = static_cast<std::uint8_t>(Bits(word0, 19, 4));
  *out++ = 0;
  *out++ = static_cast<std::uint8_t>(Bits(word1, 0, 5));
  *out++ = 0;
  std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(body_offset), body_size, out);
  *request.length = static_cast<std::uint16_t>(output_size);
  return 0;
}

std::int32_t WriteBlockItems(Request& request, const BlockImage& image) {
  const std::size_t item_count = request.buffer[0];
  if (*request.length != BLOCK_WRITE_ITEM_SIZE * item_count + 1) return VC_BAD_LENGTH;
  const std::size_t block_items = ItemCountOf(Little32(image.bytes.data()));
  if (BLOCK_HEADER_SIZE + ITEM_SIZE * block_items > image.size) return VC_BAD_REPLY;
  ExchangeBuffer data{};
  for (std::size_t k = 0; k < item_count; ++k) {
    const std::uint8_t* item = request.buffer + 1 + BLOCK_WRITE_ITEM_SIZE * k;
    if (item[0] < FIRST_ITEM_NUMBER) return VC_BAD_ITEM;
    const std::size_t index = item[0] - FIRST_ITEM_NUMBER;
    if (index >= block_items) return VC_BAD_ITEM;
    const std::uint32_t descriptor =
        Little32(image.bytes.data() + BLOCK_HEADER_SIZE + ITEM_SIZE * index);
    if (Bits(descriptor, 0, 4) != ITEM_KIND_WRITABLE) return VC_BAD_ITEM;
    std::copy_n(item + 1, ITEM_SIZE, data.begin());
    std::uint8_t segments_left = 0;
    std::uint8_t count = ITEM_SIZE;
    const std::int32_t result =
        TranslatedFrame(request, FRAME_WRITE, segments_left, COMMAND_ITEM_WRITE,
                        static_cast<std::uint16_t>(Bits(descriptor, 4, 13)), &count, data);
    if (result != 0) return result;
  }
  return 0;
}

std::int32_t BlockAccess(Request& request) {
  std::unique_ptr<BlockCache>& cache = request.device.station_cache[request.station];
  if (cache == nullptr) {
    cache.reset(new (std::nothrow) BlockCache);
    if (cache == nullptr) return VC_NO_CACHE_MEMORY;
  }
  BlockImage image;
  const std::int32_t result = FindBlock(request, *cache, &image);
  if (result != 0) return result;
  return request.mode == VC_MODE_READ ? ReadOutBlock(request, image)
                                      : WriteBlockItems(request, image);
}

std::int32_t WordRead(Request& request) {
  std::size_t wanted = Bits(request.address, 9, 6) * 4U;
  if (wanted == 0) return request.mode == VC_MODE_READ ? Read(request) : Write(request);
  if (wanted > PARAMETER_BLOCK_MAX) return VC_BAD_LENGTH;
  if (request.mode == VC_MODE_WRITE) return Write(request);
  auto start = static_cast<std::uint16_t>(Bits(request.address, 0, 9));
  std::size_t total = 0;
  ExchangeBuffer data{};
  while (wanted > 0) {
    std::uint8_t segments_left = 0;
    std::uint8_t count = 0;
    std::int32_t result =
        TranslatedFrame(request, FRAME_READ, segments_left, COMMAND_WORD_READ, start, &count, data);
    if (result != 0) return result;
    const std::size_t taken = std::min<std::size_t>(count, wanted);
    // A reply always carries a data byte; one without would never end this.
    if (taken == 0) return VC_BAD_REPLY;
    result = Deliver(request, &total, data, taken);
    if (result != 0) return result;
    wanted -= taken;
    start = static_cast<std::uint16_t>(start + 32U);
  }
  *request.length = static_cast<std::uint16_t>(total);
  return 0;
}

std::int32_t LocalTypeAnswer(Request& request) {
  if (*request.length < LOCAL_TYPE_ANSWER.size()) return VC_BAD_LENGTH;
  std::copy(LOCAL_TYPE_ANSWER.begin(), LOCAL_TYPE_ANSWER.end(), request.buffer);
  *request.length = LOCAL_TYPE_ANSWER.size();
  return 0;
}

std::int32_t TranslatedStatus(Request& request) {
  if (*request.length < STATUS_SIZE) return VC_BAD_LENGTH;
  ExchangeBuffer data{};
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
  const std::int32_t result =
      RequestFrame(request, FRAME_READ, segments_left, COMMAND_TYPE1_STATUS, 0, &count, data);
  if (result != 0) return result;
  if (count < TRANSLATED_STATUS_OFFSET + STATUS_SIZE) return VC_BAD_REPLY;
  std::copy_n(data.begin() + TRANSLATED_STATUS_OFFSET, STATUS_SIZE, request.buffer);
  *request.length = STATUS_SIZE;
  return 0;
}

std::int32_t Dispatch(Request& request) {
  const bool read_or_write = request.mode == VC_MODE_READ || request.mode == VC_MODE_WRITE;
  if (request.device.station_type[request.station] == STATION_TYPE_TRANSLATED) {
    if (read_or_write && request.command == COMMAND_BLOCK) return BlockAccess(request);
    if (read_or_write && request.command == COMMAND_WORD_READ) return WordRead(request);
    if (request.mode == VC_MODE_READ && request.command == COMMAND_TYPE_QUERY) {
      return LocalTypeAnswer(request);
    }
    if (request.mode == VC_MODE_READ && request.command == COMMAND_LAMP_STATUS) {
      return TranslatedStatus(request);
    }
  }
  switch (request.mode) {
    case VC_MODE_READ:
      return Read(request);
    case VC_MODE_WRITE:
      return Write(request);
    case VC_MODE_COMMAND:
      return Command(request);
    default:
      return VC_BAD_MODE;
  }
}

}  // namespace

std::uint16_t BlockCacheFind(const BlockCache& cache, std::uint16_t block_address) {
  const int count = std::clamp(cache.count, 0, BLOCK_CACHE_ENTRIES);
  for (int k = 1; k <= count; ++k) {
    const BlockCacheEntry& entry = cache.entries[static_cast<std::size_t>(k)];
    if (entry.block_address == block_address) return entry.block_number;
  }
  return 0;
}

int BlockCacheAdd(BlockCache& cache, std::uint16_t block_address, std::uint16_t block_number) {
  if (cache.count >= BLOCK_CACHE_ENTRIES) return 1;
  ++cache.count;
  cache.entries[static_cast<std::size_t>(cache.count)] = {block_address, block_number};
  return 0;
}

void BlockCacheRemove(BlockCache& cache, std::uint16_t block_address) {
  const auto first = cache.entries.begin() + 1;
  const auto last = first + std::clamp(cache.count, 0, BLOCK_CACHE_ENTRIES);
  const auto kept = std::remove_if(first, last, [block_address](const BlockCacheEntry& entry) {
    return entry.block_address == block_address;
  });
  std::fill(kept, last, BlockCacheEntry{});
  cache.count = static_cast<std::int32_t>(kept - first);
}

std::int32_t VoraComInterface(PortHandle handle, std::uint8_t mode, std::uint8_t station,
                              std::uint8_t command, std::uint16_t address, std::uint16_t* length,
                              std::uint8_t* buffer) {
  const DeviceUse use(handle);
  VoraComDevice* device = use.get();
  if (device == nullptr) return VC_NO_INTERFACE;
  if (buffer == nullptr) return VC_NO_BUFFER;
  if (length == nullptr) return VC_NO_LENGTH;
  if (*length == 0) return VC_BAD_LENGTH;
  if ((address & CONTINUATION_BIT) != 0) return VC_BAD_ADDRESS;
  if (station > STATION_MAX) return VC_BAD_STATION;
  Request request{*device, mode, station, command, address, length, buffer};
  const std::int32_t result = LearnStationType(request);
  if (result != 0) return result;
  return Dispatch(request);
}

}  // namespace kx7
