// A USB adapter pulled out and plugged in again, end to end and in real time:
// the terminal is given the adapter's /dev/serial/by-id name, a symlink that
// goes with the device and comes back pointing at the new one. Here the
// device is the virtual controller's pseudo-terminal: the test removes the
// symlink and stops the controller (its reads end in a hang-up, the next
// open finds nothing), then starts a controller on a new pseudo-terminal and
// makes the symlink again.
//
// Every wait polls with a generous bound; nothing here measures speed.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel_event.h"
#include "base/report.h"
#include "controller/controller_server.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "settings/settings_sandbox.h"
#include "support/report_capture.h"
#include "support/wait_for.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

using test::WaitFor;

using namespace std::chrono_literals;

// The POSIX opener, with a log of every open's outcome.
class RecordingOpener final : public PortOpener {
 public:
  PortOpenResult Open(const std::string& path, const CancelEvent& cancel) override {
    PortOpenResult opened = devices_.Open(path, cancel);
    const std::lock_guard lock(mutex_);
    outcomes_.push_back(opened.error);
    return opened;
  }
  std::vector<std::error_code> Outcomes() const {
    const std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  PosixPortOpener devices_;
  mutable std::mutex mutex_;
  std::vector<std::error_code> outcomes_;
};

class HotPlugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kx7-by-id-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    by_id_ = folder_ + "/usb-Kelvo_KX7_Line_K7A01-if00-port0";
  }
  void TearDown() override {
    if (terminal_) terminal_->core.Shutdown();
    terminal_.reset();
    server_.Stop();
    ::unlink(by_id_.c_str());
    ::rmdir(folder_.c_str());
  }

  // Plugs the adapter in: a controller on a new pseudo-terminal, and the
  // by-id name pointing at it.
  void PlugIn() {
    const Outcome started = server_.Start({});
    ASSERT_TRUE(started.ok()) << started.text;
    ASSERT_EQ(::symlink(server_.SlavePath().c_str(), by_id_.c_str()), 0);
  }
  void PullOut() {
    ASSERT_EQ(::unlink(by_id_.c_str()), 0);
    server_.Stop();
  }
  bool Mirrors() {
    if (server_.Stats().display_images == 0) return false;
    const DisplayBuffer shown = terminal_->display.Snapshot();
    const auto image = server_.LastDisplayImage();
    return std::memcmp(shown.cells, image.data() + DISPLAY_IMAGE_CELLS_OFFSET,
                       sizeof shown.cells) == 0;
  }
  std::vector<std::string> SaidLines() const {
    std::vector<std::string> lines;
    std::istringstream text(said_.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  test::SettingsSandbox sandbox_;
  Settings settings_{sandbox_.ConfigFolder()};
  RecordingOpener opener_;
  SystemClock clock_;
  ControllerServer server_;
  test::ReportCapture said_;  // before the terminal, which speaks into it
  std::unique_ptr<Terminal> terminal_;
  std::string folder_;
  std::string by_id_;
};

TEST_F(HotPlugTest, ReconnectsByItselfWhenThePulledAdapterIsBackAndSaysSoOnce) {
  settings_.Defaults();
  // Named as a server names its terminals: every line it says carries it.
  terminal_ = std::make_unique<Terminal>(settings_, opener_, clock_, said_.Voice("boiler-3"));
  terminal_->status.SetTerminalActive(true);
  terminal_->core.SetDeviceOverride(by_id_);
  PlugIn();
  ASSERT_FALSE(terminal_->core.Start());
  ASSERT_TRUE(WaitFor([&] { return terminal_->status.LinkUp() && Mirrors(); }));
  const std::uint32_t connections = terminal_->status.Report().connections;

  PullOut();
  // Several attempts find nothing: the line is said once, not at each.
  const std::size_t pulled_at = opener_.Outcomes().size();
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::error_code> outcomes = opener_.Outcomes();
    return std::count_if(outcomes.begin() + static_cast<std::ptrdiff_t>(pulled_at), outcomes.end(),
                         [](std::error_code error) {
                           return error == std::errc::no_such_file_or_directory;
                         }) >= 8;
  }));
  EXPECT_FALSE(terminal_->status.LinkUp());

  PlugIn();
  const std::size_t back_at = opener_.Outcomes().size();
  ASSERT_TRUE(WaitFor([&] { return terminal_->status.LinkUp() && Mirrors(); }));
  // Within one connection attempt: at most the rest of an attempt under way
  // (three opens of the rate search) and the next whole one (four).
  EXPECT_LE(opener_.Outcomes().size() - back_at, 7U);
  EXPECT_EQ(terminal_->status.Report().connections, connections + 1);

  terminal_->core.Shutdown();
  const std::vector<std::string> expected{
      "kx7sim: boiler-3: the device " + by_id_ + " went away; waiting for it to come back",
      "kx7sim: boiler-3: the device " + by_id_ + " is back",
  };
  EXPECT_EQ(SaidLines(), expected);
}

}  // namespace
}  // namespace kx7
