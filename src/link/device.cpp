#include "link/device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <new>

#include "link/com_port.h"
#include "link/link_platform.h"
#include "link/request.h"
#include "port/clock.h"

namespace kx7 {
namespace {

// The rates the open searches when the controller is silent, in this order.
constexpr std::array<std::int32_t, 5> SEARCH_RATES = {9600, 19200, 38400, 57600, 4800};
constexpr std::int32_t RATE_4800 = 4800;
constexpr std::int32_t RATE_9600 = 9600;
constexpr std::int32_t RATE_19200 = 19200;

// The payload byte that asks the controller for a rate.
struct RateCode {
  std::int32_t rate;
  std::uint8_t code;
};
constexpr std::array<RateCode, 4> RATE_CODES = {{{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}}};

// Commands of the open.
// Bit 7 of the rate query's first data byte: the controller can run above 19200.
constexpr std::uint8_t RATE_QUERY_FAST_BIT = 0x80;

// Pauses of the open, in ms.
constexpr std::uint32_t BEFORE_QUERY_PAUSE_MS = 5;
constexpr std::uint32_t REOPEN_PAUSE_MS = 100;
// The time-out grows by (allowance - 250) ms once the controller is known.
constexpr std::int32_t ALLOWANCE_BASE_MS = 250;
constexpr std::int32_t ALLOWANCE_SHORT_MS = 250;
constexpr std::int32_t ALLOWANCE_LONG_MS = 1000;

// The rate conflict last reported (rate and type), 0 for none: the terminal
// retries its connection, and the reason is said once, not every attempt.
std::atomic<std::uint32_t> reported_rate_conflict{0};

struct DeviceList {
  std::mutex device_list_lock;
  // Notified whenever a record's users drop to 0.
  std::condition_variable users_left;
  VoraComDevice device_list;  // the sentinel: the empty list is linked to itself
  int device_count = 0;
  DeviceList() { device_list.next = device_list.prev = &device_list; }
};

DeviceList& TheDeviceList() {
  static DeviceList list;
  return list;
}

// All of the following *Locked helpers run under device_list_lock.
VoraComDevice* FindLocked(DeviceList& list, PortHandle port) {
  for (VoraComDevice* device = list.device_list.next; device != &list.device_list;
       device = device->next) {
    if (device->port == port) return device;
  }
  return nullptr;
}

// Makes the caller the record's one closer: nobody new may hold it, and
// whatever waits on its port now ends.
bool ClaimLocked(VoraComDevice* device) {
  if (device->closing) return false;
  device->closing = true;
  ComPortCancelWait(device->port);
  return true;
}

PortHandle TakePortLocked(VoraComDevice* device) {
  const PortHandle port = device->port;
  device->port = NO_PORT;
  return port;
}

PortHandle TakePort(VoraComDevice* device) {
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  return TakePortLocked(device);
}

// A reopened port becomes the record's identity; a closer that came while
// the port was being reopened has its wait cancelled too.
void PublishPort(VoraComDevice* device, PortHandle port) {
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  device->port = port;
  if (device->closing) ComPortCancelWait(port);
}

VoraComDevice* CreateRecord(PortHandle port, int users) {
  auto* device = new (std::nothrow) VoraComDevice;
  if (device == nullptr) return nullptr;
  device->magic = VORACOM_MAGIC;
  device->port = port;
  device->exchange_lock.reset(new (std::nothrow) ExchangeLock);
  device->attempts = ATTEMPTS_READY;
  device->users = users;
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  VoraComDevice& sentinel = list.device_list;
  device->prev = sentinel.prev;
  device->next = &sentinel;
  sentinel.prev->next = device;
  sentinel.prev = device;
  ++list.device_count;
  return device;
}

// The claimed record's end: once no open or request holds it, the modem
// lines drop, the port closes and the record is freed.
std::int32_t CloseClaimed(VoraComDevice* device) {
  DeviceList& list = TheDeviceList();
  PortHandle port = NO_PORT;
  {
    std::unique_lock<std::mutex> hold(list.device_list_lock);
    list.users_left.wait(hold, [device] { return device->users == 0; });
    port = TakePortLocked(device);
  }
  const std::int32_t result = ComPortClose(&port);
  static_cast<void>(VoraComFree(device));
  return result;
}

// The open gives up: it closes and frees the record itself, unless a closer
// has claimed it meanwhile (that closer then does it).
void AbandonOpen(VoraComDevice* device) {
  DeviceList& list = TheDeviceList();
  bool ours = false;
  {
    std::lock_guard<std::mutex> hold(list.device_list_lock);
    --device->users;
    ours = !device->closing;
    if (ours) {
      device->closing = true;
    } else if (device->users == 0) {
      list.users_left.notify_all();
    }
  }
  if (ours) static_cast<void>(CloseClaimed(device));
}

// The open has finished: the record is handed to the caller, unless a
// closer claimed it meanwhile (ECANCELED; the closer frees it).
std::int32_t FinishOpen(VoraComDevice* device, PortHandle* port) {
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  --device->users;
  if (device->closing) {
    if (device->users == 0) list.users_left.notify_all();
    return ECANCELED;
  }
  *port = device->port;
  reported_rate_conflict = 0;  // a later conflict is news again
  return 0;
}

bool ControllerAnswered(std::int32_t result) {
  return result == 0 || result == VC_REFUSED;
}

// The type query of the open, after its short pause.
std::int32_t SettledTypeQuery(VoraComDevice& device, ExchangeBuffer& data, std::uint8_t* count) {
  LinkClock().SleepMs(BEFORE_QUERY_PAUSE_MS);
  return VoraComTypeQuery(device, 0, data, count);
}

// Closes the record's port and opens it again at `rate`, with its time-outs.
std::int32_t ReopenAt(VoraComDevice& device, const char* name, std::int32_t rate,
                      std::uint32_t pause_ms) {
  PortHandle old_port = TakePort(&device);
  static_cast<void>(ComPortClose(&old_port));
  if (pause_ms != 0) LinkClock().SleepMs(pause_ms);
  PortHandle new_port = NO_PORT;
  const std::int32_t error = ComPortOpen(name, rate, &new_port);
  if (error != 0) return error;
  PublishPort(&device, new_port);
  static_cast<void>(ComSetTimeouts(&device, device.timeout_ms));
  return 0;
}

// The rate to run at, decided from the type query that answered during the
// search: a 0x30nn type runs at 4800; a controller asked for at 4800 that is
// of another type runs at 9600; any other at the rate asked for.
std::int32_t TargetRate(std::int32_t asked, std::int32_t result, const ExchangeBuffer& data,
                        std::uint8_t count) {
  if (result == 0 && count >= 2 && data[1] == STATION_TYPE_4800_HIGH_BYTE) return RATE_4800;
  if (asked == RATE_4800 &&
      (result == 0 || (result == VC_REFUSED && data[0] == CONTROLLER_ERROR_UNKNOWN_COMMAND))) {
    return RATE_9600;
  }
  return asked;
}

const RateCode* RateCodeOf(std::int32_t rate) {
  const auto* found = std::find_if(RATE_CODES.begin(), RATE_CODES.end(),
                                   [rate](const RateCode& entry) { return entry.rate == rate; });
  return found == RATE_CODES.end() ? nullptr : found;
}

// A 4800-baud type answering at another rate can only be set to 4800 at the
// controller itself.
void ReportRateConflict(const char* name, std::int32_t rate, const ExchangeBuffer& data) {
  const auto key = static_cast<std::uint32_t>(rate) << 8U | data[0];
  if (reported_rate_conflict.exchange(key) == key) return;
  std::fprintf(stderr,
               "kx7 link: the controller on %s is of type 0x30%02X, which runs at 4800 baud only, "
               "but it answers at %d baud. Set the controller to 4800 baud.\n",
               name != nullptr ? name : "?", data[0], static_cast<int>(rate));
}

struct SearchResult {
  std::int32_t found_rate = 0;   // S: the rate the controller answered at
  std::int32_t target_rate = 0;  // T
  std::int32_t type_result = 0;  // the type query's result at S
};

// The search over the other rates. 0 and *found, or the result that ends
// the open (the last type query's when no rate answered).
std::int32_t SearchRate(VoraComDevice& device, const char* name, std::int32_t asked,
                        ExchangeBuffer& data, std::uint8_t* count, SearchResult* found) {
  std::int32_t result = VC_NO_REPLY;
  for (const std::int32_t rate : SEARCH_RATES) {
    if (rate == asked) continue;
    const std::int32_t error = ReopenAt(device, name, rate, REOPEN_PAUSE_MS);
    if (error != 0) return error;
    result = SettledTypeQuery(device, data, count);
    if (DeviceInterrupted(device)) return ECANCELED;
    if (ControllerAnswered(result)) {
      found->found_rate = rate;
      found->target_rate = TargetRate(asked, result, data, *count);
      found->type_result = result;
      return 0;
    }
  }
  return result;
}

// From a controller found during the search to the rate it is to run at:
// the 4800 rules, the rate query and the rate change. 0 and *rate, or the
// result that ends the open.
std::int32_t NegotiateRate(VoraComDevice& device, const char* name, const SearchResult& found,
                           const ExchangeBuffer& type_data, std::int32_t* rate) {
  std::int32_t target = found.target_rate;
  if (target == RATE_4800) {
    if (found.found_rate == RATE_4800) {
      *rate = RATE_4800;
      return 0;
    }
    if (found.type_result != 0) return found.type_result;
    ReportRateConflict(name, found.found_rate, type_data);
    return VC_RATE_CONFLICT;
  }

  ExchangeBuffer data{};
  std::uint8_t segments_left = 0;
  std::uint8_t count = 0;
  LinkClock().SleepMs(BEFORE_QUERY_PAUSE_MS);
  std::int32_t result =
      VoraComExchange(&device, FRAME_READ, 0, segments_left, COMMAND_RATE, 0, &count, data);
  if (result == VC_REFUSED) {
    *rate = found.found_rate;
    return 0;
  }
  if (result != 0) return result;
  if ((data[0] & RATE_QUERY_FAST_BIT) == 0 && target > RATE_19200) target = RATE_19200;

  if (target != found.found_rate) {
    const RateCode* code = RateCodeOf(target);
    if (code == nullptr) {
      // No rate code exists for it: the controller stays where it answered.
      target = found.found_rate;
    } else {
      data[0] = code->code;
      data[1] = 0;
      count = 2;
      segments_left = 0;
      LinkClock().SleepMs(BEFORE_QUERY_PAUSE_MS);
      result =
          VoraComExchange(&device, FRAME_WRITE, 0, segments_left, COMMAND_RATE, 0, &count, data);
      if (result == VC_REFUSED &&
          (data[0] == CONTROLLER_ERROR_UNKNOWN_COMMAND || data[0] == CONTROLLER_ERROR_RATE_KEPT)) {
        target = found.found_rate;  // the controller keeps its rate
      } else if (result != 0) {
        return result;
      }
    }
  }
  *rate = target;
  return 0;
}

// Everything of the open after the record exists. 0, or the result with
// which the open gives up.
std::int32_t SettleInterface(VoraComDevice& device, const char* name, std::int32_t asked,
                             std::int32_t timeout_ms) {
  device.attempts = ATTEMPTS_PROBING;
  static_cast<void>(
      ComSetTimeouts(&device, std::clamp(timeout_ms, TIMEOUT_MIN_MS, TIMEOUT_MAX_MS)));

  ExchangeBuffer type_data{};
  std::uint8_t type_count = 0;
  std::int32_t type_result = SettledTypeQuery(device, type_data, &type_count);
  if (DeviceInterrupted(device)) return ECANCELED;
  std::int32_t final_rate = asked;
  if (!ControllerAnswered(type_result)) {
    SearchResult found;
    std::int32_t result = SearchRate(device, name, asked, type_data, &type_count, &found);
    if (result != 0) return result;
    result = NegotiateRate(device, name, found, type_data, &final_rate);
    if (result != 0) return result;
    result = ReopenAt(device, name, final_rate, 0);
    if (result != 0) return result;
    type_result = SettledTypeQuery(device, type_data, &type_count);
    if (DeviceInterrupted(device)) return ECANCELED;
  }

  // A failing last type query does not fail the open: the type stays
  // unknown, and the first request asks again.
  device.station_type[0] = StationTypeFromReply(type_result, type_data.data(), type_count);
  device.baud = final_rate;
  std::int32_t allowance = ALLOWANCE_LONG_MS;
  if (device.station_type[0] == STATION_TYPE_SHORT_TIMEOUT) {
    ExchangeBuffer data{};
    std::uint8_t segments_left = 0;
    static_cast<void>(VoraComExchange(&device, FRAME_READ, 0, segments_left, COMMAND_REVISION,
                                      0, nullptr, data));
    allowance = ALLOWANCE_SHORT_MS;
  }
  static_cast<void>(ComSetTimeouts(&device, device.timeout_ms + allowance - ALLOWANCE_BASE_MS));
  device.attempts = ATTEMPTS_READY;
  return 0;
}

}  // namespace

VoraComDevice::VoraComDevice() = default;
VoraComDevice::~VoraComDevice() = default;

VoraComDevice* VoraComNew(PortHandle port) {
  return CreateRecord(port, 0);
}

std::int32_t VoraComFree(VoraComDevice* device) {
  if (device == nullptr || device->magic != VORACOM_MAGIC) return VC_BAD_MAGIC;
  DeviceList& list = TheDeviceList();
  PortHandle port = NO_PORT;
  {
    std::lock_guard<std::mutex> hold(list.device_list_lock);
    device->prev->next = device->next;
    device->next->prev = device->prev;
    device->next = device->prev = nullptr;
    --list.device_count;
    port = TakePortLocked(device);
  }
  if (IsPortHandle(port)) static_cast<void>(Exit_COMHardware_OPC(port));
  device->exchange_lock.reset();
  for (auto& cache : device->station_cache) cache.reset();
  device->magic = 0;
  delete device;
  return 0;
}

VoraComDevice* VoraComFind(PortHandle port) {
  if (!IsPortHandle(port)) return nullptr;
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  return FindLocked(list, port);
}

std::int32_t ComSetTimeouts(VoraComDevice* device, std::int32_t timeout_ms) {
  if (device == nullptr || device->magic != VORACOM_MAGIC) return VC_BAD_MAGIC;
  device->timeout_ms = timeout_ms;
  static_cast<void>(ComApplyTimeouts(device->port, timeout_ms));
  return 0;
}

VoraComDevice* VoraComAcquire(PortHandle port) {
  if (!IsPortHandle(port)) return nullptr;
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  VoraComDevice* device = FindLocked(list, port);
  if (device == nullptr || device->closing) return nullptr;
  ++device->users;
  return device;
}

void VoraComRelease(VoraComDevice* device) {
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  if (--device->users == 0) list.users_left.notify_all();
}

bool DeviceInterrupted(const VoraComDevice& device) {
  return device.closing.load() || LinkCancelled();
}

std::int32_t VoraComTypeQuery(VoraComDevice& device, std::uint8_t station, ExchangeBuffer& data,
                              std::uint8_t* count) {
  std::uint8_t segments_left = 0;
  *count = 0;
  return VoraComExchange(&device, FRAME_READ, station, segments_left, COMMAND_TYPE_QUERY, 0, count,
                         data);
}

std::uint16_t StationTypeFromReply(std::int32_t result, const std::uint8_t* data,
                                   std::uint8_t count) {
  if (result == 0) {
    return count >= 2 ? Little16(data[0], data[1]) : STATION_TYPE_UNKNOWN;
  }
  if (result == VC_REFUSED && data[0] == CONTROLLER_ERROR_UNKNOWN_COMMAND) {
    return STATION_TYPE_TRANSLATED;
  }
  return STATION_TYPE_UNKNOWN;
}

void VoraComListInit() {
  VoraComCloseAll();
}

int VoraComDeviceCount() {
  DeviceList& list = TheDeviceList();
  std::lock_guard<std::mutex> hold(list.device_list_lock);
  return list.device_count;
}

std::int32_t VoraComOpen(const char* port_name, std::int32_t baud, PortHandle* port,
                         std::int32_t timeout_ms) {
  if (port == nullptr) return VC_NO_PORT_VARIABLE;
  if (IsPortHandle(*port)) return VC_NO_INTERFACE;
  PortHandle first_port = NO_PORT;
  const std::int32_t error = ComPortOpen(port_name, baud, &first_port);
  if (error != 0) {
    *port = NO_PORT;
    return error;
  }
  // The open holds its record from the start, so a close from another
  // thread waits for it (and makes it stop early).
  VoraComDevice* device = CreateRecord(first_port, 1);
  if (device == nullptr) {
    static_cast<void>(ComPortClose(&first_port));
    *port = NO_PORT;
    return VC_NO_MEMORY;
  }
  std::int32_t result = SettleInterface(*device, port_name, baud, timeout_ms);
  if (result != 0) {
    AbandonOpen(device);
  } else {
    result = FinishOpen(device, port);
  }
  if (result != 0) *port = NO_PORT;
  return result;
}

std::int32_t VoraComClose(PortHandle handle) {
  if (!IsPortHandle(handle)) return VC_NO_INTERFACE;
  VoraComDevice* device = nullptr;
  {
    DeviceList& list = TheDeviceList();
    std::lock_guard<std::mutex> hold(list.device_list_lock);
    device = FindLocked(list, handle);
    if (device == nullptr || !ClaimLocked(device)) return VC_NO_INTERFACE;
  }
  return CloseClaimed(device);
}

void VoraComCancelAll() {
  LinkSetCancelled(true);
  ComPortCancelAllWaits();
  LinkClock().Interrupt();
}

void VoraComResumeAll() {
  LinkSetCancelled(false);
  LinkClock().Resume();
}

void VoraComCloseAll() {
  // One pass per record listed at the start; a close that fails still uses
  // up its pass, so the loop always ends.
  for (int passes = VoraComDeviceCount(); passes > 0; --passes) {
    VoraComDevice* device = nullptr;
    {
      DeviceList& list = TheDeviceList();
      std::lock_guard<std::mutex> hold(list.device_list_lock);
      for (VoraComDevice* candidate = list.device_list.next; candidate != &list.device_list;
           candidate = candidate->next) {
        if (ClaimLocked(candidate)) {
          device = candidate;
          break;
        }
      }
    }
    if (device == nullptr) return;
    static_cast<void>(CloseClaimed(device));
  }
}

}  // namespace kx7
