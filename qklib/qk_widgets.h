// The Qt widgets behind palettes and custom gadgets. Their handlers only queue library
// events; program code runs when the loop delivers them.
#pragma once

#include <QTimer>
#include <QWidget>

#include "qk_internal.h"

enum : UWORD {
  QK_EV_INTERNAL_RESIZE = 0xFFFD,  // a document window was resized: x, y = the new size
  QK_EV_INTERNAL_HOOK = 0xFFFE,    // a custom-gadget message: item, code = message, value = dx
};

class QkWindowWidget : public QWidget {
 public:
  QkWindowWidget(QkPalette* palette, Qt::WindowFlags flags);
  QkPalette* palette() const { return palette_; }
  void detach() { palette_ = nullptr; }
  // A palette's window is as large as its palette made it (a workspace's sub-window sizes
  // itself by it).
  QSize sizeHint() const override { return size(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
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
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // While the environment's text-entry switch is on, the desktop's input methods compose
  // into the gadget: what they commit reaches the program as typed keys.
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  QkItem* item_;
  QTimer tick_;  // message 113 while the button is held
  QPoint pressAt_;        // where the button went down, in the gadget
  bool warped_ = false;   // the pointer was put back there and its move is still to come
};

ULONG QkQualifierFromQt(Qt::KeyboardModifiers mods);
QkItemPriv* QkItemPrivOf(QkItem* item);
// The library's key code of a Qt key (310 return, 317 enter, 316 escape, arrows 303-306 ...),
// or 0 for keys that go by their character.
LONG QkKeyCodeFromQt(int key);
