/*
 * Reads a one-line secret from a file and resolves paths named in a configuration. ReadSecretFile
 * opens the path once, checks and reads through that descriptor, closes it, and only then trims
 * and judges the text. PathBeside is independent string work that touches no file.
 */
#include "base/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/report.h"

namespace kx7 {

Result<std::string> ReadSecretFile(const std::string& path, const std::string& what) {
  const auto refused = [](int error, std::string text) {
    return Result<std::string>::Failed(ErrnoCode(error), std::move(text));
  };
  const std::string named = what + " " + path;
  // Non-blocking: a FIFO in its place must not hang the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is copied first, since building the message may change it.
    const int error = errno;
    return refused(error, "cannot read " + named + " (" + ErrorText(error) +
                              "); check the path and that the server's user may read it");
  }
  // The checks are made on the file that was opened, not on the path again.
  struct stat facts {};
  // Failures from here on are stored rather than returned, so that every path reaches the one
  // close() below. A default Result counts as ok, which lets the reading start.
  Result<std::string> read;
  if (::fstat(fd, &facts) != 0) {
    const int error = errno;
    read = refused(error, "cannot read " + named + " (" + ErrorText(error) + ")");
  } else if (!S_ISREG(facts.st_mode)) {
    read = refused(EINVAL, named + " is no regular file; put the secret in a file of its own");
  } else if ((facts.st_mode & 077) != 0) {
    // Any group or other bit leads here: 0640 & 077 is 040, while 0600 gives 0. Four octal digits
    // and the terminator fit the buffer.
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(facts.st_mode & 07777));
    read = refused(EACCES, named + " may be read by others (mode " + mode.data() +
                               "); make it private: chmod 600 " + path);
  } else if (static_cast<std::size_t>(facts.st_size) > SECRET_FILE_LARGEST) {
    read = refused(EFBIG, named + " is larger than " + std::to_string(SECRET_FILE_LARGEST) +
                              " bytes; it should hold the secret on one line");
  }
  std::string content;
  if (read.ok()) {
    std::array<char, SECRET_FILE_LARGEST + 1> buffer{};
    ssize_t got = 0;
    while (content.size() <= SECRET_FILE_LARGEST) {
      got = ::read(fd, buffer.data(), buffer.size());
      // An interrupted read adds nothing to content, so the loop condition still holds and the
      // read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (got < 0) {
      const int error = errno;
      read = refused(error, "cannot read " + named + " (" + ErrorText(error) + ")");
    }
    // The size is checked again because the file may have grown since fstat. Trailing white space
    // counts towards the limit.
    if (content.size() > SECRET_FILE_LARGEST) {
      read = refused(EFBIG,
                     named + " is larger than " + std::to_string(SECRET_FILE_LARGEST) + " bytes");
    }
  }
  ::close(fd);
  if (!read.ok()) return read;
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r' ||
                              content.back() == ' ' || content.back() == '\t')) {
    content.pop_back();
  }
  if (content.empty()) return refused(EINVAL, named + " is empty; write the secret into it");
  if (content.find('\n') != std::string::npos) {
    return refused(EINVAL, named + " holds more than one line; it should hold the secret alone");
  }
  return Result<std::string>::Of(std::move(content));
}

// "/etc/app/main.conf" with "token" gives "/etc/app/token"; a `file` without a slash leaves the
// path as it is.
std::string PathBeside(const std::string& file, const std::string& path) {
  if (path.empty() || path.front() == '/' || file.empty()) return path;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

}  // namespace kx7
