// The demo's virtual controller as a child process, without any toolkit:
// the one launcher of both front ends (kx7sim --demo and File > Start demo
// controller, kx7-term --demo).
//
// Starts kx7-controller on a new pseudo-terminal with the station and rate
// the terminal will use, waits for the device path it writes to its
// --path-file, and stops it again. The child is told to end with this
// process (PR_SET_PDEATHSIG), so a killed front end leaves no controller
// behind; it runs in a process group of its own, so the signals of the
// user's terminal (Ctrl+C) reach the front end alone, which stops it. It does not touch ports.conf
// or the settings: the caller points its port at Device().
//
// Threading: one thread starts and stops it. Start() forks; the child calls
// only async-signal-safe functions before exec, so other threads may run
// meanwhile. The parent-death signal follows the thread that forked: start
// it on the thread that lives as long as the program (the main thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "base/result.h"

namespace kx7 {

struct ControllerLaunch {
  std::string program_folder;  // the running program's folder, searched first
  std::uint8_t station = 0;
  std::int32_t baud = 9600;
};

// Where kx7-controller is: $KX7_CONTROLLER, `program_folder`/kx7-controller,
// `program_folder`/../controller/kx7-controller (the build tree), then the
// PATH. Empty when none is an executable file.
std::string FindControllerProgram(const std::string& program_folder);

// The folder the running program lies in (from /proc/self/exe), or empty.
std::string RunningProgramFolder();

class ControllerProcess {
 public:
  ControllerProcess() = default;
  ~ControllerProcess() { Stop(); }
  ControllerProcess(const ControllerProcess&) = delete;
  ControllerProcess& operator=(const ControllerProcess&) = delete;

  // Starts the controller and waits (up to 5 s) for its device path. A
  // failure's text says what went wrong and what to do.
  Outcome Start(const ControllerLaunch& launch);
  // SIGTERM, then SIGKILL after 2 s; reaps the child and removes the
  // temporary folder. Does nothing when no controller runs.
  void Stop();

  [[nodiscard]] const std::string& Device() const { return device_; }
  // Started and not ended since (an ended child is reaped here).
  [[nodiscard]] bool Running();
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string folder_;  // the temporary folder of the path file
  std::string device_;
};

}  // namespace kx7
