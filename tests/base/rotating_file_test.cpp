// The rotating trace file: the size limit held across many lines, the files
// moved up one by one and the oldest dropped, a run that finds FILE there,
// a line longer than the limit, a rotation that cannot rename; and the sizes
// the command line reads.
#include "base/rotating_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> LinesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(::testing::TempDir()) / ("kx7_rotation_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = (folder / "trace.txt").string();
  }
  void TearDown() override {
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder;
  std::string path;
};

// Line n is "line n" padded to 100 bytes with its newline.
std::string Line(int n) {
  std::string line = "line " + std::to_string(n);
  line.resize(99, '.');
  return line;
}

TEST_F(RotatingFileTest, KeepsEveryFileBelowTheLimitAndTheNewestLinesInOrder) {
  RotatingFile file;
  ASSERT_TRUE(file.Open(path, {1000, 3}).ok());
  for (int n = 0; n < 95; ++n) ASSERT_FALSE(file.WriteLine(Line(n))) << n;
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"trace.txt", "trace.txt.1", "trace.txt.2", "trace.txt.3"}));
  // Ten whole lines a file; FILE.3 the oldest kept, FILE the newest.
  std::vector<std::string> kept;
  for (const char* name : {"trace.txt.3", "trace.txt.2", "trace.txt.1", "trace.txt"}) {
    EXPECT_LE(fs::file_size(folder / name), 1000U) << name;
    for (const std::string& line : LinesOf(folder / name)) kept.push_back(line);
  }
  ASSERT_EQ(kept.size(), 35U);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], Line(60 + static_cast<int>(i)));
  }
  EXPECT_EQ(file.Size(), 500U);
}

TEST_F(RotatingFileTest, KeepZeroStartsTheFileAnew) {
  RotatingFile file;
  ASSERT_TRUE(file.Open(path, {1000, 0}).ok());
  for (int n = 0; n < 25; ++n) ASSERT_FALSE(file.WriteLine(Line(n)));
  EXPECT_EQ(Files(), std::vector<std::string>{"trace.txt"});
  const std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines.front(), Line(20));
}

TEST_F(RotatingFileTest, AnOpenRotatesAwayTheLastRunsFileOnlyWithALimit) {
  std::ofstream(path) << "last run\n";
  {
    RotatingFile file;
    ASSERT_TRUE(file.Open(path, {4096, 2}).ok());
    ASSERT_FALSE(file.WriteLine("this run"));
  }
  EXPECT_EQ(LinesOf(path), std::vector<std::string>{"this run"});
  EXPECT_EQ(LinesOf(path + ".1"), std::vector<std::string>{"last run"});
  // Without a limit FILE starts anew, as a plain trace always did.
  RotatingFile plain;
  ASSERT_TRUE(plain.Open(path, {}).ok());
  ASSERT_FALSE(plain.WriteLine("unbounded"));
  EXPECT_EQ(LinesOf(path), std::vector<std::string>{"unbounded"});
  EXPECT_EQ(LinesOf(path + ".1"), std::vector<std::string>{"last run"});
}

// A FIFO or a planted link at FILE is neither rotated away nor written
// through; a planted link at FILE.1 is replaced by the rotation, its target
// untouched.
TEST_F(RotatingFileTest, WhatIsNotOursAtThePathIsLeftAlone) {
  const std::string victim = (folder / "victim").string();
  std::ofstream(victim) << "precious\n";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  RotatingFile file;
  const Outcome refused = file.Open(path, {4096, 2});
  EXPECT_EQ(refused.error, std::errc::invalid_argument);
  EXPECT_NE(refused.text.find("is a FIFO, not a regular file"), std::string::npos) << refused.text;
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace.txt", "victim"}));
  fs::remove(path);

  fs::create_symlink(victim, path);
  EXPECT_EQ(file.Open(path, {}).error, std::errc::invalid_argument);
  EXPECT_EQ(LinesOf(victim), std::vector<std::string>{"precious"});
  fs::remove(path);

  fs::create_symlink(victim, path + ".1");
  std::ofstream(path) << "last run\n";
  ASSERT_TRUE(file.Open(path, {4096, 2}).ok());
  EXPECT_EQ(LinesOf(victim), std::vector<std::string>{"precious"});
  EXPECT_EQ(LinesOf(path + ".1"), std::vector<std::string>{"last run"});
}

TEST_F(RotatingFileTest, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  RotatingFile file;
  ASSERT_TRUE(file.Open(path, {1000, 2}).ok());
  ASSERT_FALSE(file.WriteLine("short"));
  ASSERT_FALSE(file.WriteLine(std::string(1500, 'x')));
  ASSERT_FALSE(file.WriteLine("after"));
  EXPECT_EQ(LinesOf(path + ".2"), std::vector<std::string>{"short"});
  EXPECT_EQ(LinesOf(path + ".1"), std::vector<std::string>{std::string(1500, 'x')});
  EXPECT_EQ(LinesOf(path), std::vector<std::string>{"after"});
}

TEST_F(RotatingFileTest, ARotationThatCannotRenameIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may rename in a read-only folder";
  RotatingFile file;
  ASSERT_TRUE(file.Open(path, {1000, 2}).ok());
  for (int n = 0; n < 10; ++n) ASSERT_FALSE(file.WriteLine(Line(n)));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(file.WriteLine(Line(10)), std::errc::permission_denied);
  EXPECT_EQ(LinesOf(path).size(), 10U) << "the lines already written stay";
}

TEST(ByteSize, ReadsBytesAndPowersOf1024) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"65536", 65536},
      {"64k", 64ULL << 10},
      {"64KiB", 64ULL << 10},
      {"400M", 400ULL << 20},
      {"400MB", 400ULL << 20},
      {"2G", 2ULL << 30},
      {"1T", 1ULL << 40},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-5M", std::nullopt},
      {"5 M", std::nullopt},
      {"5X", std::nullopt},
      {"1.5G", std::nullopt},
      {"99999999999T", std::nullopt},  // does not fit in 64 bits
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace kx7
