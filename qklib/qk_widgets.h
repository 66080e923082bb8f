// The Qt widgets behind palettes and custom gadgets. Their handlers only queue library
// events; program code runs when the loop delivers them.
#pragma once

#include <QWidget>

#include "qk_internal.h"

enum : UWORD {
  QK_EV_INTERNAL_HOOK = 0xFFFE,  // a custom-gadget message: item, code = message
};

class QkWindowWidget : public QWidget {
 public:
  QkWindowWidget(QkPalette* palette, Qt::WindowFlags flags);
  QkPalette* palette() const { return palette_; }
  void detach() { palette_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QkPalette* palette_;
};

class QkCustomWidget : public QWidget {
 public:
  QkCustomWidget(QkItem* item, QWidget* parent);
  void detach() { item_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void queueHook(UWORD message, const QPoint& at, Qt::KeyboardModifiers mods);
  QkItem* item_;
};

ULONG QkQualifierFromQt(Qt::KeyboardModifiers mods);
QkItemPriv* QkItemPrivOf(QkItem* item);
