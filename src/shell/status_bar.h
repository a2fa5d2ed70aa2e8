// The status bar under the terminal's picture: the port, the state of the
// line in words, and the traffic while connected (terminal/status_line.h
// makes the text), with stale data shown so that nobody overlooks it (white
// on red, bold). The bar has the desktop's colours; the tones' colours are
// chosen to read on its window colour, light or dark.
//
// It polls the terminal's report four times a second, and redraws only when
// the text or its tone changed. Its height is fixed (three lines), so the
// window above keeps its size whatever the bar says; a line too long for
// the width is cut with "..." and shown whole in the tool tip. UI thread
// only.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "terminal/status_line.h"

namespace kx7 {

class CoreFace;

inline constexpr int STATUS_REFRESH_MS = 250;

class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  StatusBar(CoreFace& terminal, QWidget* parent);

  // Reads the report and shows it.
  void Refresh();
  // Shows one line as it is.
  void Show(const StatusLine& line);
  [[nodiscard]] QLabel* Label() const { return label_; }
  [[nodiscard]] StatusTone Tone() const { return tone_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The desktop's palette changed (light to dark): the tones follow.
  void changeEvent(QEvent* event) override;

 private:
  void Draw();

  CoreFace& terminal_;
  StatusLineMaker maker_;
  QLabel* label_;
  QTimer timer_;
  StatusLine shown_;
  StatusTone tone_ = StatusTone::WORKING;
  bool drawn_ = false;
  bool dark_palette_ = false;  // the tone's colours were chosen for a dark window
};

}  // namespace kx7
