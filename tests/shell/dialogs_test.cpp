/*
 * Drives the port and about dialogs as real Qt widgets, by mouse clicks, typed targets, key
 * presses and direct calls to Confirm. The port tests run against a real pseudo-terminal whose
 * path serves both as an entry in the faked device list and as a target that OK accepts. What a
 * confirmed or refused choice did is read back from outside the dialog: the stored port index, the
 * text of ports.conf, the link status and the core's device path. Port indexes count from 0 while
 * the names count from 1, so index 2 is COM3. Where a dialog or message box blocks in its own
 * event loop, a zero-delay timer armed beforehand does the closing.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/config_folder.h"
#include "port/device_discovery.h"
#include "port/port_names.h"
#include "shell/about_dialog.h"
#include "shell/port_dialog.h"
#include "shell/shell_fixture.h"

namespace kx7 {
namespace {

// A device tree as the device database would give it: an adapter with a
// by-id name (not plugged in here, so its path does not exist) and a line
// without one, which is the fixture's pseudo-terminal.
class FakeDevices final : public SerialDeviceSource {
 public:
  explicit FakeDevices(std::vector<TtyFacts> tree) : tree_(std::move(tree)) {}
  // Replaces the caller's list instead of adding to it, so repeated calls give the same two
  // devices and no duplicates.
  int Enumerate(std::vector<TtyFacts>* devices) override {
    *devices = tree_;
    return 0;
  }

 private:
  std::vector<TtyFacts> tree_;
};

constexpr char ADAPTER_BY_ID[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_K7A01-if00-port0";

// A terminal whose link counts as up, so that OK's request to reconnect
// shows: the link then counts as down until the next connection. The ports
// the tests confirm stand for a real pseudo-terminal, a device that exists.
class PortDialogTest : public ::testing::Test {
 protected:
  // If an assertion here fails, the test body is skipped but TearDown still runs, which is why
  // pty_ starts at -1.
  void SetUp() override {
    terminal().status.PublishConnected(9600);
    // The master end stays open for the whole test, because the path under /dev/pts exists only
    // while it is. O_NOCTTY keeps it from becoming the test process's controlling terminal.
    pty_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty_, 0);
    ASSERT_EQ(::grantpt(pty_), 0);
    // Until the pseudo-terminal is unlocked its other end cannot be opened.
    ASSERT_EQ(::unlockpt(pty_), 0);
    // ptsname returns a pointer into a static buffer, so the path is copied into a string at once.
    line_ = ::ptsname(pty_);
    // Built last, since the second entry needs the path found above. That entry has no by-id name
    // and no properties, so its plain path is all a dialog can list it by.
    devices_ = std::make_unique<FakeDevices>(std::vector<TtyFacts>{
        {"/dev/ttyUSB7",
         {ADAPTER_BY_ID},
         {{"ID_VENDOR", "FTDI"}, {"ID_MODEL", "FT232R_USB_UART"}, {"ID_SERIAL_SHORT", "K7A01"}},
         "ttyUSB7",
         "ftdi_sio"},
        {line_, {}, {}, "serial8250:0", "serial"},
    });
  }
  void TearDown() override { ::close(pty_); }
  Terminal& terminal() { return shell_.terminal; }
  void SetComPort(std::uint8_t port) {
    terminal().settings.Modify([port](SettingsRecord& record) { record.com_port = port; });
  }
  std::uint8_t StoredPort() { return terminal().settings.Read().com_port; }
  bool Reconnecting() { return !terminal().status.LinkUp(); }
  // ports.conf as the user wrote it.
  void WritePortsConf(const std::string& text) {
    // A failed ASSERT leaves only this helper; the calling test would go on without its
    // ports.conf.
    ASSERT_FALSE(KelvoConfigFolder(true).empty());
    std::ofstream(PortsConfPath(), std::ios::binary) << text;
  }
  std::string PortsConfText() {
    // A file that does not exist reads as an empty string here, not as an error.
    std::ifstream file(PortsConfPath(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The dialog gets a bare pointer to the fixture's device list, so it must not outlive the
  // fixture. Tests put ports.conf, the stored port and any device override in place before calling
  // this.
  std::unique_ptr<PortDialog> MakeDialog() {
    return std::make_unique<PortDialog>(nullptr, terminal(), devices_.get());
  }

  test::ShellTerminal shell_;
  int pty_ = -1;
  std::string line_;  // the pseudo-terminal's path
  std::unique_ptr<FakeDevices> devices_;
};

TEST_F(PortDialogTest, OpensWithTheStoredPortMarked) {
  SetComPort(21);
  PortDialog dialog(nullptr, terminal());
  EXPECT_EQ(dialog.MarkedIndex(), 21);
  EXPECT_TRUE(dialog.Button(21)->isChecked());
  EXPECT_EQ(dialog.Button(21)->text(), QStringLiteral("COM22"));
  // The ampersand is Qt's mark for a keyboard mnemonic and is part of what text() returns.
  EXPECT_EQ(dialog.Button(0)->text(), QStringLiteral("COM&1"));
  EXPECT_FALSE(dialog.Button(0)->isChecked());
}

TEST_F(PortDialogTest, TheLastClickWinsAndOkStoresIt) {
  // Index 23 is COM24. Its target has to be a device that exists, or OK would be refused and
  // nothing stored.
  WritePortsConf("COM24 = " + line_ + "\n");
  SetComPort(0);
  PortDialog dialog(nullptr, terminal(), devices_.get());
  QTest::mouseClick(dialog.Button(4), Qt::LeftButton);
  QTest::mouseClick(dialog.Button(23), Qt::LeftButton);
  int checked = 0;
  // Each checked button adds 1, so a sum of 1 proves that the click on 23 also cleared button 4
  // and the stored port's button 0.
  for (int index = 0; index < PORT_COUNT; ++index) checked += dialog.Button(index)->isChecked();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(dialog.Button(23)->isChecked());
  EXPECT_EQ(dialog.MarkedIndex(), 23);
  dialog.Confirm();
  EXPECT_EQ(StoredPort(), 23);
  EXPECT_TRUE(Reconnecting());
}

TEST_F(PortDialogTest, CancelChangesNothing) {
  SetComPort(2);
  PortDialog dialog(nullptr, terminal());
  QTest::mouseClick(dialog.Button(9), Qt::LeftButton);
  // exec() blocks, so the key press is queued first and arrives once the dialog's own event loop
  // runs.
  QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
  dialog.exec();
  EXPECT_EQ(StoredPort(), 2);
  EXPECT_FALSE(Reconnecting());
}

TEST_F(PortDialogTest, OkWithoutChangeStillReconnects) {
  const std::string conf = "# the bench\nCOM6 = " + line_ + "\n";
  WritePortsConf(conf);
  SetComPort(5);
  PortDialog dialog(nullptr, terminal(), devices_.get());
  dialog.Confirm();
  EXPECT_EQ(StoredPort(), 5);
  EXPECT_TRUE(Reconnecting());
  EXPECT_EQ(PortsConfText(), conf);  // nothing to store
}

TEST_F(PortDialogTest, DeviceRowListsTheDevicesByIdFirstAndStartsAtThePortsTarget) {
  WritePortsConf("COM3 = tcp://10.0.0.5:4001\n");
  SetComPort(2);
  const auto dialog = MakeDialog();
  QComboBox* box = dialog->DeviceBox();
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemData(0).toString().toStdString(), ADAPTER_BY_ID);
  EXPECT_EQ(box->itemText(0).toStdString(),
            std::string(ADAPTER_BY_ID) + "  (FTDI FT232R_USB_UART, serial K7A01, /dev/ttyUSB7)");
  EXPECT_EQ(box->itemData(1).toString().toStdString(), line_);
  EXPECT_EQ(box->currentText(), QStringLiteral("tcp://10.0.0.5:4001"));
  EXPECT_TRUE(dialog->OkButton()->isEnabled());

  // Another port: its own target; an entry chosen puts its target in the line.
  QTest::mouseClick(dialog->Button(6), Qt::LeftButton);
  // ports.conf has no line for COM7, so the default applies: index 6 gives /dev/ttyS6.
  EXPECT_EQ(box->currentText(), QStringLiteral("/dev/ttyS6"));
  box->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the test
  // emits it itself.
  emit box->activated(1);
  EXPECT_EQ(box->currentText().toStdString(), line_);
  EXPECT_EQ(dialog->ChosenTarget(), line_);
}

TEST_F(PortDialogTest, ThisRunsDeviceIsTheOneShownForTheSettingsPort) {
  // As --demo leaves it: ports.conf says /dev/ttyS0 for COM1, the run uses
  // the demo controller's pseudo-terminal.
  SetComPort(0);
  // The override has to be set before the dialog is built, as it decides the target first shown.
  terminal().core.SetDeviceOverride(line_);
  const auto dialog = MakeDialog();
  EXPECT_EQ(dialog->DeviceBox()->currentText().toStdString(), line_);
  bool said = false;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) {
    // Either wording is accepted, because whether /dev/ttyS0 exists depends on the machine running
    // the test.
    said = said ||
           label->text() == QString::fromStdString("COM1 in this run: " + line_ +
                                                   " (ports.conf: /dev/ttyS0 - not present)") ||
           label->text() ==
               QString::fromStdString("COM1 in this run: " + line_ + " (ports.conf: /dev/ttyS0)");
  }
  EXPECT_TRUE(said) << "the line under the ports names both";
  EXPECT_TRUE(dialog->DeviceNote().contains(QStringLiteral("kx7-controller --link")))
      << dialog->DeviceNote().toStdString();
  // Another port is ports.conf's alone.
  QTest::mouseClick(dialog->Button(1), Qt::LeftButton);
  EXPECT_EQ(dialog->DeviceBox()->currentText(), QStringLiteral("/dev/ttyS1"));
  QTest::mouseClick(dialog->Button(0), Qt::LeftButton);
  EXPECT_EQ(dialog->DeviceBox()->currentText().toStdString(), line_);
}

TEST_F(PortDialogTest, AMissingOrMalformedDeviceCannotBeConfirmed) {
  struct Case {
    std::string typed;
    bool usable;
    std::string note;  // what the note starts with
  };
  const Case cases[] = {
      {"", false, "Choose the device COM3 stands for."},
      {"  ", false, "Choose the device COM3 stands for."},
      {"/dev/kx7-no-such-adapter", false, "/dev/kx7-no-such-adapter is not present"},
      {ADAPTER_BY_ID, false, std::string(ADAPTER_BY_ID) + " is not present"},
      {"tcp://10.0.0.5", false, "\"tcp://10.0.0.5\": the port is missing"},
      {"ttyUSB0", false, ""},  // not a path: the target parser says why
      {"rfc2217://10.0.0.5:4001", true, ""},
      {"tcp://[::1]:2000", true, ""},
  };
  SetComPort(2);
  const auto dialog = MakeDialog();
  for (const Case& c : cases) {
    dialog->DeviceBox()->setEditText(QString::fromStdString(c.typed));
    EXPECT_EQ(dialog->OkButton()->isEnabled(), c.usable) << c.typed;
    const std::string note = dialog->DeviceNote().toStdString();
    // The note is empty exactly when OK is enabled: a refusal has to come with a reason.
    EXPECT_EQ(note.empty(), c.usable) << c.typed << ": " << note;
    // rfind from position 0 is a starts-with test. An empty expected note matches any text, so for
    // ttyUSB0 only the check above demands that a reason is there.
    EXPECT_EQ(note.rfind(c.note, 0), 0U) << c.typed << ": " << note;
  }
  // The port's own device is missing (COM3 is /dev/ttyS2, absent here):
  // OK is refused until a device is chosen, and a refused OK changes nothing.
  dialog->Mark(2);
  // On a machine that does have this port the refusal cannot be tested, so the block is passed
  // over.
  if (!std::filesystem::exists("/dev/ttyS2")) {
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    dialog->Confirm();
    EXPECT_FALSE(Reconnecting());
    // This test never wrote ports.conf, so its mere existence would show that the refused OK had
    // stored something.
    EXPECT_FALSE(std::filesystem::exists(PortsConfPath()));
  }
  dialog->DeviceBox()->setEditText(QString::fromStdString(line_));
  EXPECT_TRUE(dialog->OkButton()->isEnabled());
}

TEST_F(PortDialogTest, OkStoresThePortsDeviceChangingOnlyItsLineAndDropsThisRunsDevice) {
  WritePortsConf(
      "# Bench 4: the controller on the FTDI lead\n"
      "COM1 = /dev/ttyS0\n"
      "\n"
      "COM3 = /dev/ttyUSB3   # the old lead\n"
      "COM4 = rfc2217://bench4:4001\n");
  SetComPort(0);
  terminal().core.SetDeviceOverride("/dev/kx7-from-the-command-line");
  const auto dialog = MakeDialog();
  QTest::mouseClick(dialog->Button(2), Qt::LeftButton);
  dialog->DeviceBox()->setEditText(QString::fromStdString(line_));
  dialog->Confirm();
  // Comments, the blank line and the neighbouring ports come back unchanged. Only the COM3 line
  // differs: it has the new target, and the three spaces before its trailing comment have become
  // two.
  EXPECT_EQ(PortsConfText(),
            "# Bench 4: the controller on the FTDI lead\n"
            "COM1 = /dev/ttyS0\n"
            "\n"
            "COM3 = " +
                line_ +
                "  # the old lead\n"
                "COM4 = rfc2217://bench4:4001\n");
  EXPECT_EQ(StoredPort(), 2);
  EXPECT_TRUE(Reconnecting());
  // The override set above would still be returned here if OK had not dropped it.
  EXPECT_EQ(terminal().core.DevicePath(), line_);
}

TEST_F(PortDialogTest, AStoreThatFailsSaysWhyAndChangesNothing) {
  // ports.conf is a folder: never replaced.
  ASSERT_FALSE(KelvoConfigFolder(true).empty());
  // A folder in the file's place makes the store fail even for root, whom file permissions would
  // not stop.
  std::filesystem::create_directory(PortsConfPath());
  SetComPort(0);
  terminal().core.SetDeviceOverride("/dev/kx7-from-the-command-line");
  const auto dialog = MakeDialog();
  QTest::mouseClick(dialog->Button(2), Qt::LeftButton);
  dialog->DeviceBox()->setEditText(QString::fromStdString(line_));
  QString said;
  // Confirm blocks in the modal message box, so the closing must be queued before it is called.
  // With no box open the lambda returns and the empty text fails the checks below.
  QTimer::singleShot(0, dialog.get(), [&said] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    said = box->text();
    box->accept();
  });
  dialog->Confirm();
  EXPECT_TRUE(said.startsWith(QString::fromStdString("COM3 could not be set to " + line_ + ": ")))
      << said.toStdString();
  // With a path such as /dev/pts/3 the fixed opening is 25 + 10 + 2 = 37 characters, so more than
  // 40 means that some text follows it.
  EXPECT_GT(said.size(), 40) << "the reason follows";
  EXPECT_EQ(StoredPort(), 0);
  EXPECT_FALSE(Reconnecting());
  EXPECT_EQ(terminal().core.DevicePath(), "/dev/kx7-from-the-command-line");
  EXPECT_TRUE(std::filesystem::is_directory(PortsConfPath()));
}

TEST(AboutDialog, OpensBesideTheMainWindowAndClosesWithEnterOrEsc) {
  QWidget main_window;
  main_window.setGeometry(200, 150, 400, 500);
  main_window.show();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    AboutDialog dialog(&main_window);
    QPoint opened_at;
    // The position is read while the dialog is still open, just before the key closes it.
    QTimer::singleShot(0, &dialog, [&dialog, &opened_at, key] {
      opened_at = dialog.frameGeometry().topLeft();
      QTest::keyClick(&dialog, key);
    });
    // Return and Escape both end with 0, QDialog's Rejected: there is nothing to accept in this
    // dialog.
    EXPECT_EQ(dialog.exec(), 0);
    // The offset is taken from the outer frame, not the client area. For a main window whose frame
    // starts at (200, 150) the dialog opens at (250, 270).
    EXPECT_EQ(opened_at, main_window.frameGeometry().topLeft() + QPoint(50, 120));
  }
}

}  // namespace
}  // namespace kx7
