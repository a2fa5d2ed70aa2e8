// The desktop's widget style, with the arrows of a bar's overflow button made
// when they are first drawn instead of when the bar is made.
//
// A menu bar makes its overflow button ("more menus") as it is constructed,
// and the button asks the style for its arrow at once. The style reads that
// arrow from PNG files in a way that has Qt ask every image format plugin
// whether it reads them; each plugin asked stays loaded to the end of the run
// (the JPEG, GIF and ICO plugins and libjpeg, about a fifth of a MiB). The
// button is hidden until the menus overflow the bar, which they seldom do, so
// the arrow is handed out as an icon that asks the style for the real one the
// first time anything wants its pixels or sizes, and from then on answers as
// the real one does. Every other call goes to the desktop's style unchanged,
// so the window looks and behaves as it does without this style.
//
// Not a theme: it changes no picture, colour or metric. UI thread only (as
// every QStyle and QIcon is).
#pragma once

#include <QProxyStyle>

namespace kx7 {

class DeferredIconStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  // Wraps `base`, which it then owns (as QProxyStyle does).
  explicit DeferredIconStyle(QStyle* base);

  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override;
};

// Makes the application's style a DeferredIconStyle over the style Qt chose
// (the desktop's, or the one -style or QT_STYLE_OVERRIDE names). Call once,
// after the QApplication is made and before the first widget.
void UseDeferredIcons();

}  // namespace kx7
