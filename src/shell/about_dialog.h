// The "About KX7-Simu" box: program name and version, the maker's lines and
// the author. Modal; it opens 50 pixels right of and 120 pixels below the
// main window's top-left corner. Qt types only; UI thread only.
#pragma once

#include <QDialog>

namespace kx7 {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* main_window);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* main_window_;
};

}  // namespace kx7
