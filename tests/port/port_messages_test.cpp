// What the user reads when a port cannot be opened, and how often.
#include "port/port_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/port_names.h"

namespace kx7 {
namespace {

using ::testing::HasSubstr;

// Each case sends its reports into `out_` and reads them back through `Taken()`, which also
// empties it. An empty result therefore means that nothing was written since the previous call,
// which is how the cases detect a suppressed repeat.
class OpenReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The advice texts quote the path of ports.conf, so the configuration directory is pinned
    // here; otherwise the expected strings would depend on who runs the test.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "/home/tech/.config", 1), 0);
    SetReportStream(&out_);
  }
  // Runs before the fixture's members are destroyed, so the report stream no longer points at
  // `out_` when that goes away.
  void TearDown() override { SetReportStream(nullptr); }

  // What the reports since the last call wrote.
  std::string Taken() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  std::ostringstream out_;
  PortOpenReporter reporter_;  // fresh for each case: it has written nothing yet
};

TEST_F(OpenReportTest, PermissionDeniedNamesTheDialoutGroup) {
  reporter_.Report(1, "/dev/ttyS0", EACCES);
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/ttyS0 (COM1): Permission denied. Add yourself to the "
            "'dialout' group (sudo usermod -aG dialout $USER) and log in again, or pick another "
            "port in File > COM...\n");
}

// All rows report the same port and path through one reporter. They are written only because each
// error differs from the one before it; two neighbouring rows with the same error would leave the
// second with no text.
TEST_F(OpenReportTest, EachReasonSaysWhatToDo) {
  const struct {
    int error;
    const char* advice;
  } kCases[] = {
      {ENOENT,
       "No such file or directory. Connect the adapter, map COM3 to its device in "
       "/home/tech/.config/Kelvo/ports.conf (a line such as \"COM3 = /dev/ttyUSB0\"), "
       "or pick another port in File > COM..."},
      {EBUSY,
       "Device or resource busy. Another program is using it: a serial tool, or a shell or "
       "program whose terminal it is"},
      {EWOULDBLOCK, ". Another program is using it"},
      {ENOTTY,
       ". It is not a serial device: correct the line for COM3 in "
       "/home/tech/.config/Kelvo/ports.conf"},
      {EIO, "Input/output error. Pick another port in File > COM...\n"},
  };
  for (const auto& each : kCases) {
    reporter_.Report(3, "/dev/ttyS2", each.error);
    const std::string said = Taken();
    EXPECT_THAT(said, HasSubstr("kx7sim: cannot open /dev/ttyS2 (COM3): ")) << each.error;
    EXPECT_THAT(said, HasSubstr(each.advice)) << each.error;
  }
}

TEST_F(OpenReportTest, SameReasonIsWrittenOnceUntilItChanges) {
  reporter_.Report(1, "/dev/ttyS0", EACCES);
  EXPECT_THAT(Taken(), HasSubstr("Permission denied"));
  reporter_.Report(1, "/dev/ttyS0", EACCES);
  reporter_.Report(1, "/dev/ttyS0", EACCES);
  EXPECT_EQ(Taken(), "");

  reporter_.Report(1, "/dev/ttyS0", ENOENT);  // another error
  EXPECT_THAT(Taken(), HasSubstr("No such file or directory"));
  reporter_.Report(2, "/dev/ttyS1", ENOENT);  // another port
  EXPECT_THAT(Taken(), HasSubstr("/dev/ttyS1 (COM2)"));
  // Only the latest reason counts, not every reason seen: EACCES on COM1 was written at the start,
  // but ENOENT and COM2 came in between, so it is written again.
  reporter_.Report(1, "/dev/ttyS0", EACCES);  // back to the first reason
  EXPECT_THAT(Taken(), HasSubstr("Permission denied"));
}

TEST_F(OpenReportTest, SuccessForgetsTheLastReason) {
  reporter_.Report(1, "/dev/ttyS0", EBUSY);
  EXPECT_NE(Taken(), "");
  // Error 0 stands for a successful open: it writes nothing itself, but makes the next EBUSY news
  // again.
  reporter_.Report(1, "/dev/ttyS0", 0);
  EXPECT_EQ(Taken(), "");
  reporter_.Report(1, "/dev/ttyS0", EBUSY);
  EXPECT_THAT(Taken(), HasSubstr("Device or resource busy"));
}

TEST_F(OpenReportTest, ThreadsReportingOneReasonWriteItOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int attempt = 0; attempt < 100; ++attempt) reporter_.Report(5, "/dev/ttyS4", EBUSY);
    });
  }
  // `out_` is read without a lock, so all writers must have finished first.
  for (std::thread& thread : threads) thread.join();
  const std::string said = Taken();
  // Of 400 equal reports one line may remain: the first newline is also the last character, so no
  // second line follows.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

TEST_F(OpenReportTest, APathAloneIsNamedByItsComPortOrByItself) {
  // Without overrides the number comes from the device name, ttyS2 giving COM3; a mapping left by
  // another case could change it.
  ClearPortNameOverrides();
  reporter_.Report("/dev/ttyS2", EACCES);  // COM3 without a line in ports.conf
  EXPECT_THAT(Taken(), HasSubstr("kx7sim: cannot open /dev/ttyS2 (COM3): Permission denied."));
  reporter_.Report("/dev/ttyS2", EACCES);
  EXPECT_EQ(Taken(), "");
  reporter_.Report("/dev/kx7-nowhere", ENOENT);
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/kx7-nowhere: No such file or directory. Connect the "
            "adapter and check the device path, or pick another port in File > COM...\n");
  // Same path but a new error, so it is not held back as a repeat.
  reporter_.Report("/dev/kx7-nowhere", EBUSY);
  EXPECT_THAT(Taken(), HasSubstr("Device or resource busy. Another program is using it"));
}

}  // namespace
}  // namespace kx7
