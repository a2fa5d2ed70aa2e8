// The serial devices this machine has, for `kx7sim --list-ports` and the port
// dialog: one record a device with what a technician tells them apart by.
//
// The facts come from libudev (the system's device database): every device
// of the "tty" subsystem that sits on real hardware (a USB adapter, an
// on-board or PCI UART, a modem's ACM port). Virtual consoles and
// pseudo-terminals have no parent device and are left out, and so are the
// legacy 8250 placeholders (ttyS4..ttyS31 without a UART behind them), whose
// parent is the "serial8250" platform device itself. A pseudo-terminal can
// still be named by its path. Whether another program holds a device comes
// from device_holders.h.
//
// Why libudev and not Qt's serial port information: the core and the text
// front end are Qt-free and need the list too, and libudev is what Qt's own
// class reads on Linux; it also gives the /dev/serial/by-id name and the
// USB serial number directly. libudev is loaded for each enumeration, not
// linked (base/loaded_library.h), so a program that never lists devices does
// not map it; when it cannot be loaded the enumeration fails with ELIBACC.
//
// The enumeration is behind SerialDeviceSource so tests give a fake device
// tree; the record building and the line format are platform-free.
//
// Threading: a source is used by one thread at a time; the functions are plain.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "port/device_holders.h"

namespace kx7 {

// One tty device as the device database has it.
struct TtyFacts {
  std::string devnode;                            // /dev/ttyUSB0
  std::vector<std::string> devlinks;              // /dev/serial/by-id/..., /dev/serial/by-path/...
  std::map<std::string, std::string> properties;  // ID_VENDOR_ID, ID_MODEL, ID_SERIAL_SHORT, ...
  std::string parent_sysname;                     // "" when it has no parent device
  std::string driver;                             // the parent's driver (ftdi_sio, cdc_acm, serial)
};

class SerialDeviceSource {
 public:
  virtual ~SerialDeviceSource() = default;
  // 0 and the tty devices, or an errno number.
  virtual int Enumerate(std::vector<TtyFacts>* devices) = 0;
};

// The system's device database.
std::unique_ptr<SerialDeviceSource> MakeUdevSerialDeviceSource();

struct SerialDeviceRecord {
  std::string path;
  std::string by_id;      // /dev/serial/by-id/... or empty
  std::string vendor_id;  // USB vendor id "0403", or empty
  std::string product_id;
  std::string vendor;   // "FTDI"
  std::string product;  // "FT232R USB UART"
  std::string serial;
  std::string driver;
  bool held = false;  // another program has it open or locked
  pid_t holder_pid = 0;
  std::string holder_command;
};

// Finds who holds a device: FindDeviceHolders (device_holders.h) outside tests.
using HolderLookup = std::vector<DeviceHolder> (*)(const std::string& path);

// The records of the real serial devices among `devices`, sorted by path.
std::vector<SerialDeviceRecord> BuildSerialDeviceRecords(const std::vector<TtyFacts>& devices,
                                                         HolderLookup holders);

// One line for --list-ports: the path, then what is known, fields parted
// by two spaces.
std::string FormatSerialDeviceLine(const SerialDeviceRecord& record);

// The text of --list-ports: one line a device, each ending in a newline
// (empty when there is none); or the source's errno with why the devices
// cannot be listed.
Result<std::string> SerialDeviceListText(SerialDeviceSource& source, HolderLookup holders);

// --list-ports of every program: the system's devices on standard output,
// why they cannot be listed (or that there are none) on standard error. The
// exit status: 0, or 1 when the device database cannot be read.
int ListSerialDevices();

// What the port dialog offers for one device: the target it stores (the
// /dev/serial/by-id name where there is one: it stays the same whichever
// order adapters are plugged in) and a description to tell it by.
struct SerialDeviceChoice {
  std::string target;
  std::string description;  // "FTDI FT232R USB UART, serial A1B2, /dev/ttyUSB0"
};

// The choices, devices with a by-id name first, each group in path order.
std::vector<SerialDeviceChoice> SerialDeviceChoices(const std::vector<SerialDeviceRecord>& records);

}  // namespace kx7
