// The main window "TVR-KX7 Simulation V1.54": a fixed-size window with the
// menu "&File" > "&COM..." and "&?" > "Inf&o...", and the terminal's face as
// its client area.
//
// It owns the start-up and the shut-down of every other layer: creation
// resets and opens the settings, empties the interface list, starts the tick
// and the terminal core's worker; closing saves the settings, stops the
// worker and closes what is still open. Qt types only; UI thread only.
#pragma once

#include <QMainWindow>

#include <functional>

namespace kx7 {

class TerminalFace;

// The terminal core as the window drives it; tests replace it.
struct TerminalControl {
  std::function<void()> start;         // start the worker thread
  std::function<void()> shutdown;      // stop, cancel, join, close what is open
  std::function<void()> port_changed;  // the port dialog's OK
};
TerminalControl RealTerminal();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(TerminalControl terminal = RealTerminal());
  ~MainWindow() override;

  [[nodiscard]] TerminalFace* Face() const { return face_; }
  void OpenPortDialog();
  void OpenAboutDialog();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Shutdown();

  TerminalControl terminal_;
  TerminalFace* face_;
  bool shut_down_ = false;
};

}  // namespace kx7
