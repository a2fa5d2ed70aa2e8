#include "link/request.h"

#include <algorithm>
#include <new>
#include <span>

#include "link/exchange.h"
#include "link/interface.h"
#include "link/link.h"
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

struct PendingRequest {
  Link& link;
  Interface& device;
  RequestMode mode;
  std::uint8_t station;
  std::uint8_t command;
  std::uint16_t address;
  std::span<std::uint8_t> buffer;
  // In: the capacity (read, command) or the bytes to write; out: the bytes
  // delivered, 1 after a refusal.
  std::size_t length;
};

using Error = std::error_code;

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

// One frame of a request to the request's station. A refusal ends the
// request: `length` becomes 1 and the controller's error code goes into the
// caller's buffer.
// `reply_data`: the data bytes the reply is to bring, when known (0: not).
FrameReply ExchangeForRequest(PendingRequest& request, std::uint8_t kind,
                              std::uint8_t segments_left, std::uint8_t command,
                              std::uint16_t address, std::size_t payload_count,
                              ExchangeBuffer& data, std::size_t reply_data = 0) {
  const FrameRequest frame{kind,    request.station, segments_left, command,
                           address, payload_count,   reply_data};
  const FrameReply reply = Exchange(request.link, request.device, frame, data);
  if (reply.error == LinkError::REFUSED) {
    request.length = 1;
    request.buffer[0] = data[0];
  }
  return reply;
}

FrameReply TranslatedFrame(PendingRequest& request, std::uint8_t kind, std::uint8_t command,
                           std::uint16_t address, std::size_t payload_count, ExchangeBuffer& data) {
  request.link.Pause(TRANSLATED_FRAME_PAUSE_MS);
  return ExchangeForRequest(request, kind, 0, command, address, payload_count, data);
}

// Appends reply data at `*total` unless the caller's capacity would be
// passed.
Error Deliver(PendingRequest& request, std::size_t* total, const ExchangeBuffer& data,
              std::size_t count) {
  if (*total + count > request.length) return LinkError::BAD_LENGTH;
  std::copy_n(data.begin(), count, request.buffer.begin() + static_cast<std::ptrdiff_t>(*total));
  *total += count;
  return {};
}

// The station's type, learnt once per interface. A refusal other than "not
// known" leaves it unknown (asked again next time) and lets the request on.
Error LearnStationType(PendingRequest& request) {
  std::uint16_t& type = request.device.station_type[request.station];
  if (type != STATION_TYPE_UNKNOWN) return {};
  ExchangeBuffer data{};
  const FrameReply reply = TypeQuery(request.link, request.device, request.station, data);
  if (reply.error && reply.error != LinkError::REFUSED) return reply.error;
  type = StationTypeFromReply(reply.error, data, reply.count);
  return {};
}

Error Read(PendingRequest& request) {
  ExchangeBuffer data{};
  if (request.command == COMMAND_PARAMETER_READ) {
    // The parameter block's first two bytes are its length, themselves
    // included; its low byte is what the frame carries.
    if (request.length < 2) return LinkError::BAD_LENGTH;
    const std::uint16_t block_length = Little16(request.buffer[0], request.buffer[1]);
    if (block_length > PARAMETER_BLOCK_MAX) return LinkError::BAD_PARAMETER_BLOCK;
    const std::size_t payload = request.buffer[0];
    if (payload > request.length) return LinkError::BAD_LENGTH;
    std::copy_n(request.buffer.begin(), payload, data.begin());
  }
  // What the reply to each frame is to bring, where the device fixes the
  // read's length: the rest of it, a segment at most.
  const std::size_t read_bytes = ReadDataBytes(request.command);
  const auto segment_due = [&](std::size_t delivered) -> std::size_t {
    if (delivered >= read_bytes) return 0;
    return std::min(read_bytes - delivered, REPLY_DATA_MAX);
  };
  FrameReply reply = ExchangeForRequest(request, FRAME_READ, 0, request.command, request.address, 0,
                                        data, segment_due(0));
  if (reply.error) return reply.error;
  const std::size_t count = reply.count;
  if (request.command == COMMAND_BLOCK && Bits(request.address, 8, 6) == CLIPPED_BLOCK_TYPE) {
    if (count > CLIPPED_READ_OFFSET) data[CLIPPED_READ_OFFSET] &= 0x0FU;
    if (count > CLIPPED_READ_OFFSET + 1) data[CLIPPED_READ_OFFSET + 1] = 0;
  }
  std::size_t total = 0;
  Error error = Deliver(request, &total, data, count);
  if (error) return error;

  // The continuations: each reply must count its segments_left down. One
  // that does not is not used and the same frame is asked again, a few
  // times in a row at most.
  const auto address = static_cast<std::uint16_t>(request.address | CONTINUATION_BIT);
  int expected = reply.segments_left;
  int left = reply.segments_left;
  int corrections = 0;
  while (left != 0) {
    reply = ExchangeForRequest(request, FRAME_CONTINUE, 0, request.command, address, 0, data,
                               segment_due(total));
    if (reply.error) return reply.error;
    const int reply_left = reply.segments_left;
    if (reply_left > expected - 1) {
      request.link.Debug(CONTINUE_CORRECTION_TEXT);
      if (++corrections > CONTINUE_CORRECTIONS_MAX) return LinkError::BAD_REPLY;
      continue;
    }
    corrections = 0;
    --expected;
    left = reply_left;
    error = Deliver(request, &total, data, reply.count);
    if (error) return error;
  }
  request.length = total;
  return {};
}

std::size_t WriteSegmentSize(std::uint8_t command) {
  if (command == COMMAND_SHORTEST_SEGMENTS) return WRITE_SEGMENT_SIZE_SHORTEST;
  if (command >= COMMAND_SHORT_SEGMENTS) return WRITE_SEGMENT_SIZE_SHORT;
  return WRITE_SEGMENT_SIZE;
}

Error Write(PendingRequest& request) {
  const std::size_t segment_size = WriteSegmentSize(request.command);
  std::size_t remaining = request.length;
  const std::size_t segments = (remaining + segment_size - 1) / segment_size;
  // The frame counts the segments still to come in one byte.
  if (segments > WRITE_SEGMENTS_MAX) return LinkError::BAD_LENGTH;

  ExchangeBuffer data{};
  std::uint16_t address = request.address;
  auto source = request.buffer.begin();
  for (std::size_t segment = 0; segment < segments; ++segment) {
    const std::size_t chunk = std::min(remaining, segment_size);
    remaining -= chunk;
    std::copy_n(source, chunk, data.begin());
    source += static_cast<std::ptrdiff_t>(chunk);
    const auto segments_left = static_cast<std::uint8_t>(segments - 1 - segment);
    const FrameReply reply = ExchangeForRequest(request, FRAME_WRITE, segments_left,
                                                request.command, address, chunk, data);
    if (reply.error) return reply.error;
    address = static_cast<std::uint16_t>(address | CONTINUATION_BIT);
    if (request.command == COMMAND_PARAMETER_READ && segments_left == 0) {
      // The last segment's reply data go back, if the caller's buffer holds them.
      if (reply.count > request.length) return LinkError::BAD_LENGTH;
      std::copy_n(data.begin(), reply.count, request.buffer.begin());
      request.length = reply.count;
    }
  }
  return {};
}

Error Command(PendingRequest& request) {
  ExchangeBuffer data{};
  const FrameReply reply =
      ExchangeForRequest(request, FRAME_COMMAND, 0, request.command, 0, 0, data);
  if (!reply.error) request.length = 0;
  return reply.error;
}

// Reads block `number` into the image, continuations included.
Error ReadBlock(PendingRequest& request, std::uint16_t number, BlockImage* image) {
  ExchangeBuffer data{};
  FrameReply reply = TranslatedFrame(request, FRAME_READ, COMMAND_BLOCK_READ, number, 0, data);
  image->size = 0;
  const auto continuation = static_cast<std::uint16_t>(number | CONTINUATION_BIT);
  for (;;) {
    if (reply.error) return reply.error;
    if (image->size + reply.count > BLOCK_IMAGE_SIZE) return LinkError::BAD_LENGTH;
    std::copy_n(data.begin(), reply.count,
                image->bytes.begin() + static_cast<std::ptrdiff_t>(image->size));
    image->size += reply.count;
    // Each continuation adds at least one byte, so the image size ends this.
    if (reply.segments_left == 0) return {};
    reply =
        ExchangeForRequest(request, FRAME_CONTINUE, 0, COMMAND_BLOCK_READ, continuation, 0, data);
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
Error FindBlock(PendingRequest& request, BlockCache& cache, BlockImage* image) {
  const std::uint16_t cached = BlockCacheFind(cache, request.address);
  if (cached != 0) {
    const Error error = ReadBlock(request, cached, image);
    if (error) return error;
    if (BlockMatches(*image, request.address)) return {};
    BlockCacheRemove(cache, request.address);
  }
  ExchangeBuffer data{};
  const FrameReply reply = TranslatedFrame(request, FRAME_READ, COMMAND_BLOCK_END, 0, 0, data);
  if (reply.error) return reply.error;
  if (reply.count < BLOCK_END_OFFSET + 2) return LinkError::BAD_REPLY;
  const unsigned end = Little16(data[BLOCK_END_OFFSET], data[BLOCK_END_OFFSET + 1]) / 4U;
  for (unsigned number = 1; number < end; ++number) {
    const Error error = ReadBlock(request, static_cast<std::uint16_t>(number), image);
    if (error) return error;
    if (BlockMatches(*image, request.address)) {
      static_cast<void>(BlockCacheAdd(cache, request.address, static_cast<std::uint16_t>(number)));
      return {};
    }
  }
  image->size = 0;
  return LinkError::BLOCK_NOT_FOUND;
}

Error ReadOutBlock(PendingRequest& request, BlockImage& image) {
  const std::uint32_t word0 = Little32(image.bytes.data());
  const std::uint32_t word1 = Little32(image.bytes.data() + 4);
  const unsigned type = BlockTypeOf(word0);
  const std::size_t items = ItemCountOf(word0);
  const bool wide = type == WIDE_BLOCK_TYPE;
  // What is read out must have arrived: the wide area, or n values after
  // the n descriptors.
  const std::size_t body_offset = wide ? WIDE_BLOCK_OFFSET : BLOCK_HEADER_SIZE + ITEM_SIZE * items;
  const std::size_t body_size = wide ? WIDE_BLOCK_BYTES : ITEM_SIZE * items;
  if (body_offset + body_size > image.size) return LinkError::BAD_REPLY;
  // The length covers every byte handed out, header included.
  const std::size_t output_size = BLOCK_OUTPUT_HEADER_SIZE + body_size;
  if (output_size > request.length) return LinkError::BAD_LENGTH;
  if (type == CLIPPED_BLOCK_TYPE) {
    image.bytes[CLIPPED_IMAGE_OFFSET] &= 0x0FU;
    image.bytes[CLIPPED_IMAGE_OFFSET + 1] = 0;
  }
  auto out = request.buffer.begin();
  out = std::copy_n(image.bytes.begin() + 8, 4, out);
  *out++ = static_cast<std::uint8_t>(Bits(word0, 19, 4));
  *out++ = 0;
  *out++ = static_cast<std::uint8_t>(Bits(word1, 0, 5));
  *out++ = 0;
  std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(body_offset), body_size, out);
  request.length = output_size;
  return {};
}

Error WriteBlockItems(PendingRequest& request, const BlockImage& image) {
  const std::size_t item_count = request.buffer[0];
  if (request.length != BLOCK_WRITE_ITEM_SIZE * item_count + 1) return LinkError::BAD_LENGTH;
  const std::size_t block_items = ItemCountOf(Little32(image.bytes.data()));
  if (BLOCK_HEADER_SIZE + ITEM_SIZE * block_items > image.size) return LinkError::BAD_REPLY;
  ExchangeBuffer data{};
  for (std::size_t k = 0; k < item_count; ++k) {
    const std::uint8_t* item = request.buffer.data() + 1 + BLOCK_WRITE_ITEM_SIZE * k;
    if (item[0] < FIRST_ITEM_NUMBER) return LinkError::BAD_ITEM;
    const std::size_t index = item[0] - FIRST_ITEM_NUMBER;
    if (index >= block_items) return LinkError::BAD_ITEM;
    const std::uint32_t descriptor =
        Little32(image.bytes.data() + BLOCK_HEADER_SIZE + ITEM_SIZE * index);
    if (Bits(descriptor, 0, 4) != ITEM_KIND_WRITABLE) return LinkError::BAD_ITEM;
    std::copy_n(item + 1, ITEM_SIZE, data.begin());
    const FrameReply reply =
        TranslatedFrame(request, FRAME_WRITE, COMMAND_ITEM_WRITE,
                        static_cast<std::uint16_t>(Bits(descriptor, 4, 13)), ITEM_SIZE, data);
    if (reply.error) return reply.error;
  }
  return {};
}

Error BlockAccess(PendingRequest& request) {
  std::unique_ptr<BlockCache>& cache = request.device.station_cache[request.station];
  if (cache == nullptr) {
    cache.reset(new (std::nothrow) BlockCache);
    if (cache == nullptr) return LinkError::NO_CACHE_MEMORY;
  }
  BlockImage image;
  const Error error = FindBlock(request, *cache, &image);
  if (error) return error;
  return request.mode == RequestMode::READ ? ReadOutBlock(request, image)
                                           : WriteBlockItems(request, image);
}

Error WordRead(PendingRequest& request) {
  std::size_t wanted = Bits(request.address, 9, 6) * 4U;
  if (wanted == 0) return request.mode == RequestMode::READ ? Read(request) : Write(request);
  if (wanted > PARAMETER_BLOCK_MAX) return LinkError::BAD_LENGTH;
  if (request.mode == RequestMode::WRITE) return Write(request);
  auto start = static_cast<std::uint16_t>(Bits(request.address, 0, 9));
  std::size_t total = 0;
  ExchangeBuffer data{};
  while (wanted > 0) {
    const FrameReply reply =
        TranslatedFrame(request, FRAME_READ, COMMAND_WORD_READ, start, 0, data);
    if (reply.error) return reply.error;
    const std::size_t taken = std::min<std::size_t>(reply.count, wanted);
    // A reply always carries a data byte; one without would never end this.
    if (taken == 0) return LinkError::BAD_REPLY;
    const Error error = Deliver(request, &total, data, taken);
    if (error) return error;
    wanted -= taken;
    start = static_cast<std::uint16_t>(start + 32U);
  }
  request.length = total;
  return {};
}

Error LocalTypeAnswer(PendingRequest& request) {
  if (request.length < LOCAL_TYPE_ANSWER.size()) return LinkError::BAD_LENGTH;
  std::copy(LOCAL_TYPE_ANSWER.begin(), LOCAL_TYPE_ANSWER.end(), request.buffer.begin());
  request.length = LOCAL_TYPE_ANSWER.size();
  return {};
}

Error TranslatedStatus(PendingRequest& request) {
  if (request.length < STATUS_SIZE) return LinkError::BAD_LENGTH;
  ExchangeBuffer data{};
  const FrameReply reply =
      ExchangeForRequest(request, FRAME_READ, 0, COMMAND_TYPE1_STATUS, 0, 0, data);
  if (reply.error) return reply.error;
  if (reply.count < TRANSLATED_STATUS_OFFSET + STATUS_SIZE) return LinkError::BAD_REPLY;
  std::copy_n(data.begin() + TRANSLATED_STATUS_OFFSET, STATUS_SIZE, request.buffer.begin());
  request.length = STATUS_SIZE;
  return {};
}

Error Dispatch(PendingRequest& request) {
  const bool read_or_write =
      request.mode == RequestMode::READ || request.mode == RequestMode::WRITE;
  if (request.device.station_type[request.station] == STATION_TYPE_TRANSLATED) {
    if (read_or_write && request.command == COMMAND_BLOCK) return BlockAccess(request);
    if (read_or_write && request.command == COMMAND_WORD_READ) return WordRead(request);
    if (request.mode == RequestMode::READ && request.command == COMMAND_TYPE_QUERY) {
      return LocalTypeAnswer(request);
    }
    if (request.mode == RequestMode::READ && request.command == COMMAND_LAMP_STATUS) {
      return TranslatedStatus(request);
    }
  }
  switch (request.mode) {
    case RequestMode::READ:
      return Read(request);
    case RequestMode::WRITE:
      return Write(request);
    case RequestMode::COMMAND:
      return Command(request);
  }
  return LinkError::BAD_MODE;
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

RequestResult Link::Request(PortHandle handle, RequestMode mode, std::uint8_t station,
                            std::uint8_t command, std::uint16_t address,
                            std::span<std::uint8_t> buffer) {
  const InterfaceUse use(*this, handle);
  Interface* device = use.get();
  if (device == nullptr) return {LinkError::NO_INTERFACE};
  if (buffer.empty()) return {LinkError::BAD_LENGTH};
  if ((address & CONTINUATION_BIT) != 0) return {LinkError::BAD_ADDRESS};
  if (station > STATION_MAX) return {LinkError::BAD_STATION};
  // A mode outside the three is refused by the dispatch, after the station's
  // type is known, as it always was.
  PendingRequest request{*this, *device, mode, station, command, address, buffer, buffer.size()};
  std::error_code error = LearnStationType(request);
  if (!error) error = Dispatch(request);
  if (!error || error == LinkError::REFUSED) return {error, request.length};
  return {error, 0};
}

}  // namespace kx7
