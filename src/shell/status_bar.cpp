#include "shell/status_bar.h"

#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QResizeEvent>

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
