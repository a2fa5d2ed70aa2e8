#include "shell/png_resource.h"

#include <QImageReader>

namespace kx7 {

QImage ReadPng(const QString& path) {
  QImageReader reader(path, "png");
  // Detection off: the format named is taken as it is, no plugin is asked.
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

}  // namespace kx7
