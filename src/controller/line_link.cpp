#include "controller/line_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/file_access.h"
#include "base/report.h"

namespace kx7 {
namespace {

constexpr std::string_view PSEUDO_TERMINALS = "/dev/pts/";
// The program that holds a live line (/proc/PID/comm).
constexpr std::string_view CONTROLLER_COMMAND = "kx7-controller";
// A path file of ours is one short line.
constexpr std::size_t PATH_FILE_MAX = 64;

bool IsPseudoTerminalPath(const std::string& path) {
  if (path.rfind(PSEUDO_TERMINALS, 0) != 0 || path.size() == PSEUDO_TERMINALS.size()) return false;
  for (std::size_t i = PSEUDO_TERMINALS.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

// The first line of a small /proc file.
std::string ProcLine(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The kx7-controller (not this one) that holds `line` open, or 0: /proc's
// processes named so whose descriptors we may read (our own user's; all as
// root), one of which leads to the line.
pid_t LiveControllerOf(const std::string& line) {
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || ProcLine(process.path() / "comm") != CONTROLLER_COMMAND) continue;
    std::error_code unreadable;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(fd.path(), gone) == line) return pid;
    }
  }
  return 0;
}

std::string LinkTarget(const std::string& link) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : std::string();
}

// Why an existing `path` (a link or a path file naming `named`) may not be
// taken over; empty when it is a stale one of ours.
std::string InTheWay(const std::string& option, const std::string& path, const struct stat& facts,
                     const std::string& named) {
  if (facts.st_uid != ::geteuid()) {
    return option + " " + path + ": it belongs to another user; choose another path";
  }
  if (!IsPseudoTerminalPath(named)) {
    return option + " " + path +
           ": something that is not a controller's line is in the way; remove it or choose "
           "another path";
  }
  if (const pid_t live = LiveControllerOf(named); live != 0) {
    return option + " " + path + ": another kx7-controller (process " + std::to_string(live) +
           ") has it for its line " + named + "; stop that one or choose another path";
  }
  return {};
}

bool Matches(const PublishedPath& made) {
  if (made.path.empty()) return false;
  struct stat facts {};
  return ::lstat(made.path.c_str(), &facts) == 0 && facts.st_dev == made.device &&
         facts.st_ino == made.inode && facts.st_ctim.tv_sec == made.changed.tv_sec &&
         facts.st_ctim.tv_nsec == made.changed.tv_nsec;
}

// A new name beside `path` that nothing has: symlink() makes it only when
// nothing is there, and never follows what is.
int MakeLinkBeside(const std::string& path, const std::string& line, std::string* made) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".";
    for (int i = 0; i < 8; ++i) name += LETTERS[random() % LETTERS.size()];
    if (::symlink(line.c_str(), name.c_str()) == 0) {
      *made = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

Result<PublishedPath> PublishLineLink(const std::string& link, const std::string& line) {
  using Published = Result<PublishedPath>;
  struct stat facts {};
  if (::lstat(link.c_str(), &facts) == 0) {
    if (!S_ISLNK(facts.st_mode)) {
      return Published::Failed(ErrnoCode(EEXIST),
                               "--link " + link +
                                   ": something that is not a symbolic link is in the way; "
                                   "remove it or choose another path");
    }
    if (std::string why = InTheWay("--link", link, facts, LinkTarget(link)); !why.empty()) {
      return Published::Failed(ErrnoCode(EEXIST), std::move(why));
    }
  }
  // Made beside it and renamed over it: a terminal looking up the path sees
  // the old link or the new one, never none.
  std::string partial;
  int code = MakeLinkBeside(link, line, &partial);
  if (code == 0 && ::rename(partial.c_str(), link.c_str()) != 0) code = errno;
  if (code == 0 && ::lstat(link.c_str(), &facts) != 0) code = errno;
  if (code != 0) {
    if (!partial.empty()) ::unlink(partial.c_str());
    return Published::Failed(ErrnoCode(code), "--link " + link +
                                                  ": cannot make the link: " + ErrorText(code) +
                                                  "; check that its folder exists and is writable");
  }
  return Published::Of({link, facts.st_dev, facts.st_ino, facts.st_ctim});
}

void WithdrawLineLink(const PublishedPath& made) {
  if (Matches(made)) ::unlink(made.path.c_str());
}

Result<PublishedPath> PublishPathFile(const std::string& file, const std::string& line) {
  using Published = Result<PublishedPath>;
  struct stat facts {};
  if (::lstat(file.c_str(), &facts) == 0) {
    Result<std::string> read;
    if (S_ISREG(facts.st_mode)) read = ReadFileWhole(file, PATH_FILE_MAX);
    std::string& text = read.value;
    const bool ours = S_ISREG(facts.st_mode) && read.ok() && !text.empty() && text.back() == '\n';
    if (!ours) {
      return Published::Failed(ErrnoCode(EEXIST),
                               "--path-file " + file +
                                   ": something that is not a controller's path file is in the "
                                   "way; remove it or choose another path");
    }
    text.pop_back();
    if (std::string why = InTheWay("--path-file", file, facts, text); !why.empty()) {
      return Published::Failed(ErrnoCode(EEXIST), std::move(why));
    }
  }
  const WrittenFile written = WriteFileWhole(file, line + "\n", 0644);
  if (written.error) {
    return Published::Failed(written.error, written.problem + " (--path-file " + file + ")");
  }
  return Published::Of({file, written.device, written.inode, written.changed});
}

void WithdrawPathFile(const PublishedPath& made) {
  if (Matches(made)) ::unlink(made.path.c_str());
}

}  // namespace kx7
