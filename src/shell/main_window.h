// The main window "TVR-KX7 Simulation V1.54": a fixed-size window with the
// menu "&File" > "&COM..." and "&?" > "Inf&o...", and the terminal's face as
// its client area; under it the status bar of the line (the window grows by
// the bar, the client area keeps its size).
//
// It is handed the terminal the composition root (main) has built, with its
// settings already loaded: creation starts the tick and, unless told not to,
// the terminal core's worker; closing saves the settings, stops the worker
// and closes what is still open. UI thread only.
#pragma once

#include <QMainWindow>

namespace kx7 {

class StatusBar;
class CoreFace;
class TerminalFace;
class TrafficWindow;

// Whether the window starts the terminal core's worker (tests drive the
// core themselves).
enum class CoreStart { WITH_WORKER, WITHOUT_WORKER };

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(CoreFace& terminal, CoreStart start = CoreStart::WITH_WORKER);
  ~MainWindow() override;

  [[nodiscard]] TerminalFace* Face() const { return face_; }
  void OpenPortDialog();
  void OpenAboutDialog();
  // View > Traffic: shows the traffic window (made on first use) and raises it.
  TrafficWindow* OpenTrafficWindow();
  [[nodiscard]] StatusBar* Status() const { return status_bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Shutdown();

  CoreFace& terminal_;
  TerminalFace* face_;
  StatusBar* status_bar_;
  TrafficWindow* traffic_ = nullptr;
  bool shut_down_ = false;
};

}  // namespace kx7
