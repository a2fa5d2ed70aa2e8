// The display's picture as a PNG file: the snapshot of a script.
//
// Writes the 258 x 130 pixels the renderer drew, pixel for pixel (8-bit
// RGB, no scaling, no colour profile), through libpng. libpng is loaded at
// the first snapshot (base/loaded_library.h), not linked: a run that only
// mirrors never maps it; without it a snapshot fails with words that name
// the package. The file is written beside its final name and renamed, so a
// reader never sees half a picture. It does not render: the caller hands it
// the drawn picture.
//
// Threading: any thread; the image must not change while it is written.
#pragma once

#include <string>
#include <system_error>

#include "base/result.h"
#include "display/renderer.h"

namespace kx7 {

// A failure's text names the path and says what went wrong.
Outcome WriteDisplayPng(const DisplayImage& image, const std::string& path);

}  // namespace kx7
