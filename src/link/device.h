// Interface records: one VoraComDevice per open interface, the list of live
// records, and the open with its type query and baud-rate search.
//
// Callers name an interface by the PortHandle of its port; every operation
// finds the record again in device_list. The record carries what the frame
// layer needs (magic, port, exchange lock, attempts) and the request layer's
// per-station tables (controller type, block cache). It does not build
// frames (exchange.h) or requests (request.h).
//
// Threading: device_list_lock guards device_list, device_count, and each
// record's `users`, `closing` and (while an open reopens it) `port`; it is
// held only for list work, never across port I/O. Opens and requests run on
// one thread (the terminal's worker); VoraComClose may run on any thread:
// it marks the record closing, cancels the waits on its port, and waits
// until no open or request holds the record (`users` reaches 0) before it
// closes the port and frees the record.
#pragma once

#include "link/commands.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "link/exchange.h"
#include "link/vora_com.h"

namespace kx7 {

struct BlockCache;

inline constexpr std::uint32_t VORACOM_MAGIC = 0x1F2E3D4C;
// Stations 0 to 8: the station field of a frame and the per-station tables.
inline constexpr std::uint8_t STATION_MAX = 8;
inline constexpr std::size_t STATION_COUNT = STATION_MAX + 1;

inline constexpr std::uint16_t ATTEMPTS_PROBING = 2;
inline constexpr std::uint16_t ATTEMPTS_READY = 4;
inline constexpr std::int32_t TIMEOUT_MIN_MS = 250;
inline constexpr std::int32_t TIMEOUT_MAX_MS = 99999;

// Controller types that mean something to the link.
inline constexpr std::uint16_t STATION_TYPE_UNKNOWN = 0;
// Refuses the type query with error code 6; some commands are translated.
inline constexpr std::uint16_t STATION_TYPE_TRANSLATED = 1;
// Gets the short time-out and the command-129 exchange after the open.
inline constexpr std::uint16_t STATION_TYPE_SHORT_TIMEOUT = 0x3000;
// Any type whose high byte is this runs at 4800 baud.
inline constexpr std::uint8_t STATION_TYPE_4800_HIGH_BYTE = 0x30;
// The controller's error code for "command not known".

// The exchange lock: one frame exchange at a time per record. A plain flag
// under a mutex, so the waiting can be measured on the link's Clock.
struct ExchangeLock {
  std::mutex guard;
  bool held = false;
};

struct VoraComDevice {
  VoraComDevice* next = nullptr;
  VoraComDevice* prev = nullptr;
  std::uint32_t magic = 0;
  PortHandle port = NO_PORT;
  // Null when it could not be made (the exchange then answers 16031).
  std::unique_ptr<ExchangeLock> exchange_lock;
  std::int32_t timeout_ms = 0;
  std::int32_t baud = 0;
  std::uint16_t attempts = 0;
  std::array<std::uint16_t, STATION_COUNT> station_type{};
  // No default member initializer: clang would then need BlockCache
  // complete wherever the record is used. Null all the same; the record's
  // destructor is defined where BlockCache is complete.
  std::array<std::unique_ptr<BlockCache>, STATION_COUNT> station_cache;
  // Opens and requests that hold the record now.
  int users = 0;
  // Set once by the one closer; from then on nobody new may hold the record.
  std::atomic<bool> closing{false};

  VoraComDevice();
  ~VoraComDevice();
  VoraComDevice(const VoraComDevice&) = delete;
  VoraComDevice& operator=(const VoraComDevice&) = delete;
};

VoraComDevice* VoraComNew(PortHandle port);
std::int32_t VoraComFree(VoraComDevice* device);
VoraComDevice* VoraComFind(PortHandle port);
std::int32_t ComSetTimeouts(VoraComDevice* device, std::int32_t timeout_ms);

// The record behind `port`, held for one request, or null when there is
// none or it is being closed. Every VoraComAcquire is paired with one
// VoraComRelease (DeviceUse does that).
VoraComDevice* VoraComAcquire(PortHandle port);
void VoraComRelease(VoraComDevice* device);

class DeviceUse {
 public:
  explicit DeviceUse(PortHandle port) : device_(VoraComAcquire(port)) {}
  ~DeviceUse() {
    if (device_ != nullptr) VoraComRelease(device_);
  }
  DeviceUse(const DeviceUse&) = delete;
  DeviceUse& operator=(const DeviceUse&) = delete;
  VoraComDevice* get() const { return device_; }

 private:
  VoraComDevice* device_;
};

// True when a closer or the shut-down wants the record's work to stop.
bool DeviceInterrupted(const VoraComDevice& device);

// The type query to one station: a kind-0 frame, no segments, command 128,
// address 0. `data` and `count` receive the reply data.
std::int32_t VoraComTypeQuery(VoraComDevice& device, std::uint8_t station, ExchangeBuffer& data,
                              std::uint8_t* count);

// The controller type that a type query's outcome tells: the reply's first
// two data bytes (low byte first); 1 for a refusal with code 6; 0 (not
// learned) for anything else, including a reply with fewer than 2 data bytes.
std::uint16_t StationTypeFromReply(std::int32_t result, const std::uint8_t* data,
                                   std::uint8_t count);

}  // namespace kx7
