/*
 * Turns what the terminal face shows into text, an image or a PNG file for the copy and save menu
 * items. For a picture, CurrentDisplayImage fetches the dots, DisplayPicture enlarges them and
 * SaveDisplayPicture writes the result. The functions keep no state between calls and leave the
 * face unchanged.
 */
#include "shell/display_export.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <memory>

#include "base/file_access.h"
#include "display/display_buffer.h"
#include "display/display_text.h"
#include "shell/terminal_face.h"
#include "shell/zoom.h"
#include "terminal/core_face.h"

namespace kx7 {
// The newline goes between lines and not after the last, so four lines give three newlines.
QString CurrentDisplayText(const TerminalFace& face) {
  QString text;
  const auto lines = face.TerminalShown().DisplayText();
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (line > 0) text += QLatin1Char('\n');
    text += QString::fromStdString(lines[line]);
  }
  return text;
}

// The caller owns the returned image, which is a copy and so does not change with later ticks of
// the face.
std::unique_ptr<DisplayImage> CurrentDisplayImage(const TerminalFace& face) {
  auto image = std::make_unique<DisplayImage>();
  if (const DisplayImage* shown = face.ShownDisplayImage()) {
    *image = *shown;
    return image;
  }
  const CoreFace& terminal = face.TerminalShown();
  DisplayRender(*image, terminal.DisplayNow(), LightingColour(terminal.SettingsNow().lighting));
  return image;
}

QImage DisplayPicture(const DisplayImage& image, int zoom) {
  const int scale = ClampZoom(zoom);
  // RGB32 stores one 32-bit value per pixel, which is what lets the loop write whole QRgb values
  // into a row.
  QImage picture(LCD_IMAGE_WIDTH * scale, LCD_IMAGE_HEIGHT * scale, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    // Integer division repeats source dots: at scale 2, output rows 4 and 5 both read source row
    // 2, and columns do the same.
    const PixelColour* source =
        image.pixels.data() + static_cast<std::size_t>(y / scale) * LCD_IMAGE_WIDTH;
    for (int x = 0; x < picture.width(); ++x) row[x] = source[x / scale];
  }
  return picture;
}

QString DisplayImageFileName(const QDateTime& when) {
  return QStringLiteral("kx7-display-%1.png").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString SaveDisplayPicture(const QImage& picture, const QString& path) {
  // A FIFO or device at the path is left alone (a write would block on it
  // or reach the device); the picture goes to a new file renamed over the
  // path (QSaveFile), never half written.
  if (const FileCheck check = CheckFilePath(path.toStdString(), true);
      check.kind == FileKind::OTHER) {
    return QString::fromStdString(check.problem) + QStringLiteral("; choose another name.");
  }
  QSaveFile file(path);
  QImageWriter writer(&file, "png");
  // The steps stop at the first failure. Without a successful commit() the temporary file is
  // discarded and an existing file at the path keeps its content.
  if (file.open(QIODevice::WriteOnly) && writer.write(picture) && file.commit()) return {};
  // Looked at only after a failure, to give a clearer message than the system's when the folder is
  // missing.
  const QFileInfo folder(QFileInfo(path).absolutePath());
  if (!folder.isDir()) {
    return QStringLiteral("The folder %1 does not exist; choose another place.")
        .arg(folder.filePath());
  }
  // An encoding failure may leave the file without an error of its own, and then the image
  // writer's text is used.
  const QString why =
      file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
  return QStringLiteral("Cannot write %1: %2. Check that the folder is writable and has room.")
      .arg(path, why);
}

}  // namespace kx7
