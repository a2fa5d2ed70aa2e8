/*
 * Supplies fonts, shapes, colours and PNG output to the drawing code. LoadPanelFonts registers the
 * font files with Qt and fills in the family names that PixelFont later takes, so it has to run
 * before text is drawn and after the QGuiApplication exists. The other helpers keep no state and
 * depend only on their arguments.
 */
#include "paint_kit.h"

#include <QFontDatabase>
#include <QImageWriter>
#include <QStringList>

#include <algorithm>
#include <array>

namespace panelgen {

namespace {

// Debian's fonts-dejavu-core puts the files here.
constexpr const char* FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/";

struct FontFile {
  const char* file;
  QString PanelFonts::*family;
};

// The regular and bold files of a pair fill the same member. The bold file has to be loaded as
// well, so that PixelFont's bold weight finds a real bold face.
constexpr std::array<FontFile, 4> FONT_FILES{{
    {"DejaVuSans.ttf", &PanelFonts::sans},
    {"DejaVuSans-Bold.ttf", &PanelFonts::sans},
    {"DejaVuSansCondensed.ttf", &PanelFonts::sans_condensed},
    {"DejaVuSansCondensed-Bold.ttf", &PanelFonts::sans_condensed},
}};

}  // namespace

bool LoadPanelFonts(PanelFonts& fonts, QString& error) {
  for (const FontFile& font_file : FONT_FILES) {
    const QString path = QString::fromLatin1(FONT_FOLDER) + QString::fromLatin1(font_file.file);
    const int id = QFontDatabase::addApplicationFont(path);
    // addApplicationFont returns -1 on failure; the empty list then sends a failed load and a file
    // without families down the same error path.
    const QStringList families =
        id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      error = QStringLiteral(
                  "cannot load the font file %1; install the Debian package "
                  "fonts-dejavu-core (apt-get install fonts-dejavu-core)")
                  .arg(path);
      return false;
    }
    fonts.*font_file.family = families.first();
  }
  return true;
}

QFont PixelFont(const QString& family, int pixel_size, bool bold, qreal letter_spacing) {
  QFont font(family);
  font.setPixelSize(pixel_size);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferVerticalHinting);
  font.setKerning(true);
  if (letter_spacing != 0) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, letter_spacing);
  }
  return font;
}

QPainterPath RoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QLinearGradient VerticalGradient(const QRectF& rect,
                                 std::initializer_list<std::pair<qreal, QColor>> stops) {
  // Both ends share the left x, so the colour changes with y only. The ends are painter
  // coordinates, so `rect` should be the shape being filled.
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  for (const auto& [position, colour] : stops) {
    gradient.setColorAt(position, colour);
  }
  return gradient;
}

QColor Scaled(const QColor& colour, qreal factor) {
  const auto scale = [factor](int channel) {
    // Adding 0.5 before the cast rounds to nearest: 227 * 1.06 = 240.62 gives 241. The clamp holds
    // bright channels at 255, and alpha passes through unscaled.
    return std::clamp(static_cast<int>(channel * factor + 0.5), 0, 255);
  };
  return QColor(scale(colour.red()), scale(colour.green()), scale(colour.blue()), colour.alpha());
}

QImage NewOpaqueImage(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

bool WritePng(const QImage& image, const QString& path, QString& error) {
  QImageWriter writer(path, "png");
  // Maximum compression; the writer adds no time stamp, so equal pictures
  // give equal files.
  writer.setQuality(0);
  if (!writer.write(image)) {
    error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
    return false;
  }
  return true;
}

}  // namespace panelgen
