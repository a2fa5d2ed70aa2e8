// The settings file's path when something other than a regular file stands
// there, and the clean-up of temporary files that killed saves left behind.
#include "settings/settings_path.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/settings_sandbox.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::DefaultRecord;
using test::Image;
using test::PlantFile;
using test::StoredPlaintext;
using test::WithCrc;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The ASSERT macros need a function returning void, and a failure leaves only this function; the
// calling test runs on with the failure recorded.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because path.copy writes no terminating zero: the last byte must remain one of
  // those that the empty braces set.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  // It is bind that creates the socket's entry in the file system. Closing the descriptor
  // afterwards does not remove that entry, so it is still there for the open under test.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

struct UnusableCase {
  const char* name;
  // Puts the thing at `file` (the settings path); `elsewhere` is a free path
  // outside the folder.
  std::function<void(const std::string& file, const std::string& elsewhere)> plant;
  // For a link the expected words describe the target ("which is a FIFO"), for a thing standing at
  // the path itself they describe that ("is a FIFO"), so the message has to tell the two apart.
  const char* said;  // part of the message
};

// The order of the members matters: settings is built from sandbox and said_, so both must be
// declared before it. Destruction runs the other way, so settings goes first, while the capture
// and the sandbox still exist.
class UnusablePathTest : public ::testing::TestWithParam<UnusableCase> {
 protected:
  test::SettingsSandbox sandbox;
  test::ReportCapture said_;
  Settings settings{sandbox.ConfigFolder(), said_.Voice()};
};

// Whatever stands at the path: the open returns at once with the defaults,
// says what is wrong once (also over a save), and leaves the thing as it was.
TEST_P(UnusablePathTest, IsReportedOnceLeftAloneAndTheDefaultsAreUsed) {
  const std::string file = sandbox.ConfigFile();
  const std::string elsewhere = sandbox.root + "/elsewhere";
  fs::create_directories(sandbox.ConfigFolder());
  // The folder has to exist by now, since mkfifo, bind and the link calls do not create parent
  // folders.
  GetParam().plant(file, elsewhere);
  std::error_code loop;  // a link loop has no target type
  // Two views of the same path: symlink_status looks at the entry itself, status follows it to the
  // target. For LinkToFifo they give symlink and FIFO, so replacing the link and replacing its
  // target would each be noticed. The error_code overload keeps status from throwing on the link
  // loop.
  const auto type_before = fs::symlink_status(file).type();
  const auto target_before = fs::status(file, loop).type();

  // A value set before the open. Finding 5 again at the end shows that the failed open did not
  // overwrite the record in memory.
  settings.Modify([](SettingsRecord& record) { record.language = 5; });
  // Runs on its own thread so that an open that hangs on a FIFO ends in a time-out here rather
  // than hanging the whole test. The launch policy must be async: a deferred task would not start,
  // and wait_for would return without ever being ready.
  auto opened =
      std::async(std::launch::async, [this] { return SettingsRequest(settings, SETTINGS_OPEN); });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release a reader blocked on a FIFO before failing.
    ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
    ::close(::open(elsewhere.c_str(), O_WRONLY | O_NONBLOCK));
    // The task uses the fixture's settings, so it has to end before the fixture is torn down.
    opened.wait();
    FAIL() << "the open blocked";
  }
  EXPECT_EQ(opened.get(), SETTINGS_ERR_FILE);
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_APPLY), 0);
  // Changes the record again so that the save has something new to write. It must still return 0,
  // add no second message and put no file in the folder.
  settings.Modify([](SettingsRecord& record) { record.station_id = 3; });
  EXPECT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);
  const std::string said = said_.Text();

  EXPECT_EQ(settings.Read().language, 5);  // the record in memory is kept
  // Each message ends its line, so one line break means one message for open, apply and save
  // together. A save that complained again would make it 2.
  EXPECT_EQ(Occurrences(said, "\n"), 1U) << said;
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_NE(said.find(file), std::string::npos) << said;
  EXPECT_EQ(fs::symlink_status(file).type(), type_before);
  EXPECT_EQ(fs::status(file, loop).type(), target_before);
  // No new file anywhere in the folder.
  std::size_t entries = 0;
  // The one entry expected is the planted thing itself. A temporary left by the save would make it
  // 2; the link targets lie outside this folder and do not count.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sandbox.ConfigFolder())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
}

// Each case differs in what stands at the path or behind the link, and in the words the message
// must contain. The name becomes the end of the test's name, so it must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnusablePathTest,
    ::testing::Values(UnusableCase{"Fifo",
                                   [](const std::string& file, const std::string&) {
                                     ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                                   },
                                   "is a FIFO"},
                      UnusableCase{"LinkToFifo",
                                   [](const std::string& file, const std::string& elsewhere) {
                                     ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
                                     fs::create_symlink(elsewhere, file);
                                   },
                                   "which is a FIFO"},
                      UnusableCase{"Folder",
                                   [](const std::string& file, const std::string&) {
                                     fs::create_directory(file);
                                   },
                                   "is a folder"},
                      UnusableCase{"LinkToFolder",
                                   [](const std::string& file, const std::string& elsewhere) {
                                     fs::create_directory(elsewhere);
                                     fs::create_symlink(elsewhere, file);
                                   },
                                   "which is a folder"},
                      UnusableCase{"LinkToCharacterDevice",
                                   [](const std::string& file, const std::string& elsewhere) {
                                     // Our own node where we may make one (as root), so
                                     // that a save gone wrong could replace only that;
                                     // else a system one, which such a save cannot touch.
                                     const bool own = ::mknod(elsewhere.c_str(), S_IFCHR | 0600,
                                                              ::makedev(1, 5)) == 0;
                                     // Either target is a character device, so the expected
                                     // message is the same whether or not mknod was permitted.
                                     fs::create_symlink(own ? elsewhere : "/dev/zero", file);
                                   },
                                   "which is a character device"},
                      UnusableCase{
                          "Socket",
                          [](const std::string& file, const std::string&) { MakeSocket(file); },
                          "is a socket"},
                      UnusableCase{"DanglingLink",
                                   [](const std::string& file, const std::string& elsewhere) {
                                     // Nothing is created at the target, so the link itself exists
                                     // while following it finds no file.
                                     fs::create_symlink(elsewhere, file);
                                   },
                                   "which does not exist"},
                      UnusableCase{"LinkLoop",
                                   [](const std::string& file, const std::string&) {
                                     // The link names itself, so following it can never end and
                                     // fails with an error, while symlink_status still sees an
                                     // ordinary link.
                                     fs::create_symlink(file, file);
                                   },
                                   "symbolic link"}),
    [](const ::testing::TestParamInfo<UnusableCase>& param_info) { return param_info.param.name; });

class StaleTemporaryTest : public ::testing::Test {
 protected:
  // Creates a file that looks last written `age` ago. The name is appended directly, so
  // ConfigFolder() has to end with a slash. The default of 18 bytes is the size of a whole
  // settings file, as the end of the first test below checks.
  std::string Plant(const std::string& name, std::chrono::seconds age, std::size_t size = 18) {
    const std::string path = sandbox.ConfigFolder() + name;
    test::WriteBytes(path, Bytes(size, 0x5A));
    const auto when = std::chrono::system_clock::now() - age;
    // Set after the content is written, because writing would move the modification time back to
    // now. Times are in whole seconds, so the age can be off by a fraction of one; ages near the
    // limit need the exact times used in TheAgeLimitIsAMinute.
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
  }

  test::SettingsSandbox sandbox;
  Settings settings{sandbox.ConfigFolder()};
};

// The files to be kept each break one rule of the clean-up: age, a suffix of six characters, the
// base name, the leading dot, or the size. Each would be removed if its rule were dropped.
TEST_F(StaleTemporaryTest, TheOpenRemovesOnlyOldTemporariesOfOurs) {
  const std::chrono::seconds old{120};
  const std::string stale_a = Plant(".KX7DATA.EMG.a1B2c3", old);
  // An empty file is what a save killed between creating its temporary and writing to it leaves,
  // so size 0 counts as ours as well as 18.
  const std::string stale_b = Plant(".KX7DATA.EMG.ZZZZZZ", old, 0);
  // A second instance's save in progress.
  const std::string young = Plant(".KX7DATA.EMG.Qw3rty", std::chrono::seconds(5));
  // Not ours: other names, other sizes, a link to a file elsewhere.
  const std::string seven = Plant(".KX7DATA.EMG.abcdefg", old);
  const std::string other_name = Plant(".OTHER.EMG.abcdef", old);
  const std::string no_dot = Plant("KX7DATA.EMG.abcdef", old);
  const std::string large = Plant(".KX7DATA.EMG.Large1", old, 4096);
  const std::string kept_target = sandbox.root + "/keep";
  test::WriteBytes(kept_target, Bytes{1});
  const std::string link = sandbox.ConfigFolder() + ".KX7DATA.EMG.link01";
  fs::create_symlink(kept_target, link);

  ASSERT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);

  EXPECT_FALSE(fs::exists(stale_a));
  EXPECT_FALSE(fs::exists(stale_b));
  // The link is not in this list because fs::exists follows links and would only test the target
  // again. The target is listed to show that the clean-up did not delete through the link.
  for (const std::string& path : {young, seven, other_name, no_dot, large, kept_target}) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::ReadBytes(sandbox.ConfigFile()).size(), 18U);
}

// The clean-up takes the current time as an argument, so both sides of the limit are tested
// without waiting. With a limit of 60 s and a file changed at second 1000, it is kept at 1060 and
// removed at 1061: the age must exceed the limit, not just reach it.
TEST_F(StaleTemporaryTest, TheAgeLimitIsAMinute) {
  fs::create_directories(sandbox.ConfigFolder());
  const std::string file = Plant(".KX7DATA.EMG.edge01", std::chrono::seconds(0));
  struct stat facts {};
  ASSERT_EQ(::stat(file.c_str(), &facts), 0);
  // Taken from the file itself, so the comparison rests on the time the file system stored.
  // Dropping the nanoseconds loses nothing, as Plant sets them to 0.
  const auto changed = std::chrono::system_clock::from_time_t(facts.st_mtim.tv_sec);

  EXPECT_EQ(RemoveStaleSettingsTemporaries(sandbox.ConfigFolder(), SETTINGS_FILE_NAME,
                                           changed + STALE_TEMPORARY_AGE),
            0U);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(RemoveStaleSettingsTemporaries(sandbox.ConfigFolder(), SETTINGS_FILE_NAME,
                                           changed + STALE_TEMPORARY_AGE + std::chrono::seconds(1)),
            1U);
  EXPECT_FALSE(fs::exists(file));
}

TEST(SettingsPathTest, ALinkToARegularFileIsSavedAtItsTarget) {
  test::SettingsSandbox sandbox;
  const std::string real_file = sandbox.root + "/dotfiles/KX7DATA.EMG";
  PlantFile(real_file, Image(WithCrc(DefaultRecord())));
  fs::create_directories(sandbox.ConfigFolder());
  fs::create_symlink(real_file, sandbox.ConfigFile());

  const SettingsPathState state = InspectSettingsPath(sandbox.ConfigFile());

  EXPECT_EQ(state.kind, SettingsPathKind::REGULAR);
  // The expected side is made canonical because the sandbox's own root may be reached through a
  // link; comparing with the plain path could then fail although both name the same file.
  EXPECT_EQ(fs::path(state.target), fs::canonical(real_file));
  // A path with nothing there is a kind of its own, separate from the unusable ones. A dangling
  // link, by contrast, is reported as unusable in the cases above.
  EXPECT_EQ(InspectSettingsPath(sandbox.root + "/absent").kind, SettingsPathKind::MISSING);
}

}  // namespace
}  // namespace kx7
