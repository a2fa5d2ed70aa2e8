// The deferred overflow arrows: the base style is asked for one only when
// something first wants its pixels or sizes, and then it is the base style's
// own arrow, pixel for pixel, at every size, pixel ratio and mode.
#include "shell/deferred_icon_style.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>

#include <memory>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

// The base style, counting how often it was asked for an overflow arrow.
class CountingStyle final : public QProxyStyle {
 public:
  CountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton) ++asked;
    return QProxyStyle::standardIcon(which, option, widget);
  }
  mutable int asked = 0;
};

TEST(DeferredIconStyle, TheArrowIsMadeWhenFirstDrawnAndOnlyOnce) {
  auto* base = new CountingStyle;
  DeferredIconStyle style(base);
  const QIcon arrow =
      style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, nullptr);
  QIcon copy = arrow;
  EXPECT_EQ(base->asked, 0) << "handed out, not made";

  EXPECT_FALSE(copy.pixmap(16).isNull());
  EXPECT_EQ(base->asked, 1);
  copy.pixmap(32, 2.0);
  copy.availableSizes();
  EXPECT_EQ(base->asked, 1) << "made once";

  // Other icons are the base style's at once.
  style.standardIcon(QStyle::SP_DialogOkButton, nullptr, nullptr);
  EXPECT_EQ(base->asked, 1);
}

QImage Painted(const QIcon& icon, const QSize& size, qreal ratio, QIcon::Mode mode) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode);
  return image;
}

TEST(DeferredIconStyle, TheArrowsAreTheBaseStylesPixelForPixel) {
  const std::unique_ptr<QStyle> reference(QStyleFactory::create(QStringLiteral("Fusion")));
  DeferredIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
  for (const QStyle::StandardPixmap which :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
    const QIcon expected = reference->standardIcon(which);
    for (const QIcon::Mode mode :
         {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
      // A fresh icon for each mode, so each is the first call of its icon.
      const QIcon deferred = style.standardIcon(which, nullptr, nullptr);
      EXPECT_EQ(deferred.availableSizes(mode), expected.availableSizes(mode));
      for (const QSize size : {QSize(8, 8), QSize(12, 12), QSize(16, 16), QSize(24, 24),
                               QSize(48, 48), QSize(40, 20), QSize(7, 30)}) {
        const std::string where = "arrow " + std::to_string(which) + ", mode " +
                                  std::to_string(mode) + ", " + std::to_string(size.width()) + "x" +
                                  std::to_string(size.height());
        EXPECT_EQ(deferred.actualSize(size, mode), expected.actualSize(size, mode)) << where;
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
          const QPixmap got = deferred.pixmap(size, ratio, mode);
          const QPixmap want = expected.pixmap(size, ratio, mode);
          EXPECT_EQ(got.devicePixelRatio(), want.devicePixelRatio()) << where << " @" << ratio;
          EXPECT_EQ(got.toImage(), want.toImage()) << where << " @" << ratio;
          EXPECT_EQ(Painted(deferred, size, ratio, mode), Painted(expected, size, ratio, mode))
              << where << " painted @" << ratio;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kx7
