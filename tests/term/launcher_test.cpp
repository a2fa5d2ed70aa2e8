// The demo controller as a child process: found, started on its own
// pseudo-terminal, stopped, and a failing start reported.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "term/program_support.h"
#include "terminal/controller_launcher.h"

namespace kx7 {
namespace {

// The tests start the real controller binary and judge it from outside: by its device node, its
// entries under /proc, its process group and the Outcome that Start returns. FolderOf cuts the
// binary's path down to the folder that Start and FindControllerProgram look in. The search
// depends on environment variables, which the whole test process shares, so the fixture clears
// KX7_CONTROLLER around each test, and the one test that changes PATH puts it back itself.
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

class Launcher : public ::testing::Test {
 protected:
  // The variable wins over the folder passed in, so a value from the user's shell would send the
  // tests to another program.
  void SetUp() override { unsetenv("KX7_CONTROLLER"); }
  void TearDown() override { unsetenv("KX7_CONTROLLER"); }
};

TEST_F(Launcher, StartsTheControllerOnAPseudoTerminalAndStopsIt) {
  ControllerProcess controller;
  const Outcome started = controller.Start({FolderOf(KX7_CONTROLLER_PROGRAM), 3, 19200});
  ASSERT_TRUE(started.ok()) << started.text;
  struct stat info {};
  ASSERT_EQ(::stat(controller.Device().c_str(), &info), 0) << controller.Device();
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  const pid_t pid = controller.Pid();
  EXPECT_TRUE(test::Running(pid, "kx7-controller"));
  // A process group of its own: the user's Ctrl+C reaches the front end only.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  // It was told the station and rate.
  const std::string command_line = test::ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
  // /proc separates arguments with NUL bytes, so the string needs an explicit length. The literal
  // is split before each digit because \03 would be read as one octal escape.
  EXPECT_NE(command_line.find(std::string("--station\0"
                                          "3\0--rate\0"
                                          "19200",
                                          22)),
            std::string::npos);
  controller.Stop();
  EXPECT_FALSE(test::Running(pid, "kx7-controller"));
  EXPECT_TRUE(controller.Device().empty());
}

TEST_F(Launcher, FindsTheProgramByEnvironmentFolderBuildTreeOrPath) {
  const std::string build_folder = FolderOf(KX7_CONTROLLER_PROGRAM);
  // The build tree: src/term/ beside src/controller/.
  EXPECT_EQ(FindControllerProgram(FolderOf(build_folder) + "/term"), KX7_CONTROLLER_PROGRAM);
  EXPECT_EQ(FindControllerProgram(build_folder), KX7_CONTROLLER_PROGRAM);
  setenv("KX7_CONTROLLER", "/opt/kx7/kx7-controller", 1);
  EXPECT_EQ(FindControllerProgram(build_folder), "/opt/kx7/kx7-controller");
  unsetenv("KX7_CONTROLLER");
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // A missing folder and an empty entry come first, and the search has to get past both.
  setenv("PATH", ("/nonexistent::" + build_folder).c_str(), 1);
  EXPECT_EQ(FindControllerProgram("/nonexistent"), build_folder + "/kx7-controller");
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(FindControllerProgram("/nonexistent"), "");
  ControllerProcess controller;
  const Outcome missing = controller.Start({"/nonexistent", 0, 9600});
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.text.find("KX7_CONTROLLER"), std::string::npos) << missing.text;
  // The checks above are all EXPECTs, which carry on after a failure, so this line is still
  // reached.
  setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(Launcher, AControllerThatStopsAtOnceIsReportedWithWhatItSaid) {
  // An invalid rate: the controller refuses it and exits.
  ControllerProcess controller;
  const Outcome stopped = controller.Start({FolderOf(KX7_CONTROLLER_PROGRAM), 0, 12345});
  EXPECT_EQ(stopped.error, std::errc::no_child_process);
  EXPECT_NE(stopped.text.find("stopped at once (exit status 2)"), std::string::npos)
      << stopped.text;
  EXPECT_NE(stopped.text.find("kx7-controller:"), std::string::npos) << stopped.text;
  EXPECT_EQ(controller.Pid(), -1);
}

}  // namespace
}  // namespace kx7
