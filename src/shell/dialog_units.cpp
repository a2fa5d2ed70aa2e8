#include "shell/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>
#include <QWindow>

namespace kx7 {

QFont DialogFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);  // 8 points at 96 dots per inch
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width over the 52 letters, rounded as the dialog manager does.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x_ = (letters / 26 + 1) / 2;
  base_y_ = metrics.height();
}

void PlaceBeside(QWidget* dialog, const QWidget* main_window, QPoint offset) {
  const QPoint target = main_window->frameGeometry().topLeft() + offset;
  dialog->move(target);
  // Until it is mapped the dialog knows no frame, and move() would place its
  // inside there; the window asks the window manager for the frame's place.
  dialog->winId();
  if (QWindow* window = dialog->windowHandle()) window->setFramePosition(target);
}

int DialogUnits::X(int units) const {
  return (units * base_x_ + 2) / 4;
}
int DialogUnits::Y(int units) const {
  return (units * base_y_ + 4) / 8;
}

QRect DialogUnits::Map(int x, int y, int width, int height) const {
  return {X(x), Y(y), X(width), Y(height)};
}

}  // namespace kx7
