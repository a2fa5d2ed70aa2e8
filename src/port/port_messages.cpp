#include "port/port_messages.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "port/port_names.h"

namespace kx7 {
namespace {

// What the user can do, for each reason a technician meets; {com} is the
// port's name, {conf} the path of ports.conf.
constexpr std::string_view kJoinDialout =
    "Add yourself to the 'dialout' group (sudo usermod -aG dialout $USER) and log in again, or "
    "pick another port in File > COM...";
constexpr std::string_view kConnectOrMap =
    "Connect the adapter, map {com} to its device in {conf} (a line such as "
    "\"{com} = /dev/ttyUSB0\"), or pick another port in File > COM...";
constexpr std::string_view kCloseOther =
    "Another program is using it: close that program, or pick another port in File > COM...";
constexpr std::string_view kInUse =
    "Another program is using it: a serial tool, or a shell or program whose terminal it is (a "
    "pseudo-terminal's number passes on once its program ends). Close that program, map {com} "
    "in {conf} to a path that lasts only as long as its controller (kx7-controller --link "
    "PATH), or pick another port in File > COM...";
constexpr std::string_view kNotSerial =
    "It is not a serial device: correct the line for {com} in {conf}, or pick another port in "
    "File > COM...";
constexpr std::string_view kPickAnother = "Pick another port in File > COM...";
constexpr std::string_view kCheckPath =
    "Connect the adapter and check the device path, or pick another port in File > COM...";

struct OpenHint {
  int error;
  std::string_view text;
};

constexpr std::array<OpenHint, 8> kOpenHints{{
    {EACCES, kJoinDialout},
    {EPERM, kJoinDialout},
    {ENOENT, kConnectOrMap},
    {ENODEV, kConnectOrMap},
    {ENXIO, kConnectOrMap},
    {EBUSY, kInUse},
    {EWOULDBLOCK, kCloseOther},  // flock(): root's second open
    {ENOTTY, kNotSerial},
}};

void ReplaceAll(std::string* text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text->find(placeholder); at != std::string::npos;
       at = text->find(placeholder, at + value.size())) {
    text->replace(at, placeholder.size(), value);
  }
}

std::string Hint(const std::string& port_name, int error) {
  std::string hint(kPickAnother);
  for (const OpenHint& entry : kOpenHints) {
    if (entry.error == error) hint = entry.text;
  }
  // {com} first: the name of ports.conf's folder is the user's own text.
  ReplaceAll(&hint, "{com}", port_name);
  const std::string conf = PortsConfPath();
  ReplaceAll(&hint, "{conf}", conf.empty() ? std::string("ports.conf") : conf);
  return hint;
}

// The port dialog's last port.
constexpr long kHighestComPort = 24;

// The first port number that stands for `path`, or 0.
long PortNumberOfPath(const std::string& path) {
  for (long number = 1; number <= kHighestComPort; ++number) {
    if (ResolvePortPath(number) == path) return number;
  }
  return 0;
}

}  // namespace

std::string PortOpenFailureText(long number, const std::string& path, int error) {
  return "cannot open " + path + " (COM" + std::to_string(number) + "): " + ErrorText(error) +
         ". " + Hint("COM" + std::to_string(number), error);
}

std::string PortOpenFailureText(const std::string& path, int error) {
  const long number = PortNumberOfPath(path);
  if (number != 0) return PortOpenFailureText(number, path, error);
  // No COM port stands for it: advice that names a COM port does not fit. A
  // missing device is checked by its path; other advice speaks of "the port".
  std::string hint = Hint("{com}", error);
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    hint = kCheckPath;
  } else {
    ReplaceAll(&hint, "{com}", "the port");
  }
  return "cannot open " + path + ": " + ErrorText(error) + ". " + hint;
}

template <class MakeText>
void PortOpenReporter::ReportWith(long number, const std::string& path, int error,
                                  MakeText make_text) {
  // Built before the lock: it may read the environment and ports.conf.
  const std::string text = error == 0 ? std::string() : make_text();
  const std::lock_guard lock(mutex_);
  if (error == 0) {
    written_ = false;
    return;
  }
  if (written_ && number_ == number && path_ == path && error_ == error) return;
  ReportLine(text);
  written_ = true;
  number_ = number;
  path_ = path;
  error_ = error;
}

void PortOpenReporter::Report(long number, const std::string& path, int error) {
  ReportWith(number, path, error, [&] { return PortOpenFailureText(number, path, error); });
}

void PortOpenReporter::Report(const std::string& path, int error) {
  ReportWith(0, path, error, [&] { return PortOpenFailureText(path, error); });
}

}  // namespace kx7
