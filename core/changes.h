// The change hub: parts of the program post what changed as flag bits, and the palettes and
// views that registered a listener hear about it the next time the hub dispatches, so a
// burst of changes costs each listener one call.
#pragma once

#include <cstdint>

#include "qklib.h"

// What changed.
enum : ULONG {
  CHANGE_OBJECT_SELECTION = 0x1,
  CHANGE_CURRENT_TIME = 0x2,
  CHANGE_TIME_FROM_3D_LINK = 0x4,  // the current time was set by the 3D link
  CHANGE_TIME_SCRUBBED = 0x4,      // the same quick time change, from scrubbing the transport
  CHANGE_TOOL = 0x8,
  CHANGE_DRAW_MODE = 0x10,
  CHANGE_RESERVED_20 = 0x20,       // the draw-mode pressure or Preserve Transparency (the channel accessors follow)
  CHANGE_PAINT_SOURCE = 0x40,
  CHANGE_BRUSH = 0x80,
  CHANGE_FOREGROUND_SET = 0x100,
  CHANGE_FOREGROUND_DRAGGED = 0x200,
  CHANGE_BACKGROUND_SET = 0x400,
  CHANGE_BACKGROUND_DRAGGED = 0x800,
  CHANGE_OPACITY = 0x1000,
  CHANGE_APPEARANCE = 0x2000,
  CHANGE_OUTLINES_ONLY = 0x4000,
  CHANGE_STACKING_ORDER = 0x8000,
  CHANGE_OBJECT_DATA = 0x10000,
  CHANGE_RESERVED_20000 = 0x20000,  // never posted
  CHANGE_CURRENT_DOCUMENT = 0x40000,
  CHANGE_VIEW = 0x80000,
  CHANGE_DOCUMENT_STATE = 0x100000,  // the whole state of a document
  CHANGE_ZOOM = 0x200000,
};

typedef void (*ChangeCallback)(ULONG flags, void* userData);

struct ChangeListener {
  MinNode node;           // first: the list links listeners through it
  LONG priority;          // higher is called first
  ULONG muteCount;        // skipped while nonzero
  ChangeCallback callback;
  void* userData;
  ULONG removed;          // removed during a dispatch: never called again, freed after it
  uint64_t walksBefore;   // dispatch walks begun before it was added; it joins later ones
};

// Listeners in descending priority; equal priorities in registration order.
extern MinList ChangeListeners;
extern ULONG PendingChanges;
extern ULONG ChangeSuspendCount;                // posting is ignored while nonzero
extern ChangeListener* ExclusiveChangeListener;  // when set, the only one called

// Creates the empty list (first thing at start-up). The hub also sets itself up on first
// use; calling this again frees every listener and clears the pending and suspended state.
void InitChangeHub();

// Adds flags to the pending set, unless changes are suspended.
void PostChange(ULONG flags);

// Calls the listeners with the pending flags (nothing happens when none are pending). The
// pending set is cleared first: flags posted by callbacks wait for the next dispatch,
// unless a callback dispatches itself, which runs a nested walk at once.
// Callbacks may add and remove listeners (themselves included): a listener removed
// during a walk is not called again and is freed when the outermost walk ends; one added
// during a walk is first called by the next walk that begins.
void DispatchChanges();

// The new listener, or null when memory is exhausted.
ChangeListener* AddChangeListener(ChangeCallback callback, void* userData, LONG priority);
void RemoveChangeListener(ChangeListener* listener);  // null is ignored
void RemoveAllChangeListeners();

// Suspending drops what is pending; what is posted while suspended is lost, not queued.
void SuspendChanges();
void ResumeChanges();

void MuteChangeListener(ChangeListener* listener);
void UnmuteChangeListener(ChangeListener* listener);

// While set, dispatching calls only this listener, muted or not; null ends it.
void SetExclusiveChangeListener(ChangeListener* listener);
