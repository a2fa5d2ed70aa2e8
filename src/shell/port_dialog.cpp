#include "shell/port_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "port/port_names.h"
#include "shell/dialog_units.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

struct PortButtonPlace {
  int x, y, width;
};

// Six ports to a column, four columns; the texts carry their mnemonics.
constexpr std::array<PortButtonPlace, PORT_COUNT> PORT_PLACES{{
    {15, 23, 36},  {15, 39, 36},  {15, 53, 36},  {15, 69, 36},  {15, 84, 36},  {15, 99, 36},
    {59, 23, 36},  {59, 39, 36},  {59, 53, 36},  {59, 69, 40},  {59, 84, 40},  {59, 99, 40},
    {105, 23, 40}, {105, 39, 40}, {105, 53, 40}, {105, 69, 40}, {105, 84, 40}, {105, 99, 40},
    {155, 23, 40}, {155, 39, 40}, {155, 53, 40}, {155, 69, 40}, {155, 84, 40}, {155, 99, 40},
}};

QString PortButtonText(int port_index) {
  const int number = port_index + 1;
  return number <= 9 ? QStringLiteral("COM&%1").arg(number) : QStringLiteral("COM%1").arg(number);
}

}  // namespace

PortDialog::PortDialog(QWidget* main_window, Terminal& terminal)
    : QDialog(main_window), main_window_(main_window), terminal_(terminal) {
  setWindowTitle(QStringLiteral("COM-Port"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFont(DialogFont());
  const DialogUnits units(font());
  setFixedSize(units.X(211), units.Y(177));

  auto* group = new QGroupBox(this);
  group->setGeometry(units.Map(7, 7, 197, 122));

  for (int index = 0; index < PORT_COUNT; ++index) {
    const PortButtonPlace& place = PORT_PLACES[static_cast<std::size_t>(index)];
    auto* button = new QRadioButton(PortButtonText(index), this);
    // Every button is its own group: the dialog keeps exactly one marked.
    button->setAutoExclusive(false);
    button->setGeometry(units.Map(place.x, place.y, place.width, 10));
    const PortTarget target = terminal_.port_names.Describe(index + 1);
    button->setToolTip(QStringLiteral("COM%1 = %2%3")
                           .arg(index + 1)
                           .arg(QString::fromStdString(target.path))
                           .arg(target.exists ? QString() : QStringLiteral(" (no such device)")));
    if (!target.exists) {
      QPalette palette = button->palette();
      palette.setColor(QPalette::WindowText, QColor(140, 140, 140));
      palette.setColor(QPalette::ButtonText, QColor(140, 140, 140));
      button->setPalette(palette);
    }
    connect(button, &QRadioButton::clicked, this, [this, index] { Mark(index); });
    buttons_[static_cast<std::size_t>(index)] = button;
  }

  device_line_ = new QLabel(this);
  device_line_->setGeometry(units.Map(15, 113, 185, 12));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(units.Map(86, 141, 49, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &PortDialog::Confirm);

  const std::uint8_t com_port = terminal_.settings.Read().com_port;
  Mark(com_port < PORT_COUNT ? com_port : 0);
}

void PortDialog::Mark(int port_index) {
  marked_index_ = port_index;
  for (int index = 0; index < PORT_COUNT; ++index) {
    buttons_[static_cast<std::size_t>(index)]->setChecked(index == port_index);
  }
  ShowDevice(port_index);
}

void PortDialog::ShowDevice(int port_index) {
  const PortTarget target = terminal_.port_names.Describe(port_index + 1);
  device_line_->setText(QStringLiteral("COM%1: %2%3")
                            .arg(port_index + 1)
                            .arg(QString::fromStdString(target.path))
                            .arg(target.exists ? QString() : QStringLiteral(" - not present")));
}

void PortDialog::Confirm() {
  const auto port_index = static_cast<std::uint8_t>(marked_index_);
  terminal_.settings.Modify([port_index](SettingsRecord& record) { record.com_port = port_index; });
  done(0);
  terminal_.core.PortChanged();
}

void PortDialog::showEvent(QShowEvent* event) {
  if (main_window_ != nullptr) PlaceBeside(this, main_window_, QPoint(70, 60));
  QDialog::showEvent(event);
}

}  // namespace kx7
