// kx7-term in a real terminal: tmux runs it at 80 x 24 on a private server,
// send-keys types, capture-pane reads the screen. A wrapper shell records
// the terminal's settings before and after, and the exit status, so the
// tests see that the terminal is restored and nothing is left running.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/program_support.h"

namespace kx7 {
namespace {

// A look at the pane costs a tmux process: the waits on it look every 50 ms.
constexpr std::chrono::milliseconds PANE_LOOK{50};

class TmuxTerm : public ::testing::Test {
 protected:
  // Starts kx7-term with `arguments` in the pane.
  void Start(const std::string& arguments) {
    ASSERT_FALSE(home_.Path().empty());
    socket_ = home_.Path() + "/tmux.socket";
    const std::string wrapper = home_.Path() + "/run.sh";
    std::ofstream(wrapper) << "trap : INT\n"
                           << "cd '" << home_.Path() << "'\n"
                           << "stty -g > before\n"
                           << "XDG_CONFIG_HOME='" << home_.Path() << "' KX7_CONTROLLER='"
                           << KX7_CONTROLLER_PROGRAM << "' '" << KX7_TERM_PROGRAM << "' "
                           << arguments << "\n"
                           << "echo \"kx7-term exited $?\"\n"
                           << "stty -g > after\n"
                           << "sleep 600\n";
    const test::CommandResult started = Tmux("new-session -d -x 80 -y 24 \"sh '" + wrapper + "'\"");
    ASSERT_EQ(started.status, 0) << started.output;
  }
  void TearDown() override { Tmux("kill-server"); }

  test::CommandResult Tmux(const std::string& arguments) {
    return test::RunShell("LANG=C.UTF-8 tmux -u -f /dev/null -S '" + socket_ + "' " + arguments +
                          " 2>&1");
  }
  std::string Screen() { return Tmux("capture-pane -p").output; }
  bool ScreenShows(const std::string& text) {
    return test::WaitFor([&] { return Screen().find(text) != std::string::npos; }, test::WAIT_LIMIT,
                         PANE_LOOK);
  }
  bool ScreenLoses(const std::string& text) {
    return test::WaitFor([&] { return Screen().find(text) == std::string::npos; }, test::WAIT_LIMIT,
                         PANE_LOOK);
  }
  void Keys(const std::string& keys) { ASSERT_EQ(Tmux("send-keys " + keys).status, 0); }

  static pid_t ChildOf(pid_t parent) {
    const std::string children = test::ReadWhole("/proc/" + std::to_string(parent) + "/task/" +
                                                 std::to_string(parent) + "/children");
    return children.empty() ? -1 : std::stoi(children);
  }

  // It has left: exit status 0, the terminal's settings as before, the demo
  // controller gone.
  void ExpectCleanExit() {
    EXPECT_TRUE(ScreenShows("kx7-term exited 0")) << Screen();
    EXPECT_TRUE(test::WaitFor([&] { return !test::ReadWhole(home_.Path() + "/after").empty(); }));
    EXPECT_EQ(test::ReadWhole(home_.Path() + "/before"), test::ReadWhole(home_.Path() + "/after"));
    EXPECT_TRUE(test::WaitFor([&] { return !test::Running(controller_pid_, "kx7-controller"); }));
    EXPECT_EQ(Screen().find("┌"), std::string::npos) << Screen();
    // The terminal ended before its line: nothing went away under it.
    EXPECT_EQ(Screen().find("went away"), std::string::npos) << Screen();
  }

  test::TempFolder home_;
  std::string socket_;
  pid_t term_pid_ = -1;
  pid_t controller_pid_ = -1;
};

class TermInTmux : public TmuxTerm {
 protected:
  void SetUp() override {
    Start("--demo");
    ASSERT_TRUE(ScreenShows(" PROCESS    1/4")) << Screen();
    term_pid_ = ChildOf(std::stoi(Tmux("display-message -p '#{pane_pid}'").output));
    ASSERT_GT(term_pid_, 0);
    ASSERT_TRUE(test::WaitFor([&] { return (controller_pid_ = ChildOf(term_pid_)) > 0; }));
  }
};

// The rows of the screen below the panel's box, joined by spaces: what the
// status area says, however it is wrapped.
std::string StatusArea(const std::string& screen) {
  const std::size_t box_end = screen.find("┘");
  std::istringstream rows(screen.substr(box_end == std::string::npos ? 0 : box_end));
  std::string joined;
  std::string row;
  std::getline(rows, row);  // the box's last row
  while (std::getline(rows, row)) {
    const std::size_t first = row.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::size_t last = row.find_last_not_of(' ');
    joined += (joined.empty() ? "" : " ") + row.substr(first, last - first + 1);
  }
  return joined;
}

// The demo's LINK page line "Key NAME    COUNT": the count of keys the
// controller got, or -1 when the screen does not show the line.
int LinkPageKeyCount(const std::string& screen) {
  const std::size_t at = screen.find("Key ");
  if (at == std::string::npos || at + 16 > screen.size()) return -1;
  const std::string count = screen.substr(at + 12, 4);
  const std::size_t digits = count.find_first_not_of(' ');
  if (digits == std::string::npos) return -1;
  return std::atoi(count.c_str() + digits);
}

// That line as the demo writes it ("Key %-7s %4u").
std::string KeyLine(const std::string& key_line, int count) {
  const std::string name = key_line.substr(4);
  const std::string number = std::to_string(count % 10000);
  return "Key " + name + std::string(7 - name.size(), ' ') + " " +
         std::string(4 - number.size(), ' ') + number;
}

TEST_F(TermInTmux, MirrorsTheDemoAndTakesThePanelsKeys) {
  // The image is drawn as soon as it is in; the lamps follow with their read.
  EXPECT_TRUE(ScreenShows("connected")) << Screen();
  EXPECT_TRUE(ScreenShows("°C")) << Screen();
  EXPECT_TRUE(ScreenShows("green  blink")) << Screen();
  // The window's three status parts: the port, the state at the link's
  // rate, the traffic with its counters.
  EXPECT_TRUE(ScreenShows("COM1 = /dev/pts/")) << Screen();
  EXPECT_TRUE(ScreenShows("\n connected at 9600 baud")) << Screen();
  EXPECT_TRUE(ScreenShows(" images/s, ")) << Screen();
  EXPECT_TRUE(ScreenShows(" CRC errors")) << Screen();
  struct Step {
    const char* keys;
    const char* shows;
    bool counts = false;  // `shows` with the LINK page's key count one up
  };
  const Step steps[] = {
      {"Right", " SETPOINT   2/4"},
      {"Enter", "OK:save ESC:undo"},  // OK edits the limit
      {"Escape", "OK: edit limit"},   // ESC drops the edit
      {"Right", "Sprężarka: włącz"},  // the code pages, decoded
      {"Right", "Давление: норма"},
      {"Right", " LINK       4/4"},
      // The LINK page names the last key the controller got.
      {"F3", "Key ESC+ALT"},
      {"F2", "Key ALT+DEL"},
      {"Delete", "Key DEL"},
      // Home is DEL too: the page's key count, one up, tells that it came
      // before the next key is typed (a key typed while the one before is
      // still waiting for the controller's next display read is dropped).
      {"Home", "Key DEL", true},
      {"PageUp", "Key ALT"},  // ALT also stops the process
      {"Left", "Давление: норма"},
      {"End", " PROCESS    1/4"},  // End is ESC
      {"", " OFF"},
      {"", "green  on"},  // steady while the process stands
      {"F1", "Keys: terminal key"},
  };
  for (const Step& step : steps) {
    std::string shows = step.shows;
    if (step.counts) {
      const int count = LinkPageKeyCount(Screen());
      ASSERT_GE(count, 0) << Screen();
      shows = KeyLine(step.shows, count + 1);
    }
    if (*step.keys != '\0') Keys(step.keys);
    EXPECT_TRUE(ScreenShows(shows)) << "after " << step.keys << ":\n" << Screen();
  }
  Keys("x");  // any key closes the key map
  EXPECT_TRUE(ScreenLoses("Keys: terminal key")) << Screen();
  Keys("'*'");  // "*" opens the terminal's own menu
  EXPECT_TRUE(ScreenShows("setup menu")) << Screen();
  Keys("PageDown");  // leaves the menu again
  EXPECT_TRUE(ScreenShows("connected")) << Screen();
  Keys("F10");
  ExpectCleanExit();
}

TEST_F(TermInTmux, RedrawsOnResizeAndSaysWhenTheTerminalIsTooSmall) {
  ASSERT_EQ(Tmux("resize-window -x 120 -y 40").status, 0);
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const std::string screen = Screen();
        // The box moves to the middle of the larger screen.
        return screen.find("                                          ┌") != std::string::npos;
      },
      test::WAIT_LIMIT, PANE_LOOK))
      << Screen();
  ASSERT_EQ(Tmux("resize-window -x 60 -y 20").status, 0);
  EXPECT_TRUE(ScreenShows("needs a terminal of at least 80 x 24")) << Screen();
  EXPECT_TRUE(ScreenShows("this one is 60 x 20")) << Screen();
  ASSERT_EQ(Tmux("resize-window -x 80 -y 24").status, 0);
  EXPECT_TRUE(ScreenShows(" PROCESS    1/4")) << Screen();
  Keys("F10");
  ExpectCleanExit();
}

class TermSignals : public TermInTmux, public ::testing::WithParamInterface<int> {};

TEST_P(TermSignals, ASignalRestoresTheTerminalAndStopsTheController) {
  if (GetParam() == SIGINT) {
    Keys("C-c");
  } else {
    ASSERT_EQ(::kill(term_pid_, GetParam()), 0);
  }
  ExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, TermSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

// A device that is not there: the reason and the fix whole (a long by-id
// name wraps instead of being cut at 80 columns), in kx7-term's own words.
TEST_F(TmuxTerm, TheReasonAndTheFixAreWholeAndNameKx7TermsOwnWay) {
  const std::string device =
      "/dev/serial/by-id/usb-Kelvo_Bench_Adapter_with_a_long_product_name_A1B2C3D4-if00-port0";
  Start(device);
  const std::string reason = "cannot open " + device + ": No such file or directory";
  // The path is longer than a row: it goes on in the next one.
  const auto unspaced = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  ASSERT_TRUE(test::WaitFor([&] {
    return unspaced(StatusArea(Screen())).find(unspaced(reason)) != std::string::npos;
  })) << Screen();
  const std::string area = StatusArea(Screen());
  EXPECT_NE(area.find("Connect the adapter and check the device path, or start kx7-term with "
                      "another device (kx7-term DEVICE)."),
            std::string::npos)
      << area;
  EXPECT_EQ(area.find("File > COM"), std::string::npos) << area;
  // Every row fits the terminal.
  std::istringstream rows(Screen());
  for (std::string row; std::getline(rows, row);) {
    EXPECT_LE(row.size(), 80U * 3) << row;  // bytes: box drawing is 3 bytes a cell
  }
  Keys("F10");
  EXPECT_TRUE(ScreenShows("kx7-term exited 0")) << Screen();
}

// A controller on a stable --link path that ends and starts again: the
// screen says the device went away while it is away, and the message line
// shows that it is back while the terminal mirrors again.
TEST_F(TmuxTerm, TheMessageLineShowsWhatTheTerminalSaidWhileItRuns) {
  const std::string line = home_.Path() + "/controller-line";
  const auto start_controller = [&] {
    const test::CommandResult started =
        test::RunShell("'" + std::string(KX7_CONTROLLER_PROGRAM) + "' --link '" + line +
                       "' > /dev/null 2>&1 & echo $!");
    return started.output.empty() ? -1 : std::stoi(started.output);
  };
  pid_t controller = start_controller();
  ASSERT_GT(controller, 0);
  ASSERT_TRUE(test::WaitFor([&] { return ::access(line.c_str(), F_OK) == 0; }));
  Start("'" + line + "'");
  ASSERT_TRUE(ScreenShows(" PROCESS    1/4")) << Screen();

  ASSERT_EQ(::kill(controller, SIGTERM), 0);
  EXPECT_TRUE(test::WaitFor([&] {
    return StatusArea(Screen()).find("the device " + line + " went away") != std::string::npos;
  })) << Screen();
  controller = start_controller();
  ASSERT_GT(controller, 0);
  EXPECT_TRUE(test::WaitFor([&] {
    const std::string area = StatusArea(Screen());
    return area.find("last message: the device " + line + " is back") != std::string::npos &&
           area.find("connected at 9600 baud") != std::string::npos;
  })) << Screen();
  Keys("F10");
  EXPECT_TRUE(ScreenShows("kx7-term exited 0")) << Screen();
  ::kill(controller, SIGTERM);
}

}  // namespace
}  // namespace kx7
