#include "settings/settings_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/report.h"
#include "settings/settings_internal.h"

namespace kx7 {
namespace {

struct KindName {
  mode_t type;
  const char* name;
};

constexpr std::array<KindName, 6> KIND_NAMES{{
    {S_IFIFO, "a FIFO"},
    {S_IFCHR, "a character device"},
    {S_IFBLK, "a block device"},
    {S_IFDIR, "a folder"},
    {S_IFSOCK, "a socket"},
    {S_IFLNK, "a symbolic link"},
}};

std::string KindOf(mode_t mode) {
  for (const KindName& kind : KIND_NAMES) {
    if ((mode & S_IFMT) == kind.type) return kind.name;
  }
  return "not a regular file";
}

std::string LinkText(const std::string& path) {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "?";
}

SettingsPathState Unusable(std::string problem) {
  return {SettingsPathKind::UNUSABLE, {}, std::move(problem)};
}

// mkostemp's six characters: letters and digits.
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

SettingsPathState InspectSettingsPath(const std::string& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return {SettingsPathKind::MISSING, path, {}};
    return Unusable("cannot reach " + path + ": " + ErrorText(errno));
  }
  if (S_ISREG(facts.st_mode)) return {SettingsPathKind::REGULAR, path, {}};
  if (!S_ISLNK(facts.st_mode)) return Unusable(path + " is " + KindOf(facts.st_mode));
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) {
    if (errno == ENOENT) {
      return Unusable(path + " is a symbolic link to " + LinkText(path) + ", which does not exist");
    }
    return Unusable("cannot follow the symbolic link " + path + ": " + ErrorText(errno));
  }
  const std::string target = resolved.get();
  if (::stat(target.c_str(), &facts) != 0) {
    return Unusable("cannot reach " + target + " (where " + path + " leads): " + ErrorText(errno));
  }
  if (!S_ISREG(facts.st_mode)) {
    return Unusable(path + " leads to " + target + ", which is " + KindOf(facts.st_mode));
  }
  return {SettingsPathKind::REGULAR, target, {}};
}

std::size_t RemoveStaleSettingsTemporaries(const std::string& folder, const std::string& file_name,
                                           std::chrono::system_clock::time_point now) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folder_fd < 0) return 0;
  DIR* entries = ::fdopendir(folder_fd);
  if (entries == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  const auto oldest_kept = std::chrono::system_clock::to_time_t(now - STALE_TEMPORARY_AGE);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (!IsTemporaryName(entry->d_name, file_name)) continue;
    struct stat facts {};
    if (::fstatat(folder_fd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool ours = S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid() &&
                      facts.st_size <= static_cast<off_t>(SETTINGS_IMAGE_BYTES);
    if (!ours || facts.st_mtim.tv_sec >= oldest_kept) continue;
    if (::unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);  // closes folder_fd too
  return removed;
}

}  // namespace kx7
