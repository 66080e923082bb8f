// Draws the splash (1000.png) and About (1001.png) pictures, the transport buttons
// (300.png to 325.png), the Edit Objects tool's mode buttons (600.png to 615.png) and the
// program's own mouse pointers (cursor-ID.png, the hot spot in the text keys "HotX" and
// "HotY") into the folder given.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

void Backdrop(QPainter& p, int w, int h) {
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0.0, QColor(0x2B, 0x35, 0x4F));
  g.setColorAt(1.0, QColor(0x0E, 0x11, 0x1A));
  p.fillRect(0, 0, w, h, g);
  // A few soft brush dabs, the program's own subject.
  const QColor dabs[] = {QColor(255, 140, 60, 90), QColor(80, 200, 255, 70), QColor(255, 220, 90, 60)};
  for (int i = 0; i < 24; ++i) {
    double t = i / 23.0;
    QPointF c(40 + t * (w - 80), 70 + 30 * std::sin(t * 6.0));
    QRadialGradient r(c, 26);
    QColor col = dabs[i % 3];
    r.setColorAt(0.0, col);
    col.setAlpha(0);
    r.setColorAt(1.0, col);
    p.setPen(Qt::NoPen);
    p.setBrush(r);
    p.drawEllipse(c, 26, 26);
  }
}

void Title(QPainter& p, int y) {
  QFont f = p.font();
  f.setPixelSize(46);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0xF2, 0xF4, 0xF8));
  p.drawText(22, y, "Velmo");
  f.setPixelSize(13);
  f.setBold(false);
  p.setFont(f);
  p.setPen(QColor(0xB8, 0xC2, 0xD6));
  p.drawText(24, y + 22, "Paint and rotoscoping for film and video");
}

bool Splash(const QString& path) {
  QImage img(400, 250, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.width(), img.height());
  Title(p, 150);
  p.fillRect(20, 221, 360, 15, QColor(0x1A, 0x1E, 0x2A));
  p.end();
  return img.save(path);
}

bool About(const QString& path) {
  QImage img(420, 260, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.width(), img.height());
  Title(p, 80);
  p.setPen(QColor(0x80, 0x8A, 0xA0));
  p.drawEllipse(QPointF(372, 30), 5, 5);
  p.end();
  return img.save(path);
}

// The transport buttons: each glyph in three looks, normal, pressed and disabled.
enum Look { kNormal, kPressed, kDisabled };
enum Glyph { kFirst, kPrevious, kBackward, kForward, kNext, kLast, kPrevKey, kNextKey, kStop, kOnce, kLoop };

const int kButtonW = 24, kButtonH = 20;

void Triangle(QPainter& p, double x, double y, double w, double h, bool right) {
  QPolygonF t;
  if (right) t << QPointF(x, y) << QPointF(x + w, y + h / 2) << QPointF(x, y + h);
  else t << QPointF(x + w, y) << QPointF(x, y + h / 2) << QPointF(x + w, y + h);
  p.drawPolygon(t);
}

void Diamond(QPainter& p, double cx, double cy, double r) {
  QPolygonF d;
  d << QPointF(cx, cy - r) << QPointF(cx + r, cy) << QPointF(cx, cy + r) << QPointF(cx - r, cy);
  p.drawPolygon(d);
}

void DrawGlyph(QPainter& p, Glyph g, bool lit) {
  const double cy = kButtonH / 2.0;
  switch (g) {
    case kFirst: p.drawRect(QRectF(6, 5, 2, 10)); Triangle(p, 8, 5, 9, 10, false); break;
    case kPrevious: Triangle(p, 6, 5, 8, 10, false); p.drawRect(QRectF(15, 5, 2, 10)); break;
    case kBackward: Triangle(p, 7, 4, 10, 12, false); break;
    case kForward: Triangle(p, 8, 4, 10, 12, true); break;
    case kNext: p.drawRect(QRectF(7, 5, 2, 10)); Triangle(p, 10, 5, 8, 10, true); break;
    case kLast: Triangle(p, 7, 5, 9, 10, true); p.drawRect(QRectF(16, 5, 2, 10)); break;
    case kPrevKey: Triangle(p, 4, 6, 7, 8, false); Diamond(p, 16, cy, 4.5); break;
    case kNextKey: Diamond(p, 8, cy, 4.5); Triangle(p, 13, 6, 7, 8, true); break;
    case kStop: p.drawRect(QRectF(7, 5, 10, 10)); break;
    case kOnce:
      p.drawRect(QRectF(4, cy - 1, 11, 2));
      Triangle(p, 15, cy - 4, 5, 8, true);
      break;
    case kLoop: {
      QPen pen(p.brush().color(), 2);
      p.save();
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(5, 4, 14, 12), 30 * 16, 300 * 16);
      p.restore();
      Triangle(p, 15, 2, 5, 6, true);
      if (lit) p.drawEllipse(QPointF(12, cy), 1.5, 1.5);
      break;
    }
  }
}

// A raised button face of the transport's size, sunk while pressed; the ink the glyph takes.
QColor ButtonFace(QPainter& p, QImage& img, bool pressed, bool lit, bool disabled) {
  p.fillRect(img.rect(), pressed ? QColor(0xA8, 0xAC, 0xB4) : lit ? QColor(0xC8, 0xDC, 0xF0) : QColor(0xD8, 0xDA, 0xDE));
  const QColor light(0xF6, 0xF7, 0xF9), dark(0x70, 0x74, 0x7C);
  p.setPen(pressed ? dark : light);
  p.drawLine(0, 0, kButtonW - 1, 0);
  p.drawLine(0, 0, 0, kButtonH - 1);
  p.setPen(pressed ? light : dark);
  p.drawLine(0, kButtonH - 1, kButtonW - 1, kButtonH - 1);
  p.drawLine(kButtonW - 1, 0, kButtonW - 1, kButtonH - 1);
  return disabled ? QColor(0x9C, 0xA0, 0xA8) : lit ? QColor(0x1C, 0x4E, 0x8A) : QColor(0x20, 0x24, 0x2C);
}

bool Button(const QString& path, Glyph g, Look look) {
  QImage img(kButtonW, kButtonH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const bool pressed = look == kPressed;
  const bool lit = g == kLoop;
  const QColor ink = ButtonFace(p, img, pressed, lit, look == kDisabled);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  if (pressed) p.translate(1, 1);
  DrawGlyph(p, g, lit);
  p.end();
  return img.save(path);
}

// The Edit Objects tool's mode buttons: the box with its handles, a curve through its points,
// the pivot's circle and cross, a gradient's arrow; each normal, chosen, disabled and
// disabled while chosen.
enum ModeGlyph { kTransformMode, kPointMode, kPivotMode, kGradientMode };

void DrawModeGlyph(QPainter& p, ModeGlyph g, const QColor& ink) {
  QPen pen(ink, 1.2);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto handle = [&](double x, double y) { p.fillRect(QRectF(x - 1.5, y - 1.5, 3, 3), ink); };
  switch (g) {
    case kTransformMode:
      p.drawRect(QRectF(6, 5, 12, 10));
      for (double x : {6.0, 12.0, 18.0})
        for (double y : {5.0, 10.0, 15.0})
          if (x != 12.0 || y != 10.0) handle(x, y);
      break;
    case kPointMode: {
      QPainterPath path(QPointF(4, 15));
      path.cubicTo(QPointF(8, 2), QPointF(14, 18), QPointF(20, 5));
      p.drawPath(path);
      handle(4, 15);
      handle(12, 10);
      handle(20, 5);
      break;
    }
    case kPivotMode:
      p.drawEllipse(QPointF(12, 10), 6, 6);
      p.drawLine(QPointF(8, 6), QPointF(16, 14));
      p.drawLine(QPointF(16, 6), QPointF(8, 14));
      break;
    case kGradientMode: {
      QLinearGradient ramp(4, 0, 20, 0);
      ramp.setColorAt(0, QColor(0xF6, 0xF7, 0xF9));
      ramp.setColorAt(1, ink);
      p.fillRect(QRectF(4, 4, 16, 6), ramp);
      p.drawLine(QPointF(5, 15), QPointF(18, 15));
      QPolygonF head;
      head << QPointF(19, 15) << QPointF(15, 12.5) << QPointF(15, 17.5);
      p.setBrush(ink);
      p.drawPolygon(head);
      break;
    }
  }
}

bool ModeButton(const QString& path, ModeGlyph g, bool chosen, bool disabled) {
  QImage img(kButtonW, kButtonH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = ButtonFace(p, img, chosen, false, disabled);
  if (chosen) p.translate(1, 1);
  DrawModeGlyph(p, g, ink);
  p.end();
  return img.save(path);
}

// Ids 600 to 615: four looks of each mode, in the order transform, point, pivot, gradient.
bool ModeButtons(const QString& folder) {
  const ModeGlyph glyphs[] = {kTransformMode, kPointMode, kPivotMode, kGradientMode};
  for (int i = 0; i < 4; ++i)
    for (int look = 0; look < 4; ++look)
      if (!ModeButton(folder + QString("/%1.png").arg(600 + 4 * i + look), glyphs[i], look & 1, look >= 2))
        return false;
  return true;
}

// Ids as the Frame Controls palette names them: normal, pressed and (for the key buttons)
// disabled.
bool TransportButtons(const QString& folder) {
  struct Row {
    int first;
    Glyph glyph;
    bool disabled;
  };
  const Row rows[] = {{300, kFirst, false},  {302, kPrevious, false}, {304, kBackward, false}, {306, kForward, false},
                      {308, kNext, false},   {310, kLast, false},     {314, kPrevKey, true},   {317, kNextKey, true},
                      {320, kStop, false},   {322, kOnce, false},     {324, kLoop, false}};
  for (const Row& r : rows) {
    if (!Button(folder + QString("/%1.png").arg(r.first), r.glyph, kNormal)) return false;
    if (!Button(folder + QString("/%1.png").arg(r.first + 1), r.glyph, kPressed)) return false;
    if (r.disabled && !Button(folder + QString("/%1.png").arg(r.first + 2), r.glyph, kDisabled)) return false;
  }
  return true;
}

}  // namespace

// --- The mouse pointers: black lines edged in white, so they show on any picture ---------

const int kCursorSize = 32;

// Draws the path twice: a wide white edge, then the black line.
void Edged(QPainter& p, const QPainterPath& path, double width = 1.0, bool fill = false) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (fill) p.setBrush(Qt::white);
  p.drawPath(path);
}

// Both paths as one to stroke (not their union as areas).
QPainterPath Join(QPainterPath a, const QPainterPath& b) {
  a.addPath(b);
  return a;
}

// The cross-hair with its hot spot at (15, 15) and a gap round it.
QPainterPath CrossHair() {
  QPainterPath c;
  c.moveTo(15.5, 2), c.lineTo(15.5, 12);
  c.moveTo(15.5, 19), c.lineTo(15.5, 29);
  c.moveTo(2, 15.5), c.lineTo(12, 15.5);
  c.moveTo(19, 15.5), c.lineTo(29, 15.5);
  return c;
}

QPainterPath Plus(double cx, double cy, double r) {
  QPainterPath c;
  c.moveTo(cx - r, cy), c.lineTo(cx + r, cy);
  c.moveTo(cx, cy - r), c.lineTo(cx, cy + r);
  return c;
}

QPainterPath Magnifier(bool in) {
  QPainterPath lens;
  lens.addEllipse(QPointF(12, 12), 8, 8);
  QPainterPath handle;
  handle.moveTo(18, 18), handle.lineTo(28, 28);
  QPainterPath sign;
  sign.moveTo(8, 12), sign.lineTo(16, 12);
  if (in) sign.moveTo(12, 8), sign.lineTo(12, 16);
  return Join(Join(lens, handle), sign);
}

bool Cursor(const QString& folder, int id, int hotX, int hotY, void (*draw)(QPainter&)) {
  QImage img(kCursorSize, kCursorSize, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  p.end();
  img.setText("HotX", QString::number(hotX));
  img.setText("HotY", QString::number(hotY));
  return img.save(folder + QString("/cursor-%1.png").arg(id));
}

bool Cursors(const QString& folder) {
  bool ok = true;
  // 1050: the curved arrow of a rotation.
  ok &= Cursor(folder, 1050, 15, 15, [](QPainter& p) {
    QPainterPath arc;
    arc.arcMoveTo(QRectF(5, 5, 21, 21), 60);
    arc.arcTo(QRectF(5, 5, 21, 21), 60, 270);
    const QPointF end = arc.currentPosition();
    arc.moveTo(end + QPointF(-5, -3)), arc.lineTo(end), arc.lineTo(end + QPointF(1, -6));
    Edged(p, arc, 2);
  });
  // 1080 and 1090: the magnifier zooming in and out, hot at the lens's centre.
  ok &= Cursor(folder, 1080, 12, 12, [](QPainter& p) { Edged(p, Magnifier(true), 2); });
  ok &= Cursor(folder, 1090, 12, 12, [](QPainter& p) { Edged(p, Magnifier(false), 2); });
  // 1100: the eye dropper, hot at its tip.
  ok &= Cursor(folder, 1100, 2, 29, [](QPainter& p) {
    QPainterPath tube;
    tube.moveTo(3, 28), tube.lineTo(19, 12);
    Edged(p, tube, 3);
    QPainterPath bulb;
    bulb.addEllipse(QPointF(23.5, 7.5), 4, 4);
    QPainterPath collar;
    collar.moveTo(16, 9), collar.lineTo(22, 15);
    Edged(p, Join(bulb, collar), 2);
  });
  // 1130: the cross-hair with a small ring: a click closes the polygon.
  ok &= Cursor(folder, 1130, 15, 15, [](QPainter& p) {
    QPainterPath ring;
    ring.addEllipse(QPointF(25.5, 25.5), 3.5, 3.5);
    Edged(p, Join(CrossHair(), ring));
  });
  // 1140: the cross-hair with a small plus: a click inserts a point.
  ok &= Cursor(folder, 1140, 15, 15, [](QPainter& p) { Edged(p, Join(CrossHair(), Plus(25.5, 25.5, 4))); });
  // 1160: the eraser's block, hot at its lower edge.
  ok &= Cursor(folder, 1160, 7, 26, [](QPainter& p) {
    QPainterPath block;
    block.moveTo(3, 22), block.lineTo(17, 8), block.lineTo(27, 18), block.lineTo(13, 32 - 0.5), block.closeSubpath();
    Edged(p, block, 1, true);
    QPainterPath band;
    band.moveTo(8, 17), band.lineTo(18, 27);
    Edged(p, band);
  });
  // 1170: the cross-hair with a small square: a click picks a source.
  ok &= Cursor(folder, 1170, 15, 15, [](QPainter& p) {
    QPainterPath box;
    box.addRect(QRectF(21.5, 21.5, 7, 7));
    Edged(p, Join(CrossHair(), box));
  });
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: qk_make_pictures FOLDER\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = Splash(folder + "/1000.png") && About(folder + "/1001.png") && TransportButtons(folder) &&
            ModeButtons(folder) && Cursors(folder);
  return ok ? 0 : 1;
}
