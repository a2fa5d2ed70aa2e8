// Discovery over a fake device tree: which tty devices count, what their
// records hold, the --list-ports lines and text; and the real database once.
#include "port/device_discovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "base/report.h"

namespace kx7 {
namespace {

// Stands in for the search for processes that hold a device: only /dev/ttyACM0 is in use, and an
// empty list means free.
std::vector<DeviceHolder> FakeHolders(const std::string& path) {
  if (path == "/dev/ttyACM0") return {{4321, "minicom"}};
  return {};
}

// The entries are deliberately not in path order, and the first one lists its by-path link before
// its by-id link. Discovery therefore has to sort and to choose, not just take what comes first.
const std::vector<TtyFacts> TREE{
    {"/dev/ttyUSB0",
     {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
     {{"ID_VENDOR_ID", "0403"},
      {"ID_MODEL_ID", "6001"},
      {"ID_VENDOR", "FTDI"},
      {"ID_VENDOR_FROM_DATABASE", "Future Technology Devices International, Ltd"},
      {"ID_MODEL", "FT232R_USB_UART"},
      {"ID_MODEL_FROM_DATABASE", "FT232 Serial (UART) IC"},
      {"ID_SERIAL_SHORT", "A1B2C3"}},
     "ttyUSB0",
     "ftdi_sio"},
    {"/dev/ttyACM0", {}, {{"ID_VENDOR_ID", "2341"}, {"ID_MODEL", "Uno"}}, "1-3:1.0", "cdc_acm"},
    {"/dev/ttyS0", {}, {}, "00:05", "serial"},
    {"/dev/ttyS5", {}, {}, "serial8250", "serial8250"},  // a placeholder: no UART
    {"/dev/tty3", {}, {}, "", ""},                       // a virtual console
};

TEST(DeviceDiscoveryTest, RecordsOfRealDevicesOnly) {
  const std::vector<SerialDeviceRecord> records = BuildSerialDeviceRecords(TREE, &FakeHolders);
  // Five entries go in and three come out, in path order: ttyACM0, ttyS0, ttyUSB0. The tests below
  // rely on these positions.
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].path, "/dev/ttyACM0");
  EXPECT_EQ(records[1].path, "/dev/ttyS0");
  const SerialDeviceRecord& usb = records[2];
  EXPECT_EQ(usb.by_id, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
  // The names from the hardware database win over ID_VENDOR and ID_MODEL, which this device has
  // too. The Uno has only ID_MODEL, and its line below falls back to that.
  EXPECT_EQ(usb.vendor, "Future Technology Devices International, Ltd");
  EXPECT_EQ(usb.product, "FT232 Serial (UART) IC");
  EXPECT_EQ(usb.serial, "A1B2C3");
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_FALSE(usb.held);
}

TEST(DeviceDiscoveryTest, ListLinesSayWhatIsKnown) {
  const std::vector<SerialDeviceRecord> records = BuildSerialDeviceRecords(TREE, &FakeHolders);
  ASSERT_EQ(records.size(), 3U);
  // Fields that are not known are left out with their separators. This device has no model number,
  // so the line says "USB 2341" without a colon, and it has neither a by-id name nor a serial
  // number.
  EXPECT_EQ(FormatSerialDeviceLine(records[0]),
            "/dev/ttyACM0  USB 2341  Uno  driver cdc_acm  in use by another program (minicom, "
            "process 4321)");
  // Without USB properties, only the path, the driver and the use remain.
  EXPECT_EQ(FormatSerialDeviceLine(records[1]), "/dev/ttyS0  driver serial  free");
  EXPECT_EQ(FormatSerialDeviceLine(records[2]),
            "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0  USB "
            "0403:6001  Future Technology Devices International, Ltd FT232 Serial (UART) IC  "
            "serial A1B2C3  driver ftdi_sio  free");
}

// A device database that answers with `tree`, or fails with `error`.
class FakeSource final : public SerialDeviceSource {
 public:
  // `error` is an errno value, and 0 means success.
  FakeSource(std::vector<TtyFacts> tree, int error) : tree_(std::move(tree)), error_(error) {}
  int Enumerate(std::vector<TtyFacts>* devices) override {
    *devices = tree_;
    return error_;
  }

 private:
  std::vector<TtyFacts> tree_;
  int error_;
};

// The --list-ports text: a line a real device, each ending in a newline,
// nothing for a tree without one, and the reason when the database fails.
TEST(DeviceDiscoveryTest, ListTextHasALineADeviceOrSaysWhyThereIsNone) {
  FakeSource tree(TREE, 0);
  const Result<std::string> listed = SerialDeviceListText(tree, &FakeHolders);
  ASSERT_TRUE(listed.ok()) << listed.text;
  const std::vector<SerialDeviceRecord> records = BuildSerialDeviceRecords(TREE, &FakeHolders);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(listed.value, FormatSerialDeviceLine(records[0]) + "\n" +
                              FormatSerialDeviceLine(records[1]) + "\n" +
                              FormatSerialDeviceLine(records[2]) + "\n");

  // Only the placeholder and the virtual console: both are filtered out, and an empty list counts
  // as success, not as an error.
  FakeSource consoles({TREE[3], TREE[4]}, 0);
  const Result<std::string> none = SerialDeviceListText(consoles, &FakeHolders);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value, "");

  FakeSource missing({}, ELIBACC);
  const Result<std::string> failed = SerialDeviceListText(missing, &FakeHolders);
  // The errno value is passed on as a generic-category code, so callers can compare it, while the
  // text carries the explanation for the user.
  EXPECT_EQ(failed.error, std::error_code(ELIBACC, std::generic_category()));
  EXPECT_EQ(failed.text, "cannot list the serial devices (" + ErrorText(ELIBACC) +
                             "); a device can still be named by its path");
  EXPECT_EQ(failed.value, "");
}

// Uses the machine's own database, so it can only check what holds everywhere: the query succeeds
// and each record names a path that exists. On a machine without serial devices the loop has
// nothing to check.
TEST(DeviceDiscoveryTest, TheSystemsDatabaseGivesDevicesThatExist) {
  std::vector<TtyFacts> devices;
  ASSERT_EQ(MakeUdevSerialDeviceSource()->Enumerate(&devices), 0);
  for (const SerialDeviceRecord& record : BuildSerialDeviceRecords(devices, &FindDeviceHolders)) {
    struct stat facts {};
    EXPECT_EQ(::stat(record.path.c_str(), &facts), 0) << record.path;
    EXPECT_FALSE(FormatSerialDeviceLine(record).empty());
  }
}

// The port dialog's entries: by-id names first (they stay the same whichever
// order adapters are plugged in), each with what tells it apart.
TEST(DeviceDiscoveryTest, ChoicesPutByIdNamesFirstWithTheirDescriptions) {
  const std::vector<SerialDeviceChoice> choices =
      SerialDeviceChoices(BuildSerialDeviceRecords(TREE, &FakeHolders));
  ASSERT_EQ(choices.size(), 3U);
  // This device was last in the records and comes first here because it has a by-id name. The
  // other two keep their record order.
  EXPECT_EQ(choices[0].target, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
  // The by-id target does not show the device path, so the description ends with it. The entries
  // below have the path as their target and do not repeat it.
  EXPECT_EQ(choices[0].description,
            "Future Technology Devices International, Ltd FT232 Serial (UART) IC, serial A1B2C3, "
            "/dev/ttyUSB0");
  EXPECT_EQ(choices[1].target, "/dev/ttyACM0");
  EXPECT_EQ(choices[1].description, "Uno, in use");
  EXPECT_EQ(choices[2].target, "/dev/ttyS0");
  // With no product name to show, the driver is what describes the port. A free device gets no
  // remark, unlike the held one above.
  EXPECT_EQ(choices[2].description, "driver serial");
}

}  // namespace
}  // namespace kx7
