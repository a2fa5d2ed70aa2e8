/*
 * Copies the terminal's recorded traffic into a read-only text list, on a timer that runs only
 * between a show and a hide event. Refresh() appends the entries after last_sequence_; a change of
 * filter or time column makes Rebuild() lay the list out again from the ring, up to that same
 * number. The setters serve both code and the widgets: each stores its value and brings its widget
 * in line, whose signal may then enter the setter a second time, find the widget already matching
 * and go no deeper.
 */
#include "shell/traffic_window.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "terminal/core_face.h"
#include "wire/commands.h"

namespace kx7 {
namespace {

// One row of the filter box. The number travels as the item's data and comes back through
// itemData(), so rows may be reordered freely; a negative number lets every entry through.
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

// The widest line the view lays out: the time and kind columns (25) and a
// decoded request with both its flaws, or a dump row (86).
constexpr int TRAFFIC_VIEW_COLUMNS = 25 + 84;

}  // namespace

// The signals are connected last on purpose: the first addItem() moves the combo box from index -1
// to 0, and a connection made earlier would run SetCommandFilter() and Rebuild() in the middle of
// construction. The terminal is kept by reference and must outlive the window, whose destructor
// still calls it.
TrafficWindow::TrafficWindow(CoreFace& terminal, QWidget* parent)
    : QDialog(parent),
      terminal_(terminal),
      list_(new QPlainTextEdit(this)),
      pause_(new QPushButton(QStringLiteral("&Pause"), this)),
      filter_(new QComboBox(this)),
      since_start_(new QCheckBox(QStringLiteral("&Time since start"), this)) {
  setObjectName(QStringLiteral("traffic_window"));
  setWindowTitle(QStringLiteral("Traffic"));
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  list_->setObjectName(QStringLiteral("traffic_list"));
  list_->setReadOnly(true);
  list_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Up to 20 lines an entry (a whole image reply): the list holds at least
  // what the ring does.
  list_->setMaximumBlockCount(static_cast<int>(TRAFFIC_RING_CAPACITY) * 20);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  list_->setFont(fixed);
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
  since_start_->setObjectName(QStringLiteral("traffic_since_start"));
  buttons->addWidget(since_start_);
  buttons->addStretch(1);
  buttons->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(list_, 1);
  // Wide enough for the longest lines the view lays out (the decoded frame
  // with its flaws, the dump's rows), tall enough for a few exchanges;
  // never wider than the screen.
  const QFontMetrics metrics(fixed);
  // 109 digits of the fixed font: at 8 pixels a digit that is 872 pixels of text, to which the
  // frame, margins, scroll bar and 8 spare pixels are added.
  const int text_width = metrics.horizontalAdvance(QString(TRAFFIC_VIEW_COLUMNS, QLatin1Char('0')));
  const int chrome = 2 * list_->frameWidth() +
                     2 * static_cast<int>(list_->document()->documentMargin()) +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                     layout->contentsMargins().left() + layout->contentsMargins().right() + 8;
  QSize wanted(std::max(text_width + chrome, layout->sizeHint().width()),
               30 * metrics.lineSpacing());
  if (const QScreen* screen =
          parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
    // Each side is limited on its own: 950 x 480 wanted on 800 x 600 available becomes 800 x 480.
    wanted = wanted.boundedTo(screen->availableGeometry().size());
  }
  resize(wanted);

  connect(pause_, &QPushButton::toggled, this, &TrafficWindow::SetPaused);
  connect(clear, &QPushButton::clicked, this, &TrafficWindow::Clear);
  connect(save, &QPushButton::clicked, this, &TrafficWindow::AskAndSave);
  connect(filter_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetCommandFilter(filter_->itemData(index).toInt()); });
  connect(since_start_, &QCheckBox::toggled, this,
          [this](bool on) { SetTimeShown(on ? TrafficTime::SINCE_START : TrafficTime::CLOCK); });
  timer_.setInterval(TRAFFIC_REFRESH_MS);
  connect(&timer_, &QTimer::timeout, this, &TrafficWindow::Refresh);
}

// Needed beside hideEvent(): when the base class destructor hides a window still open, the
// override here is no longer reached, and the terminal would go on recording.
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

// With command_filter_ at 20 only entries of command 20 pass; at -1 all do.
bool TrafficWindow::Shows(const TrafficEntry& entry) const {
  return command_filter_ < 0 || entry.command == command_filter_;
}

void TrafficWindow::AddLines(const TrafficEntry& entry, QStringList& lines) const {
  if (!Shows(entry)) return;
  for (const std::string& line : TrafficViewLines(entry, time_)) {
    lines << QString::fromStdString(line);
  }
}

// While paused, last_sequence_ stands still, so the first call after resuming fetches everything
// newer that the ring still holds.
void TrafficWindow::Refresh() {
  if (paused_) return;
  const std::vector<TrafficEntry> fresh = terminal_.TrafficSince(last_sequence_);
  if (fresh.empty()) return;
  // Moves on even when the filter hides every fresh entry: they count as seen, and Rebuild() can
  // bring them back under a wider filter.
  last_sequence_ = fresh.back().sequence;
  QStringList lines;
  for (const TrafficEntry& entry : fresh) AddLines(entry, lines);
  // Appending an empty string would still add a blank line, hence the check.
  if (!lines.isEmpty()) list_->appendPlainText(lines.join(QLatin1Char('\n')));
}

// The list anew from what the ring holds, up to what it had shown.
void TrafficWindow::Rebuild() {
  list_->clear();
  QStringList lines;
  for (const TrafficEntry& entry : terminal_.TrafficSince(0)) {
    // Entries come in ascending sequence, so the first newer one ends the loop. Without this stop,
    // a filter change during a pause would show traffic that arrived after it, and the next
    // Refresh() would append the same entries again.
    if (entry.sequence > last_sequence_) break;
    AddLines(entry, lines);
  }
  if (!lines.isEmpty()) list_->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TrafficWindow::SetPaused(bool paused) {
  paused_ = paused;
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  pause_->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
  // Catches up at once instead of waiting for the next timeout.
  if (!paused) Refresh();
}

// last_sequence_ is left as it is, so the next Refresh() still asks only for what follows the last
// entry seen. Works during a pause too, and then also drops entries that were never listed.
void TrafficWindow::Clear() {
  terminal_.ClearTraffic();
  list_->clear();
}

// A command without a row in the box is still applied; findData() then gives -1 and the box keeps
// its old choice. Rebuild() comes last because it reads command_filter_.
void TrafficWindow::SetCommandFilter(int command) {
  command_filter_ = command;
  const int index = filter_->findData(command);
  if (index >= 0 && filter_->currentIndex() != index) filter_->setCurrentIndex(index);
  Rebuild();
}

// The time is part of each line's text, so lines already listed can only change by being laid out
// again.
void TrafficWindow::SetTimeShown(TrafficTime time) {
  time_ = time;
  const bool since_start = time == TrafficTime::SINCE_START;
  if (since_start_->isChecked() != since_start) since_start_->setChecked(since_start);
  Rebuild();
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a failed save leaves
// an existing file untouched. A failed write() makes commit() fail as well, which is why its
// result is not looked at separately.
QString TrafficWindow::SaveTo(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  }
  // The list's text has no line end after its last line, so one is added; an empty list gives an
  // empty file.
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
  // An empty path means the dialog was cancelled, which is no failure to report.
  if (path.isEmpty()) return;
  const QString failure = SaveTo(path);
  if (!failure.isEmpty()) {
    QMessageBox::warning(this, QStringLiteral("Save traffic"),
                         failure + QStringLiteral("\nChoose another folder or free some space."));
  }
}

}  // namespace kx7
