// Draws the splash (1000.png) and About (1001.png) pictures into the folder given.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: qk_make_pictures FOLDER\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = Splash(folder + "/1000.png") && About(folder + "/1001.png");
  return ok ? 0 : 1;
}
