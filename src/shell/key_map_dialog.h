// The "Keys" window of the help menu: every PC key and mouse action and what
// it does on the terminal, the menus' shortcuts included.
//
// The key rows come from the key table itself (key_input.h) and the
// shortcut rows from the window's menus, so the list cannot drift from what
// the keys and the menus do. It opens at the size of its whole table, so
// nothing needs scrolling (on a screen too small for it, the screen's size).
// Qt types only; UI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

namespace kx7 {

struct KeyMapRow {
  QString pc_keys;   // "Return, Enter", "Keypad 5"
  QString terminal;  // "OK"
};

// The rows of the key map: one per terminal key (its PC keys joined), then
// the key pairs and the mouse, then every shortcut of `window`'s menu bar
// ("Ctrl+T", "View > Traffic...") in the menus' order.
std::vector<KeyMapRow> KeyMapRows(const QWidget* window = nullptr);

class KeyMapDialog : public QDialog {
  Q_OBJECT

 public:
  explicit KeyMapDialog(QWidget* parent);
};

}  // namespace kx7
