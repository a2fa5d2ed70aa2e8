// The controller's stable line path (--link): made at the start, replacing
// a stale link but nothing else, and gone after the exit.
#include "controller/line_link.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program; Start passes it on so the controller inherits the
// test's environment.
extern char** environ;

namespace kx7 {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder with paths for a link and a path file, plus a victim file whose
// text must survive. Controllers started through Start are listed in `started` until Stop has
// reaped them, so TearDown can end those a failed test left running.
class LineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/kx7-link-XXXXXX";
    // mkdtemp overwrites the six X in place, so the string must be writable and holds the real
    // name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    link = folder + "/line";
    path_file = folder + "/line.path";
    victim = folder + "/victim";
    std::ofstream(victim) << "precious\n";
  }
  void TearDown() override {
    // Killed and reaped before the folder goes, so no controller can still create files in it
    // during the removal.
    for (const pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder);
  }

  // The first line of a file.
  std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
  }
  std::string Whole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // kx7-controller with `options`; its standard error goes to `errors`.
  pid_t Start(std::vector<std::string> options, const std::string& errors = "/dev/null") {
    // The pointers lead into `options`, taken by value so that the strings are writable and live
    // until the spawn is done. posix_spawn wants char* without const, hence the cast.
    std::vector<char*> argv{const_cast<char*>(KX7_CONTROLLER_PROGRAM)};
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC leaves only the latest run's messages when several runs share one file.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, KX7_CONTROLLER_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so nothing is read from errno. Callers check
    // for a pid above 0.
    if (failed != 0) return -1;
    started.push_back(pid);
    return pid;
  }

  // Its exit status after SIGTERM (or its own end), -1 when it did not end.
  int Stop(pid_t pid, bool terminate = true) {
    if (terminate) ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // WNOHANG gives 0 while the process still runs, so the loop polls every 10 ms for up to 20
    // seconds instead of hanging the test.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      // The pid stays in `started`, so TearDown still kills this process.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the pid may be given to another process, and TearDown must not signal that one.
    std::erase(started, pid);
    // A death by signal is moved above 128 as shells do: an unhandled SIGTERM gives 128 + 15 = 143
    // and cannot pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Polls, because a started controller makes its link at a moment the test cannot know. False
  // means 20 seconds passed without the condition.
  bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string folder;
  std::string link;
  std::string path_file;
  std::string victim;
  std::vector<pid_t> started;
};

TEST_F(LineLinkTest, AStaleLinkIsReplacedAndOnlyOurLinkIsRemoved) {
  fs::create_symlink("/dev/pts/99999", link);  // left by a killed controller
  Result<PublishedPath> made = PublishLineLink(link, "/dev/pts/99993");
  ASSERT_TRUE(made.ok()) << made.text;
  EXPECT_EQ(fs::read_symlink(link), "/dev/pts/99993");

  // Replaced since by another run's link: kept.
  fs::remove(link);
  fs::create_symlink("/dev/pts/99993", link);
  // The new link has the same target as the published one, so comparing targets alone would
  // wrongly remove it.
  WithdrawLineLink(made.value);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

  made = PublishLineLink(link, "/dev/pts/99993");
  ASSERT_TRUE(made.ok()) << made.text;
  WithdrawLineLink(made.value);
  // symlink_status looks at the link itself. Plain exists() follows it and would report false for
  // a dangling link that is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // A count of one also shows that publishing left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // victim
}

TEST_F(LineLinkTest, AnythingButAStaleLinkOfOursIsRefusedAndKept) {
  std::ofstream(link) << "notes";
  Result<PublishedPath> made = PublishLineLink(link, "/dev/pts/99993");
  EXPECT_EQ(made.error, std::errc::file_exists);
  EXPECT_NE(made.text.find(link), std::string::npos) << made.text;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  fs::remove(link);

  // A link to a user's file is not a controller's line.
  fs::create_symlink(victim, link);
  made = PublishLineLink(link, "/dev/pts/99993");
  EXPECT_EQ(made.error, std::errc::file_exists);
  EXPECT_NE(made.text.find("not a controller's line"), std::string::npos) << made.text;
  // Both ends are checked: the link still points to the victim, and the victim's text is
  // unchanged.
  EXPECT_EQ(fs::read_symlink(link), victim);
  EXPECT_EQ(Contents(victim), "precious");

  made = PublishLineLink(folder + "/missing/line", "/dev/pts/99993");
  EXPECT_EQ(made.error, std::errc::no_such_file_or_directory);
  EXPECT_NE(made.text.find("folder"), std::string::npos) << made.text;
}

TEST_F(LineLinkTest, APathFileIsWrittenAtomicallyNeverThroughAPlantedLink) {
  // The names an older controller used for its temporary file.
  fs::create_symlink(victim, path_file + "." + std::to_string(::getpid()) + ".partial");
  Result<PublishedPath> made = PublishPathFile(path_file, "/dev/pts/99995");
  ASSERT_TRUE(made.ok()) << made.text;
  EXPECT_EQ(Contents(path_file), "/dev/pts/99995");
  // Writing through the planted link would have replaced this text.
  EXPECT_EQ(Contents(victim), "precious");
  WithdrawPathFile(made.value);
  EXPECT_FALSE(fs::exists(path_file));

  // A user's file in the way is refused and kept; a stale one of ours replaced.
  std::ofstream(path_file) << "my notes\n";
  EXPECT_EQ(PublishPathFile(path_file, "/dev/pts/99995").error, std::errc::file_exists);
  EXPECT_EQ(Contents(path_file), "my notes");
  // Only the content differs from the refused file above: a terminal path marks it as a
  // controller's leftover, which may be replaced.
  std::ofstream(path_file) << "/dev/pts/99998\n";
  made = PublishPathFile(path_file, "/dev/pts/99995");
  ASSERT_TRUE(made.ok()) << made.text;
  EXPECT_EQ(Contents(path_file), "/dev/pts/99995");
}

TEST_F(LineLinkTest, TheProgramKeepsTheLinkExactlyWhileItRuns) {
  const pid_t pid = Start({"--link", link});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(fs::symlink_status(link)); }));
  EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0U);
  // Unlike the check while waiting, exists() follows the link, so the terminal behind it must be
  // there too.
  EXPECT_TRUE(fs::exists(link));  // it leads to the live line
  // Status 0 rather than 143 shows that SIGTERM was handled, which gives the program its chance to
  // remove the link.
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// The program sleeps until a signal; the serving thread's end is one, so a
// controller that closed its line after --close-after ends by itself, with
// its link withdrawn.
TEST_F(LineLinkTest, TheProgramEndsByItselfOnceItHasClosedTheLine) {
  const std::string errors = folder + "/errors";
  const pid_t pid = Start({"--close-after", "1", "--link", link}, errors);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(link); }));
  // O_NOCTTY keeps the line from becoming the test's controlling terminal.
  const int line = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(line, &settings), 0);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  // Raw mode has to be set before the exchange: in the default line mode, reads wait for a newline
  // and some bytes are translated, which would hold back or alter a binary reply.
  ASSERT_EQ(::tcsetattr(line, TCSANOW, &settings), 0);
  // The type query at station 0, as the terminal sends it first.
  const std::vector<std::uint8_t> type_query{0x45, 0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5F};
  ASSERT_EQ(::write(line, type_query.data(), type_query.size()),
            static_cast<ssize_t>(type_query.size()));
  std::uint8_t reply[16];
  std::size_t got = 0;
  // A read may return only part of the reply, so the pieces are added up. The eight bytes are six
  // of framing and two of data; with nothing arriving, 300 tries of 10 ms give up after about 3
  // seconds.
  for (int i = 0; i < 300 && got < 8; ++i) {
    const ssize_t n = ::read(line, reply + got, sizeof reply - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, 8U);
  // No signal is sent: the single reply above used up --close-after 1, and the program has to end
  // on its own.
  EXPECT_EQ(Stop(pid, false), 0);
  ::close(line);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_NE(Whole(errors).find("closed the line after 1 replies"), std::string::npos)
      << Whole(errors);
}

TEST_F(LineLinkTest, ASecondControllerCannotTakeTheLinkOrThePathFileOfARunningOne) {
  // The first controller holds both paths, and each pass of the loop then contests one of them.
  const pid_t first = Start({"--link", link, "--path-file", path_file});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(fs::symlink_status(link)); }));
  const fs::path line = fs::read_symlink(link);

  const std::string errors = folder + "/second.err";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--link", link},
        std::vector<std::string>{"--path-file", path_file}}) {
    const pid_t second = Start(options, errors);
    ASSERT_GT(second, 0);
    // Waits without a signal, so status 1 is the second controller's own refusal to start.
    EXPECT_EQ(Stop(second, false), 1);
    // The message must name the process that holds the path, here the pid of the first controller.
    EXPECT_NE(Whole(errors).find("another kx7-controller (process " + std::to_string(first)),
              std::string::npos)
        << Whole(errors);
  }
  EXPECT_EQ(fs::read_symlink(link), line);  // still the first one's
  // Both published paths must still name the same terminal after the refused starts.
  EXPECT_EQ(Contents(path_file), line.string());
  // The first controller still withdraws both paths at its exit, so the refused starts did not
  // cost it its claim to them.
  EXPECT_EQ(Stop(first), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(path_file));
}

TEST_F(LineLinkTest, TheProgramLeavesAFileOrLinkThatIsNotItsOwnAlone) {
  std::ofstream(path_file) << "my notes\n";
  fs::create_symlink(victim, link);
  // Both obstacles are in place from the start, and each run asks for only one of them. A refusal
  // has to end the program with status 1 before it changes anything.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--path-file", path_file},
        std::vector<std::string>{"--link", link}}) {
    const pid_t pid = Start(options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Stop(pid, false), 1);
  }
  EXPECT_EQ(Contents(path_file), "my notes");
  EXPECT_EQ(fs::read_symlink(link), victim);
  EXPECT_EQ(Contents(victim), "precious");
}

}  // namespace
}  // namespace kx7
