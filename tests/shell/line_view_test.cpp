// The line in the window: the status bar under the terminal (its size, the
// text for the state, stale data in red) and the traffic window (the lines
// shown, pause holding the list, the filter, clear, save writing the lines).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/report.h"
#include "shell/desktop_menus.h"
#include "shell/main_window.h"
#include "shell/shell_fixture.h"
#include "shell/status_bar.h"
#include "shell/terminal_face.h"
#include "shell/traffic_window.h"
#include "terminal/connect_report.h"
#include "wire/commands.h"
#include "wire/frame_text.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

class LineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(terminal(), CoreStart::WITHOUT_WORKER);
    window_->Face()->StopTicking();
    window_->show();
  }
  void TearDown() override { window_.reset(); }
  Terminal& terminal() { return shell_.terminal; }
  QString BarText() const { return window_->Status()->Label()->text(); }

  // One exchange as the worker's link reports it to the tap.
  void Exchange(std::uint8_t command, ExchangeOutcome outcome) {
    const Bytes request{0x45, 0x07, 0x00, 0x00, command, 0x00, 0x00, 0x12, 0x34};
    terminal().traffic.OnFrame(1000, FrameDirection::SENT, request);
    terminal().traffic.OnOutcome(1010, outcome, 101);
  }

  test::ShellTerminal shell_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(LineViewTest, TheBarGrowsTheWindowAndLeavesTheTerminalItsSize) {
  EXPECT_EQ(window_->Face()->size(), QSize(394, 463));
  const QWidget* bar = window_->Status();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GE(bar->geometry().top(), window_->Face()->geometry().bottom());
  EXPECT_GE(window_->height(), window_->Face()->height() + bar->height());
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
}

TEST_F(LineViewTest, TheBarSaysTheStateInWords) {
  // COM1 of the default settings, station 0, after the menu's start.
  terminal().status.SetTerminalActive(true);
  terminal().status.PublishAttempt(LinkState::SEARCHING, 19200);
  window_->Status()->Refresh();
  EXPECT_TRUE(BarText().startsWith(QStringLiteral("COM1 = "))) << BarText().toStdString();
  EXPECT_TRUE(BarText().contains(QStringLiteral(", station 0\nsearching: trying 19200 baud")))
      << BarText().toStdString();
  EXPECT_EQ(window_->Status()->Tone(), StatusTone::WORKING);

  // The reason and the fix where the user looks, as the link said them.
  terminal().link.ReportPortOpen("/dev/kx7-no-such-node", ErrnoCode(EACCES));
  terminal().status.PublishOffline(std::error_code(EACCES, std::generic_category()));
  window_->Status()->Refresh();
  EXPECT_TRUE(BarText().contains(
      QStringLiteral("\ncannot open /dev/kx7-no-such-node: Permission denied\nAdd yourself to the "
                     "'dialout' group")))
      << BarText().toStdString();
  EXPECT_EQ(window_->Status()->Tone(), StatusTone::TROUBLE);
  // The next attempt keeps the words until the port opens.
  terminal().status.PublishAttempt(LinkState::OPENING, 9600);
  window_->Status()->Refresh();
  EXPECT_TRUE(BarText().contains(QStringLiteral("Permission denied"))) << BarText().toStdString();
  terminal().link.ReportPortOpen("/dev/kx7-no-such-node", {});
  window_->Status()->Refresh();
  EXPECT_TRUE(BarText().contains(QStringLiteral("\nopening at 9600 baud")))
      << BarText().toStdString();
}

// A first start on a port without a controller: after the first whole
// attempt the bar says so and offers the way on, in the window's menus.
TEST_F(LineViewTest, AFirstStartWithoutAnAnswerLeadsToTheMenus) {
  terminal().status.SetTerminalActive(true);
  NoAnswerReporter attempts(terminal().link.notices());
  attempts.AfterAttempt(make_error_code(LinkError::NO_REPLY), false, "/dev/ttyS0",
                        {9600, 19200, 38400, 57600, 4800});
  terminal().status.PublishAttempt(LinkState::SEARCHING, 19200);
  window_->Status()->Refresh();
  const QStringList lines = BarText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3) << BarText().toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("no controller answered on /dev/ttyS0 at 9600")))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Check the cable"))) << lines[2].toStdString();
  const QString tip = window_->Status()->Label()->toolTip();
  EXPECT_TRUE(tip.contains(QStringLiteral("pick another port in File > COM...")))
      << tip.toStdString();
  EXPECT_TRUE(
      tip.contains(QStringLiteral("try the virtual controller with File > Start demo "
                                  "controller.")))
      << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("; trying again at 19200 baud"))) << tip.toStdString();
  EXPECT_EQ(window_->Status()->Tone(), StatusTone::TROUBLE);
}

// An adapter pulled and plugged in again: the bar says it went away while
// it is away, and that it is back while the terminal opens it again.
TEST_F(LineViewTest, ADeviceAwayAndBackIsSaidWhereTheUserLooks) {
  terminal().status.SetTerminalActive(true);
  const std::string usb = "/dev/serial/by-id/usb-FTDI_A1-if00-port0";
  terminal().link.ReportPortOpen(usb, {});
  terminal().link.ReportPortOpen(usb, ErrnoCode(ENOENT));
  terminal().status.PublishOffline(std::error_code(ENOENT, std::generic_category()));
  window_->Status()->Refresh();
  QStringList lines = BarText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1].toStdString(), "the device " + usb + " went away");
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Waiting for it to come back")))
      << lines[2].toStdString();

  terminal().link.ReportPortOpen(usb, {});
  terminal().status.PublishAttempt(LinkState::OPENING, 9600);
  window_->Status()->Refresh();
  lines = BarText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], QStringLiteral("opening at 9600 baud"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("last message: the device /dev/serial")))
      << lines[2].toStdString();
  // Too long for the bar: whole in the tool tip.
  EXPECT_TRUE(window_->Status()->Label()->toolTip().contains(
      QString::fromStdString("last message: the device " + usb + " is back")))
      << window_->Status()->Label()->toolTip().toStdString();
}

TEST_F(LineViewTest, AClickShowsTheWholeMessageToCopy) {
  terminal().status.SetTerminalActive(true);
  terminal().link.ReportPortOpen("/dev/kx7-no-such-node", ErrnoCode(EACCES));
  window_->Status()->Refresh();
  const QString tip = window_->Status()->Label()->toolTip();
  EXPECT_TRUE(
      tip.contains(QStringLiteral("and log in again, or pick another port in File > COM...")))
      << tip.toStdString();

  QTest::mouseClick(window_->Status()->Label(), Qt::LeftButton);
  auto* details = window_->findChild<StatusDetails*>();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->isVisible());
  const QString text = details->Text()->toPlainText();
  // The state with its whole fix, and the line standard error got.
  EXPECT_TRUE(
      text.contains(QStringLiteral("cannot open /dev/kx7-no-such-node: Permission denied\n"
                                   "Add yourself to the 'dialout' group")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(
      "Messages about the line, oldest first:\ncannot open /dev/kx7-no-such-node: Permission "
      "denied. Add yourself")))
      << text.toStdString();
  details->Copy();
  EXPECT_EQ(QApplication::clipboard()->text(), text);

  // Open, it follows the line.
  terminal().link.ReportPortOpen("/dev/kx7-no-such-node", {});
  terminal().status.PublishAttempt(LinkState::OPENING, 9600);
  window_->Status()->Refresh();
  EXPECT_TRUE(details->Text()->toPlainText().contains(QStringLiteral("\nopening at 9600 baud\n")))
      << details->Text()->toPlainText().toStdString();
}

// Every line of the bar lies whole inside the window: at each zoom, for
// small and large fonts, in the regular and the bold (stale) face.
TEST(StatusBarSize, ThreeWholeLinesAtEveryZoomAndFontSize) {
  const QFont original = QApplication::font();
  for (const int points : {7, 10, 14, 22}) {
    QFont font = original;
    font.setPointSize(points);
    QApplication::setFont(font);
    for (const int zoom : {1, 2, 3}) {
      test::ShellTerminal shell;
      MainWindow window(shell.terminal, CoreStart::WITHOUT_WORKER);
      window.Face()->StopTicking();
      ApplyZoom(window, zoom);
      window.show();
      for (const StatusTone tone : {StatusTone::GOOD, StatusTone::STALE}) {
        StatusLine line;
        line.port = "COM1 = /dev/ttyS0, station 0";
        line.state = "STALE DATA: no reply for 3 s";
        line.traffic = "11.8 images/s, 0 retransmissions, 0 time-outs, 0 CRC errors";
        line.tone = tone;
        window.Status()->Show(line);
        QApplication::processEvents();
        QLabel* label = window.Status()->Label();
        QFont drawn = label->font();
        drawn.setBold(tone == StatusTone::STALE);
        const int needed = QFontMetrics(drawn).lineSpacing() * STATUS_LINES;
        const std::string where = std::to_string(points) + " pt, zoom " + std::to_string(zoom) +
                                  (tone == StatusTone::STALE ? ", bold" : "");
        EXPECT_GE(label->contentsRect().height(), needed) << where;
        const QRect in_window(label->mapTo(&window, QPoint(0, 0)), label->size());
        EXPECT_LE(in_window.bottom(), window.rect().bottom()) << where;
        EXPECT_LE(window.Status()->geometry().bottom(), window.rect().bottom()) << where;
        EXPECT_EQ(label->text().count(QLatin1Char('\n')), 2) << where;
      }
    }
  }
  QApplication::setFont(original);
}

// The bold face is measured only when stale data first shows: the first
// stale line still lies whole in the bar, in a font whose bold face is a
// pixel taller than its regular one, and the bar keeps that room after.
TEST(StatusBarSize, TheFirstStaleLineIsWholeInAFontWithATallerBold) {
  const QFont original = QApplication::font();
  QFont font(QStringLiteral("DejaVu Serif"));
  font.setPointSize(18);
  QFont bold = font;
  bold.setBold(true);
  const int regular_line = QFontMetrics(font).lineSpacing();
  const int bold_line = QFontMetrics(bold).lineSpacing();
  ASSERT_GT(bold_line, regular_line) << "the fixture needs a taller bold face";
  QApplication::setFont(font);
  {
    test::ShellTerminal shell;
    MainWindow window(shell.terminal, CoreStart::WITHOUT_WORKER);
    window.Face()->StopTicking();
    window.show();
    StatusLine line;
    line.port = "COM1 = /dev/ttyS0, station 0";
    line.state = "connected at 9600 baud";
    line.traffic = "11.8 images/s, 0 retransmissions, 0 time-outs, 0 CRC errors";
    line.tone = StatusTone::GOOD;
    window.Status()->Show(line);
    QApplication::processEvents();
    QLabel* label = window.Status()->Label();
    EXPECT_GE(label->contentsRect().height(), regular_line * STATUS_LINES);

    line.state = "STALE DATA: no reply for 3 s";
    line.tone = StatusTone::STALE;
    window.Status()->Show(line);
    QApplication::processEvents();
    EXPECT_GE(label->contentsRect().height(), bold_line * STATUS_LINES);
    const QRect in_window(label->mapTo(&window, QPoint(0, 0)), label->size());
    EXPECT_LE(in_window.bottom(), window.rect().bottom());
    EXPECT_EQ(label->text().count(QLatin1Char('\n')), 2);
    const int stale_height = label->height();

    line.state = "connected at 9600 baud";
    line.tone = StatusTone::GOOD;
    window.Status()->Show(line);
    QApplication::processEvents();
    EXPECT_EQ(label->height(), stale_height) << "the bar does not shrink back";
  }
  QApplication::setFont(original);
}

TEST_F(LineViewTest, StaleDataStandsOutInRed) {
  StatusLine line;
  line.port = "COM1 = /dev/ttyS0, station 0";
  line.state = "connected at 9600 baud";
  line.tone = StatusTone::GOOD;
  window_->Status()->Show(line);
  const QImage calm = window_->Status()->Label()->grab().toImage();

  line.state = "STALE DATA: no reply for 3 s, the display shows the last image received";
  line.tone = StatusTone::STALE;
  window_->Status()->Show(line);
  QLabel* label = window_->Status()->Label();
  EXPECT_TRUE(label->text().contains(QStringLiteral("STALE DATA")));
  const QImage shot = label->grab().toImage();
  // The label's background is red where no text is (its top-left corner).
  const QColor corner = shot.pixelColor(1, 1);
  EXPECT_GT(corner.red(), 150);
  EXPECT_LT(corner.green(), 80);
  EXPECT_NE(calm.pixelColor(1, 1), corner);
  EXPECT_TRUE(label->toolTip().startsWith(QString::fromStdString(line.Details()).trimmed()))
      << label->toolTip().toStdString();
}

TEST_F(LineViewTest, TheTrafficWindowShowsPausesFiltersClearsAndSaves) {
  auto* open = window_->findChild<QAction*>(QStringLiteral("traffic"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(terminal().link.frame_tap(), nullptr);
  open->trigger();
  auto* traffic = window_->findChild<TrafficWindow*>();
  ASSERT_NE(traffic, nullptr);
  EXPECT_TRUE(traffic->isVisible());
  EXPECT_FALSE(traffic->isModal());
  EXPECT_EQ(terminal().link.frame_tap(), &terminal().traffic) << "open: the link is tapped";

  // The decoded frame first, then its bytes with their ASCII, then the outcome.
  Exchange(COMMAND_DISPLAY, ExchangeOutcome::REPLY);
  traffic->Refresh();
  QStringList shown = traffic->List()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(shown.size(), 3) << traffic->List()->toPlainText().toStdString();
  EXPECT_TRUE(shown[0].contains(
      QStringLiteral("  sent      REQ kind=READ rep=0 st=0 seg=0 cmd=14 addr=0000 len=0 bad CRC")))
      << shown[0].toStdString();
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("0000  45 07 00 00 0E 00 00 12 34") +
                                QString(7 * 3 + 2, QLatin1Char(' ')) + QStringLiteral("E.......4")))
      << shown[1].toStdString();
  EXPECT_TRUE(shown[2].endsWith(QStringLiteral("outcome   reply")));
  // Time of day with milliseconds, or the time since the start on the toggle.
  const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  "));
  EXPECT_TRUE(clock.match(shown[0]).hasMatch()) << shown[0].toStdString();
  auto* since_start = traffic->findChild<QCheckBox*>(QStringLiteral("traffic_since_start"));
  ASSERT_NE(since_start, nullptr);
  since_start->click();
  const std::uint64_t sent_ms = terminal().traffic.Ring().Since(0).front().ms;
  EXPECT_TRUE(traffic->List()->toPlainText().startsWith(
      QString::fromStdString(TraceElapsedText(sent_ms)) + QStringLiteral("  sent")))
      << traffic->List()->toPlainText().toStdString();
  since_start->click();
  EXPECT_TRUE(clock.match(traffic->List()->toPlainText()).hasMatch());

  // Paused, the list holds still; resumed, it catches up.
  traffic->SetPaused(true);
  Exchange(COMMAND_ACCESS_CHECK, ExchangeOutcome::REFUSED);
  traffic->Refresh();
  EXPECT_EQ(traffic->List()->toPlainText().split(QLatin1Char('\n')).size(), 3);
  traffic->SetPaused(false);
  shown = traffic->List()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(shown.size(), 6);
  EXPECT_TRUE(shown[5].endsWith(QStringLiteral("outcome   refused with code 101")));

  // The filter shows one command's exchanges.
  traffic->SetCommandFilter(COMMAND_ACCESS_CHECK);
  shown = traffic->List()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(shown.size(), 3);
  EXPECT_TRUE(shown[0].contains(QStringLiteral("cmd=31")));

  // Save writes the lines shown.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("traffic.txt"));
  EXPECT_TRUE(traffic->SaveTo(path).isEmpty());
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly | QIODevice::Text));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), shown.join(QLatin1Char('\n')) + "\n");
  EXPECT_FALSE(traffic->SaveTo(folder.filePath(QStringLiteral("no/such/folder.txt"))).isEmpty());

  traffic->SetCommandFilter(-1);
  traffic->Clear();
  EXPECT_TRUE(traffic->List()->toPlainText().isEmpty());
  EXPECT_EQ(terminal().traffic.Ring().Size(), 0U);

  // Closed: the link pays nothing for the tap again.
  traffic->close();
  EXPECT_EQ(terminal().link.frame_tap(), nullptr);
}

// At the size it opens at, the longest lines of a busy line fit: a whole
// image reply's dump, and requests with their flaws spelled out.
TEST_F(LineViewTest, NothingRunsOffTheTrafficWindowsRightEdge) {
  TrafficWindow* traffic = window_->OpenTrafficWindow();
  Bytes image{0x65, 0x8E, 0x00, 0x00};
  for (int i = 0; i < 140; ++i) image.push_back(static_cast<std::uint8_t>(0x20 + i % 96));
  image.push_back(0x00);
  image.push_back(0x00);
  terminal().traffic.OnFrame(1000, FrameDirection::RECEIVED, image);
  const Bytes continued{0x45, 0x07, 0x81, 0x00, COMMAND_DISPLAY, 0x00, 0x80, 0x12, 0x34, 0x56};
  terminal().traffic.OnFrame(1001, FrameDirection::SENT, continued);
  terminal().traffic.OnFrame(1002, FrameDirection::SENT, Bytes{0x45, 0x0B, 0x41, 0x00, 15});
  terminal().traffic.OnOutcome(1003, ExchangeOutcome::REFUSED, 255);
  traffic->Refresh();
  QApplication::processEvents();
  const QStringList shown = traffic->List()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_GE(shown.size(), 15) << "10 dump rows of the image, the requests, the outcome";
  EXPECT_EQ(traffic->List()->horizontalScrollBar()->maximum(), 0)
      << "the widest line: "
      << std::max_element(shown.begin(), shown.end(), [](const QString& a, const QString& b) {
           return a.size() < b.size();
         })->toStdString();
  const QScreen* screen = traffic->screen();
  EXPECT_LE(traffic->width(), screen->availableGeometry().width());
  traffic->close();
}

}  // namespace
}  // namespace kx7
