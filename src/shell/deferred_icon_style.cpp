#include "shell/deferred_icon_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>

namespace kx7 {
namespace {

// The icons of buttons that stay hidden until their bar overflows.
constexpr std::array<QStyle::StandardPixmap, 2> DEFERRED{
    QStyle::SP_ToolBarHorizontalExtensionButton,
    QStyle::SP_ToolBarVerticalExtensionButton,
};

// The size a QIcon asked its engine for, divided back by the pixel ratio it
// multiplied by: QIcon rounds each side of (size * ratio), and for a ratio
// above 1 that rounding is undone by rounding (side / ratio).
QSize Unscaled(const QSize& device_size, qreal ratio) {
  return {qRound(device_size.width() / ratio), qRound(device_size.height() / ratio)};
}

// Stands for the base style's icon `which` and makes it on first use. Each
// call is answered by what the made icon's own engine answers: the icon is
// asked through QIcon's calls at a pixel ratio of 1 (those hand the size on
// as it is) or, for a ratio above 1, at the size QIcon had multiplied.
class DeferredIcon final : public QIconEngine {
 public:
  DeferredIcon(const QStyle* base, QStyle::StandardPixmap which, const QWidget* widget)
      : base_(base), which_(which), widget_(widget) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // As a pixmap icon paints: its pixmap for the device's pixels, drawn
    // into the rectangle.
    const QPaintDevice* device = painter->device();
    const qreal ratio = device != nullptr ? device->devicePixelRatio() : qApp->devicePixelRatio();
    painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // A pixmap icon's pixmap has its actual size.
    return pixmap(size, mode, state).size();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Made().pixmap(size, 1.0, mode, state);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    if (scale <= 1.0) return pixmap(size, mode, state);
    return Made().pixmap(Unscaled(size, scale), scale, mode, state);
  }

  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
    Made().addPixmap(pixmap, mode, state);
  }

  void addFile(const QString& file_name, const QSize& size, QIcon::Mode mode,
               QIcon::State state) override {
    Made().addFile(file_name, size, mode, state);
  }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Made().availableSizes(mode, state);
  }

  QString iconName() override { return Made().name(); }

  bool isNull() override { return Made().isNull(); }

  QIconEngine* clone() const override { return new DeferredIcon(*this); }

 private:
  DeferredIcon(const DeferredIcon&) = default;

  QIcon& Made() {
    if (!made_) {
      made_ = true;
      // The style that handed this icon out may have been replaced since.
      const QStyle* style = base_ != nullptr ? base_.data() : QApplication::style();
      if (style != nullptr) icon_ = style->standardIcon(which_, nullptr, widget_.data());
    }
    return icon_;
  }

  QPointer<const QStyle> base_;
  QStyle::StandardPixmap which_;
  QPointer<const QWidget> widget_;
  bool made_ = false;
  QIcon icon_;
};

}  // namespace

DeferredIconStyle::DeferredIconStyle(QStyle* base) : QProxyStyle(base) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option,
                                      const QWidget* widget) const {
  // An option would have to be kept as it is now; the overflow buttons ask
  // without one.
  if (option != nullptr || std::find(DEFERRED.begin(), DEFERRED.end(), which) == DEFERRED.end()) {
    return QProxyStyle::standardIcon(which, option, widget);
  }
  return QIcon(new DeferredIcon(baseStyle(), which, widget));
}

void UseDeferredIcons() {
  QApplication::setStyle(new DeferredIconStyle(QApplication::style()));
}

}  // namespace kx7
