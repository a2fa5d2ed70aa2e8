/*
 * Raises SIGINT in the test's own process and checks that the window closes.
 */
#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <csignal>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

TEST(QuitSignals, CtrlCClosesTheWindowTheNormalWay) {
  QWidget window;
  window.show();
  CloseOnQuitSignals(&window);
  ASSERT_EQ(std::raise(SIGINT), 0);
  QElapsedTimer waited;
  // The wait ends after 10 seconds, so a window that stays open fails the test.
  waited.start();
  while (window.isVisible() && waited.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace kx7
