// Small painting helpers shared by the front-panel and icon drawings.
//
// Wraps the few QPainter idioms the pictures repeat: rounded shapes, vertical
// gradients, pixel-sized fonts from the DejaVu files and writing PNG files.
// It knows nothing of the panel layout. Runs on the generator's one thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <initializer_list>
#include <utility>

namespace panelgen {

// Families of the DejaVu fonts, loaded from the files of fonts-dejavu-core so
// that the text looks the same on every machine that has that package.
struct PanelFonts {
  QString sans;            // DejaVu Sans
  QString sans_condensed;  // DejaVu Sans Condensed
};

// Loads the font files; on failure returns false and names the missing file
// in `error`.
bool LoadPanelFonts(PanelFonts& fonts, QString& error);

// A font of `pixel_size` pixels; `bold` selects the bold face.
QFont PixelFont(const QString& family, int pixel_size, bool bold, qreal letter_spacing = 0);

QPainterPath RoundedRect(const QRectF& rect, qreal radius);

// A top-to-bottom gradient over `rect` with (position 0..1, colour) stops.
QLinearGradient VerticalGradient(const QRectF& rect,
                                 std::initializer_list<std::pair<qreal, QColor>> stops);

// `colour` with every channel scaled by `factor` (below 1 darkens).
QColor Scaled(const QColor& colour, qreal factor);

// An opaque image of the given size, filled with `fill`.
QImage NewOpaqueImage(int width, int height, const QColor& fill);

// Writes `image` as PNG; on failure returns false with the reason in `error`.
bool WritePng(const QImage& image, const QString& path, QString& error);

}  // namespace panelgen
