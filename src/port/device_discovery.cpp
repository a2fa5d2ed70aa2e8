/*
 * Lists the serial devices in stages: Enumerate() copies what libudev knows of each tty into plain
 * TtyFacts, BuildSerialDeviceRecords() drops those without a usable parent device and picks the
 * facts worth showing, and the records become either text lines or dialog choices. No udev handle
 * outlives Enumerate(), so the later stages work on strings alone and can be fed made-up facts. A
 * failure travels as an errno number up to SerialDeviceListText(), which words it for the user.
 * Who holds a device is asked through the lookup passed in, once a record.
 */
#include "port/device_discovery.h"

#include <libudev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/loaded_library.h"
#include "base/report.h"
#include "port/device_holders.h"

namespace kx7 {
namespace {

constexpr std::string_view BY_ID_FOLDER = "/dev/serial/by-id/";

// The USB facts, each from the first property that has it: the hardware
// database's names first, then what the device says of itself.
struct Field {
  // The record's string to fill, as a pointer to member, so one loop in BuildSerialDeviceRecords()
  // serves every row of FIELDS.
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

// libudev as the enumeration uses it: loaded for one enumeration (the list
// is read seldom: --list-ports, the port dialog), not linked, so a program
// that only mirrors never maps it. Each function is typed by its declaration
// in libudev.h.
struct UdevLibrary {
  LoadedLibrary library{"libudev.so.1",
                        "the serial devices are read from libudev (Debian package libudev1)"};
  decltype(&udev_new) new_context = nullptr;
  decltype(&udev_unref) unref = nullptr;
  decltype(&udev_enumerate_new) enumerate_new = nullptr;
  decltype(&udev_enumerate_unref) enumerate_unref = nullptr;
  decltype(&udev_enumerate_add_match_subsystem) enumerate_add_match_subsystem = nullptr;
  decltype(&udev_enumerate_scan_devices) enumerate_scan_devices = nullptr;
  decltype(&udev_enumerate_get_list_entry) enumerate_get_list_entry = nullptr;
  decltype(&udev_list_entry_get_next) list_entry_get_next = nullptr;
  decltype(&udev_list_entry_get_name) list_entry_get_name = nullptr;
  decltype(&udev_list_entry_get_value) list_entry_get_value = nullptr;
  decltype(&udev_device_new_from_syspath) device_new_from_syspath = nullptr;
  decltype(&udev_device_unref) device_unref = nullptr;
  decltype(&udev_device_get_devnode) device_get_devnode = nullptr;
  decltype(&udev_device_get_devlinks_list_entry) device_get_devlinks_list_entry = nullptr;
  decltype(&udev_device_get_properties_list_entry) device_get_properties_list_entry = nullptr;
  decltype(&udev_device_get_parent) device_get_parent = nullptr;
  decltype(&udev_device_get_sysname) device_get_sysname = nullptr;
  decltype(&udev_device_get_driver) device_get_driver = nullptr;

  // Fills the pointers by name. No result is looked at here; Enumerate() reads library.State()
  // once before its first call through them.
  UdevLibrary() {
    library.Take("udev_new", &new_context);
    library.Take("udev_unref", &unref);
    library.Take("udev_enumerate_new", &enumerate_new);
    library.Take("udev_enumerate_unref", &enumerate_unref);
    library.Take("udev_enumerate_add_match_subsystem", &enumerate_add_match_subsystem);
    library.Take("udev_enumerate_scan_devices", &enumerate_scan_devices);
    library.Take("udev_enumerate_get_list_entry", &enumerate_get_list_entry);
    library.Take("udev_list_entry_get_next", &list_entry_get_next);
    library.Take("udev_list_entry_get_name", &list_entry_get_name);
    library.Take("udev_list_entry_get_value", &list_entry_get_value);
    library.Take("udev_device_new_from_syspath", &device_new_from_syspath);
    library.Take("udev_device_unref", &device_unref);
    library.Take("udev_device_get_devnode", &device_get_devnode);
    library.Take("udev_device_get_devlinks_list_entry", &device_get_devlinks_list_entry);
    library.Take("udev_device_get_properties_list_entry", &device_get_properties_list_entry);
    library.Take("udev_device_get_parent", &device_get_parent);
    library.Take("udev_device_get_sysname", &device_get_sysname);
    library.Take("udev_device_get_driver", &device_get_driver);
  }
};

// Each entry of a libudev list, first to last (udev_list_entry_foreach,
// through the loaded functions).
template <class Visit>
void ForEachEntry(const UdevLibrary& lib, udev_list_entry* first, Visit visit) {
  for (udev_list_entry* entry = first; entry != nullptr; entry = lib.list_entry_get_next(entry)) {
    visit(entry);
  }
}

class UdevSource final : public SerialDeviceSource {
 public:
  int Enumerate(std::vector<TtyFacts>* devices) override {
    // The failure returns below all come before the first device is added, so a failed call leaves
    // the list empty.
    devices->clear();
    // Declared before the handles, so destroyed after them: their deleters call functions through
    // `lib`, which must still be loaded then.
    const UdevLibrary lib;
    // ELIBACC or ELIBBAD: the list's reader says the library is missing.
    if (const Outcome& loaded = lib.library.State(); !loaded.ok()) return loaded.error.value();
    const auto context_unref = [&lib](udev* handle) { lib.unref(handle); };
    std::unique_ptr<udev, decltype(context_unref)> context(lib.new_context(), context_unref);
    // Zero would tell the caller that all went well, so an unset errno is reported as ENOMEM.
    if (context == nullptr) return errno != 0 ? errno : ENOMEM;
    const auto scan_unref = [&lib](udev_enumerate* handle) { lib.enumerate_unref(handle); };
    std::unique_ptr<udev_enumerate, decltype(scan_unref)> scan(lib.enumerate_new(context.get()),
                                                               scan_unref);
    if (scan == nullptr) return ENOMEM;
    // libudev reports failure as a negative errno; the sign is turned because callers expect a
    // positive number.
    if (const int failed = lib.enumerate_add_match_subsystem(scan.get(), "tty"); failed < 0) {
      return -failed;
    }
    if (const int failed = lib.enumerate_scan_devices(scan.get()); failed < 0) return -failed;
    const auto device_unref = [&lib](udev_device* handle) { lib.device_unref(handle); };
    ForEachEntry(lib, lib.enumerate_get_list_entry(scan.get()), [&](udev_list_entry* entry) {
      std::unique_ptr<udev_device, decltype(device_unref)> device(
          lib.device_new_from_syspath(context.get(), lib.list_entry_get_name(entry)), device_unref);
      // A device can be unplugged between the scan and this look-up; it is left out and the rest
      // are still listed.
      if (device == nullptr) return;
      const char* node = lib.device_get_devnode(device.get());
      if (node == nullptr) return;
      TtyFacts facts;
      facts.devnode = node;
      // Names and values are copied, since libudev's strings belong to the device, which is
      // released when this visit ends.
      ForEachEntry(lib, lib.device_get_devlinks_list_entry(device.get()),
                   [&](udev_list_entry* link) {
                     facts.devlinks.emplace_back(lib.list_entry_get_name(link));
                   });
      ForEachEntry(
          lib, lib.device_get_properties_list_entry(device.get()), [&](udev_list_entry* property) {
            const char* value = lib.list_entry_get_value(property);
            // A std::string cannot be made from null, so a property without a value is kept as
            // empty text, which BuildSerialDeviceRecords() treats as absent.
            facts.properties.emplace(lib.list_entry_get_name(property), value ? value : "");
          });
      // The parent is borrowed from the device: no reference of its own.
      if (udev_device* parent = lib.device_get_parent(device.get())) {
        const char* sysname = lib.device_get_sysname(parent);
        const char* driver = lib.device_get_driver(parent);
        facts.parent_sysname = sysname != nullptr ? sysname : "";
        facts.driver = driver != nullptr ? driver : "";
      }
      devices->push_back(std::move(facts));
    });
    return 0;
  }
};

}  // namespace

std::unique_ptr<SerialDeviceSource> MakeUdevSerialDeviceSource() {
  return std::make_unique<UdevSource>();
}

// Keeps one record for each tty with a parent other than the placeholder; the other facts are
// optional and stay empty when unknown. `holders` may be null, and then nothing is marked as held.
std::vector<SerialDeviceRecord> BuildSerialDeviceRecords(const std::vector<TtyFacts>& devices,
                                                         HolderLookup holders) {
  std::vector<SerialDeviceRecord> records;
  for (const TtyFacts& facts : devices) {
    if (facts.parent_sysname.empty() || facts.parent_sysname == PLACEHOLDER_PARENT) continue;
    SerialDeviceRecord record;
    record.path = facts.devnode;
    record.driver = facts.driver;
    for (const std::string& link : facts.devlinks) {
      // rfind() from position 0 tests only for the prefix. The first match wins; by-path links
      // fail the test.
      if (link.rfind(BY_ID_FOLDER, 0) == 0) {
        record.by_id = link;
        break;
      }
    }
    for (const Field& field : FIELDS) {
      for (const char* name : field.properties) {
        if (name == nullptr) continue;
        // An empty value counts as missing and the next name is tried: with
        // ID_VENDOR_FROM_DATABASE absent and ID_VENDOR "FTDI", the vendor becomes "FTDI". If no
        // name has a value, the field stays empty.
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
        // Only the first holder is kept. FindDeviceHolders() sorts by process number, so with it
        // that is the lowest one.
        record.holder_pid = held.front().pid;
        record.holder_command = held.front().command;
      }
    }
    records.push_back(std::move(record));
  }
  // Compared as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2. The sort makes the order
  // independent of the one libudev gives.
  std::sort(
      records.begin(), records.end(),
      [](const SerialDeviceRecord& a, const SerialDeviceRecord& b) { return a.path < b.path; });
  return records;
}

// Unknown facts leave no gap, as `add` drops empty text along with its two spaces. A free adapter
// without a by-id link gives "/dev/ttyUSB0  USB 0403:6001  FTDI FT232R USB UART  serial A1B2
// driver ftdi_sio  free".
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
    // The number can be missing; then the plain words stand alone. With command "cat" and process
    // 812 the text is "in use by another program (cat, process 812)", and without a command it
    // ends in "(process 812)".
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

Result<std::string> SerialDeviceListText(SerialDeviceSource& source, HolderLookup holders) {
  std::vector<TtyFacts> devices;
  if (const int error = source.Enumerate(&devices); error != 0) {
    return Result<std::string>::Failed(ErrnoCode(error),
                                       "cannot list the serial devices (" + ErrorText(error) +
                                           "); a device can still be named by its path");
  }
  std::string text;
  for (const SerialDeviceRecord& record : BuildSerialDeviceRecords(devices, holders)) {
    text += FormatSerialDeviceLine(record) + "\n";
  }
  return Result<std::string>::Of(std::move(text));
}

int ListSerialDevices() {
  const std::unique_ptr<SerialDeviceSource> source = MakeUdevSerialDeviceSource();
  const Result<std::string> listed = SerialDeviceListText(*source, &FindDeviceHolders);
  if (!listed.ok()) {
    ReportLine(listed.text);
    return 1;
  }
  // An empty list is not an error: the hint is printed and the status stays 0.
  if (listed.value.empty()) {
    ReportLine("no serial devices found; a pseudo-terminal or a network target can still be named");
  }
  std::fputs(listed.value.c_str(), stdout);
  return 0;
}

// Builds two lists in one pass and joins them, so each keeps the order of `records`; path order in
// the result therefore rests on BuildSerialDeviceRecords() having sorted them.
std::vector<SerialDeviceChoice> SerialDeviceChoices(
    const std::vector<SerialDeviceRecord>& records) {
  std::vector<SerialDeviceChoice> with_id;
  std::vector<SerialDeviceChoice> without_id;
  for (const SerialDeviceRecord& record : records) {
    std::string description = record.vendor;
    if (!record.product.empty()) description += (description.empty() ? "" : " ") + record.product;
    if (!record.serial.empty())
      description += (description.empty() ? "serial " : ", serial ") + record.serial;
    // The driver is named only when neither vendor, product nor serial number is known, as can
    // happen with an on-board port.
    if (description.empty() && !record.driver.empty()) description = "driver " + record.driver;
    // With a by-id target the path would be lost, so it goes into the description; otherwise the
    // path is the target itself.
    if (!record.by_id.empty()) {
      description += (description.empty() ? "" : ", ") + record.path;
    }
    // The std::string is needed: two character pointers cannot be added.
    if (record.held) description += (description.empty() ? "" : ", ") + std::string("in use");
    (record.by_id.empty() ? without_id : with_id)
        .push_back({record.by_id.empty() ? record.path : record.by_id, description});
  }
  with_id.insert(with_id.end(), without_id.begin(), without_id.end());
  return with_id;
}

}  // namespace kx7
