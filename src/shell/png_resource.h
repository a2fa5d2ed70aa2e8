// The program's embedded PNG pictures (panel art, icons), decoded by the PNG
// reader Qt has built in and nothing else.
//
// Qt asks every image format plugin whether it reads a file unless the
// format is named and detection is off, and a plugin once asked stays loaded
// (the JPEG, GIF and ICO plugins and libjpeg: about a quarter of a MiB held
// to the end of the run). The pictures are all PNG, so no plugin is needed.
// Does not cache: the caller holds what it decoded. Any thread (QImage only).
#pragma once

#include <QImage>
#include <QString>

namespace kx7 {

// The picture at `path` (a resource name such as ":/panel/TVR_RAHMEN"), or
// a null image when it is missing or is not a PNG file.
QImage ReadPng(const QString& path);

}  // namespace kx7
