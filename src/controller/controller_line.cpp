/*
 * Opens, sets up, re-rates and closes the controller's end of the line through termios. Both open
 * functions work on local descriptors and move them into the ControllerLine only after the last
 * step that can fail, which is why a failed open leaves the record alone. From then on `is_pty`
 * decides the path: a pseudo-terminal is looked at through `pty_slave`, while a device is drained
 * and reprogrammed through `fd`. When the last bytes matter, LineLetTerminalRead has to run before
 * LineClose.
 */
#include "controller/controller_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/baud_rates.h"
#include "base/report.h"

namespace kx7 {
namespace {

// Raw 8N1, receiver on, modem lines ignored, no flow control, reads that
// never wait (the controller polls), at `rate`.
int ConfigureRaw(int fd, std::int32_t rate) {
  // Returns 0 or an errno value. It starts from the present settings, so flags not touched here
  // keep their state.
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return errno;
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw sets eight data bits and no parity but leaves the stop bits, CRTSCTS, IXOFF and
  // IXANY alone, so they are cleared by hand.
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once, with 0 bytes when none wait.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  const speed_t speed = SpeedOfBaud(rate);
  // These calls only change the local structure; the line itself changes at tcsetattr.
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) return errno;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return errno;
  return 0;
}

Outcome Failed(int code, std::string text) {
  return Outcome::Failed(ErrnoCode(code), std::move(text));
}

}  // namespace

Outcome LineOpenPty(ControllerLine& line, std::int32_t rate) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master.IsOpen() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
    // errno is copied first, because building the message may call functions that overwrite it.
    const int code = errno;
    return Failed(code, "cannot make a pseudo-terminal: " + ErrorText(code) +
                            " (is /dev/pts mounted? is the limit in /proc/sys/kernel/pty/max "
                            "reached?)");
  }
  char name[128];
  if (::ptsname_r(master.Get(), name, sizeof name) != 0) {
    const int code = errno;
    return Failed(code, "cannot name the pseudo-terminal: " + ErrorText(code));
  }
  // The slave can be opened only after unlockpt. O_NOCTTY keeps it from becoming the process's
  // controlling terminal.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.IsOpen()) {
    const int code = errno;
    return Failed(code, std::string("cannot open ") + name + ": " + ErrorText(code));
  }
  // Raw from the start: a tool that opens the device without setting it up
  // sees the bytes as they are, and no echo goes back to the controller.
  if (const int code = ConfigureRaw(slave.Get(), rate); code != 0) {
    return Failed(code, std::string("cannot set up ") + name + ": " + ErrorText(code));
  }
  line.fd = std::move(master);
  line.pty_slave = std::move(slave);
  line.path = name;
  line.is_pty = true;
  line.rate = rate;
  return {};
}

Outcome LineOpenSerial(ControllerLine& line, const std::string& path, std::int32_t rate) {
  UniqueFd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.IsOpen()) {
    const int code = errno;
    return Failed(
        code,
        "cannot open " + path + ": " + ErrorText(code) +
            (code == EACCES ? " (add your user to the dialout group, then log in again)" : ""));
  }
  if (::isatty(device.Get()) == 0) return Failed(ENOTTY, path + " is not a serial device");
  // Two guards are needed: flock turns away programs that also take the lock, TIOCEXCL makes later
  // opens by ordinary users fail. LOCK_NB reports a held lock as EWOULDBLOCK instead of waiting.
  if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(device.Get(), TIOCEXCL) != 0) {
    const int code = errno;
    return Failed(code, "cannot have " + path + " to itself: " + ErrorText(code) +
                            (code == EWOULDBLOCK ? " (another program holds it)" : ""));
  }
  if (const int code = ConfigureRaw(device.Get(), rate); code != 0) {
    return Failed(code, "cannot set up " + path + " at " + std::to_string(rate) +
                            " baud: " + ErrorText(code));
  }
  ::tcflush(device.Get(), TCIOFLUSH);
  line.fd = std::move(device);
  line.pty_slave.Reset();
  line.path = path;
  line.is_pty = false;
  line.rate = rate;
  return {};
}

// Every descriptor of a slave shares one set of terminal settings, so the controller's own shows
// what the terminal set. The result is 0 when they cannot be read.
std::int32_t LineTerminalRate(const ControllerLine& line) {
  if (!line.is_pty) return line.rate;
  termios settings{};
  if (::tcgetattr(line.pty_slave.Get(), &settings) != 0) return 0;
  return BaudOfSpeed(::cfgetospeed(&settings));
}

// A device is drained before the change because TCSANOW acts at once, and bytes still queued would
// leave at the new rate.
std::error_code LineSetRate(ControllerLine& line, std::int32_t rate) {
  line.rate = rate;
  if (line.is_pty) return {};
  ::tcdrain(line.fd.Get());
  termios settings{};
  if (::tcgetattr(line.fd.Get(), &settings) != 0) return ErrnoCode(errno);
  const speed_t speed = SpeedOfBaud(rate);
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
    return ErrnoCode(errno);
  }
  if (::tcsetattr(line.fd.Get(), TCSANOW, &settings) != 0) return ErrnoCode(errno);
  return {};
}

void LineDrain(const ControllerLine& line) {
  if (!line.is_pty && line.fd.IsOpen()) ::tcdrain(line.fd.Get());
}

void LineLetTerminalRead(const ControllerLine& line, int max_ms) {
  if (!line.is_pty) {
    LineDrain(line);
    return;
  }
  // Bytes written to the master reach the slave's queue a moment later (the
  // kernel hands them over asynchronously): let them arrive before looking.
  constexpr int SETTLE_MS = 20;
  constexpr int STEP_MS = 5;
  ::usleep(SETTLE_MS * 1000);
  // With max_ms = 100 the queue is looked at up to 16 times, at 20, 25 and so on to 95 ms.
  for (int waited = SETTLE_MS; waited < max_ms; waited += STEP_MS) {
    int unread = 0;
    // A failed query ends the wait too, as there is then nothing to watch.
    if (::ioctl(line.pty_slave.Get(), FIONREAD, &unread) != 0 || unread == 0) return;
    ::usleep(STEP_MS * 1000);
  }
}

void LineClose(ControllerLine* line) {
  // Exclusive use is given back while the descriptor is still open. A second call skips this,
  // since `fd` is closed by then.
  if (!line->is_pty && line->fd.IsOpen()) ::ioctl(line->fd.Get(), TIOCNXCL);
  line->fd.Reset();
  line->pty_slave.Reset();
}

}  // namespace kx7
