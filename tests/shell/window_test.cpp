#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QTest>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/keys.h"
#include "shell/main_window.h"
#include "shell/shell_fixture.h"
#include "shell/terminal_face.h"
#include "term/program_support.h"

namespace kx7 {
namespace {

QImage Picture(const char* name) {
  return QImage(QStringLiteral(":/panel/") + QLatin1String(name))
      .convertToFormat(QImage::Format_RGB32);
}

// A child of this process running `name`, or -1.
pid_t FindChildNamed(const std::string& name) {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = test::ReadWhole(entry.path().string() + "/stat");
    // "PID (comm) S PPID ..."
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(" + name + ")") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) return static_cast<pid_t>(std::stol(pid));
  }
  return -1;
}

QRgb Rgb(int red, int green, int blue) {
  return qRgb(red, green, blue);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(terminal(), CoreStart::WITHOUT_WORKER);
    face_ = window_->Face();
    face_->StopTicking();  // the tests tick by hand
  }
  void TearDown() override { window_.reset(); }
  Terminal& terminal() { return shell_.terminal; }
  QImage Grab() { return face_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether the window shows `picture` with its top-left corner at (x, y).
  bool Shows(const QImage& shot, const QImage& picture, int x, int y) {
    return shot.copy(x, y, picture.width(), picture.height()) == picture;
  }

  test::ShellTerminal shell_;
  std::unique_ptr<MainWindow> window_;
  TerminalFace* face_ = nullptr;
};

TEST_F(WindowTest, IsTheFixedTerminalWindowWithItsMenu) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("TVR-KX7 Simulation V1.54"));
  EXPECT_EQ(face_->size(), QSize(394, 463));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  const auto menus = window_->menuBar()->actions();
  // File first and ? last; the desktop program's Edit and View stand between.
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
  EXPECT_EQ(menus[0]->menu()->actions().at(0)->text(), QStringLiteral("&COM..."));
  EXPECT_EQ(menus[3]->text(), QStringLiteral("&?"));
  EXPECT_EQ(menus[3]->menu()->actions().at(0)->text(), QStringLiteral("Inf&o..."));
  EXPECT_FALSE(window_->windowIcon().isNull());
}

TEST_F(WindowTest, PaintsFrameAndKeysAtTheirPlacesOnTheWindowColour) {
  const QImage shot = Grab();
  // The margin around the frame picture is the desktop's window colour.
  EXPECT_EQ(shot.pixel(5, 5), face_->palette().color(QPalette::Window).rgb());
  EXPECT_TRUE(Shows(shot, Picture("TVR_RAHMEN").copy(0, 0, 364, 50), 14, 14));
  EXPECT_TRUE(Shows(shot, Picture("P_TASTENFELD"), 120, 270));
  EXPECT_TRUE(Shows(shot, Picture("DEL_TASTE"), 75, 242));
  EXPECT_TRUE(Shows(shot, Picture("STERN_TASTE"), 260, 377));
  EXPECT_TRUE(Shows(shot, Picture("ALT_DEL_TASTE"), 181, 213));
  // Before the first tick the display area shows the frame picture.
  EXPECT_EQ(shot.pixel(100, 100), Picture("TVR_RAHMEN").pixel(86, 86));
}

TEST_F(WindowTest, ClickShowsThePressedKeypadUntilTheButtonGoesUp) {
  QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, QPoint(190, 330));  // OK
  EXPECT_TRUE(Shows(Grab(), Picture("OK_TASTE_ON"), 120, 270));
  EXPECT_EQ(face_->PendingKey(), KEY_OK);
  EXPECT_EQ(terminal().keys.Held(), true);
  QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, QPoint(190, 330));
  EXPECT_TRUE(Shows(Grab(), Picture("P_TASTENFELD"), 120, 270));
  EXPECT_EQ(terminal().keys.Held(), false);
}

TEST_F(WindowTest, OnlyPointsStrictlyInsideAKeyPressIt) {
  QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, QPoint(75, 260));  // DEL's left edge
  EXPECT_EQ(face_->PendingKey(), KEY_NONE);
  EXPECT_EQ(terminal().keys.Held(), false);
  QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, QPoint(75, 260));
  QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 260));
  EXPECT_EQ(face_->PendingKey(), KEY_DEL);
  EXPECT_TRUE(Shows(Grab(), Picture("DEL_TASTE_ON"), 75, 242));
  QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 260));
}

TEST_F(WindowTest, HiddenKeyShowsOnlyWhilePressed) {
  const QImage before = Grab();
  EXPECT_EQ(before.copy(37, 300, 29, 47), Picture("TVR_RAHMEN").copy(23, 286, 29, 47));
  QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, QPoint(50, 320));
  EXPECT_TRUE(Shows(Grab(), Picture("ESC_ALT_TASTE_ON"), 37, 300));
  EXPECT_EQ(face_->PendingKey(), KEY_ESC_ALT);
  QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, QPoint(50, 320));
}

TEST_F(WindowTest, TickDrawsTheLampsInTheirColours) {
  terminal().lamps.SetRed(LAMP_ON);
  terminal().lamps.SetGreen(LAMP_OFF);
  face_->Tick();
  const QImage shot = Grab();
  EXPECT_EQ(shot.pixel(341, 112), Rgb(255, 20, 0));
  EXPECT_EQ(shot.pixel(341, 152), Rgb(180, 180, 180));
  // Outside the ellipse the frame shows.
  EXPECT_EQ(shot.pixel(334, 105), Picture("TVR_RAHMEN").pixel(320, 91));
}

TEST_F(WindowTest, BlinkingLampsRunOneTickApart) {
  terminal().lamps.SetRed(LAMP_BLINK);
  terminal().lamps.SetGreen(LAMP_BLINK);
  // Counter before each tick 0, 1, 2, 3, 4: red lit at 2 and 3, green at 1 and 2.
  const bool red_lit[] = {false, false, true, true, false};
  const bool green_lit[] = {false, true, true, false, false};
  for (int tick = 0; tick < 5; ++tick) {
    face_->Tick();
    const QImage shot = Grab();
    EXPECT_EQ(shot.pixel(341, 112), red_lit[tick] ? Rgb(255, 20, 0) : Rgb(180, 180, 180)) << tick;
    EXPECT_EQ(shot.pixel(341, 152), green_lit[tick] ? Rgb(0, 255, 0) : Rgb(180, 180, 180)) << tick;
  }
}

TEST_F(WindowTest, ALightingChangeShowsFromTheFollowingTick) {
  face_->Tick();  // starts with the stored level, the default 80 %
  EXPECT_EQ(Grab().pixel(70, 70), Rgb(157, 210, 0));
  terminal().settings.Modify([](SettingsRecord& record) { record.lighting = 3; });
  face_->Tick();  // still the level the previous tick picked
  EXPECT_EQ(Grab().pixel(70, 70), Rgb(157, 210, 0));
  face_->Tick();
  EXPECT_EQ(Grab().pixel(70, 70), Rgb(108, 154, 0));
}

TEST_F(WindowTest, KeyReachesTheTerminalCoreOncePerTickAndTheLaterOneWins) {
  terminal().keys.Store(KEY_NONE);
  QTest::keyClick(face_, Qt::Key_Up);
  QTest::keyClick(face_, Qt::Key_Down);
  QTest::keyClick(face_, Qt::Key_A);  // not a terminal key: changes nothing
  face_->Tick();
  EXPECT_EQ(terminal().keys.Stored(), KEY_DOWN);
  EXPECT_EQ(face_->PendingKey(), KEY_NONE);
}

TEST_F(WindowTest, HeldHomeAndPageUpDeliverTheAmpersandKeyEveryTick) {
  QTest::keyPress(face_, Qt::Key_Home);
  QTest::keyPress(face_, Qt::Key_PageUp);
  for (int tick = 0; tick < 3; ++tick) {
    terminal().keys.Store(KEY_NONE);
    face_->Tick();
    EXPECT_EQ(terminal().keys.Stored(), KEY_ALT_DEL) << tick;
  }
  QTest::keyRelease(face_, Qt::Key_Home);
  QTest::keyRelease(face_, Qt::Key_PageUp);
}

TEST_F(WindowTest, ShowsTheConnectionMessageWhileTheLinkIsDown) {
  ASSERT_FALSE(terminal().status.LinkUp());
  face_->Tick();  // the first tick only starts the menu
  face_->Tick();
  const DisplayBuffer copy = terminal().display.Snapshot();
  const char* line0 = "  Connection    ";
  for (int column = 0; column < 16; ++column) {
    EXPECT_EQ(copy.cells[column].code, static_cast<std::uint8_t>(line0[column])) << column;
  }
}

}  // namespace
}  // namespace kx7

namespace kx7 {
namespace {

std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> BlinkingImage(std::uint8_t code) {
  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image{};
  image[4] = CURSOR_BLOCK;  // what a blinking cell shows in its dark phase
  image[DISPLAY_IMAGE_CELLS_OFFSET] = code;
  image[DISPLAY_IMAGE_CELLS_OFFSET + 1] = ATTR_BLINK;
  return image;
}

// What the window draws for `record` on `background`.
std::unique_ptr<DisplayImage> Rendered(const DisplayBuffer& record, PixelColour background) {
  auto image = std::make_unique<DisplayImage>();
  DisplayRender(*image, record, background);
  return image;
}

// An image the worker copies in is shown without waiting for the next tick,
// with the blink phase of the last tick (the display's own cycle has moved on
// since), so it looks as that tick would have drawn it.
TEST_F(WindowTest, ANewImageShowsAtOnceInTheLastTicksBlinkPhase) {
  DisplayBuffer record = terminal().display.Snapshot();
  record.blink_countdown = 0;  // this tick draws blinking cells dark
  terminal().display.Restore(record);
  face_->Tick();
  ASSERT_EQ(terminal().display.Snapshot().blink_countdown, 2);
  std::thread worker([&] { terminal().display.CopyImageIn(BlinkingImage('A')); });
  worker.join();
  DisplayBuffer expected = terminal().display.Snapshot();
  expected.blink_countdown = 0;
  const auto dark = Rendered(expected, face_->ShownBackground());
  expected.blink_countdown = 2;
  const auto lit = Rendered(expected, face_->ShownBackground());
  ASSERT_NE(dark->pixels, lit->pixels);
  // The repaint is queued to the UI thread: it comes with the events.
  for (int i = 0; i < 100 && face_->ShownDisplayImage()->pixels != dark->pixels; ++i) {
    QTest::qWait(10);
  }
  EXPECT_EQ(face_->ShownDisplayImage()->pixels, dark->pixels);
  const QImage shot = Grab();
  EXPECT_EQ(shot.pixel(LCD_ORIGIN_X, LCD_ORIGIN_Y), dark->pixels[0] | 0xFF000000U);
}

// Only a change of the picture is painted: a tick that changes nothing on
// screen (the blink cycle moves, but nothing blinks) paints nothing.
TEST_F(WindowTest, OnlyAChangedPictureIsPaintedAgain) {
  // Connected: the menu leaves the display to the controller's image.
  terminal().status.SetTerminalActive(true);
  terminal().status.PublishConnected(9600);
  face_->Tick();
  const std::uint64_t first = face_->DisplayRepaints();
  EXPECT_EQ(first, 1U);
  for (int tick = 0; tick < 4; ++tick) face_->Tick();
  EXPECT_EQ(face_->DisplayRepaints(), first);
  const std::array<std::uint8_t, 1> text{'Z'};
  DisplayWriteText(terminal().display, 3, 2, text, 0);
  face_->Tick();
  EXPECT_EQ(face_->DisplayRepaints(), first + 1);
  // A new lighting level repaints the glass.
  terminal().settings.Modify([](SettingsRecord& settings) { settings.lighting = 3; });
  face_->Tick();
  face_->Tick();
  EXPECT_EQ(face_->DisplayRepaints(), first + 2);
}

// File > Start demo controller: the virtual controller (the built one)
// becomes this run's line; a second click, or closing the window, stops it
// and the terminal goes back to the settings' port.
TEST(DemoSwitch, StartsTheVirtualControllerAndStopsItOnASecondClickOrWithTheWindow) {
  ASSERT_EQ(::setenv("KX7_CONTROLLER", KX7_CONTROLLER_PROGRAM, 1), 0);
  test::ShellTerminal shell;
  pid_t controller = -1;
  {
    MainWindow window(shell.terminal, CoreStart::WITHOUT_WORKER);
    window.Face()->StopTicking();
    QAction* demo = window.DemoAction();
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->text(), QStringLiteral("Start &demo controller"));
    const std::string stored = shell.terminal.core.DevicePath();

    demo->trigger();
    ASSERT_TRUE(window.DemoRunning());
    EXPECT_TRUE(demo->isChecked());
    EXPECT_EQ(demo->text(), QStringLiteral("Stop &demo controller"));
    const std::string line = shell.terminal.core.DeviceOverride();
    EXPECT_TRUE(line.rfind("/dev/pts/", 0) == 0) << line;
    EXPECT_EQ(shell.terminal.core.DevicePath(), line);
    EXPECT_FALSE(shell.terminal.status.LinkUp()) << "it connects anew";

    demo->trigger();
    EXPECT_FALSE(window.DemoRunning());
    EXPECT_FALSE(demo->isChecked());
    EXPECT_EQ(shell.terminal.core.DeviceOverride(), "");
    EXPECT_EQ(shell.terminal.core.DevicePath(), stored);

    // Started again, and the window closes with it running.
    ASSERT_TRUE(window.StartDemo().isEmpty());
    ASSERT_TRUE(window.DemoRunning());
    const std::string path = shell.terminal.core.DeviceOverride();
    struct stat facts {};
    ASSERT_EQ(::stat(path.c_str(), &facts), 0) << path;
    controller = FindChildNamed("kx7-controller");
    ASSERT_GT(controller, 0);
    window.close();
  }
  EXPECT_FALSE(test::Running(controller, "kx7-controller"))
      << "the controller ends with the window";
  ::unsetenv("KX7_CONTROLLER");
}

TEST(DemoSwitch, AControllerThatCannotStartSaysWhyAndChangesNothing) {
  ASSERT_EQ(::setenv("KX7_CONTROLLER", "/bin/false", 1), 0);
  test::ShellTerminal shell;
  MainWindow window(shell.terminal, CoreStart::WITHOUT_WORKER);
  window.Face()->StopTicking();
  const QString failure = window.StartDemo();
  EXPECT_TRUE(failure.contains(QStringLiteral("stopped at once"))) << failure.toStdString();
  EXPECT_FALSE(window.DemoRunning());
  EXPECT_FALSE(window.DemoAction()->isChecked());
  EXPECT_EQ(shell.terminal.core.DeviceOverride(), "");
  ::unsetenv("KX7_CONTROLLER");
}

}  // namespace
}  // namespace kx7
