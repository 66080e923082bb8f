// Palettes: building them from groups and gadgets, showing them (document windows, modal
// dialogs, floating palettes, bars), current-palette bookkeeping and closing.
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>

#include "qk_internal.h"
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

const LONG kGap = 4;
const LONG kDefaultMargin = 6;

QColor ColorOfPen(ULONG pen) {
  ULONG rgb = (pen & QK_PEN_RGB) ? (pen & 0xFFFFFF) : QkLib().env.colorTable[pen & 31];
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void DefaultItemSize(QkItem* item, const QkItemPriv* priv) {
  if (item->width > 0 && item->height > 0) return;
  QFontMetrics fm(QApplication::font());
  LONG textWidth = fm.horizontalAdvance(QString::fromUtf8(priv->label.c_str()));
  switch (item->kind) {
    case QK_GK_STATIC: item->width = std::max<LONG>(textWidth, 8); item->height = fm.height(); break;
    case QK_GK_BUTTON: item->width = std::max<LONG>(textWidth + 24, 72); item->height = 24; break;
    default: item->width = std::max<LONG>(textWidth + 24, 64); item->height = 22; break;
  }
}

QkItem* FindInGroup(QkGroup& group, LONG id) {
  for (QkItem* it : group.items)
    if (it->id == id) return it;
  return nullptr;
}

// Places a box of size (w, h) against a reference box by a position code.
void PlaceAgainst(LONG position, LONG rx, LONG ry, LONG rw, LONG rh, LONG w, LONG h, LONG* x, LONG* y) {
  switch (position) {
    case QK_POS_RIGHT_OF: *x = rx + rw + kGap; *y = ry; break;
    case QK_POS_LEFT_OF: *x = rx - w - kGap; *y = ry; break;
    case QK_POS_ABOVE: *x = rx; *y = ry - h - kGap; break;
    case QK_POS_BELOW: *x = rx; *y = ry + rh + kGap; break;
    default: *x = 0; *y = 0; break;
  }
}

void LayoutGroup(QkGroup& group) {
  for (size_t i = 0; i < group.items.size(); ++i) {
    QkItem* item = group.items[i];
    QkItemPriv* priv = QkItemPrivOf(item);
    DefaultItemSize(item, priv);
    if (i == 0 || priv->position == QK_POS_FIRST) {
      item->x = 0;
      item->y = 0;
      if (i > 0) item->y = group.items[i - 1]->y + group.items[i - 1]->height + kGap;
      continue;
    }
    QkItem* ref = nullptr;
    if (priv->reference == QK_REF_PREVIOUS) ref = group.items[i - 1];
    else if (priv->reference == QK_REF_BEFORE_PREVIOUS) ref = i >= 2 ? group.items[i - 2] : group.items[i - 1];
    else ref = FindInGroup(group, priv->reference);
    if (!ref) ref = group.items[i - 1];
    PlaceAgainst(priv->position, ref->x, ref->y, ref->width, ref->height, item->width, item->height, &item->x, &item->y);
  }
  LONG minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (QkItem* it : group.items) {
    minX = std::min(minX, it->x);
    minY = std::min(minY, it->y);
  }
  for (QkItem* it : group.items) {
    it->x -= minX;
    it->y -= minY;
    maxX = std::max(maxX, it->x + it->width);
    maxY = std::max(maxY, it->y + it->height);
  }
  group.width = maxX;
  group.height = maxY;
}

void LayoutPalette(QkPalette* p, LONG margin) {
  LONG y = margin, width = 0;
  for (QkGroup& g : p->groups) {
    LayoutGroup(g);
    g.x = margin;
    g.y = y;
    y += g.height + (g.title.empty() ? 0 : 0) + kGap;
    width = std::max(width, g.width);
    for (QkItem* it : g.items) {
      it->x += g.x;
      it->y += g.y;
    }
  }
  if (!p->groups.empty()) y -= kGap;
  p->width = width + 2 * margin;
  p->height = y + margin;
}

intptr_t SendHook(QkItem* item, UWORD message, LONG x = 0, LONG y = 0, ULONG qualifier = 0) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->hook) return 0;
  QkHookMessage m{};
  m.message = message;
  m.item = item;
  m.x = x;
  m.y = y;
  m.qualifier = qualifier;
  return priv->hook(&m);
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
    delete p->widget.data();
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
    QkCurrentPaletteScope scope(palette);
    SendHook(item, (UWORD)event->code, event->x, event->y, event->qualifier);
    return;
  }
  // A palette's callback works on its own gadgets unless it says otherwise.
  QkCurrentPaletteScope scope(palette);
  if (palette->callback) event->result = palette->callback(event);
  else if (event->type == QK_EV_CLOSE_REQUEST) ClosePaletteQk(palette);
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

QkItem* AddGadgetQk(LONG id, LONG position, LONG reference, LONG kind, LONG labelStyle, const char* label,
                    const TagItem* tags) {
  QkState& s = QkLib();
  if (!s.building) return nullptr;
  if (!s.buildingGroup) InitGroupQk();
  auto* item = new QkItem{};
  auto* priv = new QkItemPriv{};
  item->priv = priv;
  priv->item = item;
  item->id = id;
  item->kind = kind;
  item->palette = s.building;
  priv->position = position;
  priv->reference = reference;
  priv->labelStyle = labelStyle;
  priv->label = QkTextQk(label);
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_WIDTH: item->width = (LONG)t->ti_Data; break;
      case QK_TAG_HEIGHT: item->height = (LONG)t->ti_Data; break;
      case QK_TAG_HOOK: priv->hook = reinterpret_cast<QkHook>(t->ti_Data); break;
      case QK_TAG_CURSOR: priv->cursor = (LONG)t->ti_Data; break;
      case QK_TAG_USER_DATA: item->userData = reinterpret_cast<void*>(t->ti_Data); break;
      default: break;
    }
  }
  s.buildingGroup->items.push_back(item);
  s.building->items.push_back(item);
  return item;
}

void EndGroupQk(LONG groupId, LONG position, LONG reference, const char* title, const TagItem*) {
  QkState& s = QkLib();
  if (!s.buildingGroup) return;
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
  LONG kind = QK_WIN_FLOATING, margin = kDefaultMargin;
  ULONG style = 0;
  LONG x = INT32_MIN, y = INT32_MIN;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_WINDOW_KIND: kind = (LONG)t->ti_Data; break;
      case QK_TAG_WINDOW_STYLE: style = (ULONG)t->ti_Data; break;
      case QK_TAG_X: x = (LONG)t->ti_Data; break;
      case QK_TAG_Y: y = (LONG)t->ti_Data; break;
      case QK_TAG_MARGIN: margin = (LONG)t->ti_Data; break;
      default: break;
    }
  }
  p->kind = kind;
  p->style = style;
  LayoutPalette(p, margin);

  Qt::WindowFlags flags = Qt::Window;
  if (kind == QK_WIN_FLOATING || kind == QK_WIN_BAR) flags = Qt::Tool;
  if (kind == QK_WIN_MODAL) flags = Qt::Dialog;
  if (style & QK_STYLE_BORDERLESS) flags |= Qt::FramelessWindowHint;
  auto* w = new QkWindowWidget(p, flags);
  p->widget = w;
  w->setWindowTitle(QString::fromUtf8(p->title.c_str()));
  w->setFixedSize(std::max<LONG>(p->width, 1), std::max<LONG>(p->height, 1));
  if (kind == QK_WIN_MODAL) w->setWindowModality(Qt::ApplicationModal);
  if (x == INT32_MIN || y == INT32_MIN) {
    LONG sw = 0, sh = 0;
    GetDisplayFormatQk(&sw, &sh, nullptr);
    x = std::max<LONG>(0, (sw - p->width) / 2);
    y = std::max<LONG>(0, (sh - p->height) / 2);
  }
  w->move(x, y);

  QColor background = ColorOfPen(13);
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    if (item->kind == QK_GK_CUSTOM) {
      auto* cw = new QkCustomWidget(item, w);
      priv->widget = cw;
      cw->setGeometry(item->x, item->y, item->width, item->height);
      priv->backing = QImage(std::max<LONG>(item->width, 1), std::max<LONG>(item->height, 1), QImage::Format_RGB32);
      priv->backing.fill(background);
    } else if (item->kind == QK_GK_BUTTON) {
      auto* b = new QPushButton(QString::fromUtf8(priv->label.c_str()), w);
      b->setGeometry(item->x, item->y, item->width, item->height);
      b->setAutoDefault(false);
      QObject::connect(b, &QPushButton::clicked, [item] {
        QkEvent e{};
        e.type = QK_EV_GADGET;
        e.window = item->palette;
        e.item = item;
        e.code = item->id;
        e.qualifier = QK_QUAL_RELEASED;
        QkLib().queue.push_back(e);
      });
      priv->widget = b;
    } else if (item->kind == QK_GK_STATIC) {
      auto* l = new QLabel(QString::fromUtf8(priv->label.c_str()), w);
      l->setGeometry(item->x, item->y, item->width, item->height);
      priv->widget = l;
    }
  }
  p->open = true;
  s.current = p;
  for (QkItem* item : p->items) {
    if (item->kind != QK_GK_CUSTOM) continue;
    SendHook(item, QK_MSG_CREATE);
    SendHook(item, QK_MSG_RESIZE);
  }
  w->show();
  for (QkItem* item : p->items)
    if (item->kind == QK_GK_CUSTOM) SendHook(item, QK_MSG_DRAW);
  if (!QkDrivenQk()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  uint64_t serial = SerialOf(p);
  QkEvent shown{};
  shown.type = QK_EV_SHOWN;
  shown.window = p;
  if (p->callback) p->callback(&shown);
  if (AliveSerial(serial)) QkNotifyPaletteWatchQk(p, QK_EV_SHOWN);
  if (kind != QK_WIN_MODAL) return 1;

  // A modal dialog runs the loop (events, jobs) until its callback closes it.
  s.env.modalResult = 0;
  ++s.env.modalDepth;
  while (AliveSerial(serial)) {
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
  --s.env.modalDepth;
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
      SendHook(item, QK_MSG_FREE_BITMAPS);
      SendHook(item, QK_MSG_DESTROY);
    }
  }
  p->open = false;
  DestroyPalette(p);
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
  if (item->kind == QK_GK_CUSTOM) SendHook(item, QK_MSG_REDRAW);
  if (QkItemPriv* priv = QkItemPrivOf(item); priv && priv->widget) priv->widget->update();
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
    QkFileSpec spec = MakeFileSpecQk(url.toLocalFile().toUtf8().constData());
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

void QkWindowWidget::keyPressEvent(QKeyEvent* event) {
  if (!palette_) return;
  QkEvent e{};
  e.qualifier = QkQualifierFromQt(event->modifiers());
  if (palette_->kind == QK_WIN_MODAL && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    e.type = QK_EV_KEY_COMMAND;
    e.code = 501;
    e.window = palette_;
  } else if (palette_->kind == QK_WIN_MODAL && event->key() == Qt::Key_Escape) {
    e.type = QK_EV_KEY_COMMAND;
    e.code = 502;
    e.window = palette_;
  } else {
    QString text = event->text();
    e.type = QK_EV_KEY;
    e.value = text.isEmpty() ? 0 : (uintptr_t)text.at(0).unicode();
    e.code = (LONG)e.value;
  }
  QkLib().queue.push_back(e);
}

void QkWindowWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ColorOfPen(13));
}

QkCustomWidget::QkCustomWidget(QkItem* item, QWidget* parent) : QWidget(parent), item_(item) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void QkCustomWidget::paintEvent(QPaintEvent* event) {
  if (!item_) return;
  QkItemPriv* priv = QkItemPrivOf(item_);
  QPainter painter(this);
  painter.drawImage(event->rect(), priv->backing, event->rect());
}

void QkCustomWidget::queueHook(UWORD message, const QPoint& at, Qt::KeyboardModifiers mods) {
  if (!item_) return;
  QkEvent e{};
  e.type = QK_EV_INTERNAL_HOOK;
  e.window = item_->palette;
  e.item = item_;
  e.code = message;
  e.x = at.x();
  e.y = at.y();
  e.qualifier = QkQualifierFromQt(mods);
  QkLib().queue.push_back(e);
}

void QkCustomWidget::mousePressEvent(QMouseEvent* event) {
  if (!item_) return;
  queueHook(QK_MSG_PRESS, event->position().toPoint(), event->modifiers());
  // The window sees the click too, in its own coordinates.
  QkEvent e{};
  e.type = QK_EV_CLICK;
  e.window = item_->palette;
  e.x = item_->x + (LONG)event->position().x();
  e.y = item_->y + (LONG)event->position().y();
  e.qualifier = QkQualifierFromQt(event->modifiers());
  QkLib().queue.push_back(e);
}

void QkCustomWidget::mouseMoveEvent(QMouseEvent* event) {
  queueHook(QK_MSG_MOVE, event->position().toPoint(), event->modifiers());
}

void QkCustomWidget::mouseReleaseEvent(QMouseEvent* event) {
  queueHook(QK_MSG_RELEASE, event->position().toPoint(), event->modifiers());
}

void QkCustomWidget::leaveEvent(QEvent*) { queueHook(QK_MSG_LEFT, QPoint(), Qt::NoModifier); }

// ---------------------------------------------------------------------------------------
// Driving
// ---------------------------------------------------------------------------------------

intptr_t QkSimulateHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier) {
  if (!item || !QkPaletteAliveQk(item->palette)) return 0;
  QkCurrentPaletteScope scope(item->palette);
  return SendHook(item, message, x, y, qualifier);
}

void QkSimulateGadgetQk(QkPalette* palette, LONG id, double value, ULONG qualifier) {
  if (!palette || !QkPaletteAliveQk(palette)) return;
  QkItem* item = nullptr;
  for (QkItem* it : palette->items)
    if (it->id == id) item = it;
  if (item) {
    item->value = value;
    item->intValue = (LONG)value;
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

LONG QkGadgetPixelQk(QkItem* item, LONG x, LONG y) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || priv->backing.isNull() || x < 0 || y < 0 || x >= priv->backing.width() || y >= priv->backing.height())
    return -1;
  return (LONG)(priv->backing.pixel(x, y) & 0xFFFFFF);
}
