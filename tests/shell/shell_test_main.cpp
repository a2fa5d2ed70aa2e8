// Runs the shell tests inside one QApplication on the offscreen platform,
// with the settings and ports.conf in a temporary folder of their own, and
// the style kx7sim uses.
//
// The offscreen screens are one of 2560 x 1600 (300 % fits) and, to its
// right, one of 800 x 600, unless KX7_TEST_SCREEN names the first one's size
// ("1600x1200"): the window's fit to small screens is tested by running the
// same program on a small one, and moving it from the first screen to the
// second. KX7_TEST_PLATFORM replaces the platform altogether ("xcb" under
// Xvfb).
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "shell/deferred_icon_style.h"

int main(int argc, char* argv[]) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const QByteArray platform = qgetenv("KX7_TEST_PLATFORM");
  if (!platform.isEmpty()) {
    qputenv("QT_QPA_PLATFORM", platform);
  } else {
    QByteArray screen = qgetenv("KX7_TEST_SCREEN");
    if (screen.isEmpty()) screen = "2560x1600";
    const QList<QByteArray> size = screen.split('x');
    const QString path = config.filePath(QStringLiteral("offscreen.json"));
    QFile file(path);
    if (size.size() != 2 || !file.open(QIODevice::WriteOnly)) return 2;
    file.write("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " + size[0] +
               ", \"height\": " + size[1] +
               ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}, {\"name\": \"small\", "
               "\"x\": " +
               size[0] +
               ", \"y\": 0, \"width\": 800, \"height\": 600, "
               "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
  }
  QApplication application(argc, argv);
  kx7::UseDeferredIcons();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
