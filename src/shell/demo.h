// The demo: a virtual controller on a new pseudo-terminal, with the terminal
// pointed at it for this run only.
//
// Starts kx7-controller as a child process and waits for the device path it
// prints; the composition root makes that path the terminal's device for the
// run (TerminalCore::SetDeviceOverride), the user's ports.conf is not
// touched. The controller is stopped when the demo object goes away. Qt types
// only; UI thread only.
#pragma once

#include <QProcess>
#include <QString>

#include <string>

namespace kx7 {

class DemoController {
 public:
  DemoController() = default;
  ~DemoController();
  DemoController(const DemoController&) = delete;
  DemoController& operator=(const DemoController&) = delete;

  // Starts the controller for the given station at the given rate; an
  // empty text on success, else what went wrong and what to do.
  QString Start(int station_id, int baud);
  // The controller's device once Start() succeeded.
  const std::string& Device() const { return device_; }

 private:
  QProcess process_;
  std::string device_;
};

// Where the controller program is: $KX7_CONTROLLER, next to this program, in
// the build tree beside it, or on the PATH.
QString FindControllerProgram();

}  // namespace kx7
