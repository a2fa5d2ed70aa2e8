/*
 * Builds a two-column list of PC keys and what they do, and shows it in a dialog sized to fit the
 * list. KeyMapRows() gathers the rows in three passes: the key table grouped by terminal key, a
 * few fixed texts, and a walk through the window's menus. The dialog's constructor takes those
 * rows once, so shortcuts changed later show only in a new dialog. It then measures the filled
 * table to find its own size.
 */
#include "shell/key_map_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <string_view>

#include "panel/keys.h"
#include "shell/key_input.h"

namespace kx7 {
namespace {

// Terminal keys in the order of the keypad, with their legends.
struct TerminalKeyName {
  std::uint8_t code;
  std::string_view name;
};
constexpr std::array<TerminalKeyName, 9> TERMINAL_KEYS{{
    {KEY_DEL, "DEL"},
    {KEY_UP, "UP"},
    {KEY_ALT, "ALT"},
    {KEY_LEFT, "LEFT"},
    {KEY_OK, "OK"},
    {KEY_RIGHT, "RIGHT"},
    {KEY_ESC, "ESC"},
    {KEY_DOWN, "DOWN"},
    {KEY_STAR, "\"*\" (setup menu)"},
}};

// Fixed texts for what the key table does not hold as rows of its own. They name PC keys by hand,
// so a change to the key groups in the table needs a change here too.
struct ExtraRow {
  const char* pc_keys;
  const char* terminal;
};
constexpr std::array<ExtraRow, 3> EXTRA_ROWS{{
    {"hold Home + Page Up (or Delete + Page Up, Keypad 7 + 9)", "\"&\" (ALT and DEL)"},
    {"hold Page Up + End (or Page Up + Escape, Keypad 9 + 1)", "ESC and ALT"},
    {"click a key on the picture (held: repeats)", "that key"},
}};

// "&View" -> "View", "Zoom &in" -> "Zoom in" ("&&" stays one "&").
QString WithoutMnemonic(QString text) {
  // "&&" is parked as a control character while the single "&" are removed, otherwise both of its
  // halves would go. "A&&&B" becomes "A", the mark, "&B", then loses the "&" and ends as "A&B".
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// Walks the menu depth first, so rows come in menu order. `path` already ends in " > ", and each
// submenu adds its own name and another " > " to it.
void AddShortcutRows(const QMenu& menu, const QString& path, std::vector<KeyMapRow>& rows) {
  for (const QAction* action : menu.actions()) {
    if (action->menu() != nullptr) {
      AddShortcutRows(*action->menu(), path + WithoutMnemonic(action->text()) + " > ", rows);
      continue;
    }
    QStringList keys;
    for (const QKeySequence& key : action->shortcuts()) {
      keys << key.toString(QKeySequence::NativeText);
    }
    // Separators and actions without a shortcut give no row.
    if (keys.isEmpty()) continue;
    rows.push_back({keys.join(QStringLiteral(", ")), path + WithoutMnemonic(action->text())});
  }
}

QString PcKeyName(const PcKeyBinding& key) {
  const QString name = QKeySequence(key.qt_key).toString(QKeySequence::NativeText);
  if (key.keypad_only) return QStringLiteral("Keypad ") + name;
  if (key.qt_key == Qt::Key_Enter) return QStringLiteral("Enter (keypad)");
  return name;
}

}  // namespace

// Scans the whole key table once per terminal key, so the PC keys in a row stand in table order:
// for OK that is Key_Clear, keypad 5, Key_Return, Key_Enter. Without a window, or with one that
// has no menu bar, the list ends after the fixed rows.
std::vector<KeyMapRow> KeyMapRows(const QWidget* window) {
  std::vector<KeyMapRow> rows;
  for (const TerminalKeyName& terminal : TERMINAL_KEYS) {
    QStringList keys;
    for (const PcKeyBinding& key : PcKeyBindings()) {
      if (key.code == terminal.code) keys << PcKeyName(key);
    }
    rows.push_back(
        {keys.join(QStringLiteral(", ")),
         QString::fromUtf8(terminal.name.data(), static_cast<qsizetype>(terminal.name.size()))});
  }
  for (const ExtraRow& extra : EXTRA_ROWS) {
    rows.push_back({QString::fromUtf8(extra.pc_keys), QString::fromUtf8(extra.terminal)});
  }
  const QMenuBar* bar = window != nullptr ? window->findChild<QMenuBar*>() : nullptr;
  if (bar == nullptr) return rows;
  for (const QAction* top : bar->actions()) {
    if (top->menu() != nullptr) {
      AddShortcutRows(*top->menu(), WithoutMnemonic(top->text()) + " > ", rows);
    }
  }
  return rows;
}

// `parent` is also where the menus and the screen are looked up. With null there are no shortcut
// rows and no limit to the screen.
KeyMapDialog::KeyMapDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("key_map_dialog"));
  setWindowTitle(QStringLiteral("Keys"));
  const std::vector<KeyMapRow> rows = KeyMapRows(parent);
  auto* table = new QTableWidget(static_cast<int>(rows.size()), 2, this);
  table->setHorizontalHeaderLabels(
      {QStringLiteral("PC key"), QStringLiteral("Terminal key or action")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    table->setItem(row, 0, new QTableWidgetItem(rows[static_cast<std::size_t>(row)].pc_keys));
    table->setItem(row, 1, new QTableWidgetItem(rows[static_cast<std::size_t>(row)].terminal));
  }
  table->setObjectName(QStringLiteral("key_map_table"));
  table->setWordWrap(false);
  // The sizes must be settled after the items are in and wrapping is off, because the header
  // lengths are measured from them below.
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  // The table's whole content, its header and frame: the size it asks for.
  const int frame = 2 * table->frameWidth();
  // The hidden vertical header still knows the sum of the row heights. Columns of 500 pixels with
  // a frame width of 1 give 500 + 2 + 2 = 504.
  const QSize whole(table->horizontalHeader()->length() + frame + 2,
                    table->horizontalHeader()->sizeHint().height() +
                        table->verticalHeader()->length() + frame + 2);
  // The layout takes this minimum into its size hint, so sizeHint() below covers the whole table.
  table->setMinimumSize(whole);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table);
  layout->addWidget(buttons);
  QSize size = sizeHint();
  if (const QScreen* screen = parent != nullptr ? parent->screen() : nullptr) {
    const QSize available = screen->availableGeometry().size();
    if (size.width() > available.width() || size.height() > available.height()) {
      // A screen too small for the whole table: it scrolls within the screen.
      table->setMinimumSize(0, 0);
      // Each side is cut on its own: 700 x 1200 on an available 1920 x 1040 becomes 700 x 1040.
      // The table's minimum has to be dropped first, or the layout would not let the dialog
      // shrink.
      size = size.boundedTo(available);
    }
  }
  resize(size);
}

}  // namespace kx7
