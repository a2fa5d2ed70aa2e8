#include "port/ports_conf_edit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string_view>

#include "base/file_access.h"
#include "base/report.h"
#include "base/unique_fd.h"
#include "port/port_names.h"
#include "port/port_target.h"

namespace kx7 {
namespace {

// The same bound as the reader's: anything larger is not a ports file.
constexpr std::size_t MAX_PORTS_CONF_BYTES = 64 * 1024;

// The name of the temporary files (".ports.conf.XXXXXX"), whatever the
// file's own name.
constexpr std::string_view PORTS_CONF_NAME = "ports.conf";
// How long a store waits for another one's.
constexpr int LOCK_WAIT_MS = 5000;

// flock() on the folder: the file itself is replaced by each store, so a
// lock on it would not outlive the rename.
int LockFolder(int folder) {
  for (int waited = 0;; waited += 10) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= LOCK_WAIT_MS) return errno;
    ::usleep(10 * 1000);
  }
}

Outcome Fail(int code, std::string text) {
  return Outcome::Failed(ErrnoCode(code), std::move(text));
}

int ReadWhole(int fd, std::string* text) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text->append(chunk, static_cast<std::size_t>(got));
      if (text->size() > MAX_PORTS_CONF_BYTES) return EFBIG;
      continue;
    }
    if (got == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::string WithPortTarget(std::string_view conf_text, long number, const std::string& target) {
  const std::string line = "COM" + std::to_string(number) + " = " + target;
  std::string out;
  bool replaced = false;
  while (!conf_text.empty()) {
    const std::size_t end = conf_text.find('\n');
    const std::string_view current = conf_text.substr(0, end);
    const bool has_newline = end != std::string_view::npos;
    conf_text.remove_prefix(has_newline ? end + 1 : conf_text.size());
    // The first line of the port is the one that counts; later ones are
    // skipped by the reader and stay as they are.
    if (!replaced && PortsConfLineNumber(current) == number) {
      out += line;
      if (const std::size_t hash = current.find('#'); hash != std::string_view::npos) {
        out += "  ";
        out += current.substr(hash);
      }
      replaced = true;
    } else {
      out += current;
    }
    if (has_newline) out += '\n';
  }
  if (!replaced) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line + '\n';
  }
  return out;
}

Outcome StorePortTarget(const std::string& path, long number, const std::string& target) {
  if (number < 1) return Fail(EINVAL, "COM" + std::to_string(number) + " is no port");
  if (const Result<PortTargetParts> parsed = ParsePortTarget(target); !parsed.ok()) {
    return Fail(EINVAL, parsed.text);
  }
  if (target.find_first_of("#\n\r") != std::string::npos) {
    return Fail(EINVAL, "\"" + target +
                            "\": a target in ports.conf cannot hold '#' or a "
                            "line break");
  }
  // Follow a symlink to the file it names: that file is the user's.
  std::string real = path;
  if (char resolved[PATH_MAX]; ::realpath(path.c_str(), resolved) != nullptr) real = resolved;

  const std::string folder = FolderOf(real);
  // One writer at a time, from the read to the rename: two windows storing
  // COM1 and COM2 at once each keep the other's change.
  UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.IsOpen()) {
    const int failed = errno;
    return Fail(failed, "cannot write in " + folder + ": " + ErrorText(failed) +
                            "; check that the folder exists and is yours");
  }
  if (const int failed = LockFolder(lock.Get()); failed != 0) {
    return Fail(failed, real + " is being changed by another program for longer than " +
                            std::to_string(LOCK_WAIT_MS / 1000) + " s; try again");
  }
  RemoveStaleTemporaries(folder, std::string(PORTS_CONF_NAME), MAX_PORTS_CONF_BYTES,
                         std::chrono::system_clock::now());

  std::string text;
  mode_t mode = 0600;
  UniqueFd old(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (old.IsOpen()) {
    struct stat facts {};
    if (::fstat(old.Get(), &facts) != 0) return Fail(errno, "cannot read " + real);
    if (!S_ISREG(facts.st_mode)) {
      return Fail(EINVAL, real +
                              " is not a regular file: it is left alone; move it away "
                              "and try again");
    }
    mode = facts.st_mode & 07777;
    if (const int failed = ReadWhole(old.Get(), &text); failed != 0) {
      return Fail(failed, "cannot read " + real + ": " + ErrorText(failed));
    }
  } else if (errno != ENOENT) {
    const int failed = errno;
    return Fail(failed, "cannot read " + real + ": " + ErrorText(failed));
  }
  const std::string updated = WithPortTarget(text, number, target);

  FileReplacement next(real, PORTS_CONF_NAME);
  if (next.error()) {
    return Fail(next.error().value(), "cannot write in " + folder + ": " +
                                          ErrorText(next.error().value()) +
                                          "; check that the folder exists and is yours");
  }
  std::error_code failed = next.SetMode(mode);
  if (!failed) failed = next.Write(updated);
  if (!failed) failed = next.Sync();
  if (!failed) failed = next.Close();
  if (!failed) failed = next.Replace();
  if (failed)
    return Fail(failed.value(), "cannot write " + real + ": " + ErrorText(failed.value()));
  next.SyncFolder();
  return {};
}

}  // namespace kx7
