// Storing one port's target in ports.conf: only its line changes, the write
// is atomic, and what must not be replaced is not.
#include "port/ports_conf_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kx7 {
namespace {

using ::testing::HasSubstr;

// Checks the edit of ports.conf on two levels: WithPortTarget() turns old text into new text, and
// StorePortTarget() applies such a change to a file on disk. The file tests work in a fresh folder
// and look at the content, the mode, the kind of file and the number of entries left behind. They
// also cover two threads storing at once and old temporary files lying beside the target.
TEST(PortsConfEditTest, OnlyThePortsLineChanges) {
  const struct {
    const char* what;
    const char* before;
    long number;
    const char* after;
  } kCases[] = {
      {"replaced, comment kept",
       "# my ports\n\nCOM1 = /dev/ttyUSB0   # bench adapter\nCOM2 = /dev/ttyS1\n", 1,
       "# my ports\n\nCOM1 = rfc2217://[::1]:4001  # bench adapter\nCOM2 = /dev/ttyS1\n"},
      {"any spelling of the name", "  com1=/dev/ttyUSB0\nCOM10 = /dev/ttyACM0\n", 1,
       "COM1 = rfc2217://[::1]:4001\nCOM10 = /dev/ttyACM0\n"},
      {"added at the end", "COM2 = /dev/ttyS1\n# end", 1,
       "COM2 = /dev/ttyS1\n# end\nCOM1 = rfc2217://[::1]:4001\n"},
      {"a new file", "", 1, "COM1 = rfc2217://[::1]:4001\n"},
      {"the first of two lines, the ignored one stays",
       "COM1 = /dev/a\nCOM1 = /dev/b\n# COM1 = /dev/c\n", 1,
       "COM1 = rfc2217://[::1]:4001\nCOM1 = /dev/b\n# COM1 = /dev/c\n"},
  };
  for (const auto& each : kCases) {
    // The port's line is written anew as "COM1 = target", whatever its indent or case was, with
    // two spaces before a kept comment. COM10 does not count as COM1, and a last line without a
    // newline gets one before text is added.
    EXPECT_EQ(WithPortTarget(each.before, each.number, "rfc2217://[::1]:4001"), each.after)
        << each.what;
  }
}

class PortsConfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx7-conf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/ports.conf";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Follows a symlink, and gives empty text when the file cannot be opened.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Counts every entry, hidden files and symlinks included, so a forgotten temporary shows up.
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                  std::filesystem::directory_iterator()));
  }

  std::string folder_;
  std::string path_;
};

TEST_F(PortsConfFileTest, WritesAtomicallyKeepingModeAndFollowingASymlink) {
  std::ofstream(folder_ + "/real.conf") << "# keep me\nCOM3 = /dev/ttyUSB0\n";
  ASSERT_EQ(::chmod((folder_ + "/real.conf").c_str(), 0640), 0);
  // The link's target is relative, so it is looked up in the link's own folder.
  std::filesystem::create_symlink("real.conf", path_);
  const Outcome stored = StorePortTarget(path_, 3, "tcp://10.0.0.9:4001");
  ASSERT_TRUE(stored.ok()) << stored.text;
  // Renaming a new file onto path_ itself would have put a regular file in place of the link.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(Read(folder_ + "/real.conf"), "# keep me\nCOM3 = tcp://10.0.0.9:4001\n");
  struct stat facts {};
  ASSERT_EQ(::stat(path_.c_str(), &facts), 0);
  // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(facts.st_mode & 07777, 0640U);
  EXPECT_EQ(FilesInFolder(), 2U);  // no temporary file left behind
}

TEST_F(PortsConfFileTest, NewFileIsPrivate) {
  const Outcome stored = StorePortTarget(path_, 2, "/dev/ttyACM0");
  ASSERT_TRUE(stored.ok()) << stored.text;
  EXPECT_EQ(Read(path_), "COM2 = /dev/ttyACM0\n");
  struct stat facts {};
  ASSERT_EQ(::stat(path_.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0600U);
}

TEST_F(PortsConfFileTest, RefusesBadTargetsAndFilesThatAreNotRegular) {
  const struct {
    long number;
    const char* target;
    const char* said;
  } kCases[] = {
      {1, "ttyUSB0", "is not a target"},
      {1, "/dev/tty#1", "cannot hold '#'"},
      {1, "/dev/tty\nCOM2 = /dev/evil", "cannot hold '#' or a line break"},
      {0, "/dev/ttyUSB0", "COM0 is no port"},
  };
  // The target with a line break would otherwise add a second line that sets COM2. After all four
  // refusals the file must still not exist.
  for (const auto& each : kCases) {
    const Outcome stored = StorePortTarget(path_, each.number, each.target);
    EXPECT_EQ(stored.error, std::errc::invalid_argument) << each.target;
    EXPECT_THAT(stored.text, HasSubstr(each.said)) << each.target;
  }
  EXPECT_FALSE(std::filesystem::exists(path_));

  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const Outcome fifo = StorePortTarget(path_, 1, "/dev/ttyUSB0");
  EXPECT_EQ(fifo.error, std::errc::invalid_argument);
  EXPECT_THAT(fifo.text, HasSubstr("is not a regular file"));
  // Replacing the FIFO by a regular file would also lose it, so it must still be there and be the
  // folder's one entry.
  EXPECT_TRUE(std::filesystem::is_fifo(path_));
  EXPECT_EQ(FilesInFolder(), 1U);
}

TEST_F(PortsConfFileTest, TwoStoresAtOnceKeepBothChanges) {
  // Two windows, one storing COM1, the other COM2, again and again.
  constexpr int STORES = 40;
  auto store = [this](long number, const char* device) {
    for (int i = 0; i < STORES; ++i) {
      const std::string target = std::string(device) + std::to_string(i);
      const Outcome stored = StorePortTarget(path_, number, target);
      // The other thread may have replaced the file since this store. The line is still there only
      // if that thread started from the current text and not from an older copy.
      ASSERT_TRUE(stored.ok()) << stored.text;
      // What this store wrote is still there after every store (its own).
      ASSERT_THAT(Read(path_), HasSubstr("COM" + std::to_string(number) + " = " + target));
    }
  };
  std::thread first(store, 1, "/dev/ttyUSB");
  std::thread second(store, 2, "/dev/ttyACM");
  first.join();
  second.join();
  const std::string text = Read(path_);
  // The last round stores 40 - 1 = 39, and the newline in the pattern makes sure the number ends
  // there.
  EXPECT_THAT(text, HasSubstr("COM1 = /dev/ttyUSB" + std::to_string(STORES - 1) + "\n"));
  EXPECT_THAT(text, HasSubstr("COM2 = /dev/ttyACM" + std::to_string(STORES - 1) + "\n"));
  EXPECT_EQ(FilesInFolder(), 1U);
}

TEST_F(PortsConfFileTest, TemporariesAKilledStoreLeftAreRemovedOnlyWhenOursAndOld) {
  // Sets access and modification time back by the given seconds. It has to run after the file is
  // written, since writing sets the modification time to now.
  const auto age = [](const std::string& path, int seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const std::string stale = folder_ + "/.ports.conf.a1B2c3";
  const std::string fresh = folder_ + "/.ports.conf.d4E5f6";  // another store's, under way
  const std::string other = folder_ + "/.ports.conf.notes";   // not a temporary's name
  for (const std::string& path : {stale, fresh, other}) std::ofstream(path) << "COM1 = /dev/x\n";
  age(stale, 120);
  // Aged like the stale file, so that only its name can save it: "notes" has five characters where
  // the temporaries' endings here have six.
  age(other, 120);
  const Outcome stored = StorePortTarget(path_, 1, "/dev/ttyUSB0");
  ASSERT_TRUE(stored.ok()) << stored.text;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace kx7
