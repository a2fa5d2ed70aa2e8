#include "shell/status_bar.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <array>

#include "port/clock.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

struct ToneStyle {
  StatusTone tone;
  const char* on_light;  // the label's style sheet on a light window colour
  const char* on_dark;   // and on a dark one
};

// Stale data must stand out from across the room; the others stay quiet.
// Each colour keeps a contrast of at least 4.5 : 1 with the window colours
// of the usual light and dark desktop themes.
constexpr std::array<ToneStyle, 4> TONE_STYLES{{
    {StatusTone::GOOD, "QLabel { color: #1b5e20; }", "QLabel { color: #81c784; }"},
    {StatusTone::WORKING, "QLabel { color: palette(window-text); }",
     "QLabel { color: palette(window-text); }"},
    {StatusTone::TROUBLE, "QLabel { color: #b34700; }", "QLabel { color: #ffb74d; }"},
    {StatusTone::STALE, "QLabel { color: white; background: #c62828; font-weight: bold; }",
     "QLabel { color: white; background: #c62828; font-weight: bold; }"},
}};

const char* StyleOf(StatusTone tone, bool dark_palette) {
  for (const ToneStyle& row : TONE_STYLES) {
    if (row.tone == tone) return dark_palette ? row.on_dark : row.on_light;
  }
  return "";
}

constexpr int STATUS_LINES = 3;

}  // namespace

StatusBar::StatusBar(CoreFace& terminal, QWidget* parent)
    : QStatusBar(parent), terminal_(terminal), label_(new QLabel(this)) {
  setObjectName(QStringLiteral("status_bar"));
  setSizeGripEnabled(false);
  label_->setObjectName(QStringLiteral("status_text"));
  label_->setTextFormat(Qt::PlainText);
  label_->setContentsMargins(2, 1, 2, 1);
  const QFontMetrics metrics(label_->font());
  label_->setFixedHeight(metrics.lineSpacing() * STATUS_LINES + 4);
  addWidget(label_, 1);
  timer_.setInterval(STATUS_REFRESH_MS);
  connect(&timer_, &QTimer::timeout, this, &StatusBar::Refresh);
  timer_.start();
  Refresh();
}

void StatusBar::Refresh() {
  Show(maker_.Make(terminal_.StatusNow(), terminal_.NowMs()));
}

void StatusBar::Show(const StatusLine& line) {
  if (drawn_ && line.port == shown_.port && line.state == shown_.state &&
      line.traffic == shown_.traffic && line.tone == shown_.tone) {
    return;
  }
  shown_ = line;
  Draw();
}

void StatusBar::Draw() {
  drawn_ = true;
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  if (tone_ != shown_.tone || dark != dark_palette_ || label_->styleSheet().isEmpty()) {
    tone_ = shown_.tone;
    dark_palette_ = dark;
    label_->setStyleSheet(QString::fromLatin1(StyleOf(tone_, dark)));
  }
  const QFontMetrics metrics(label_->font());
  const int width = std::max(label_->width() - 6, 40);
  QStringList lines;
  for (const std::string* part : {&shown_.port, &shown_.state, &shown_.traffic}) {
    lines << metrics.elidedText(QString::fromStdString(*part), Qt::ElideRight, width);
  }
  label_->setText(lines.join(QLatin1Char('\n')));
  label_->setToolTip(QString::fromStdString(shown_.Text()));
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  if (drawn_) Draw();
}

void StatusBar::changeEvent(QEvent* event) {
  QStatusBar::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && drawn_) Draw();
}

}  // namespace kx7
