// The status bar under the terminal's picture: the port, the state of the
// line in words, and the traffic while connected or what to do about the
// state (terminal/status_line.h makes the text), with stale data shown so
// that nobody overlooks it (white on red, bold). The bar has the desktop's
// colours; the tones' colours are chosen to read on its window colour,
// light or dark.
//
// It polls the terminal's report four times a second, and redraws only when
// the text or its tone changed. Its height holds three whole lines of the
// label's font at every zoom and font size, and of its bold face too from
// the first time stale data shows (the bar may then grow by the pixel or
// so a taller bold face needs, once), so the window above keeps its size
// whatever the bar says after that; a line too long for
// the width is cut with "..." and shown whole in the tool tip. A click opens
// the details: everything the bar knows and the messages the terminal said
// about its line, in a text that can be selected and copied. UI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "terminal/status_line.h"

class QPlainTextEdit;

namespace kx7 {

class CoreFace;

inline constexpr int STATUS_REFRESH_MS = 250;
inline constexpr int STATUS_LINES = 3;

// The details of the line: the status and the recent messages, selectable,
// with a button that copies them all.
class StatusDetails : public QDialog {
  Q_OBJECT

 public:
  explicit StatusDetails(QWidget* parent);
  void ShowText(const QString& text);
  [[nodiscard]] QPlainTextEdit* Text() const { return text_; }
  // Puts the whole text on the clipboard.
  void Copy();

 private:
  QPlainTextEdit* text_;
};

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
  // What the details show now: the status and the messages said.
  [[nodiscard]] QString DetailsText() const;
  // Opens (or raises) the details; a click on the bar does this.
  StatusDetails* OpenDetails();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The desktop's palette (light to dark), font or style changed: the tones
  // and the height follow.
  void changeEvent(QEvent* event) override;

 private:
  void Draw();
  // Three whole lines of the label's font, whatever the style gives it
  // (and of its bold face once stale data has shown).
  void FitHeight();

  CoreFace& terminal_;
  StatusLineMaker maker_;
  QLabel* label_;
  QTimer timer_;
  StatusLine shown_;
  StatusTone tone_ = StatusTone::WORKING;
  bool styled_ = false;  // the tone's palette and font are set
  bool drawn_ = false;
  bool bold_measured_ = false;  // stale data has shown: the height holds its bold face
  StatusDetails* details_ = nullptr;
  bool dark_palette_ = false;  // the tone's colours were chosen for a dark window
};

}  // namespace kx7
