// The program icon: a small terminal with a green display, two lamps and keys.
//
// 16 and 24 pixels have layouts of their own, set on whole pixels so they
// stay sharp; 32 pixels and up share one layout on a 32-unit grid whose edges
// snap to whole pixels, and the large sizes add shading. Single-threaded,
// like the generator.
#pragma once

#include <QImage>

#include <array>

namespace panelgen {

inline constexpr std::array<int, 5> ICON_SIZES{16, 24, 32, 48, 256};

// The icon at `size` x `size` pixels, transparent around the terminal.
QImage RenderProgramIcon(int size);

}  // namespace panelgen
