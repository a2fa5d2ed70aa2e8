#include "link/com_port.h"

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "link/link_platform.h"
#include "port/clock.h"
#include "port/port.h"
#include "port/port_messages.h"
#include "port/port_names.h"

namespace kx7 {
namespace {

constexpr const char* CLOSE_FAILURE_TEXT = "Exit_COMHardware_OPC: Unerwartete Fehler !\n";

// Every port the link has open, by its handle.
struct PortTable {
  std::mutex lock;
  std::map<PortHandle, std::shared_ptr<Port>> ports;
  PortHandle last_handle = 0;
};

PortTable& ThePortTable() {
  static PortTable table;
  return table;
}

PortHandle RegisterPort(std::unique_ptr<Port> port) {
  PortTable& table = ThePortTable();
  std::lock_guard<std::mutex> hold(table.lock);
  // Counting up and wrapping past the largest value means a closed handle is
  // not handed out again soon, so a stale handle finds nothing.
  do {
    table.last_handle = table.last_handle == INT32_MAX ? 1 : table.last_handle + 1;
  } while (table.ports.contains(table.last_handle));
  table.ports.emplace(table.last_handle, std::shared_ptr<Port>(std::move(port)));
  return table.last_handle;
}

std::shared_ptr<Port> UnregisterPort(PortHandle handle) {
  PortTable& table = ThePortTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.ports.find(handle);
  if (found == table.ports.end()) return nullptr;
  std::shared_ptr<Port> port = std::move(found->second);
  table.ports.erase(found);
  return port;
}

// Closing must count as done whatever the device does: an exception out of
// the close is reported and swallowed.
int CloseGuarded(Port& port) {
  try {
    return port.Close();
  } catch (...) {
    LinkDebugText(CLOSE_FAILURE_TEXT);
    return 0;
  }
}

}  // namespace

int Init_COMHardware_OPC(const char* name, std::int32_t baud, PortHandle* port) {
  if (port == nullptr) return EINVAL;
  *port = NO_PORT;
  if (LinkCancelled()) return ECANCELED;
  // The port number is the first run of digits in the name; the device path
  // comes from the number alone.
  const long number = PortNumberFromName(name != nullptr ? name : "");
  const std::string path = ResolvePortPath(number);

  std::unique_ptr<Port> device;
  int error = LinkOpener().Open(path, &device);
  if (error == 0 && device == nullptr) error = EIO;
  if (error == 0) error = device->Configure(baud);
  if (error == 0) error = device->Purge();
  if (error == 0) static_cast<void>(device->ClearBreak());  // its outcome does not matter
  ReportPortOpenResult(number, path, error);
  if (error != 0) {
    if (device != nullptr) static_cast<void>(CloseGuarded(*device));
    return error;
  }
  *port = RegisterPort(std::move(device));
  return 0;
}

int ComPortOpen(const char* name, std::int32_t baud, PortHandle* port) {
  const int error = Init_COMHardware_OPC(name, baud, port);
  if (error != 0) return error;
  if (std::shared_ptr<Port> device = ComPortGet(*port)) {
    // RTS first, then DTR; a device without modem lines is not an error.
    static_cast<void>(device->SetRts(true));
    static_cast<void>(device->SetDtr(false));
  }
  LinkClock().SleepMs(MODEM_SETTLE_MS);
  return 0;
}

int ComApplyTimeouts(PortHandle port, std::int32_t timeout_ms) {
  std::shared_ptr<Port> device = ComPortGet(port);
  if (device == nullptr) return EBADF;
  const auto t = static_cast<std::uint32_t>(timeout_ms < 0 ? 0 : timeout_ms);
  PortTimeouts timeouts;
  timeouts.read_interval = t;
  timeouts.read_total_multiplier = READ_TIMEOUT_PER_BYTE_MS;
  timeouts.read_total_constant = t;
  timeouts.write_total_multiplier = WRITE_TIMEOUT_PER_BYTE_MS;
  timeouts.write_total_constant = WRITE_TIMEOUT_CONSTANT_MS;
  return device->SetTimeouts(timeouts);
}

int ComPortClose(PortHandle* port) {
  if (port == nullptr) return 0;
  if (IsPortHandle(*port)) {
    if (std::shared_ptr<Port> device = ComPortGet(*port)) {
      static_cast<void>(device->SetRts(false));
      static_cast<void>(device->SetDtr(false));
    }
  }
  const int result = Exit_COMHardware_OPC(*port);
  *port = NO_PORT;
  return result;
}

int Exit_COMHardware_OPC(PortHandle port) {
  if (!IsPortHandle(port)) return 0;
  std::shared_ptr<Port> device = UnregisterPort(port);
  if (device == nullptr) return EBADF;  // a handle the link never gave out, or closed already
  return CloseGuarded(*device);
}

std::shared_ptr<Port> ComPortGet(PortHandle port) {
  PortTable& table = ThePortTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.ports.find(port);
  return found == table.ports.end() ? nullptr : found->second;
}

void ComPortCancelWait(PortHandle port) {
  PortTable& table = ThePortTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.ports.find(port);
  if (found != table.ports.end()) found->second->CancelWait();
}

void ComPortCancelAllWaits() {
  PortTable& table = ThePortTable();
  std::lock_guard<std::mutex> hold(table.lock);
  for (auto& entry : table.ports) entry.second->CancelWait();
}

}  // namespace kx7
