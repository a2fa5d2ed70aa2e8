/*
 * Decides whether a path can serve as the settings file and, behind a symbolic link, which file a
 * save has to replace. InspectSettingsPath looks at the path itself first, follows it only if it
 * is a link, and then checks the type of what it leads to. The answer holds for the moment of the
 * call only, so a caller must allow for the path changing before it is used.
 */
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

#include "base/file_access.h"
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
    // Compared for equality because the type values share bits: S_IFBLK (060000) is S_IFDIR
    // (040000) and S_IFCHR (020000) together.
    if ((mode & S_IFMT) == kind.type) return kind.name;
  }
  return "not a regular file";
}

std::string LinkText(const std::string& path) {
  std::array<char, PATH_MAX> buffer{};
  // readlink() writes no terminator, so the string is built from the returned length.
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "?";
}

SettingsPathState Unusable(std::string problem) {
  return {SettingsPathKind::UNUSABLE, {}, std::move(problem)};
}

}  // namespace

SettingsPathState InspectSettingsPath(const std::string& path) {
  struct stat facts {};
  // lstat() sees the link itself; stat() would answer ENOENT for a dangling link, which would then
  // pass as MISSING.
  if (::lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return {SettingsPathKind::MISSING, path, {}};
    return Unusable("cannot reach " + path + ": " + ErrorText(errno));
  }
  if (S_ISREG(facts.st_mode)) return {SettingsPathKind::REGULAR, path, {}};
  if (!S_ISLNK(facts.st_mode)) return Unusable(path + " is " + KindOf(facts.st_mode));
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) {
    // A link loop fails with ELOOP instead and gets the general message below.
    if (errno == ENOENT) {
      return Unusable(path + " is a symbolic link to " + LinkText(path) + ", which does not exist");
    }
    return Unusable("cannot follow the symbolic link " + path + ": " + ErrorText(errno));
  }
  const std::string target = resolved.get();
  // Until here `facts` describes the link, so it is filled again for the target.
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
  return RemoveStaleTemporaries(folder, file_name, SETTINGS_IMAGE_BYTES, now);
}

}  // namespace kx7
