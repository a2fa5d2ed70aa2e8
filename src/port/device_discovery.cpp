#include "port/device_discovery.h"

#include <libudev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/report.h"
#include "port/device_holders.h"

namespace kx7 {
namespace {

constexpr std::string_view BY_ID_FOLDER = "/dev/serial/by-id/";

// The USB facts, each from the first property that has it: the hardware
// database's names first, then what the device says of itself.
struct Field {
  std::string SerialDeviceRecord::*member;
  std::array<const char*, 2> properties;
};
constexpr std::array<Field, 5> FIELDS{{
    {&SerialDeviceRecord::vendor_id, {"ID_VENDOR_ID", nullptr}},
    {&SerialDeviceRecord::product_id, {"ID_MODEL_ID", nullptr}},
    {&SerialDeviceRecord::vendor, {"ID_VENDOR_FROM_DATABASE", "ID_VENDOR"}},
    {&SerialDeviceRecord::product, {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}},
    {&SerialDeviceRecord::serial, {"ID_SERIAL_SHORT", nullptr}},
}};

// The legacy 8250 ports without a UART hang off this platform device.
constexpr std::string_view PLACEHOLDER_PARENT = "serial8250";

struct UdevUnref {
  void operator()(udev* handle) const { udev_unref(handle); }
  void operator()(udev_enumerate* handle) const { udev_enumerate_unref(handle); }
  void operator()(udev_device* handle) const { udev_device_unref(handle); }
};

class UdevSource final : public SerialDeviceSource {
 public:
  int Enumerate(std::vector<TtyFacts>* devices) override {
    devices->clear();
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (context == nullptr) return errno != 0 ? errno : ENOMEM;
    std::unique_ptr<udev_enumerate, UdevUnref> scan(udev_enumerate_new(context.get()));
    if (scan == nullptr) return ENOMEM;
    if (const int failed = udev_enumerate_add_match_subsystem(scan.get(), "tty"); failed < 0) {
      return -failed;
    }
    if (const int failed = udev_enumerate_scan_devices(scan.get()); failed < 0) return -failed;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
      std::unique_ptr<udev_device, UdevUnref> device(
          udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
      if (device == nullptr) continue;
      const char* node = udev_device_get_devnode(device.get());
      if (node == nullptr) continue;
      TtyFacts facts;
      facts.devnode = node;
      udev_list_entry* link = nullptr;
      udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device.get())) {
        facts.devlinks.emplace_back(udev_list_entry_get_name(link));
      }
      udev_list_entry* property = nullptr;
      udev_list_entry_foreach(property, udev_device_get_properties_list_entry(device.get())) {
        const char* value = udev_list_entry_get_value(property);
        facts.properties.emplace(udev_list_entry_get_name(property), value ? value : "");
      }
      // The parent is borrowed from the device: no reference of its own.
      if (udev_device* parent = udev_device_get_parent(device.get())) {
        const char* sysname = udev_device_get_sysname(parent);
        const char* driver = udev_device_get_driver(parent);
        facts.parent_sysname = sysname != nullptr ? sysname : "";
        facts.driver = driver != nullptr ? driver : "";
      }
      devices->push_back(std::move(facts));
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<SerialDeviceSource> MakeUdevSerialDeviceSource() {
  return std::make_unique<UdevSource>();
}

std::vector<SerialDeviceRecord> BuildSerialDeviceRecords(const std::vector<TtyFacts>& devices,
                                                         HolderLookup holders) {
  std::vector<SerialDeviceRecord> records;
  for (const TtyFacts& facts : devices) {
    if (facts.parent_sysname.empty() || facts.parent_sysname == PLACEHOLDER_PARENT) continue;
    SerialDeviceRecord record;
    record.path = facts.devnode;
    record.driver = facts.driver;
    for (const std::string& link : facts.devlinks) {
      if (link.rfind(BY_ID_FOLDER, 0) == 0) {
        record.by_id = link;
        break;
      }
    }
    for (const Field& field : FIELDS) {
      for (const char* name : field.properties) {
        if (name == nullptr) continue;
        if (const auto found = facts.properties.find(name);
            found != facts.properties.end() && !found->second.empty()) {
          record.*field.member = found->second;
          break;
        }
      }
    }
    if (holders != nullptr) {
      if (const auto held = holders(record.path); !held.empty()) {
        record.held = true;
        record.holder_pid = held.front().pid;
        record.holder_command = held.front().command;
      }
    }
    records.push_back(std::move(record));
  }
  std::sort(
      records.begin(), records.end(),
      [](const SerialDeviceRecord& a, const SerialDeviceRecord& b) { return a.path < b.path; });
  return records;
}

std::string FormatSerialDeviceLine(const SerialDeviceRecord& record) {
  std::string line = record.path;
  const auto add = [&line](const std::string& field) {
    if (!field.empty()) line += "  " + field;
  };
  add(record.by_id);
  if (!record.vendor_id.empty()) {
    add("USB " + record.vendor_id + (record.product_id.empty() ? "" : ":" + record.product_id));
  }
  std::string description = record.vendor;
  if (!record.product.empty()) description += (description.empty() ? "" : " ") + record.product;
  add(description);
  if (!record.serial.empty()) add("serial " + record.serial);
  if (!record.driver.empty()) add("driver " + record.driver);
  if (record.held) {
    std::string held = "in use by another program";
    if (record.holder_pid > 0) {
      held += " (" + (record.holder_command.empty() ? "" : record.holder_command + ", ") +
              "process " + std::to_string(record.holder_pid) + ")";
    }
    add(held);
  } else {
    add("free");
  }
  return line;
}

int SerialDeviceListText(SerialDeviceSource& source, HolderLookup holders, std::string* text) {
  std::vector<TtyFacts> devices;
  if (const int error = source.Enumerate(&devices); error != 0) return error;
  text->clear();
  for (const SerialDeviceRecord& record : BuildSerialDeviceRecords(devices, holders)) {
    *text += FormatSerialDeviceLine(record) + "\n";
  }
  return 0;
}

int ListSerialDevices() {
  std::string text;
  const std::unique_ptr<SerialDeviceSource> source = MakeUdevSerialDeviceSource();
  if (const int error = SerialDeviceListText(*source, &FindDeviceHolders, &text); error != 0) {
    ReportLine("cannot list the serial devices (" + ErrorText(error) +
               "); a device can still be named by its path");
    return 1;
  }
  if (text.empty()) {
    ReportLine("no serial devices found; a pseudo-terminal or a network target can still be named");
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

std::vector<SerialDeviceChoice> SerialDeviceChoices(
    const std::vector<SerialDeviceRecord>& records) {
  std::vector<SerialDeviceChoice> with_id;
  std::vector<SerialDeviceChoice> without_id;
  for (const SerialDeviceRecord& record : records) {
    std::string description = record.vendor;
    if (!record.product.empty()) description += (description.empty() ? "" : " ") + record.product;
    if (!record.serial.empty())
      description += (description.empty() ? "serial " : ", serial ") + record.serial;
    if (description.empty() && !record.driver.empty()) description = "driver " + record.driver;
    if (!record.by_id.empty()) {
      description += (description.empty() ? "" : ", ") + record.path;
    }
    if (record.held) description += (description.empty() ? "" : ", ") + std::string("in use");
    (record.by_id.empty() ? without_id : with_id)
        .push_back({record.by_id.empty() ? record.path : record.by_id, description});
  }
  with_id.insert(with_id.end(), without_id.begin(), without_id.end());
  return with_id;
}

}  // namespace kx7
