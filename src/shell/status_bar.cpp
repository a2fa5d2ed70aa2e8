#include "shell/status_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <array>

#include "port/clock.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

struct ToneStyle {
  StatusTone tone;
  QRgb on_light;    // the text's colour on a light window colour; 0: the palette's own
  QRgb on_dark;     // and on a dark one
  QRgb background;  // 0: none of its own
  bool bold;
};

// Stale data must stand out from across the room; the others stay quiet.
// Each colour keeps a contrast of at least 4.5 : 1 with the window colours
// of the usual light and dark desktop themes. Set through the label's
// palette and font, not a style sheet: the first style sheet costs the
// window's start several milliseconds.
constexpr std::array<ToneStyle, 4> TONE_STYLES{{
    {StatusTone::GOOD, 0xFF1B5E20, 0xFF81C784, 0, false},
    {StatusTone::WORKING, 0, 0, 0, false},
    {StatusTone::TROUBLE, 0xFFB34700, 0xFFFFB74D, 0, false},
    {StatusTone::STALE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFC62828, true},
}};

const ToneStyle& StyleOf(StatusTone tone) {
  for (const ToneStyle& row : TONE_STYLES) {
    if (row.tone == tone) return row;
  }
  return TONE_STYLES[1];
}

// Room around the text inside the label.
constexpr int LABEL_MARGIN_X = 2;
constexpr int LABEL_MARGIN_Y = 1;

}  // namespace

StatusDetails::StatusDetails(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("status_details"));
  setWindowTitle(QStringLiteral("Line details"));
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setMinimumSize(560, 240);
  layout->addWidget(text_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
  copy->setObjectName(QStringLiteral("copy_details"));
  connect(copy, &QPushButton::clicked, this, &StatusDetails::Copy);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void StatusDetails::ShowText(const QString& text) {
  if (text_->toPlainText() != text) text_->setPlainText(text);
}

void StatusDetails::Copy() {
  QApplication::clipboard()->setText(text_->toPlainText());
}

StatusBar::StatusBar(CoreFace& terminal, QWidget* parent)
    : QStatusBar(parent), terminal_(terminal), label_(new QLabel(this)) {
  setObjectName(QStringLiteral("status_bar"));
  setSizeGripEnabled(false);
  label_->setObjectName(QStringLiteral("status_text"));
  label_->setTextFormat(Qt::PlainText);
  label_->setContentsMargins(LABEL_MARGIN_X, LABEL_MARGIN_Y, LABEL_MARGIN_X, LABEL_MARGIN_Y);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setCursor(Qt::PointingHandCursor);
  addWidget(label_, 1);
  FitHeight();
  timer_.setInterval(STATUS_REFRESH_MS);
  connect(&timer_, &QTimer::timeout, this, &StatusBar::Refresh);
  timer_.start();
  Refresh();
}

void StatusBar::FitHeight() {
  // The bold face of stale data may be taller than the regular one. It is
  // measured once stale data first shows, not before: measuring reads the
  // bold font's file, which a run that never goes stale need not hold. From
  // then on the room is that of the taller of the two, so no tone cuts a
  // line and the bar does not shrink back when the data is fresh again.
  if (tone_ == StatusTone::STALE) bold_measured_ = true;
  QFont font = label_->font();
  font.setBold(false);
  int line = QFontMetrics(font).lineSpacing();
  if (bold_measured_) {
    font.setBold(true);
    line = std::max(line, QFontMetrics(font).lineSpacing());
  }
  const int height = line * STATUS_LINES + 2 * LABEL_MARGIN_Y + 2;
  if (label_->height() == height && label_->minimumHeight() == height) return;
  label_->setFixedHeight(height);
  // The bar itself holds the label with a margin of the window's colour below it
  // (QStatusBar puts 3 pixels above its widgets).
  setMinimumHeight(height + 6);
}

void StatusBar::Refresh() {
  StatusLine line = maker_.Make(terminal_.StatusNow(), terminal_.NowMs());
  // A third line with nothing else to say carries the newest message ("the
  // device ... is back" while the terminal opens it again).
  if (line.Third().empty()) line.advice = MessageLine(line, terminal_.SaidLines());
  Show(line);
  if (details_ != nullptr && details_->isVisible()) details_->ShowText(DetailsText());
}

void StatusBar::Show(const StatusLine& line) {
  if (drawn_ && line.port == shown_.port && line.state == shown_.state &&
      line.traffic == shown_.traffic && line.advice == shown_.advice && line.tone == shown_.tone) {
    return;
  }
  shown_ = line;
  Draw();
}

void StatusBar::Draw() {
  drawn_ = true;
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  if (tone_ != shown_.tone || dark != dark_palette_ || !styled_) {
    tone_ = shown_.tone;
    dark_palette_ = dark;
    styled_ = true;
    const ToneStyle& style = StyleOf(tone_);
    QPalette palette = label_->parentWidget()->palette();
    if (const QRgb text = dark ? style.on_dark : style.on_light; text != 0) {
      palette.setColor(QPalette::WindowText, QColor::fromRgba(text));
    }
    if (style.background != 0) {
      palette.setColor(QPalette::Window, QColor::fromRgba(style.background));
    }
    label_->setAutoFillBackground(style.background != 0);
    label_->setPalette(palette);
    QFont font = label_->parentWidget()->font();
    font.setBold(style.bold);
    label_->setFont(font);
    FitHeight();
  }
  // The font of the label as its style draws it (bold for stale data).
  QFont font = label_->font();
  if (tone_ == StatusTone::STALE) font.setBold(true);
  const QFontMetrics metrics(font);
  const int width = std::max(label_->contentsRect().width() - 2, 40);
  QStringList lines;
  for (const std::string* part :
       std::array<const std::string*, STATUS_LINES>{&shown_.port, &shown_.state, &shown_.Third()}) {
    lines << metrics.elidedText(QString::fromStdString(*part), Qt::ElideRight, width);
  }
  label_->setText(lines.join(QLatin1Char('\n')));
  QString tip = QString::fromStdString(shown_.Details()).trimmed();
  tip += QStringLiteral("\n(click for the details)");
  label_->setToolTip(tip);
}

QString StatusBar::DetailsText() const {
  QString text = QString::fromStdString(shown_.Details());
  const std::vector<SaidLine> said = terminal_.SaidLines();
  if (!said.empty()) {
    text += QStringLiteral("\nMessages about the line, oldest first:\n");
    for (const SaidLine& line : said) text += QString::fromStdString(line.text) + QLatin1Char('\n');
  }
  return text;
}

StatusDetails* StatusBar::OpenDetails() {
  if (details_ == nullptr) details_ = new StatusDetails(window());
  details_->ShowText(DetailsText());
  details_->show();
  details_->raise();
  details_->activateWindow();
  return details_;
}

void StatusBar::mouseReleaseEvent(QMouseEvent* event) {
  QStatusBar::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) OpenDetails();
}

void StatusBar::changeEvent(QEvent* event) {
  QStatusBar::changeEvent(event);
  // A new application font or style changes the height of a line; a new
  // palette the tones' colours.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    FitHeight();
    if (drawn_) Draw();
  } else if (event->type() == QEvent::PaletteChange && drawn_) {
    Draw();
  }
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  if (drawn_) Draw();
}

}  // namespace kx7
