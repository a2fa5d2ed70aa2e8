#include "controller/line_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/report.h"

namespace kx7 {
namespace {

bool LinkLeadsTo(const std::string& link, const std::string& line) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == line;
}

}  // namespace

int PublishLineLink(const std::string& link, const std::string& line, std::string* error) {
  struct stat facts {};
  if (::lstat(link.c_str(), &facts) == 0 && !S_ISLNK(facts.st_mode)) {
    *error = "--link " + link +
             ": something that is not a symbolic link is in the way; remove it or choose "
             "another path";
    return EEXIST;
  }
  // Made beside it and renamed over it: a terminal looking up the path sees
  // the old link or the new one, never none.
  const std::string partial = link + "." + std::to_string(::getpid()) + ".partial";
  ::unlink(partial.c_str());
  if (::symlink(line.c_str(), partial.c_str()) != 0 ||
      ::rename(partial.c_str(), link.c_str()) != 0) {
    const int code = errno;
    ::unlink(partial.c_str());
    *error = "--link " + link + ": cannot make the link: " + ErrorText(code) +
             "; check that its folder exists and is writable";
    return code;
  }
  return 0;
}

void WithdrawLineLink(const std::string& link, const std::string& line) {
  if (LinkLeadsTo(link, line)) ::unlink(link.c_str());
}

}  // namespace kx7
