// The Timeline palette (14): one timeline gadget for the current document (or the active RAM
// player window) with the buttons for its view, zoom and key commands. It knows what the
// gadget does not: which objects, documents, effects and trackers the rows stand for, the
// undo steps, what the change hub hears after an edit, and the row clipboard. It is the change
// hub's first listener.
#pragma once

#include "qklib.h"
#include "timeline/timelinegadget.h"

struct ObjectNode;

enum : LONG { PALETTE_TIMELINE_ID = 14 };
// Gadgets of the palette.
enum : LONG {
  TL_GADGET_GRAPH = 1,
  TL_GADGET_OVERVIEW = 2,
  TL_GADGET_ADD = 3,
  TL_GADGET_DELETE = 4,
  TL_GADGET_RESET_TANGENTS = 5,
  TL_GADGET_INTERPOLATION = 6,
  TL_GADGET_AUTO = 7,
  TL_GADGET_ZOOM_IN = 8,
  TL_GADGET_ZOOM_OUT = 9,
  TL_GADGET_TIMELINE = 10,  // the key pane; 11 scroll bar, 12 list pane, 13 sizer
};

// The open palette's gadget; null while it is closed.
extern TimelineGadget* TimelinePaletteGadget;

// Closes the palette when it is open, else builds and shows it.
void ToggleTimelinePalette();
// Flips the open palette between Graph and Overview (command TimelineViewMode).
void ToggleTimelineGraph();
// The object a channel stands for: none for the document, its footage and trackers, the
// effect's object for an effect's channels, else the owner.
ObjectNode* GetTimelineTrackObject(Channel* channel);
// An object about to be freed: the rows are let go of when they show it. A document's view
// freed as it closes: the rows go too when they are that document's.
void TimelineForgetObject(ObjectNode* object);
void ReleaseTimelineViewState(TimelineViewState* state);
// Whether the thing a row's enable box stands for is on, and switching it (with its undo
// step); the project reader calls them too.
LONG GetTimelineTrackEnabled(Channel* channel);
void SetTimelineTrackEnabled(Channel* channel, LONG enabled);
