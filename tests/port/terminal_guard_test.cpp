// The port never takes over a terminal someone works in, and gives a device
// back with the line settings it had.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "base/report.h"
#include "link/port_messages.h"
#include "port/port_names.h"
#include "port/posix_port.h"
#include "port/pty_pair.h"
#include "port/terminal_in_use.h"

namespace kx7 {
namespace {

using test::OpenPtyPair;
using test::PtyPair;

// A child that makes the pty its controlling terminal, as a shell in a
// terminal window does, and waits to be ended.
class ShellOnPty {
 public:
  // Returns once the child has reported over the pipe, so a test can ask for the terminal's
  // session straight away without polling.
  explicit ShellOnPty(const std::string& slave_path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    // The child leaves through _exit(), so it neither runs the test program's exit handlers nor
    // flushes its buffered output a second time.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::setsid();
      // Only a session leader can take a controlling terminal, so setsid() has to come before
      // this.
      const int fd = ::open(slave_path.c_str(), O_RDWR);  // without O_NOCTTY
      const char ok = fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 'n';
    // If the child dies before it writes, the read returns 0 instead of blocking, because the
    // parent has already closed its own write end.
    started_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  // Ends the child also when a failed ASSERT leaves the test early.
  ~ShellOnPty() { End(); }
  // A copy would signal and wait for the same child twice.
  ShellOnPty(const ShellOnPty&) = delete;
  ShellOnPty& operator=(const ShellOnPty&) = delete;

  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }
  void End() {
    // Without this check, kill() with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Once waited for, the number can be given to another process, so a second End() must not use
    // it.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST(TerminalGuardTest, AShellsTerminalIsRefusedAndFreeOnceTheShellIsGone) {
  PtyPair pty;
  ASSERT_EQ(OpenPtyPair(&pty), 0);
  // The harness opens the slave with O_NOCTTY, so the pty belongs to no session yet.
  EXPECT_EQ(SessionOfTerminal(pty.slave.Get()), 0);
  ShellOnPty shell(pty.slave_path);
  ASSERT_TRUE(shell.Started());

  // setsid() makes the child's pid the session's id.
  EXPECT_EQ(SessionOfTerminal(pty.slave.Get()), shell.Pid());
  CancelEvent cancel;
  const PortOpenResult refused = PosixPortOpener().Open(pty.slave_path, cancel);
  EXPECT_EQ(refused.error, std::errc::device_or_resource_busy);
  EXPECT_EQ(refused.port, nullptr);
  // Nothing was changed on the shell's terminal.
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty.slave.Get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_NE(PortOpenFailureText(PortNames(""), 1, pty.slave_path, ErrnoCode(EBUSY))
                .find("a shell or program whose terminal"),
            std::string::npos);

  shell.End();
  // End() has waited for the child, so its session is gone by now.
  EXPECT_EQ(SessionOfTerminal(pty.slave.Get()), 0);
  EXPECT_EQ(PosixPortOpener().Open(pty.slave_path, cancel).error, std::error_code());
}

TEST(TerminalGuardTest, CloseRestoresTheLineSettingsOfTheOpen) {
  PtyPair pty;
  ASSERT_EQ(OpenPtyPair(&pty), 0);
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty.slave.Get(), &cooked), 0);
  // These are flags a raw line has off, and 2400 differs from the 19200 set below, so a missing
  // restore would show.
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST;
  ASSERT_EQ(::cfsetspeed(&cooked, B2400), 0);
  // Settings belong to the terminal, not to a descriptor, so the port finds these on its own open.
  ASSERT_EQ(::tcsetattr(pty.slave.Get(), TCSANOW, &cooked), 0);

  CancelEvent cancel;
  PortOpenResult opened = PosixPortOpener().Open(pty.slave_path, cancel);
  ASSERT_EQ(opened.error, std::error_code());
  const std::unique_ptr<Port> port = std::move(opened.port);
  ASSERT_EQ(port->Configure(19200), std::error_code());
  termios raw{};
  ASSERT_EQ(::tcgetattr(pty.slave.Get(), &raw), 0);
  // Without this, the test would also pass if Configure() left the line alone.
  ASSERT_EQ(raw.c_lflag & ICANON, 0U);  // the port did change them
  ASSERT_EQ(port->Close(), std::error_code());

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave.Get(), &after), 0);
  // Only the bits set above are compared; the casts match the unsigned type of the field.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(after.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B2400));
}

}  // namespace
}  // namespace kx7
