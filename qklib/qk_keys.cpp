// Keyboard commands and the pen tablet.
//
// One application-wide event filter sees every key press before any widget: a key bound in
// the keymap becomes event 24 with the command's code, any other key event 1 with the
// library's key code. Both are queued, like every other input, and handled by the loop.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QInputDevice>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabletEvent>
#include <QTextEdit>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"

namespace {

const char kKeymapName[] = "velmo-keys.ini";
const char kShippedKeymap[] = "Data/velmo-keys.ini";

// One command's keys as the keymap gives them.
struct CommandKeys {
  std::vector<QKeySequence> keys;
  int origin = 0;  // 0 shipped, 1 the user's file: the user's keys win a clash
};

struct GroupBindings {
  const QkKeyGroup* group = nullptr;
  std::string name;
  std::map<std::string, ULONG> codes;         // command name -> code
  std::map<std::string, CommandKeys> keymap;  // command name -> its keys
  std::map<int, ULONG> byKey;                 // key combination -> code
};

struct KeyState {
  std::vector<GroupBindings> groups;
  std::string bindingText;  // what QkKeyBindingQk returns
  bool tabletSeen = false;
};

KeyState gKeys;

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) ++a;
  while (b > a && isspace((unsigned char)s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string JoinPath(const char* folder, const char* name) {
  std::string f = folder ? folder : "";
  if (!f.empty() && f.back() != '/') f += '/';
  return f + name;
}

// One key combination from the keymap notation; false when it is not exactly one key.
bool ParseOneKey(const std::string& text, QKeySequence* out) {
  QKeySequence seq = QKeySequence::fromString(QString::fromUtf8(text.c_str()), QKeySequence::PortableText);
  if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown || seq[0].key() == 0) return false;
  *out = seq;
  return true;
}

// "Ctrl+Z, Ctrl+Y" -> its alternatives; false when one of them does not parse.
bool ParseKeyList(const std::string& value, std::vector<QKeySequence>* keys) {
  keys->clear();
  if (value.empty()) return true;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(", ", start);
    std::string part = Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    QKeySequence seq;
    if (part.empty() || !ParseOneKey(part, &seq)) return false;
    keys->push_back(seq);
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return true;
}

GroupBindings* FindGroup(const std::string& name) {
  for (GroupBindings& g : gKeys.groups)
    if (strcasecmp(g.name.c_str(), name.c_str()) == 0) return &g;
  return nullptr;
}

// Reads one keymap file; a line it cannot use is skipped with a trace line. A file that is
// no regular file, or past the settings bound, is refused with a message and left as it is.
void ReadKeymap(const std::string& path, int origin) {
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileInfo* in = OpenSettingsFileQk(spec, QK_SETTINGS_FILE_LIMIT);
  if (!in) ReportRefusedFileQk(spec, FileErrorQk(), QK_SETTINGS_FILE_LIMIT);
  FreeFileSpecQk(spec);
  if (!in) return;
  int lineNo = 0;
  GroupBindings* section = nullptr;
  bool inUnknownSection = false;
  LONG length = 0;
  while (const char* line = FGetLineQk(in, &length)) {
    ++lineNo;
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[') {
      std::string name = text.back() == ']' ? Trim(text.substr(1, text.size() - 2)) : std::string();
      section = FindGroup(name);
      inUnknownSection = section == nullptr;
      if (inUnknownSection) DebugTraceQk("%s:%d: unknown command group '%s', its lines are skipped", path.c_str(), lineNo, name.c_str());
      continue;
    }
    if (inUnknownSection) continue;
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
      DebugTraceQk("%s:%d: not a Name=Keys line, skipped", path.c_str(), lineNo);
      continue;
    }
    std::string name = Trim(text.substr(0, eq));
    std::string value = Trim(text.substr(eq + 1));
    std::vector<QKeySequence> keys;
    if (!ParseKeyList(value, &keys)) {
      DebugTraceQk("%s:%d: '%s' is not a key sequence, skipped", path.c_str(), lineNo, value.c_str());
      continue;
    }
    bool known = false;
    for (GroupBindings& g : gKeys.groups) {
      if (section && &g != section) continue;
      if (!g.codes.count(name)) continue;
      known = true;
      g.keymap[name] = CommandKeys{keys, origin};
    }
    if (!known) DebugTraceQk("%s:%d: unknown command '%s', skipped", path.c_str(), lineNo, name.c_str());
  }
  CloseFileQk(in);
}

int ComboOf(const QKeySequence& seq) { return seq[0].toCombined(); }

void BuildKeyTables() {
  for (GroupBindings& g : gKeys.groups) {
    g.byKey.clear();
    // Shipped keys first, then the user's, so a key the user gives a command wins.
    for (int origin = 0; origin <= 1; ++origin) {
      for (auto& [name, ck] : g.keymap) {
        if (ck.origin != origin) continue;
        for (const QKeySequence& seq : ck.keys) {
          auto it = g.byKey.find(ComboOf(seq));
          if (it != g.byKey.end() && it->second != g.codes[name])
            DebugTraceQk("key %s of %s also bound elsewhere in %s; %s takes it",
                         seq.toString(QKeySequence::PortableText).toUtf8().constData(), name.c_str(), g.name.c_str(),
                         name.c_str());
          g.byKey[ComboOf(seq)] = g.codes[name];
        }
      }
    }
  }
}

void LoadKeysIfNeeded() {
  QkState& s = QkLib();
  if (s.keysLoaded) return;
  s.keysLoaded = true;
  gKeys.groups.clear();
  for (const QkKeyGroup* g = s.keyGroups; g; g = g->next) {
    GroupBindings b;
    b.group = g;
    b.name = GetStringQk(g->nameId);
    for (const QkCommandPair* c = g->commands; c && (c->nameId || c->code); ++c) {
      const char* name = GetStringQk(c->nameId);
      if (!*name) {
        DebugTraceQk("keyboard command %u of group %s has no name", (unsigned)c->code, b.name.c_str());
        continue;
      }
      b.codes[name] = c->code;
    }
    gKeys.groups.push_back(std::move(b));
  }
  if (!s.initialised) return;
  ReadKeymap(JoinPath(FileSpecToDosQk(s.env.programFolder), kShippedKeymap), 0);
  ReadKeymap(JoinPath(FileSpecToDosQk(s.env.userFolder), kKeymapName), 1);
  BuildKeyTables();
}

const GroupBindings* BindingsOf(const QkKeyGroup* group) {
  for (const GroupBindings& g : gKeys.groups)
    if (g.group == group) return &g;
  return nullptr;
}

// The palette whose window is the active one, or null.
QkPalette* ActivePalette() {
  auto* w = dynamic_cast<QkWindowWidget*>(QApplication::activeWindow());
  QkPalette* p = w ? w->palette() : nullptr;
  return p && QkPaletteAliveQk(p) ? p : nullptr;
}

bool IsTextWidget(const QWidget* w) {
  return w && (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
               qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w));
}

// 0x2000 when a text gadget of the active window has the keyboard, 0x4000 when one of
// another window has it, else 0.
ULONG TextFocusBits() {
  QWidget* focus = QApplication::focusWidget();
  if (!IsTextWidget(focus)) return 0;
  return focus->window() == QApplication::activeWindow() ? QK_QUAL_TEXT_HERE : QK_QUAL_TEXT_ELSEWHERE;
}

Qt::KeyboardModifiers ModifiersOf(ULONG q) {
  Qt::KeyboardModifiers m;
  if (q & QK_QUAL_SHIFT) m |= Qt::ShiftModifier;
  if (q & QK_QUAL_CTRL) m |= Qt::ControlModifier;
  if (q & QK_QUAL_ALT) m |= Qt::AltModifier;
  if (q & QK_QUAL_META) m |= Qt::MetaModifier;
  return m;
}

struct KeyCode {
  int qt;
  LONG code;
};
const KeyCode kSpecialKeys[] = {
    {Qt::Key_Left, QK_KEY_LEFT},       {Qt::Key_Right, QK_KEY_RIGHT},       {Qt::Key_Up, QK_KEY_UP},
    {Qt::Key_Down, QK_KEY_DOWN},       {Qt::Key_Delete, QK_KEY_DELETE},     {Qt::Key_Backspace, QK_KEY_BACKSPACE},
    {Qt::Key_Return, QK_KEY_RETURN},   {Qt::Key_Enter, QK_KEY_ENTER},       {Qt::Key_Escape, QK_KEY_ESCAPE},
    {Qt::Key_Home, QK_KEY_HOME},       {Qt::Key_End, QK_KEY_END},           {Qt::Key_PageUp, QK_KEY_PAGE_UP},
    {Qt::Key_PageDown, QK_KEY_PAGE_DOWN}, {Qt::Key_Insert, QK_KEY_INSERT},  {Qt::Key_Tab, QK_KEY_TAB},
    {Qt::Key_F1, 0x120}, {Qt::Key_F2, 0x121}, {Qt::Key_F3, 0x122}, {Qt::Key_F4, 0x123}, {Qt::Key_F5, 0x124},
    {Qt::Key_F6, 0x125}, {Qt::Key_F7, 0x126}, {Qt::Key_F8, 0x127}, {Qt::Key_F9, 0x128}, {Qt::Key_F10, 0x129},
    {Qt::Key_F11, 0x12a}, {Qt::Key_F12, 0x12b},
};

LONG CodeOfQtKey(int key, LONG character) {
  for (const KeyCode& k : kSpecialKeys)
    if (k.qt == key) return k.code;
  if (character) return character;
  return key >= 0x20 && key < 0x7f ? (LONG)tolower(key) : 0;
}

int QtKeyOfCode(LONG code, LONG value) {
  for (const KeyCode& k : kSpecialKeys)
    if (k.code == code) return k.qt;
  LONG c = code ? code : value;
  if (c >= 'a' && c <= 'z') return c - 'a' + Qt::Key_A;
  return c > 0 && c < 0x7f ? (int)c : 0;
}

void Queue(UWORD type, LONG value, LONG code, ULONG qualifier, QkPalette* window) {
  QkEvent e{};
  e.type = type;
  e.value = (uintptr_t)(intptr_t)value;
  e.code = code;
  e.qualifier = qualifier;
  e.window = window;
  QkLib().queue.push_back(e);
}

// A plain printable key (no Ctrl, Alt or Meta) is text while a text gadget has the keyboard.
bool IsTyping(int key, ULONG qualifier) {
  return key >= 0x20 && key < 0x7f && !(qualifier & (QK_QUAL_CTRL | QK_QUAL_ALT | QK_QUAL_META));
}

// A key a text field edits with: what is typed, the keys that move through its text or erase
// it, and those that select, cut, copy and paste its text. Every other key (Undo and Redo
// above all: an entry acts when it is completed, and the program's Undo takes the step back)
// is the program's.
bool IsFieldKey(int key, Qt::KeyboardModifiers mods, ULONG qualifier) {
  if (IsTyping(key, qualifier)) return true;
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: break;
  }
  const QKeyCombination combo(mods & ~Qt::KeypadModifier, Qt::Key(key));
  for (QKeySequence::StandardKey k : {QKeySequence::SelectAll, QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste})
    for (const QKeySequence& s : QKeySequence::keyBindings(k))
      if (s.count() == 1 && s[0] == combo) return true;
  return false;
}

// A key bound in the palette's own group (while it is active) or in the General group
// becomes event 24; true then. While a text field has the keyboard it keeps the keys it
// edits with.
bool RouteBound(QkPalette* active, int key, Qt::KeyboardModifiers mods, ULONG qualifier) {
  LoadKeysIfNeeded();
  const int combo = QKeyCombination(mods & ~Qt::KeypadModifier, Qt::Key(key)).toCombined();
  // The program's own text entry (text typed on a canvas) sets the state word's bits: its
  // typing keeps the letter keys that choose tools.
  const bool text = ((qualifier | QkLib().env.stateWord) & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE)) != 0;
  if (active && active->keyGroup && !(text && IsTyping(key, qualifier))) {
    if (const GroupBindings* g = BindingsOf(active->keyGroup)) {
      auto it = g->byKey.find(combo);
      if (it != g->byKey.end()) {
        // What was typed into the field with the keyboard counts before the key's command
        // (Return in a dialog's field is OK with the text typed).
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) emit edit->editingFinished();
        Queue(QK_EV_KEY_COMMAND, 0, (LONG)it->second, qualifier, active);
        return true;
      }
    }
  }
  if (!(text && IsFieldKey(key, mods, qualifier)) && QkLib().keyGroups) {
    if (const GroupBindings* g = BindingsOf(QkLib().keyGroups)) {
      auto it = g->byKey.find(combo);
      if (it != g->byKey.end()) {
        Queue(QK_EV_KEY_COMMAND, 0, (LONG)it->second, qualifier, nullptr);
        return true;
      }
    }
  }
  return false;
}

bool RouteKey(int key, Qt::KeyboardModifiers mods, LONG value, LONG code, ULONG qualifier) {
  if (RouteBound(ActivePalette(), key, mods, qualifier)) return true;
  Queue(QK_EV_KEY, value, code, qualifier, nullptr);
  return false;
}

// A key event propagates from the focus widget to its parents, and the filter sees each
// step; only the first sighting counts.
const QEvent* gLastKeyEvent = nullptr;
quint64 gLastKeyTime = 0;

void SetPressure(qreal pressure) {
  LONG p = (LONG)(pressure * 65535.0 + 0.5);
  QkLib().env.penPressure = p < 0 ? 0 : p > 65535 ? 65535 : p;
}

// A key that an open pop-up list took before it became a key press: Qt offers a key to the
// focus widget as a shortcut override first, and a drop-down list picks its item and closes
// on that. The key press that follows must not reach the window below as well (Return
// would press a dialog's OK).
struct TakenKey {
  bool set = false;
  int key = 0;
  quint32 scanCode = 0;
  quint64 time = 0;
};
TakenKey gTakenByPopup;

class KeyFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
        if (QApplication::activePopupWidget()) {
          auto* k = static_cast<QKeyEvent*>(event);
          gTakenByPopup = {true, k->key(), k->nativeScanCode(), k->timestamp()};
        }
        return false;
      case QEvent::KeyPress: return KeyPress(watched, static_cast<QKeyEvent*>(event));
      case QEvent::TabletEnterProximity:
      case QEvent::TabletLeaveProximity: {
        auto* t = static_cast<QTabletEvent*>(event);
        gKeys.tabletSeen = true;
        const bool near = event->type() == QEvent::TabletEnterProximity;
        const bool eraser = t->pointerType() == QPointingDevice::PointerType::Eraser;
        if (!near) QkLib().env.penPressure = 0;
        Queue(QK_EV_PROXIMITY, near ? 1 : 0, 0, near && eraser ? (ULONG)QK_QUAL_ERASER : 0u, nullptr);
        return false;
      }
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease: {
        gKeys.tabletSeen = true;
        auto* t = static_cast<QTabletEvent*>(event);
        SetPressure(event->type() == QEvent::TabletRelease ? 0.0 : t->pressure());
        return false;  // the widget still gets the matching mouse event
      }
      default: return false;
    }
  }

 private:
  bool KeyPress(QObject* watched, QKeyEvent* event) {
    if (!QkLib().initialised) return false;
    // Qt's own dialogs (requesters, message boxes) and open menus handle their keys.
    if (QApplication::activePopupWidget() || qobject_cast<QDialog*>(QApplication::activeWindow())) return false;
    if (gTakenByPopup.set && gTakenByPopup.key == event->key() && gTakenByPopup.scanCode == event->nativeScanCode() &&
        gTakenByPopup.time == event->timestamp()) {
      gTakenByPopup.set = false;
      return true;
    }
    gTakenByPopup.set = false;
    if (event == gLastKeyEvent && event->timestamp() == gLastKeyTime) return false;
    gLastKeyEvent = event;
    gLastKeyTime = event->timestamp();
    // The palette the key was typed into, else the active one.
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* window = widget ? dynamic_cast<QkWindowWidget*>(widget->window()) : nullptr;
    QkPalette* palette = window && window->palette() ? window->palette() : ActivePalette();
    // A modal dialog that took no keyboard group answers Return and Escape itself.
    if (palette && palette->kind == QK_WIN_MODAL && !palette->keyGroup) return false;
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) return false;
    const QString t = event->text();
    LONG character = t.isEmpty() || t.at(0).unicode() < 0x20 || t.at(0).unicode() == 0x7f ? 0 : (LONG)t.at(0).unicode();
    // With Ctrl the text is a control character; the key's own character is meant.
    if (!character && key >= 0x20 && key < 0x7f)
      character = (event->modifiers() & Qt::ShiftModifier) ? key : tolower(key);
    const ULONG textBits = TextFocusBits();
    const ULONG qualifier = QkQualifierFromQt(event->modifiers()) | textBits;
    // A bound key is the command and nothing else sees it.
    if (RouteBound(palette, key, event->modifiers(), qualifier)) return true;
    // A library window reports its own plain keys, and text gadgets take what is typed.
    if (window || textBits) return false;
    Queue(QK_EV_KEY, character, CodeOfQtKey(key, character), qualifier, nullptr);
    return true;
  }
};

QPointer<QObject> gFilterApp;
KeyFilter* gFilter = nullptr;

}  // namespace

void QkInstallKeyBindingsQk() {
  // The keymap is read once, at start, not at the first key press.
  if (QkLib().initialised) LoadKeysIfNeeded();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || gFilterApp == app) return;
  gFilter = new KeyFilter();
  gFilter->setParent(app);
  app->installEventFilter(gFilter);
  gFilterApp = app;
}

void QkSimulateKeyQk(LONG value, LONG code, ULONG qualifier) {
  QkInstallKeyBindingsQk();
  // The key goes where the real one would: activation waiting in the window system first.
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  RouteKey(QtKeyOfCode(code, value), ModifiersOf(qualifier), value, code, qualifier | TextFocusBits());
}

void QkSimulateKeySequenceQk(const char* sequence) {
  QKeySequence seq;
  if (!sequence || !ParseOneKey(Trim(sequence), &seq)) {
    DebugTraceQk("not a key sequence: %s", sequence ? sequence : "(null)");
    return;
  }
  const int key = seq[0].key();
  const Qt::KeyboardModifiers mods = seq[0].keyboardModifiers();
  LONG character = 0;
  if (key >= 0x20 && key < 0x7f) character = (mods & Qt::ShiftModifier) ? key : tolower(key);
  ULONG qualifier = QkQualifierFromQt(mods);
  QkSimulateKeyQk(character, CodeOfQtKey(key, character), qualifier);
}

const char* QkKeyBindingQk(const char* commandName) {
  if (!commandName) return nullptr;
  LoadKeysIfNeeded();
  for (const GroupBindings& g : gKeys.groups) {
    auto known = g.codes.find(commandName);
    if (known == g.codes.end()) continue;
    gKeys.bindingText.clear();
    auto it = g.keymap.find(commandName);
    if (it != g.keymap.end()) {
      for (const QKeySequence& seq : it->second.keys) {
        if (!gKeys.bindingText.empty()) gKeys.bindingText += ", ";
        gKeys.bindingText += seq.toString(QKeySequence::PortableText).toUtf8().constData();
      }
    }
    return gKeys.bindingText.c_str();
  }
  return nullptr;
}

std::string QkMenuKeyTextQk(LONG code) {
  if (code <= 0 || !QkLib().keyGroups) return std::string();
  LoadKeysIfNeeded();
  const GroupBindings* g = BindingsOf(QkLib().keyGroups);
  if (!g) return std::string();
  for (const auto& [name, c] : g->codes) {
    if ((LONG)c != code) continue;
    auto it = g->keymap.find(name);
    if (it == g->keymap.end()) return std::string();
    // The first of its keys that really sends it (another command may have taken a key).
    for (const QKeySequence& seq : it->second.keys) {
      auto bound = g->byKey.find(ComboOf(seq));
      if (bound != g->byKey.end() && (LONG)bound->second == code)
        return seq.toString(QKeySequence::NativeText).toUtf8().toStdString();
    }
    return std::string();
  }
  return std::string();
}

const char* CommandKeyTextQk(LONG code) {
  static std::string text;
  text = QkMenuKeyTextQk(code);
  return text.c_str();
}

void QkResetTabletQk() { gKeys.tabletSeen = false; }

int TabletAvailableQk() {
  if (gKeys.tabletSeen) return 1;
  if (!QCoreApplication::instance()) return 0;
  for (const QInputDevice* d : QInputDevice::devices())
    if (d->type() == QInputDevice::DeviceType::Stylus || d->type() == QInputDevice::DeviceType::Airbrush ||
        d->type() == QInputDevice::DeviceType::Puck)
      return 1;
  return 0;
}

void QkSimulateTabletQk(LONG proximity, LONG eraser, LONG pressure) {
  gKeys.tabletSeen = true;
  QkLib().env.penPressure = pressure < 0 ? 0 : pressure > 65535 ? 65535 : pressure;
  Queue(QK_EV_PROXIMITY, proximity ? 1 : 0, 0, proximity && eraser ? (ULONG)QK_QUAL_ERASER : 0u, nullptr);
}
