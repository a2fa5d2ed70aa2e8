// The controller's stable line path (--link): made at the start, replacing
// a stale link but nothing else, and gone after the exit.
#include "controller/line_link.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace kx7 {
namespace {

namespace fs = std::filesystem;

class LineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/kx7-link-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    link = folder + "/line";
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string folder;
  std::string link;
};

TEST_F(LineLinkTest, AStaleLinkIsReplacedAndOnlyOurLinkIsRemoved) {
  fs::create_symlink("/dev/pts/999", link);  // left by a killed controller
  std::string error;
  ASSERT_EQ(PublishLineLink(link, "/dev/pts/3", &error), 0) << error;
  EXPECT_EQ(fs::read_symlink(link), "/dev/pts/3");

  WithdrawLineLink(link, "/dev/pts/4");  // another run's line: kept
  EXPECT_TRUE(fs::is_symlink(link));
  WithdrawLineLink(link, "/dev/pts/3");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_empty(folder));  // no partial link left
}

TEST_F(LineLinkTest, AnythingButALinkIsRefusedAndKept) {
  std::ofstream(link) << "notes";
  std::string error;
  EXPECT_EQ(PublishLineLink(link, "/dev/pts/3", &error), EEXIST);
  EXPECT_NE(error.find(link), std::string::npos) << error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));

  EXPECT_NE(PublishLineLink(folder + "/missing/line", "/dev/pts/3", &error), 0);
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST_F(LineLinkTest, TheProgramKeepsTheLinkExactlyWhileItRuns) {
  const char* argv[] = {KX7_CONTROLLER_PROGRAM, "--link", link.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KX7_CONTROLLER_PROGRAM, nullptr, nullptr,
                          const_cast<char* const*>(argv), environ),
            0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0U);
  EXPECT_TRUE(fs::exists(link));  // it leads to the live line

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
}  // namespace kx7
