// The main window "TVR-KX7 Simulation V1.54": a fixed-size window with the
// menu "&File" > "&COM..." and "&?" > "Inf&o...", and the terminal's face as
// its client area; under it the status bar of the line (the window grows by
// the bar, the client area keeps its size).
//
// It is handed the terminal the composition root (main) has built, with its
// settings already loaded: creation starts the tick and, unless told not to,
// the terminal core's worker; closing saves the settings, stops the worker
// and closes what is still open. File > Start demo controller starts the
// virtual controller (the launcher --demo uses) and makes its line this
// run's device; a second click, or closing the window, stops it and the
// terminal goes back to the port the settings name. UI thread only.
#pragma once

#include <QMainWindow>

#include <memory>

#include "terminal/controller_launcher.h"

class QAction;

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
  // `demo`: a demo controller already started for this run (--demo), whose
  // device the terminal's core already has as this run's device.
  explicit MainWindow(CoreFace& terminal, CoreStart start = CoreStart::WITH_WORKER,
                      std::unique_ptr<ControllerProcess> demo = nullptr);
  ~MainWindow() override;

  [[nodiscard]] TerminalFace* Face() const { return face_; }
  void OpenPortDialog();
  void OpenAboutDialog();
  // View > Traffic: shows the traffic window (made on first use) and raises it.
  TrafficWindow* OpenTrafficWindow();
  [[nodiscard]] StatusBar* Status() const { return status_bar_; }
  // Starts the terminal core's worker (the constructor does with
  // WITH_WORKER); says on standard error when it cannot.
  void StartWorker();

  // File > Start demo controller: starts the virtual controller for the
  // settings' station and rate and connects to it; an empty text, or what
  // went wrong and what to do.
  QString StartDemo();
  // Stops it; the terminal connects to the settings' port again.
  void StopDemo();
  [[nodiscard]] bool DemoRunning() const;
  [[nodiscard]] QAction* DemoAction() const { return demo_action_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Shutdown();
  void ToggleDemo();
  void ShowDemoState();

  CoreFace& terminal_;
  TerminalFace* face_;
  StatusBar* status_bar_;
  TrafficWindow* traffic_ = nullptr;
  std::unique_ptr<ControllerProcess> demo_;
  QAction* demo_action_ = nullptr;
  bool shut_down_ = false;
};

}  // namespace kx7
