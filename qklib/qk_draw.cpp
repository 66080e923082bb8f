// Drawing contexts on gadgets. Each primitive paints the gadget's backing store with its own
// short-lived painter, so several contexts on one gadget (the splash status line while the
// format modules report progress) never conflict.
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>

#include "qk_internal.h"
#include "qk_widgets.h"

struct QkDrawInfo {
  QkItem* item = nullptr;
  QImage nativeView;  // drawing into a native bitmap's own memory
  ULONG pen = 11;
  ULONG backPen = 13;
  bool transparent = false;
  LONG font = QK_FONT_DEFAULT;
  QRect clip;  // empty: none
  bool disabled = false;  // DisableColorQk: pens are drawn faded into the background
  QRect drawn;  // what this context has painted on its gadget: shown at its end
};

namespace {

QColor PenColor(ULONG pen) {
  ULONG rgb = (pen & QK_PEN_RGB) ? (pen & 0xFFFFFF) : QkLib().env.colorTable[pen & 31];
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QFont FontOf(LONG font) {
  QFont f = QApplication::font();
  if (font == QK_FONT_SMALL) f.setPointSizeF(f.pointSizeF() * 0.85);
  if (font == QK_FONT_ONE) f.setBold(true);
  return f;
}

QImage* Target(QkDrawInfo* info) {
  if (!info) return nullptr;
  if (!info->nativeView.isNull()) return &info->nativeView;
  QkItemPriv* priv = QkItemPrivOf(info->item);
  if (!priv || priv->backing.isNull()) return nullptr;
  return &priv->backing;
}

// The colour a pen draws with in this context.
QColor DrawColor(const QkDrawInfo* info, ULONG pen) {
  QColor c = PenColor(pen);
  if (!info->disabled) return c;
  QColor bg = PenColor(13);
  return QColor((c.red() + bg.red()) / 2, (c.green() + bg.green()) / 2, (c.blue() + bg.blue()) / 2);
}

// A painter on the backing store with the context's clip, font and pen.
struct Paint {
  explicit Paint(QkDrawInfo* info) : image(Target(info)) {
    if (!image) return;
    painter.begin(image);
    if (!info->clip.isEmpty()) painter.setClipRect(info->clip);
    painter.setFont(FontOf(info->font));
    painter.setPen(DrawColor(info, info->pen));
  }
  ~Paint() {
    if (image) painter.end();
  }
  explicit operator bool() const { return image != nullptr; }
  QImage* image;
  QPainter painter;
};

// The gadget's rectangle the primitive painted: it shows at the next paint and, at the end of
// the context, at once.
void Touch(QkDrawInfo* info, const QRect& painted) {
  if (!info->item) return;
  QRect r = painted.normalized();
  if (!info->clip.isEmpty()) r &= info->clip;
  if (r.isEmpty()) return;
  info->drawn |= r;
  QkItemPriv* priv = QkItemPrivOf(info->item);
  if (priv && priv->widget) priv->widget->update(r);
}

}  // namespace

QkDrawInfo* DrawBeginQk(QkItem* item) {
  QkItemPriv* priv = QkItemPrivOf(item);
  if (!priv || priv->backing.isNull()) return nullptr;
  auto* info = new QkDrawInfo();
  info->item = item;
  ++priv->openDraws;
  return info;
}

QImage NativeView(QkNativeBitmap* b);

QkDrawInfo* DrawBeginNativeQk(QkNativeBitmap* bitmap) {
  QImage view = NativeView(bitmap);
  if (view.isNull()) return nullptr;
  auto* info = new QkDrawInfo();
  info->nativeView = view;
  return info;
}

void DrawEndQk(QkDrawInfo* info) {
  if (!info) return;
  if (QkItemPriv* priv = QkItemPrivOf(info->item)) {
    --priv->openDraws;
    // What was drawn shows at once, as drawing on a window does, even while the program is
    // busy and serves no events (the splash's status line during start-up); what the window
    // system asked for meanwhile (a window uncovered) is served with it.
    // Only what the context painted: a 1080p display repainted whole for a few overlay
    // pixels costs more than the drawing.
    if (priv->widget && priv->widget->isVisible() && !info->drawn.isEmpty()) {
      priv->widget->repaint(info->drawn);
      QkServeWindowEventsQk(false);
    }
  }
  delete info;
}

void SetPenQk(QkDrawInfo* info, ULONG pen) {
  if (info) info->pen = pen;
}
void SetBackPenQk(QkDrawInfo* info, ULONG pen) {
  if (info) info->backPen = pen;
}
void SetTextTransparentQk(QkDrawInfo* info, int transparent) {
  if (info) info->transparent = transparent != 0;
}
void SetFontQk(QkDrawInfo* info, LONG font) {
  if (info) info->font = font;
}

void ClipRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height) {
  if (!info) return;
  info->clip = (width > 0 && height > 0) ? QRect(x, y, width, height) : QRect();
}

void EraseRectQk(QkDrawInfo* info, LONG x1, LONG y1, LONG x2, LONG y2) {
  Paint p(info);
  if (!p) return;
  const QRect r(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
  p.painter.fillRect(r, DrawColor(info, info->backPen));
  Touch(info, r);
}

void FillRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height) {
  Paint p(info);
  if (!p || width <= 0 || height <= 0) return;
  p.painter.fillRect(QRect(x, y, width, height), DrawColor(info, info->pen));
  Touch(info, QRect(x, y, width, height));
}

void DrawRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height) {
  Paint p(info);
  if (!p || width <= 0 || height <= 0) return;
  p.painter.drawRect(QRect(x, y, width - 1, height - 1));
  Touch(info, QRect(x, y, width, height));
}

void DrawLineQk(QkDrawInfo* info, LONG x1, LONG y1, LONG x2, LONG y2) {
  Paint p(info);
  if (!p) return;
  p.painter.drawLine(x1, y1, x2, y2);
  Touch(info, QRect(QPoint(x1, y1), QPoint(x2, y2)).normalized().adjusted(-1, -1, 1, 1));
}

void DrawTextQk(QkDrawInfo* info, const char* text, LONG x, LONG y) {
  Paint p(info);
  if (!p || !text) return;
  QString s = QString::fromUtf8(QkTextQk(text));
  QFontMetrics fm(p.painter.font());
  if (!info->transparent) {
    QRect box(x, y, fm.horizontalAdvance(s), fm.height());
    p.painter.fillRect(box, DrawColor(info, info->backPen));
  }
  p.painter.drawText(x, y + fm.ascent(), s);
  // Room for glyphs that reach past their advance.
  Touch(info, fm.boundingRect(s).translated(x, y + fm.ascent()).united(QRect(x, y, fm.horizontalAdvance(s), fm.height()))
                  .adjusted(-2, -2, 2, 2));
}

LONG TextWidthQk(QkDrawInfo* info, const char* text) {
  QFontMetrics fm(FontOf(info ? info->font : QK_FONT_DEFAULT));
  return fm.horizontalAdvance(QString::fromUtf8(QkTextQk(text)));
}

LONG TextHeightQk(QkDrawInfo* info) {
  QFontMetrics fm(FontOf(info ? info->font : QK_FONT_DEFAULT));
  return fm.height();
}

// A native bitmap seen as a QImage without copying (32-bit B, G, R, x rows).
QImage NativeView(QkNativeBitmap* b) {
  if (!b || !b->base) return QImage();
  switch (b->depth) {
    case 32: return QImage(b->base, b->width, b->height, b->rowBytes, QImage::Format_RGB32);
    case 24: return QImage(b->base, b->width, b->height, b->rowBytes, QImage::Format_BGR888);
    case 16: return QImage(b->base, b->width, b->height, b->rowBytes, QImage::Format_RGB555);
    default: return QImage();
  }
}

void StretchBitmapQk(QkDrawInfo* info, QkNativeBitmap* bitmap, const QkRect* source, const QkRect* dest) {
  Paint p(info);
  QImage view = NativeView(bitmap);
  if (!p || view.isNull() || !source || !dest) return;
  p.painter.drawImage(QRect(dest->x, dest->y, dest->width, dest->height), view,
                      QRect(source->x, source->y, source->width, source->height));
  Touch(info, QRect(dest->x, dest->y, dest->width, dest->height));
}

void DrawBitmapQk(QkDrawInfo* info, QkNativeBitmap* bitmap, LONG x, LONG y) {
  if (!bitmap) return;
  QkRect src{0, 0, bitmap->width, bitmap->height};
  QkRect dst{x, y, bitmap->width, bitmap->height};
  StretchBitmapQk(info, bitmap, &src, &dst);
}

LONG ReadDrawPixelQk(QkDrawInfo* info, LONG x, LONG y) {
  QImage* image = Target(info);
  if (!image || x < 0 || y < 0 || x >= image->width() || y >= image->height()) return -1;
  return (LONG)(image->pixel(x, y) & 0xFFFFFF);
}

namespace {

// A two-pixel bevel: the outer ring lit from the top left (or, inset, from the bottom
// right), the inner ring in the palette colour.
void Bevel(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height, bool inset) {
  Paint p(info);
  if (!p || width < 2 || height < 2) return;
  QColor light = DrawColor(info, 9), dark = DrawColor(info, 19), face = DrawColor(info, 13);
  QColor tl = inset ? dark : light, br = inset ? light : dark;
  LONG r = x + width - 1, b = y + height - 1;
  p.painter.setPen(tl);
  p.painter.drawLine(x, y, r - 1, y);
  p.painter.drawLine(x, y, x, b - 1);
  p.painter.setPen(br);
  p.painter.drawLine(x, b, r, b);
  p.painter.drawLine(r, y, r, b);
  if (width > 4 && height > 4) {
    p.painter.setPen(face);
    p.painter.drawRect(QRect(x + 1, y + 1, width - 3, height - 3));
  }
  Touch(info, QRect(x, y, width, height));
}

}  // namespace

void DrawShineBorderQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height) {
  Bevel(info, x, y, width, height, false);
}

void DrawIShineBorderQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height) {
  Bevel(info, x, y, width, height, true);
}

void CenterTextQk(QkDrawInfo* info, const char* text, const QkRect* box, LONG* x, LONG* y) {
  if (!info || !text || !box) return;
  LONG tx = box->x + (box->width - TextWidthQk(info, text)) / 2;
  LONG ty = box->y + (box->height - TextHeightQk(info)) / 2;
  DrawTextQk(info, text, tx, ty);
  if (x) *x = tx;
  if (y) *y = ty;
}

void DisableColorQk(QkDrawInfo* info) {
  if (info) info->disabled = true;
}
