#include "shell/dialog_units.h"

#include <QFontMetrics>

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

int DialogUnits::X(int units) const { return (units * base_x_ + 2) / 4; }
int DialogUnits::Y(int units) const { return (units * base_y_ + 4) / 8; }

QRect DialogUnits::Map(int x, int y, int width, int height) const {
  return {X(x), Y(y), X(width), Y(height)};
}

}  // namespace kx7
