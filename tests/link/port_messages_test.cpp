// What the user reads when a port cannot be opened, and how often.
#include "link/port_messages.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "base/report.h"
#include "link/link.h"
#include "port/device_holders.h"
#include "port/port_names.h"
#include "port/posix_port.h"
#include "port/pty_pair.h"
#include "port/system_clock.h"
#include "support/report_capture.h"
#include "support/wait_for.h"

namespace kx7 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the sentences a user gets when a port fails to open, and that repeated failures do not
// repeat them. A test hands the reporter a port, a target and an error; the reporter words the
// reason and advice and passes them to the notices, which write the line to the capture and keep
// it as the current notice until a success clears it. Taken empties the capture, so each call sees
// just what came since the last. The later tests use real pseudo-terminals and child processes to
// check that other holders of a line are found.
class OpenReportTest : public ::testing::Test {
 protected:
  // The final 1 replaces a value already set, so the texts do not depend on the home of whoever
  // runs the test. The members are built before SetUp runs, which is why names_ is given its path
  // in full.
  void SetUp() override { ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "/home/tech/.config", 1), 0); }

  // What the reports since the last call wrote.
  std::string Taken() { return said_.Take(); }

  // Declared first because notices_ writes to its voice and reporter_ uses notices_: members are
  // built in this order and destroyed in reverse.
  test::ReportCapture said_;
  // The ports.conf of the home above (there is none: every port has its default).
  PortNames names_{"/home/tech/.config/Kelvo/ports.conf"};
  LineNotices notices_{said_.Voice()};
  PortOpenReporter reporter_{names_, notices_};  // fresh for each case: it has written nothing yet
};

// The error is handed in, not met: the node does not exist, so there is no owner or group to
// describe and the advice falls back to naming 'dialout'.
TEST_F(OpenReportTest, PermissionDeniedOfANodeThatCannotBeSeenNamesTheDialoutGroup) {
  reporter_.Report(1, "/dev/kx7-no-such-node", ErrnoCode(EACCES));
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/kx7-no-such-node (COM1): Permission denied. Add yourself "
            "to the 'dialout' group (sudo usermod -aG dialout $USER) and log in again, or pick "
            "another port in File > COM...\n");
}

TEST(DeviceAccessAdviceTest, NamesOwnerAndGroupAndTheFixThatFits) {
  const struct {
    const char* what;
    // In order: owner and group names, their ids, the node's mode, the user's own id, whether this
    // session has the group, and whether the account is listed in it. The last two differ when the
    // user has joined but not logged in again.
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
  // Joining the group is advised when that would open the node. Mode 0620 gives the group no read
  // access and group 0 is root's own, so both of those cases lead to the owner instead. A node the
  // user owns leads to chmod.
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
  // mkstemp creates the file with mode 0600. The odd 0604 shows up as -rw----r--, which proves
  // that the text comes from the node itself.
  ASSERT_EQ(::chmod(path, 0604), 0);
  // The file has to exist until the report is written, so it is unlinked afterwards.
  reporter_.Report(2, path, ErrnoCode(EACCES));
  const std::string said = Taken();
  ::unlink(path);
  EXPECT_THAT(said, HasSubstr("Permission denied. It belongs to user '"));
  EXPECT_THAT(said, HasSubstr("(-rw----r--)"));
}

TEST_F(OpenReportTest, BusyDeviceNamesTheProcessThatHoldsIt) {
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  CancelEvent cancel;
  // Kept to the end of the test: while this port is open the second open fails, and the report can
  // find its holder.
  const PortOpenResult first = PosixPortOpener().Open(pty.slave_path, cancel);
  ASSERT_EQ(first.error, std::error_code());
  const std::error_code error = PosixPortOpener().Open(pty.slave_path, cancel).error;
  ASSERT_TRUE(error == std::errc::device_or_resource_busy ||
              error == std::errc::operation_would_block)
      << error;
  reporter_.Report(4, pty.slave_path, error);
  // Linux keeps 15 characters of a process name, so port_messages_test appears as port_messages_t.
  // Renaming the test program changes this text. The process id is the test's own, since it holds
  // the line itself.
  EXPECT_THAT(Taken(), HasSubstr("(COM4): in use by another program (port_messages_t, process " +
                                 std::to_string(::getpid()) +
                                 "). Close that program, or pick "
                                 "another port in File > COM..."));
}

// The same errno can mean something else for a network target than for a device. EAGAIN is a name
// server that did not answer here, but a device locked by another program elsewhere; EADDRNOTAVAIL
// is a name that does not resolve, and EINVAL a target without a port.
TEST_F(OpenReportTest, NetworkTargetsAreToldInTheirOwnWords) {
  const struct {
    const char* target;
    std::error_code error;
    const char* said;
  } kCases[] = {
      {"rfc2217://10.0.0.9:4001", ErrnoCode(ECONNREFUSED),
       "cannot open rfc2217://10.0.0.9:4001 (COM5): the connection was refused. Nothing listens "
       "there: start the device server (for example ser2net) or correct the host and port for "
       "COM5 in /home/tech/.config/Kelvo/ports.conf"},
      {"rfc2217://10.0.0.9:4001", ErrnoCode(ETIMEDOUT),
       "(COM5): the host does not answer within 3 seconds"},
      {"tcp://plc-line.invalid:4001", ErrnoCode(EADDRNOTAVAIL),
       "(COM5): the host name 'plc-line.invalid' does not resolve. Check the host"},
      {"tcp://plc-line.example:4001", ErrnoCode(EAGAIN),
       "the name server did not answer within 3 seconds"},
      {"rfc2217://10.0.0.9:23", ErrnoCode(EPROTONOSUPPORT),
       "(COM5): the server does not speak RFC 2217 (serial port control) on that port. Set its "
       "port up for RFC 2217 (ser2net: accepter telnet(rfc2217),tcp,PORT), or use "
       "tcp://10.0.0.9:23 for a line whose rate is set on the server"},
      {"rfc2217://10.0.0.9:4001", ErrnoCode(EIO), "the server closed the connection"},
      {"rfc2217://10.0.0.9", ErrnoCode(EINVAL),
       "cannot open rfc2217://10.0.0.9 (COM5): \"rfc2217://10.0.0.9\": the port is missing, for "
       "example rfc2217://192.168.1.20:4001. Correct the line for COM5 in"},
  };
  for (const auto& each : kCases) {
    // Each case differs from the one before in target or error, so none is held back as a repeat.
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
    std::error_code error;
    // A reference, so the details it names have to be declared before the table and outlive it.
    const PortFailureDetail& detail;
    const char* said;
  } kCases[] = {
      {ErrnoCode(EIO), refused,
       "kx7sim: cannot open tcp://10.0.0.9:4001 (COM5): the device server refused the line: "
       "\"Port's device already in use\". Another client may have the server's serial device"},
      {ErrnoCode(EINVAL), wrong_rate,
       "(COM5): the device server set 9600 baud when asked for 19200. Its serial device may not "
       "take that rate"},
  };
  for (const auto& each : kCases) {
    reporter_.Report(5, "tcp://10.0.0.9:4001", each.error, each.detail);
    const std::string said = Taken();
    EXPECT_THAT(said, HasSubstr(each.said));
    // The detail takes the place of the errno text. "Invalid argument" would tell the user nothing
    // about a refused baud rate.
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Invalid argument")));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Input/output error")));
    // The link's standing notice, where the front ends show it.
    EXPECT_THAT("kx7sim: " + notices_.Current().text, HasSubstr(each.said));
  }
  // The same words again are not news; other words are.
  reporter_.Report(5, "tcp://10.0.0.9:4001", ErrnoCode(EIO), refused);
  // The loop ended with the wrong rate, so the refusal counts as a change and is written again.
  EXPECT_THAT(Taken(), HasSubstr("already in use"));
  reporter_.Report(5, "tcp://10.0.0.9:4001", ErrnoCode(EIO), refused);
  EXPECT_EQ(Taken(), "");
  PortFailureDetail other;
  other.far_end_words = "Device open failure: Value or file not found";
  reporter_.Report(5, "tcp://10.0.0.9:4001", ErrnoCode(EIO), other);
  // Target and error are the same as before; the server's different words alone make this a new
  // reason.
  EXPECT_THAT(Taken(), HasSubstr("\"Device open failure: Value or file not found\""));
  reporter_.Report(5, "tcp://10.0.0.9:4001", {});
  EXPECT_EQ(notices_.Current().kind, NoticeKind::NONE);
}

// EBUSY and EWOULDBLOCK come one after the other with the same words, and both must be written.
// The reporter therefore cannot decide by the wording alone whether a reason is new.
TEST_F(OpenReportTest, EachReasonSaysWhatToDo) {
  const struct {
    std::error_code error;
    const char* advice;
  } kCases[] = {
      {ErrnoCode(ENOENT),
       "No such file or directory. Connect the adapter, map COM3 to its device in "
       "/home/tech/.config/Kelvo/ports.conf (a line such as \"COM3 = /dev/ttyUSB0\"), "
       "or pick another port in File > COM..."},
      {ErrnoCode(EBUSY),
       ": in use by another program. Close that program, or "
       "pick another port"},
      // Another's flock(): the same words, not "Resource temporarily unavailable".
      {ErrnoCode(EWOULDBLOCK), "(COM3): in use by another program. Close that program"},
      {ErrnoCode(ENOTTY),
       ". It is not a serial device: correct the line for COM3 in "
       "/home/tech/.config/Kelvo/ports.conf"},
      {ErrnoCode(EIO),
       "Input/output error. Pick another port in File > COM..., or try the virtual controller "
       "with File > Start demo controller.\n"},
  };
  for (const auto& each : kCases) {
    reporter_.Report(3, "/dev/ttyS2", each.error);
    const std::string said = Taken();
    EXPECT_THAT(said, HasSubstr("kx7sim: cannot open /dev/ttyS2 (COM3): ")) << each.error;
    EXPECT_THAT(said, HasSubstr(each.advice)) << each.error;
  }
}

TEST_F(OpenReportTest, SameReasonIsWrittenOnceUntilItChanges) {
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EACCES));
  EXPECT_THAT(Taken(), HasSubstr("Permission denied"));
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EACCES));
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EACCES));
  EXPECT_EQ(Taken(), "");

  // A change of error or of port is news, and so is going back to a reason that was written
  // earlier.
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(ENOENT));  // another error
  EXPECT_THAT(Taken(), HasSubstr("No such file or directory"));
  reporter_.Report(2, "/dev/ttyS1", ErrnoCode(ENOENT));  // another port
  EXPECT_THAT(Taken(), HasSubstr("/dev/ttyS1 (COM2)"));
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EACCES));  // back to the first reason
  EXPECT_THAT(Taken(), HasSubstr("Permission denied"));
}

// Success writes nothing itself but clears what was remembered, so the same failure after a
// working connection is told again.
TEST_F(OpenReportTest, SuccessForgetsTheLastReason) {
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EBUSY));
  EXPECT_NE(Taken(), "");
  reporter_.Report(1, "/dev/ttyS0", {});
  EXPECT_EQ(Taken(), "");
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EBUSY));
  EXPECT_THAT(Taken(), HasSubstr("in use by another program"));
}

TEST_F(OpenReportTest, ThreadsReportingOneReasonWriteItOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int attempt = 0; attempt < 100; ++attempt)
        reporter_.Report(5, "/dev/ttyS4", ErrnoCode(EBUSY));
    });
  }
  // All 400 reports must be finished before the capture is read.
  for (std::thread& thread : threads) thread.join();
  const std::string said = Taken();
  // The first newline must be the last character, which a second line would break.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// Without a port number the reporter looks the path up: ttyS2 is COM3 by default, as the numbers
// start at 1. A path with no COM port is named by itself, and its advice is about the path instead
// of a line in ports.conf.
TEST_F(OpenReportTest, APathAloneIsNamedByItsComPortOrByItself) {
  reporter_.Report("/dev/ttyS2", ErrnoCode(EACCES));  // COM3 without a line in ports.conf
  EXPECT_THAT(Taken(), HasSubstr("kx7sim: cannot open /dev/ttyS2 (COM3): Permission denied."));
  reporter_.Report("/dev/ttyS2", ErrnoCode(EACCES));
  EXPECT_EQ(Taken(), "");
  reporter_.Report("/dev/kx7-nowhere", ErrnoCode(ENOENT));
  EXPECT_EQ(Taken(),
            "kx7sim: cannot open /dev/kx7-nowhere: No such file or directory. Connect the "
            "adapter and check the device path, or pick another port in File > COM...\n");
  reporter_.Report("/dev/kx7-nowhere", ErrnoCode(EBUSY));
  EXPECT_THAT(Taken(), HasSubstr("cannot open /dev/kx7-nowhere: in use by another program. Close"));
}

TEST_F(OpenReportTest, TheReasonStandsAsTheLinksNoticeUntilThePortOpens) {
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EBUSY));
  // A copy, so it can still be compared after later reports have changed the current notice.
  const LineNotice busy = notices_.Current();
  EXPECT_EQ(busy.kind, NoticeKind::CANNOT_OPEN);
  EXPECT_EQ(busy.reason, "cannot open /dev/ttyS0 (COM1): in use by another program");
  EXPECT_THAT(busy.advice, HasSubstr("Close that program, or pick another port in File > COM..."));
  EXPECT_EQ("kx7sim: " + busy.text + "\n", Taken()) << "the notice is the line standard error got";
  // The retries say nothing new and the notice stays as it was.
  reporter_.Report(1, "/dev/ttyS0", ErrnoCode(EBUSY));
  // An unchanged serial shows that the retry did not post a second notice with the same text.
  EXPECT_EQ(notices_.Current().serial, busy.serial);
  reporter_.Report(1, "/dev/ttyS0", {});
  EXPECT_EQ(notices_.Current().kind, NoticeKind::NONE);
  // Success ends the current notice but leaves it in the recent ones. The size of 1 also shows
  // that the retry was not recorded.
  ASSERT_EQ(notices_.Recent().size(), 1U);
  EXPECT_EQ(notices_.Recent()[0].text, busy.text);
}

// kx7-term has no menus: its advice names its own command line.
TEST_F(OpenReportTest, EachFrontEndWordsItsOwnWayToChangeThePort) {
  // The reporter was built before this call, so it has to take its words from the notices at each
  // report.
  notices_.SetWords(TextFrontEndWords());
  for (const std::error_code error : {ErrnoCode(EACCES), ErrnoCode(ENOENT), ErrnoCode(EBUSY),
                                      ErrnoCode(ENOTTY), ErrnoCode(EIO)}) {
    reporter_.Report(3, "/dev/ttyS2", error);
    const std::string said = Taken();
    EXPECT_THAT(said, Not(HasSubstr("File > COM"))) << error;
    // The first letter is left out because the phrase may open a sentence or stand inside one.
    EXPECT_THAT(said, HasSubstr("tart kx7-term with another device (kx7-term DEVICE)")) << error;
    EXPECT_EQ(said.substr(said.size() - 2), ".\n") << "a sentence ends with its full stop";
  }
  reporter_.Report("rfc2217://10.0.0.9:4001", ErrnoCode(ECONNREFUSED));
  EXPECT_THAT(Taken(), Not(HasSubstr("File > COM")));
}

// A process that holds the line while the test runs: opens `path` as a
// forgotten terminal program does (no lock), or keeps only `master`.
class Holder {
 public:
  // An empty path makes the child keep keep_fd; otherwise it opens the path itself. The
  // constructor returns after the child has sent its byte, so a holder with Ok() true has the line
  // open by then. A failed pipe, fork or open leaves Ok() false.
  explicit Holder(const std::string& path, int keep_fd = -1) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    // The child gets copies of this process's descriptors, which makes keep_fd valid there.
    pid_ = ::fork();
    // The child does not leave this block: it sleeps until it is killed, and _exit would skip the
    // clean-up that belongs to the test program.
    if (pid_ == 0) {
      ::close(ready[0]);
      int held = keep_fd;
      // O_NOCTTY keeps the line from becoming the child's controlling terminal.
      if (!path.empty()) held = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      const char byte = held >= 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) == 1) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // This blocks until the child reports. If the child dies first, the read returns 0, because
    // the parent has closed its own copy of the write end.
    ok_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~Holder() {
    // The guard matters: with pid_ still -1 after a failed fork, kill would signal every process
    // this user may signal. Waiting after the kill makes sure the child is gone and its
    // descriptors closed before the next check looks for holders.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both kill and wait for one process id, which may belong to another process by
  // the second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST_F(OpenReportTest, AProgramReadingTheDeviceWithoutALockIsNamedAtTheOpen) {
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  // Our own open of the line is no one else's.
  reporter_.CheckShared(pty.slave_path);
  EXPECT_EQ(notices_.Current().kind, NoticeKind::NONE);
  {
    // The inner block bounds the child's life: its destructor ends the process before the last
    // check below.
    const Holder forgotten(pty.slave_path);
    ASSERT_TRUE(forgotten.Ok());
    reporter_.CheckShared(pty.slave_path);
    const LineNotice shared = notices_.Current();
    EXPECT_EQ(shared.kind, NoticeKind::SHARED);
    EXPECT_THAT(shared.reason, HasSubstr(pty.slave_path + " is also open in "));
    // The process id ties the notice to this child and not to some other program.
    EXPECT_THAT(shared.reason, HasSubstr("process " + std::to_string(forgotten.Pid())));
    EXPECT_THAT(shared.advice, HasSubstr("holds no lock"));
    EXPECT_THAT(Taken(), HasSubstr("is also open in"));
    reporter_.CheckShared(pty.slave_path);
    EXPECT_EQ(Taken(), "") << "said once";
  }
  // It has gone: the next connection's check ends the notice.
  reporter_.CheckShared(pty.slave_path);
  EXPECT_EQ(notices_.Current().kind, NoticeKind::NONE);
}

// The link looks for other holders beside its worker, once per connection
// that follows a failure or another device, and says what it found.
TEST_F(OpenReportTest, TheLinkNamesAReaderWithoutALockAfterAnOpen) {
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  const Holder forgotten(pty.slave_path);
  ASSERT_TRUE(forgotten.Ok());
  PosixPortOpener opener;
  SystemClock clock;
  // Declared before the link, as are the opener and clock, so that all three outlive it and the
  // check it may still be running.
  test::ReportCapture said;
  {
    Link link(opener, clock, names_, said.Voice());
    // An empty error reports a successful open, the link's first, so it starts a search for other
    // holders.
    link.ReportPortOpen(pty.slave_path, {});
    // The search runs on its own, so its notice has to be waited for.
    EXPECT_TRUE(test::WaitFor([&] { return link.notices().Current().kind == NoticeKind::SHARED; }))
        << said.Text();
    EXPECT_THAT(link.notices().Current().reason,
                HasSubstr("process " + std::to_string(forgotten.Pid())));
    // The next opens of the same connection look no more.
    link.ReportPortOpen(pty.slave_path, {});
    link.ReportPortOpen(pty.slave_path, {});
  }  // the link waits for its check before it goes
  // Read after the link is gone, when no search can add to the text any more. First and last match
  // at the same place mean a single mention.
  const std::string text = said.Text();
  EXPECT_EQ(text.find("is also open in"), text.rfind("is also open in")) << "said once: " << text;
}

TEST_F(OpenReportTest, TheOtherEndOfAPseudoTerminalIsNoHolder) {
  test::PtyPair pty;
  ASSERT_EQ(test::OpenPtyPair(&pty), 0);
  // The master goes to a process of its own (as the virtual controller has
  // it); this process keeps only the line's side.
  const Holder other_end("", pty.master.Get());
  ASSERT_TRUE(other_end.Ok());
  // The child is recognised as holding the master that belongs to this slave path. The same
  // process is not matched for /dev/null, which is no pseudo-terminal.
  EXPECT_TRUE(HoldsPseudoTerminalMaster(other_end.Pid(), pty.slave_path));
  EXPECT_FALSE(HoldsPseudoTerminalMaster(other_end.Pid(), "/dev/null"));
  // From here the child has the only master. Closing this one does not hang up the line, because
  // the child's copy keeps the pair alive.
  pty.master.Reset();
  reporter_.CheckShared(pty.slave_path);
  EXPECT_EQ(notices_.Current().kind, NoticeKind::NONE) << notices_.Current().text;
}

}  // namespace
}  // namespace kx7
