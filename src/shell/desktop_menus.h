// The desktop program's own menu items around the terminal's: File > Save
// display image... and Quit, the Edit menu (copy the display's text or
// picture), the View menu (zoom, Traffic...) and, in the help menu, Keys...
// and About Qt.
//
// The terminal's items (File > COM..., ? > Info...) keep their places; these
// are added after them, the Edit and View menus between File and ?. Every
// action has an object name ("save_display_image", "zoom_200", ...) so tests
// and scripts find it. Qt types only; UI thread only.
#pragma once

#include <QMenu>

namespace kx7 {

class MainWindow;

void AddDesktopMenus(MainWindow& window, QMenu& file, QMenu& help);

// Sets the face's zoom, fits the window to it, ticks the matching View item
// and keeps the choice in kx7sim.conf.
void ApplyZoom(MainWindow& window, int factor);

}  // namespace kx7
