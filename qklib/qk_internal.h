// Private state shared by the modules of the library. Nothing outside qklib/ includes this.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <string>
#include <vector>

#include "qklib.h"

class QkWindowWidget;
class QkCustomWidget;

// One gadget: the record the program sees plus what the library keeps for it.
struct QkItemPriv {
  QkItem* item = nullptr;
  LONG position = 0;
  LONG reference = 0;
  LONG labelStyle = 0;
  std::string label;
  QkHook hook = nullptr;
  LONG cursor = 0;
  QImage backing;                  // what a custom gadget has drawn
  QPointer<QWidget> widget;
  LONG openDraws = 0;              // drawing contexts begun and not ended
};

struct QkGroup {
  LONG id = 0;
  LONG position = 0;
  LONG reference = 0;
  std::string title;
  std::vector<QkItem*> items;
  LONG x = 0, y = 0, width = 0, height = 0;
};

struct QkPalette {
  LONG id = 0;
  std::string title;
  QkEventCallback callback = nullptr;
  const QkKeyGroup* keyGroup = nullptr;
  void* userData = nullptr;
  LONG kind = QK_WIN_FLOATING;
  ULONG style = 0;
  bool built = false;    // EndPaletteQk was called
  bool open = false;     // shown and not closed
  bool closing = false;
  std::vector<QkGroup> groups;
  std::vector<QkItem*> items;  // every gadget, in the order added
  LONG width = 0, height = 0;
  QPointer<QkWindowWidget> widget;
};

// Library-wide state.
struct QkState {
  bool initialised = false;
  QkEnvironment env{};
  QkEventCallback callback = nullptr;
  const QkKeyGroup* keyGroups = nullptr;
  std::string preferencesName;
  std::string stringFileName;
  std::deque<QkEvent> queue;
  bool exitRequested = false;
  int handleEntries = 0;
  QkDriver driver = nullptr;
  void* driverUser = nullptr;
  int inputPending = -1;   // forced AnyMsgsWaitingQk: -1 real
  LONG busyDepth = 0;
  bool displayPinned = false;
  LONG pinnedWidth = 0, pinnedHeight = 0;
  std::vector<QkPalette*> palettes;  // open and being built, newest last
  QkPalette* building = nullptr;
  QkGroup* buildingGroup = nullptr;
  QkPalette* current = nullptr;
  std::vector<QkJob*> jobs;
};

QkState& QkLib();

// Palettes (qk_palette.cpp).

// Makes a palette current for a while, then puts back the palette that was current (or
// none), unless that one has closed in the meantime.
class QkCurrentPaletteScope {
 public:
  explicit QkCurrentPaletteScope(QkPalette* palette);
  ~QkCurrentPaletteScope();
  QkCurrentPaletteScope(const QkCurrentPaletteScope&) = delete;
  QkCurrentPaletteScope& operator=(const QkCurrentPaletteScope&) = delete;

 private:
  QkPalette* saved_;
};

void QkDeliverToPaletteQk(QkPalette* palette, QkEvent* event);
void QkCloseAllPalettesQk();
void QkDeliverIdleToPalettesQk();
bool QkPaletteAliveQk(QkPalette* palette);

// The loop (qk_core.cpp): one pass; returns true when it did something.
bool QkLoopOnceQk(bool mayBlock);
// Delivers one event to its receiver.
void QkDeliverEventQk(QkEvent* event);
bool QkDrivenQk();
void QkResetPaletteStateQk();

// Messages (qk_strings.cpp).
void QkLoadStringsQk(const QkStringTable* table, const char* fileName);
void QkResetStringsQk();
void QkResetMessageScriptQk();

// Driving observers (qk_drive.cpp).
void QkNotifyPaletteWatchQk(QkPalette* palette, int event);
void QkResetDrivingQk();

// Interface colours: the default table.
void QkDefaultColorsQk(ULONG* table);
