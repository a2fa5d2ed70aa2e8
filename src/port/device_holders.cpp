/*
 * Finds out from /proc which processes have a device open, and from the file mode and the user
 * database what access the caller has. FindDeviceHolders() identifies the device by stat();
 * FindDeviceHoldersIn() then collects process numbers from the lock table and the open descriptors
 * before it looks up their commands. Processes come and go during a scan, so an entry that cannot
 * be read is passed over, not reported.
 */
#include "port/device_holders.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace kx7 {
namespace {

constexpr std::size_t MAX_LOCKS_BYTES = 1 << 20;

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (!in) return text;
  std::array<char, 4096> chunk{};
  while (text.size() < limit && in.read(chunk.data(), chunk.size()), in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// The kernel ends the name with a newline, which would break the one-line texts built from it. A
// process that is gone gives an empty name.
std::string CommandOf(const std::string& proc_root, pid_t pid) {
  std::string command = ReadSmallFile(proc_root + "/" + std::to_string(pid) + "/comm", 64);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
  return command;
}

void AddHolder(std::vector<DeviceHolder>* holders, pid_t pid) {
  for (const DeviceHolder& known : *holders) {
    if (known.pid == pid) return;
  }
  holders->push_back(DeviceHolder{pid, {}});
}

// Picks process and descriptor entries out of a /proc listing: "812" passes; ".", "self" and empty
// text do not.
bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The names of a directory's entries; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

std::string NameOfUser(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. The name points into
  // `buffer` and is copied out by the return.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
  std::array<char, 4096> buffer{};
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace

// A lock names the node's file system and inode, so it is matched against `node_device` and
// `node_inode`; an open descriptor is matched by the device number in `node_rdev`, whichever node
// it was opened through. The two sources complement each other: another user's descriptors often
// cannot be listed, while its lock can still be seen.
std::vector<DeviceHolder> FindDeviceHoldersIn(dev_t node_device, ino_t node_inode, dev_t node_rdev,
                                              const std::string& locks_text,
                                              const std::string& proc_root) {
  std::vector<DeviceHolder> holders;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:05:118 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::istringstream locks(locks_text);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid_text, where;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid_text >> where;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    long pid = 0;
    // The device numbers are hexadecimal and the inode decimal: "00:05:118" is major 0, minor 5,
    // inode 118. A lock that belongs to no single process has -1 as its number and is skipped.
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3 ||
        std::sscanf(pid_text.c_str(), "%ld", &pid) != 1 || pid <= 0) {
      continue;
    }
    if (::makedev(major_number, minor_number) == node_device && inode == node_inode) {
      AddHolder(&holders, static_cast<pid_t>(pid));
    }
  }
  for (const std::string& process : Entries(proc_root)) {
    if (!IsNumber(process.c_str())) continue;
    const std::string fds = proc_root + "/" + process + "/fd";
    for (const std::string& fd : Entries(fds)) {
      if (!IsNumber(fd.c_str())) continue;
      struct stat facts {};
      // stat() follows the link to what the descriptor has open; st_rdev means something only for
      // device files, hence the character device test.
      if (::stat((fds + "/" + fd).c_str(), &facts) != 0 || !S_ISCHR(facts.st_mode)) continue;
      if (facts.st_rdev == node_rdev) {
        AddHolder(&holders, static_cast<pid_t>(std::stol(process)));
        break;
      }
    }
  }
  for (DeviceHolder& holder : holders) holder.command = CommandOf(proc_root, holder.pid);
  std::sort(holders.begin(), holders.end(),
            [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::vector<DeviceHolder> FindDeviceHolders(const std::string& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0 || !S_ISCHR(facts.st_mode)) return {};
  return FindDeviceHoldersIn(facts.st_dev, facts.st_ino, facts.st_rdev,
                             ReadSmallFile("/proc/locks", MAX_LOCKS_BYTES), "/proc");
}

// Matches by line number: "/dev/pts/3" gives index "3", and the process holds the other end if one
// of its ptmx descriptors has tty-index 3. A process whose descriptors cannot be read gives false.
bool HoldsPseudoTerminalMaster(pid_t pid, const std::string& path) {
  // The resolved name: a by-id style link or the demo's --link path.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string real(resolved);
  std::free(resolved);
  constexpr std::string_view PTS = "/dev/pts/";
  if (real.rfind(PTS, 0) != 0) return false;
  const std::string index = real.substr(PTS.size());
  const std::string process = "/proc/" + std::to_string(pid);
  for (const std::string& fd : Entries(process + "/fd")) {
    if (!IsNumber(fd.c_str())) continue;
    std::array<char, 64> target{};
    const ssize_t length =
        ::readlink((process + "/fd/" + fd).c_str(), target.data(), target.size() - 1);
    if (length <= 0) continue;
    const std::string_view name(target.data(), static_cast<std::size_t>(length));
    if (name != "/dev/ptmx" && name != "/dev/pts/ptmx") continue;
    // The master's fdinfo names its line: "tty-index:\tN".
    std::istringstream info(ReadSmallFile(process + "/fdinfo/" + fd, 4096));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("tty-index:", 0) != 0) continue;
      std::istringstream value(line.substr(10));
      std::string number;
      value >> number;
      if (number == index) return true;
    }
  }
  return false;
}

int ReadDeviceAccessFacts(const std::string& path, DeviceAccessFacts* facts) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return errno;
  facts->owner_uid = node.st_uid;
  facts->group_gid = node.st_gid;
  facts->mode = node.st_mode;
  facts->owner = NameOfUser(node.st_uid);
  facts->group = NameOfGroup(node.st_gid);
  facts->caller_uid = ::geteuid();
  // Tested apart, since getgroups() need not include the effective group.
  facts->caller_in_group_now = ::getegid() == node.st_gid;
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<std::size_t>(i)] == node.st_gid) facts->caller_in_group_now = true;
    }
  }
  // The user database's groups for this user: a group joined since the
  // session began shows here, not above.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* me = nullptr;
  // The answer kept when the user database has no entry for the caller.
  facts->caller_in_group_listed = facts->caller_in_group_now;
  if (::getpwuid_r(facts->caller_uid, &entry, buffer.data(), buffer.size(), &me) == 0 &&
      me != nullptr) {
    int listed = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(listed));
    // When the array is too small the call fails and sets `listed` to the number needed, say 70;
    // the array grows to that and the call is repeated.
    if (::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &listed) < 0 && listed > 64) {
      groups.resize(static_cast<std::size_t>(listed));
      ::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &listed);
    }
    // Cuts the unused places, which are zero and would otherwise match a device owned by group 0.
    groups.resize(static_cast<std::size_t>(std::max(listed, 0)));
    facts->caller_in_group_listed =
        std::find(groups.begin(), groups.end(), node.st_gid) != groups.end();
  }
  return 0;
}

// The type letter comes first, then nine permission places in the order of `ls -l`: a character
// device with mode 0660 gives "crw-rw----". Types without a letter here show as "-".
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
  constexpr std::array<std::pair<mode_t, char>, 9> BITS{{{S_IRUSR, 'r'},
                                                         {S_IWUSR, 'w'},
                                                         {S_IXUSR, 'x'},
                                                         {S_IRGRP, 'r'},
                                                         {S_IWGRP, 'w'},
                                                         {S_IXGRP, 'x'},
                                                         {S_IROTH, 'r'},
                                                         {S_IWOTH, 'w'},
                                                         {S_IXOTH, 'x'}}};
  for (const auto& [bit, letter] : BITS) text += (mode & bit) != 0 ? letter : '-';
  return text;
}

}  // namespace kx7
