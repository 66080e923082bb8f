// The relative layout of palettes: gadget sizes, gadgets placed against their references
// inside a group, groups placed against each other, margins, and the growth of a resized
// window handed to the gadgets that take it.
#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <climits>

#include "qk_internal.h"
#include "qk_widgets.h"

namespace {

const LONG kGap = 4;
const LONG kGroupGap = 6;
const LONG kStandardHeight = 22;

QFontMetrics Metrics() { return QFontMetrics(QApplication::font()); }

LONG TextWidth(const std::string& text) {
  QFontMetrics fm = Metrics();
  // A label may run over several lines; the widest line counts.
  QRect r = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(text.c_str()));
  return r.width();
}

LONG TextHeight(const std::string& text) {
  QFontMetrics fm = Metrics();
  if (text.empty()) return fm.height();
  QRect r = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(text.c_str()));
  return std::max<LONG>(r.height(), fm.height());
}

LONG ImageWidth(const QkItemPriv* priv, LONG fallback) { return priv->images[0] ? priv->images[0]->width : fallback; }
LONG ImageHeight(const QkItemPriv* priv, LONG fallback) { return priv->images[0] ? priv->images[0]->height : fallback; }

// Gadgets whose label is drawn beside them rather than on them.
bool HasSideLabel(const QkItem* item) {
  switch (item->kind) {
    case QK_GK_POPUP:
    case QK_GK_TEXT:
    case QK_GK_INTEGER:
    case QK_GK_REAL:
    case QK_GK_SLIDER:
      return true;
    default:
      return false;
  }
}

// The control's own size when the builder gave none.
void ControlSize(QkItem* item, QkItemPriv* priv) {
  LONG avg = AverageCharWidthQk();
  LONG w = 0, h = kStandardHeight;
  LONG textWidth = TextWidth(priv->label);
  switch (item->kind) {
    case QK_GK_STATIC: w = std::max<LONG>(textWidth, 8); h = TextHeight(priv->label); break;
    case QK_GK_BUTTON:
      w = priv->charsWide > 0 ? priv->charsWide * avg + 12 : std::max<LONG>(textWidth + 24, 72);
      h = 24;
      break;
    case QK_GK_TOGGLE:
      if (priv->images[0]) {
        w = ImageWidth(priv, 27);
        h = ImageHeight(priv, 27);
      } else {
        w = priv->charsWide > 0 ? priv->charsWide * avg + 12 : std::max<LONG>(textWidth + 16, 24);
        h = 22;
      }
      break;
    case QK_GK_CHECKBOX:
    case QK_GK_RADIO: w = textWidth + 24; h = 20; break;
    case QK_GK_POPUP: {
      LONG longest = 0;
      for (auto& s : priv->items) longest = std::max(longest, TextWidth(s));
      w = priv->charsWide > 0 ? priv->charsWide * avg + 28 : std::max<LONG>(longest + 36, 15 * avg + 28);
      break;
    }
    case QK_GK_TEXT: w = (priv->charsWide > 0 ? priv->charsWide : 12) * avg + 10; break;
    case QK_GK_INTEGER:
    case QK_GK_REAL: w = (priv->charsWide > 0 ? priv->charsWide : 6) * avg + 10; break;
    case QK_GK_MENU_BUTTON: w = 16; h = 16; break;
    case QK_GK_SLIDER: w = priv->charsWide > 0 ? priv->charsWide * avg : 120; h = 20; break;
    case QK_GK_IMAGE_BUTTON: w = ImageWidth(priv, 27); h = ImageHeight(priv, 27); break;
    case QK_GK_HSCROLL: w = 100; h = 16; break;
    case QK_GK_VSCROLL: w = 16; h = 100; break;
    case QK_GK_SIZER: w = 100; h = 6; break;
    case QK_GK_CUSTOM:
    default: w = kStandardHeight; h = kStandardHeight; break;
  }
  if (!priv->explicitWidth) item->width = w;
  if (!priv->explicitHeight) item->height = h;
}

// The gadget's whole box, label included.
void BoxSize(QkItem* item, QkItemPriv* priv) {
  priv->labelWidth = priv->labelHeight = 0;
  if (QkItemHiddenQk(priv)) {
    priv->boxW = priv->boxH = 0;
    return;
  }
  priv->boxW = item->width;
  priv->boxH = item->height;
  if (!HasSideLabel(item) || priv->label.empty()) return;
  if (priv->labelStyle == 1) {
    // Label above the control.
    priv->labelHeight = TextHeight(priv->label) + 2;
    priv->boxW = std::max<LONG>(item->width, TextWidth(priv->label));
    priv->boxH = item->height + priv->labelHeight;
  } else {
    priv->labelWidth = TextWidth(priv->label) + 6;
    priv->boxW = item->width + priv->labelWidth;
    priv->boxH = std::max<LONG>(item->height, TextHeight(priv->label));
  }
}

// The gap between a box and the reference it is placed against.
LONG GapBetween(const QkItemPriv* priv, const QkItemPriv* ref) {
  // A hidden gadget sits where its reference ends; what is placed against it keeps its gap.
  if (QkItemHiddenQk(priv)) return 0;
  LONG gap = priv->gapBefore != INT32_MIN ? priv->gapBefore : (ref && ref->gapAfter != INT32_MIN ? ref->gapAfter : kGap);
  return gap < 0 ? 0 : gap;  // -1 abuts in one row
}

struct Box {
  LONG x, y, w, h;
};

void Place(LONG position, const Box& ref, LONG w, LONG h, LONG gap, LONG* x, LONG* y) {
  switch (position) {
    case QK_POS_RIGHT_OF: *x = ref.x + ref.w + gap; *y = ref.y; break;
    case QK_POS_LEFT_OF: *x = ref.x - w - gap; *y = ref.y; break;
    case QK_POS_ABOVE: *x = ref.x; *y = ref.y - h - gap; break;
    case QK_POS_BELOW: *x = ref.x; *y = ref.y + ref.h + gap; break;
    default: *x = ref.x; *y = ref.y; break;
  }
}

void LayoutGroup(QkGroup& group) {
  LONG bottom = 0;  // below every box placed so far
  bool any = false;
  for (size_t i = 0; i < group.items.size(); ++i) {
    QkItem* item = group.items[i];
    QkItemPriv* priv = QkItemPrivOf(item);
    if (i == 0 || priv->position == QK_POS_FIRST) {
      priv->boxX = 0;
      priv->boxY = any ? bottom + kGap : 0;
    } else {
      QkItem* ref = nullptr;
      if (priv->reference == QK_REF_PREVIOUS) ref = group.items[i - 1];
      else if (priv->reference == QK_REF_BEFORE_PREVIOUS) ref = group.items[i >= 2 ? i - 2 : i - 1];
      else
        for (size_t k = 0; k < i; ++k)
          if (group.items[k]->id == priv->reference) ref = group.items[k];
      if (!ref) ref = group.items[i - 1];
      QkItemPriv* rp = QkItemPrivOf(ref);
      Box rb{rp->boxX, rp->boxY, rp->boxW, rp->boxH};
      if (priv->inPlaceOf) {
        priv->boxX = rb.x;
        priv->boxY = rb.y;
      } else {
        Place(priv->position, rb, priv->boxW, priv->boxH, GapBetween(priv, rp), &priv->boxX, &priv->boxY);
        // Fields in a column line up by their controls, whatever their labels' widths.
        if ((priv->position == QK_POS_BELOW || priv->position == QK_POS_ABOVE) && (priv->labelWidth || rp->labelWidth))
          priv->boxX = rb.x + rp->labelWidth - priv->labelWidth;
      }
    }
    if (!QkItemHiddenQk(priv)) {
      bottom = any ? std::max(bottom, priv->boxY + priv->boxH) : priv->boxY + priv->boxH;
      any = true;
    }
  }
  // Boxes placed left of or above their reference may lie at negative places.
  LONG minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
  for (QkItem* it : group.items) {
    QkItemPriv* p = QkItemPrivOf(it);
    if (QkItemHiddenQk(p)) continue;
    minX = std::min(minX, p->boxX);
    minY = std::min(minY, p->boxY);
  }
  if (minX == INT32_MAX) minX = minY = 0;
  for (QkItem* it : group.items) {
    QkItemPriv* p = QkItemPrivOf(it);
    p->boxX -= minX;
    p->boxY -= minY;
    if (QkItemHiddenQk(p)) continue;
    maxX = std::max(maxX, p->boxX + p->boxW);
    maxY = std::max(maxY, p->boxY + p->boxH);
  }
  group.width = maxX;
  group.height = maxY;
}

bool GroupHidden(const QkGroup& g) {
  for (QkItem* it : g.items)
    if (!QkItemHiddenQk(QkItemPrivOf(it))) return false;
  return true;
}

LONG TitleHeight(const QkGroup& g) { return g.title.empty() ? 0 : Metrics().height() + 4; }

}  // namespace

LONG StandardGadgetHeightQk() { return kStandardHeight; }

LONG AverageCharWidthQk() {
  if (!QCoreApplication::instance()) return 7;
  return std::max(1, Metrics().averageCharWidth());
}

LONG AverageCharHeightQk() {
  if (!QCoreApplication::instance()) return 14;
  return std::max(1, Metrics().height());
}

void QkLayoutPaletteQk(QkPalette* p) {
  // Hooks may set their own size first.
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    if (item->kind == QK_GK_CUSTOM && (!priv->explicitWidth || !priv->explicitHeight)) {
      if (!priv->explicitWidth && item->width <= 0) item->width = kStandardHeight;
      if (!priv->explicitHeight && item->height <= 0) item->height = kStandardHeight;
      QkSendHookQk(item, QK_MSG_LAYOUT, 0, 0, 0, 0, 0, 0, 1);
      priv->explicitWidth = priv->explicitWidth || item->width > 0;
      priv->explicitHeight = priv->explicitHeight || item->height > 0;
    }
  }
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    // A laid-out window that grew lays out from the gadgets' own sizes again.
    if (priv->growX && priv->baseWidth > 0) item->width = priv->baseWidth;
    if (priv->growY && priv->baseHeight > 0) item->height = priv->baseHeight;
    ControlSize(item, priv);
    BoxSize(item, priv);
    priv->baseWidth = item->width;
    priv->baseHeight = item->height;
  }
  std::vector<Box> boxes(p->groups.size());
  LONG bottom = 0;
  bool any = false;
  for (size_t i = 0; i < p->groups.size(); ++i) {
    QkGroup& g = p->groups[i];
    LayoutGroup(g);
    bool hidden = GroupHidden(g);
    LONG w = hidden ? 0 : g.width + 2 * g.margin;
    LONG h = hidden ? 0 : g.height + 2 * g.margin + TitleHeight(g);
    if (!hidden && !g.title.empty()) w = std::max<LONG>(w, TextWidth(g.title) + 16);
    LONG x = 0, y = 0;
    if (i == 0 || g.position == QK_POS_FIRST) {
      y = any ? bottom + kGroupGap : 0;
    } else {
      size_t r = i - 1;
      if (g.reference == QK_REF_BEFORE_PREVIOUS && i >= 2) r = i - 2;
      else if (g.reference > 0 || (g.reference == 0 && g.position != QK_POS_FIRST))
        for (size_t k = 0; k < i; ++k)
          if (p->groups[k].id == g.reference) r = k;
      LONG gap = (hidden || boxes[r].w == 0) ? 0 : kGroupGap;
      Place(g.position, boxes[r], w, h, gap, &x, &y);
    }
    boxes[i] = {x, y, w, h};
    if (!hidden) {
      bottom = any ? std::max(bottom, y + h) : y + h;
      any = true;
    }
  }
  LONG minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].w == 0 && boxes[i].h == 0) continue;
    minX = std::min(minX, boxes[i].x);
    minY = std::min(minY, boxes[i].y);
  }
  if (minX == INT32_MAX) minX = minY = 0;
  LONG m = p->margin;
  for (size_t i = 0; i < p->groups.size(); ++i) {
    QkGroup& g = p->groups[i];
    g.x = boxes[i].x - minX + m;
    g.y = boxes[i].y - minY + m;
    if (boxes[i].w || boxes[i].h) {
      maxX = std::max(maxX, g.x + boxes[i].w);
      maxY = std::max(maxY, g.y + boxes[i].h);
    }
    LONG ox = g.x + g.margin, oy = g.y + g.margin + TitleHeight(g);
    for (QkItem* it : g.items) {
      QkItemPriv* pr = QkItemPrivOf(it);
      pr->boxX += ox;
      pr->boxY += oy;
      if (pr->labelHeight) {
        it->x = pr->boxX;
        it->y = pr->boxY + pr->labelHeight;
      } else {
        it->x = pr->boxX + pr->labelWidth;
        it->y = pr->boxY + (pr->boxH - it->height) / 2;
        if (QkItemHiddenQk(pr)) it->y = pr->boxY;
      }
    }
  }
  p->naturalWidth = std::max<LONG>(maxX + m, 1);
  p->naturalHeight = std::max<LONG>(maxY + m, 1);
  p->width = p->naturalWidth;
  p->height = p->naturalHeight;
}

void QkPlaceGadgetsQk(QkPalette* p, LONG width, LONG height) {
  const LONG bar = 16;
  LONG dw = width - p->naturalWidth - (p->vScroll ? bar : 0);
  LONG dh = height - p->naturalHeight - (p->hScroll ? bar : 0);
  p->width = width;
  p->height = height;
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    LONG w = priv->baseWidth, h = priv->baseHeight;
    if (priv->growX) w = std::max<LONG>(1, priv->baseWidth + dw * priv->growX / 100);
    if (priv->growY) h = std::max<LONG>(1, priv->baseHeight + dh * priv->growY / 100);
    bool resized = item->kind == QK_GK_CUSTOM && (w != priv->backing.width() || h != priv->backing.height());
    item->width = w;
    item->height = h;
    if (priv->widget) priv->widget->setGeometry(item->x, item->y, item->width, item->height);
    if (priv->labelWidget) {
      if (priv->labelHeight)
        priv->labelWidget->setGeometry(priv->boxX, priv->boxY, priv->boxW, priv->labelHeight);
      else
        priv->labelWidget->setGeometry(priv->boxX, priv->boxY, priv->labelWidth, priv->boxH);
    }
    if (item->kind == QK_GK_CUSTOM && resized && p->open) {
      QImage fresh(std::max<LONG>(w, 1), std::max<LONG>(h, 1), QImage::Format_RGB32);
      ULONG rgb = QkLib().env.colorTable[13];
      fresh.fill(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
      priv->backing = fresh;
      QkCurrentPaletteScope scope(p);
      QkSendHookQk(item, QK_MSG_RESIZE, 0, 0, 0);
      QkSendHookQk(item, QK_MSG_DRAW, 0, 0, 0);
    }
  }
  if (p->hScroll) p->hScroll->setGeometry(0, height - bar, width - (p->vScroll ? bar : 0), bar);
  if (p->vScroll) p->vScroll->setGeometry(width - bar, 0, bar, height - (p->hScroll ? bar : 0));
}
