/*
 * Lets the user pick one of the COM ports and the device it stands for, and stores both on OK.
 * Mark() is the centre: it selects a port, shows its device and puts the target in the edit line.
 * Each change of that line runs CheckDevice(), which writes the note and enables OK only for a
 * usable target. Confirm() relies on that, writes the ports file if the target changed, then
 * updates the settings and reconnects. A device set for this run only is shown in place of the
 * stored one, but just for the port in the settings.
 */
#include "shell/port_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "base/config_folder.h"
#include "port/device_discovery.h"
#include "port/port_names.h"
#include "port/port_target.h"
#include "port/ports_conf_edit.h"
#include "shell/dialog_units.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

// Position and width in dialog units, relative to the dialog; the height of 10 is the same for
// every button.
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

// Only a single digit can be a mnemonic: index 8 gives "COM&9", index 9 gives "COM10" without one.
QString PortButtonText(int port_index) {
  const int number = port_index + 1;
  return number <= 9 ? QStringLiteral("COM&%1").arg(number) : QStringLiteral("COM%1").arg(number);
}

}  // namespace

// `devices` is used only during construction, and null means the system's own list. The Mark()
// call has to stay last, since it uses the buttons, labels, device box and OK button made before
// it.
PortDialog::PortDialog(QWidget* main_window, CoreFace& terminal, SerialDeviceSource* devices)
    : QDialog(main_window), main_window_(main_window), terminal_(terminal) {
  setWindowTitle(QStringLiteral("COM-Port"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFont(DialogFont());
  const DialogUnits units(font());
  setFixedSize(units.X(211), units.Y(196));

  // Only a frame: the buttons are children of the dialog, not of this box, so their places count
  // from the dialog's corner.
  auto* group = new QGroupBox(this);
  group->setGeometry(units.Map(7, 7, 197, 122));

  // Buttons, marked_index_ and the settings' com_port count from 0, while DescribePort() and
  // StorePortTarget() take the COM number, from 1. Index 4 is COM5.
  for (int index = 0; index < PORT_COUNT; ++index) {
    const PortButtonPlace& place = PORT_PLACES[static_cast<std::size_t>(index)];
    auto* button = new QRadioButton(PortButtonText(index), this);
    // Every button is its own group: the dialog keeps exactly one marked.
    button->setAutoExclusive(false);
    button->setGeometry(units.Map(place.x, place.y, place.width, 10));
    const PortTarget target = terminal_.DescribePort(index + 1);
    button->setToolTip(QStringLiteral("COM%1 = %2%3")
                           .arg(index + 1)
                           .arg(QString::fromStdString(target.path))
                           .arg(target.exists ? QString() : QStringLiteral(" (no such device)")));
    if (!target.exists) {
      // Greyed as the desktop greys what cannot be used, light theme or dark.
      QPalette palette = button->palette();
      // Only the colours change. The button stays enabled, because a port without a device must
      // still be selectable to be given one.
      const QColor greyed = palette.color(QPalette::Disabled, QPalette::WindowText);
      palette.setColor(QPalette::WindowText, greyed);
      palette.setColor(QPalette::ButtonText, greyed);
      button->setPalette(palette);
    }
    connect(button, &QRadioButton::clicked, this, [this, index] { Mark(index); });
    buttons_[static_cast<std::size_t>(index)] = button;
  }

  device_line_ = new QLabel(this);
  device_line_->setGeometry(units.Map(15, 113, 185, 12));

  auto* device_label = new QLabel(QStringLiteral("&Device:"), this);
  device_label->setGeometry(units.Map(7, 136, 30, 12));
  device_box_ = new QComboBox(this);
  device_box_->setEditable(true);
  // Pressing Enter on a typed path would otherwise add it to the list as an entry.
  device_box_->setInsertPolicy(QComboBox::NoInsert);
  device_box_->setGeometry(units.Map(38, 134, 166, 14));
  device_label->setBuddy(device_box_);
  device_note_ = new QLabel(this);
  device_note_->setGeometry(units.Map(7, 151, 197, 20));
  device_note_->setWordWrap(true);
  if (devices != nullptr) {
    FillDevices(*devices);
  } else {
    // The source may go at the end of this block: FillDevices() copies what it needs into the box.
    const std::unique_ptr<SerialDeviceSource> system = MakeUdevSerialDeviceSource();
    FillDevices(*system);
  }
  // A chosen entry puts its target in the line, not its description.
  connect(device_box_, &QComboBox::activated, this,
          [this](int entry) { device_box_->setEditText(device_box_->itemData(entry).toString()); });
  // CheckDevice() uses ok_, which is made only below, so nothing may change the edit text between
  // this line and the creation of the button.
  connect(device_box_, &QComboBox::editTextChanged, this, [this] { CheckDevice(); });

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setGeometry(units.Map(100, 176, 49, 14));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &PortDialog::Confirm);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(units.Map(155, 176, 49, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  Mark(SettingsComPort(terminal_.SettingsNow()));
}

PortDialog::~PortDialog() = default;

void PortDialog::FillDevices(SerialDeviceSource& devices) {
  std::vector<TtyFacts> facts;
  if (devices.Enumerate(&facts) != 0) return;  // a path can still be typed
  for (const SerialDeviceChoice& choice :
       SerialDeviceChoices(BuildSerialDeviceRecords(facts, &FindDeviceHolders))) {
    const QString target = QString::fromStdString(choice.target);
    const QString shown =
        choice.description.empty()
            ? target
            : target + QStringLiteral("  (%1)").arg(QString::fromStdString(choice.description));
    // The shown text may carry a description, so the bare target is kept as the entry's data,
    // where ChosenTarget() finds it.
    device_box_->addItem(shown, target);
  }
}

// Text equal to an entry's shown text, such as "/dev/ttyUSB0  (adapter)", gives that entry's bare
// target. Anything else is taken as typed, without the spaces around it.
std::string PortDialog::ChosenTarget() const {
  const QString text = device_box_->currentText().trimmed();
  // A description typed or left in the line belongs to an entry.
  const int entry = device_box_->findText(text);
  if (entry >= 0) return device_box_->itemData(entry).toString().toStdString();
  return text.toStdString();
}

QString PortDialog::DeviceNote() const {
  return device_note_->text();
}

// The cases run from the least to the most complete input: empty, not parsable, a device path that
// does not exist, usable. Only a target of the DEVICE kind is looked up in the file system; other
// kinds count as usable once they parse.
void PortDialog::CheckDevice() {
  const std::string target = ChosenTarget();
  const int number = marked_index_ + 1;
  QString note;
  bool usable = false;
  const Result<PortTargetParts> parsed = ParsePortTarget(target);
  // A reference into `parsed`; its fields are read only in the branches reached after parsed.ok()
  // has held.
  const PortTargetParts& parts = parsed.value;
  if (target.empty()) {
    note = QStringLiteral("Choose the device COM%1 stands for.").arg(number);
  } else if (!parsed.ok()) {
    note = QString::fromStdString(parsed.text);
  } else if (parts.kind == PortTargetKind::DEVICE && !QFileInfo::exists(parts.path.c_str())) {
    note = QStringLiteral("%1 is not present: plug it in or choose a device from the list.")
               .arg(QString::fromStdString(parts.path));
  } else {
    usable = true;
    // rfind() from position 0 can match only at the start, so this tests for a prefix. The note is
    // a warning and leaves OK enabled.
    if (parts.kind == PortTargetKind::DEVICE && parts.path.rfind("/dev/pts/", 0) == 0) {
      note = QStringLiteral(
          "A pseudo-terminal's number passes to another program once its controller ends; "
          "to keep the port, give it the path of kx7-controller --link.");
    }
  }
  device_note_->setText(note);
  ok_->setEnabled(usable);
}

// An empty result means that the stored target applies; Mark() and ShowDevice() both choose their
// text by it.
std::string PortDialog::RunDevice(int port_index) const {
  // This run's device (--demo, the demo controller, a device named on the
  // command line) stands for the settings' port only.
  if (port_index != terminal_.SettingsNow().com_port) return {};
  if (terminal_.RunDevice().empty()) return {};
  return terminal_.Device();
}

void PortDialog::Mark(int port_index) {
  marked_index_ = port_index;
  for (int index = 0; index < PORT_COUNT; ++index) {
    // With auto-exclusion off, a click on the marked button unmarks it. Setting all of them here
    // marks it again and clears the others.
    buttons_[static_cast<std::size_t>(index)]->setChecked(index == port_index);
  }
  ShowDevice(port_index);
  const std::string in_use = RunDevice(port_index);
  device_box_->setEditText(QString::fromStdString(
      in_use.empty() ? terminal_.DescribePort(port_index + 1).path : in_use));
  // Needed although the edit signal also runs the check: if two ports have the same target the
  // text does not change and no signal comes, yet the note must name the new COM number.
  CheckDevice();
}

void PortDialog::ShowDevice(int port_index) {
  const PortTarget target = terminal_.DescribePort(port_index + 1);
  const QString stored = QString::fromStdString(target.path) +
                         (target.exists ? QString() : QStringLiteral(" - not present"));
  const std::string in_use = RunDevice(port_index);
  if (in_use.empty()) {
    device_line_->setText(QStringLiteral("COM%1: %2").arg(port_index + 1).arg(stored));
  } else {
    // The last two texts go in through one arg() call, so a "%3" inside the device name is not
    // taken for a place to fill.
    device_line_->setText(QStringLiteral("COM%1 in this run: %2 (ports.conf: %3)")
                              .arg(port_index + 1)
                              .arg(QString::fromStdString(in_use), stored));
  }
  device_line_->setToolTip(device_line_->text());
}

// The ports file comes first, as it is the step that can fail: on an error the dialog stays open
// and neither the settings nor the connection has changed.
void PortDialog::Confirm() {
  if (!ok_->isEnabled()) return;
  const auto port_index = static_cast<std::uint8_t>(marked_index_);
  const long number = marked_index_ + 1;
  const std::string target = ChosenTarget();
  // An unchanged target is not written, so choosing another port with its stored device works even
  // without a configuration folder.
  if (target != terminal_.DescribePort(number).path) {
    std::string error;
    const std::string folder = KelvoConfigFolder(true);
    const std::string path = terminal_.PortsFile();
    if (folder.empty() || path.empty()) {
      error =
          "there is no configuration folder to keep ports.conf in: set HOME or "
          "XDG_CONFIG_HOME to a folder you can write";
    }
    // An empty text from StorePortTarget() is taken as success.
    if (error.empty()) error = StorePortTarget(path, number, target).text;
    if (!error.empty()) {
      QMessageBox::warning(this, QStringLiteral("COM-Port"),
                           QStringLiteral("COM%1 could not be set to %2: %3")
                               .arg(number)
                               .arg(QString::fromStdString(target))
                               .arg(QString::fromStdString(error)));
      return;
    }
  }
  terminal_.ModifySettings([port_index](SettingsRecord& record) { record.com_port = port_index; });
  // The port chosen here is the one from now on, also in this run.
  terminal_.SetDevice({});
  // The result is 0 as it is for Cancel, so exec() does not tell the two apart. Reconnect()
  // follows the changes to settings and device, so that it works with the new port.
  done(0);
  terminal_.Reconnect();
}

// The place is set on each show, before the base class handles the event; without a main window
// the position is left alone.
void PortDialog::showEvent(QShowEvent* event) {
  if (main_window_ != nullptr) PlaceBeside(this, main_window_, QPoint(70, 60));
  QDialog::showEvent(event);
}

}  // namespace kx7
