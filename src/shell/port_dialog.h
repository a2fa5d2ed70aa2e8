// The "COM-Port" dialog: the user picks COM1 to COM24, and the device the
// marked port stands for.
//
// Each port's button shows, as its tooltip and in the line below the ports,
// the device it resolves to on this machine; ports whose device does not
// exist are drawn in grey. The device row below is an editable list of the
// serial devices found (port/device_discovery.h: /dev/serial/by-id names
// first, each with its description), prefilled with the marked port's
// target, or with the device this run uses for the settings' port (the demo
// controller's, one named on the command line), which the line below says
// beside ports.conf's; a device path or a network target (rfc2217://, tcp://) may be
// typed too. OK is refused, with the reason beside it, while the device
// does not parse or is a path that does not exist. OK stores a changed
// device as that port's line of ports.conf (port/ports_conf_edit.h: only that
// line changes, written atomically), then the port in the settings, drops
// this run's device named on the command line, and tells the terminal core
// to reconnect; a store that fails says why in a message box and changes
// nothing. Cancel, Esc and the close box change nothing.
// Qt types only; UI thread only.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "base/com_ports.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kx7 {

class SerialDeviceSource;
class CoreFace;

inline constexpr int PORT_COUNT = COM_PORT_COUNT;

class PortDialog : public QDialog {
  Q_OBJECT

 public:
  // OK stores the marked port in the terminal's settings, then has its core
  // close the open interface and connect anew. `devices` lists the serial
  // devices (the system's device database when null; tests give a fake).
  PortDialog(QWidget* main_window, CoreFace& terminal, SerialDeviceSource* devices = nullptr);
  ~PortDialog() override;

  // The marked port, 0 (COM1) .. 23 (COM24).
  [[nodiscard]] int MarkedIndex() const { return marked_index_; }
  // What a click on a button does (tests call it too).
  void Mark(int port_index);
  // OK: does nothing while OK is refused.
  void Confirm();
  QComboBox* DeviceBox() const { return device_box_; }
  QPushButton* OkButton() const { return ok_; }
  // Why OK is refused, or what the device is; empty when nothing to say.
  QString DeviceNote() const;
  // The device the row names now (an entry's target, or what was typed).
  [[nodiscard]] std::string ChosenTarget() const;
  QRadioButton* Button(int port_index) const {
    return buttons_[static_cast<std::size_t>(port_index)];
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowDevice(int port_index);
  // The device this run uses for the port, when it is not ports.conf's;
  // empty otherwise.
  [[nodiscard]] std::string RunDevice(int port_index) const;
  void FillDevices(SerialDeviceSource& devices);
  // Enables OK or says why not, for the device the row names.
  void CheckDevice();

  QWidget* main_window_;
  CoreFace& terminal_;
  std::array<QRadioButton*, PORT_COUNT> buttons_{};
  QLabel* device_line_ = nullptr;
  QComboBox* device_box_ = nullptr;
  QLabel* device_note_ = nullptr;
  QPushButton* ok_ = nullptr;
  int marked_index_ = 0;
};

}  // namespace kx7
