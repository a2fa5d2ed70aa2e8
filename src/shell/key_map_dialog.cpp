#include "shell/key_map_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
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

struct ExtraRow {
  const char* pc_keys;
  const char* terminal;
};
constexpr std::array<ExtraRow, 9> EXTRA_ROWS{{
    {"hold Home + Page Up (or Delete + Page Up, Keypad 7 + 9)", "\"&\" (ALT and DEL)"},
    {"hold Page Up + End (or Page Up + Escape, Keypad 9 + 1)", "ESC and ALT"},
    {"click a key on the picture (held: repeats)", "that key"},
    {"Ctrl+C", "Edit > Copy display text"},
    {"Ctrl+Shift+C", "Edit > Copy display image"},
    {"Ctrl+S", "File > Save display image..."},
    {"Ctrl++, Ctrl+-, Ctrl+0", "View > Zoom in, out, 100 %"},
    {"Ctrl+Q", "File > Quit"},
    {"F1", "? > Keys..."},
}};

QString PcKeyName(const PcKeyBinding& key) {
  const QString name = QKeySequence(key.qt_key).toString(QKeySequence::NativeText);
  if (key.keypad_only) return QStringLiteral("Keypad ") + name;
  if (key.qt_key == Qt::Key_Enter) return QStringLiteral("Enter (keypad)");
  return name;
}

}  // namespace

std::vector<KeyMapRow> KeyMapRows() {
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
  return rows;
}

KeyMapDialog::KeyMapDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Keys"));
  const std::vector<KeyMapRow> rows = KeyMapRows();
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
  table->resizeColumnsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table);
  layout->addWidget(buttons);
  resize(560, 420);
}

}  // namespace kx7
