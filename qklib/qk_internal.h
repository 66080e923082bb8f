// Private state shared by the modules of the library. Nothing outside qklib/ includes this.
#pragma once

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qklib.h"

class QDialog;
class QMdiArea;
class QMdiSubWindow;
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

  // Standard gadgets.
  QPointer<QWidget> labelWidget;   // the label beside a field, pop-up or slider
  QPointer<QWidget> valueWidget;   // what stands after the control: a slider's value, a field's range bar
  LONG valueWidth = 0;             // the room it takes after the control
  bool rangeBar = false;           // a number field with a range bar (QK_TAG_RANGE_BAR)
  LONG barWidth = 0;               // the bar's width asked for (0: the standard one)
  std::string text;                // a text field's text (and what number fields show)
  std::vector<std::string> items;  // pop-up items
  std::vector<LONG> itemValues;    // the value each pop-up item stands for
  QkNativeBitmap* images[4] = {nullptr, nullptr, nullptr, nullptr};
  struct QkMenu* menu = nullptr;   // a menu button's pop-up menu
  QkDisplayRecord display{};       // real-number range, decimals, unit, scales
  bool hidden = false;
  bool groupHidden = false;        // its whole group is hidden (ShowGroupQk)
  bool explicitWidth = false, explicitHeight = false;
  LONG charsWide = 0;
  LONG gapBefore = INT32_MIN, gapAfter = INT32_MIN;  // INT32_MIN: the default gap
  LONG growX = 0, growY = 0;       // percent of the window's growth taken
  bool inPlaceOf = false;
  LONG offsetX = 0, offsetY = 0;   // an in-place gadget's offset from its reference
  LONG labelWidth = 0, labelHeight = 0;  // the label's part of the gadget's box
  LONG boxX = 0, boxY = 0, boxW = 0, boxH = 0;  // the whole box in its group
  LONG exclusiveSet = 0;           // gadgets sharing a nonzero number are one radio set
  std::vector<std::pair<LONG, uint32_t>> dependencies;  // (target id, 0x410 or 0x411)
  LONG baseWidth = 0, baseHeight = 0;  // the size before the window grew
  // Mouse tracking of custom gadgets: the widget and the driving API share it.
  LONG lastMouseX = INT32_MIN;     // INT32_MIN: no message yet since the pointer came in
  LONG lastMouseY = 0;
  bool buttonDown = false, movedWhileDown = false;
  // The mouse messages the hook was given: how many, and the last one (for tests).
  ULONG mouseDelivered = 0;
  UWORD lastDeliveredMessage = 0;
  LONG lastDeliveredX = 0, lastDeliveredY = 0;
  ULONG lastDeliveredQualifier = 0;
  // The user's last change of the gadget, until the program hears of it: what the user made
  // it say. 0: none on its way.
  uint64_t userChange = 0;
  double userValue = 0.0;
  std::string userText;
};

// A gadget hidden by itself or with its group.
inline bool QkItemHiddenQk(const QkItemPriv* p) { return p->hidden || p->groupHidden; }

struct QkGroup {
  LONG id = 0;
  LONG margin = 0;
  bool marginSet = false;          // EndGroupQk was given a margin
  QPointer<QWidget> frame;         // a titled group's frame and title (a QGroupBox)
  LONG position = 0;
  LONG reference = 0;
  std::string title;
  std::vector<QkItem*> items;
  LONG x = 0, y = 0, width = 0, height = 0;  // where it stands; width and height of its gadgets
  LONG outerWidth = 0, outerHeight = 0;       // with its margins or its frame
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
  LONG margin = 6;
  bool marginSet = false;          // DisplayPaletteQk was given a margin
  LONG minWidth = 0, minHeight = 0;
  LONG naturalWidth = 0, naturalHeight = 0;  // the laid-out size before any growth
  bool suppressActivation = false;
  QPointer<QWidget> hScroll, vScroll;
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
  int loopDepth = 0;       // event loops running (HandleGUIQk, modal dialogs, Qt's own dialogs)
  QkDriver driver = nullptr;
  void* driverUser = nullptr;
  int inputPending = -1;   // forced AnyMsgsWaitingQk: -1 real
  bool cancelModals = false;  // a quit signal cancels the modal dialogs open when it came
  LONG busyDepth = 0;
  bool displayPinned = false;
  LONG pinnedWidth = 0, pinnedHeight = 0;
  std::vector<QkPalette*> palettes;  // open and being built, newest last
  QkPalette* building = nullptr;
  QkGroup* buildingGroup = nullptr;
  QkPalette* current = nullptr;
  std::vector<QkJob*> jobs;
  bool keysLoaded = false;  // the keymap files were read for this run (qk_keys.cpp)
  ULONG lastQualifier = 0;  // LastEventQualifierQk
};

QkState& QkLib();

// The session bus (qk_bus.cpp): the program's loop runs, so the calls held until then are
// answered; and the library's run ends (the connection goes).
void QkBusLoopStartedQk();
void QkBusShutdownQk();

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

// Tells the user when the loop next delivers events: for what a Qt handler learns (a helper
// program that failed), since no program code runs inside one (qk_core.cpp).
void QkReportLaterQk(const std::string& text);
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

// Gadgets (qk_gadgets.cpp, qk_layout.cpp).
// The Qt widget of a standard gadget (null for kinds drawn by a hook).
QWidget* QkCreateGadgetWidgetQk(QkItem* item, QWidget* parent);
// Pushes the record's state (value, text, items, disabled, hidden, label) to the widget
// without reporting a change.
void QkSyncGadgetWidgetQk(QkItem* item);
// A number as the gadget shows it: its decimals and its unit.
std::string QkFormatNumberQk(const QkItem* item, double value);
// Queues a gadget event of the item to its palette.
void QkQueueGadgetEventQk(QkItem* item, ULONG qualifier);
// Queues the event of a change the user made to the gadget (a click, a pick, a drag, typing).
void QkQueueUserChangeQk(QkItem* item, ULONG qualifier);
// The user's change whose event is being delivered: the gadget says again what the user
// made it say, should the program have set it meanwhile from what it knew before.
void QkRestoreUserChangeQk(QkEvent* event);
// Applies 0x410 / 0x411 dependencies of the palette's radio and check gadgets.
void QkApplyDependenciesQk(QkPalette* palette);
// A radio or toggle of an exclusive set was chosen: the others of the set are released.
void QkReleaseOthersInSetQk(QkItem* item);
// Lays the palette out (sizes, groups, margins); sets its natural width and height.
void QkLayoutPaletteQk(QkPalette* palette);
// Gives the gadgets their geometry in the window, with the growth of a resized window.
void QkPlaceGadgetsQk(QkPalette* palette, LONG width, LONG height);
// The layout's spacing, from the platform style: between gadgets, between groups, and the
// margin of a dialog's window.
LONG QkGadgetSpacingQk();
LONG QkGroupSpacingQk();
LONG QkDialogMarginQk();
// Where a titled group's gadgets start inside its frame, and how much the frame adds.
QMargins QkTitledGroupInsetsQk(const std::string& title);
// The group's frame widget (a QGroupBox) for a titled group of an open palette.
QWidget* QkCreateGroupFrameQk(QkGroup* group, QWidget* window);
// Sends a hook message as the library does, then reports what the hook asked for.
intptr_t QkSendHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier, LONG dx = 0,
                      intptr_t value = 0, LONG command = 0, LONG argument = 0, LONG dy = 0);
// A mouse message of a custom gadget, from its widget or the driving API: works out dx
// and the moved bit and queues the hook message.
// pressure: the pen's (0..65535) at the message, or -1 for what the environment holds now.
void QkCustomMouseQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier, LONG pressure = -1);
// Text focus: 0x2000 when a text gadget of the palette has the keyboard, 0x4000 when one
// of another palette has it, else 0.
ULONG QkTextFocusQualifierQk(QkPalette* palette);
// The palette whose text gadget has the keyboard, or null.
QkPalette* QkTextFocusPaletteQk();
// Activation bookkeeping: 12 to the palette that was active and 11 to this one, queued (the
// window system reported it) or delivered at once (the program asked for it).
void QkNoteActivationQk(QkPalette* palette, bool now = false);
QkPalette* QkActivePaletteQk();
// The gadget's widget, for tests that click real widgets.
QWidget* QkGadgetWidgetQk(QkItem* item);
QWidget* QkPaletteWidgetQk(QkPalette* palette);

// Window positions (qk_winpos.cpp).
void QkReadWindowPositionsQk(QkFileSpec preferencesFile);
// The window's outer rectangle (its frame, where the window manager drew one) as it stands
// on the screen. The window system is asked, not Qt's own record: under a reparenting
// window manager Qt's idea of a frameless window's place can be wrong.
QRect QkScreenFrameQk(QWidget* window);
// Makes the window the owner's, for the window manager to keep above it (a window already on
// the screen too).
void QkSetTransientForQk(QWidget* window, QWidget* owner);
// Whether a place is fit to open a window at: most of it lies on one of the screens.
bool QkPlaceOnScreenQk(const QRect& place);
// Where a palette with this id was last: 1 with the rectangle and shown flag, else 0.
int QkSavedWindowPositionQk(LONG id, LONG* x, LONG* y, LONG* w, LONG* h, LONG* shown);
// Remembers where a palette is (called when it moves and when it closes).
void QkRememberWindowPositionQk(QkPalette* palette, bool shown);
void QkResetWindowPositionsQk();

// Menus (qk_menu.cpp): frees the menu bar, its window and every pop-up menu (CleanUpQk).
void QkFreeMenusQk();
// The menu bar's window (the main window), or null before the bar was shown.
QWidget* QkMenuBarWindowQk();
// The main window's workspace while the main window is on the screen, else null: document
// windows then live in it as sub-windows.
QMdiArea* QkWorkspaceQk();
// The window the library's own dialogs (requesters, message boxes) belong to, on a real
// screen: a document window covering the screen while one is up, else the main window (they
// come up over its middle); null when neither is shown.
QWidget* QkDialogParentQk();
// Palettes and dialogs open when the main window comes up are kept above it.
void QkKeepPalettesAboveMainWindowQk();
// The palette shown in a sub-window of the workspace, or null.
QkPalette* QkPaletteOfSubWindowQk(QMdiSubWindow* sub);
// Where the main window was left: 1 with its rectangle and whether it was maximised.
int QkSavedMainWindowQk(LONG* x, LONG* y, LONG* w, LONG* h, LONG* maximized);

// The key the General group binds to a command code, as the desktop writes it ("Ctrl+O"), or
// "" when none is bound: what a menu item of that command shows (qk_keys.cpp).
std::string QkMenuKeyTextQk(LONG code);
// A library ended forgets the pen it saw (qk_keys.cpp).
void QkResetTabletQk();
// Keyboard commands (qk_keys.cpp): installs the application-wide key and tablet filter
// (once per QApplication); InitQk calls it. The keymap is read on first use in each run.
void QkInstallKeyBindingsQk();

// Windows on a real display (qk_core.cpp).
// True when windows are really shown: a display, not the offscreen platform, not driven.
bool QkOnRealDisplayQk();
// Shows a top-level window and, on a real display, waits (a bounded while) until the window
// system has put it on the screen and it is painted, serving no user input meanwhile.
void QkShowOnScreenQk(QWidget* window);
// Serves what the window system has sent (exposes, the window manager's messages), never
// user input, when no event loop of the library runs: so windows shown during long work
// outside the loop (start-up) stay painted. At most every few milliseconds unless forced.
void QkServeWindowEventsQk(bool force);
// Runs a Qt dialog of the library's own (file requester, message box) modally, counted as an
// open dialog so that a quit signal cancels it.
int QkExecDialogQk(class QDialog* dialog);

// Names (qk_requester.cpp): the bytes on disk of a path Qt holds as text (a dialog's
// choice), and of a dropped file's URL.
class QUrl;
std::string QkPathBytesQk(const QString& path);
std::string QkLocalPathBytesQk(const QUrl& url);

// Interface colours: the default table.
void QkDefaultColorsQk(ULONG* table);
