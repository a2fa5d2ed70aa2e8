// The desktop program's own menu items around the terminal's: File > Save
// display image... and Quit, the Edit menu (copy the display's text or
// picture), the View menu (zoom, Traffic...) and, in the help menu, Keys...,
// Licence... and About Qt.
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

// Sets the face's zoom, at most the largest that fits the window's screen,
// fits the window to it, ticks the matching View item and keeps the zoom in
// kx7sim.conf.
void ApplyZoom(MainWindow& window, int factor);

// The largest zoom at which the window fits its screen's available area.
int FittingZoom(const MainWindow& window);
// Takes the zoom down to FittingZoom() where it is larger (a kept zoom on a
// smaller screen) without changing what kx7sim.conf keeps, and offers in
// the View menu only the zooms that fit. AddDesktopMenus makes this happen
// again whenever the window moves to another screen.
void FitZoomToScreen(MainWindow& window);

}  // namespace kx7
