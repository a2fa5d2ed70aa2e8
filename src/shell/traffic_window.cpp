#include "shell/traffic_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QVBoxLayout>

#include <array>

#include "terminal/core_face.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

struct CommandName {
  int command;
  const char* name;
};

// The filter's choices: the commands the terminal sends.
constexpr std::array<CommandName, 8> FILTER_COMMANDS{{
    {-1, "All commands"},
    {COMMAND_DISPLAY, "14: display"},
    {COMMAND_KEY, "15: key"},
    {COMMAND_LAMP_STATUS, "20: lamps"},
    {COMMAND_ACCESS_CHECK, "31: access check"},
    {COMMAND_RATE, "32: rate"},
    {COMMAND_TYPE_QUERY, "128: type query"},
    {COMMAND_REVISION, "129: revision"},
}};

}  // namespace

TrafficWindow::TrafficWindow(CoreFace& terminal, QWidget* parent)
    : QDialog(parent),
      terminal_(terminal),
      list_(new QPlainTextEdit(this)),
      pause_(new QPushButton(QStringLiteral("&Pause"), this)),
      filter_(new QComboBox(this)) {
  setObjectName(QStringLiteral("traffic_window"));
  setWindowTitle(QStringLiteral("Traffic"));
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  list_->setObjectName(QStringLiteral("traffic_list"));
  list_->setReadOnly(true);
  list_->setLineWrapMode(QPlainTextEdit::NoWrap);
  list_->setMaximumBlockCount(static_cast<int>(TRAFFIC_RING_CAPACITY));
  list_->setFont(QFont(QStringLiteral("monospace")));
  pause_->setObjectName(QStringLiteral("traffic_pause"));
  pause_->setCheckable(true);
  auto* clear = new QPushButton(QStringLiteral("&Clear"), this);
  clear->setObjectName(QStringLiteral("traffic_clear"));
  auto* save = new QPushButton(QStringLiteral("&Save as text..."), this);
  save->setObjectName(QStringLiteral("traffic_save"));
  filter_->setObjectName(QStringLiteral("traffic_filter"));
  for (const CommandName& row : FILTER_COMMANDS) {
    filter_->addItem(QString::fromLatin1(row.name), row.command);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pause_);
  buttons->addWidget(clear);
  buttons->addWidget(filter_);
  buttons->addStretch(1);
  buttons->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(list_, 1);
  resize(760, 420);

  connect(pause_, &QPushButton::toggled, this, &TrafficWindow::SetPaused);
  connect(clear, &QPushButton::clicked, this, &TrafficWindow::Clear);
  connect(save, &QPushButton::clicked, this, &TrafficWindow::AskAndSave);
  connect(filter_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetCommandFilter(filter_->itemData(index).toInt()); });
  timer_.setInterval(TRAFFIC_REFRESH_MS);
  connect(&timer_, &QTimer::timeout, this, &TrafficWindow::Refresh);
}

TrafficWindow::~TrafficWindow() {
  terminal_.ShowTraffic(false);
}

void TrafficWindow::showEvent(QShowEvent* event) {
  terminal_.ShowTraffic(true);
  timer_.start();
  QDialog::showEvent(event);
}

void TrafficWindow::hideEvent(QHideEvent* event) {
  // Closed: the link pays nothing for the tap again.
  terminal_.ShowTraffic(false);
  timer_.stop();
  QDialog::hideEvent(event);
}

bool TrafficWindow::Shows(const TrafficEntry& entry) const {
  return command_filter_ < 0 || entry.command == command_filter_;
}

void TrafficWindow::Refresh() {
  if (paused_) return;
  const std::vector<TrafficEntry> fresh = terminal_.TrafficSince(last_sequence_);
  if (fresh.empty()) return;
  last_sequence_ = fresh.back().sequence;
  QStringList lines;
  for (const TrafficEntry& entry : fresh) {
    if (Shows(entry)) lines << QString::fromStdString(TrafficLine(entry));
  }
  if (!lines.isEmpty()) list_->appendPlainText(lines.join(QLatin1Char('\n')));
}

// The list anew from what the ring holds, up to what it had shown.
void TrafficWindow::Rebuild() {
  list_->clear();
  QStringList lines;
  for (const TrafficEntry& entry : terminal_.TrafficSince(0)) {
    if (entry.sequence > last_sequence_) break;
    if (Shows(entry)) lines << QString::fromStdString(TrafficLine(entry));
  }
  if (!lines.isEmpty()) list_->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TrafficWindow::SetPaused(bool paused) {
  paused_ = paused;
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  pause_->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
  if (!paused) Refresh();
}

void TrafficWindow::Clear() {
  terminal_.ClearTraffic();
  list_->clear();
}

void TrafficWindow::SetCommandFilter(int command) {
  command_filter_ = command;
  const int index = filter_->findData(command);
  if (index >= 0 && filter_->currentIndex() != index) filter_->setCurrentIndex(index);
  Rebuild();
}

QString TrafficWindow::SaveTo(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  }
  QString text = list_->toPlainText();
  if (!text.isEmpty()) text += QLatin1Char('\n');
  file.write(text.toUtf8());
  if (!file.commit()) return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  return {};
}

void TrafficWindow::AskAndSave() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save traffic"),
                                                    QStringLiteral("kx7-traffic.txt"),
                                                    QStringLiteral("Text (*.txt)"));
  if (path.isEmpty()) return;
  const QString failure = SaveTo(path);
  if (!failure.isEmpty()) {
    QMessageBox::warning(this, QStringLiteral("Save traffic"),
                         failure + QStringLiteral("\nChoose another folder or free some space."));
  }
}

}  // namespace kx7
