// What the user reads when a port cannot be opened, and how often.
#include "link/port_messages.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "port/device_holders.h"
#include "port/port_names.h"
#include "port/posix_port.h"
#include "port/pty_pair.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

using ::testing::HasSubstr;

class OpenReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "/home/tech/.config", 1), 0); }

  // What the reports since the last call wrote.
  std::string Taken() { return said_.Take(); }

  test::ReportCapture said_;
  // The ports.conf of the home above (there is none: every port has its default).
  PortNames names_{"/home/tech/.config/Kelvo/ports.conf"};
  PortOpenReporter reporter_{names_,
                             said_.Voice()};  // fresh for each case: it has written nothing yet
};

TEST_F(OpenReportTest, PermissionDeniedOfANodeThatCannotBeSeenNamesTheDialoutGroup) {
  reporter_.Report(1, "/dev/kx7-no-such-node", EACCES);
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/kx7-no-such-node (COM1): Permission denied. Add yourself "
            "to the 'dialout' group (sudo usermod -aG dialout $USER) and log in again, or pick "
            "another port in File > COM...\n");
}

TEST(DeviceAccessAdviceTest, NamesOwnerAndGroupAndTheFixThatFits) {
  const struct {
    const char* what;
    DeviceAccessFacts facts;
    const char* said;
  } kCases[] = {
      {"a dialout device",
       {"root", "dialout", 0, 20, S_IFCHR | 0660, 1000, false, false},
       "It belongs to user 'root' and group 'dialout' (crw-rw----). Add yourself to the group "
       "'dialout' (sudo usermod -aG dialout $USER) and log in again, or pick another port in "
       "File > COM..."},
      {"a uucp device",
       {"root", "uucp", 0, 14, S_IFCHR | 0660, 1000, false, false},
       "group 'uucp' (crw-rw----). Add yourself to the group 'uucp' (sudo usermod -aG uucp "
       "$USER)"},
      {"joined, but not in this session",
       {"root", "dialout", 0, 20, S_IFCHR | 0660, 1000, false, true},
       "You are in the group 'dialout' but this login session is not yet: log in again"},
      {"another user's node",
       {"anna", "tty", 1001, 5, S_IFCHR | 0620, 1000, true, true},
       "user 'anna' and group 'tty' (crw--w----). Only its owner may open it: run the program as "
       "'anna', or give the device a group you are in with a udev rule"},
      {"root's group is no fix",
       {"root", "root", 0, 0, S_IFCHR | 0660, 1000, false, false},
       "Only its owner may open it"},
      {"our own node closed to us",
       {"tech", "tech", 1000, 1000, S_IFCHR | 0000, 1000, true, true},
       "(c---------). It is yours but not open to you: chmod u+rw /dev/ttyUSB0"},
  };
  for (const auto& each : kCases) {
    EXPECT_THAT(DeviceAccessAdviceText("/dev/ttyUSB0", each.facts), HasSubstr(each.said))
        << each.what;
  }
}

TEST_F(OpenReportTest, RefusedNodeIsDescribedAsItIs) {
  // A file of ours stands in for the node: its owner and mode are known.
  char path[] = "/tmp/kx7-node-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(path, 0604), 0);
  reporter_.Report(2, path, EACCES);
  const std::string said = Taken();
  ::unlink(path);
  EXPECT_THAT(said, HasSubstr("Permission denied. It belongs to user '"));
  EXPECT_THAT(said, HasSubstr("(-rw----r--)"));
}

TEST_F(OpenReportTest, BusyDeviceNamesTheProcessThatHoldsIt) {
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  CancelEvent cancel;
  std::unique_ptr<Port> first;
  std::unique_ptr<Port> second;
  ASSERT_EQ(PosixPortOpener().Open(pty.slave_path, cancel, &first), 0);
  const int error = PosixPortOpener().Open(pty.slave_path, cancel, &second);
  ASSERT_TRUE(error == EBUSY || error == EWOULDBLOCK) << error;
  reporter_.Report(4, pty.slave_path, error);
  EXPECT_THAT(Taken(), HasSubstr(". It is in use by another program (port_messages_t, process " +
                                 std::to_string(::getpid()) +
                                 "): close that program, or pick "
                                 "another port in File > COM..."));
}

TEST_F(OpenReportTest, NetworkTargetsAreToldInTheirOwnWords) {
  const struct {
    const char* target;
    int error;
    const char* said;
  } kCases[] = {
      {"rfc2217://10.0.0.9:4001", ECONNREFUSED,
       "cannot open rfc2217://10.0.0.9:4001 (COM5): the connection was refused. Nothing listens "
       "there: start the device server (for example ser2net) or correct the host and port for "
       "COM5 in /home/tech/.config/Kelvo/ports.conf"},
      {"rfc2217://10.0.0.9:4001", ETIMEDOUT, "(COM5): the host does not answer within 3 seconds"},
      {"tcp://plc-line.invalid:4001", EADDRNOTAVAIL,
       "(COM5): the host name 'plc-line.invalid' does not resolve. Check the host"},
      {"tcp://plc-line.example:4001", EAGAIN, "the name server did not answer within 3 seconds"},
      {"rfc2217://10.0.0.9:23", EPROTONOSUPPORT,
       "(COM5): the server does not speak RFC 2217 (serial port control) on that port. Set its "
       "port up for RFC 2217 (ser2net: accepter telnet(rfc2217),tcp,PORT), or use "
       "tcp://10.0.0.9:23 for a line whose rate is set on the server"},
      {"rfc2217://10.0.0.9:4001", EIO, "the server closed the connection"},
      {"rfc2217://10.0.0.9", EINVAL,
       "cannot open rfc2217://10.0.0.9 (COM5): \"rfc2217://10.0.0.9\": the port is missing, for "
       "example rfc2217://192.168.1.20:4001. Correct the line for COM5 in"},
  };
  for (const auto& each : kCases) {
    reporter_.Report(5, each.target, each.error);
    EXPECT_THAT(Taken(), HasSubstr(each.said)) << each.target << " " << each.error;
  }
}

TEST_F(OpenReportTest, TheDeviceServersOwnWordsAndRateAnswerAreTheReason) {
  PortFailureDetail refused;
  refused.far_end_words = "Port's device already in use";
  PortFailureDetail wrong_rate;
  wrong_rate.rate_asked = 19200;
  wrong_rate.rate_answered = 9600;
  const struct {
    int error;
    const PortFailureDetail& detail;
    const char* said;
  } kCases[] = {
      {EIO, refused,
       "kx7sim: cannot open tcp://10.0.0.9:4001 (COM5): the device server refused the line: "
       "\"Port's device already in use\". Another client may have the server's serial device"},
      {EINVAL, wrong_rate,
       "(COM5): the device server set 9600 baud when asked for 19200. Its serial device may not "
       "take that rate"},
  };
  for (const auto& each : kCases) {
    reporter_.Report(5, "tcp://10.0.0.9:4001", each.error, each.detail);
    const std::string said = Taken();
    EXPECT_THAT(said, HasSubstr(each.said));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Invalid argument")));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Input/output error")));
    EXPECT_THAT(reporter_.LastFailureText(), HasSubstr(each.said + 8));  // without "kx7sim: "
  }
  // The same words again are not news; other words are.
  reporter_.Report(5, "tcp://10.0.0.9:4001", EIO, refused);
  EXPECT_THAT(Taken(), HasSubstr("already in use"));
  reporter_.Report(5, "tcp://10.0.0.9:4001", EIO, refused);
  EXPECT_EQ(Taken(), "");
  PortFailureDetail other;
  other.far_end_words = "Device open failure: Value or file not found";
  reporter_.Report(5, "tcp://10.0.0.9:4001", EIO, other);
  EXPECT_THAT(Taken(), HasSubstr("\"Device open failure: Value or file not found\""));
  reporter_.Report(5, "tcp://10.0.0.9:4001", 0);
  EXPECT_EQ(reporter_.LastFailureText(), "");
}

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
       "Device or resource busy. It is in use by another program: close that program, or "
       "pick another port"},
      {EWOULDBLOCK, ". It is in use by another program"},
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
  reporter_.Report(1, "/dev/ttyS0", EACCES);  // back to the first reason
  EXPECT_THAT(Taken(), HasSubstr("Permission denied"));
}

TEST_F(OpenReportTest, SuccessForgetsTheLastReason) {
  reporter_.Report(1, "/dev/ttyS0", EBUSY);
  EXPECT_NE(Taken(), "");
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
  for (std::thread& thread : threads) thread.join();
  const std::string said = Taken();
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

TEST_F(OpenReportTest, APathAloneIsNamedByItsComPortOrByItself) {
  reporter_.Report("/dev/ttyS2", EACCES);  // COM3 without a line in ports.conf
  EXPECT_THAT(Taken(), HasSubstr("kx7sim: cannot open /dev/ttyS2 (COM3): Permission denied."));
  reporter_.Report("/dev/ttyS2", EACCES);
  EXPECT_EQ(Taken(), "");
  reporter_.Report("/dev/kx7-nowhere", ENOENT);
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/kx7-nowhere: No such file or directory. Connect the "
            "adapter and check the device path, or pick another port in File > COM...\n");
  reporter_.Report("/dev/kx7-nowhere", EBUSY);
  EXPECT_THAT(Taken(), HasSubstr("Device or resource busy. It is in use by another program"));
}

}  // namespace
}  // namespace kx7
