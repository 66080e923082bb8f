// qk_core.h - the environment, events and the event loop (qk_core.cpp).
#pragma once

#include <cstdint>

#include "qk_files.h"
#include "qk_tags.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Environment, events, the event loop and jobs
// ---------------------------------------------------------------------------------------

enum : UWORD {
  QK_EV_KEY = 1,
  QK_EV_PROXIMITY = 2,
  QK_EV_STOP = 3,
  QK_EV_CLICK = 4,
  QK_EV_GADGET = 5,
  QK_EV_IDLE = 6,
  QK_EV_SHOWN = 7,
  QK_EV_CLOSED = 8,
  QK_EV_PALETTE_CLICK = 9,
  QK_EV_ACTIVATED = 11,
  QK_EV_DEACTIVATED = 12,
  QK_EV_MENU = 15,
  QK_EV_MENU_SHOW = 16,
  QK_EV_OPEN_FILE = 18,  // value: a file spec, freed by the library after the event
  QK_EV_HSCROLL = 20,
  QK_EV_VSCROLL = 21,
  // The close box or Alt+F4. A callback that returns 0 and leaves the palette open lets the
  // library close it as the user meant: a modal dialog as Cancel (the callback gets the
  // keyboard command Cancel first), another palette closed. Return nonzero to keep it.
  QK_EV_CLOSE_REQUEST = 22,
  QK_EV_ZOOM = 23,
  QK_EV_KEY_COMMAND = 24,
};

// Qualifier bits.
enum : ULONG {
  QK_QUAL_LAST = 0x1,
  QK_QUAL_X100 = 0x2,
  QK_QUAL_X10 = 0x4,
  QK_QUAL_PRESSED = 0x8,
  QK_QUAL_DRAGGING = 0x10,
  QK_QUAL_RELEASED = 0x20,
  QK_QUAL_DOUBLE = 0x40,
  QK_QUAL_DRAG = 0x80,
  QK_QUAL_META = 0x200,
  QK_QUAL_SHIFT = 0x400,
  QK_QUAL_ALT = 0x800,
  QK_QUAL_CTRL = 0x1000,
  QK_QUAL_TEXT_HERE = 0x2000,   // a text field of this palette has the keyboard
  QK_QUAL_TEXT_ELSEWHERE = 0x4000,
  QK_QUAL_ERASER = 0x8000,
};

struct QkEvent {
  UWORD type;
  uintptr_t value;   // integer value, or a record (menu item, file spec)
  double number;     // a gadget's value
  ULONG qualifier;
  LONG x, y;
  LONG code;
  QkPalette* window;
  QkItem* item;
  intptr_t result;
};

typedef intptr_t (*QkEventCallback)(QkEvent* event);

// Keyboard-command groups handed to InitQk under tag 0xA01.
struct QkCommandPair {
  ULONG nameId;
  ULONG code;
};
struct QkKeyGroup {
  QkKeyGroup* next;
  uintptr_t reserved1;
  ULONG nameId;
  uintptr_t reserved2;
  const QkCommandPair* commands;  // ended by {0, 0}
  uintptr_t reserved3;
};

// The keyboard commands of a dialog's "Requesters" group that every modal dialog answers:
// Okay as its OK button, Cancel as its Cancel button.
enum : LONG { QK_CMD_OKAY = 501, QK_CMD_CANCEL = 502 };

enum : uint32_t {
  QK_TAG_KEY_GROUPS = 0xA01,
  QK_TAG_STRING_TABLE = 0xA04,
  QK_TAG_COMMAND_LINE = 0xA05,
};

struct QkEnvironment {
  QkFileSpec programFolder;   // the read-only install data: Data/, plugins/, the string file
  QkFileSpec userFolder;      // where the program keeps what it writes (velmo.ini, sets)
  QkFileSpec scratchFolder;   // temporary files
  QkFileSpec preferencesFile; // the preferences file inside the user folder
  const char* commandLineFile;  // the file named on the command line, or null
  void* mainWindow;
  void* instance;
  LONG hasDisplay;            // nonzero when displayWidth and displayHeight hold the screen
  LONG displayWidth, displayHeight;
  ULONG colorTable[32];       // interface colours 0xRRGGBB
  LONG processorUse;          // parts MPForkQk runs at once, at most
  ULONG stateWord;
  LONG exitCode;
  intptr_t modalResult;       // what a modal palette leaves when it closes
  LONG penPressure;           // 0..65535
  LONG modalDepth;            // modal palettes open
  LONG noJobsInModal;
  LONG deferCompose;
  LONG hoverBlock;
  // Set by a tool that types text on the canvas: plain keys (printable ones, Backspace,
  // Delete, the arrows, Return, Enter) are then text rather than keyboard commands, and the
  // canvas takes the desktop's input methods.
  LONG textEntry;
  // Nonzero while an input method composes text not yet committed (a pre-edit): the keys
  // that would edit committed text are the input method's.
  LONG textComposing;
};

// Starts the library; null on failure. Tags: 0xA01 keyboard groups, 0xA04 the program's
// QkStringTable, 0xA05 the command line (argv[1] as text). A user folder that cannot be
// made or written is said once, with its path and the system's reason; the program runs on
// and its saves report their own failures.
QkEnvironment* InitQk(QkEventCallback callback, const char* preferencesName,
                      const char* stringFileName, void* instance, const TagItem* tags);
QkEnvironment* GetEnvironmentQk();
// The running program's own file (the executable) as the system names it; "" when unknown.
const char* ProgramPathQk();
// The alert sound: the frequency (Hz) and length (ms) are the caller's wish, the desktop's
// bell decides what is heard. The trace says it sounded.
void BeepQk(LONG frequency, LONG milliseconds);
// Runs the event loop until the user asks to quit: ExitQk, closing the menu bar's window, or
// a quit signal (SIGTERM, SIGINT, SIGHUP). A quit signal first cancels every dialog open at
// that moment (modal palettes, requesters and message boxes end as Cancel).
void HandleGUIQk();
// Asks the running loop to return.
void ExitQk();
// Nonzero while user input waits to be handled.
int AnyMsgsWaitingQk();
// The qualifier bits of the last event the library delivered: to the program's callback, to
// a palette's, or as a mouse message to a custom gadget. Idle events and the library's own
// housekeeping leave it; 0 before the first event.
ULONG LastEventQualifierQk();
// Mouse messages (press, move, release) to custom gadgets waiting in the queue; painters
// may leave work for later while several wait.
LONG QueuedMouseMessagesQk();
// Lets the library take the mouse messages the window system holds while a long paint
// runs. User-interface thread only: a call from any other thread does nothing and is
// counted (QkMouseQueueCallsQk).
void DequeueMouseQueueQk();
// 1: every pointer and pen move reaches the custom gadgets as a message of its own, as a
// stroke needs; 0: the window system may merge moves that come faster than they are
// handled (the default).
void TrackMouseQk(LONG on);
// 1: while a custom gadget's button is held, the pointer is kept where the press began and
// each move reports only its movement (dx), so a drag can go on past the screen's edge (jog
// and scrub gadgets); 0 ends it. Nothing moves the pointer without a real display.
void InfiniteMouseMovesQk(LONG on);
// Puts the pointer at (x, y) of the gadget (a custom gadget putting it back where its press
// began); the next message's movement counts from there. Nothing without a real display.
void SetCursorPosQk(QkItem* item, LONG x, LONG y);
// Lets the window system bring what was just shown on screen, without handling user input
// (at start-up, so the splash is drawn before the work under it begins).
void DrainWindowEventsQk();
// Waits ms milliseconds serving the window system meanwhile (exposes, the window manager's
// messages; never user input, so no program code runs): a wait that keeps windows painted.
// Returns at once when the library is driven.
void ServeWindowEventsQk(LONG ms);
// Closes every library window (each callback gets event 8).
void CleanUpWindowsQk();
// Ends the library.
void CleanUpQk();
// Said by the program's own executable before it starts: the CleanUpQk that ends its run ends
// the process's work with it. The main window then stays on the screen until everything else
// is freed (and, in a sanitizer build, the leak check has run), and goes with the process, so
// nothing of it lingers once its last window has gone.
void QkEndProcessWithCleanUpQk();

// Sounds the desktop's bell (a key that was refused).
void BeepQk();

void BusyQk();
void NotBusyQk();  // busy brackets nest; an unmatched NotBusyQk is ignored
LONG BusyDepthQk();

// Screen size; used when the environment holds no display description.
int GetDisplayFormatQk(LONG* width, LONG* height, const TagItem* tags);
// The size of the area document windows open in: the main window's workspace while the main
// window is on the screen, else the screen (GetDisplayFormatQk).
int GetDocumentAreaQk(LONG* width, LONG* height);
