/*
 * Turns environment variables into folder paths that end in '/', so a caller can append a file
 * name directly. A variable that is unset, empty or relative counts as absent.
 */
#include "base/config_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kx7 {
namespace {

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

void MakeFolders(const std::string& path) {
  // The search starts at 1 to pass over the root's slash: "/a/b/" makes "/a", then "/a/b". Text
  // after the last slash is not made, so a folder path needs its trailing '/'.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::string KelvoConfigFolder(bool create) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(xdg)) {
    base = WithSlash(xdg);
  } else if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
    base = WithSlash(home) + ".config/";
  } else {
    return {};
  }
  std::string folder = base + "Kelvo/";
  if (create) MakeFolders(folder);
  return folder;
}

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return WithSlash(IsAbsolute(tmp) ? tmp : "/tmp");
}

}  // namespace kx7
