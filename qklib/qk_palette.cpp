// Palettes: building them from groups and gadgets, showing them (document windows, modal
// dialogs, floating palettes, bars), current-palette bookkeeping and closing.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QIcon>
#include <QWindow>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"

namespace {

// Each palette gets a serial so that a modal loop can tell "closed" from "closed and a new
// palette now lives at the same address".
uint64_t gNextSerial = 1;
std::vector<std::pair<QkPalette*, uint64_t>> gSerials;

uint64_t SerialOf(QkPalette* p) {
  for (auto& s : gSerials)
    if (s.first == p) return s.second;
  return 0;
}

bool AliveSerial(uint64_t serial) {
  for (auto& s : gSerials)
    if (s.second == serial) return true;
  return false;
}

QColor ColorOfPen(ULONG pen) {
  ULONG rgb = (pen & QK_PEN_RGB) ? (pen & 0xFFFFFF) : QkLib().env.colorTable[pen & 31];
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QkPalette* gActive = nullptr;  // the palette that was last made active

const LONG kScrollBar = 16;  // a document window's scroll bars, outside its inner size

// The window the window system sees: a document window's sub-window in the workspace, else
// the palette's own.
QWidget* OuterWidget(QkPalette* p) {
  QWidget* w = p->widget;
  if (!w) return nullptr;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) return sub;
  return w;
}

// A document window that covers its screen (Screen Mode).
bool FullScreen(const QkPalette* p) { return p->kind == QK_WIN_DOCUMENT && (p->style & QK_STYLE_BORDERLESS); }

// The window palettes and dialogs belong to: a document window covering the screen while one
// is up (so they stay above it), else the main window.
QWidget* PaletteOwner() {
  for (QkPalette* p : QkLib().palettes)
    if (p->open && !p->closing && FullScreen(p) && p->widget && p->widget->isVisible()) return p->widget;
  QWidget* main = QkMenuBarWindowQk();
  return main && main->isVisible() ? main : nullptr;
}

// Palettes and dialogs are their owner's: the window manager keeps them above it.
void KeepAboveMainWindow(QWidget* w) {
  QWidget* owner = PaletteOwner();
  if (!owner || owner == w || !QkOnRealDisplayQk()) return;
  w->winId();
  owner->winId();
  QkSetTransientForQk(w, owner);
}

// The palettes open now go with their owner (a screen-covering window came or went), and
// stand above it.
void KeepPalettesAboveOwner() {
  for (QkPalette* p : QkLib().palettes) {
    if (!p->open || p->closing || !p->widget || p->kind == QK_WIN_DOCUMENT || !p->widget->isWindow()) continue;
    KeepAboveMainWindow(p->widget);
    if (p->widget->isVisible()) p->widget->raise();
  }
}

void MakeScrollBars(QkPalette* palette);

// What the window manager puts round a palette's window: the frame of one already on the
// screen, else of the main window (its sides, maximised, may have none; a palette's are
// narrow), else nothing.
QMargins GuessedFrame(QkPalette* p) {
  auto extents = [](QWidget* w) {
    const QRect frame = QkScreenFrameQk(w);
    const QRect inside(w->mapToGlobal(QPoint(0, 0)), w->size());
    return QMargins(std::max(0, inside.left() - frame.left()), std::max(0, inside.top() - frame.top()),
                    std::max(0, frame.right() - inside.right()), std::max(0, frame.bottom() - inside.bottom()));
  };
  for (QkPalette* other : QkLib().palettes)
    if (other != p && other->open && other->widget && other->widget->isVisible() && other->kind != QK_WIN_DOCUMENT &&
        !(other->style & QK_STYLE_BORDERLESS) && other->widget->isWindow())
      return extents(other->widget);
  if (QWidget* main = QkMenuBarWindowQk(); main && main->isVisible() && QkOnRealDisplayQk()) {
    QMargins m = extents(main);
    m.setLeft(std::max(m.left(), 1));
    m.setRight(std::max(m.right(), 1));
    m.setBottom(std::max(m.bottom(), 1));
    return m;
  }
  return QMargins();
}

// The screen area palettes open in: the main window's workspace while it is on the screen,
// else the screen.
QRect PaletteArea() {
  if (QMdiArea* area = QkWorkspaceQk()) return QRect(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
  LONG sw = 0, sh = 0;
  GetDisplayFormatQk(&sw, &sh, nullptr);
  return QRect(0, 0, sw, sh);
}

// The frames of the palettes on the screen now, but p's.
std::vector<QRect> TakenPlaces(QkPalette* p) {
  std::vector<QRect> taken;
  for (QkPalette* other : QkLib().palettes)
    if (other != p && other->open && other->widget && other->kind != QK_WIN_DOCUMENT && other->widget->isWindow() &&
        other->widget->isVisible())
      taken.push_back(QkScreenFrameQk(other->widget));
  return taken;
}

const LONG kPaletteGap = 4;

// The last of the frames closer to the place than the gap between palettes; null when none is.
const QRect* InTheWay(const std::vector<QRect>& taken, const QRect& here) {
  const LONG gap = kPaletteGap;
  const QRect* hit = nullptr;
  for (const QRect& t : taken)
    if (t.adjusted(-gap + 1, -gap + 1, gap - 1, gap - 1).intersects(here)) hit = &t;
  return hit;
}

// The frames of the pictures on the screen: the document windows in the workspace.
std::vector<QRect> PicturePlaces() {
  std::vector<QRect> out;
  QMdiArea* area = QkWorkspaceQk();
  if (!area) return out;
  const QPoint origin = area->viewport()->mapToGlobal(QPoint(0, 0));
  for (QkPalette* other : QkLib().palettes)
    if (other->open && other->widget && other->kind == QK_WIN_DOCUMENT)
      if (auto* sub = qobject_cast<QMdiSubWindow*>(OuterWidget(other)); sub && sub->isVisible())
        out.push_back(sub->geometry().translated(origin));
  return out;
}

// When no column has room: the first place over no palette and no picture, beside one of them
// or against the area's edges, the rightmost first and then the highest; the place given when
// there is none.
QPoint FirstClearPlace(QkPalette* p, const QSize& outer, QPoint otherwise) {
  const LONG gap = kPaletteGap;
  const QRect area = PaletteArea();
  std::vector<QRect> taken = TakenPlaces(p);
  for (const QRect& r : PicturePlaces()) taken.push_back(r);
  std::vector<int> xs{area.right() + 1 - gap - outer.width(), area.left() + gap}, ys{area.top() + gap};
  for (const QRect& t : taken) {
    xs.push_back(t.left() - gap - outer.width());
    xs.push_back(t.right() + gap);
    ys.push_back(t.bottom() + gap);
  }
  std::sort(xs.begin(), xs.end(), std::greater<int>());
  std::sort(ys.begin(), ys.end());
  for (int x : xs) {
    if (x < area.left() || x + outer.width() > area.right() + 1) continue;
    for (int y : ys) {
      if (y < area.top() || y + outer.height() > area.bottom() + 1) continue;
      if (!InTheWay(taken, QRect(x, y, outer.width(), outer.height()))) return QPoint(x, y);
    }
  }
  return otherwise;
}

// From the place given, down past every palette in the way and, at the area's bottom, in a
// new column to their left: the first place over no other palette. The place is the frame's
// corner.
QPoint ClearOfPalettes(QkPalette* p, QPoint at, const QSize& outer) {
  const LONG gap = kPaletteGap;
  const QRect area = PaletteArea();
  // Nor over a picture: a palette opening on the work it is for hides it.
  std::vector<QRect> taken = TakenPlaces(p);
  for (const QRect& r : PicturePlaces()) taken.push_back(r);
  // A place past the area's foot is none: no lower than lets the palette end inside the area
  // (a palette taller than the area stands at its top).
  const int lowest = std::max<int>(area.top() + gap, area.bottom() + 1 - outer.height());
  const int top = std::min<int>(at.y(), lowest);
  int x = at.x(), y = top, columnLeft = x;
  for (size_t round = 0; round < 4 * taken.size() + 4; ++round) {
    const QRect here(x, y, outer.width(), outer.height());
    const QRect* hit = InTheWay(taken, here);
    if (!hit) return QPoint(x, y);
    columnLeft = std::min(columnLeft, hit->left());
    y = hit->bottom() + gap;
    if (y > lowest) {
      // The column is full: the next one to its left.
      x = columnLeft - gap - outer.width();
      columnLeft = x;
      y = top;
      if (x < area.left()) break;
    }
  }
  return FirstClearPlace(p, outer, QPoint(at.x(), top));
}

// From the workspace's foot at its left edge, rightwards past every palette in the way and,
// at the area's right, a row higher: the first place over no other palette (the foot's place
// when there is none). The place is the frame's corner.
QPoint FreePlaceAtWorkspaceFoot(QkPalette* p, const QSize& outer) {
  const LONG gap = kPaletteGap;
  const QRect area = PaletteArea();
  const std::vector<QRect> taken = TakenPlaces(p);
  const QPoint foot(area.left() + gap, area.bottom() + 1 - gap - outer.height());
  int x = foot.x(), y = foot.y(), rowTop = y;
  for (size_t round = 0; round < 4 * taken.size() + 4; ++round) {
    const QRect here(x, y, outer.width(), outer.height());
    const QRect* hit = InTheWay(taken, here);
    if (!hit) return QPoint(x, y);
    rowTop = std::min(rowTop, hit->top());
    x = hit->right() + gap;
    if (x + outer.width() > area.right() + 1) {
      // The row is full: the next one above it.
      x = foot.x();
      y = rowTop - gap - outer.height();
      rowTop = y;
      if (y < area.top()) break;
    }
  }
  return FirstClearPlace(p, outer, foot);
}

// Where a palette opens for the first time: beside the right edge of the area, below the
// palettes already there.
QPoint FreePlaceBesideWorkspace(QkPalette* p, const QSize& outer) {
  const QRect area = PaletteArea();
  return ClearOfPalettes(p, QPoint(area.right() - kPaletteGap - outer.width() + 1, area.top() + kPaletteGap), outer);
}

void FreeItem(QkItem* item) {
  delete QkItemPrivOf(item);
  delete item;
}

// Removes every queued event that refers to the palette or one of its gadgets.
void PurgeQueue(QkPalette* p) {
  auto& q = QkLib().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [p](const QkEvent& e) {
                           if (e.window == p) return true;
                           if (e.item && e.item->palette == p) return true;
                           return false;
                         }),
          q.end());
}

void DestroyPalette(QkPalette* p) {
  QkState& s = QkLib();
  s.palettes.erase(std::remove(s.palettes.begin(), s.palettes.end(), p), s.palettes.end());
  gSerials.erase(std::remove_if(gSerials.begin(), gSerials.end(), [p](auto& e) { return e.first == p; }),
                 gSerials.end());
  if (s.current == p) s.current = nullptr;
  if (s.building == p) {
    s.building = nullptr;
    s.buildingGroup = nullptr;
  }
  PurgeQueue(p);
  if (p->widget) {
    p->widget->detach();
    QWidget* outer = OuterWidget(p);
    delete outer;  // a workspace's sub-window takes its document window with it
  }
  for (QkItem* it : p->items) FreeItem(it);
  delete p;
}

}  // namespace

QkItemPriv* QkItemPrivOf(QkItem* item) { return item ? static_cast<QkItemPriv*>(item->priv) : nullptr; }

bool QkPaletteAliveQk(QkPalette* palette) {
  for (QkPalette* p : QkLib().palettes)
    if (p == palette) return true;
  return false;
}

void QkDeliverToPaletteQk(QkPalette* palette, QkEvent* event) {
  if (event->type == QK_EV_INTERNAL_HOOK) {
    QkItem* item = event->item;
    if (!item) return;
    const bool mouse = event->code == QK_MSG_PRESS || event->code == QK_MSG_MOVE || event->code == QK_MSG_RELEASE;
    if (mouse && event->result > 0) QkLib().env.penPressure = (LONG)std::min<intptr_t>(event->result - 1, 65535);
    if (mouse) {
      QkLib().lastQualifier = event->qualifier;
      QkItemPriv* priv = QkItemPrivOf(item);
      ++priv->mouseDelivered;
      priv->lastDeliveredMessage = (UWORD)event->code;
      priv->lastDeliveredX = event->x, priv->lastDeliveredY = event->y;
      priv->lastDeliveredQualifier = event->qualifier;
    }
    // A mouse message carries its vertical movement where other messages carry a value.
    if (mouse)
      QkSendHookQk(item, (UWORD)event->code, event->x, event->y, event->qualifier, (LONG)(intptr_t)event->value, 0, 0, 0,
                   (LONG)event->number);
    else
      QkSendHookQk(item, (UWORD)event->code, event->x, event->y, event->qualifier, (LONG)(intptr_t)event->value,
                   (intptr_t)event->number, event->code == QK_MSG_KEY ? (LONG)event->result : 0);
    return;
  }
  if (event->type == QK_EV_INTERNAL_RESIZE) {
    if (palette->open && (event->x != palette->width || event->y != palette->height))
      QkPlaceGadgetsQk(palette, event->x, event->y);
    return;
  }
  if (event->type == QK_EV_GADGET) QkRestoreUserChangeQk(event);
  if (event->type != QK_EV_IDLE) QkLib().lastQualifier = event->qualifier;
  const uint64_t serial = SerialOf(palette);
  {
    // A palette's callback works on its own gadgets unless it says otherwise.
    QkCurrentPaletteScope scope(palette);
    if (palette->callback) event->result = palette->callback(event);
  }
  // Closing a window (its close box, Alt+F4) and Cancel mean what they mean on every
  // desktop, also to a callback that leaves them unanswered (returns 0 and keeps the palette
  // open): a modal dialog ends as Cancel, another palette closes as its menu item would
  // close it. A callback that keeps the window open on purpose (a document that must be
  // saved first) returns nonzero.
  if (event->result != 0 || !AliveSerial(serial) || !palette->open) return;
  const bool modal = palette->kind == QK_WIN_MODAL;
  if (event->type == QK_EV_CLOSE_REQUEST) {
    if (modal && palette->callback) {
      QkEvent cancel{};
      cancel.type = QK_EV_KEY_COMMAND;
      cancel.code = QK_CMD_CANCEL;
      cancel.window = palette;
      QkDeliverToPaletteQk(palette, &cancel);
      return;
    }
    if (modal) QkLib().env.modalResult = 0;
    ClosePaletteQk(palette);
  } else if (modal && event->type == QK_EV_KEY_COMMAND && event->code == QK_CMD_CANCEL) {
    QkLib().env.modalResult = 0;
    ClosePaletteQk(palette);
  }
}

QkCurrentPaletteScope::QkCurrentPaletteScope(QkPalette* palette) : saved_(QkLib().current) {
  QkLib().current = palette;
}

QkCurrentPaletteScope::~QkCurrentPaletteScope() {
  QkState& s = QkLib();
  if (!saved_) s.current = nullptr;
  else if (QkPaletteAliveQk(saved_)) s.current = saved_;
  else if (!QkPaletteAliveQk(s.current)) s.current = nullptr;
}

void QkDeliverIdleToPalettesQk() {
  std::vector<QkPalette*> open;
  for (QkPalette* p : QkLib().palettes)
    if (p->open && p->callback) open.push_back(p);
  for (QkPalette* p : open) {
    if (!QkPaletteAliveQk(p) || !p->open) continue;
    QkEvent e{};
    e.type = QK_EV_IDLE;
    e.window = p;
    p->callback(&e);
  }
}

void QkCloseAllPalettesQk() {
  while (!QkLib().palettes.empty()) {
    QkPalette* p = QkLib().palettes.back();
    if (p->open) ClosePaletteQk(p);
    else DestroyPalette(p);
  }
}

void QkResetPaletteStateQk() {
  QkCloseAllPalettesQk();
  gSerials.clear();
}

// ---------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------

void InitPaletteQk() {
  QkState& s = QkLib();
  auto* p = new QkPalette();
  s.palettes.push_back(p);
  gSerials.emplace_back(p, gNextSerial++);
  s.building = p;
  s.buildingGroup = nullptr;
  s.current = p;
}

void InitGroupQk() {
  QkState& s = QkLib();
  if (!s.building) return;
  s.building->groups.emplace_back();
  s.buildingGroup = &s.building->groups.back();
}

void EndGroupQk(LONG groupId, LONG position, LONG reference, const char* title, const TagItem* tags) {
  QkState& s = QkLib();
  if (!s.buildingGroup) return;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor))
    if (t->ti_Tag == QK_TAG_MARGIN || t->ti_Tag == QK_TAG_GROUP_MARGIN) {
      s.buildingGroup->margin = (LONG)t->ti_Data;
      s.buildingGroup->marginSet = true;
    }
  s.buildingGroup->id = groupId;
  s.buildingGroup->position = position;
  s.buildingGroup->reference = reference;
  s.buildingGroup->title = title ? QkTextQk(title) : "";
  s.buildingGroup = nullptr;
}

QkPalette* EndPaletteQk(LONG id, const char* title, const TagItem* tags) {
  QkState& s = QkLib();
  QkPalette* p = s.building;
  if (!p) return nullptr;
  p->id = id;
  p->title = title ? QkTextQk(title) : "";
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    if (t->ti_Tag == QK_TAG_CALLBACK) p->callback = reinterpret_cast<QkEventCallback>(t->ti_Data);
    else if (t->ti_Tag == QK_TAG_KEY_GROUP) p->keyGroup = reinterpret_cast<const QkKeyGroup*>(t->ti_Data);
    else if (t->ti_Tag == QK_TAG_MIN_WIDTH) p->minWidth = (LONG)t->ti_Data;
    else if (t->ti_Tag == QK_TAG_MIN_HEIGHT) p->minHeight = (LONG)t->ti_Data;
  }
  p->built = true;
  s.buildingGroup = nullptr;
  s.current = p;
  return p;
}

// ---------------------------------------------------------------------------------------
// Showing and closing
// ---------------------------------------------------------------------------------------

intptr_t DisplayPaletteQk(const TagItem* tags) {
  QkState& s = QkLib();
  QkPalette* p = s.building ? s.building : s.current;
  if (!p || p->open) return 0;
  s.building = nullptr;
  LONG kind = QK_WIN_FLOATING, against = 0;
  bool atFoot = false;
  ULONG style = 0;
  LONG x = INT32_MIN, y = INT32_MIN;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_WINDOW_KIND: kind = (LONG)t->ti_Data; break;
      case QK_TAG_WINDOW_STYLE: style = (ULONG)t->ti_Data; break;
      case QK_TAG_X: x = (LONG)t->ti_Data; break;
      case QK_TAG_Y: y = (LONG)t->ti_Data; break;
      case QK_TAG_MARGIN:
      case QK_TAG_GROUP_MARGIN:
        p->margin = (LONG)t->ti_Data;
        p->marginSet = true;
        break;
      case QK_TAG_MIN_WIDTH: p->minWidth = (LONG)t->ti_Data; break;
      case QK_TAG_MIN_HEIGHT: p->minHeight = (LONG)t->ti_Data; break;
      case QK_TAG_AGAINST_PALETTE: against = (LONG)t->ti_Data; break;
      case QK_TAG_AT_WORKSPACE_FOOT: atFoot = t->ti_Data != 0; break;
      default: break;
    }
  }
  p->kind = kind;
  p->style = style;
  s.current = p;
  // Hooks make their records first: the layout message may need them.
  for (QkItem* item : p->items)
    if (item->kind == QK_GK_CUSTOM) QkSendHookQk(item, QK_MSG_CREATE, 0, 0, 0);
  QkLayoutPaletteQk(p);

  Qt::WindowFlags flags = Qt::Window;
  if (kind == QK_WIN_FLOATING || kind == QK_WIN_BAR) flags = Qt::Tool;
  if (kind == QK_WIN_MODAL) flags = Qt::Dialog;
  // A window of fixed size offers no maximise button and a dialog no minimise one: they
  // would do nothing. Only document windows are resized by the user.
  if (style & QK_STYLE_BORDERLESS) flags |= Qt::FramelessWindowHint;
  else if (kind != QK_WIN_DOCUMENT)
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (p->suppressActivation) flags |= Qt::WindowDoesNotAcceptFocus;
  const bool document = kind == QK_WIN_DOCUMENT;
  const bool fullScreen = document && (style & QK_STYLE_BORDERLESS);
  // Document windows live in the main window's workspace while it is on the screen; a
  // borderless one covers its screen on its own.
  QMdiArea* workspace = document && !fullScreen ? QkWorkspaceQk() : nullptr;
  auto* w = new QkWindowWidget(p, workspace ? Qt::WindowFlags() : flags);
  p->widget = w;
  if (p->suppressActivation) w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setWindowTitle(QString::fromUtf8(p->title.c_str()));
  // A titled document window has its scroll bars from the start, outside its inner size.
  if (document && !fullScreen) MakeScrollBars(p);
  const LONG barW = p->vScroll ? kScrollBar : 0, barH = p->hScroll ? kScrollBar : 0;
  if (document) {
    // Document windows are resized by the user; their growing gadgets take the growth.
    w->setMinimumSize(std::max<LONG>(p->minWidth, 1), std::max<LONG>(p->minHeight, 1));
    w->resize(std::max(p->naturalWidth, p->minWidth) + barW, std::max(p->naturalHeight, p->minHeight) + barH);
  } else {
    w->setFixedSize(p->naturalWidth, p->naturalHeight);
  }
  if (kind == QK_WIN_MODAL) w->setWindowModality(Qt::ApplicationModal);
  if (workspace) {
    QMdiSubWindow* sub = workspace->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->setWindowIcon(QIcon(QPixmap(1, 1)));
    sub->adjustSize();
  }
  if (x == INT32_MIN || y == INT32_MIN) {
    LONG sx = 0, sy = 0;
    QkPalette* other = against ? FindPaletteQk(against) : nullptr;
    // A saved place counts when the window would stand on a screen there.
    if (QkSavedWindowPositionQk(p->id, &sx, &sy, nullptr, nullptr, nullptr) &&
        QkPlaceOnScreenQk(QRect(sx, sy, p->naturalWidth, p->naturalHeight))) {
      if (x == INT32_MIN) x = sx;
      if (y == INT32_MIN) y = sy;
    } else if (other && other->widget) {
      // With the palette it belongs with: below it, their right edges in line, so the palettes
      // stand in a column at the workspace's edge; never over one that stands there already
      // (past the column's foot, in the next column to its left).
      const QRect o = QkScreenFrameQk(other->widget);
      const QRect area = PaletteArea();
      const QMargins f = GuessedFrame(p);
      const QSize outer(p->naturalWidth + f.left() + f.right(), p->naturalHeight + f.top() + f.bottom());
      LONG nx = std::max<LONG>(area.left(), o.x() + o.width() - outer.width());
      LONG ny = o.y() + o.height() + kPaletteGap;
      // No room left below it: to its left, their tops in line.
      if (ny + outer.height() > area.bottom() + 1 && o.x() - kPaletteGap - outer.width() >= area.left()) {
        nx = o.x() - kPaletteGap - outer.width();
        ny = o.y();
      }
      QPoint at = ClearOfPalettes(p, QPoint(nx, ny), outer);
      // Still no room before the area's foot: the first free place beside the workspace,
      // rather than a palette cut off at the bottom.
      if (at.y() + outer.height() > area.bottom() + 1) at = FreePlaceBesideWorkspace(p, outer);
      if (x == INT32_MIN) x = at.x();
      if (y == INT32_MIN) y = at.y();
    } else if ((kind == QK_WIN_FLOATING || kind == QK_WIN_BAR) && !(style & QK_STYLE_BORDERLESS)) {
      // A palette stands beside the workspace (or along its foot), clear of the picture and of
      // the others.
      const QMargins f = GuessedFrame(p);
      const QSize outer(p->naturalWidth + f.left() + f.right(), p->naturalHeight + f.top() + f.bottom());
      const QPoint at = atFoot ? FreePlaceAtWorkspaceFoot(p, outer) : FreePlaceBesideWorkspace(p, outer);
      if (x == INT32_MIN) x = at.x();
      if (y == INT32_MIN) y = at.y();
    } else if (QWidget* main = QkMenuBarWindowQk(); kind == QK_WIN_MODAL && main && main->isVisible()) {
      // A dialog comes up over the middle of the main window, on its screen.
      const QMargins f = GuessedFrame(p);
      const QRect m = QkScreenFrameQk(main);
      const LONG ow = p->naturalWidth + f.left() + f.right(), oh = p->naturalHeight + f.top() + f.bottom();
      LONG cx = m.x() + (m.width() - ow) / 2, cy = m.y() + (m.height() - oh) / 2;
      if (QScreen* screen = main->screen()) {
        const QRect s = screen->availableGeometry();
        cx = std::clamp<LONG>(cx, s.left(), std::max<LONG>(s.left(), s.right() + 1 - ow));
        cy = std::clamp<LONG>(cy, s.top(), std::max<LONG>(s.top(), s.bottom() + 1 - oh));
      }
      if (x == INT32_MIN) x = cx;
      if (y == INT32_MIN) y = cy;
    } else {
      LONG sw = 0, sh = 0;
      if (document) GetDocumentAreaQk(&sw, &sh);
      else GetDisplayFormatQk(&sw, &sh, nullptr);
      if (x == INT32_MIN) x = std::max<LONG>(0, (sw - p->naturalWidth) / 2);
      if (y == INT32_MIN) y = std::max<LONG>(0, (sh - p->naturalHeight) / 2);
    }
  }
  if (!document) DebugTraceQk("palette \"%s\" opens at %d, %d", p->title.c_str(), (int)x, (int)y);
  OuterWidget(p)->move(x, y);
  // Palettes and dialogs float above the main window.
  if (!workspace && !document) KeepAboveMainWindow(w);

  QColor background = ColorOfPen(13);
  for (QkGroup& g : p->groups) QkCreateGroupFrameQk(&g, w);
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    QkCreateGadgetWidgetQk(item, w);
    if (item->kind == QK_GK_CUSTOM) {
      priv->backing = QImage(std::max<LONG>(item->width, 1), std::max<LONG>(item->height, 1), QImage::Format_RGB32);
      priv->backing.fill(background);
    }
    if (priv->widget) priv->widget->setVisible(!QkItemHiddenQk(priv));
  }
  p->open = true;
  QkPlaceGadgetsQk(p, w->width(), w->height());
  QkApplyDependenciesQk(p);
  if (fullScreen && QkOnRealDisplayQk()) w->setWindowState(Qt::WindowFullScreen);
  for (QkItem* item : p->items)
    if (item->kind == QK_GK_CUSTOM) QkSendHookQk(item, QK_MSG_RESIZE, 0, 0, 0);
  // Custom gadgets draw into their backing stores first, so the window comes up whole.
  for (QkItem* item : p->items)
    if (item->kind == QK_GK_CUSTOM) QkSendHookQk(item, item->disabled ? QK_MSG_DRAW_MORE : QK_MSG_DRAW, 0, 0, 0);
  if (workspace) {
    // The program activates the window it opened itself (ActivatePaletteQk), at once.
    QSignalBlocker quiet(workspace);
    OuterWidget(p)->show();
  }
  else QkShowOnScreenQk(w);
  // The palettes the user has open stay above a window that covers the screen.
  if (fullScreen) KeepPalettesAboveOwner();
  if (!QkDrivenQk()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  uint64_t serial = SerialOf(p);
  // A modal dialog's result starts empty before anything can answer it, even its own
  // shown event.
  const bool modal = kind == QK_WIN_MODAL;
  if (modal) {
    s.env.modalResult = 0;
    ++s.env.modalDepth;
  }
  QkEvent shown{};
  shown.type = QK_EV_SHOWN;
  shown.window = p;
  if (p->callback) p->callback(&shown);
  if (AliveSerial(serial)) QkNotifyPaletteWatchQk(p, QK_EV_SHOWN);
  if (!modal) return 1;

  // A modal dialog runs the loop (events, jobs) until its callback closes it.
  ++s.loopDepth;
  while (AliveSerial(serial)) {
    if (s.cancelModals) {
      DebugTraceQk("modal palette %d cancelled by a quit request", (int)p->id);
      s.env.modalResult = 0;
      ClosePaletteQk(p);
      break;
    }
    if (QkDrivenQk()) {
      if (!QkLoopOnceQk(false)) {
        // Nobody is left to answer: the dialog is cancelled rather than left hanging.
        DebugTraceQk("modal palette %d closed unanswered", (int)p->id);
        s.env.modalResult = 0;
        ClosePaletteQk(p);
      }
    } else {
      QkLoopOnceQk(true);
    }
  }
  --s.loopDepth;
  if (--s.env.modalDepth == 0) s.cancelModals = false;
  return s.env.modalResult;
}

void ClosePaletteQk(QkPalette* p) {
  if (!p || !QkPaletteAliveQk(p)) return;
  if (p->closing) return;
  p->closing = true;
  if (p->open) {
    QkEvent closed{};
    closed.type = QK_EV_CLOSED;
    closed.window = p;
    QkCurrentPaletteScope scope(p);
    if (p->callback) p->callback(&closed);
    QkNotifyPaletteWatchQk(p, QK_EV_CLOSED);
    for (QkItem* item : p->items) {
      if (item->kind != QK_GK_CUSTOM) continue;
      QkSendHookQk(item, QK_MSG_FREE_BITMAPS, 0, 0, 0);
      QkSendHookQk(item, QK_MSG_DESTROY, 0, 0, 0);
    }
    QkRememberWindowPositionQk(p, false);
  }
  if (gActive == p) gActive = nullptr;
  const bool wasFullScreen = FullScreen(p) && p->open;
  p->open = false;
  DestroyPalette(p);
  // Back to the main window when the screen-covering window goes.
  if (wasFullScreen) KeepPalettesAboveOwner();
}

void ClosePaletteByIdQk(LONG id) { ClosePaletteQk(FindPaletteQk(id)); }

QkPalette* FindPaletteQk(LONG id) {
  auto& ps = QkLib().palettes;
  for (auto it = ps.rbegin(); it != ps.rend(); ++it)
    if ((*it)->open && (*it)->id == id) return *it;
  return nullptr;
}

int SetCurrentPaletteQk(LONG id) {
  QkPalette* p = FindPaletteQk(id);
  if (!p) return 0;
  QkLib().current = p;
  return 1;
}

int SetCurrentPaletteObjQk(QkPalette* palette) {
  if (!palette) {
    QkLib().current = nullptr;
    return 0;
  }
  if (!palette || !QkPaletteAliveQk(palette) || !palette->open) return 0;
  QkLib().current = palette;
  return 1;
}

QkPalette* GetCurrentPaletteQk() { return QkLib().current; }
LONG PaletteIdQk(QkPalette* palette) { return palette ? palette->id : 0; }
int PaletteOpenQk(QkPalette* palette) { return palette && QkPaletteAliveQk(palette) && palette->open ? 1 : 0; }
void* PaletteUserDataQk(QkPalette* palette) { return palette ? palette->userData : nullptr; }
void SetPaletteUserDataQk(QkPalette* palette, void* data) {
  if (palette) palette->userData = data;
}

QkItem* FindItemQk(LONG id) {
  QkPalette* p = QkLib().current;
  if (!p) return nullptr;
  for (QkItem* it : p->items)
    if (it->id == id) return it;
  return nullptr;
}

void UpdateGadgetQk(LONG id) {
  QkItem* item = FindItemQk(id);
  if (!item) return;
  if (item->kind == QK_GK_CUSTOM) {
    UWORD message = item->disabled ? QK_MSG_DRAW_MORE : (item->pressed ? QK_MSG_REDRAW_PRESSED : QK_MSG_REDRAW);
    if (item->palette->open) QkSendHookQk(item, message, 0, 0, 0);
  } else {
    QkSyncGadgetWidgetQk(item);
  }
  if (QkItemPriv* priv = QkItemPrivOf(item); priv && priv->widget) priv->widget->update();
}

intptr_t QkSendHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier, LONG dx, intptr_t value,
                      LONG command, LONG argument, LONG dy) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->hook) return 0;
  QkHookMessage m{};
  m.message = message;
  m.item = item;
  m.x = x;
  m.y = y;
  m.qualifier = qualifier;
  m.dx = dx;
  m.dy = dy;
  m.value = value;
  m.command = command;
  m.argument = argument;
  QkCurrentPaletteScope scope(item->palette);
  intptr_t result = priv->hook(&m);
  // The hook asked for a gadget event of its own gadget.
  if (m.resultEvent == QK_EV_GADGET && QkPaletteAliveQk(item->palette)) QkQueueGadgetEventQk(item, (ULONG)m.resultCode);
  return result;
}

// ---------------------------------------------------------------------------------------
// Activation, size, name
// ---------------------------------------------------------------------------------------

QkPalette* QkActivePaletteQk() { return QkPaletteAliveQk(gActive) ? gActive : nullptr; }

void QkNoteActivationQk(QkPalette* palette, bool now) {
  if (now) {
    // What the window system reported and the program has not heard yet comes first, in
    // its order, so that this activation is complete when the call returns.
    std::vector<QkEvent> pending;
    auto& q = QkLib().queue;
    for (auto it = q.begin(); it != q.end();) {
      if (it->type == QK_EV_ACTIVATED || it->type == QK_EV_DEACTIVATED) {
        pending.push_back(*it);
        it = q.erase(it);
      } else {
        ++it;
      }
    }
    for (QkEvent& e : pending) QkDeliverEventQk(&e);
  }
  if (!QkPaletteAliveQk(gActive)) gActive = nullptr;
  if (palette == gActive || (palette && !palette->open)) return;
  QkPalette* old = gActive;
  gActive = palette;
  QkEvent off{};
  off.type = QK_EV_DEACTIVATED;
  off.window = old;
  QkEvent on{};
  on.type = QK_EV_ACTIVATED;
  on.window = palette;
  if (now) {
    if (old) QkDeliverEventQk(&off);
    if (palette && QkPaletteAliveQk(palette) && gActive == palette) QkDeliverEventQk(&on);
    return;
  }
  if (old) QkLib().queue.push_back(off);
  if (palette) QkLib().queue.push_back(on);
}

void ActivatePaletteQk(QkPalette* palette, LONG raise) {
  if (!PaletteOpenQk(palette)) return;
  // The program hears of it first, so the window system's own report finds it done.
  QkNoteActivationQk(palette, true);
  if (!QkPaletteAliveQk(palette) || !palette->widget) return;
  QWidget* outer = OuterWidget(palette);
  if (auto* sub = qobject_cast<QMdiSubWindow*>(outer)) {
    if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
    if (raise) sub->raise();
    if (QWidget* main = sub->window()) main->activateWindow();
    return;
  }
  if (raise) outer->raise();
  outer->activateWindow();
}

void ActivatePaletteByIdQk(LONG id, LONG raise) { ActivatePaletteQk(FindPaletteQk(id), raise); }

void ResizePaletteQk(QkPalette* palette, LONG width, LONG height) {
  if (!PaletteOpenQk(palette) || width <= 0 || height <= 0) return;
  QkWindowWidget* w = palette->widget;
  if (palette->kind == QK_WIN_DOCUMENT) {
    width += palette->vScroll ? kScrollBar : 0;
    height += palette->hScroll ? kScrollBar : 0;
  }
  if (w) {
    if (palette->kind != QK_WIN_DOCUMENT) {
      w->setFixedSize(width, height);
    } else if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) {
      // The sub-window grows by what its document window grows.
      const QSize frame = sub->size() - w->size();
      w->resize(width, height);
      sub->resize(QSize(width, height) + frame);
    } else {
      w->resize(width, height);
    }
  }
  QkPlaceGadgetsQk(palette, width, height);
}

QkPalette* NextPaletteQk(QkPalette* after) {
  const auto& ps = QkLib().palettes;
  bool passed = after == nullptr;
  for (QkPalette* p : ps) {
    if (passed && p->open) return p;
    if (p == after) passed = true;
  }
  return nullptr;
}

LONG PaletteKindQk(QkPalette* palette) { return PaletteOpenQk(palette) ? palette->kind : 0; }

int GetPaletteFrameQk(QkPalette* palette, QkRect* frame) {
  if (!PaletteOpenQk(palette) || !palette->widget || !frame) return 0;
  QWidget* outer = OuterWidget(palette);
  QRect r;
  if (qobject_cast<QMdiSubWindow*>(outer)) {
    r = outer->geometry();
  } else {
    r = QkScreenFrameQk(outer);
    // In the workspace's coordinates while there is one.
    if (QMdiArea* area = QkWorkspaceQk()) r.translate(-area->viewport()->mapToGlobal(QPoint(0, 0)));
  }
  *frame = {r.x(), r.y(), r.width(), r.height()};
  return 1;
}

void QkKeepPalettesAboveMainWindowQk() { KeepPalettesAboveOwner(); }

QWidget* QkDialogParentQk() { return QkOnRealDisplayQk() ? PaletteOwner() : nullptr; }

QkPalette* QkPaletteOfSubWindowQk(QMdiSubWindow* sub) {
  if (!sub) return nullptr;
  for (QkPalette* p : QkLib().palettes)
    if (p->open && p->widget && p->widget->parentWidget() == sub) return p;
  return nullptr;
}

int QkPaletteInWorkspaceQk(QkPalette* palette) {
  return PaletteOpenQk(palette) && palette->widget && qobject_cast<QMdiSubWindow*>(palette->widget->parentWidget()) ? 1 : 0;
}

void SetPaletteNameQk(QkPalette* palette, const char* textOrId) {
  if (!palette || !QkPaletteAliveQk(palette)) return;
  palette->title = textOrId ? QkTextQk(textOrId) : "";
  if (palette->widget) palette->widget->setWindowTitle(QString::fromUtf8(palette->title.c_str()));
  if (QWidget* outer = OuterWidget(palette); outer && outer != palette->widget)
    outer->setWindowTitle(QString::fromUtf8(palette->title.c_str()));
}

void SupressPaletteActivationQk(QkPalette* palette, LONG flag) {
  if (!palette || !QkPaletteAliveQk(palette)) return;
  palette->suppressActivation = flag != 0;
  // In the workspace a click is kept from activating by the workspace's own report.
  if (QkPaletteInWorkspaceQk(palette)) return;
  if (QkWindowWidget* w = palette->widget) {
    bool visible = w->isVisible();
    w->setAttribute(Qt::WA_ShowWithoutActivating, palette->suppressActivation);
    w->setWindowFlag(Qt::WindowDoesNotAcceptFocus, palette->suppressActivation);
    if (visible) w->show();  // changing window flags hides a window
  }
}

void RebuildPaletteQk() {
  QkPalette* p = QkLib().current;
  if (!p || !p->open || !p->widget) return;
  LONG grownW = p->width - p->naturalWidth, grownH = p->height - p->naturalHeight;
  QkLayoutPaletteQk(p);
  LONG w = p->naturalWidth, h = p->naturalHeight;
  if (p->kind == QK_WIN_DOCUMENT) {
    w = std::max(w + grownW, p->minWidth);
    h = std::max(h + grownH, p->minHeight);
    p->widget->resize(w, h);
  } else {
    p->widget->setFixedSize(w, h);
  }
  for (QkItem* item : p->items) QkSyncGadgetWidgetQk(item);
  QkPlaceGadgetsQk(p, w, h);
  p->widget->update();
}

namespace {

QScrollBar* MakeScrollBar(QkPalette* palette, int axis) {
  QPointer<QWidget>& slot = axis == 0 ? palette->hScroll : palette->vScroll;
  if (slot) return static_cast<QScrollBar*>(slot.data());
  auto* bar = new QScrollBar(axis == 0 ? Qt::Horizontal : Qt::Vertical, palette->widget);
  UWORD type = axis == 0 ? QK_EV_HSCROLL : QK_EV_VSCROLL;
  auto report = [palette, bar, type] {
    QkEvent e{};
    e.type = type;
    e.window = palette;
    e.value = (uintptr_t)(intptr_t)bar->sliderPosition();
    e.number = bar->sliderPosition();
    QkLib().queue.push_back(e);
  };
  QObject::connect(bar, &QScrollBar::actionTriggered, [report](int) { report(); });
  bar->setRange(0, 0);
  bar->show();
  slot = bar;
  return bar;
}

void MakeScrollBars(QkPalette* palette) {
  MakeScrollBar(palette, 0);
  MakeScrollBar(palette, 1);
}

}  // namespace

// Window scroll bars of document windows (made when first set on another window).
void SetScrollPosQk(QkPalette* palette, const TagItem* tags) {
  // A borderless window has no scroll bars.
  if (!PaletteOpenQk(palette) || !palette->widget || (palette->style & QK_STYLE_BORDERLESS)) return;
  LONG v[8];
  bool has[8] = {};
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    if (t->ti_Tag >= 0x900 && t->ti_Tag <= 0x907) {
      v[t->ti_Tag - 0x900] = (LONG)t->ti_Data;
      has[t->ti_Tag - 0x900] = true;
    }
  }
  bool created = false;
  for (int axis = 0; axis < 2; ++axis) {
    int b = axis * 4;
    if (!(has[b] || has[b + 1] || has[b + 2] || has[b + 3])) continue;
    const bool existed = axis == 0 ? (bool)palette->hScroll : (bool)palette->vScroll;
    QScrollBar* bar = MakeScrollBar(palette, axis);
    created = created || !existed;
    QSignalBlocker block(bar);
    LONG mn = has[b] ? v[b] : bar->minimum();
    LONG mx = has[b + 1] ? v[b + 1] : bar->maximum() + bar->pageStep();
    LONG page = has[b + 2] ? v[b + 2] : bar->pageStep();
    // The range the program gives spans the whole document; the bar's range ends a page early.
    bar->setRange(mn, std::max(mn, mx - page));
    bar->setPageStep(std::max<LONG>(page, 1));
    if (has[b + 3]) bar->setValue(v[b + 3]);
  }
  if (created) QkPlaceGadgetsQk(palette, palette->widget->width(), palette->widget->height());
}

// ---------------------------------------------------------------------------------------
// Widgets
// ---------------------------------------------------------------------------------------

ULONG QkQualifierFromQt(Qt::KeyboardModifiers mods) {
  ULONG q = 0;
  if (mods & Qt::ShiftModifier) q |= QK_QUAL_SHIFT;
  if (mods & Qt::ControlModifier) q |= QK_QUAL_CTRL;
  if (mods & Qt::AltModifier) q |= QK_QUAL_ALT;
  if (mods & Qt::MetaModifier) q |= QK_QUAL_META;
  return q;
}

QkWindowWidget::QkWindowWidget(QkPalette* palette, Qt::WindowFlags flags) : QWidget(nullptr, flags), palette_(palette) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
}

void QkWindowWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Files dropped on any of the program's windows are handed to the program, one event each.
void QkWindowWidget::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    QkFileSpec spec = MakeFileSpecQk(QkLocalPathBytesQk(url).c_str());
    if (!spec) continue;
    QkEvent e{};
    e.type = QK_EV_OPEN_FILE;
    e.value = reinterpret_cast<uintptr_t>(spec);
    QkLib().queue.push_back(e);
  }
  event->acceptProposedAction();
}

void QkWindowWidget::closeEvent(QCloseEvent* event) {
  // The program decides whether a window closes: the close box becomes a request.
  event->ignore();
  if (!palette_) return;
  QkEvent e{};
  e.type = QK_EV_CLOSE_REQUEST;
  e.window = palette_;
  QkLib().queue.push_back(e);
}

void QkWindowWidget::mousePressEvent(QMouseEvent* event) {
  if (!palette_) return;
  QkEvent e{};
  e.type = QK_EV_CLICK;
  e.window = palette_;
  e.x = (LONG)event->position().x();
  e.y = (LONG)event->position().y();
  e.qualifier = QkQualifierFromQt(event->modifiers());
  QkLib().queue.push_back(e);
}

LONG QkKeyCodeFromQt(int key) {
  switch (key) {
    case Qt::Key_Left: return 0x12f;
    case Qt::Key_Right: return 0x130;
    case Qt::Key_Up: return 0x131;
    case Qt::Key_Down: return 0x132;
    case Qt::Key_Delete: return 0x134;
    case Qt::Key_Backspace: return 0x135;
    case Qt::Key_Return: return 0x136;
    case Qt::Key_Escape: return 0x13c;
    case Qt::Key_Enter: return 0x13d;
    case Qt::Key_Tab: return 96;
    default: return 0;
  }
}

void QkWindowWidget::keyPressEvent(QKeyEvent* event) {
  if (!palette_) return;
  QkEvent e{};
  // Typing into a text gadget is not a command: the program sees where the keyboard is.
  ULONG textFocus = QkTextFocusQualifierQk(palette_);
  e.qualifier = QkQualifierFromQt(event->modifiers()) | textFocus;
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  bool leave = event->key() == Qt::Key_Escape;
  if (palette_->kind == QK_WIN_MODAL && !textFocus && (enter || leave)) {
    e.type = QK_EV_KEY_COMMAND;
    e.code = enter ? QK_CMD_OKAY : QK_CMD_CANCEL;
    e.window = palette_;
  } else {
    QString text = event->text();
    e.type = QK_EV_KEY;
    e.value = text.isEmpty() ? 0 : (uintptr_t)text.at(0).unicode();
    LONG special = QkKeyCodeFromQt(event->key());
    e.code = special ? special : (LONG)e.value;
  }
  QkLib().queue.push_back(e);
}

void QkWindowWidget::paintEvent(QPaintEvent*) {
  // Titled groups draw their own frames (QGroupBox); the window only fills its background.
  QPainter painter(this);
  painter.fillRect(rect(), ColorOfPen(13));
}

void QkWindowWidget::resizeEvent(QResizeEvent*) {
  if (!palette_ || !palette_->open || palette_->kind != QK_WIN_DOCUMENT) return;
  if (width() == palette_->width && height() == palette_->height) return;
  QkEvent e{};
  e.type = QK_EV_INTERNAL_RESIZE;
  e.window = palette_;
  e.x = width();
  e.y = height();
  QkLib().queue.push_back(e);
}

void QkWindowWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !palette_ || !palette_->open) return;
  // In the workspace the workspace says which sub-window is active.
  if (qobject_cast<QMdiSubWindow*>(parentWidget())) return;
  if (isActiveWindow() && !palette_->suppressActivation) QkNoteActivationQk(palette_);
}

QWidget* QkPaletteWidgetQk(QkPalette* palette) {
  return palette && QkPaletteAliveQk(palette) ? palette->widget.data() : nullptr;
}

namespace {

// InfiniteMouseMovesQk: set while a jog or scrub gadget wants movement past the screen's edge.
bool gInfiniteMoves = false;

// The pointer can be moved: a real display, not the offscreen platform.
bool RealPointer() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

}  // namespace

QkCustomWidget::QkCustomWidget(QkItem* item, QWidget* parent) : QWidget(parent), item_(item) {
  setMouseTracking(true);
  // Whether input methods compose here is asked of inputMethodQuery (the text-entry switch).
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  tick_.setInterval(50);
  QObject::connect(&tick_, &QTimer::timeout, [this] {
    if (!item_) return;
    QkItemPriv* priv = QkItemPrivOf(item_);
    if (!priv->buttonDown) {
      tick_.stop();
      return;
    }
    ULONG q = (priv->movedWhileDown ? (ULONG)QK_QUAL_DRAG : 0u) | QkQualifierFromQt(QGuiApplication::keyboardModifiers());
    QkEvent e{};
    e.type = QK_EV_INTERNAL_HOOK;
    e.window = item_->palette;
    e.item = item_;
    e.code = QK_MSG_TICK;
    e.x = priv->lastMouseX;
    e.y = priv->lastMouseY;
    e.qualifier = q;
    QkLib().queue.push_back(e);
  });
}

void QkCustomWidget::paintEvent(QPaintEvent* event) {
  if (!item_) return;
  QkItemPriv* priv = QkItemPrivOf(item_);
  QPainter painter(this);
  painter.drawImage(event->rect(), priv->backing, event->rect());
}

void InfiniteMouseMovesQk(LONG on) { gInfiniteMoves = on != 0; }

void SetCursorPosQk(QkItem* item, LONG x, LONG y) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->widget || !RealPointer()) return;
  QCursor::setPos(priv->widget->mapToGlobal(QPoint(x, y)));
  priv->lastMouseX = x;
  priv->lastMouseY = y;
}

void QkCustomMouseQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier, LONG pressure) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !QkPaletteAliveQk(item->palette)) return;
  LONG dx = 0, dy = 0;
  bool known = priv->lastMouseX != INT32_MIN;
  switch (message) {
    case QK_MSG_PRESS:
      priv->buttonDown = true;
      priv->movedWhileDown = false;
      break;
    case QK_MSG_MOVE:
      if (known) dx = x - priv->lastMouseX, dy = y - priv->lastMouseY;
      if (priv->buttonDown) priv->movedWhileDown = true;
      break;
    case QK_MSG_RELEASE:
      if (known) dx = x - priv->lastMouseX, dy = y - priv->lastMouseY;
      break;
    default: break;
  }
  if (priv->movedWhileDown && (message == QK_MSG_MOVE || message == QK_MSG_RELEASE)) qualifier |= QK_QUAL_DRAG;
  if (message == QK_MSG_RELEASE) priv->buttonDown = false;
  // The first message after the pointer comes back in has no movement to report.
  priv->lastMouseX = message == QK_MSG_LEFT ? INT32_MIN : x;
  if (message != QK_MSG_LEFT) priv->lastMouseY = y;
  QkEvent e{};
  e.type = QK_EV_INTERNAL_HOOK;
  e.window = item->palette;
  e.item = item;
  e.code = message;
  e.x = x;
  e.y = y;
  e.value = (uintptr_t)(intptr_t)dx;
  e.number = dy;
  e.qualifier = qualifier;
  // The pressure of this moment travels with the message (result + 1; 0: none), so moves
  // that wait in the queue keep their own.
  if (message == QK_MSG_PRESS || message == QK_MSG_MOVE || message == QK_MSG_RELEASE)
    e.result = (intptr_t)(pressure >= 0 ? pressure : QkLib().env.penPressure) + 1;
  QkLib().queue.push_back(e);
}

namespace {

// A mouse event Qt made from the pen carries the pressure the tablet event before it left in
// the environment; a mouse's button is full pressure.
LONG PressureOf(const QMouseEvent* event) {
  const QInputDevice* device = event->device();
  const auto type = device ? device->type() : QInputDevice::DeviceType::Mouse;
  const bool pen = type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush ||
                   type == QInputDevice::DeviceType::Puck;
  return pen ? -1 : 65535;
}

}  // namespace

void QkCustomWidget::mousePressEvent(QMouseEvent* event) {
  if (!item_) return;
  QPoint at = event->position().toPoint();
  pressAt_ = at;
  warped_ = false;
  QkCustomMouseQk(item_, QK_MSG_PRESS, at.x(), at.y(), QkQualifierFromQt(event->modifiers()), PressureOf(event));
  tick_.start();
  // The window sees the click too, in its own coordinates.
  QkEvent e{};
  e.type = QK_EV_CLICK;
  e.window = item_->palette;
  e.x = item_->x + at.x();
  e.y = item_->y + at.y();
  e.qualifier = QkQualifierFromQt(event->modifiers());
  QkLib().queue.push_back(e);
}

void QkCustomWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!item_) return;
  QPoint at = event->position().toPoint();
  QkCustomMouseQk(item_, QK_MSG_PRESS, at.x(), at.y(), QkQualifierFromQt(event->modifiers()) | QK_QUAL_DOUBLE,
                  PressureOf(event));
  tick_.start();
}

void QkCustomWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!item_) return;
  QPoint at = event->position().toPoint();
  const bool held = (event->buttons() & Qt::LeftButton) && gInfiniteMoves && RealPointer();
  // The move that putting the pointer back made is not the user's.
  if (held && warped_ && at == pressAt_) {
    warped_ = false;
    return;
  }
  QkCustomMouseQk(item_, QK_MSG_MOVE, at.x(), at.y(), QkQualifierFromQt(event->modifiers()), PressureOf(event));
  if (held && at != pressAt_) {
    // Back to where the press began: the next move reports its own movement from there.
    QCursor::setPos(mapToGlobal(pressAt_));
    QkItemPriv* priv = QkItemPrivOf(item_);
    priv->lastMouseX = pressAt_.x();
    priv->lastMouseY = pressAt_.y();
    warped_ = true;
  }
}

void QkCustomWidget::mouseReleaseEvent(QMouseEvent* event) {
  tick_.stop();
  if (!item_) return;
  QPoint at = event->position().toPoint();
  QkCustomMouseQk(item_, QK_MSG_RELEASE, at.x(), at.y(), QkQualifierFromQt(event->modifiers()), PressureOf(event));
}

void QkCustomWidget::leaveEvent(QEvent*) {
  if (item_) QkCustomMouseQk(item_, QK_MSG_LEFT, 0, 0, 0);
}

void QkCustomWidget::inputMethodEvent(QInputMethodEvent* event) {
  QkState& s = QkLib();
  s.env.textComposing = event->preeditString().isEmpty() ? 0 : 1;
  // One key a character, to the main callback as the canvas's typed keys go.
  for (uint c : event->commitString().toUcs4()) {
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
    QkEvent e{};
    e.type = QK_EV_KEY;
    e.value = (uintptr_t)c;
    e.code = (LONG)c;
    s.queue.push_back(e);
  }
  event->accept();
}

QVariant QkCustomWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return QVariant(item_ != nullptr && QkLib().env.textEntry != 0);
    case Qt::ImCursorRectangle: {
      // The candidate window opens by the last place the pointer pressed (the text cursor).
      const QkItemPriv* priv = item_ ? QkItemPrivOf(item_) : nullptr;
      const bool known = priv && priv->lastMouseX != INT32_MIN;
      return QVariant(QRect(known ? priv->lastMouseX : 0, known ? priv->lastMouseY - 16 : 0, 1, 16));
    }
    case Qt::ImHints: return QVariant((int)(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase));
    default: return QWidget::inputMethodQuery(query);
  }
}

void QkCustomWidget::keyPressEvent(QKeyEvent* event) {
  if (item_) {
    QkEvent e{};
    e.type = QK_EV_INTERNAL_HOOK;
    e.window = item_->palette;
    e.item = item_;
    e.code = QK_MSG_KEY;
    QString text = event->text();
    e.number = text.isEmpty() ? 0 : text.at(0).unicode();
    LONG special = QkKeyCodeFromQt(event->key());
    e.result = special ? special : (intptr_t)e.number;
    e.qualifier = QkQualifierFromQt(event->modifiers());
    QkLib().queue.push_back(e);
  }
  // The window reports the key as well.
  event->ignore();
}

// ---------------------------------------------------------------------------------------
// Driving
// ---------------------------------------------------------------------------------------

void QkSimulateInputMethodQk(QkItem* item, const char* preedit, const char* commit) {
  QWidget* w = item ? QkItemPrivOf(item)->widget.data() : nullptr;
  if (!w) return;
  QInputMethodEvent event(QString::fromUtf8(preedit ? preedit : ""), {});
  if (commit) event.setCommitString(QString::fromUtf8(commit));
  QCoreApplication::sendEvent(w, &event);
}

intptr_t QkSimulateHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier) {
  if (!item || !QkPaletteAliveQk(item->palette)) return 0;
  QkCurrentPaletteScope scope(item->palette);
  return QkSendHookQk(item, message, x, y, qualifier);
}

LONG QueuedMouseMessagesQk() {
  LONG n = 0;
  for (const QkEvent& e : QkLib().queue)
    if (e.type == QK_EV_INTERNAL_HOOK && (e.code == QK_MSG_PRESS || e.code == QK_MSG_MOVE || e.code == QK_MSG_RELEASE))
      ++n;
  return n;
}

void QkSimulateMouseQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier) {
  QkCustomMouseQk(item, message, x, y, qualifier);
}

void QkSimulateGadgetQk(QkPalette* palette, LONG id, double value, ULONG qualifier) {
  if (!palette || !QkPaletteAliveQk(palette)) return;
  QkItem* item = nullptr;
  for (QkItem* it : palette->items)
    if (it->id == id) item = it;
  if (item) {
    item->value = value;
    item->intValue = (LONG)value;
    bool state = item->kind == QK_GK_RADIO || item->kind == QK_GK_TOGGLE || item->kind == QK_GK_CHECKBOX;
    if (state && value != 0.0) QkReleaseOthersInSetQk(item);
    QkSyncGadgetWidgetQk(item);
    if (state) QkApplyDependenciesQk(palette);
  }
  QkEvent e{};
  e.type = QK_EV_GADGET;
  e.window = palette;
  e.item = item;
  e.code = id;
  e.number = value;
  e.value = (uintptr_t)(intptr_t)value;
  e.qualifier = qualifier;
  QkDeliverToPaletteQk(palette, &e);
}

const char* QkGadgetLabelQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  return priv ? priv->label.c_str() : nullptr;
}

ULONG QkGadgetLastMouseQk(QkItem* item, UWORD* message, LONG* x, LONG* y, ULONG* qualifier) {
  QkItemPriv* priv = item ? QkItemPrivOf(item) : nullptr;
  if (!priv) return 0;
  if (message) *message = priv->lastDeliveredMessage;
  if (x) *x = priv->lastDeliveredX;
  if (y) *y = priv->lastDeliveredY;
  if (qualifier) *qualifier = priv->lastDeliveredQualifier;
  return priv->mouseDelivered;
}

int QkGadgetShownQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  return priv && !QkItemHiddenQk(priv) ? 1 : 0;
}

const char* QkPaletteTitleQk(QkPalette* palette) {
  return PaletteOpenQk(palette) ? palette->title.c_str() : "";
}

const char* QkGroupTitleQk(QkPalette* palette, LONG groupId) {
  if (!PaletteOpenQk(palette)) return "";
  for (const QkGroup& g : palette->groups)
    if (g.id == groupId) return g.title.c_str();
  return "";
}

LONG QkGadgetPixelQk(QkItem* item, LONG x, LONG y) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || priv->backing.isNull() || x < 0 || y < 0 || x >= priv->backing.width() || y >= priv->backing.height())
    return -1;
  return (LONG)(priv->backing.pixel(x, y) & 0xFFFFFF);
}

ULONG QkPaletteWindowIdQk(QkPalette* palette) {
  QWidget* w = QkPaletteWidgetQk(palette);
  return w && w->isVisible() ? (ULONG)w->winId() : 0;
}

int QkSavePaletteImageQk(QkPalette* palette, const char* pngPath) {
  QWidget* w = QkPaletteWidgetQk(palette);
  if (!w || !pngPath) return 0;
  QPixmap picture;
  if (QkOnRealDisplayQk()) {
    // What the screen shows, the window manager's frame included.
    w->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A document window in the workspace: its sub-window, where it stands on the screen.
    QWidget* outer = OuterWidget(palette);
    const QRect frame = outer != w ? QRect(outer->mapToGlobal(QPoint(0, 0)), outer->size()) : QkScreenFrameQk(w);
    if (QScreen* screen = w->screen()) picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  } else {
    picture = w->grab();
  }
  return !picture.isNull() && picture.save(QString::fromUtf8(pngPath), "PNG") ? 1 : 0;
}

LONG QkWindowScreenPixelQk(ULONG windowId, LONG x, LONG y) {
  if (!QkOnRealDisplayQk() || !windowId) return -1;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return -1;
  const QImage one = screen->grabWindow((WId)windowId, x, y, 1, 1).toImage();
  return one.isNull() ? -1 : (LONG)(one.pixel(0, 0) & 0xFFFFFF);
}

int QkGadgetScreenPointQk(QkItem* item, LONG x, LONG y, LONG* screenX, LONG* screenY) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->widget || !QkOnRealDisplayQk() || !priv->widget->isVisible()) return 0;
  const QPoint at = priv->widget->mapToGlobal(QPoint(x, y));
  *screenX = at.x();
  *screenY = at.y();
  return 1;
}

LONG QkGadgetScreenPixelQk(QkItem* item, LONG x, LONG y) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->widget || !QkOnRealDisplayQk() || !priv->widget->isVisible()) return -1;
  const QPoint at = priv->widget->mapToGlobal(QPoint(x, y));
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return -1;
  // The root window's copy: what the screen shows there, whichever window is on top.
  const QRect g = screen->geometry();
  const QImage one = screen->grabWindow(0, at.x() - g.x(), at.y() - g.y(), 1, 1).toImage();
  return one.isNull() ? -1 : (LONG)(one.pixel(0, 0) & 0xFFFFFF);
}
