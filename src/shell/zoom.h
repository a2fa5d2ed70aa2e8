// Zoom of the terminal's face and the panel pictures for any pixel density.
//
// The face is laid out in window coordinates of 394 x 463 (zoom 100 %); a
// zoom of 200 % or 300 % scales everything, click rectangles and lamps
// included, by whole numbers. The panel pictures ship at 1x, 2x and 3x; the
// face draws the set that matches the device scale (zoom times the screen's
// pixel ratio) exactly where there is one, else the next larger set scaled
// down smoothly, so the artwork never grows blocky. A picture is decoded at
// a scale only when it is first drawn there, and its other scales are let go
// then: a window at 100 % on a plain screen decodes the 1x files only (the
// finer sets are more than five times its size and most of its start-up).
// The zoom chosen is kept in kx7sim.conf (an INI file beside the settings
// file), never in the enciphered settings. Qt types only; UI thread only.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kx7 {

inline constexpr std::array<int, 3> ZOOM_FACTORS{1, 2, 3};
inline constexpr int DEFAULT_ZOOM = 1;

// `factor` held to the factors offered.
int ClampZoom(int factor);
// The next factor in `direction` (+1 larger, -1 smaller), held at the ends.
int StepZoom(int factor, int direction);

// The largest factor at which the face (394 x 463 a factor) with `chrome`
// around it (menu bar, status bar, window frame) fits in `available`;
// DEFAULT_ZOOM when even that does not fit.
int LargestFittingZoom(QSize chrome, QSize available);

// The zoom kept in kx7sim.conf, DEFAULT_ZOOM when there is none or it is not
// a factor offered.
int LoadZoom();
// Keeps `factor`; returns false when the file cannot be written (the zoom
// then applies to this run only).
bool SaveZoom(int factor);
// Where LoadZoom and SaveZoom keep it.
QString ViewSettingsPath();

// The panel pictures at their three scales, from the resources
// ":/panel/NAME", ":/panel/NAME@2x", ":/panel/NAME@3x".
class PanelArt {
 public:
  static constexpr std::array<int, 3> SCALES{1, 2, 3};

  // Finds the 1x file of every picture of PANEL_PICTURES without decoding
  // any; names the missing ones in `missing` (a picture without its 1x file
  // is left out). Whether a finer file is there is asked only when a device
  // scale first needs it: even asking reads the first bytes of the file, and
  // the kernel then maps the pages around them.
  void Load(std::string& missing);
  // The picture for drawing at `device_scale` device pixels per window
  // pixel, with its device pixel ratio set (nullptr for an unknown name or
  // a file that does not decode). Decodes the scale it needs when it is not
  // in memory and lets the picture's other scales go.
  [[nodiscard]] const QPixmap* Picture(std::string_view name, qreal device_scale);
  // How many pictures are held decoded at `scale` (1, 2 or 3).
  [[nodiscard]] int DecodedAt(int scale) const;

 private:
  struct Sets {
    QString base;  // ":/panel/NAME"
    // Whether the file of each scale is there; empty until asked.
    std::array<std::optional<bool>, SCALES.size()> present{};
    std::array<QPixmap, SCALES.size()> decoded;
  };
  static bool Present(Sets& sets, std::size_t scale_index);
  static std::size_t BestSet(Sets& sets, qreal device_scale);

  std::map<std::string, Sets, std::less<>> pictures_;
  qreal drawn_scale_ = 0;  // the device scale asked for last
};

}  // namespace kx7
