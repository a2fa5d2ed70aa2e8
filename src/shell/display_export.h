// Copying and saving what the display shows: its text and its picture.
//
// The text is the four lines decoded to Unicode through the code page of
// each cell (display_text.h), one line per row. The picture is the dot area
// exactly as the renderer draws it (258 x 130 at zoom 100 %), every pixel
// repeated zoom x zoom times, so the saved dots are the renderer's dots and
// nothing is smoothed. It does not include the frame, the glass margin or
// the lamps. Qt types only; UI thread only.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <memory>

#include "display/renderer.h"

namespace kx7 {

class TerminalFace;

// The four lines the face's display shows, joined by '\n' (from a snapshot
// of the display).
QString CurrentDisplayText(const TerminalFace& face);

// What the face shows now: the last tick's image, or before the first tick
// a snapshot of the display rendered afresh.
std::unique_ptr<DisplayImage> CurrentDisplayImage(const TerminalFace& face);

// `image` with every pixel as a `zoom` x `zoom` square (zoom 1..3; others
// are held to that range).
QImage DisplayPicture(const DisplayImage& image, int zoom);

// The name Save display image suggests for a picture taken at `when`:
// "kx7-display-20261219-004812.png" (local time), so pictures of one session
// sort in order and never overwrite one another.
QString DisplayImageFileName(const QDateTime& when);

// Writes `picture` as PNG to `path`; an empty text on success, else what went
// wrong, for a message box.
QString SaveDisplayPicture(const QImage& picture, const QString& path);

}  // namespace kx7
