// Menus: the menu bar and the pop-up menus of menu buttons.
//
// The records below are the truth; the Qt menus are brought in line with them by
// MakeMenuBarQk and whenever a menu is about to open, so the program can change many items
// and the screen follows once. Choosing an item only queues a library event; the one
// piece of program code that runs inside a Qt handler is the about-to-show event 16, whose
// answer must be in place before the menu is drawn.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"

struct QkMenuRoot;

struct QkMenu {
  LONG id = 0;
  std::string title;
  bool enabled = true;
  ULONG tagBits = 0;
  QkMenu* parent = nullptr;        // null for a menu of the bar and for a pop-up's top
  QkMenuItem* entry = nullptr;     // a submenu's title entry in its parent
  QkMenuRoot* root = nullptr;      // the menu bar's or the pop-up's registry
  std::vector<QkMenuItem*> entries;
  QMenu* qmenu = nullptr;
};

namespace {

struct EntryPriv {
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  ULONG tagBits = 0;
  QkMenu* submenu = nullptr;
  QAction* action = nullptr;  // own action (not for submenus, which use their menu's)
};

EntryPriv* Priv(QkMenuItem* item) { return static_cast<EntryPriv*>(item->priv); }

}  // namespace

// Ids are looked up per registry: the menu bar has one, every pop-up menu its own.
struct QkMenuRoot {
  bool popup = false;
  QkMenu* top = nullptr;                 // a pop-up's top level
  std::vector<QkMenu*> barMenus;         // the menu bar's menus, in order
  std::map<LONG, QkMenu*> menus;
  std::map<LONG, QkMenuItem*> items;
  LONG nextId = 0;
  // The gadget a shown pop-up belongs to.
  QkPalette* shownPalette = nullptr;
  LONG shownGadget = 0;
};

namespace {

// The program's main window: the menu bar over a workspace in which the document windows
// live as sub-windows; the palettes float above it. Closing it (its close box, Alt+F4) asks
// the program to quit, as File > Exit does, and the quit attempt decides.
class MainWindow : public QMainWindow {
 public:
  MainWindow() : QMainWindow(nullptr, Qt::Window) {
    area_ = new QMdiArea(this);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(area_);
    // The sub-window the user brings forward becomes the active document window.
    QObject::connect(area_, &QMdiArea::subWindowActivated, [](QMdiSubWindow* sub) {
      QkPalette* p = QkPaletteOfSubWindowQk(sub);
      if (p && !p->suppressActivation) QkNoteActivationQk(p);
    });
  }
  QMdiArea* area() const { return area_; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    DebugTraceQk("menu bar window closed: quit requested");
    ExitQk();
  }
  void changeEvent(QEvent* event) override {
    QMainWindow::changeEvent(event);
    // Coming back from a palette: the document window in front is the active one again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
      if (QkPalette* p = QkPaletteOfSubWindowQk(area_->activeSubWindow()); p && !p->suppressActivation)
        QkNoteActivationQk(p);
  }

 private:
  QMdiArea* area_ = nullptr;
};

struct MenuState {
  QkMenuRoot bar;
  std::vector<QkMenuRoot*> popups;
  QkMenuRoot* building = nullptr;  // the pop-up between InitPopupMenuQk and EndPopupMenuQk
  MainWindow* window = nullptr;
  QMenuBar* qbar = nullptr;
};

MenuState& M() {
  static MenuState state = [] {
    MenuState s;
    s.bar.nextId = 0x10000;
    return s;
  }();
  return state;
}

bool HaveQt() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

ULONG TagBits(const TagItem* tags) {
  ULONG bits = 0;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor))
    if (t->ti_Tag >= 0x700 && t->ti_Tag < 0x720) bits |= 1u << (t->ti_Tag - 0x700);
  return bits;
}
bool HasTag(ULONG bits, uint32_t tag) { return (bits >> (tag - 0x700)) & 1u; }

std::string TextOf(const char* textOrId) {
  const char* t = QkTextQk(textOrId);
  return t ? std::string(t) : std::string();
}

// A title as the user reads it: without mnemonic marks, lower case.
std::string Plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += (char)tolower((unsigned char)text[i]);
  }
  return out;
}

QString Shown(const std::string& text, ULONG tagBits) {
  QString s = QString::fromUtf8(text.c_str());
  if (HasTag(tagBits, QK_TAG_OPENS_DIALOG)) s += QStringLiteral("...");
  return s;
}

QkMenuRoot* RootOf(QkMenu* menu) { return menu ? menu->root : nullptr; }

QkMenu* FindIn(QkMenuRoot& root, LONG id) {
  auto it = root.menus.find(id);
  return it == root.menus.end() ? nullptr : it->second;
}
QkMenuItem* ItemIn(QkMenuRoot& root, LONG id) {
  auto it = root.items.find(id);
  return it == root.items.end() ? nullptr : it->second;
}

LONG PickId(QkMenuRoot& root) {
  // Menu-bar picks count up from 0x10000, pop-up picks down from -1: neither meets an id
  // the program chooses.
  if (root.popup) {
    while (root.items.count(root.nextId) || root.menus.count(root.nextId)) --root.nextId;
    return root.nextId--;
  }
  while (root.items.count(root.nextId) || root.menus.count(root.nextId)) ++root.nextId;
  return root.nextId++;
}

// A queued choice of a freed item must not reach the program.
void DropQueuedChoices(QkMenuItem* item) {
  auto& q = QkLib().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [item](const QkEvent& e) {
                           return e.type == QK_EV_MENU && e.value == reinterpret_cast<uintptr_t>(item);
                         }),
          q.end());
}

void FreeMenu(QkMenu* menu);

void FreeEntry(QkMenuItem* item) {
  EntryPriv* p = Priv(item);
  QkMenuRoot* root = RootOf(item->menu);
  if (root) {
    auto it = root->items.find(item->id);
    if (it != root->items.end() && it->second == item) root->items.erase(it);
  }
  if (p->submenu) {
    p->submenu->entry = nullptr;
    FreeMenu(p->submenu);
  }
  delete p->action;
  DropQueuedChoices(item);
  delete p;
  delete item;
}

void FreeMenu(QkMenu* menu) {
  for (QkMenuItem* e : menu->entries) FreeEntry(e);
  menu->entries.clear();
  if (QkMenuRoot* root = menu->root) {
    auto it = root->menus.find(menu->id);
    if (it != root->menus.end() && it->second == menu) root->menus.erase(it);
  }
  delete menu->qmenu;
  delete menu;
}

// Takes an entry out of its menu's list (the entry itself is not freed).
void Unlink(QkMenuItem* item) {
  if (!item->menu) return;
  auto& v = item->menu->entries;
  v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

QkMenuItem* NewEntry(QkMenu* menu, LONG id, const char* text, LONG code, ULONG tagBits) {
  QkMenuRoot& root = *menu->root;
  if (id == 0) id = PickId(root);
  if (ItemIn(root, id)) {
    DebugTraceQk("menu item %d exists already", (int)id);
    return nullptr;
  }
  auto* item = new QkMenuItem{};
  auto* p = new EntryPriv{};
  item->id = id;
  item->code = code;
  item->menu = menu;
  item->priv = p;
  p->tagBits = tagBits;
  p->separator = HasTag(tagBits, QK_TAG_SEPARATOR);
  if (!p->separator) p->text = TextOf(text);
  root.items[id] = item;
  menu->entries.push_back(item);
  return item;
}

QkMenu* NewSubMenu(QkMenu* parent, LONG id, const char* title, ULONG tagBits) {
  QkMenuRoot& root = *parent->root;
  if (id == 0) id = PickId(root);
  if (FindIn(root, id)) {
    DebugTraceQk("menu %d exists already", (int)id);
    return nullptr;
  }
  QkMenuItem* entry = NewEntry(parent, 0, title, 0, tagBits & ~(1u << (QK_TAG_SEPARATOR - 0x700)));
  if (!entry) return nullptr;
  auto* menu = new QkMenu{};
  menu->id = id;
  menu->title = Priv(entry)->text;
  menu->tagBits = tagBits;
  menu->parent = parent;
  menu->entry = entry;
  menu->root = &root;
  Priv(entry)->submenu = menu;
  root.menus[id] = menu;
  return menu;
}

// Enabled as the user meets it: the item and every menu above it.
bool Reachable(QkMenuItem* item) {
  if (!Priv(item)->enabled) return false;
  for (QkMenu* m = item->menu; m; m = m->parent)
    if (!m->enabled) return false;
  return true;
}

// ---- The Qt side ----

void SyncMenu(QkMenu* menu);

void Chosen(QkMenuItem* item) {
  QkMenuRoot* root = RootOf(item->menu);
  if (!root) return;
  QkEvent e{};
  if (root->popup) {
    if (!root->shownPalette || !QkPaletteAliveQk(root->shownPalette)) return;
    e.type = QK_EV_GADGET;
    e.window = root->shownPalette;
    e.code = root->shownGadget;
    for (QkItem* g : root->shownPalette->items)
      if (g->id == root->shownGadget) e.item = g;
    e.value = (uintptr_t)(intptr_t)item->id;
    e.number = item->id;
    e.qualifier = QK_QUAL_RELEASED;
  } else {
    e.type = QK_EV_MENU;
    e.code = item->code;
    e.value = reinterpret_cast<uintptr_t>(item);
  }
  QkLib().queue.push_back(e);
}

// The program hears of a menu of the bar about to open, then the screen follows.
void AboutToShow(QkMenu* menu) {
  LONG id = menu->id;
  QkMenuRoot* root = menu->root;
  if (!root->popup) {
    QkEvent e{};
    e.type = QK_EV_MENU_SHOW;
    e.code = id;
    e.value = reinterpret_cast<uintptr_t>(menu);
    QkDeliverEventQk(&e);
  }
  // The program may have removed the menu meanwhile.
  if (QkMenu* still = FindIn(*root, id); still == menu) SyncMenu(menu);
}

QAction* ActionOf(QkMenuItem* item) {
  EntryPriv* p = Priv(item);
  if (p->submenu) {
    SyncMenu(p->submenu);
    QAction* a = p->submenu->qmenu->menuAction();
    a->setEnabled(p->enabled && p->submenu->enabled);
    return a;
  }
  if (!p->action) {
    p->action = new QAction();
    if (p->separator) {
      p->action->setSeparator(true);
    } else {
      QObject::connect(p->action, &QAction::triggered, [item] { Chosen(item); });
      if (HasTag(p->tagBits, QK_TAG_ABOUT_ITEM)) p->action->setMenuRole(QAction::AboutRole);
      else p->action->setMenuRole(QAction::NoRole);
    }
  }
  if (!p->separator) {
    // The key the keymap gives the item's command, in the menu's key column; only shown: the
    // keymap's own binding sends the command, as from anywhere else.
    QString text = Shown(p->text, p->tagBits);
    if (!RootOf(item->menu)->popup)
      if (const std::string key = QkMenuKeyTextQk(item->code); !key.empty()) text += QLatin1Char('\t') + QString::fromUtf8(key.c_str());
    p->action->setText(text);
    p->action->setEnabled(p->enabled);
    bool checkable = HasTag(p->tagBits, QK_TAG_CHECKABLE) || p->checked;
    p->action->setCheckable(checkable);
    p->action->setChecked(p->checked);
  }
  return p->action;
}

// Compared one by one: QList's own comparison hands memcmp a null pointer for an empty list
// that never held storage.
bool SameActions(const QList<QAction*>& a, const QList<QAction*>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void SyncMenu(QkMenu* menu) {
  if (!HaveQt()) return;
  if (!menu->qmenu) {
    menu->qmenu = new QMenu();
    QObject::connect(menu->qmenu, &QMenu::aboutToShow, [menu] { AboutToShow(menu); });
  }
  menu->qmenu->setTitle(QString::fromUtf8(menu->title.c_str()));
  QList<QAction*> want;
  for (QkMenuItem* e : menu->entries) want.push_back(ActionOf(e));
  const QList<QAction*> have = menu->qmenu->actions();
  if (!SameActions(have, want)) {
    for (QAction* a : have) menu->qmenu->removeAction(a);
    menu->qmenu->addActions(want);
  }
}

// Where the main window opens: where it was left when that place is on a screen, else
// maximised.
void ShowMainWindow(MainWindow* window) {
  LONG x = 0, y = 0, w = 0, h = 0, maximized = 1;
  if (QkSavedMainWindowQk(&x, &y, &w, &h, &maximized) && QkPlaceOnScreenQk(QRect(x, y, w, h))) {
    window->move(x, y);
    window->resize(w, h);
  } else {
    maximized = 1;
    if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->availableGeometry());
  }
  if (maximized) window->setWindowState(Qt::WindowMaximized);
  QkShowOnScreenQk(window);
  // What was up before it (the splash) stays in front of it.
  QkKeepPalettesAboveMainWindowQk();
  if (!QkDrivenQk()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SyncBar() {
  if (!HaveQt()) return;
  MenuState& s = M();
  if (!s.window) {
    s.window = new MainWindow();
    s.window->setWindowTitle(QStringLiteral("Velmo"));
    s.qbar = new QMenuBar(s.window);
    s.window->setMenuBar(s.qbar);
  }
  QList<QAction*> want;
  for (QkMenu* m : s.bar.barMenus) {
    SyncMenu(m);
    QAction* a = m->qmenu->menuAction();
    a->setEnabled(m->enabled);
    want.push_back(a);
  }
  if (!SameActions(s.qbar->actions(), want)) {
    for (QAction* a : s.qbar->actions()) s.qbar->removeAction(a);
    s.qbar->addActions(want);
  }
  // Headless runs keep the main window off the (offscreen) screen; it is the same bar either
  // way, and document windows there are windows of their own.
  if (QGuiApplication::platformName() != QLatin1String("offscreen") && !s.window->isVisible()) ShowMainWindow(s.window);
}

QkMenu* BarMenu(LONG id) { return FindIn(M().bar, id); }
QkMenuItem* BarItem(LONG id) { return ItemIn(M().bar, id); }

// Known without touching the record, which may have been freed.
bool LivePopup(QkMenu* popup) {
  if (!popup) return false;
  for (QkMenuRoot* r : M().popups)
    if (r->top == popup) return true;
  return false;
}

void FreeRoot(QkMenuRoot* root) {
  if (root->top) FreeMenu(root->top);
  delete root;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Building the bar
// ---------------------------------------------------------------------------------------

QkMenu* AddMenuQk(LONG menuId, const char* title, const TagItem* tags) {
  MenuState& s = M();
  // A menu built again (a second start in one process) replaces the old one in its place.
  size_t place = s.bar.barMenus.size();
  if (QkMenu* old = BarMenu(menuId)) {
    if (old->parent) return nullptr;
    auto it = std::find(s.bar.barMenus.begin(), s.bar.barMenus.end(), old);
    place = (size_t)(it - s.bar.barMenus.begin());
    s.bar.barMenus.erase(it);
    FreeMenu(old);
  }
  auto* menu = new QkMenu{};
  menu->id = menuId;
  menu->title = TextOf(title);
  menu->tagBits = TagBits(tags);
  menu->root = &s.bar;
  s.bar.menus[menuId] = menu;
  s.bar.barMenus.insert(s.bar.barMenus.begin() + (std::ptrdiff_t)place, menu);
  return menu;
}

QkMenu* AddSubMenuQk(LONG parentId, LONG menuId, const char* title, const TagItem* tags) {
  QkMenu* parent = BarMenu(parentId);
  if (!parent) return nullptr;
  return NewSubMenu(parent, menuId, title, TagBits(tags));
}

QkMenuItem* AddMenuItemQk(LONG menuId, LONG itemId, const char* text, LONG code, const TagItem* tags) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu) return nullptr;
  QkMenuItem* item = NewEntry(menu, itemId, text, code, TagBits(tags));
  if (item) item->userData = reinterpret_cast<void*>(GetTagData(tags, QK_TAG_USER_DATA_ITEM, 0));
  return item;
}

QkMenuItem* AddMenuSeparatorQk(LONG menuId, LONG itemId) {
  const TagItem tags[] = {{QK_TAG_SEPARATOR, 0}, {QK_TAG_SEPARATOR_ITEM, 0}, {TAG_DONE, 0}};
  return AddMenuItemQk(menuId, itemId, nullptr, 0, tags);
}

QkMenuItem* InsertMenuItemQk(LONG menuId, const char* text, LONG code, const TagItem* tags) {
  LONG target = (LONG)GetTagData(tags, QK_TAG_MENU, (uintptr_t)menuId);
  LONG id = (LONG)GetTagData(tags, QK_TAG_MENU_ITEM_ID, 0);
  // Run-time items must not fail over an id the bar already uses: they get another.
  if (id != 0 && BarItem(id)) id = 0;
  return AddMenuItemQk(target, id, text, code, tags);
}

void RemoveMenuItemQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  if (!item) return;
  Unlink(item);
  FreeEntry(item);
}

void EnableMenuItemQk(LONG itemId, int enable) {
  if (QkMenuItem* item = BarItem(itemId)) Priv(item)->enabled = enable != 0;
}

void EnableMenuQk(LONG menuId, int enable) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu) return;
  menu->enabled = enable != 0;
  if (menu->entry) Priv(menu->entry)->enabled = enable != 0;
}

void CheckMenuItemQk(LONG itemId, int check) {
  if (QkMenuItem* item = BarItem(itemId)) Priv(item)->checked = check != 0;
}

void SetMenuItemTextQk(LONG itemId, const char* textOrId) {
  QkMenuItem* item = BarItem(itemId);
  if (!item || Priv(item)->separator) return;
  Priv(item)->text = TextOf(textOrId);
  if (QkMenu* sub = Priv(item)->submenu) sub->title = Priv(item)->text;
}

void SetMenuItemUserDataQk(LONG itemId, void* data) {
  if (QkMenuItem* item = BarItem(itemId)) item->userData = data;
}

void* MenuItemUserDataQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  return item ? item->userData : nullptr;
}

QkMenu* FindSubMenuQk(LONG menuId, const char* text) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu) return nullptr;
  std::string want = Plain(TextOf(text));
  for (QkMenuItem* e : menu->entries)
    if (QkMenu* sub = Priv(e)->submenu; sub && Plain(sub->title) == want) return sub;
  return nullptr;
}

void SortSubMenusQk(LONG menuId) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu) return;
  std::vector<size_t> places;
  std::vector<QkMenuItem*> subs;
  for (size_t i = 0; i < menu->entries.size(); ++i)
    if (Priv(menu->entries[i])->submenu) {
      places.push_back(i);
      subs.push_back(menu->entries[i]);
    }
  std::stable_sort(subs.begin(), subs.end(),
                   [](QkMenuItem* a, QkMenuItem* b) { return Plain(Priv(a)->text) < Plain(Priv(b)->text); });
  for (size_t k = 0; k < places.size(); ++k) menu->entries[places[k]] = subs[k];
}

void MakeMenuBarQk() { SyncBar(); }

// ---------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------

LONG MenuBarMenuIdQk(LONG index) {
  const auto& menus = M().bar.barMenus;
  return index >= 0 && (size_t)index < menus.size() ? menus[(size_t)index]->id : 0;
}

QkMenuItem* FindMenuItemQk(LONG itemId) { return BarItem(itemId); }
QkMenu* FindMenuQk(LONG menuId) { return BarMenu(menuId); }
LONG MenuIdQk(QkMenu* menu) { return menu ? menu->id : 0; }

LONG CountMenuEntriesQk(LONG menuId) {
  QkMenu* menu = BarMenu(menuId);
  return menu ? (LONG)menu->entries.size() : 0;
}

QkMenuItem* MenuEntryQk(LONG menuId, LONG index) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu || index < 0 || (size_t)index >= menu->entries.size()) return nullptr;
  return menu->entries[(size_t)index];
}

QkMenu* MenuEntrySubMenuQk(QkMenuItem* entry) { return entry ? Priv(entry)->submenu : nullptr; }

void MoveMenuEntryQk(LONG menuId, LONG from, LONG to) {
  QkMenu* menu = BarMenu(menuId);
  if (!menu) return;
  const LONG n = (LONG)menu->entries.size();
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  QkMenuItem* entry = menu->entries[(size_t)from];
  menu->entries.erase(menu->entries.begin() + from);
  menu->entries.insert(menu->entries.begin() + to, entry);
}

int MenuItemEnabledQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  return item && Priv(item)->enabled ? 1 : 0;
}

int MenuItemCheckedQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  return item && Priv(item)->checked ? 1 : 0;
}

int MenuItemIsSeparatorQk(QkMenuItem* item) { return item && Priv(item)->separator ? 1 : 0; }

const char* MenuItemTextQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  return item ? Priv(item)->text.c_str() : "";
}

ULONG MenuItemTagsQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  return item ? Priv(item)->tagBits : 0;
}

int MenuEnabledQk(LONG menuId) {
  QkMenu* menu = BarMenu(menuId);
  return menu && menu->enabled ? 1 : 0;
}

const char* MenuTitleQk(LONG menuId) {
  QkMenu* menu = BarMenu(menuId);
  return menu ? menu->title.c_str() : "";
}

// ---------------------------------------------------------------------------------------
// Pop-up menus
// ---------------------------------------------------------------------------------------

void InitPopupMenuQk() {
  MenuState& s = M();
  if (s.building) FreeRoot(s.building);
  auto* root = new QkMenuRoot{};
  root->popup = true;
  root->nextId = -1;
  auto* top = new QkMenu{};
  top->root = root;
  root->top = top;
  s.building = root;
}

QkMenuItem* AddPopupItemQk(LONG parentId, LONG itemId, const char* text, const TagItem* tags) {
  QkMenuRoot* root = M().building;
  if (!root) return nullptr;
  QkMenu* parent = parentId == 0 ? root->top : FindIn(*root, parentId);
  if (!parent) return nullptr;
  QkMenuItem* item = NewEntry(parent, itemId, text, itemId, TagBits(tags));
  if (item) item->userData = reinterpret_cast<void*>(GetTagData(tags, QK_TAG_USER_DATA_ITEM, 0));
  return item;
}

QkMenu* AddPopupSubMenuQk(LONG parentId, LONG menuId, const char* title) {
  QkMenuRoot* root = M().building;
  if (!root || menuId == 0) return nullptr;
  QkMenu* parent = parentId == 0 ? root->top : FindIn(*root, parentId);
  if (!parent) return nullptr;
  return NewSubMenu(parent, menuId, title, 0);
}

QkMenu* EndPopupMenuQk() {
  MenuState& s = M();
  QkMenuRoot* root = s.building;
  if (!root) return nullptr;
  s.building = nullptr;
  s.popups.push_back(root);
  return root->top;
}

void FreePopupMenuQk(QkMenu* popup) {
  if (!LivePopup(popup)) return;
  MenuState& s = M();
  QkMenuRoot* root = popup->root;
  s.popups.erase(std::remove(s.popups.begin(), s.popups.end(), root), s.popups.end());
  FreeRoot(root);
}

QkMenuItem* FindPopupItemQk(QkMenu* popup, LONG itemId) {
  if (!LivePopup(popup)) return nullptr;
  return ItemIn(*popup->root, itemId);
}

void EnablePopupItemQk(QkMenu* popup, LONG itemId, int enable) {
  if (QkMenuItem* item = FindPopupItemQk(popup, itemId)) Priv(item)->enabled = enable != 0;
}

void CheckPopupItemQk(QkMenu* popup, LONG itemId, int check) {
  if (QkMenuItem* item = FindPopupItemQk(popup, itemId)) Priv(item)->checked = check != 0;
}

void SetPopupItemTextQk(QkMenu* popup, LONG itemId, const char* textOrId) {
  QkMenuItem* item = FindPopupItemQk(popup, itemId);
  if (!item || Priv(item)->separator) return;
  Priv(item)->text = TextOf(textOrId);
  if (QkMenu* sub = Priv(item)->submenu) sub->title = Priv(item)->text;
}

void ShowPopupMenuQk(QkMenu* popup, QkItem* gadget) {
  if (!LivePopup(popup) || !gadget) return;
  popup->root->shownPalette = gadget->palette;
  popup->root->shownGadget = gadget->id;
  if (!HaveQt()) return;
  SyncMenu(popup);
  QkItemPriv* gp = QkItemPrivOf(gadget);
  QWidget* w = gp ? gp->widget.data() : nullptr;
  QPoint at = w ? w->mapToGlobal(QPoint(0, w->height())) : QCursor::pos();
  popup->qmenu->popup(at);
}

// ---------------------------------------------------------------------------------------
// Driving and clean-up
// ---------------------------------------------------------------------------------------

int QkSimulateMenuQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  if (!item || Priv(item)->separator || Priv(item)->submenu) return 0;
  // Opening the menus on the way to the item, top first, as the user would.
  std::vector<QkMenu*> chain;
  for (QkMenu* m = item->menu; m; m = m->parent) chain.insert(chain.begin(), m);
  std::vector<LONG> ids;
  for (QkMenu* m : chain) ids.push_back(m->id);
  for (LONG id : ids)
    if (QkMenu* m = BarMenu(id)) AboutToShow(m);
  item = BarItem(itemId);
  if (!item || !Reachable(item)) return 0;
  Chosen(item);
  return 1;
}

const char* QkPopupItemTextOfQk(QkMenu* popup, LONG itemId) {
  QkMenuItem* item = FindPopupItemQk(popup, itemId);
  return item ? Priv(item)->text.c_str() : "";
}

int QkPopupItemCheckedQk(QkMenu* popup, LONG itemId) {
  QkMenuItem* item = FindPopupItemQk(popup, itemId);
  return item && Priv(item)->checked ? 1 : 0;
}

int QkSimulatePopupQk(QkMenu* popup, QkItem* gadget, LONG itemId) {
  QkMenuItem* item = FindPopupItemQk(popup, itemId);
  if (!item || !gadget || Priv(item)->separator || Priv(item)->submenu || !Reachable(item)) return 0;
  popup->root->shownPalette = gadget->palette;
  popup->root->shownGadget = gadget->id;
  Chosen(item);
  return 1;
}

namespace {
// The action the screen shows for an item, or null before it was shown.
QAction* ShownAction(QkMenuItem* item) {
  EntryPriv* p = Priv(item);
  if (p->submenu) return p->submenu->qmenu ? p->submenu->qmenu->menuAction() : nullptr;
  return p->action;
}
}  // namespace

const char* QkMenuShownTextQk(LONG itemId) {
  static std::string text;
  QkMenuItem* item = BarItem(itemId);
  QAction* a = item ? ShownAction(item) : nullptr;
  text = a ? a->text().section(QLatin1Char('\t'), 0, 0).toStdString() : std::string();
  return text.c_str();
}

const char* QkMenuShownKeyQk(LONG itemId) {
  static std::string key;
  QkMenuItem* item = BarItem(itemId);
  QAction* a = item ? ShownAction(item) : nullptr;
  key = a && a->text().contains(QLatin1Char('\t')) ? a->text().section(QLatin1Char('\t'), 1).toStdString() : std::string();
  return key.c_str();
}

int QkMenuShownEnabledQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  QAction* a = item ? ShownAction(item) : nullptr;
  return a && a->isEnabled() ? 1 : 0;
}

int QkTriggerShownMenuItemQk(LONG itemId) {
  QkMenuItem* item = BarItem(itemId);
  if (!item || !ShownAction(item)) return 0;
  std::vector<LONG> ids;
  for (QkMenu* m = item->menu; m; m = m->parent) ids.insert(ids.begin(), m->id);
  for (LONG id : ids) {
    QkMenu* m = BarMenu(id);
    if (!m || !m->qmenu) return 0;
    emit m->qmenu->aboutToShow();
  }
  item = BarItem(itemId);
  QAction* a = item ? ShownAction(item) : nullptr;
  if (!a || !a->isEnabled()) return 0;
  for (QkMenu* m = item->menu; m; m = m->parent)
    if (!m->qmenu || !m->qmenu->menuAction()->isEnabled()) return 0;
  a->trigger();
  return 1;
}

QWidget* QkMenuBarWindowQk() { return M().window; }


QMdiArea* QkWorkspaceQk() {
  MainWindow* w = M().window;
  return w && w->isVisible() ? w->area() : nullptr;
}

int QkMainWindowStateQk(LONG* maximized) {
  MainWindow* w = M().window;
  if (!w || !w->isVisible()) return 0;
  if (maximized) *maximized = w->isMaximized() ? 1 : 0;
  return 1;
}

ULONG QkMenuBarWindowIdQk() {
  QWidget* w = M().window;
  return w && w->isVisible() ? (ULONG)w->winId() : 0;
}

void QkFreeMenusQk() {
  MenuState& s = M();
  for (QkMenu* m : s.bar.barMenus) FreeMenu(m);
  s.bar.barMenus.clear();
  s.bar.menus.clear();
  s.bar.items.clear();
  s.bar.nextId = 0x10000;
  for (QkMenuRoot* r : s.popups) FreeRoot(r);
  s.popups.clear();
  if (s.building) FreeRoot(s.building);
  s.building = nullptr;
  delete s.window;  // the bar goes with its window
  s.window = nullptr;
  s.qbar = nullptr;
}
