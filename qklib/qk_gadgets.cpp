// The standard gadgets: their records, the Qt widgets behind them, what a user change does
// (always a queued gadget event, never program code inside a Qt handler), exclusive sets,
// dependencies, and the calls that read and change gadgets.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"

// Keeps every gadget as a plain record, with the Qt widget as a view of it: the record holds the
// value, and QkSyncGadgetWidgetQk copies it to the widget with signals blocked. AddGadgetQk fills
// records while a palette is being built, and QkCreateGadgetWidgetQk later makes the widgets and
// connects their signals. A user's change, real or simulated, alters the record first and then
// goes into the library's queue as an event. Changes from the program find the gadget by id in the
// current palette and queue nothing. A queued user change also carries a serial number, so
// QkRestoreUserChangeQk can put it back when its event is delivered.
QImage NativeView(QkNativeBitmap* b);

namespace {

// Starts at 1 because an exclusiveSet of 0 means the gadget is in no set. The counter is shared by
// all palettes, so radio runs and the exclusion calls draw their numbers from one sequence.
LONG gNextSet = 1;

// The property that leads from a widget back to its record. QkCreateGadgetWidgetQk sets it on the
// gadget's main widget only; the label beside a control, a slider's value and a range bar do not
// get it.
const char* kItemProperty = "qkItem";

// Gives null for a null widget and for one without the property, so focus on a widget that is not
// a gadget's own counts as no gadget.
QkItem* ItemOfWidget(QWidget* w) {
  if (!w) return nullptr;
  QVariant v = w->property(kItemProperty);
  return v.isValid() ? static_cast<QkItem*>(v.value<void*>()) : nullptr;
}

bool IsTextKind(LONG kind) { return kind == QK_GK_TEXT || kind == QK_GK_INTEGER || kind == QK_GK_REAL; }
// The kinds whose value means on (not 0) or off. A change to one of them must also release the
// others in its set and recompute the dependencies.
bool IsStateKind(LONG kind) { return kind == QK_GK_CHECKBOX || kind == QK_GK_RADIO || kind == QK_GK_TOGGLE; }

// The first gadget with the id wins. Gadgets that share an id, such as the texts AddTextQk adds
// with id 0, cannot be told apart here; the later ones are not reached.
QkItem* FindIn(QkPalette* p, LONG id) {
  if (!p) return nullptr;
  for (QkItem* it : p->items)
    if (it->id == id) return it;
  return nullptr;
}

// The palette gadget calls act on: the current one (the one being built is current).
QkPalette* Current() { return QkLib().current; }

// Cuts the text at its commas and numbers the pieces from 1: "Low,High" gives "Low" with value 1
// and "High" with value 2. An empty piece between two commas is kept as an item, so the numbering
// does not shift. items and itemValues are filled in step and must stay the same length, since a
// row number indexes both.
void SplitItems(const char* text, QkItemPriv* priv) {
  priv->items.clear();
  priv->itemValues.clear();
  if (!text) return;
  std::string s = QkTextQk(text);
  size_t start = 0;
  LONG n = 1;
  while (true) {
    size_t comma = s.find(',', start);
    priv->items.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    priv->itemValues.push_back(n++);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Fills the same pair of vectors from a linked list. Names are taken as they stand, without the
// QkTextQk pass that SplitItems makes, and a node without a name becomes an empty item.
void ListItems(const List* list, QkItemPriv* priv) {
  priv->items.clear();
  priv->itemValues.clear();
  if (!list) return;
  LONG n = 1;
  // The list's closing node is the one whose ln_Succ is null; it is not an entry, so the loop
  // stops there. An empty list therefore gives no items.
  for (Node* node = list->lh_Head; node && node->ln_Succ; node = node->ln_Succ, ++n) {
    priv->items.push_back(node->ln_Name ? node->ln_Name : "");
    // The data pointer itself is the number, not the address of one. Null means no value was given
    // and the position counts instead, so an entry cannot ask for the value 0: the third node
    // without data gets 3.
    priv->itemValues.push_back(node->ln_Data ? (LONG)(intptr_t)node->ln_Data : n);
  }
}

// The unit a number is shown with, as UTF-8 (a one-character unit is Windows-1252).
std::string UnitText(const QkDisplayRecord& d) {
  // A unit text wins over the one-character unit when both are set.
  if (d.unitText) return d.unitText;
  if (!d.unit) return std::string();
  // Read as unsigned so that a degree sign, 0xB0, is 176 and not a negative char. It then fails
  // the ASCII test and becomes the two UTF-8 bytes C2 B0.
  const unsigned char c = (unsigned char)d.unit;
  if (c < 0x80) return std::string(1, (char)c);
  return QString(QChar(c)).toUtf8().toStdString();
}

// The text a number field or slider shows, unit included. Integers lose their fraction, a set
// number of decimals is kept to at most 12, and a negative one (AddGadgetQk starts with -1) means
// as few as the value needs.
std::string FormatNumber(const QkItem* item, double value) {
  const QkItemPriv* priv = static_cast<const QkItemPriv*>(item->priv);
  char buf[64];
  if (item->kind == QK_GK_INTEGER) {
    // Cut towards zero and clamped before the cast, because converting a double outside the range
    // of int is undefined: 2.9 gives 2, -2.9 gives -2.
    snprintf(buf, sizeof buf, "%d", (int)std::clamp<double>(std::trunc(value), INT32_MIN, INT32_MAX));
  } else if (priv->display.decimals >= 0) {
    snprintf(buf, sizeof buf, "%.*f", (int)std::min<LONG>(priv->display.decimals, 12), value);
  } else {
    // As few decimals as the value needs, at most four.
    snprintf(buf, sizeof buf, "%.4f", value);
    // Trims from the right: "1.5000" becomes "1.5" and "10.0000" becomes "10." and then "10". The
    // zeros before the point survive because the loop stops at the point.
    char* end = buf + strlen(buf) - 1;
    while (end > buf && *end == '0') *end-- = 0;
    if (*end == '.') *end = 0;
    // A tiny negative value such as -0.00001 prints as "-0.0000" and is trimmed to "-0"; the sign
    // would mean nothing to the user.
    if (strcmp(buf, "-0") == 0) strcpy(buf, "0");
  }
  return buf + UnitText(priv->display);
}

std::string FormatNumber(const QkItem* item) {
  return FormatNumber(item, item->kind == QK_GK_INTEGER ? (double)item->intValue : item->value);
}

// Puts a number into the gadget's bounds and keeps its integer copy.
void SetNumber(QkItem* item, double v) {
  QkItemPriv* priv = QkItemPrivOf(item);
  // A NaN fails each comparison below, so it would slip past the bounds and reach the cast to
  // LONG, where its result is undefined.
  if (std::isnan(v)) v = 0.0;
  if (item->kind == QK_GK_CUSTOM) {
    // A hook's gadget keeps what it is given: its fields mean what the hook says.
    item->value = v;
    // Saturates instead of casting blindly: 3e9 gives INT32_MAX. The double in value keeps the
    // full number.
    item->intValue = (v >= (double)INT32_MAX) ? INT32_MAX : (v <= (double)INT32_MIN ? INT32_MIN : (LONG)v);
    return;
  }
  // Whole-number kinds use the integer bounds of the record, the others the doubles in display,
  // where a missing bound is plus or minus DBL_MAX. With bounds 0 to 100, an integer field turns
  // 7.9 into 7 and 150 into 100. Should the bounds be crossed, the upper one is applied last and
  // wins.
  if (item->kind == QK_GK_INTEGER || item->kind == QK_GK_HSCROLL || item->kind == QK_GK_VSCROLL) {
    v = std::trunc(v);
    if (v < (double)item->min) v = item->min;
    if (v > (double)item->max) v = item->max;
  } else {
    if (v < priv->display.minimum) v = priv->display.minimum;
    if (v > priv->display.maximum) v = priv->display.maximum;
  }
  item->value = v;
  item->intValue = (v >= (double)INT32_MAX) ? INT32_MAX : (v <= (double)INT32_MIN ? INT32_MIN : (LONG)v);
}

// The pointer shapes: the library's own (0 and 3), the arrow (1), the system's shapes where
// one means what the program's pointer means, and for the rest the program's own pictures,
// drawn at build time beside the other pictures.
QCursor CursorOf(LONG id) {
  switch (id) {
    case 0:
    case 1: return QCursor(Qt::ArrowCursor);
    case 3: return QCursor(Qt::CrossCursor);
    case 1000: return QCursor(Qt::SizeAllCursor);    // four-way move arrow
    case 1010: return QCursor(Qt::SizeHorCursor);    // left-right arrow
    case 1020: return QCursor(Qt::SizeFDiagCursor);  // top left to bottom right
    case 1030: return QCursor(Qt::SizeBDiagCursor);  // top right to bottom left
    case 1040: return QCursor(Qt::SizeVerCursor);    // up-down arrow
    case 1070: return QCursor(Qt::OpenHandCursor);   // the hand that moves the view
    case 1210: return QCursor(Qt::BlankCursor);      // none while the magnifier shows
    default: break;
  }
  // Pictures are read from disk once and kept by id for the rest of the run. Only a picture that
  // loaded is kept: a missing one gives the arrow, and the next request tries the file again.
  static std::map<LONG, QCursor> pictures;
  auto found = pictures.find(id);
  if (found != pictures.end()) return found->second;
  QCursor cursor(Qt::ArrowCursor);
  QkEnvironment* env = GetEnvironmentQk();
  if (env && env->programFolder) {
    const std::string path =
        std::string(FileSpecToDosQk(env->programFolder)) + "/Data/Pictures/cursor-" + std::to_string(id) + ".png";
    QImage image(QString::fromStdString(path));
    if (image.isNull()) {
      DebugTraceQk("pointer %d not found (%s)", (int)id, path.c_str());
    } else {
      // The hot spot travels in the image file as the texts HotX and HotY. A missing text converts
      // to 0, which puts the hot spot at the left or top edge.
      cursor = QCursor(QPixmap::fromImage(image), image.text("HotX").toInt(), image.text("HotY").toInt());
      pictures[id] = cursor;
    }
  }
  return cursor;
}

// What a pointer's picture holds, as one number: its pixels and hot spot.
uint64_t PictureKey(const QCursor& cursor) {
  // A system shape has no picture, so 0 stands for "not a picture" in the results of
  // QkGadgetPointerQk and QkPointerPictureKeyQk.
  if (cursor.shape() != Qt::BitmapCursor) return 0;
  // Converted to one fixed format so that the same picture gives the same numbers whatever format
  // the pixmap uses inside.
  const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  uint64_t h = 1469598103934665603ull;
  // Each step multiplies after the exclusive or, so the result depends on the order of the pixels
  // and not just on which colours occur.
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) mix(image.pixel(x, y));
  // The x of the hot spot takes the upper 32 bits and y the lower. The cast of y to 32 unsigned
  // bits stops a negative y from spreading its sign over x.
  mix((uint64_t)cursor.hotSpot().x() << 32 | (uint32_t)cursor.hotSpot().y());
  return h;
}


// Before the widget exists only the id in the record counts; QkCreateGadgetWidgetQk calls this
// again once there is a widget to set it on.
void ApplyCursor(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (priv->widget) priv->widget->setCursor(CursorOf(priv->cursor));
}

// ---------------------------------------------------------------------------------------
// What a user change does (from a widget or the driving API)
// ---------------------------------------------------------------------------------------

// The gadget event carries the keys held (an image button's alternate click).
void UserClicked(QkItem* item, ULONG held = 0) {
  QkItemPriv* priv = QkItemPrivOf(item);
  // A menu button without a menu does not return here: it goes on and queues an ordinary click
  // event.
  if (item->kind == QK_GK_MENU_BUTTON && priv->menu) {
    // The menu opens under the button; the item chosen arrives as the gadget's event.
    ShowPopupMenuQk(priv->menu, item);
    return;
  }
  switch (item->kind) {
    case QK_GK_TOGGLE:
      // A toggle in a set acts like a radio button: a click always leaves it on, so clicking the
      // one already down changes nothing but is still reported. A toggle outside any set flips
      // between 0 and 1.
      if (QkItemPrivOf(item)->exclusiveSet) {
        SetNumber(item, 1.0);
        QkReleaseOthersInSetQk(item);
      } else {
        SetNumber(item, item->value != 0.0 ? 0.0 : 1.0);
      }
      break;
    case QK_GK_CHECKBOX: SetNumber(item, item->value != 0.0 ? 0.0 : 1.0); break;
    case QK_GK_RADIO:
      SetNumber(item, 1.0);
      QkReleaseOthersInSetQk(item);
      break;
    default: break;
  }
  if (IsStateKind(item->kind)) {
    // Qt has already flipped a checkable button by the time its click arrives. The sync puts the
    // record's value back on it, which is what keeps an exclusive toggle down after a second
    // click.
    QkSyncGadgetWidgetQk(item);
    // Runs after the rest of the set was released, because those gadgets can be sources of
    // dependencies too.
    QkApplyDependenciesQk(item->palette);
  }
  QkQueueUserChangeQk(item, QK_QUAL_RELEASED | held);
}

// A field's text was committed (Enter or the keyboard left it).
void UserCommitted(QkItem* item, const std::string& text) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (item->kind == QK_GK_TEXT) {
    // A text field takes the text as typed; only numbers are parsed and put into bounds.
    priv->text = text;
  } else {
    char* end = nullptr;
    // strtod stops at the first character that is not part of the number, and end marks that
    // place, from which the unit is checked.
    double v = strtod(text.c_str(), &end);
    // The unit may stay after the number, as the field shows it.
    const std::string unit = UnitText(priv->display);
    // Steps over spaces, then the unit without its leading spaces, then spaces again. With the
    // unit " %", the texts "50", "50%" and "50 % " all end at the closing zero and are taken as
    // 50, while "50 px" stops at the p.
    auto skipUnit = [&unit](const char* at) {
      while (*at == ' ') ++at;
      std::string u = unit;
      while (!u.empty() && u.front() == ' ') u.erase(0, 1);
      if (!u.empty() && strncmp(at, u.c_str(), u.size()) == 0) at += u.size();
      while (*at == ' ') ++at;
      return at;
    };
    if (end) end = const_cast<char*>(skipUnit(end));
    // Nothing parsed, or something left over after the unit: empty text, "abc" and "12x" all end
    // here, and the record keeps its old value.
    if (end == text.c_str() || (end && *end)) {
      // Not a number: the field shows its value again and nothing is reported.
      QkSyncGadgetWidgetQk(item);
      return;
    }
    SetNumber(item, v);
    // The text is made again from the bounded value, so "150" in a field that ends at 100 is kept
    // as "100". The sync below does this as well, but it returns before that point when the gadget
    // has no widget.
    priv->text = FormatNumber(item);
  }
  QkSyncGadgetWidgetQk(item);
  QkQueueUserChangeQk(item, QK_QUAL_RELEASED);
}

// index is the row, from 0, while the value stored is that row's entry in itemValues: with the
// values 10, 20 and 30, row 1 stores 20. A row outside the list changes and reports nothing. The
// combo box already shows the choice, so no sync is needed.
void UserPicked(QkItem* item, int index) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (index < 0 || index >= (int)priv->itemValues.size()) return;
  SetNumber(item, priv->itemValues[index]);
  QkQueueUserChangeQk(item, QK_QUAL_RELEASED);
}

// A slider's value beside it follows the handle while it is dragged.
void ShowSliderValue(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (auto* l = qobject_cast<QLabel*>(priv->valueWidget.data())) l->setText(QString::fromUtf8(FormatNumber(item).c_str()));
}

// Shared by sliders and scroll bars; the qualifier tells a press, a drag and a release apart. The
// widget is not synced, since the handle already stands at the position, and only the number
// beside a slider has to follow.
void UserMovedTo(QkItem* item, int position, ULONG qualifier) {
  SetNumber(item, position);
  if (item->kind == QK_GK_SLIDER) ShowSliderValue(item);
  QkQueueUserChangeQk(item, qualifier);
}

// ---------------------------------------------------------------------------------------
// Widgets the library draws itself: image toggles and buttons, the sizer
// ---------------------------------------------------------------------------------------

class QkImageWidget : public QWidget {
 public:
  QkImageWidget(QkItem* item, QWidget* parent) : QWidget(parent), item_(item) {}
  // Also the way in for QkSimulateClickQk, so the disabled test sits here and not in the mouse
  // handler.
  void activate(ULONG held = 0) {
    if (item_ && !item_->disabled) UserClicked(item_, held);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ULONG bg = QkLib().env.colorTable[13];
    painter.fillRect(rect(), QColor((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF));
    if (!item_) return;
    QkItemPriv* priv = QkItemPrivOf(item_);
    // A toggle shows its value, an image button whether the mouse holds it down. A toggle's
    // picture therefore changes when the click is complete, not at the press.
    bool selected = item_->kind == QK_GK_TOGGLE ? item_->value != 0.0 : down_;
    // Index 0 is normal, 1 selected, 2 disabled and 3 disabled while selected, the order in which
    // the image tags fill the array. A disabled toggle that is on asks for 3 and, when that
    // picture was not given, falls back to 1 and then to 0.
    int index = item_->disabled ? (selected && item_->kind == QK_GK_TOGGLE ? 3 : 2) : (selected ? 1 : 0);
    QkNativeBitmap* b = priv->images[index];
    if (!b) b = priv->images[selected ? 1 : 0];
    if (!b) b = priv->images[0];
    QImage view = NativeView(b);
    if (!view.isNull()) painter.drawImage(rect(), view);
  }
  void mousePressEvent(QMouseEvent*) override {
    down_ = true;
    update();
  }
  // The second press of a double click: its release carries the double-click qualifier.
  void mouseDoubleClickEvent(QMouseEvent*) override {
    down_ = true;
    double_ = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Letting go outside the widget cancels the click: the button comes up again and nothing is
    // reported.
    bool inside = rect().contains(e->position().toPoint());
    // Read before the flag is cleared below. A double click thus reports two clicks, and only the
    // second carries QK_QUAL_DOUBLE.
    const ULONG twice = double_ ? (ULONG)QK_QUAL_DOUBLE : 0u;
    down_ = false;
    double_ = false;
    update();
    if (inside) activate(QkQualifierFromQt(e->modifiers()) | twice);
  }

 private:
  QkItem* item_;
  bool down_ = false;
  bool double_ = false;
};

class QkSizerWidget : public QWidget {
 public:
  QkSizerWidget(QkItem* item, QWidget* parent) : QWidget(parent), item_(item) {
    setCursor(QCursor(Qt::SizeVerCursor));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ULONG c = QkLib().env.colorTable[10];
    painter.fillRect(rect(), QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Kept in screen coordinates, so the distance stays right even when the sizer itself is moved
    // while it is dragged; a position relative to the widget would shift with it.
    start_ = e->globalPosition().toPoint();
    Report(e, QK_QUAL_PRESSED);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) Report(e, QK_QUAL_DRAGGING);
  }
  void mouseReleaseEvent(QMouseEvent* e) override { Report(e, QK_QUAL_RELEASED); }
  // A tall sizer moves a border sideways.
  void resizeEvent(QResizeEvent*) override { setCursor(QCursor(height() > width() ? Qt::SizeHorCursor : Qt::SizeVerCursor)); }

 private:
  // The event's x and y carry the movement since the press.
  void Report(QMouseEvent* e, ULONG qualifier) {
    if (!item_) return;
    QPoint d = e->globalPosition().toPoint() - start_;
    // Queued directly and not through QkQueueUserChangeQk, because a drag leaves no value in the
    // record that would need restoring. After a press at (100, 200), a move to (110, 185) gives x
    // 10 and y -15. number and value repeat the vertical part, so a sideways sizer has to be read
    // from x.
    QkEvent ev{};
    ev.type = QK_EV_GADGET;
    ev.window = item_->palette;
    ev.item = item_;
    ev.code = item_->id;
    ev.x = d.x();
    ev.y = d.y();
    ev.number = d.y();
    ev.value = (uintptr_t)(intptr_t)d.y();
    ev.qualifier = qualifier | QkQualifierFromQt(e->modifiers());
    QkLib().queue.push_back(ev);
  }
  QkItem* item_;
  QPoint start_;
};

// ---------------------------------------------------------------------------------------
// The range bar of a number field
// ---------------------------------------------------------------------------------------

// The bounds the field's value is kept in; false when a side is unbounded (or there is no
// room between them): the bar then shows nothing and takes no drags.
bool BarRange(const QkItem* item, double* lo, double* hi) {
  const QkItemPriv* priv = static_cast<const QkItemPriv*>(item->priv);
  if (item->kind == QK_GK_INTEGER) {
    // The integer limits themselves mean "unbounded" here, just as plus and minus DBL_MAX do for
    // the other kinds below.
    if (item->min == INT32_MIN || item->max == INT32_MAX) return false;
    *lo = item->min, *hi = item->max;
  } else {
    if (priv->display.minimum <= -DBL_MAX || priv->display.maximum >= DBL_MAX) return false;
    *lo = priv->display.minimum, *hi = priv->display.maximum;
  }
  // Equal bounds are refused as well, which keeps the division in BarFraction away from zero.
  return *hi > *lo;
}

// Where the value lies between the bounds, 0..1.
double BarFraction(const QkItem* item) {
  double lo, hi;
  if (!BarRange(item, &lo, &hi)) return 0.0;
  // With bounds 0 to 50 a value of 25 gives 0.5. The clamp covers a value left outside bounds that
  // were changed through the display record.
  return std::clamp((item->value - lo) / (hi - lo), 0.0, 1.0);
}

// The track lies inside a one-pixel frame: its first pixel stands for the lower bound, its last
// for the upper.
constexpr int kBarFrame = 1;
// At least one pixel, however narrow the widget, so a track length of 0 does not reach the
// callers. A bar 102 pixels wide has a track of 100.
int BarTrackPixels(int width) { return std::max(1, width - 2 * kBarFrame); }

// The value a pointer at x on a bar width pixels wide sets: rounded as the field shows it
// (whole numbers, the field's decimals, else four), inside the bounds.
double BarValueAt(const QkItem* item, int x, int width) {
  double lo, hi;
  if (!BarRange(item, &lo, &hi)) return item->value;
  const int n = BarTrackPixels(width);
  // On a bar 102 pixels wide, x = 1 gives 0/99 and so the lower bound, and x = 100 gives 99/99 and
  // the upper. Positions beyond the track are held at its ends, so a drag may leave the bar. A
  // track of one pixel would divide by zero and always gives the lower bound.
  const double f = n > 1 ? std::clamp((double)(x - kBarFrame) / (n - 1), 0.0, 1.0) : 0.0;
  double v = lo + f * (hi - lo);
  const QkItemPriv* priv = static_cast<const QkItemPriv*>(item->priv);
  // Follows the rules of FormatNumber, so the value stored is the one the field shows and no
  // hidden digits remain after a drag.
  const int decimals = item->kind == QK_GK_INTEGER ? 0 : (int)std::min<LONG>(priv->display.decimals < 0 ? 4 : priv->display.decimals, 12);
  const double step = std::pow(10.0, decimals);
  v = std::round(v * step) / step;
  // Rounding can step over a bound: with one decimal and an upper bound of 0.25, the end of the
  // track rounds to 0.3 and is brought back to 0.25.
  return std::clamp(v, lo, hi);
}

QColor Pen(int index) {
  // The mask holds the index within 0 to 31. The entry has red in bits 16 to 23, green in 8 to 15
  // and blue in 0 to 7.
  const ULONG c = QkLib().env.colorTable[index & 31];
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

class QkRangeBarWidget : public QWidget {
 public:
  QkRangeBarWidget(QkItem* item, QWidget* parent) : QWidget(parent), item_(item) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int w = width(), h = height();
    // A sunken frame around the track; the part up to the value in the highlight colour.
    painter.fillRect(0, 0, w, h, Pen(9));
    painter.fillRect(0, 0, w, 1, Pen(10));
    painter.fillRect(0, 0, 1, h, Pen(10));
    const int n = BarTrackPixels(w);
    const int inner = std::max(0, h - 2 * kBarFrame);
    painter.fillRect(kBarFrame, kBarFrame, n, inner, Pen(20));
    if (!item_) return;
    double lo, hi;
    // At or below the lower bound the track stays empty, although that value has a pixel of its
    // own; just above it, at least one pixel is filled.
    if (!BarRange(item_, &lo, &hi) || item_->value <= lo) return;
    // The last term counts the first pixel, which stands for the lower bound. On a track of 100
    // pixels the fraction 0.5 gives 50 + 1 = 51, and 1.0 gives 99 + 1 = 100, the full track.
    const int filled = (int)std::lround(BarFraction(item_) * (n - 1)) + 1;
    painter.fillRect(kBarFrame, kBarFrame, filled, inner, isEnabled() ? Pen(12) : Pen(10));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    down_ = true;
    Report(e, QK_QUAL_PRESSED, true);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // down_ makes sure that the drag began with a press on this bar, while the button test ignores
    // moves made without the button held.
    if (down_ && (e->buttons() & Qt::LeftButton)) Report(e, QK_QUAL_DRAGGING, false);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !down_) return;
    down_ = false;
    Report(e, QK_QUAL_RELEASED, true);
  }

 private:
  // A drag reports only the moves that change the value; its press and release always.
  void Report(QMouseEvent* e, ULONG qualifier, bool always) {
    double lo, hi;
    if (!item_ || item_->disabled || !BarRange(item_, &lo, &hi)) return;
    const double v = BarValueAt(item_, (int)std::floor(e->position().x()), width());
    if (!always && v == item_->value) return;
    // The order counts: SetNumber settles the value, the sync shows it in the field and repaints
    // the bar, and the event then copies the settled value from the record.
    SetNumber(item_, v);
    QkSyncGadgetWidgetQk(item_);
    QkQueueUserChangeQk(item_, qualifier | QkQualifierFromQt(e->modifiers()));
  }
  QkItem* item_;
  bool down_ = false;
};

void ConnectFocusTracking() {
  static bool connected = false;
  // Without a QApplication there is no focus to follow. The flag stays false in that case, so a
  // later call can still connect; once connected, further calls do nothing and the handler runs
  // once per change.
  if (connected || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  connected = true;
  QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
    // now is null when the keyboard leaves the program's windows. That gives no item, and both
    // text bits are cleared below.
    QkItem* item = ItemOfWidget(now);
    bool text = item && IsTextKind(item->kind);
    ULONG& word = QkLib().env.stateWord;
    if (text) word |= QK_QUAL_TEXT_HERE;
    else word &= ~(ULONG)(QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE);
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------

QkItem* AddGadgetQk(LONG id, LONG position, LONG reference, LONG kind, LONG labelStyle, const char* label,
                    const TagItem* tags) {
  QkState& s = QkLib();
  // Gadgets can be added only while a palette is being built. Callers get null at any other time.
  if (!s.building) return nullptr;
  // A gadget always belongs to a group, so one is begun when the program has not done so itself.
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
  priv->label = label ? QkTextQk(label) : "";
  // Negative means that no number of decimals was asked for; FormatNumber and BarValueAt both test
  // for it.
  priv->display.decimals = -1;
  priv->display.scale1 = priv->display.scale2 = 1.0;
  // The two integer limits stand for "no bound", and SetNumber, BarRange and the display bounds
  // below all rely on that.
  item->min = INT32_MIN;
  item->max = INT32_MAX;
  if (kind == QK_GK_SLIDER || kind == QK_GK_HSCROLL || kind == QK_GK_VSCROLL) {
    item->min = 0;
    item->max = 100;
  }
  bool minSet = false, maxSet = false;
  const TagItem* cursor = tags;
  // Tags are taken in the order given, so a repeated one replaces the earlier. Whatever depends on
  // several tags, such as bounds against value, waits until the loop is done.
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_WIDTH: item->width = (LONG)t->ti_Data; priv->explicitWidth = item->width > 0; break;
      case QK_TAG_HEIGHT: item->height = (LONG)t->ti_Data; priv->explicitHeight = item->height > 0; break;
      case QK_TAG_HOOK: priv->hook = reinterpret_cast<QkHook>(t->ti_Data); break;
      case QK_TAG_CURSOR: priv->cursor = (LONG)t->ti_Data; break;
      case QK_TAG_USER_DATA: item->userData = reinterpret_cast<void*>(t->ti_Data); break;
      case QK_TAG_CHARS_WIDE: priv->charsWide = (LONG)t->ti_Data; break;
      case QK_TAG_INFO_LINES: item->count = (LONG)t->ti_Data; break;
      case QK_TAG_LIST_COUNT: break;  // the list itself says how many
      // Going through the 32-bit unsigned type first keeps just the low 32 bits, so a negative
      // bound arrives as such whether or not the caller extended its sign.
      case QK_TAG_MINIMUM: item->min = (LONG)(ULONG)t->ti_Data; minSet = true; break;
      case QK_TAG_MAXIMUM: item->max = (LONG)(ULONG)t->ti_Data; maxSet = true; break;
      case QK_TAG_ITEM_LIST: ListItems(reinterpret_cast<const List*>(t->ti_Data), priv); break;
      case QK_TAG_ITEM_TEXT: SplitItems(reinterpret_cast<const char*>(t->ti_Data), priv); break;
      case QK_TAG_IMAGE_NORMAL:
      case QK_TAG_IMAGE_SELECTED:
      case QK_TAG_IMAGE_DISABLED:
      case QK_TAG_IMAGE_DISABLED_SELECTED:
        // The distance from the first image tag is the array index, so the tags must have
        // consecutive values in the order normal, selected, disabled, disabled and selected, which
        // is the order QkImageWidget draws from.
        priv->images[t->ti_Tag - QK_TAG_IMAGE_NORMAL] = reinterpret_cast<QkNativeBitmap*>(t->ti_Data);
        break;
      case QK_TAG_GROW_X: priv->growX = (LONG)t->ti_Data; break;
      case QK_TAG_GROW_Y: priv->growY = (LONG)t->ti_Data; break;
      case QK_TAG_DISABLED: item->disabled = t->ti_Data ? 1 : 0; break;
      case QK_TAG_HIDDEN: priv->hidden = t->ti_Data != 0; break;
      case QK_TAG_TEXT_VALUE: priv->text = t->ti_Data ? reinterpret_cast<const char*>(t->ti_Data) : ""; break;
      case QK_TAG_LABEL: priv->label = t->ti_Data ? QkTextQk(reinterpret_cast<const char*>(t->ti_Data)) : ""; break;
      case QK_TAG_VALUE:
        // The tag holds the address of a double, as an integer field could not carry a fraction.
        // The number is read at once, so the caller's variable need not outlive the call.
        if (t->ti_Data) item->value = *reinterpret_cast<const double*>(t->ti_Data);
        break;
      case QK_TAG_POPUP_MENU: priv->menu = reinterpret_cast<QkMenu*>(t->ti_Data); break;
      case QK_TAG_IN_PLACE_OF: priv->inPlaceOf = t->ti_Data != 0; break;
      case QK_TAG_OFFSET_X: priv->offsetX = (LONG)(ULONG)t->ti_Data; break;
      case QK_TAG_OFFSET_Y: priv->offsetY = (LONG)(ULONG)t->ti_Data; break;
      case QK_TAG_DISABLE_WHILE_SET:
      // The data is the id of the gadget to control. An id of 0 is a placeholder that the loop
      // after the tags fills in once a suitable gadget is added.
      case QK_TAG_ENABLE_WHILE_SET: priv->dependencies.emplace_back((LONG)t->ti_Data, t->ti_Tag); break;
      case QK_TAG_GAP_BEFORE: priv->gapBefore = (LONG)t->ti_Data; break;
      case QK_TAG_GAP_AFTER: priv->gapAfter = (LONG)t->ti_Data; break;
      case QK_TAG_RANGE_BAR:
        // Other kinds ignore the bar, since only number fields get a QkRangeBarWidget.
        priv->rangeBar = kind == QK_GK_INTEGER || kind == QK_GK_REAL;
        priv->barWidth = std::max<LONG>(0, (LONG)t->ti_Data);
        break;
      default: break;
    }
  }
  // 0x80000000 and 0x7fffffff leave a side unbounded.
  priv->display.minimum = (!minSet || item->min == INT32_MIN) ? -DBL_MAX : (double)item->min;
  priv->display.maximum = (!maxSet || item->max == INT32_MAX) ? DBL_MAX : (double)item->max;
  // The displayed range uses the integer bounds even when they were not given. A slider without
  // bound tags thus runs its handle from 0 to 100 while its value is unbounded: a value of 150 is
  // kept and shown as a number, with the handle at the right end.
  priv->display.displayMin = item->min;
  priv->display.displayMax = item->max;
  // For a number field a starting text takes precedence over QK_TAG_VALUE: "12.7" starts an
  // integer field at 12. Otherwise the value read from the tags is passed through SetNumber to be
  // bounded and to get its integer copy.
  if (IsTextKind(kind) && kind != QK_GK_TEXT && !priv->text.empty()) SetNumber(item, atof(priv->text.c_str()));
  else SetNumber(item, item->value);
  // A popup left at 0 starts on its first entry, which for a comma-separated text has the value 1.
  if (kind == QK_GK_POPUP && item->value == 0.0 && !priv->itemValues.empty()) SetNumber(item, priv->itemValues[0]);
  if (kind == QK_GK_INTEGER || kind == QK_GK_REAL) priv->text = FormatNumber(item);

  // Dependencies naming no gadget wait for the next gadget that is not a radio or check box.
  if (kind != QK_GK_RADIO && kind != QK_GK_CHECKBOX)
    for (QkItem* earlier : s.building->items)
      for (auto& dep : QkItemPrivOf(earlier)->dependencies)
        if (dep.first == 0) dep.first = id;
  // Radios added one after another in a group form one set.
  if (kind == QK_GK_RADIO) {
    // Only the gadget directly before counts, and only within the group. Radios A and B, a button
    // and then radio C give one set for A and B and another for C.
    QkItem* prev = s.buildingGroup->items.empty() ? nullptr : s.buildingGroup->items.back();
    priv->exclusiveSet = (prev && prev->kind == QK_GK_RADIO) ? QkItemPrivOf(prev)->exclusiveSet : gNextSet++;
  }
  // Listed twice on purpose: the group's order serves GadgetReferenceQk and ShowGroupQk, the
  // palette's order the search by id and the dependencies.
  s.buildingGroup->items.push_back(item);
  s.building->items.push_back(item);
  return item;
}

void AddTextQk(LONG position, LONG reference, const char* text) {
  // The id 0 also means that a text does not take up a waiting dependency: filling in 0 leaves the
  // placeholder as it was, and the next gadget with a real id gets it.
  AddGadgetQk(0, position, reference, QK_GK_STATIC, 0, text, nullptr);
}

// Turns a relative reference into the id of the gadget meant, by looking up the gadget's place in
// its group. The first gadget of a group has nothing to refer to and gives 0; any reference that
// is not relative comes back unchanged.
LONG GadgetReferenceQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !item->palette || priv->position == QK_POS_FIRST) return 0;
  for (QkGroup& g : item->palette->groups) {
    auto at = std::find(g.items.begin(), g.items.end(), item);
    if (at == g.items.end()) continue;
    size_t i = (size_t)(at - g.items.begin());
    if (i == 0) return 0;
    if (priv->reference == QK_REF_PREVIOUS) return g.items[i - 1]->id;
    // The second gadget has only one before it, so "before previous" falls back to that one: index
    // 1 gives item 0, index 2 also gives item 0, index 3 gives item 1.
    if (priv->reference == QK_REF_BEFORE_PREVIOUS) return g.items[i >= 2 ? i - 2 : i - 1]->id;
    return priv->reference;
  }
  return 0;
}

// The caller gets the live record, not a copy. Changes made through it take effect when the gadget
// is next given a number, formatted or synced; nothing is redrawn by this call.
QkDisplayRecord* GetGadgetDisplayQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  return priv ? &priv->display : nullptr;
}

void** GetCustomStructQk(QkItem* item) { return item ? &item->custom : nullptr; }

// ---------------------------------------------------------------------------------------
// Widgets
// ---------------------------------------------------------------------------------------

QWidget* QkCreateGadgetWidgetQk(QkItem* item, QWidget* parent) {
  ConnectFocusTracking();
  QkItemPriv* priv = QkItemPrivOf(item);
  QString label = QString::fromUtf8(priv->label.c_str());
  QWidget* w = nullptr;
  switch (item->kind) {
    case QK_GK_BUTTON: {
      auto* b = new QPushButton(label, parent);
      // Otherwise Enter in a dialog could press this button instead of going to the field being
      // edited.
      b->setAutoDefault(false);
      // The keyboard stays where it was when the button is clicked, so a click does not take it
      // from a text field.
      b->setFocusPolicy(Qt::NoFocus);
      // The handler holds the bare record pointer, so the record must live at least as long as its
      // widget. The same goes for the other handlers here.
      QObject::connect(b, &QPushButton::clicked, [item] { UserClicked(item); });
      w = b;
      break;
    }
    case QK_GK_TOGGLE:
    case QK_GK_IMAGE_BUTTON:
      // The normal picture decides: without it a toggle or image button becomes a plain push
      // button with its label, even when other pictures were given.
      if (priv->images[0]) {
        w = new QkImageWidget(item, parent);
      } else {
        auto* b = new QPushButton(label, parent);
        b->setCheckable(item->kind == QK_GK_TOGGLE);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        // The library decides the new state (an exclusive toggle stays down).
        QObject::connect(b, &QPushButton::clicked, [item] { UserClicked(item); });
        w = b;
      }
      break;
    case QK_GK_CHECKBOX: {
      auto* c = new QCheckBox(label, parent);
      c->setFocusPolicy(Qt::NoFocus);
      QObject::connect(c, &QCheckBox::clicked, [item] { UserClicked(item); });
      w = c;
      break;
    }
    case QK_GK_RADIO: {
      auto* r = new QRadioButton(label, parent);
      // Qt would make all radio buttons under one parent exclude each other. The sets are the
      // library's own and several can share a parent, so QkReleaseOthersInSetQk does that work.
      r->setAutoExclusive(false);
      r->setFocusPolicy(Qt::NoFocus);
      QObject::connect(r, &QRadioButton::clicked, [item] { UserClicked(item); });
      w = r;
      break;
    }
    case QK_GK_POPUP: {
      auto* c = new QComboBox(parent);
      c->setFocusPolicy(Qt::NoFocus);
      // This signal comes from a user's choice only, not when the sync sets the row, and it also
      // comes when the same entry is picked again.
      QObject::connect(c, &QComboBox::activated, [item](int index) { UserPicked(item, index); });
      w = c;
      break;
    }
    case QK_GK_TEXT:
    case QK_GK_INTEGER:
    case QK_GK_REAL: {
      auto* e = new QLineEdit(parent);
      e->setProperty("qkNumber", item->kind != QK_GK_TEXT);
      // Enter raises both signals below, so this runs twice. The first run syncs the field with
      // the record and clears its modified mark; the second then finds nothing new and reports no
      // second event.
      auto commit = [item, e] {
        // Leaving the field without a change reports nothing.
        QkItemPriv* p = QkItemPrivOf(item);
        std::string now = e->text().toStdString();
        if (!e->isModified() && now == p->text) return;
        e->setModified(false);
        UserCommitted(item, now);
      };
      QObject::connect(e, &QLineEdit::returnPressed, commit);
      QObject::connect(e, &QLineEdit::editingFinished, commit);
      w = e;
      // The bar goes into the slot that holds the number's label on a slider, so code that reads
      // valueWidget must check which type it has.
      if (priv->rangeBar) priv->valueWidget = new QkRangeBarWidget(item, parent);
      break;
    }
    case QK_GK_MENU_BUTTON: {
      auto* b = new QToolButton(parent);
      b->setText(QStringLiteral("\u25BE"));
      b->setFocusPolicy(Qt::NoFocus);
      QObject::connect(b, &QToolButton::clicked, [item] { UserClicked(item); });
      w = b;
      break;
    }
    case QK_GK_SLIDER: {
      auto* sl = new QSlider(Qt::Horizontal, parent);
      sl->setFocusPolicy(Qt::NoFocus);
      QObject::connect(sl, &QSlider::sliderPressed, [item, sl] { UserMovedTo(item, sl->value(), QK_QUAL_PRESSED); });
      QObject::connect(sl, &QSlider::sliderMoved, [item](int v) { UserMovedTo(item, v, QK_QUAL_DRAGGING); });
      QObject::connect(sl, &QSlider::sliderReleased, [item, sl] { UserMovedTo(item, sl->value(), QK_QUAL_RELEASED); });
      QObject::connect(sl, &QSlider::actionTriggered, [item, sl](int action) {
        // Page steps and keys move the slider without a drag: one committed change.
        if (action == QAbstractSlider::SliderMove || sl->isSliderDown()) return;
        // When this signal arrives the slider's position has moved but value() still returns the
        // old number, hence sliderPosition().
        UserMovedTo(item, sl->sliderPosition(), QK_QUAL_RELEASED);
      });
      w = sl;
      // The value, with its unit, stands after the slider.
      auto* value = new QLabel(parent);
      value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      priv->valueWidget = value;
      break;
    }
    case QK_GK_HSCROLL:
    case QK_GK_VSCROLL: {
      auto* sb = new QScrollBar(item->kind == QK_GK_HSCROLL ? Qt::Horizontal : Qt::Vertical, parent);
      // A scroll bar reports no press, only its drags, its release and single steps; the slider
      // above reports the press too.
      QObject::connect(sb, &QScrollBar::sliderMoved, [item](int v) { UserMovedTo(item, v, QK_QUAL_DRAGGING); });
      QObject::connect(sb, &QScrollBar::sliderReleased, [item, sb] { UserMovedTo(item, sb->value(), QK_QUAL_RELEASED); });
      QObject::connect(sb, &QScrollBar::actionTriggered, [item, sb](int action) {
        if (action == QAbstractSlider::SliderMove || sb->isSliderDown()) return;
        UserMovedTo(item, sb->sliderPosition(), QK_QUAL_RELEASED);
      });
      w = sb;
      break;
    }
    case QK_GK_STATIC: w = new QLabel(label, parent); break;
    case QK_GK_SIZER: w = new QkSizerWidget(item, parent); break;
    case QK_GK_CUSTOM: w = new QkCustomWidget(item, parent); break;
    default: return nullptr;
  }
  // Lets the focus code find the record from the widget that has the keyboard.
  w->setProperty(kItemProperty, QVariant::fromValue<void*>(item));
  priv->widget = w;
  // These kinds have no place for a label inside the control and get one beside it. Buttons, check
  // boxes, radios and static texts draw the label themselves.
  if ((item->kind == QK_GK_POPUP || IsTextKind(item->kind) || item->kind == QK_GK_SLIDER || item->kind == QK_GK_CUSTOM) &&
      !priv->label.empty()) {
    auto* l = new QLabel(label, parent);
    // Beside its control a label is aligned as the style aligns the labels of a form.
    const Qt::Alignment form = Qt::Alignment(l->style()->styleHint(QStyle::SH_FormLayoutLabelAlignment, nullptr, l));
    l->setAlignment(priv->labelStyle == 1 ? (Qt::AlignLeft | Qt::AlignBottom)
                                          : ((form & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter));
    priv->labelWidget = l;
  }
  // Needs priv->widget and the label to be in place, since both this and ApplyCursor work on the
  // stored pointers.
  QkSyncGadgetWidgetQk(item);
  ApplyCursor(item);
  return w;
}

// Copies the record to the widget and can be called at any time. The label is updated even when
// there is no main widget, and a gadget not yet built simply returns.
void QkSyncGadgetWidgetQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv) return;
  if (QLabel* l = qobject_cast<QLabel*>(priv->labelWidget.data())) {
    l->setText(QString::fromUtf8(priv->label.c_str()));
    l->setEnabled(!item->disabled);
    l->setVisible(!QkItemHiddenQk(priv));
  }
  QWidget* w = priv->widget;
  if (!w) return;
  // Without this, setting a value could raise the widget's own signals and come back as though the
  // user had made the change.
  QSignalBlocker block(w);
  QString label = QString::fromUtf8(priv->label.c_str());
  switch (item->kind) {
    case QK_GK_BUTTON:
    case QK_GK_TOGGLE:
    case QK_GK_IMAGE_BUTTON:
    case QK_GK_CHECKBOX:
    case QK_GK_RADIO:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(label);
        // Only a toggle's push button, check boxes and radios are checkable. An image widget is no
        // QAbstractButton and is skipped here; the update() at the end repaints it from the
        // record.
        if (b->isCheckable()) b->setChecked(item->value != 0.0);
      }
      break;
    case QK_GK_POPUP:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->clear();
        for (auto& s : priv->items) c->addItem(QString::fromUtf8(s.c_str()));
        // Stays -1, which shows no entry, when no item has the gadget's value. When several have
        // it, the last one is shown.
        int index = -1;
        for (size_t i = 0; i < priv->itemValues.size(); ++i)
          if (priv->itemValues[i] == item->intValue) index = (int)i;
        c->setCurrentIndex(index);
      }
      break;
    case QK_GK_TEXT:
    case QK_GK_INTEGER:
    case QK_GK_REAL:
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (item->kind != QK_GK_TEXT) priv->text = FormatNumber(item);
        e->setText(QString::fromUtf8(priv->text.c_str()));
        // The text now comes from the record, so leaving the field without typing must not count
        // as a change.
        e->setModified(false);
      }
      // The range bar follows the value.
      if (priv->valueWidget) {
        priv->valueWidget->setEnabled(!item->disabled);
        if (item->palette && item->palette->open) priv->valueWidget->setVisible(!QkItemHiddenQk(priv));
        priv->valueWidget->update();
      }
      break;
    case QK_GK_SLIDER:
      if (auto* sl = qobject_cast<QAbstractSlider*>(w)) {
        // The handle stands where the value lies in the displayed range (at an end when the
        // value lies past it); the value itself shows beside it.
        const double lo = std::clamp(priv->display.displayMin, (double)INT32_MIN, (double)INT32_MAX);
        // Held at or above lo, so the range is not reversed and the clamp of the value two lines
        // down gets bounds in the order it requires.
        const double hi = std::clamp(priv->display.displayMax, lo, (double)INT32_MAX);
        sl->setRange((int)std::lround(lo), (int)std::lround(hi));
        sl->setValue((int)std::lround(std::clamp(item->value, lo, hi)));
      }
      ShowSliderValue(item);
      if (priv->valueWidget) {
        priv->valueWidget->setEnabled(!item->disabled);
        priv->valueWidget->setVisible(!QkItemHiddenQk(priv));
      }
      break;
    case QK_GK_HSCROLL:
    case QK_GK_VSCROLL:
      if (auto* sl = qobject_cast<QAbstractSlider*>(w)) {
        // Bounds that are crossed would reverse the range, so the upper one is raised to the lower
        // and the bar has no travel.
        sl->setRange(item->min, std::max(item->min, item->max));
        sl->setValue((int)std::lround(item->value));
      }
      break;
    case QK_GK_STATIC:
      if (auto* l = qobject_cast<QLabel*>(w)) l->setText(label);
      break;
    default: break;
  }
  w->setEnabled(!item->disabled);
  if (item->palette && item->palette->open) w->setVisible(!QkItemHiddenQk(priv));
  w->update();
}

std::string QkFormatNumberQk(const QkItem* item, double value) { return FormatNumber(item, value); }

const char* QkSliderShownValueQk(QkItem* item) {
  // One buffer for all calls: the pointer returned holds good until the next call, for whichever
  // gadget that is.
  static std::string shown;
  QkItemPriv* priv = QkItemPrivOf(item);
  auto* l = priv ? qobject_cast<QLabel*>(priv->valueWidget.data()) : nullptr;
  shown = l ? l->text().toStdString() : std::string();
  return shown.c_str();
}

double QkSliderHandleQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  auto* sl = priv && item->kind == QK_GK_SLIDER ? qobject_cast<QAbstractSlider*>(priv->widget.data()) : nullptr;
  // -1 tells "no slider here" apart from 0.0, the left end. In a range of 0 to 200 a handle at 50
  // gives 0.25.
  if (!sl) return -1.0;
  if (sl->maximum() <= sl->minimum()) return 0.0;
  return (double)(sl->sliderPosition() - sl->minimum()) / (sl->maximum() - sl->minimum());
}

void QkQueueGadgetEventQk(QkItem* item, ULONG qualifier) {
  if (!item) return;
  // The event takes a copy of the value as it is now, so later changes to the record do not alter
  // it. result stays 0, which QkRestoreUserChangeQk reads as "no user change to restore".
  QkEvent e{};
  e.type = QK_EV_GADGET;
  e.window = item->palette;
  e.item = item;
  e.code = item->id;
  e.number = item->value;
  e.value = (uintptr_t)(intptr_t)item->intValue;
  e.qualifier = qualifier;
  QkLib().queue.push_back(e);
}

// The user's change reaches the program in its turn, after what was waiting before it; what
// the program does with those (a palette showing its state again when another window became
// the active one) would otherwise undo the change the user has already made, and the program
// would hear of a click that changed nothing.
void QkQueueUserChangeQk(QkItem* item, ULONG qualifier) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv) return;
  // A button's click leaves nothing in the gadget to undo.
  if (item->kind == QK_GK_BUTTON || item->kind == QK_GK_IMAGE_BUTTON || item->kind == QK_GK_MENU_BUTTON) {
    QkQueueGadgetEventQk(item, qualifier);
    return;
  }
  // Counted up before use, so the first change is 1 and 0 stays free to mean none. One counter
  // serves all gadgets.
  static uint64_t serial = 0;
  // Only the newest change is remembered. An older event still in the queue then no longer
  // matches, and its restore does nothing.
  priv->userChange = ++serial;
  priv->userValue = item->value;
  if (item->kind == QK_GK_TEXT) priv->userText = priv->text;
  // Must be directly followed by the line that marks the event, because that line takes the last
  // entry in the queue to be this one.
  QkQueueGadgetEventQk(item, qualifier);
  // The event carries its change until it is delivered.
  QkLib().queue.back().result = (intptr_t)priv->userChange;
}

void QkRestoreUserChangeQk(QkEvent* event) {
  const auto change = (uint64_t)event->result;
  // Cleared before anything can return, so the serial does not reach the program as a result.
  event->result = 0;
  QkItem* item = event->item;
  QkItemPriv* priv = QkItemPrivOf(item);
  // A later change of the user's is on its way and will say it.
  if (!change || !priv || priv->userChange != change) return;
  // The change is now delivered, and what the program does to the gadget from here on stands. With
  // changes 7 and 8 queued for one gadget, the event of 7 returns above and the event of 8 gets
  // here.
  priv->userChange = 0;
  // A number field shows its value: only a text field's text is its own.
  const bool text = item->kind == QK_GK_TEXT;
  if (text ? priv->text == priv->userText : item->value == priv->userValue) return;
  if (text) priv->text = priv->userText;
  else SetNumber(item, priv->userValue);
  // Putting a radio or toggle back on must release whichever one the program had switched on
  // meanwhile, or two of the set would be on.
  if (IsStateKind(item->kind) && item->value != 0.0) QkReleaseOthersInSetQk(item);
  QkSyncGadgetWidgetQk(item);
  if (IsStateKind(item->kind)) QkApplyDependenciesQk(item->palette);
}

void PostGadgetEventQk(QkItem* item, ULONG qualifier) {
  // Queues a plain event, not a user change: its result is 0, so delivery restores nothing in the
  // gadget. A null gadget or a palette that is gone is ignored.
  if (item && QkPaletteAliveQk(item->palette)) QkQueueGadgetEventQk(item, qualifier);
}

// Releases without queuing anything, so the program hears only of the gadget that was chosen. It
// leaves the dependencies alone; callers apply those afterwards, once the whole set is settled.
void QkReleaseOthersInSetQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || !priv->exclusiveSet || !item->palette) return;
  for (QkItem* other : item->palette->items) {
    if (other == item || QkItemPrivOf(other)->exclusiveSet != priv->exclusiveSet) continue;
    if (other->value != 0.0) {
      SetNumber(other, 0.0);
      QkSyncGadgetWidgetQk(other);
    }
  }
}

void QkApplyDependenciesQk(QkPalette* p) {
  if (!p) return;
  // A target is enabled unless one of its sources says otherwise.
  std::vector<std::pair<QkItem*, bool>> targets;
  // All sources are read before any target is changed, so the result does not depend on the order
  // of the gadgets. If one source that is on says disable and another says enable, the target is
  // disabled.
  for (QkItem* source : p->items) {
    for (auto& dep : QkItemPrivOf(source)->dependencies) {
      QkItem* target = FindIn(p, dep.first);
      // An id that no gadget of this palette has is skipped, and so is a gadget that names itself.
      if (!target || target == source) continue;
      bool set = source->value != 0.0;
      bool disable = dep.second == QK_TAG_DISABLE_WHILE_SET ? set : !set;
      auto it = std::find_if(targets.begin(), targets.end(), [target](auto& t) { return t.first == target; });
      if (it == targets.end()) targets.emplace_back(target, disable);
      else it->second = it->second || disable;
    }
  }
  for (auto& t : targets) {
    LONG d = t.second ? 1 : 0;
    // Targets that already have the right state are left alone, which avoids needless repaints and
    // hook messages.
    if (t.first->disabled == d) continue;
    t.first->disabled = d;
    QkSyncGadgetWidgetQk(t.first);
    if (t.first->kind == QK_GK_CUSTOM && p->open) {
      // A custom gadget is told through its hook, and calls made there look up ids in the current
      // palette, which must therefore be this one.
      QkCurrentPaletteScope scope(p);
      QkSendHookQk(t.first, d ? QK_MSG_DRAW_MORE : QK_MSG_DRAW, 0, 0, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reading and changing gadgets of the current palette
// ---------------------------------------------------------------------------------------

void ModifyItemQk(LONG id, const TagItem* tags) {
  QkItem* item = FindIn(Current(), id);
  if (!item) return;
  QkItemPriv* priv = QkItemPrivOf(item);
  // Noted before the tags are read, so the hook of a custom gadget is told to draw only when the
  // state really changed.
  LONG wasDisabled = item->disabled;
  bool rangeChanged = false, valueChanged = false;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_DISABLED: item->disabled = t->ti_Data ? 1 : 0; break;
      case QK_TAG_HIDDEN: priv->hidden = t->ti_Data != 0; break;
      case QK_TAG_TEXT_VALUE: {
        const char* text = reinterpret_cast<const char*>(t->ti_Data);
        priv->text = text ? text : "";
        if (item->kind == QK_GK_INTEGER || item->kind == QK_GK_REAL) {
          SetNumber(item, atof(priv->text.c_str()));
          valueChanged = true;
        }
        break;
      }
      case QK_TAG_LABEL: priv->label = t->ti_Data ? QkTextQk(reinterpret_cast<const char*>(t->ti_Data)) : ""; break;
      case QK_TAG_VALUE:
        if (t->ti_Data) {
          // Stored as it comes and bounded after the loop, when all tags are known. A value of 150
          // with a new maximum of 200 therefore works in either order.
          item->value = *reinterpret_cast<const double*>(t->ti_Data);
          valueChanged = true;
        }
        break;
      case QK_TAG_MINIMUM:
        // The displayed range follows the bound only while the two are equal: with both at 0, a
        // new minimum of 10 moves both, but a displayed minimum of 5 stays. The test must come
        // before item->min is overwritten.
        if (priv->display.displayMin == (double)item->min) priv->display.displayMin = (LONG)(ULONG)t->ti_Data;
        item->min = (LONG)(ULONG)t->ti_Data;
        priv->display.minimum = item->min == INT32_MIN ? -DBL_MAX : (double)item->min;
        rangeChanged = true;
        break;
      case QK_TAG_MAXIMUM:
        if (priv->display.displayMax == (double)item->max) priv->display.displayMax = (LONG)(ULONG)t->ti_Data;
        item->max = (LONG)(ULONG)t->ti_Data;
        priv->display.maximum = item->max == INT32_MAX ? DBL_MAX : (double)item->max;
        rangeChanged = true;
        break;
      case QK_TAG_ITEM_TEXT: SplitItems(reinterpret_cast<const char*>(t->ti_Data), priv); break;
      case QK_TAG_ITEM_LIST: ListItems(reinterpret_cast<const List*>(t->ti_Data), priv); break;
      case QK_TAG_CURSOR:
        priv->cursor = (LONG)t->ti_Data;
        ApplyCursor(item);
        break;
      case QK_TAG_USER_DATA: item->userData = reinterpret_cast<void*>(t->ti_Data); break;
      case QK_TAG_POPUP_MENU: priv->menu = reinterpret_cast<QkMenu*>(t->ti_Data); break;
      case QK_TAG_LIST_COUNT:
      case QK_TAG_INFO_LINES: item->count = (LONG)t->ti_Data; break;
      case QK_TAG_WIDTH: item->width = (LONG)t->ti_Data; priv->explicitWidth = true; break;
      case QK_TAG_HEIGHT: item->height = (LONG)t->ti_Data; priv->explicitHeight = true; break;
      default: break;
    }
  }
  // A new range alone can push the present value out of bounds, so it is applied again even when
  // no value was given.
  if (rangeChanged || valueChanged) SetNumber(item, item->value);
  if (valueChanged && IsStateKind(item->kind) && item->value != 0.0) QkReleaseOthersInSetQk(item);
  QkSyncGadgetWidgetQk(item);
  if (valueChanged && IsStateKind(item->kind)) QkApplyDependenciesQk(item->palette);
  if (item->kind == QK_GK_CUSTOM && item->palette->open && wasDisabled != item->disabled)
    QkSendHookQk(item, item->disabled ? QK_MSG_DRAW_MORE : QK_MSG_DRAW, 0, 0, 0);
}

void SetGadgetStateQk(LONG id, double state) {
  QkItem* item = FindIn(Current(), id);
  if (!item) return;
  if (item->kind == QK_GK_CUSTOM) {
    // The hook is asked first, and 0 from it means that it left the value to the library. It
    // receives the whole part only, 2 for 2.7, while the record stores the number as given and
    // without bounds.
    if (QkSendHookQk(item, QK_MSG_VALUE_SET, 0, 0, 0, 0, (intptr_t)state, 0, QK_VALUE_PACKED) == 0) {
      item->value = state;
      item->intValue = (LONG)state;
    }
    return;
  }
  // The same steps as for a user's click, except that no event is queued: the program already
  // knows what it has set.
  SetNumber(item, state);
  if (IsStateKind(item->kind) && state != 0.0) QkReleaseOthersInSetQk(item);
  QkSyncGadgetWidgetQk(item);
  if (IsStateKind(item->kind)) QkApplyDependenciesQk(item->palette);
}

double GetGadgetValueQk(LONG id) {
  QkItem* item = FindIn(Current(), id);
  if (!item) return 0.0;
  // The number at the start of the text counts: "12abc" gives 12, and text without a number gives
  // 0.
  if (item->kind == QK_GK_TEXT) return atof(QkItemPrivOf(item)->text.c_str());
  return item->value;
}

const char* GetGadgetTextQk(LONG id) {
  QkItem* item = FindIn(Current(), id);
  if (!item) return "";
  QkItemPriv* priv = QkItemPrivOf(item);
  // SetNumber does not touch the text, and without a widget no sync does, so it is made afresh.
  // The pointer returned belongs to the record and holds only until its text changes.
  if (item->kind == QK_GK_INTEGER || item->kind == QK_GK_REAL) priv->text = FormatNumber(item);
  return priv->text.c_str();
}

void ShowGroupQk(LONG groupId, LONG show) {
  QkPalette* p = Current();
  if (!p) return;
  for (QkGroup& g : p->groups) {
    if (g.id != groupId) continue;
    for (QkItem* it : g.items) {
      // Kept apart from the gadget's own hidden flag, so showing a group again does not undo a
      // QK_TAG_HIDDEN set on one of its gadgets.
      QkItemPrivOf(it)->groupHidden = !show;
      QkSyncGadgetWidgetQk(it);
    }
    if (g.frame && p->open) g.frame->setVisible(show != 0);
  }
}

void SetItemExclusionQk(const LONG* ids) {
  QkPalette* p = Current();
  if (!p || !ids) return;
  LONG set = gNextSet++;
  // The ids end with -1, and an id not found is passed over. A gadget has room for one set, so
  // joining this one takes it out of any earlier. Values stay as they are until the next click or
  // change.
  for (const LONG* id = ids; *id != -1; ++id)
    if (QkItem* it = FindIn(p, *id)) QkItemPrivOf(it)->exclusiveSet = set;
}

void SetItemExclusionRangeQk(LONG first, LONG last) {
  QkPalette* p = Current();
  if (!p) return;
  // Both ends of the range belong to it, and a new set is begun even when no gadget falls inside.
  LONG set = gNextSet++;
  for (QkItem* it : p->items)
    if (it->id >= first && it->id <= last) QkItemPrivOf(it)->exclusiveSet = set;
}

void SetGadgetCursorQk(QkItem* item, LONG cursorId) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv) return;
  priv->cursor = cursorId;
  ApplyCursor(item);
}

intptr_t SendGadgetMessageQk(LONG id, UWORD message, LONG command, LONG argument, intptr_t value) {
  QkItem* item = FindIn(Current(), id);
  // Only custom gadgets take messages this way; for others, and for an unknown id, the answer is
  // 0, which a hook may return as well.
  if (!item || item->kind != QK_GK_CUSTOM) return 0;
  return QkSendHookQk(item, message, 0, 0, 0, 0, value, command, argument);
}

// ---------------------------------------------------------------------------------------
// Text focus
// ---------------------------------------------------------------------------------------

QkPalette* QkTextFocusPaletteQk() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  QkItem* item = ItemOfWidget(QApplication::focusWidget());
  if (!item || !IsTextKind(item->kind) || !QkPaletteAliveQk(item->palette)) return nullptr;
  return item->palette;
}

ULONG QkTextFocusQualifierQk(QkPalette* palette) {
  // The palette's own window knows its keyboard owner even before the window system has
  // made it the active window.
  if (palette && QkPaletteAliveQk(palette) && palette->widget) {
    // A window remembers which of its children has the keyboard even while it is not active, which
    // the application-wide question below cannot tell.
    QkItem* own = ItemOfWidget(palette->widget->focusWidget());
    if (own && own->palette == palette && IsTextKind(own->kind)) return QK_QUAL_TEXT_HERE;
  }
  QkPalette* focus = QkTextFocusPaletteQk();
  if (!focus) return 0;
  // Tells the palette asked about from any other that has the text field, so a caller can leave
  // keys to whichever owns them.
  return focus == palette ? QK_QUAL_TEXT_HERE : QK_QUAL_TEXT_ELSEWHERE;
}

QWidget* QkGadgetWidgetQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  return priv ? priv->widget.data() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Driving
// ---------------------------------------------------------------------------------------

QkMenu* QkGadgetPopupMenuQk(QkItem* gadget) {
  QkItemPriv* priv = QkItemPrivOf(gadget);
  return priv && gadget->kind == QK_GK_MENU_BUTTON ? priv->menu : nullptr;
}

void QkSimulateClickQk(QkPalette* palette, LONG id) {
  if (!QkPaletteAliveQk(palette)) return;
  QkItem* item = FindIn(palette, id);
  if (!item || item->disabled) return;
  QWidget* w = QkGadgetWidgetQk(item);
  // Takes the route of a real click where there is one: click() raises the signal connected at
  // creation. An image widget has no such signal and is activated directly, and a gadget without
  // either goes straight to UserClicked.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
  else if (auto* iw = dynamic_cast<QkImageWidget*>(w)) iw->activate();
  else UserClicked(item);
}

void QkSimulateTypingQk(QkPalette* palette, LONG id, const char* text) {
  if (!QkPaletteAliveQk(palette)) return;
  QkItem* item = FindIn(palette, id);
  if (!item || !IsTextKind(item->kind) || item->disabled) return;
  std::string typed = text ? text : "";
  if (auto* e = qobject_cast<QLineEdit*>(QkGadgetWidgetQk(item))) {
    e->setText(QString::fromUtf8(typed.c_str()));
    // Must follow setText, which clears the mark. With it set, the commit handler reports the text
    // even when it equals the old one, as when a user types the same again.
    e->setModified(true);
    emit e->editingFinished();
  } else {
    UserCommitted(item, typed);
  }
}

LONG QkPopupItemCountQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  return priv && item->kind == QK_GK_POPUP ? (LONG)priv->items.size() : 0;
}

// Entries count from 1 here, while the vectors count from 0. The pointer belongs to the record and
// ends when its items are replaced.
const char* QkPopupItemTextQk(QkItem* item, LONG n) {
  if (n < 1 || n > QkPopupItemCountQk(item)) return "";
  return QkItemPrivOf(item)->items[(size_t)n - 1].c_str();
}

LONG QkPopupItemValueQk(QkItem* item, LONG n) {
  if (n < 1 || n > QkPopupItemCountQk(item)) return 0;
  return QkItemPrivOf(item)->itemValues[(size_t)n - 1];
}

void QkSimulatePopupQk(QkPalette* palette, LONG id, LONG n) {
  if (!QkPaletteAliveQk(palette)) return;
  QkItem* item = FindIn(palette, id);
  if (!item || item->kind != QK_GK_POPUP || item->disabled) return;
  if (auto* c = qobject_cast<QComboBox*>(QkGadgetWidgetQk(item))) {
    if (n < 1 || n > c->count()) return;
    // Setting the row does not raise activated, so the next line does it by hand; that signal is
    // what stores the value and queues the event.
    c->setCurrentIndex((int)n - 1);
    emit c->activated((int)n - 1);
  } else {
    UserPicked(item, (int)n - 1);
  }
}

void QkSimulateRangeBarQk(QkPalette* palette, LONG id, UWORD message, double fraction) {
  if (!QkPaletteAliveQk(palette)) return;
  QkItem* item = FindIn(palette, id);
  QkItemPriv* priv = item ? QkItemPrivOf(item) : nullptr;
  auto* bar = priv && priv->rangeBar ? dynamic_cast<QkRangeBarWidget*>(priv->valueWidget.data()) : nullptr;
  // A bar the user cannot see takes no pointer.
  if (!bar || !bar->isEnabled() || QkItemHiddenQk(priv) || bar->width() <= 0) return;
  // Works back from a fraction to the middle of a pixel, the reverse of BarValueAt. On a bar 102
  // pixels wide 0.5 gives x = 51.5; with whole numbers from 0 to 100 that pixel stands for 50/99
  // of the range, so the field gets 51 and not 50.
  const int n = BarTrackPixels(bar->width());
  const QPointF at(kBarFrame + std::lround(fraction * (n - 1)) + 0.5, bar->height() / 2.0);
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  // The buttons held after the event: the left one during a press or move, none once it is
  // released. The bar ignores a move without the button, and also one without a press before it.
  Qt::MouseButtons held = Qt::LeftButton;
  if (message == QK_MSG_PRESS) type = QEvent::MouseButtonPress, button = Qt::LeftButton;
  else if (message == QK_MSG_RELEASE) type = QEvent::MouseButtonRelease, button = Qt::LeftButton, held = Qt::NoButton;
  else if (message != QK_MSG_MOVE) return;
  QMouseEvent e(type, at, bar->mapToGlobal(at), button, held, Qt::NoModifier);
  // Delivered at once, so the record is changed and its event queued by the time this returns.
  QCoreApplication::sendEvent(bar, &e);
}

double QkRangeBarFillQk(QkItem* item) {
  QkItemPriv* priv = item ? QkItemPrivOf(item) : nullptr;
  // -1 means the gadget has no bar; a bar without usable bounds gives 0.
  if (!priv || !priv->rangeBar) return -1.0;
  return BarFraction(item);
}

// --- The pointer a gadget shows, for tests ---------------------------------------------------

LONG QkGadgetPointerQk(QkItem* item, uint64_t* pictureKey) {
  QkItemPriv* priv = item ? QkItemPrivOf(item) : nullptr;
  // Cleared first, so the caller gets 0 and not an old key when the gadget has no widget.
  if (pictureKey) *pictureKey = 0;
  if (!priv || !priv->widget) return -1;
  const QCursor cursor = priv->widget->cursor();
  if (pictureKey) *pictureKey = PictureKey(cursor);
  return (LONG)cursor.shape();
}

// Lets a test compare the pointer a gadget shows with the one an id stands for. An id whose
// picture could not be loaded gives the arrow, and so 0.
uint64_t QkPointerPictureKeyQk(LONG id) { return PictureKey(CursorOf(id)); }
