// Where palettes were: kept per palette id, written into the preferences file as
// "QkWindow<id>=x y w h shown" lines and read back at start-up. Document windows all share
// id 1 and are not kept. The place kept is the window's outer corner (its frame's, where the
// window manager drew one) as the window system reports it, so a window reopens where it
// stood.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "qk_internal.h"
#include "qk_widgets.h"

namespace {

struct Place {
  LONG x, y, w, h, shown;
};
std::map<LONG, Place> gPlaces;
// The main window: "QkMainWindow=x y w h maximised".
bool gMainKept = false;
Place gMain{};

const LONG kFar = 100000;  // a place beyond this is not a screen place

bool Kept(LONG id) { return id != QK_WIN_DOCUMENT && id != 0; }

// One line; false when it is not a sound window line.
bool ParseLine(const char* line, LONG* id, Place* place) {
  if (strncmp(line, "QkWindow", 8) != 0) return false;
  int i = 0, x = 0, y = 0, w = 0, h = 0, shown = 0, used = 0;
  if (sscanf(line + 8, "%d=%d %d %d %d %d%n", &i, &x, &y, &w, &h, &shown, &used) != 6) return false;
  const char* rest = line + 8 + used;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest) return false;
  if (!Kept(i) || w <= 0 || h <= 0 || w > kFar || h > kFar || x < -kFar || x > kFar || y < -kFar || y > kFar)
    return false;
  *id = i;
  *place = {x, y, w, h, shown ? 1 : 0};
  return true;
}

// The X server's own answer for a window of the xcb platform: where its inside stands on
// the root window, and the frame the window manager put around it (_NET_FRAME_EXTENTS).
bool X11Frame(QWidget* w, QRect* frame) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || !w->windowHandle()) return false;
  const xcb_window_t window = (xcb_window_t)w->winId();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (!tree) return false;
  const xcb_window_t root = tree->root;
  free(tree);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  if (!at) return false;
  const int x = at->dst_x, y = at->dst_y;
  free(at);
  int left = 0, right = 0, top = 0, bottom = 0;
  static const char kExtents[] = "_NET_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kExtents - 1, kExtents), nullptr);
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (prop && prop->format == 32 && xcb_get_property_value_length(prop) >= 16) {
      const uint32_t* v = static_cast<const uint32_t*>(xcb_get_property_value(prop));
      left = (int)v[0];
      right = (int)v[1];
      top = (int)v[2];
      bottom = (int)v[3];
    }
    free(prop);
  }
  free(atom);
  *frame = QRect(x - left, y - top, w->width() + left + right, w->height() + top + bottom);
  return true;
}

}  // namespace

void QkSetTransientForQk(QWidget* window, QWidget* owner) {
  if (!window || !owner || !window->windowHandle() || !owner->windowHandle()) return;
  window->windowHandle()->setTransientParent(owner->windowHandle());
  // Qt tells the window system only when it maps the window: a window already on the screen
  // gets the property from here, which the window manager follows at once.
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->isVisible()) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  const xcb_window_t target = (xcb_window_t)owner->winId();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, (xcb_window_t)window->winId(), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                      32, 1, &target);
  xcb_flush(c);
}

QRect QkScreenFrameQk(QWidget* window) {
  if (!window) return QRect();
  QRect frame;
  if (QGuiApplication::platformName() == QLatin1String("xcb") && window->isVisible() && X11Frame(window, &frame))
    return frame;
  return window->frameGeometry();
}

bool QkPlaceOnScreenQk(const QRect& place) {
  if (!qGuiApp || place.isEmpty()) return !place.isEmpty();
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return true;
  for (QScreen* screen : screens) {
    const QRect area = screen->geometry();
    const QRect shared = area.intersected(place);
    // Most of it on this screen, with its top edge (where it is taken hold of) on it too.
    if ((qint64)shared.width() * shared.height() * 2 >= (qint64)place.width() * place.height() &&
        place.top() >= area.top() && place.top() < area.bottom() - 8)
      return true;
  }
  return false;
}

bool ParseMainLine(const char* line, Place* place) {
  if (strncmp(line, "QkMainWindow=", 13) != 0) return false;
  int x = 0, y = 0, w = 0, h = 0, maximized = 0, used = 0;
  if (sscanf(line + 13, "%d %d %d %d %d%n", &x, &y, &w, &h, &maximized, &used) != 5) return false;
  const char* rest = line + 13 + used;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest || w <= 0 || h <= 0 || w > kFar || h > kFar || x < -kFar || x > kFar || y < -kFar || y > kFar) return false;
  *place = {x, y, w, h, maximized ? 1 : 0};
  return true;
}

void QkReadWindowPositionsQk(QkFileSpec preferencesFile) {
  gPlaces.clear();
  gMainKept = false;
  if (!preferencesFile) return;
  // The program's own reader of the file reports one it refuses.
  QkFileInfo* file = OpenSettingsFileQk(preferencesFile, QK_SETTINGS_FILE_LIMIT);
  if (!file) return;
  char line[1024];
  while (FGetStringQk(file, line, sizeof line)) {
    LONG id = 0;
    Place place{};
    // Lines of other keys, and window lines that do not parse, are passed over.
    if (ParseLine(line, &id, &place)) gPlaces[id] = place;
    else if (ParseMainLine(line, &place)) gMain = place, gMainKept = true;
  }
  CloseFileQk(file);
}

int QkSavedWindowPositionQk(LONG id, LONG* x, LONG* y, LONG* w, LONG* h, LONG* shown) {
  auto it = gPlaces.find(id);
  if (it == gPlaces.end()) return 0;
  if (x) *x = it->second.x;
  if (y) *y = it->second.y;
  if (w) *w = it->second.w;
  if (h) *h = it->second.h;
  if (shown) *shown = it->second.shown;
  return 1;
}

void QkRememberWindowPositionQk(QkPalette* p, bool shown) {
  if (!p || !Kept(p->id) || !p->widget) return;
  QWidget* w = p->widget;
  const QRect frame = QkScreenFrameQk(w);
  gPlaces[p->id] = {frame.x(), frame.y(), std::max(1, w->width()), std::max(1, w->height()), shown ? 1 : 0};
}

void QkResetWindowPositionsQk() {
  gPlaces.clear();
  gMainKept = false;
}

int QkSavedMainWindowQk(LONG* x, LONG* y, LONG* w, LONG* h, LONG* maximized) {
  if (!gMainKept) return 0;
  *x = gMain.x;
  *y = gMain.y;
  *w = gMain.w;
  *h = gMain.h;
  *maximized = gMain.shown;
  return 1;
}

int SaveWindowPositionsQk(QkFileInfo* file) {
  if (!file) return 0;
  for (QkPalette* p : QkLib().palettes)
    if (p->open) QkRememberWindowPositionQk(p, true);
  int ok = 1;
  for (auto& [id, place] : gPlaces) {
    char line[128];
    snprintf(line, sizeof line, "QkWindow%d=%d %d %d %d %d", (int)id, (int)place.x, (int)place.y, (int)place.w,
             (int)place.h, (int)place.shown);
    if (!FPutStringQk(file, line)) ok = 0;
  }
  // The main window's place as the user left it: its normal rectangle, and whether it was
  // maximised over it.
  if (QWidget* main = QkMenuBarWindowQk(); main && main->isVisible()) {
    const QRect normal = main->isMaximized() ? main->normalGeometry() : QkScreenFrameQk(main);
    gMain = {normal.x(), normal.y(), std::max(1, main->isMaximized() ? normal.width() : main->width()),
             std::max(1, main->isMaximized() ? normal.height() : main->height()), main->isMaximized() ? 1 : 0};
    gMainKept = true;
  }
  if (gMainKept) {
    char line[128];
    snprintf(line, sizeof line, "QkMainWindow=%d %d %d %d %d", (int)gMain.x, (int)gMain.y, (int)gMain.w, (int)gMain.h,
             (int)gMain.shown);
    if (!FPutStringQk(file, line)) ok = 0;
  }
  return ok;
}
