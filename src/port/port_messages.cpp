#include "port/port_messages.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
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

std::string Hint(long number, int error) {
  std::string hint(kPickAnother);
  for (const OpenHint& entry : kOpenHints) {
    if (entry.error == error) hint = entry.text;
  }
  // {com} first: the name of ports.conf's folder is the user's own text.
  ReplaceAll(&hint, "{com}", "COM" + std::to_string(number));
  const std::string conf = PortsConfPath();
  ReplaceAll(&hint, "{conf}", conf.empty() ? std::string("ports.conf") : conf);
  return hint;
}

struct Messages {
  std::mutex mutex;
  std::ostream* stream = nullptr;     // guarded by mutex; null: std::cerr
  bool open_failure_written = false;  // guarded by mutex, with the three below
  long failed_number = 0;
  std::string failed_path;
  int failed_error = 0;
};

Messages& TheMessages() {
  static Messages messages;
  return messages;
}

void WriteLocked(Messages& messages, std::string_view text) {
  std::ostream& out = messages.stream != nullptr ? *messages.stream : std::cerr;
  out << "kx7sim: " << text << '\n' << std::flush;
}

}  // namespace

void SetPortMessageStream(std::ostream* stream) {
  Messages& messages = TheMessages();
  const std::lock_guard lock(messages.mutex);
  messages.stream = stream;
}

void WritePortMessage(std::string_view text) {
  Messages& messages = TheMessages();
  const std::lock_guard lock(messages.mutex);
  WriteLocked(messages, text);
}

std::string ErrorText(int error) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r: thread-safe, returns the text (in `buffer` or static).
  return ::strerror_r(error, buffer.data(), buffer.size());
}

std::string PortOpenFailureText(long number, const std::string& path, int error) {
  return "cannot open " + path + " (COM" + std::to_string(number) + "): " + ErrorText(error) +
         ". " + Hint(number, error);
}

void ReportPortOpenResult(long number, const std::string& path, int error) {
  // Built before the lock: it may read the environment and ports.conf's name.
  const std::string text = error == 0 ? std::string() : PortOpenFailureText(number, path, error);
  Messages& messages = TheMessages();
  const std::lock_guard lock(messages.mutex);
  if (error == 0) {
    messages.open_failure_written = false;
    return;
  }
  if (messages.open_failure_written && messages.failed_number == number &&
      messages.failed_path == path && messages.failed_error == error) {
    return;
  }
  WriteLocked(messages, text);
  messages.open_failure_written = true;
  messages.failed_number = number;
  messages.failed_path = path;
  messages.failed_error = error;
}

}  // namespace kx7
