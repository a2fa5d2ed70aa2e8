#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "settings/settings.h"
#include "shell/about_dialog.h"
#include "shell/port_dialog.h"

namespace kx7 {
namespace {

void SetComPort(std::uint8_t port) {
  SettingsModify([port](SettingsRecord& record) { record.com_port = port; });
}

TEST(PortDialog, ButtonIdsSkipTheOkButton) {
  EXPECT_EQ(PortButtonId(0), 1000);
  EXPECT_EQ(PortButtonId(20), 1020);
  EXPECT_EQ(PortButtonId(21), 1022);
  EXPECT_EQ(PortButtonId(23), 1024);
  for (int index = 0; index < PORT_COUNT; ++index) {
    EXPECT_NE(PortButtonId(index), PORT_DIALOG_OK_ID);
    EXPECT_EQ(PortIndexForButtonId(PortButtonId(index)), index);
  }
}

TEST(PortDialog, OpensWithTheStoredPortMarked) {
  SetComPort(21);
  PortDialog dialog(nullptr, [] {});
  EXPECT_EQ(dialog.MarkedId(), 1022);
  EXPECT_TRUE(dialog.Button(21)->isChecked());
  EXPECT_EQ(dialog.Button(21)->text(), QStringLiteral("COM22"));
  EXPECT_EQ(dialog.Button(0)->text(), QStringLiteral("COM&1"));
  EXPECT_FALSE(dialog.Button(0)->isChecked());
}

TEST(PortDialog, TheLastClickWinsAndOkStoresIt) {
  SetComPort(0);
  int confirmed = 0;
  PortDialog dialog(nullptr, [&confirmed] { ++confirmed; });
  QTest::mouseClick(dialog.Button(4), Qt::LeftButton);
  QTest::mouseClick(dialog.Button(23), Qt::LeftButton);
  int checked = 0;
  for (int index = 0; index < PORT_COUNT; ++index) checked += dialog.Button(index)->isChecked();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(dialog.Button(23)->isChecked());
  dialog.Confirm();
  EXPECT_EQ(SettingsRead().com_port, 23);
  EXPECT_EQ(confirmed, 1);
}

TEST(PortDialog, CancelChangesNothing) {
  SetComPort(2);
  int confirmed = 0;
  PortDialog dialog(nullptr, [&confirmed] { ++confirmed; });
  QTest::mouseClick(dialog.Button(9), Qt::LeftButton);
  QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
  dialog.exec();
  EXPECT_EQ(SettingsRead().com_port, 2);
  EXPECT_EQ(confirmed, 0);
}

TEST(PortDialog, OkWithoutChangeStillReconnects) {
  SetComPort(5);
  int confirmed = 0;
  PortDialog dialog(nullptr, [&confirmed] { ++confirmed; });
  dialog.Confirm();
  EXPECT_EQ(SettingsRead().com_port, 5);
  EXPECT_EQ(confirmed, 1);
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
