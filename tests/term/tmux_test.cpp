// kx7-term in a real terminal: tmux runs it at 80 x 24 on a private server,
// send-keys types, capture-pane reads the screen. A wrapper shell records
// the terminal's settings before and after, and the exit status, so the
// tests see that the terminal is restored and nothing is left running.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/program_support.h"

namespace kx7 {
namespace {

// A look at the pane costs a tmux process: the waits on it look every 50 ms.
constexpr std::chrono::milliseconds PANE_LOOK{50};

class TermInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.Path().empty());
    socket_ = home_.Path() + "/tmux.socket";
    const std::string wrapper = home_.Path() + "/run.sh";
    std::ofstream(wrapper) << "trap : INT\n"
                           << "cd '" << home_.Path() << "'\n"
                           << "stty -g > before\n"
                           << "XDG_CONFIG_HOME='" << home_.Path() << "' KX7_CONTROLLER='"
                           << KX7_CONTROLLER_PROGRAM << "' '" << KX7_TERM_PROGRAM << "' --demo\n"
                           << "echo \"kx7-term exited $?\"\n"
                           << "stty -g > after\n"
                           << "sleep 600\n";
    const test::CommandResult started = Tmux("new-session -d -x 80 -y 24 \"sh '" + wrapper + "'\"");
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(ScreenShows(" PROCESS    1/4")) << Screen();
    term_pid_ = ChildOf(std::stoi(Tmux("display-message -p '#{pane_pid}'").output));
    ASSERT_GT(term_pid_, 0);
    ASSERT_TRUE(test::WaitFor([&] { return (controller_pid_ = ChildOf(term_pid_)) > 0; }));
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
  }

  test::TempFolder home_;
  std::string socket_;
  pid_t term_pid_ = -1;
  pid_t controller_pid_ = -1;
};

TEST_F(TermInTmux, MirrorsTheDemoAndTakesThePanelsKeys) {
  const std::string screen = Screen();
  EXPECT_NE(screen.find("connected"), std::string::npos) << screen;
  EXPECT_NE(screen.find("°C"), std::string::npos) << screen;
  EXPECT_NE(screen.find("green  blink"), std::string::npos) << screen;
  struct Step {
    const char* keys;
    const char* shows;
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
      {"Home", "Key DEL    "},
      {"PageUp", "Key ALT"},  // ALT also stops the process
      {"Left", "Давление: норма"},
      {"End", " PROCESS    1/4"},  // End is ESC
      {"", " OFF"},
      {"", "green  on"},  // steady while the process stands
      {"F1", "Keys: terminal key"},
  };
  for (const Step& step : steps) {
    if (*step.keys != '\0') Keys(step.keys);
    EXPECT_TRUE(ScreenShows(step.shows)) << "after " << step.keys << ":\n" << Screen();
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

}  // namespace
}  // namespace kx7
