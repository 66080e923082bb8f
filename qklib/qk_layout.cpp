// The relative layout of palettes: gadget sizes, gadgets placed against their references
// inside a group, groups placed against each other, margins, and the growth of a resized
// window handed to the gadgets that take it.
//
// Sizes, spacing, margins and the frames of titled groups come from the platform style, the
// way Qt's own layouts take them: each standard gadget is as large as its Qt widget needs to
// show its text, fields in a column share one label column, gadgets in a row line up on their
// middles (and so on their text baselines), and titled groups stacked in one column take one
// width.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <numeric>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"

namespace {

// Used only when no Qt application exists to ask.
const LONG kFallbackSpacing = 6;
const LONG kFallbackHeight = 22;
const LONG kStandardBarWidth = 100;  // a field's range bar without a width of its own
// What a window manager's title bar takes besides the title: the window's menu and buttons.
const LONG kTitleButtonsWidth = 112;

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QFontMetrics Metrics() { return QFontMetrics(QApplication::font()); }

// Widgets that are never shown: their size hints are the platform style's sizes.
struct Probes {
  QPushButton button;
  QCheckBox check;
  QRadioButton radio;
  QComboBox combo;
  QLineEdit edit;
  QLabel label;
  QGroupBox group;
  QSlider slider{Qt::Horizontal};
};

Probes* P() {
  static Probes* probes = nullptr;
  if (!probes && HaveWidgets()) probes = new Probes();
  return probes;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

LONG TextWidth(const std::string& text) {
  if (Probes* p = P()) {
    p->label.setText(Q(text));
    return p->label.sizeHint().width();
  }
  return (LONG)text.size() * 7;
}

LONG TextHeight(const std::string& text) {
  if (Probes* p = P()) {
    p->label.setText(Q(text.empty() ? std::string(" ") : text));
    return p->label.sizeHint().height();
  }
  return 14;
}

LONG StyleMetric(QStyle::PixelMetric metric, const QWidget* widget, LONG fallback) {
  if (!HaveWidgets()) return fallback;
  int v = QApplication::style()->pixelMetric(metric, nullptr, widget);
  return v >= 0 ? v : fallback;
}

LONG HSpacing() { return StyleMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, kFallbackSpacing); }
LONG VSpacing() { return StyleMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, kFallbackSpacing); }

LONG ImageWidth(const QkItemPriv* priv, LONG fallback) { return priv->images[0] ? priv->images[0]->width : fallback; }
LONG ImageHeight(const QkItemPriv* priv, LONG fallback) { return priv->images[0] ? priv->images[0]->height : fallback; }

// Gadgets whose label is drawn beside (or above) them rather than on them.
bool HasSideLabel(const QkItem* item) {
  switch (item->kind) {
    case QK_GK_POPUP:
    case QK_GK_TEXT:
    case QK_GK_INTEGER:
    case QK_GK_REAL:
    case QK_GK_SLIDER:
    case QK_GK_CUSTOM:
      return true;
    default:
      return false;
  }
}

bool HasLabelBox(const QkItem* item, const QkItemPriv* priv) { return HasSideLabel(item) && !priv->label.empty(); }

// A field's width for chars characters, of text or digits alike (a text field may hold a
// timecode): the wider of the average character and a digit.
LONG FieldWidth(const QkItem* item, LONG chars) {
  Probes* p = P();
  if (!p) return chars * 7 + 10;
  QFontMetrics fm(p->edit.font());
  const LONG charWidth = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
  // What the line edit adds around its text: its own hint is 17 'x' wide.
  const LONG frame = p->edit.sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
  return chars * charWidth + frame + 1;  // and the text cursor
}

// A drop-down list as wide as the style draws it with its widest item, every character of
// it (Qt's own hint goes by the items' ink, which can be a pixel short of their advance).
QSize ComboSizeFor(QComboBox* c, const QStringList& items, LONG leastChars) {
  QFontMetrics fm(c->font());
  int text = leastChars > 0 ? (int)leastChars * fm.averageCharWidth() : 0;
  for (const QString& item : items) text = std::max(text, fm.horizontalAdvance(item));
  QStyleOptionComboBox opt;
  opt.initFrom(c);
  opt.editable = false;
  opt.frame = true;
  return c->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(text, fm.height()), c);
}

LONG PopupWidth(const QkItemPriv* priv) {
  Probes* p = P();
  if (!p) return 120;
  QStringList items;
  for (const std::string& s : priv->items) items << Q(s);
  const LONG least = priv->charsWide > 0 ? priv->charsWide : (priv->items.empty() ? 15 : 0);
  return std::max(ComboSizeFor(&p->combo, items, least).width(), p->combo.minimumSizeHint().width());
}

LONG StandardHeight() {
  if (Probes* p = P()) return p->edit.sizeHint().height();
  return kFallbackHeight;
}

// The control's own size when the builder gave none.
void ControlSize(QkItem* item, QkItemPriv* priv) {
  Probes* probes = P();
  const LONG avg = AverageCharWidthQk();
  const LONG standard = StandardHeight();
  LONG w = 0, h = standard;
  switch (item->kind) {
    case QK_GK_STATIC:
      w = std::max<LONG>(TextWidth(priv->label), 8);
      h = TextHeight(priv->label);
      break;
    case QK_GK_BUTTON:
      if (probes) {
        probes->button.setText(Q(priv->label));
        QSize hint = probes->button.sizeHint();
        w = hint.width();
        h = hint.height();
        if (priv->charsWide > 0) w = std::max<LONG>(w, priv->charsWide * avg + 12);
      } else {
        w = priv->charsWide > 0 ? priv->charsWide * avg + 12 : std::max<LONG>(TextWidth(priv->label) + 24, 72);
        h = 24;
      }
      break;
    case QK_GK_TOGGLE:
      if (priv->images[0]) {
        w = ImageWidth(priv, 27);
        h = ImageHeight(priv, 27);
      } else {
        // Palette toggles are compact: the text and the button's own margins.
        const LONG margins = 2 * (StyleMetric(QStyle::PM_ButtonMargin, nullptr, 6) + StyleMetric(QStyle::PM_DefaultFrameWidth, nullptr, 2));
        const LONG text = TextWidth(priv->label) + margins;
        w = priv->charsWide > 0 ? std::max<LONG>(priv->charsWide * avg + 12, text) : std::max<LONG>(text, 24);
        if (probes) {
          probes->button.setText(Q(priv->label));
          h = probes->button.sizeHint().height();
        }
      }
      break;
    case QK_GK_CHECKBOX:
    case QK_GK_RADIO:
      if (probes) {
        QAbstractButton& b = item->kind == QK_GK_CHECKBOX ? static_cast<QAbstractButton&>(probes->check)
                                                          : static_cast<QAbstractButton&>(probes->radio);
        b.setText(Q(priv->label));
        w = b.sizeHint().width();
        h = b.sizeHint().height();
      } else {
        w = TextWidth(priv->label) + 24;
        h = 20;
      }
      break;
    case QK_GK_POPUP: w = PopupWidth(priv); break;
    case QK_GK_TEXT: w = FieldWidth(item, priv->charsWide > 0 ? priv->charsWide : 12); break;
    case QK_GK_INTEGER:
    case QK_GK_REAL: w = FieldWidth(item, priv->charsWide > 0 ? priv->charsWide : 6); break;
    case QK_GK_MENU_BUTTON: w = 16; h = 16; break;
    case QK_GK_SLIDER:
      w = priv->charsWide > 0 ? priv->charsWide * avg : 120;
      h = probes ? probes->slider.sizeHint().height() : 20;
      break;
    case QK_GK_IMAGE_BUTTON: w = ImageWidth(priv, 27); h = ImageHeight(priv, 27); break;
    case QK_GK_HSCROLL: w = 100; h = 16; break;
    case QK_GK_VSCROLL: w = 16; h = 100; break;
    case QK_GK_SIZER: w = 100; h = 6; break;
    case QK_GK_CUSTOM:
    default: w = standard; h = standard; break;
  }
  if (!priv->explicitWidth) item->width = w;
  if (!priv->explicitHeight) item->height = h;
}

// The room a slider's value takes after it: the widest of its range's ends and its value,
// with a digit more for values past the range.
LONG SliderValueWidth(const QkItem* item, const QkItemPriv* priv) {
  LONG widest = 0;
  for (double v : {priv->display.displayMin, priv->display.displayMax, item->value})
    widest = std::max(widest, TextWidth(QkFormatNumberQk(item, v)));
  return widest + TextWidth("0");
}

// The gadget's whole box, label included; labelWidth is the width of its label text.
void BoxSize(QkItem* item, QkItemPriv* priv, LONG labelText) {
  priv->labelWidth = priv->labelHeight = 0;
  priv->valueWidth = 0;
  if (QkItemHiddenQk(priv)) {
    priv->boxW = priv->boxH = 0;
    return;
  }
  if (item->kind == QK_GK_SLIDER) priv->valueWidth = SliderValueWidth(item, priv) + HSpacing();
  if (priv->rangeBar) priv->valueWidth = (priv->barWidth > 0 ? priv->barWidth : kStandardBarWidth) + HSpacing();
  priv->boxW = item->width + priv->valueWidth;
  priv->boxH = item->height;
  if (!HasLabelBox(item, priv)) return;
  if (priv->labelStyle == 1) {
    // Label above the control.
    priv->labelHeight = TextHeight(priv->label) + 2;
    priv->boxW = std::max<LONG>(item->width + priv->valueWidth, TextWidth(priv->label));
    priv->boxH = item->height + priv->labelHeight;
  } else {
    priv->labelWidth = labelText + HSpacing();
    priv->boxW = item->width + priv->valueWidth + priv->labelWidth;
    priv->boxH = std::max<LONG>(item->height, TextHeight(priv->label));
  }
}

// The gap between a box and the reference it is placed against.
LONG GapBetween(const QkItemPriv* priv, const QkItemPriv* ref, bool across, bool keepsPlace = false) {
  // A hidden gadget sits where its reference ends; what is placed against it keeps its gap.
  if (QkItemHiddenQk(priv) && !keepsPlace) return 0;
  const LONG standard = across ? HSpacing() : VSpacing();
  LONG gap = priv->gapBefore != INT32_MIN ? priv->gapBefore : (ref && ref->gapAfter != INT32_MIN ? ref->gapAfter : standard);
  return gap < 0 ? 0 : gap;  // -1 abuts in one row
}

struct Box {
  LONG x, y, w, h;
};

// Beside its reference a box is centred on it, so a row lines up on its middle.
void Place(LONG position, const Box& ref, LONG w, LONG h, LONG gap, LONG* x, LONG* y) {
  switch (position) {
    case QK_POS_RIGHT_OF: *x = ref.x + ref.w + gap; *y = ref.y + (ref.h - h) / 2; break;
    case QK_POS_LEFT_OF: *x = ref.x - w - gap; *y = ref.y + (ref.h - h) / 2; break;
    case QK_POS_ABOVE: *x = ref.x; *y = ref.y - h - gap; break;
    case QK_POS_BELOW: *x = ref.x; *y = ref.y + ref.h + gap; break;
    default: *x = ref.x; *y = ref.y; break;
  }
}

// The index of the gadget item i of the group is placed against, or -1 when it is first.
long ReferenceIndex(const QkGroup& group, size_t i) {
  QkItemPriv* priv = QkItemPrivOf(group.items[i]);
  if (i == 0 || priv->position == QK_POS_FIRST) return -1;
  if (priv->reference == QK_REF_PREVIOUS) return (long)i - 1;
  if (priv->reference == QK_REF_BEFORE_PREVIOUS) return i >= 2 ? (long)i - 2 : (long)i - 1;
  for (size_t k = 0; k < i; ++k)
    if (group.items[k]->id == priv->reference) return (long)k;
  return (long)i - 1;
}

// The shown gadget that shares its place with the hidden gadget r (a stop button in the place
// of a play button, or the play button a hidden stop button stands for), or null.
const QkItemPriv* StandIn(const QkGroup& group, long r) {
  const QkItemPriv* hidden = QkItemPrivOf(group.items[(size_t)r]);
  if (hidden->inPlaceOf) {
    const long base = ReferenceIndex(group, (size_t)r);
    if (base >= 0 && !QkItemHiddenQk(QkItemPrivOf(group.items[(size_t)base]))) return QkItemPrivOf(group.items[(size_t)base]);
  }
  for (size_t j = 0; j < group.items.size(); ++j) {
    const QkItemPriv* p = QkItemPrivOf(group.items[j]);
    if (p->inPlaceOf && !QkItemHiddenQk(p) && ReferenceIndex(group, j) == r) return p;
  }
  return nullptr;
}

// Fields placed one below the other share one label column, as in a form: the widest of
// their labels sets its width.
std::vector<LONG> LabelColumns(const QkGroup& group) {
  const size_t n = group.items.size();
  std::vector<size_t> root(n);
  std::iota(root.begin(), root.end(), 0);
  auto find = [&root](size_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  auto sideLabelled = [&group](size_t i) {
    QkItem* it = group.items[i];
    QkItemPriv* p = QkItemPrivOf(it);
    return HasLabelBox(it, p) && p->labelStyle != 1;
  };
  auto stacked = [&group](size_t i) {
    QkItemPriv* p = QkItemPrivOf(group.items[i]);
    return (p->position == QK_POS_BELOW || p->position == QK_POS_ABOVE) && !p->inPlaceOf;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!sideLabelled(i) || !stacked(i)) continue;
    // The column runs on through gadgets without labels that stand in it (an info box).
    long r = ReferenceIndex(group, i);
    while (r >= 0 && !sideLabelled((size_t)r) && stacked((size_t)r)) r = ReferenceIndex(group, (size_t)r);
    if (r >= 0 && sideLabelled((size_t)r)) root[find(i)] = find((size_t)r);
  }
  std::map<size_t, LONG> widest;
  std::vector<LONG> own(n, 0);
  for (size_t i = 0; i < n; ++i) {
    QkItemPriv* p = QkItemPrivOf(group.items[i]);
    if (!sideLabelled(i) || QkItemHiddenQk(p)) continue;
    own[i] = TextWidth(p->label);
    LONG& w = widest[find(i)];
    w = std::max(w, own[i]);
  }
  std::vector<LONG> column(n, 0);
  for (size_t i = 0; i < n; ++i) column[i] = widest.count(find(i)) ? widest[find(i)] : own[i];
  return column;
}

bool Overlap(const QkItemPriv* a, const QkItemPriv* b) {
  return a->boxX < b->boxX + b->boxW && b->boxX < a->boxX + a->boxW && a->boxY < b->boxY + b->boxH &&
         b->boxY < a->boxY + a->boxH;
}

// A gadget placed against one that is hidden (a pop-up shown in the place of another) would
// land on whatever stands there: it moves on, the way it was placed, until it is clear of
// every gadget placed before it.
void MoveClearOfPlaced(QkGroup& group, size_t i) {
  QkItemPriv* priv = QkItemPrivOf(group.items[i]);
  if (QkItemHiddenQk(priv) || priv->inPlaceOf || priv->boxW == 0 || priv->boxH == 0) return;
  for (size_t round = 0; round <= i; ++round) {
    const QkItemPriv* hit = nullptr;
    for (size_t k = 0; k < i && !hit; ++k) {
      const QkItemPriv* other = QkItemPrivOf(group.items[k]);
      if (!QkItemHiddenQk(other) && !other->inPlaceOf && Overlap(priv, other)) hit = other;
    }
    if (!hit) return;
    switch (priv->position) {
      case QK_POS_RIGHT_OF: priv->boxX = hit->boxX + hit->boxW + HSpacing(); break;
      case QK_POS_LEFT_OF: priv->boxX = hit->boxX - priv->boxW - HSpacing(); break;
      case QK_POS_ABOVE: priv->boxY = hit->boxY - priv->boxH - VSpacing(); break;
      default: priv->boxY = hit->boxY + hit->boxH + VSpacing(); break;
    }
  }
}

void LayoutGroup(QkGroup& group) {
  const std::vector<LONG> labels = LabelColumns(group);
  for (size_t i = 0; i < group.items.size(); ++i)
    BoxSize(group.items[i], QkItemPrivOf(group.items[i]), labels[i]);
  // A hidden gadget that shares its place with a shown one (a stop button standing in a play
  // button's place) keeps that place with the shown one's size, so nothing moves up into it.
  std::vector<bool> keeps(group.items.size(), false);
  for (size_t i = 0; i < group.items.size(); ++i) {
    QkItemPriv* priv = QkItemPrivOf(group.items[i]);
    if (!QkItemHiddenQk(priv)) continue;
    if (const QkItemPriv* s = StandIn(group, (long)i)) {
      priv->boxW = s->boxW;
      priv->boxH = s->boxH;
      keeps[i] = true;
    }
  }
  LONG bottom = 0;  // below every box placed so far
  bool any = false;
  for (size_t i = 0; i < group.items.size(); ++i) {
    QkItem* item = group.items[i];
    QkItemPriv* priv = QkItemPrivOf(item);
    const long r = ReferenceIndex(group, i);
    if (r < 0) {
      priv->boxX = 0;
      priv->boxY = any ? bottom + VSpacing() : 0;
    } else {
      QkItemPriv* rp = QkItemPrivOf(group.items[(size_t)r]);
      Box rb{rp->boxX, rp->boxY, rp->boxW, rp->boxH};
      if (priv->inPlaceOf) {
        priv->boxX = rb.x + priv->offsetX;
        priv->boxY = rb.y + priv->offsetY;
      } else {
        const bool across = priv->position == QK_POS_RIGHT_OF || priv->position == QK_POS_LEFT_OF;
        Place(priv->position, rb, priv->boxW, priv->boxH, GapBetween(priv, rp, across, keeps[i]), &priv->boxX, &priv->boxY);
        // Fields in a column line up by their controls, whatever their labels' widths.
        if ((priv->position == QK_POS_BELOW || priv->position == QK_POS_ABOVE) && (priv->labelWidth || rp->labelWidth))
          priv->boxX = rb.x + rp->labelWidth - priv->labelWidth;
        MoveClearOfPlaced(group, i);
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

// What lies between a group's outer box and its gadgets.
QMargins GroupInsets(const QkGroup& g) {
  if (g.title.empty()) return QMargins(g.margin, g.margin, g.margin, g.margin);
  QMargins m = QkTitledGroupInsetsQk(g.title);
  if (g.marginSet) {
    // A margin the program gave replaces the style's inner margin, the frame stays.
    const QMargins inner = QkTitledGroupInsetsQk(std::string());
    m -= inner;
    m += QMargins(g.margin, g.margin, g.margin, g.margin);
  }
  return m;
}

LONG LeastTitledWidth(const QkGroup& g) {
  Probes* p = P();
  if (!p) return TextWidth(g.title) + 16;
  p->group.setTitle(Q(g.title));
  return p->group.minimumSizeHint().width();
}

// Places the groups against each other with the given outer widths.
std::vector<Box> PlaceGroups(QkPalette* p, const std::vector<LONG>& widths, const std::vector<LONG>& heights) {
  const LONG gap = QkGroupSpacingQk();
  std::vector<Box> boxes(p->groups.size());
  LONG bottom = 0;
  bool any = false;
  for (size_t i = 0; i < p->groups.size(); ++i) {
    QkGroup& g = p->groups[i];
    const bool hidden = GroupHidden(g);
    const LONG w = hidden ? 0 : widths[i], h = hidden ? 0 : heights[i];
    LONG x = 0, y = 0;
    if (i == 0 || g.position == QK_POS_FIRST) {
      y = any ? bottom + gap : 0;
    } else {
      size_t r = i - 1;
      if (g.reference == QK_REF_BEFORE_PREVIOUS && i >= 2) r = i - 2;
      else if (g.reference > 0 || (g.reference == 0 && g.position != QK_POS_FIRST))
        for (size_t k = 0; k < i; ++k)
          if (p->groups[k].id == g.reference) r = k;
      const LONG between = (hidden || boxes[r].w == 0) ? 0 : gap;
      // Groups side by side share their top edge, as boxes in a row of a layout do.
      Place(g.position, boxes[r], w, h, between, &x, &y);
      if (g.position == QK_POS_RIGHT_OF || g.position == QK_POS_LEFT_OF) y = boxes[r].y;
    }
    boxes[i] = {x, y, w, h};
    if (!hidden) {
      bottom = any ? std::max(bottom, y + h) : y + h;
      any = true;
    }
  }
  return boxes;
}

}  // namespace

LONG StandardGadgetHeightQk() { return StandardHeight(); }

LONG AverageCharWidthQk() {
  if (!QCoreApplication::instance()) return 7;
  return std::max(1, Metrics().averageCharWidth());
}

LONG AverageCharHeightQk() {
  if (!QCoreApplication::instance()) return 14;
  return std::max(1, Metrics().height());
}

LONG QkGadgetSpacingQk() { return VSpacing(); }
LONG QkGroupSpacingQk() { return std::max(HSpacing(), VSpacing()); }

LONG QkDialogMarginQk() {
  if (!HaveWidgets()) return 9;
  return StyleMetric(QStyle::PM_LayoutLeftMargin, nullptr, 9);
}

QMargins QkTitledGroupInsetsQk(const std::string& title) {
  Probes* p = P();
  if (!p) return QMargins(9, 9 + 16, 9, 9);
  QGroupBox& g = p->group;
  g.setTitle(Q(title));
  g.resize(400, 300);
  const QRect inside = g.contentsRect();
  const LONG inner = StyleMetric(QStyle::PM_LayoutLeftMargin, &g, 9);
  QMargins frame(inside.left(), inside.top(), g.width() - 1 - inside.right(), g.height() - 1 - inside.bottom());
  // Without a title the frame still has its line; only the title's height goes.
  if (title.empty()) return QMargins(inner, inner, inner, inner);
  return frame + QMargins(inner, inner, inner, inner);
}

QWidget* QkCreateGroupFrameQk(QkGroup* group, QWidget* window) {
  if (!group || group->title.empty() || !window) return nullptr;
  auto* box = new QGroupBox(Q(group->title), window);
  box->setFocusPolicy(Qt::NoFocus);
  // Clicks in a group's empty space belong to the window, as they did before it had a frame.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->lower();
  group->frame = box;
  return box;
}

void QkLayoutPaletteQk(QkPalette* p) {
  // Hooks may set their own size first.
  const LONG standard = StandardHeight();
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    if (item->kind == QK_GK_CUSTOM && (!priv->explicitWidth || !priv->explicitHeight)) {
      if (!priv->explicitWidth && item->width <= 0) item->width = standard;
      if (!priv->explicitHeight && item->height <= 0) item->height = standard;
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
    priv->baseWidth = item->width;
    priv->baseHeight = item->height;
  }
  const size_t n = p->groups.size();
  std::vector<LONG> widths(n), heights(n);
  std::vector<QMargins> insets(n);
  for (size_t i = 0; i < n; ++i) {
    QkGroup& g = p->groups[i];
    LayoutGroup(g);
    insets[i] = GroupInsets(g);
    widths[i] = g.width + insets[i].left() + insets[i].right();
    heights[i] = g.height + insets[i].top() + insets[i].bottom();
    if (!g.title.empty()) widths[i] = std::max(widths[i], LeastTitledWidth(g));
  }
  std::vector<Box> boxes = PlaceGroups(p, widths, heights);
  // Titled groups standing in one column take the column's width, so their frames line up.
  std::map<LONG, LONG> columnWidth;
  for (size_t i = 0; i < n; ++i)
    if (!p->groups[i].title.empty() && boxes[i].w > 0) columnWidth[boxes[i].x] = std::max(columnWidth[boxes[i].x], boxes[i].w);
  bool widened = false;
  for (size_t i = 0; i < n; ++i) {
    if (p->groups[i].title.empty() || boxes[i].w == 0) continue;
    const LONG w = columnWidth[boxes[i].x];
    if (w != widths[i]) {
      widths[i] = w;
      widened = true;
    }
  }
  if (widened) boxes = PlaceGroups(p, widths, heights);

  LONG minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].w == 0 && boxes[i].h == 0) continue;
    minX = std::min(minX, boxes[i].x);
    minY = std::min(minY, boxes[i].y);
  }
  if (minX == INT32_MAX) minX = minY = 0;
  if (!p->marginSet) p->margin = p->kind == QK_WIN_MODAL ? QkDialogMarginQk() : 6;
  // Inside a window's frame the gadgets keep off its edge, whatever margin was asked for; a
  // borderless window and a document window (a picture to its edges) take it as given.
  const bool framed = !(p->style & QK_STYLE_BORDERLESS) && p->kind != QK_WIN_DOCUMENT;
  const LONG m = framed ? std::max(p->margin, QkGadgetSpacingQk()) : p->margin;
  for (size_t i = 0; i < n; ++i) {
    QkGroup& g = p->groups[i];
    g.x = boxes[i].x - minX + m;
    g.y = boxes[i].y - minY + m;
    g.outerWidth = boxes[i].w;
    g.outerHeight = boxes[i].h;
    if (boxes[i].w || boxes[i].h) {
      maxX = std::max(maxX, g.x + boxes[i].w);
      maxY = std::max(maxY, g.y + boxes[i].h);
    }
    const LONG ox = g.x + insets[i].left(), oy = g.y + insets[i].top();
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
  // A framed window is wide enough for the window manager to show its whole title.
  if (!(p->style & QK_STYLE_BORDERLESS) && p->kind != QK_WIN_DOCUMENT && !p->title.empty() && HaveWidgets()) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const LONG least = QFontMetrics(bold).horizontalAdvance(Q(p->title)) + kTitleButtonsWidth;
    p->naturalWidth = std::max(p->naturalWidth, least);
  }
  p->width = p->naturalWidth;
  p->height = p->naturalHeight;
}

void QkPlaceGadgetsQk(QkPalette* p, LONG width, LONG height) {
  const LONG bar = 16;
  LONG dw = width - p->naturalWidth - (p->vScroll ? bar : 0);
  LONG dh = height - p->naturalHeight - (p->hScroll ? bar : 0);
  p->width = width;
  p->height = height;
  for (QkGroup& g : p->groups) {
    if (!g.frame) continue;
    g.frame->setGeometry(g.x, g.y, g.outerWidth, g.outerHeight);
    g.frame->setVisible(!GroupHidden(g) && g.outerWidth > 0);
  }
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    LONG w = priv->baseWidth, h = priv->baseHeight;
    if (priv->growX) w = std::max<LONG>(1, priv->baseWidth + dw * priv->growX / 100);
    if (priv->growY) h = std::max<LONG>(1, priv->baseHeight + dh * priv->growY / 100);
    bool resized = item->kind == QK_GK_CUSTOM && (w != priv->backing.width() || h != priv->backing.height());
    item->width = w;
    item->height = h;
    if (priv->widget) priv->widget->setGeometry(item->x, item->y, item->width, item->height);
    if (priv->valueWidget)
      priv->valueWidget->setGeometry(item->x + item->width + HSpacing(), item->y, std::max<LONG>(0, priv->valueWidth - HSpacing()),
                                     item->height);
    if (priv->labelWidget) {
      // The label's text ends a spacing short of its control.
      if (priv->labelHeight)
        priv->labelWidget->setGeometry(priv->boxX, priv->boxY, priv->boxW, priv->labelHeight);
      else
        priv->labelWidget->setGeometry(priv->boxX, priv->boxY, std::max<LONG>(0, priv->labelWidth - HSpacing()), priv->boxH);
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

// ---------------------------------------------------------------------------------------
// Checking a laid-out palette as a user sees it
// ---------------------------------------------------------------------------------------

namespace {

std::string Describe(const QkItem* item) {
  const QkItemPriv* p = QkItemPrivOf(const_cast<QkItem*>(item));
  char text[160];
  snprintf(text, sizeof text, "gadget %d", (int)item->id);
  std::string s = text;
  if (p && !p->label.empty()) s += " \"" + p->label + "\"";
  return s;
}

std::string Plain(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("&&"), QLatin1String("\x01"));
  t.remove(QLatin1Char('&'));
  t.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return t.toStdString();
}

// Texts up to this long are names a field must show whole ("Rectangle Select (+)").
const int kNameLength = 24;
// Inside a window's frame gadgets keep at least this far from its edge.
const int kLeastEdge = 3;

// The size a widget needs to show all of its text, found from its own font and style.
QSize NeededSize(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->sizeHint();
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) return w->sizeHint();
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    QFontMetrics fm(b->font());
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
    const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
    return QSize(fm.horizontalAdvance(QString::fromStdString(Plain(b->text()))) + margin + 2 * frame, fm.height());
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return ComboSizeFor(c, items, 0);
  }
  // A number shows whole, and so does a name; a longer text (a folder, a file's path) scrolls
  // in its field, as text fields do.
  if (auto* e = qobject_cast<QLineEdit*>(w); e && e->validator() == nullptr &&
                                             (e->property("qkNumber").toBool() || e->text().size() <= kNameLength)) {
    QFontMetrics fm(e->font());
    const int frame = e->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
    return QSize(fm.horizontalAdvance(e->text()) + frame, fm.height());
  }
  return QSize(0, 0);
}

struct Shown {
  QRect rect;
  std::string name;
  bool inPlaceOf;
};

}  // namespace

LONG QkCheckPaletteLayoutQk(QkPalette* p, char* report, LONG size) {
  std::string out;
  LONG faults = 0;
  auto fault = [&](const std::string& line) {
    ++faults;
    out += line + "\n";
  };
  QWidget* window = QkPaletteWidgetQk(p);
  if (!window || !p->open) {
    if (report && size > 0) snprintf(report, (size_t)size, "the palette is not open\n");
    return -1;
  }
  const bool framed = !(p->style & QK_STYLE_BORDERLESS) && p->kind != QK_WIN_DOCUMENT;
  auto fits = [&](const std::string& name, QWidget* w, const QRect& r) {
    const QSize need = NeededSize(w);
    if (need.width() > r.width() || need.height() > r.height()) {
      char text[200];
      snprintf(text, sizeof text, "%s: its text needs %d x %d and has %d x %d", name.c_str(), need.width(), need.height(),
               r.width(), r.height());
      fault(text);
    }
    if (!window->rect().contains(r)) {
      fault(name + ": runs outside the window");
    } else if (framed && (r.left() < kLeastEdge || r.top() < kLeastEdge || window->width() - 1 - r.right() < kLeastEdge ||
                          window->height() - 1 - r.bottom() < kLeastEdge)) {
      fault(name + ": touches the window's edge");
    }
  };
  std::vector<Shown> shown;
  for (QkItem* item : p->items) {
    QkItemPriv* priv = QkItemPrivOf(item);
    if (QkItemHiddenQk(priv)) continue;
    const std::string name = Describe(item);
    QWidget* w = priv->widget;
    QRect control;
    if (w && w->isVisibleTo(window)) {
      control = w->geometry();
      fits(name, w, control);
      shown.push_back({control, name, priv->inPlaceOf});
    }
    if (QLabel* l = qobject_cast<QLabel*>(priv->labelWidget.data()); l && l->isVisibleTo(window) && !l->text().isEmpty()) {
      const QRect lr = l->geometry();
      fits("the label of " + name, l, lr);
      shown.push_back({lr, "the label of " + name, false});
      // A label beside its control keeps a gap to it.
      if (!priv->labelHeight && control.isValid()) {
        const int textRight = (l->alignment() & Qt::AlignRight) ? lr.right() : lr.left() + l->sizeHint().width() - 1;
        if (control.left() - textRight < 3) fault("the label of " + name + " touches its control");
      }
    }
    if (QWidget* v = priv->valueWidget.data(); v && v->isVisibleTo(window)) {
      const std::string what = priv->rangeBar ? "the range bar of " : "the value of ";
      fits(what + name, v, v->geometry());
      shown.push_back({v->geometry(), what + name, false});
    }
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (shown[i].rect.intersects(shown[j].rect) && !shown[i].inPlaceOf && !shown[j].inPlaceOf)
        fault(shown[i].name + " overlaps " + shown[j].name);
  for (QkGroup& g : p->groups) {
    if (!g.frame || !g.frame->isVisibleTo(window)) continue;
    auto* box = static_cast<QGroupBox*>(g.frame.data());
    const QRect inside = box->contentsRect().translated(box->pos());
    if (box->minimumSizeHint().width() > box->width()) fault("the title of group \"" + g.title + "\" does not fit its frame");
    for (QkItem* item : g.items) {
      QkItemPriv* priv = QkItemPrivOf(item);
      if (QkItemHiddenQk(priv)) continue;
      for (QWidget* w : {priv->widget.data(), priv->labelWidget.data(), priv->valueWidget.data()})
        if (w && w->isVisibleTo(window) && !inside.contains(w->geometry()))
          fault(Describe(item) + " runs past the frame of group \"" + g.title + "\"");
    }
  }
  if (report && size > 0) snprintf(report, (size_t)size, "%s", out.c_str());
  return faults;
}
