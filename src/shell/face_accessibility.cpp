/*
 * Presents the terminal face to screen readers as a group whose display, keys and lamps are
 * separate children, although none of them is a widget. A factory registered with Qt builds the
 * group when a reader or AnnounceFaceChanges asks for the face's interface, so
 * InstallFaceAccessibility has to run before that. The parts store no display, key or lamp state;
 * they read it from the face at each query. AnnounceFaceChanges works the other way: it compares
 * the face with the caller's record of what was last told and sends events for the differences.
 * Both directions depend on the child order fixed in FaceAccessible's constructor.
 */
#include "shell/face_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <array>
#include <cstdio>
#include <vector>

#include "panel/keys.h"
#include "panel/lamps.h"
#include "shell/display_export.h"
#include "shell/terminal_face.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

// What a screen reader says for each key: its legend in words where the
// legend is a sign, and the PC keys that do the same.
struct KeyWords {
  // Matched against the code of a panel key, so the order of the rows need not follow the panel.
  std::uint8_t code;
  const char* name;
  // Text to be spoken, not parsed: it serves as description, accelerator and key binding alike.
  const char* pc_keys;
};
// A key added to the panel needs a row here as well. A code without one is announced with the
// words of the first row.
constexpr std::array<KeyWords, PANEL_KEY_COUNT> KEY_WORDS{{
    {KEY_DEL, "DEL", "Home or Delete"},
    {KEY_ALT, "ALT", "Page Up"},
    {KEY_ESC, "ESC", "End or Escape"},
    {KEY_STAR, "Star, setup menu", "Page Down or *"},
    {KEY_UP, "UP", "Up"},
    {KEY_LEFT, "LEFT", "Left"},
    {KEY_RIGHT, "RIGHT", "Right"},
    {KEY_DOWN, "DOWN", "Down"},
    {KEY_OK, "OK", "Return or Enter"},
    {KEY_ALT_DEL, "Ampersand, ALT and DEL", "hold Home and Page Up"},
    {KEY_ESC_ALT, "ESC and ALT", "hold Page Up and End"},
}};

// The fallback keeps the reference valid for an unknown code. The table has static storage, so a
// KeyPart can hold the result for its whole life.
const KeyWords& WordsFor(std::uint8_t code) {
  for (const KeyWords& words : KEY_WORDS) {
    if (words.code == code) return words;
  }
  return KEY_WORDS[0];
}

// Scales first and then moves to screen coordinates, which is what accessibility clients expect.
// At zoom 2 a rectangle at (10, 20) of size 30 x 40 becomes (20, 40) of size 60 x 80, and then its
// corner is shifted by the face's place on the screen.
QRect ZoomedRect(const TerminalFace& face, QRect rect) {
  const int zoom = face.Zoom();
  rect = QRect(rect.x() * zoom, rect.y() * zoom, rect.width() * zoom, rect.height() * zoom);
  return QRect(face.mapToGlobal(rect.topLeft()), rect.size());
}

// One part of the face: no widget of its own, its place on the face.
class FacePart : public QAccessibleInterface {
 public:
  FacePart(TerminalFace* face, int index) : face_(face), index_(index) {}
  // A reader may still hold a part after the face is destroyed. The guarded pointer is null by
  // then, and the methods that use the face test it first.
  [[nodiscard]] bool isValid() const override { return !face_.isNull(); }
  // With no object behind a part, events about it must be built from its interface, as Tell does.
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override {
    const TerminalFace* face = face_.data();
    return face != nullptr ? face->window()->windowHandle() : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* parent() const override {
    // Asks Qt's cache for the face's interface, so that parent and children refer to the same
    // group object.
    return face_ ? QAccessible::queryAccessibleInterface(face_.data()) : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override {
    return -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override {
    return nullptr;
  }
  void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
  [[nodiscard]] QRect rect() const override {
    const TerminalFace* face = face_.data();
    return face != nullptr ? ZoomedRect(*face, PlaceOnFace()) : QRect();
  }
  [[nodiscard]] int Index() const { return index_; }

 protected:
  // In face coordinates of zoom 100 %.
  [[nodiscard]] virtual QRect PlaceOnFace() const = 0;
  // Becomes null by itself when the face is destroyed.
  QPointer<TerminalFace> face_;
  // The part's position among the group's children, one of the FACE_ACCESSIBLE_ values. KeyPart
  // and LampPart also derive from it which key or lamp they stand for.
  const int index_;
};

class DisplayPart final : public FacePart, public QAccessibleTextInterface {
 public:
  using FacePart::FacePart;
  [[nodiscard]] QAccessible::Role role() const override { return QAccessible::StaticText; }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    state.readOnly = true;
    state.multiLine = true;
    return state;
  }
  // The value is the whole display text, while the name and description stay fixed, so a change of
  // content is announced as a value change.
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return QStringLiteral("Display");
      case QAccessible::Value:
        return All();
      case QAccessible::Description:
        return QStringLiteral("The controller's display, 4 lines of 16 characters");
      default:
        return {};
    }
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters because the result is a void pointer: it must hold the address of the text
    // interface base, which differs from that of the object's first base.
    return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                              : nullptr;
  }

  // The text interface: the four lines, read-only, no selection.
  void selection(int /*selection_index*/, int* start, int* end) const override {
    *start = 0;
    *end = 0;
  }
  [[nodiscard]] int selectionCount() const override { return 0; }
  void addSelection(int /*start*/, int /*end*/) override {}
  void removeSelection(int /*selection_index*/) override {}
  void setSelection(int /*selection_index*/, int /*start*/, int /*end*/) override {}
  [[nodiscard]] int cursorPosition() const override { return 0; }
  void setCursorPosition(int /*position*/) override {}
  // A negative or too large end means the end of the text, and start is clamped after that so the
  // length cannot be negative. With 67 characters, a request for 60 to 100 returns the last 7.
  [[nodiscard]] QString text(int start, int end) const override {
    const QString all = All();
    if (end < 0 || end > all.size()) end = static_cast<int>(all.size());
    start = std::clamp(start, 0, end);
    return all.mid(start, end - start);
  }
  [[nodiscard]] int characterCount() const override { return static_cast<int>(All().size()); }
  [[nodiscard]] QRect characterRect(int offset) const override {
    // Each line is 16 cells of the dot area, the newline after it a 17th.
    const int line = offset / 17;
    const int cell = offset % 17;
    if (line > 3 || cell > 15) return {};
    // Integer division: 258 x 130 dots give cells of 16 x 32, and the few dots left over at the
    // right and bottom belong to no cell.
    constexpr int CELL_WIDTH = LCD_IMAGE_WIDTH / 16;
    constexpr int CELL_HEIGHT = LCD_IMAGE_HEIGHT / 4;
    const TerminalFace* face = face_.data();
    if (face == nullptr) return {};
    return ZoomedRect(*face, QRect(LCD_ORIGIN_X + cell * CELL_WIDTH,
                                   LCD_ORIGIN_Y + line * CELL_HEIGHT, CELL_WIDTH, CELL_HEIGHT));
  }
  [[nodiscard]] int offsetAtPoint(const QPoint& /*point*/) const override { return -1; }
  void scrollToSubstring(int /*start*/, int /*end*/) override {}
  [[nodiscard]] QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return {};
  }

 private:
  // Reads the display anew at each call, so the length and the text from two separate calls can
  // differ if the display changed in between.
  [[nodiscard]] QString All() const {
    const TerminalFace* face = face_.data();
    return face != nullptr ? CurrentDisplayText(*face) : QString();
  }
  [[nodiscard]] QRect PlaceOnFace() const override {
    return {LCD_ORIGIN_X, LCD_ORIGIN_Y, LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT};
  }
};

class KeyPart final : public FacePart, public QAccessibleActionInterface {
 public:
  // Keeps references to the key and its words, so both must outlive the part; the constructor of
  // FaceAccessible passes an element of PANEL_KEYS.
  KeyPart(TerminalFace* face, int index, const PanelKey& key)
      : FacePart(face, index), key_(key), words_(WordsFor(key.code)) {}
  [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Button; }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    const TerminalFace* face = face_.data();
    // The face counts keys from 0, the group counts children, so the index of the first key is
    // taken off: the second key asks for 1.
    state.pressed = face != nullptr && face->KeyPressedLook(index_ - FACE_ACCESSIBLE_FIRST_KEY);
    return state;
  }
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return QString::fromLatin1(words_.name);
      case QAccessible::Description:
        return QStringLiteral("Terminal key; PC key: ") + QString::fromLatin1(words_.pc_keys);
      case QAccessible::Accelerator:
        return QString::fromLatin1(words_.pc_keys);
      default:
        return {};
    }
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // As in DisplayPart, the cast picks the address of the right base before it turns into a void
    // pointer.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // As a click on the key: the next tick hands it to the terminal.
    TerminalFace* face = face_.data();
    // Other action names are ignored, and so is a press that arrives after the face is gone.
    if (name == pressAction() && face != nullptr) face->KeyDown(key_.code);
  }
  [[nodiscard]] QStringList keyBindingsForAction(const QString& /*name*/) const override {
    return {QString::fromLatin1(words_.pc_keys)};
  }

 private:
  // The key table holds edges, while QRect takes a size: left 10 and right 40 give a width of 30.
  [[nodiscard]] QRect PlaceOnFace() const override {
    return {key_.rect.left, key_.rect.top, key_.rect.right - key_.rect.left,
            key_.rect.bottom - key_.rect.top};
  }
  const PanelKey& key_;
  const KeyWords& words_;
};

class LampPart final : public FacePart {
 public:
  using FacePart::FacePart;
  // A label: AT-SPI has no role for an indicator lamp that readers speak,
  // and a label's name and description are what every reader says.
  [[nodiscard]] QAccessible::Role role() const override { return QAccessible::StaticText; }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    state.readOnly = true;
    return state;
  }
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return Red() ? QStringLiteral("Red lamp") : QStringLiteral("Green lamp");
      // The lamp's state is given as value and as description, so the DescriptionChanged event
      // sent for a lamp leads a reader to the new state.
      case QAccessible::Value:
      case QAccessible::Description:
        return LampStateText(Mode());
      default:
        return {};
    }
  }
  void* interface_cast(QAccessible::InterfaceType /*type*/) override { return nullptr; }

 private:
  // One class serves both lamps; the child index alone decides name, mode and place.
  [[nodiscard]] bool Red() const { return index_ == FACE_ACCESSIBLE_RED_LAMP; }
  [[nodiscard]] std::uint8_t Mode() const {
    const TerminalFace* face = face_.data();
    // Once the face is gone a lamp reads as off.
    if (face == nullptr) return LAMP_OFF;
    const LampModes lamps = face->TerminalShown().LampsNow();
    return Red() ? lamps.red : lamps.green;
  }
  [[nodiscard]] QRect PlaceOnFace() const override {
    // The lamp rectangles are arrays of left, top, right and bottom, bound by reference to avoid a
    // copy.
    const int(&rect)[4] = Red() ? RED_LAMP_RECT : GREEN_LAMP_RECT;
    return {rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]};
  }
};

// The face: a group of its fourteen parts.
class FaceAccessible final : public QAccessibleWidget {
 public:
  explicit FaceAccessible(TerminalFace* face)
      : QAccessibleWidget(face, QAccessible::Grouping, QStringLiteral("TVR-KX7 terminal")) {
    // The order of these additions must match the FACE_ACCESSIBLE_ indexes: AnnounceFaceChanges
    // fetches the display and the lamps by them, and KeyPart works out its key number from them.
    parts_.push_back(new DisplayPart(face, FACE_ACCESSIBLE_DISPLAY));
    for (int key = 0; key < PANEL_KEY_COUNT; ++key) {
      parts_.push_back(new KeyPart(face, FACE_ACCESSIBLE_FIRST_KEY + key,
                                   PANEL_KEYS[static_cast<std::size_t>(key)]));
    }
    parts_.push_back(new LampPart(face, FACE_ACCESSIBLE_RED_LAMP));
    parts_.push_back(new LampPart(face, FACE_ACCESSIBLE_GREEN_LAMP));
    // The cache owns them and gives them their ids; they go with the face.
    for (QAccessibleInterface* part : parts_)
      ids_.push_back(QAccessible::registerAccessibleInterface(part));
  }
  ~FaceAccessible() override {
    // Removing a part by its id also deletes it, so the pointers in parts_ must not be deleted
    // here as well.
    for (const QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  FaceAccessible(const FaceAccessible&) = delete;
  FaceAccessible& operator=(const FaceAccessible&) = delete;

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("TVR-KX7 terminal");
    if (t == QAccessible::Description) {
      return QStringLiteral("The terminal's display, its keys and its two lamps");
    }
    return QAccessibleWidget::text(t);
  }
  [[nodiscard]] int childCount() const override { return static_cast<int>(parts_.size()); }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    // An index outside the list gives null instead of reading past the vector.
    return index >= 0 && index < childCount() ? parts_[static_cast<std::size_t>(index)] : nullptr;
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t index = 0; index < parts_.size(); ++index) {
      if (parts_[index] == child) return static_cast<int>(index);
    }
    return -1;
  }
  // The point is in screen coordinates, as are the rectangles from rect(). A point between the
  // parts gives null, and where parts overlap the earlier one wins.
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    for (QAccessibleInterface* part : parts_) {
      if (part->rect().contains(x, y)) return part;
    }
    return nullptr;
  }

 private:
  std::vector<QAccessibleInterface*> parts_;
  std::vector<QAccessible::Id> ids_;
};

// Qt offers class names to its factories in turn; null for another class lets it go on to the
// next. A new interface becomes the property of Qt's cache.
QAccessibleInterface* MakeFaceAccessible(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TerminalFace::staticMetaObject.className())) return nullptr;
  auto* face = qobject_cast<TerminalFace*>(object);
  return face != nullptr ? new FaceAccessible(face) : nullptr;
}

// The event can live on the stack because updateAccessibility() has finished with it on return.
void Tell(QAccessibleInterface* part, QAccessible::Event type) {
  QAccessibleEvent event(part, type);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

void InstallFaceAccessibility() {
  // Qt's factory list is the process's and every face asks for it: taking
  // the factory out first keeps it there once without a flag of our own.
  QAccessible::removeFactory(MakeFaceAccessible);
  QAccessible::installFactory(MakeFaceAccessible);
}

// A value other than on or blinking is spoken as off.
QString LampStateText(std::uint8_t mode) {
  switch (mode) {
    case LAMP_ON:
      return QStringLiteral("on");
    case LAMP_BLINK:
      return QStringLiteral("blinking");
    default:
      return QStringLiteral("off");
  }
}

// With announced.told false, as for a fresh record, the display and both lamps are announced
// whatever they show. Later calls send events just for what differs from the record.
void AnnounceFaceChanges(TerminalFace& face, FaceAnnounced& announced) {
  // Qt drops the events itself while nothing listens; what is told is kept
  // all the same, so a reader that starts later hears only what changes.
  QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(&face);
  // A plain widget interface, as Qt supplies when the factory is not installed, lacks these
  // children. Leaving before the record is touched means the first call that finds the real group
  // still announces everything.
  if (whole == nullptr || whole->childCount() != FACE_ACCESSIBLE_CHILDREN) return;
  // Text and lamps are read once, so the events and the record kept at the end describe the same
  // state.
  const QString text = CurrentDisplayText(face);
  const LampModes lamps = face.TerminalShown().LampsNow();
  const std::uint8_t red = lamps.red;
  const std::uint8_t green = lamps.green;
  if (!announced.told || text != announced.display_text) {
    QAccessibleInterface* display = whole->child(FACE_ACCESSIBLE_DISPLAY);
    // The change is described as the entire old text replaced by the new from position 0, without
    // working out which characters differ.
    QAccessibleTextUpdateEvent update(display, 0, announced.display_text, text);
    QAccessible::updateAccessibility(&update);
    // Sent beside the text update because the display also offers its text as a value, and a
    // reader may follow either.
    QAccessibleValueChangeEvent value(display, text);
    QAccessible::updateAccessibility(&value);
  }
  if (!announced.told || red != announced.red_mode) {
    Tell(whole->child(FACE_ACCESSIBLE_RED_LAMP), QAccessible::DescriptionChanged);
  }
  if (!announced.told || green != announced.green_mode) {
    Tell(whole->child(FACE_ACCESSIBLE_GREEN_LAMP), QAccessible::DescriptionChanged);
  }
  // Stored after the comparisons, which still need the old record, and the old text is part of the
  // update event.
  announced = {true, text, red, green};
}

}  // namespace kx7
