// View > Traffic: the frames as they cross the line, for a service
// technician.
//
// A window of its own (not modal) with the terminal's traffic ring
// (terminal/traffic.h) as TrafficViewLines lays it out: the time of day (or,
// on the toggle, the time since the start), the decoded frame first and its
// bytes below it in hex with an ASCII column, and each attempt's outcome; it
// opens wide enough that no line runs off its right edge. Pause holds the list while the
// ring goes on filling; Clear empties both; the filter shows the exchanges
// of one command; Save writes the lines shown as a text file. The ring is
// filled only while the window is open, and the list keeps no more lines
// than the ring holds. UI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdint>

#include "terminal/traffic.h"

namespace kx7 {

class CoreFace;

inline constexpr int TRAFFIC_REFRESH_MS = 250;

class TrafficWindow : public QDialog {
  Q_OBJECT

 public:
  TrafficWindow(CoreFace& terminal, QWidget* parent);
  ~TrafficWindow() override;

  // Takes the new entries of the ring into the list (unless paused).
  void Refresh();
  void SetPaused(bool paused);
  void Clear();
  // -1: every command.
  void SetCommandFilter(int command);
  // The time of day (CLOCK, the default) or the time since the start.
  void SetTimeShown(TrafficTime time);
  // Writes the lines shown; an empty string or what went wrong.
  QString SaveTo(const QString& path) const;

  [[nodiscard]] QPlainTextEdit* List() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool Shows(const TrafficEntry& entry) const;
  void AddLines(const TrafficEntry& entry, QStringList& lines) const;
  void Rebuild();
  void AskAndSave();

  CoreFace& terminal_;
  QPlainTextEdit* list_;
  QPushButton* pause_;
  QComboBox* filter_;
  QCheckBox* since_start_;
  QTimer timer_;
  std::uint64_t last_sequence_ = 0;  // the last ring entry the list has seen
  int command_filter_ = -1;
  bool paused_ = false;
  TrafficTime time_ = TrafficTime::CLOCK;
};

}  // namespace kx7
