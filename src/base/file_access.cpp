/*
 * Reads, writes and replaces files by path, refusing whatever is not a regular file. A whole write
 * goes to a temporary file beside the target and is renamed over it, so a reader finds the old
 * content or the new, not a part. Opens for streaming and reading check the path first and then
 * the open descriptor, because the path may change between the two. Temporaries that an
 * interrupted write left behind are recognised by their name pattern and removed once old enough.
 * Failures come back as an error code, mostly with a sentence for the user.
 */
#include "base/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report.h"
#include "base/unique_fd.h"

namespace kx7 {
namespace {

std::string KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

std::string NotRegularText(const std::string& path, mode_t mode) {
  const std::string kind = KindName(mode);
  // KindName's fallback already says "not a regular file"; the general sentence would say it
  // twice.
  if (kind == "not a regular file") return path + " is not a regular file; it is left alone";
  return path + " is " + kind + ", not a regular file; it is left alone";
}

// Returns 0 or an errno value. A write may take only part of the bytes, so the rest is offered
// again; a write that takes none counts as EIO, or the loop could spin for ever.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t went = ::write(fd, bytes.data(), bytes.size());
    if (went < 0 && errno == EINTR) continue;
    if (went <= 0) return went < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(went));
  }
  return 0;
}

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread): /proc/self/status's "Umask:" line.
mode_t Umask() {
  constexpr mode_t USUAL = 022;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return USUAL;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return USUAL;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return USUAL;
  // 7 is the length of "\nUmask:". strtoul skips the blank after it and reads octal: "0022" gives
  // 022.
  return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
}

// Matches the pattern FileReplacement makes: for "settings", a name such as ".settings.a1B2c3", 1
// + 8 + 1 + 6 = 16 characters. The length test comes first because the indexing after it relies on
// it.
bool IsTemporaryName(std::string_view name, std::string_view file_name) {
  constexpr std::size_t SUFFIX = 6;
  if (name.size() != 1 + file_name.size() + 1 + SUFFIX) return false;
  if (name[0] != '.' || name.substr(1, file_name.size()) != file_name ||
      name[1 + file_name.size()] != '.') {
    return false;
  }
  for (const char c : name.substr(name.size() - SUFFIX)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

std::size_t RemoveStaleTemporaries(const std::string& folder, const std::string& file_name,
                                   std::size_t max_bytes,
                                   std::chrono::system_clock::time_point now) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folder_fd < 0) return 0;
  DIR* entries = ::fdopendir(folder_fd);
  if (entries == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  // Whole seconds: a file changed in this very second or later stays, since its writer may still
  // be at work.
  const auto oldest_kept = std::chrono::system_clock::to_time_t(now - STALE_TEMPORARY_AGE);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (!IsTemporaryName(entry->d_name, file_name)) continue;
    struct stat facts {};
    if (::fstatat(folder_fd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A matching name is not enough: the entry must also be a regular file of the effective user
    // and no larger than the caller's files can be.
    const bool ours = S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid() &&
                      facts.st_size <= static_cast<off_t>(max_bytes);
    if (!ours || facts.st_mtim.tv_sec >= oldest_kept) continue;
    if (::unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);  // closes folder_fd too
  return removed;
}

// With `follow`, a link is judged by what it points to, and a dangling one counts as MISSING.
// Without it, the link itself is OTHER.
FileCheck CheckFilePath(const std::string& path, bool follow) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return {FileKind::MISSING, {}};
    return {FileKind::OTHER, path + ": " + ErrorText(errno)};
  }
  if (S_ISLNK(facts.st_mode) && follow) {
    if (::stat(path.c_str(), &facts) != 0) {
      if (errno == ENOENT) return {FileKind::MISSING, {}};
      return {FileKind::OTHER, path + ": " + ErrorText(errno)};
    }
  }
  if (S_ISREG(facts.st_mode)) return {FileKind::REGULAR, {}};
  return {FileKind::OTHER, NotRegularText(path, facts.st_mode)};
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary is made in the target's own folder because rename() cannot cross file systems.
// mkostemp() writes the chosen letters over the X's in temporary_, so that string is the real name
// afterwards.
FileReplacement::FileReplacement(const std::string& target, std::string_view stem)
    : target_(target), folder_(FolderOf(target)) {
  temporary_ = folder_ + "." + (stem.empty() ? NameOf(target) : std::string(stem)) + ".XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) error_ = ErrnoCode(errno);
}

// Drops the temporary unless it was never made or Replace() has turned it into the target; every
// early return of a caller thus cleans up.
FileReplacement::~FileReplacement() {
  static_cast<void>(Close());
  if (!error_ && !keep_) ::unlink(temporary_.c_str());
}

std::error_code FileReplacement::SetMode(mode_t mode) {
  return ErrnoCode(::fchmod(fd_, mode) == 0 ? 0 : errno);
}

std::error_code FileReplacement::Write(std::string_view bytes) {
  return ErrnoCode(WriteAll(fd_, bytes));
}

std::error_code FileReplacement::Sync() {
  return ErrnoCode(::fsync(fd_) == 0 ? 0 : errno);
}

std::error_code FileReplacement::Close() {
  if (fd_ < 0) return {};
  const int result = ::close(fd_);
  // Cleared whatever close() returned: the number may already belong to another file, and a second
  // Close(), such as the destructor's, must do nothing.
  fd_ = -1;
  return ErrnoCode(result == 0 ? 0 : errno);
}

std::error_code FileReplacement::Replace() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return ErrnoCode(errno);
  keep_ = true;  // it is the target now
  return {};
}

// Makes the rename itself last through a power cut, as the folder holds the name. Best effort: the
// new file is already in place, so a failure is not reported.
void FileReplacement::SyncFolder() const {
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

// The order matters: mode and content are complete before the rename shows them under `path`.
// Sync() is not called, so success does not mean that the bytes have reached the disk.
WrittenFile WriteFileWhole(const std::string& path, std::string_view bytes, mode_t mode) {
  WrittenFile result;
  const auto fail = [&result](std::error_code error, std::string problem) {
    result.error = error;
    result.problem = std::move(problem);
    return result;
  };
  struct stat facts {};
  // A link at the path is replaced by the rename, never written through.
  if (::lstat(path.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISLNK(facts.st_mode)) {
    return fail(ErrnoCode(EINVAL), NotRegularText(path, facts.st_mode));
  }
  FileReplacement next(path);
  if (next.error()) {
    return fail(next.error(), "cannot write in " + next.folder() + ": " +
                                  ErrorText(next.error().value()) +
                                  "; check that the folder exists and is writable");
  }
  // mkostemp() creates the file as 0600 and fchmod() ignores the umask, so it is applied by hand:
  // 0666 under 022 becomes 0644.
  std::error_code error = next.SetMode(mode & ~Umask());
  if (!error) error = next.Write(bytes);
  if (!error) error = next.Replace();
  // Of our descriptor, after the rename (which sets the change time).
  if (!error && ::fstat(next.fd(), &facts) != 0) error = ErrnoCode(errno);
  // Close() runs even after a failure, but its error counts only when no earlier one explains
  // more.
  if (const std::error_code closed = next.Close(); !error) error = closed;
  if (error) return fail(error, "cannot write " + path + ": " + ErrorText(error.value()));
  result.device = facts.st_dev;
  result.inode = facts.st_ino;
  result.changed = facts.st_ctim;
  return result;
}

// The change time is compared besides device and inode, since a rewrite in place or a chmod keeps
// the inode. A link now at the path does not match either, as lstat() does not follow it.
bool IsStillOurFile(const std::string& path, const WrittenFile& written) {
  if (written.error || written.inode == 0) return false;
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         facts.st_dev == written.device && facts.st_ino == written.inode &&
         facts.st_ctim.tv_sec == written.changed.tv_sec &&
         facts.st_ctim.tv_nsec == written.changed.tv_nsec;
}

Result<UniqueFd> OpenFileForStream(const std::string& path) {
  using Opened = Result<UniqueFd>;
  // MISSING passes, because O_CREAT makes the file.
  if (const FileCheck check = CheckFilePath(path, false); check.kind == FileKind::OTHER) {
    return Opened::Failed(ErrnoCode(EINVAL), check.problem);
  }
  // O_NOFOLLOW and O_NONBLOCK: whatever is swapped in after the check is
  // neither followed nor waited for.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0644));
  if (!fd.IsOpen()) {
    // Saved at once: building the message may change errno.
    const int error = errno;
    if (error == ELOOP) {
      return Opened::Failed(ErrnoCode(EINVAL),
                            path + " is a symbolic link, not a regular file; it is left alone");
    }
    return Opened::Failed(ErrnoCode(error), "cannot write " + path + ": " + ErrorText(error));
  }
  struct stat facts {};
  if (::fstat(fd.Get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return Opened::Failed(ErrnoCode(EINVAL), NotRegularText(path, facts.st_mode));
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  // Non-blocking mode was wanted for the open alone; the stream's later writes should wait as
  // usual.
  if (flags >= 0) static_cast<void>(::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK));
  return Opened::Of(std::move(fd));
}

Result<std::string> ReadFileWhole(const std::string& path, std::size_t max_bytes) {
  using Read = Result<std::string>;
  // Unlike the stream's open, this follows links. A missing file passes on to open(), whose ENOENT
  // then reaches the caller as the error code.
  if (const FileCheck check = CheckFilePath(path, true); check.kind == FileKind::OTHER) {
    return Read::Failed(ErrnoCode(EINVAL), check.problem);
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const auto unreadable = [&path](int error) {
    return Read::Failed(ErrnoCode(error), "cannot read " + path + ": " + ErrorText(error));
  };
  if (!fd.IsOpen()) return unreadable(errno);
  struct stat facts {};
  if (::fstat(fd.Get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return Read::Failed(ErrnoCode(EINVAL), NotRegularText(path, facts.st_mode));
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable(errno);
    if (got == 0) break;
    // Tested before the append, so the text never outgrows the limit, even if the file grows
    // meanwhile. With a limit of 5000, a chunk of 4096 and one of 904 pass; 905 fails with EFBIG.
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      return Read::Failed(ErrnoCode(EFBIG),
                          path + " is longer than " + std::to_string(max_bytes) + " bytes");
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return Read::Of(std::move(text));
}

}  // namespace kx7
