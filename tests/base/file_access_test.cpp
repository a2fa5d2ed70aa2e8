// The files written by a name a user gives or in a folder others may write
// to: never through a planted link, never a FIFO or device, each in a
// private temporary folder.
#include "base/file_access.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kx7 {
namespace {

using ::testing::HasSubstr;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx7-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    // Someone else's file, as root's /etc/shadow would be.
    victim_ = folder_ + "victim";
    std::ofstream(victim_) << "precious\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Every name a planted link could take: the path and the old fixed
  // temporary names.
  void PlantLinks(const std::string& path) {
    ASSERT_EQ(
        ::symlink(victim_.c_str(), (path + "." + std::to_string(::getpid()) + ".partial").c_str()),
        0);
  }

  std::string folder_;
  std::string victim_;
};

TEST_F(FileAccessTest, AWholeWriteNeverFollowsAPlantedLinkAndReplacesOnlyALinkAtThePath) {
  const std::string path = folder_ + "snapshot.png";
  PlantLinks(path);
  const WrittenFile written = WriteFileWhole(path, "new\n");
  ASSERT_FALSE(written.error) << written.problem;
  EXPECT_EQ(Contents(path), "new\n");
  EXPECT_EQ(Contents(victim_), "precious\n");
  EXPECT_TRUE(IsStillOurFile(path, written));

  // A link at the path itself is replaced by the file, its target untouched.
  const std::string linked = folder_ + "report.xml";
  ASSERT_EQ(::symlink(victim_.c_str(), linked.c_str()), 0);
  ASSERT_FALSE(WriteFileWhole(linked, "<report/>").error);
  struct stat facts {};
  ASSERT_EQ(::lstat(linked.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISREG(facts.st_mode));
  EXPECT_EQ(Contents(victim_), "precious\n");
}

TEST_F(FileAccessTest, AFileReplacedSinceIsNoLongerOurs) {
  const std::string path = folder_ + "line.path";
  const WrittenFile written = WriteFileWhole(path, "/dev/pts/9\n");
  ASSERT_FALSE(written.error);
  EXPECT_TRUE(IsStillOurFile(path, written));
  std::filesystem::remove(path);
  std::ofstream(path) << "someone else's\n";
  EXPECT_FALSE(IsStillOurFile(path, written));
  std::filesystem::remove(path);
  EXPECT_FALSE(IsStillOurFile(path, written));
}

// What is in the folder besides the victim: the replaced file and any new
// file left behind.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != "victim") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileAccessTest, AReplacementIsTheOldFileOrTheNewOneAndLeavesNothingBehind) {
  const std::string path = folder_ + "ports.conf";
  std::ofstream(path) << "old\n";
  {
    // Given up before the rename: the old content stays, the new file goes.
    FileReplacement next(path);
    ASSERT_FALSE(next.error());
    EXPECT_EQ(next.path().rfind(folder_ + ".ports.conf.", 0), 0U) << next.path();
    ASSERT_FALSE(next.Write("half"));
  }
  EXPECT_EQ(Contents(path), "old\n");
  EXPECT_THAT(NamesIn(folder_), ::testing::ElementsAre("ports.conf"));
  {
    FileReplacement next(path, "other");
    ASSERT_FALSE(next.Write("new\n"));
    ASSERT_FALSE(next.Close());
    ASSERT_FALSE(next.Replace());
    // The descriptor is gone: what needs it says so instead of writing elsewhere.
    EXPECT_EQ(next.Write("more"), std::errc::bad_file_descriptor);
  }
  EXPECT_EQ(Contents(path), "new\n");
  EXPECT_THAT(NamesIn(folder_), ::testing::ElementsAre("ports.conf"));

  std::string kept;
  {
    // A save stopped on purpose keeps its new file, named by the stem given.
    FileReplacement next(path, "other");
    ASSERT_FALSE(next.Write("stopped\n"));
    kept = next.path();
    next.Leave();
  }
  EXPECT_EQ(Contents(kept), "stopped\n");
  EXPECT_EQ(kept.rfind(folder_ + ".other.", 0), 0U) << kept;
  EXPECT_EQ(Contents(path), "new\n");

  // A folder that is not there: the reason, and nothing to clean up.
  FileReplacement nowhere(folder_ + "missing/ports.conf");
  EXPECT_EQ(nowhere.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileAccessTest, AFifoAFolderOrADeviceIsLeftAloneWithOneSentence) {
  const std::string fifo = folder_ + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "is a FIFO, not a regular file"},
               {folder_, "is a folder, not a regular file"},
               {"/dev/null", "is a character device, not a regular file"}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    const auto start = std::chrono::steady_clock::now();
    const Result<UniqueFd> stream = OpenFileForStream(each.path);
    EXPECT_EQ(stream.error, std::errc::invalid_argument);
    EXPECT_FALSE(stream.value.IsOpen());
    EXPECT_THAT(stream.text, HasSubstr(each.kind));
    const Result<std::string> read = ReadFileWhole(each.path, 1000);
    EXPECT_EQ(read.error, std::errc::invalid_argument);
    EXPECT_THAT(read.text, HasSubstr(each.kind));
    if (each.path != "/dev/null") {
      const WrittenFile written = WriteFileWhole(each.path, "x");
      EXPECT_TRUE(written.error);
      EXPECT_THAT(written.problem, HasSubstr(each.kind));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // never blocked
  }
  struct stat facts {};
  ASSERT_EQ(::lstat(fifo.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISFIFO(facts.st_mode));  // still there, untouched
}

TEST_F(FileAccessTest, AStreamIsWrittenAtItsPathButNeverThroughALink) {
  const std::string path = folder_ + "trace.txt";
  {
    const Result<UniqueFd> stream = OpenFileForStream(path);
    ASSERT_TRUE(stream.ok()) << stream.text;
    ASSERT_EQ(::write(stream.value.Get(), "line\n", 5), 5);
  }
  EXPECT_EQ(Contents(path), "line\n");
  EXPECT_EQ(::fcntl(OpenFileForStream(path).value.Get(), F_GETFL) & O_NONBLOCK, 0);

  const std::string linked = folder_ + "trace.log";
  ASSERT_EQ(::symlink(victim_.c_str(), linked.c_str()), 0);
  const Result<UniqueFd> through_link = OpenFileForStream(linked);
  EXPECT_EQ(through_link.error, std::errc::invalid_argument);
  EXPECT_THAT(through_link.text, HasSubstr("is a symbolic link"));
  EXPECT_EQ(Contents(victim_), "precious\n");
}

TEST_F(FileAccessTest, AReadIsBoundedAndSaysWhatIsWrong) {
  const std::string path = folder_ + "script.kx7";
  std::ofstream(path) << std::string(2000, 'a');
  const Result<std::string> whole = ReadFileWhole(path, 4096);
  ASSERT_TRUE(whole.ok()) << whole.text;
  EXPECT_EQ(whole.value.size(), 2000U);
  const Result<std::string> too_long = ReadFileWhole(path, 1000);
  EXPECT_EQ(too_long.error, std::errc::file_too_large);
  EXPECT_TRUE(too_long.value.empty());  // nothing of it, not the first 1000 bytes
  EXPECT_THAT(too_long.text, HasSubstr("is longer than 1000 bytes"));
  const Result<std::string> missing = ReadFileWhole(folder_ + "none", 1000);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_THAT(missing.text, HasSubstr("cannot read " + folder_ + "none: No such file"));
}

}  // namespace
}  // namespace kx7
