// The yardstick of the start-up benchmark: the smallest Qt 6 window there
// is, one label, built in the same tree with the same compiler and Qt as
// kx7sim, so that the two start on equal terms.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QLabel label(QStringLiteral("Hello"));
  label.show();
  return QApplication::exec();
}
