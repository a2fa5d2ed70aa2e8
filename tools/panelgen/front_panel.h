// The KX7 front as the main window shows it, and the pictures cut from it.
//
// Draws the whole client area of the main window in window coordinates: the
// housing (which is the frame picture) and then every key in the order in
// which the program draws its pictures, one key optionally pressed. Every
// picture is cut from such a drawing, so the pictures fit each other and the
// frame to the pixel wherever they meet or overlap. Key places come from
// PANEL_KEYS; this module adds only the look. Single-threaded, like the
// generator.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

#include "paint_kit.h"

namespace panelgen {

// Size of the main window's client area, white behind the frame.
inline constexpr int WINDOW_WIDTH = 394;
inline constexpr int WINDOW_HEIGHT = 463;

enum class SceneKeys { NONE, ALL };

// What a drawing of the front shows: the housing alone, or the housing with
// all keys, `pressed_key` (an index into PANEL_KEYS) pressed.
struct SceneState {
  SceneKeys keys = SceneKeys::ALL;
  std::optional<int> pressed_key;
  friend bool operator==(const SceneState&, const SceneState&) = default;
};

// One picture of the panel: its resource name, the drawing it is cut from,
// the window position of its top-left corner and its size.
struct PanelPictureJob {
  QString name;
  SceneState scene;
  QPoint origin;
  QSize size;
};

// The jobs for every picture of PANEL_PICTURES, in that table's order.
// Returns an empty list and sets `error` when a picture has no place.
std::vector<PanelPictureJob> PanelPictureJobs(QString& error);

// Checks that every drawn key cap lies strictly inside its click rectangle
// and inside its picture; returns false with the offending key in `error`.
bool CheckKeyCaps(QString& error);

// The scales the pictures are written at: NAME.png, NAME@2x.png, NAME@3x.png.
inline constexpr int PICTURE_SCALES[] = {1, 2, 3};

// The client area as drawn for `scene`, `scale` image pixels per window
// pixel (the same drawing, finer).
QImage RenderFrontPanel(const PanelFonts& fonts, const SceneState& scene, int scale = 1);

}  // namespace panelgen
