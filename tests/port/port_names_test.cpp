// Port names to device paths: the number in a name, the user's ports.conf,
// the in-process override and the default /dev/ttyS<n-1>.
#include "port/port_names.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/config_folder.h"
#include "base/report.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

using ::testing::HasSubstr;

// Pins down how a port name becomes a number and how a PortNames resolver turns that number into a
// path. An override beats the line in ports.conf, and that line beats the default. The fixture
// gives its tests a config folder of their own and catches the resolver's messages, so a test can
// plant a file, look ports up and check both the paths and what was said. The resolver is built
// after XDG_CONFIG_HOME is set, because its file path follows that variable. Bad lines fall back
// to the default, with warnings that are limited in number.
TEST(PortNumberFromNameTest, TakesFirstRunOfDigits) {
  // No digits, an empty name and null give 0, while a number too long to hold gives -1. Both lie
  // below 1, so neither names a device. The minus in "COM-3:" is not taken as a sign, so the
  // result is 3.
  const struct {
    const char* name;
    long number;
  } kCases[] = {
      {"COM1:", 1},   {"COM7:", 7},
      {"COM12:", 12}, {"COM24:", 24},
      {"COM007:", 7}, {"x3y45", 3},
      {"COM-3:", 3},  {"COM:", 0},
      {"", 0},        {nullptr, 0},
      {"COM0:", 0},   {"COM99999999999999999999:", -1},  // too long for a long: no port
  };
  for (const auto& each : kCases) {
    EXPECT_EQ(PortNumberFromName(each.name), each.number) << (each.name ? each.name : "null");
  }
}

// A private config folder, and the messages caught instead of written.
class PortsConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X characters, so it needs a writable buffer and not
    // a literal.
    std::string pattern = TemporaryFolder() + "kx7-port-names-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Must come before PortsConfPath() is called below, or the resolver would be built on the path
    // of the user's real configuration.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", root_.c_str(), 1), 0);
    std::filesystem::create_directories(root_ + "/Kelvo");
    conf_ = root_ + "/Kelvo/ports.conf";
    names_.emplace(PortsConfPath(), messages_.Voice());
  }
  void TearDown() override {
    names_.reset();
    std::filesystem::remove_all(root_);
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next look-up.
  void WriteConf(const std::string& text) {
    std::ofstream(conf_, std::ios::binary | std::ios::trunc) << text;
  }
  // Each port number resolves to its path.
  void ExpectPaths(std::initializer_list<std::pair<long, std::string>> expected) {
    for (const auto& [number, path] : expected) EXPECT_EQ(names_->Resolve(number), path) << number;
  }

  std::string root_;
  std::string conf_;
  // Declared before names_, so it is destroyed after the resolver that was given its voice.
  test::ReportCapture messages_;
  std::optional<PortNames> names_;  // a fresh resolver for each test
};

TEST_F(PortsConfTest, PathFollowsConfigHome) {
  EXPECT_EQ(PortsConfPath(), conf_);
}

TEST_F(PortsConfTest, MissingFileGivesDefaultsQuietly) {
  ExpectPaths({{1, "/dev/ttyS0"}, {12, "/dev/ttyS11"}, {24, "/dev/ttyS23"}});
  EXPECT_EQ(messages_.Text(), "");
}

TEST_F(PortsConfTest, ReadsMappingsAroundCommentsBlanksSpacingAndCase) {
  WriteConf(
      "# ports of the test bench\n"
      "\n"
      "COM1 = /dev/ttyUSB0\n"
      "   com2=/dev/serial/by-id/usb-Bench_Adapter-if00   # the left one\n"
      "\tCoM3\t =\t/dev/pts/7\t\r\n"
      "   \t  \n"
      "#COM4 = /dev/ttyUSB9\n"
      "COM10 = /dev/ttyACM0");  // no newline at the end
  // COM4 stands only in a comment, so it gets the default, 4 - 1 = 3. The tab and carriage return
  // after /dev/pts/7 do not become part of the path, and the last line counts without its newline.
  ExpectPaths({{1, "/dev/ttyUSB0"},
               {2, "/dev/serial/by-id/usb-Bench_Adapter-if00"},
               {3, "/dev/pts/7"},
               {4, "/dev/ttyS3"},
               {10, "/dev/ttyACM0"}});
  EXPECT_EQ(messages_.Text(), "");
}

TEST_F(PortsConfTest, MalformedLinesAreSkippedWithOneWarningEach) {
  WriteConf(
      "COM1 = /dev/ttyUSB0\n"
      "COM2 /dev/ttyUSB1\n"     // line 2: no '='
      "ttyS3 = /dev/ttyUSB2\n"  // line 3: not a port name
      "COM0 = /dev/ttyUSB3\n"   // line 4: no such port
      "COM4 =\n"                // line 5: no device
      "COM5 = ttyUSB4\n"        // line 6: not a full path
      "COM1 = /dev/ttyUSB5\n"   // line 7: COM1 again
      "COM6 = /dev/ttyUSB6\n");
  ExpectPaths({{1, "/dev/ttyUSB0"},
               {2, "/dev/ttyS1"},
               {4, "/dev/ttyS3"},
               {5, "/dev/ttyS4"},
               {6, "/dev/ttyUSB6"}});

  std::istringstream lines(messages_.Text());
  std::string line;
  // Warnings come in file order, one line of text for each bad line. After these six the stream
  // must be empty, so a seventh message fails the check below the loop.
  for (const int number : {2, 3, 4, 5, 6, 7}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_THAT(line, HasSubstr("kx7sim: " + conf_ + ":" + std::to_string(number) + ": "));
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_THAT(messages_.Text(), HasSubstr("COM1 is already given on line 1"));
}

TEST_F(PortsConfTest, NetworkTargetsAreTakenAndBadOnesWarned) {
  WriteConf(
      "COM7 = rfc2217://10.0.0.9:4001\n"
      "COM8 = tcp://[::1]:2000  # the bench's ser2net\n"
      "COM9 = tcp://plc-line\n");  // line 3: no port
  ExpectPaths({{7, "rfc2217://10.0.0.9:4001"}, {8, "tcp://[::1]:2000"}, {9, "/dev/ttyS8"}});
  EXPECT_THAT(messages_.Text(), HasSubstr(conf_ + ":3: line ignored: \"tcp://plc-line\": the "
                                                  "port is missing"));
  // A network target is reported as existing although no file has that name.
  EXPECT_TRUE(names_->Describe(7).exists);
}

TEST_F(PortsConfTest, WarningsComeOncePerChangeOfTheFile) {
  WriteConf("COM1 /dev/ttyUSB0\n");
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
  const std::string first = messages_.Text();
  EXPECT_THAT(first, HasSubstr(conf_ + ":1: "));
  // Looking up the same port again, or another one, must not repeat the warning: the text stays
  // equal to what the first look-up left.
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
  EXPECT_EQ(names_->Resolve(2), "/dev/ttyS1");
  EXPECT_EQ(messages_.Text(), first);

  // The user mends the line: it counts at the next look-up.
  WriteConf("COM1 = /dev/ttyUSB0\n");
  // The same resolver picks up the new text with no reload call in between.
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyUSB0");
  EXPECT_EQ(messages_.Text(), first);
  // ... and removes the file again.
  std::filesystem::remove(conf_);
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
}

TEST_F(PortsConfTest, UnreadableFileIsNotAnErrorButSaysSo) {
  std::filesystem::create_directory(conf_);  // a folder where the file should be
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
  const std::string said = messages_.Text();
  EXPECT_THAT(said, HasSubstr("kx7sim: " + conf_));
  // The first newline being the last character means exactly one line. For empty text both sides
  // would wrap to the same huge value, so it is the check above that rules out silence.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line, not one a look-up
}

TEST_F(PortsConfTest, ALineWithANulOrAControlCharacterIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; a plain literal would end the file's text there.
  // COM1 must then get its default and not the part before the NUL, /dev/ttyUSB0.
  WriteConf(
      "COM1 = /dev/ttyUSB0\0/../../tmp/x\n"s
      "COM2 = /dev/tty\x01USB1\n"s
      "COM3 = /dev/ttyUSB2\n"s);
  ExpectPaths({{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB2"}});
  EXPECT_THAT(messages_.Text(), HasSubstr(conf_ + ":1: line ignored: it holds a NUL byte"));
  EXPECT_THAT(messages_.Text(), HasSubstr(conf_ + ":2: line ignored: the device path holds a"));
}

TEST_F(PortsConfTest, GarbageGivesAFewLinesAndOneSummary) {
  std::string garbage;
  // A fixed seed gives the same bytes on every run. The multiplication wraps in 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  for (int i = 0; i < 60 * 1024; ++i) {
    state = state * 1103515245U + 12345U;
    garbage.push_back(static_cast<char>(state >> 24));
  }
  WriteConf(garbage);
  const std::size_t newlines =
      static_cast<std::size_t>(std::count(garbage.begin(), garbage.end(), '\n'));
  // Makes sure the input is bad enough to test the limit: 61440 bytes over 256 values give about
  // 240 newlines.
  ASSERT_GT(newlines, 100U);

  EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");

  const std::string said = messages_.Text();
  const auto lines = std::count(said.begin(), said.end(), '\n');
  // Ten lines and then the summary, however many lines of the file are bad.
  EXPECT_EQ(lines, 11) << said;
  EXPECT_THAT(said, testing::EndsWith(" more bad lines in " + conf_ + "\n"));
}

// One way to make the file unreadable. plant is a plain function pointer, so the lambdas given for
// it cannot capture anything and get both paths as arguments.
struct UnreachableCase {
  const char* name;
  void (*plant)(const std::string& root, const std::string& conf);
};

class UnreachableConfTest : public PortsConfTest,
                            public ::testing::WithParamInterface<UnreachableCase> {};

// However the file cannot be read, that is said at most once, whatever the
// number of look-ups.
TEST_P(UnreachableConfTest, IsToldAtMostOnce) {
  // Runs after SetUp() has made the folder and before the first look-up, so the resolver never
  // meets a readable file.
  GetParam().plant(root_, conf_);
  for (int look_up = 0; look_up < 3; ++look_up) {
    EXPECT_EQ(names_->Resolve(1), "/dev/ttyS0");
    EXPECT_EQ(names_->Describe(2).path, "/dev/ttyS1");
  }
  const std::string said = messages_.Text();
  // Three rounds of Resolve() and Describe() make six look-ups, which share one message at most;
  // saying nothing passes too.
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    PortsConf, UnreachableConfTest,
    ::testing::Values(UnreachableCase{"SymlinkLoop",
                                      [](const std::string&, const std::string& conf) {
                                        // The link points at itself, so following it fails with
                                        // too many levels of links.
                                        std::filesystem::create_symlink(conf, conf);
                                      }},
                      UnreachableCase{"ConfigFolderIsAFile",
                                      [](const std::string& root, const std::string&) {
                                        // The folder has to go first, since a file cannot be
                                        // created under a name that a folder holds.
                                        std::filesystem::remove_all(root + "/Kelvo");
                                        std::ofstream(root + "/Kelvo") << "x";
                                      }},
                      UnreachableCase{"ConfIsAFolder",
                                      [](const std::string&, const std::string& conf) {
                                        std::filesystem::create_directory(conf);
                                      }},
                      UnreachableCase{"ConfIsAFifo",
                                      [](const std::string&, const std::string& conf) {
                                        // An ordinary blocking open of a FIFO for reading waits
                                        // for a writer. None comes here, so a resolver that opened
                                        // it that way would hang the test.
                                        ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
                                      }}),
    [](const ::testing::TestParamInfo<UnreachableCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique and made of letters and
      // digits.
      return param_info.param.name;
    });

TEST_F(PortsConfTest, OverrideWinsOverFileUntilCleared) {
  WriteConf("COM1 = /dev/ttyUSB0\n");
  names_->Override(1, "/dev/pts/42");
  EXPECT_EQ(names_->Resolve(1), "/dev/pts/42");
  EXPECT_EQ(names_->Resolve(2), "/dev/ttyS1");
  // An empty path takes the override away, so the line in the file counts again; it is not stored
  // as a path.
  names_->Override(1, "");
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyUSB0");
  names_->Override(1, "/dev/pts/42");
  names_->ClearOverrides();
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyUSB0");
}

TEST_F(PortsConfTest, NumbersBelowOneNameNoDevice) {
  WriteConf("COM1 = /dev/ttyUSB0\n");
  // /dev/null exists, so an override that took effect for 0 or -1 would show in both the path and
  // the exists flag.
  names_->Override(0, "/dev/null");
  names_->Override(-1, "/dev/null");
  for (const long number : {0L, -1L, -5L}) {
    const PortTarget target = names_->Describe(number);
    EXPECT_EQ(target.path, NO_SUCH_PORT_PATH) << number;
    EXPECT_FALSE(target.exists) << number;
    EXPECT_EQ(target.source, PORT_SOURCE_DEFAULT) << number;
  }
}

TEST_F(PortsConfTest, DescribeTellsPathExistenceAndSource) {
  // An empty regular file is enough here: exists is true for it although it is no terminal.
  const std::string present = root_ + "/device";
  std::ofstream(present) << "";
  WriteConf("COM2 = " + present + "\nCOM3 = " + root_ + "/unplugged\n");
  names_->Override(1, present);

  // Source and existence are independent: COM3 comes from ports.conf although its path was never
  // created. COM1000 is in neither the file nor the overrides, so it gets 1000 - 1 = 999.
  const struct {
    long number;
    std::string path;
    bool exists;
    const char* source;
  } kCases[] = {
      {1, present, true, PORT_SOURCE_DEMO},
      {2, present, true, PORT_SOURCE_PORTS_CONF},
      {3, root_ + "/unplugged", false, PORT_SOURCE_PORTS_CONF},
      {1000, "/dev/ttyS999", false, PORT_SOURCE_DEFAULT},
  };
  for (const auto& each : kCases) {
    const PortTarget target = names_->Describe(each.number);
    EXPECT_EQ(target.path, each.path) << each.number;
    EXPECT_EQ(target.exists, each.exists) << each.number;
    EXPECT_EQ(target.source, each.source) << each.number;
  }
}

// One resolver per terminal: each reads its own file and keeps its own
// overrides.
TEST_F(PortsConfTest, TwoResolversShareNeitherFileNorOverrides) {
  WriteConf("COM1 = /dev/ttyUSB0\n");
  const std::string other_conf = root_ + "/other.conf";
  std::ofstream(other_conf, std::ios::binary | std::ios::trunc) << "COM1 = /dev/ttyACM3\n";
  PortNames other(other_conf);
  names_->Override(2, "/dev/pts/42");

  // Both files map COM1 but to different devices, so a shared file would show at once. The
  // override of COM2 must not reach the other resolver, which gives the default.
  EXPECT_EQ(names_->Resolve(1), "/dev/ttyUSB0");
  EXPECT_EQ(other.Resolve(1), "/dev/ttyACM3");
  EXPECT_EQ(names_->Resolve(2), "/dev/pts/42");
  EXPECT_EQ(other.Resolve(2), "/dev/ttyS1");
  EXPECT_EQ(other.ConfPath(), other_conf);
  EXPECT_EQ(PortNames("").Resolve(1), "/dev/ttyS0");  // no ports.conf at all
}

TEST(PortsConfPathTest, EmptyWithoutUsableHome) {
  const char* home = std::getenv("HOME");
  // Copied, because the pointer from getenv() may no longer be valid once setenv() changes the
  // variable.
  const std::string saved_home = home != nullptr ? home : "";
  ASSERT_EQ(::unsetenv("XDG_CONFIG_HOME"), 0);
  ASSERT_EQ(::setenv("HOME", "relative/home", 1), 0);
  EXPECT_EQ(PortsConfPath(), "");
  EXPECT_EQ(PortNames(PortsConfPath()).Resolve(3), "/dev/ttyS2");
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kx7
