// Dialog layout in dialog units, as the terminal's dialogs were designed:
// one horizontal unit is a quarter of the dialog font's average character
// width, one vertical unit an eighth of its height. Qt types only; UI thread.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>

class QWidget;

namespace kx7 {

// The font of both dialogs. Set explicitly (DejaVu Sans from Debian's
// fonts-dejavu-core) so that text metrics are the same on every machine.
QFont DialogFont();

// Moves `dialog` so that the top-left corner of its frame lies `offset`
// pixels from that of `main_window`'s frame, wherever that stands (also when
// this puts part of the dialog off the screen). Call it before the dialog is
// first shown: the window manager then places the frame, not the inside.
void PlaceBeside(QWidget* dialog, const QWidget* main_window, QPoint offset);

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  [[nodiscard]] QRect Map(int x, int y, int width, int height) const;
  [[nodiscard]] int X(int units) const;
  [[nodiscard]] int Y(int units) const;

 private:
  int base_x_;  // average character width in pixels
  int base_y_;  // character height in pixels
};

}  // namespace kx7
