/*
 * Finds the session that holds a terminal, asking the kernel first and then searching the process
 * list. SessionOfTerminal() returns tcgetsid()'s answer when there is one; otherwise it takes the
 * device number from fstat() and compares it with the terminal in each process's stat file,
 * stopping at the first match. A result of 0 also covers a descriptor that is no character device
 * and a process folder that cannot be opened.
 */
#include "port/terminal_in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace kx7 {
namespace {

// /proc/PID/stat after the command's closing parenthesis: state, ppid,
// pgrp, session, tty_nr.
constexpr int SESSION_FIELD = 3;
// Fields count from 0 after the parenthesis: in ") S 1 200 200 34819" field 3 is the session 200
// and field 4 the terminal 34819.
constexpr int TTY_FIELD = 4;

struct ProcessTerminal {
  pid_t session = 0;
  long tty = 0;  // the kernel's encoding of the device number; 0: none
};

// Returns false when the file cannot be read, as when the process ended after its folder was
// listed. *out may then be partly filled.
bool ReadProcessTerminal(const std::string& stat_path, ProcessTerminal* out) {
  // A stat line is a few hundred bytes; what is cut off here is never needed.
  std::array<char, 1024> buffer{};
  const UniqueFd file(::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return false;
  const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
  if (got <= 0) return false;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  // The command may hold spaces and parentheses; the last ')' ends it.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  const char* at = text.data() + close + 1;
  const char* end = text.data() + text.size();
  for (int field = 0; field <= TTY_FIELD; ++field) {
    while (at < end && *at == ' ') ++at;
    const char* token = at;
    while (at < end && *at != ' ') ++at;
    long value = 0;
    if (field == SESSION_FIELD || field == TTY_FIELD) {
      // A line that ends too soon leaves an empty token, which from_chars() rejects, so a short
      // read is not taken for "no terminal".
      if (std::from_chars(token, at, value).ec != std::errc{}) return false;
      if (field == SESSION_FIELD) out->session = static_cast<pid_t>(value);
      if (field == TTY_FIELD) out->tty = value;
    }
  }
  return true;
}

// The kernel's tty_nr: minor bits 0-7 and 20-31, major bits 8-19.
bool SameDevice(long tty, dev_t device) {
  // For 34819, 34819 >> 8 gives major 136 and the low byte minor 3. Minor bits from 20 up move
  // down by 12 to sit above the low eight: 1 << 20 becomes 256.
  const auto value = static_cast<unsigned long>(tty);
  const unsigned long major_number = (value >> 8) & 0xFFF;
  const unsigned long minor_number = (value & 0xFF) | ((value >> 12) & 0xFFF00);
  return major_number == major(device) && minor_number == minor(device);
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
  }
  return true;
}

// Lets the unique_ptr close the folder on each return out of the search.
struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

pid_t SessionOfTerminal(int fd, std::string_view proc) {
  if (const pid_t own = ::tcgetsid(fd); own > 0) return own;
  struct stat facts {};
  // st_rdev names a device only for device files, so other files stop here.
  if (::fstat(fd, &facts) != 0 || !S_ISCHR(facts.st_mode)) return 0;
  const std::string root(proc);
  const std::unique_ptr<DIR, FolderCloser> processes(::opendir(root.c_str()));
  if (processes == nullptr) return 0;
  while (const dirent* entry = ::readdir(processes.get())) {
    // The folder also lists entries that are no processes, such as "meminfo".
    if (!IsNumber(entry->d_name)) continue;
    ProcessTerminal terminal;
    if (!ReadProcessTerminal(root + "/" + entry->d_name + "/stat", &terminal)) continue;
    if (terminal.tty != 0 && SameDevice(terminal.tty, facts.st_rdev)) {
      // A match must not return 0, which means nobody's; 1 stands in when the session number is
      // not positive.
      return terminal.session > 0 ? terminal.session : 1;
    }
  }
  return 0;
}

}  // namespace kx7
