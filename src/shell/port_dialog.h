// The "COM-Port" dialog: the user picks COM1 to COM24.
//
// Each port's button shows, as its tooltip and in the line below the ports,
// the device it resolves to on this machine; ports whose device does not
// exist are drawn in grey. OK stores the choice in the settings and tells the
// terminal core to reconnect; cancel, Esc and the close box change nothing.
// Qt types only; UI thread only.
#pragma once

#include <QDialog>

#include <array>

#include "terminal/transfer.h"

class QLabel;
class QRadioButton;

namespace kx7 {

class Terminal;

inline constexpr int PORT_COUNT = static_cast<int>(COM_PORT_COUNT);

class PortDialog : public QDialog {
  Q_OBJECT

 public:
  // OK stores the marked port in the terminal's settings, then has its core
  // close the open interface and connect anew.
  PortDialog(QWidget* main_window, Terminal& terminal);

  // The marked port, 0 (COM1) .. 23 (COM24).
  [[nodiscard]] int MarkedIndex() const { return marked_index_; }
  // What a click on a button does (tests call it too).
  void Mark(int port_index);
  void Confirm();
  QRadioButton* Button(int port_index) const {
    return buttons_[static_cast<std::size_t>(port_index)];
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowDevice(int port_index);

  QWidget* main_window_;
  Terminal& terminal_;
  std::array<QRadioButton*, PORT_COUNT> buttons_{};
  QLabel* device_line_ = nullptr;
  int marked_index_ = 0;
};

}  // namespace kx7
