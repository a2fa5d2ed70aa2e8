// The demo: a virtual controller on a new pseudo-terminal, with the terminal
// pointed at it for this run only.
//
// Starts kx7-controller as a child process and waits for the device path it
// prints; the composition root makes that path the terminal's device for the
// run (TerminalCore::SetDeviceOverride), the user's ports.conf is not
// touched. The controller is stopped when the demo object goes away. Qt types
// only; UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace kx7 {

class DemoController {
 public:
  DemoController() = default;
  ~DemoController();
  DemoController(const DemoController&) = delete;
  DemoController& operator=(const DemoController&) = delete;

  // Starts the controller for the given station at the given rate and
  // returns at once, so the window can be built while the controller comes
  // up; an empty text on success, else what went wrong and what to do.
  QString Launch(int station_id, int baud);
  // Whether the launched controller has told its device yet, without
  // waiting: READY (Device() holds it), WAITING, or FAILED with *failure
  // saying what went wrong (it could not start, stopped, or told nothing
  // within 5 s).
  enum class Progress { WAITING, READY, FAILED };
  Progress Poll(QString* failure);
  // Waits until the launched controller tells its device; an empty text on
  // success, else what went wrong.
  QString WaitForDevice();
  // How long to wait before the next Poll: a millisecond at first (the
  // controller takes a few), longer once it is slow.
  [[nodiscard]] int PollStepMs() const;
  // Launch and WaitForDevice.
  QString Start(int station_id, int baud);
  // The controller's device once Start() succeeded.
  const std::string& Device() const { return device_; }

 private:
  QProcess process_;
  QString program_;
  QElapsedTimer since_launch_;
  std::unique_ptr<QTemporaryDir> folder_;  // holds the path file until the device is known
  std::string device_;
};

// Where the controller program is: $KX7_CONTROLLER, next to this program, in
// the build tree beside it, or on the PATH.
QString FindControllerProgram();

}  // namespace kx7
