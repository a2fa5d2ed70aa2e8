#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "shell/about_dialog.h"
#include "shell/port_dialog.h"
#include "shell/shell_fixture.h"

namespace kx7 {
namespace {

// A terminal whose link counts as up, so that OK's request to reconnect
// shows: the link then counts as down until the next connection.
class PortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { terminal().status.PublishConnected(9600); }
  Terminal& terminal() { return shell_.terminal; }
  void SetComPort(std::uint8_t port) {
    terminal().settings.Modify([port](SettingsRecord& record) { record.com_port = port; });
  }
  std::uint8_t StoredPort() { return terminal().settings.Read().com_port; }
  bool Reconnecting() { return !terminal().status.LinkUp(); }

  test::ShellTerminal shell_;
};

TEST_F(PortDialogTest, OpensWithTheStoredPortMarked) {
  SetComPort(21);
  PortDialog dialog(nullptr, terminal());
  EXPECT_EQ(dialog.MarkedIndex(), 21);
  EXPECT_TRUE(dialog.Button(21)->isChecked());
  EXPECT_EQ(dialog.Button(21)->text(), QStringLiteral("COM22"));
  EXPECT_EQ(dialog.Button(0)->text(), QStringLiteral("COM&1"));
  EXPECT_FALSE(dialog.Button(0)->isChecked());
}

TEST_F(PortDialogTest, TheLastClickWinsAndOkStoresIt) {
  SetComPort(0);
  PortDialog dialog(nullptr, terminal());
  QTest::mouseClick(dialog.Button(4), Qt::LeftButton);
  QTest::mouseClick(dialog.Button(23), Qt::LeftButton);
  int checked = 0;
  for (int index = 0; index < PORT_COUNT; ++index) checked += dialog.Button(index)->isChecked();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(dialog.Button(23)->isChecked());
  EXPECT_EQ(dialog.MarkedIndex(), 23);
  dialog.Confirm();
  EXPECT_EQ(StoredPort(), 23);
  EXPECT_TRUE(Reconnecting());
}

TEST_F(PortDialogTest, CancelChangesNothing) {
  SetComPort(2);
  PortDialog dialog(nullptr, terminal());
  QTest::mouseClick(dialog.Button(9), Qt::LeftButton);
  QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
  dialog.exec();
  EXPECT_EQ(StoredPort(), 2);
  EXPECT_FALSE(Reconnecting());
}

TEST_F(PortDialogTest, OkWithoutChangeStillReconnects) {
  SetComPort(5);
  PortDialog dialog(nullptr, terminal());
  dialog.Confirm();
  EXPECT_EQ(StoredPort(), 5);
  EXPECT_TRUE(Reconnecting());
}

TEST(AboutDialog, OpensBesideTheMainWindowAndClosesWithEnterOrEsc) {
  QWidget main_window;
  main_window.setGeometry(200, 150, 400, 500);
  main_window.show();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    AboutDialog dialog(&main_window);
    QPoint opened_at;
    QTimer::singleShot(0, &dialog, [&dialog, &opened_at, key] {
      opened_at = dialog.frameGeometry().topLeft();
      QTest::keyClick(&dialog, key);
    });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_EQ(opened_at, main_window.frameGeometry().topLeft() + QPoint(50, 120));
  }
}

}  // namespace
}  // namespace kx7
