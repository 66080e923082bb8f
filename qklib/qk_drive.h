// qk_drive.h - the calls that drive the program as a user would. Only tests, benchmarks,
// fuzzers and developer tools include this; the program itself never does (scripts/check-layers).
#pragma once

#include <cstdint>

#include "qk_core.h"
#include "qk_menu.h"
#include "qk_palette.h"
#include "qk_strings.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Driving: tests run the program through these, synchronously.
// Nothing here sleeps.
// ---------------------------------------------------------------------------------------
// Appends an event to the library's queue (delivered to the main callback, or to the
// event's window when it names one).
void QkPostEventQk(const QkEvent* event);
// Delivers queued events and steps started jobs until both are exhausted (or max
// iterations); returns the number of iterations.
LONG QkRunPendingQk(LONG max);
// Delivers n idle events to the main callback and the open palettes.
void QkIdleQk(LONG n);
// Steps every started job once, as the loop does between events, leaving queued events
// where they are; 1 when a job was stepped.
LONG QkStepJobsQk();
// When set, HandleGUIQk calls the driver instead of waiting for real input; when the
// driver returns, the loop delivers what is still pending and returns as a quit request
// unless ExitQk already ended it. entry counts HandleGUIQk calls from 1.
typedef void (*QkDriver)(void* user, int entry);
void QkSetDriverQk(QkDriver driver, void* user);

enum : int { QK_CLOCK_REAL = 0, QK_CLOCK_MANUAL = 1 };
// A manual clock only moves by QkAdvanceClockQk and by step ms at every reading.
void QkSetClockQk(int mode, LONG stepPerReading);
void QkAdvanceClockQk(LONG ms);
// Forces AnyMsgsWaitingQk: -1 real, 0 never, 1 always.
void QkSetInputPendingQk(int state);
enum : int { QK_FORK_PARALLEL = 0, QK_FORK_SERIAL = 1, QK_FORK_REVERSED = 2 };
void QkSetForkModeQk(int mode);
// How long RunInChildQk waits for a child when told 0 (ms; 0: back to the default).
void QkSetChildTimeoutQk(LONG ms);
// How long a bus call waits for its answer when told 0 (ms; 0: back to the default).
void QkSetBusTimeoutQk(LONG ms);
// When work > 0, MPForkWorkQk gives a part that much work at least instead of the measured
// minimum (a small fixture can then be split as a frame would be); 0 restores it.
void QkSetForkWorkPerPartQk(double work);
// Calls of DequeueMouseQueueQk since the library started: on the user-interface thread
// (otherThreads 0) or on any other (1).
LONG QkMouseQueueCallsQk(int otherThreads);
// What TrackMouseQk last set (0 at start).
LONG QkMouseTrackedQk();

// The answer AskUserQk gives without asking (1, 0), or -1 to ask for real. Each call
// takes the next scripted answer; an empty script asks for real.
void QkScriptAnswerQk(int answer);
void QkClearScriptQk();
// Receives every UserMessageQk and AskUserQk text (after formatting) instead of, or
// besides, the screen: show = 0 keeps the box off the screen.
typedef void (*QkMessageSink)(void* user, const char* text, int isQuestion);
void QkSetMessageSinkQk(QkMessageSink sink, void* user, int show);
// Called when a palette is shown (event 7) or closed (event 8), modal ones included, so a
// test can answer a dialog; the palette is current during the call.
typedef void (*QkPaletteWatch)(void* user, QkPalette* palette, int event);
void QkSetPaletteWatchQk(QkPaletteWatch watch, void* user);
// The N-th allocation from now returns null (1 is the next); 0 turns it off.
void QkFailAllocationQk(LONG n);
// When bytes > 0, AvailableMemoryQk answers bytes (what a RAM budget is worked out from);
// 0 turns it off.
void QkSetAvailableMemoryQk(uint64_t bytes);
// Pins the display description (tests do not rely on the offscreen screen's size).
void QkSetDisplayQk(LONG width, LONG height);
// Receives every trace line.
typedef void (*QkTraceSink)(void* user, const char* line);
void QkSetTraceSinkQk(QkTraceSink sink, void* user);
// Chooses a menu item as the user would: the item's menu gets event 16 at once (as when it
// opens), then event 15 is queued when the item and its menus are enabled; a disabled or
// unknown item, or a separator, queues nothing. 1 when event 15 was queued.
int QkSimulateMenuQk(LONG itemId);
// The Qt menus themselves, for tests of the binding: the text an item shows on screen
// ("" until MakeMenuBarQk has shown it) and whether it is enabled there; and opening the
// item's on-screen menus and triggering its on-screen action (1 when it was triggered).
const char* QkMenuShownTextQk(LONG itemId);
// The key an item shows beside its text (from the keymap, "Ctrl+O"), "" when none.
const char* QkMenuShownKeyQk(LONG itemId);
int QkMenuShownEnabledQk(LONG itemId);
int QkTriggerShownMenuItemQk(LONG itemId);
// Chooses an item of a menu button's pop-up as the user would; 1 when the gadget event was
// queued (a disabled item queues nothing).
int QkSimulatePopupQk(QkMenu* popup, QkItem* gadget, LONG itemId);
// How often BeepQk has sounded since the start.
ULONG QkBeepCountQk();
// What a desktop input method sends a custom gadget's widget: the text it composes and has
// not committed (a pre-edit, "" when none) and the text it commits (UTF-8). Delivered at once,
// as the window system delivers it; the committed characters then wait in the queue as keys.
void QkSimulateInputMethodQk(QkItem* item, const char* preedit, const char* commit);
// The pop-up a menu button opens (null for none), and an item's text as the program set it
// ("" for none) and check mark.
QkMenu* QkGadgetPopupMenuQk(QkItem* gadget);
const char* QkPopupItemTextOfQk(QkMenu* popup, LONG itemId);
int QkPopupItemCheckedQk(QkMenu* popup, LONG itemId);
// Sends a custom-gadget message to the hook as the widget would.
intptr_t QkSimulateHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier);
// Sets a gadget's value as the user would and runs the palette's callback with the gadget
// event (code = id, qualifier e.g. QK_QUAL_RELEASED).
void QkSimulateGadgetQk(QkPalette* palette, LONG id, double value, ULONG qualifier);
// How many press, move and release messages a custom gadget's hook has been given, and the
// last one with its place and qualifiers (a test on a desktop waits for its input with it).
ULONG QkGadgetLastMouseQk(QkItem* item, UWORD* message, LONG* x, LONG* y, ULONG* qualifier);
// 1 when the gadget is shown: neither it nor its group is hidden.
int QkGadgetShownQk(QkItem* item);
// The mouse pointer a gadget's widget shows: its Qt::CursorShape (Qt::BitmapCursor for the
// program's own pictures), -1 without a widget; pictureKey gets a number made of the
// picture's pixels and hot spot (0 for a system shape).
LONG QkGadgetPointerQk(QkItem* item, uint64_t* pictureKey);
// The same number for the picture of a pointer id (0 when the id is a system shape).
uint64_t QkPointerPictureKeyQk(LONG id);
// What a slider shows beside it (its value and unit, "20 px"); "" for other gadgets.
const char* QkSliderShownValueQk(QkItem* item);
// Where a slider's handle stands: 0 at the left end of its track, 1 at the right; -1 for
// other gadgets.
double QkSliderHandleQk(QkItem* item);
// A press (108), move (109) or release (107) on the range bar of field id, at fraction of the
// way along its track (0 the left end, 1 the right; beyond the ends is past the bar), sent to
// the bar's widget as the pointer's; the gadget events wait in the queue (QkRunPendingQk).
void QkSimulateRangeBarQk(QkPalette* palette, LONG id, UWORD message, double fraction);
// How far along its track a field's range bar is filled (0..1); -1 for a gadget without one.
double QkRangeBarFillQk(QkItem* item);
// A palette's title as its window shows it ("" when it has none or is not open).
const char* QkPaletteTitleQk(QkPalette* palette);
// The title of a group of an open palette ("" when it has none or there is no such group).
const char* QkGroupTitleQk(QkPalette* palette, LONG groupId);
// The pixel at (x, y) of a gadget's backing store, 0xRRGGBB; -1 outside.
LONG QkGadgetPixelQk(QkItem* item, LONG x, LONG y);
// A mouse message to a custom gadget as its widget sends it: dx (the movement since the last
// message) and the moved bit 0x80 (after a move while the button is down) are worked out
// the same way; the hook runs when the loop delivers it (QkRunPendingQk), with the pen
// pressure the environment held at the call (as QkSimulateTabletQk left it).
void QkSimulateMouseQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier);
// Types the text into a text, integer or real field of the palette and commits it, as
// Enter does (a gadget event with qualifier 0x20 is queued).
void QkSimulateTypingQk(QkPalette* palette, LONG id, const char* text);
// Picks item n (from 1) of a pop-up as the user would.
void QkSimulatePopupQk(QkPalette* palette, LONG id, LONG n);
// A pop-up's items as it offers them: how many, and item n's (from 1) text and the value it
// stands for ("" and 0 past the end).
LONG QkPopupItemCountQk(QkItem* item);
const char* QkPopupItemTextQk(QkItem* item, LONG n);
LONG QkPopupItemValueQk(QkItem* item, LONG n);
// Clicks a button, toggle, check box, radio, image or menu button as the user would.
void QkSimulateClickQk(QkPalette* palette, LONG id);

// Tests on a real desktop (an X server with a window manager), where real input is sent
// from outside and the library's own loop must serve it:
// Runs the event loop as HandleGUIQk does, real input included, until done(user) returns
// nonzero (1) or timeoutMs milliseconds have passed (0).
int QkRunUntilQk(int (*done)(void* user), LONG timeoutMs, void* user);
// Nonzero once a quit request (ExitQk, the menu bar's window closed, a quit signal) has come
// since HandleGUIQk last started.
int QkQuitRequestedQk();
// The window system's id of a palette's window, or of the menu bar's window; 0 when none.
ULONG QkPaletteWindowIdQk(QkPalette* palette);
ULONG QkMenuBarWindowIdQk();
// The pixel the screen shows at (x, y) inside the window with that id (the window system's
// own copy, not the program's), 0xRRGGBB; -1 without a real display.
LONG QkWindowScreenPixelQk(ULONG windowId, LONG x, LONG y);
// The pixel the screen shows at (x, y) of a gadget (the desktop's own copy of what is on
// the screen, wherever the gadget's window lives), 0xRRGGBB; -1 without a real display.
LONG QkGadgetScreenPixelQk(QkItem* item, LONG x, LONG y);
// Where the point (x, y) of a gadget lies on the screen, for input sent from outside; 0
// without a real display or when the gadget is not shown.
int QkGadgetScreenPointQk(QkItem* item, LONG x, LONG y, LONG* screenX, LONG* screenY);
// 1 when the palette lives as a sub-window of the main window's workspace.
int QkPaletteInWorkspaceQk(QkPalette* palette);
// The main window (the menu bar's): 1 when it is on the screen, with its state (1
// maximised, 0 normal) in *maximized.
int QkMainWindowStateQk(LONG* maximized);
// A simulated video board in shared memory, named as in "shm:NAME" (letters, digits, '-'
// and '_'); 1 when made. Removing it takes the name away (mappings stay valid until unmapped).
int QkCreateSimulatedBoardQk(const char* name, LONG width, LONG height);
void QkRemoveSimulatedBoardQk(const char* name);
// A pixel of the simulated board as written (bytes blue, green, red, alpha read as a
// little-endian value: 0xAARRGGBB), and how often buffer 0 or 1 was cleared; -1 / 0 when
// there is no such board or pixel.
int64_t QkSimulatedBoardPixelQk(const char* name, LONG x, LONG y);
LONG QkSimulatedBoardClearsQk(const char* name, LONG buffer);
// Writes the palette's window as the screen shows it (with the window manager's frame,
// when there is one) to a PNG file; 1 on success.
int QkSavePaletteImageQk(QkPalette* palette, const char* pngPath);
// Checks the laid-out palette as a user would see it: every text fits its gadget, gadgets
// overlap no other gadget, stay inside the window and inside their group's frame. Returns the
// number of faults and, in report (size bytes), one line for each.
LONG QkCheckPaletteLayoutQk(QkPalette* palette, char* report, LONG size);
// The file filters the last file requester offered, one per line as the user reads them,
// the one chosen first ("Name (*.a *.b)").
const char* QkRequesterFiltersQk();
// The file the last requester offered: its folder and, in the save form, the name it offered
// ("/projects/shot.qzp"); "" before any.
const char* QkRequesterOfferedQk();

// Driving: a key as the keyboard would give it (event 1 or the bound event 24); a key
// sequence in the keymap's notation ("Ctrl+Z"); the bound sequences of a command name
// ("" when unbound, null for an unknown name); pen proximity, eraser end and pressure.
void QkSimulateKeyQk(LONG value, LONG code, ULONG qualifier);
void QkSimulateKeySequenceQk(const char* sequence);
const char* QkKeyBindingQk(const char* commandName);
void QkSimulateTabletQk(LONG proximity, LONG eraser, LONG pressure);
// The program HelpQk opens its page with, in place of the desktop's xdg-open (which it uses
// only on a real display); null puts the desktop's back. How many help openers still run.
void QkSetHelpOpenerQk(const char* program);
int QkHelpOpenersRunningQk();

// Driving: the next requester answers with this path without showing itself (null: the
// user cancels); answers queue in order. A bare name is taken inside the folder the
// requester starts in, as if typed into it; an empty path takes what the requester offers,
// as pressing its Save or Open button does. A requester with no display and no scripted
// answer is cancelled.
void QkScriptRequesterQk(const char* path);
void QkClearRequesterScriptQk();
