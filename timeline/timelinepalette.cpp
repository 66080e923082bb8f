/*
 * Hosts the timeline gadget in its palette and connects it to the current document. The gadget's
 * rows come from the document's channel tree, or from the RAM window's channel group when no
 * document is current, and its edits come back through the callback table filled in by
 * SetUpGadget. Editing paths generally record undo first, then change channels or objects, then
 * post change flags and dispatch them. The listener registered here turns those flags into a
 * values redraw, a rebuild of the rows, or a switch to another document's saved view.
 * TimelinePaletteGadget and gShownDocument tie these parts together and are null once the palette
 * has closed.
 */
#include "timeline/timelinepalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/edittarget.h"
#include "document/objects.h"
#include "document/paintenv.h"
#include "document/undo.h"
#include "engine/framebuffers.h"
#include "objects/object_services.h"
#include "objects/objectoptions.h"
#include "objects/shape.h"
#include "palettes/colorpicker.h"
#include "palettes/editgradient.h"
#include "timeline/filmstrip.h"
#include "timeline/timeline_services.h"
#include "timeline/timeline_strings.h"
#include "timeline/timelineinternal.h"
#include "timeline/transport.h"

// Set by SetUpGadget and cleared when the palette closes, so code reached from menus, documents or
// the listener must test it for null before use.
TimelineGadget* TimelinePaletteGadget = nullptr;

using namespace timeline;

namespace {

enum : LONG {
  MENU_ITEM_TIMELINE = 209,
  STR_SHOW_TIMELINE = 377,
  STR_HIDE_TIMELINE = 378,
  PALETTE_PICKER = 8,
  PALETTE_MIXER = 9,
  PALETTE_SLIDERS = 10,
  CMD_DOCUMENT_SETTINGS = 146,
  CMD_FOOTAGE_SETTINGS = 147,
  LISTENER_PRIORITY = 100,
};
// Undo texts.
enum : ULONG {
  STR_ORDER_CHANGE = 8126,
  STR_KEYFRAME_TOGGLE = 8128,
  STR_KEYPOINT_CHANGE = 8129,
  STR_ADD_KEYPOINT = 8130,
  STR_DELETE_KEYPOINT = 8131,
  STR_RESET_TANGENTS = 8132,
  STR_INTERPOLATION_CHANGE = 8133,
  STR_OBJECT_ENABLE_CHANGE = 8134,
  STR_TIME_CHANGE = 8135,
  STR_SHADOW_ENABLE_CHANGE = 8136,
  STR_STEP_PASTE = 8121,
};
constexpr const char* kEffectEnableChange = "Effect Enable Change";
// This palette's bit in PaletteVisibility, set when the palette is shown and cleared when it
// closes.
constexpr ULONG kTimelineBit = 0x200;
// Compared with Channel::id. The group ids choose an editor in OpenRowEditor, and the two position
// ids make PressBegins mark the object changed.
constexpr LONG kDropShadowGroup = 48, kShadowColorGroup = 49, kGradientGroup = 5, kForeColorGroup = 20,
               kBackColorGroup = 21, kXPosition = 13, kYPosition = 14;
constexpr ULONG kSelectedObjectColour = 0x004B80;

ChangeListener* gListener = nullptr;
Document* gShownDocument = nullptr;   // whose view the gadget shows last
// A double click opens an editor only when this already names the same object. DeleteRow clears it
// before freeing the object.
ObjectNode* gLastPressedObject = nullptr;
ObjectNode* gBarObject = nullptr;     // the object of a bar drag, and whether it showed
bool gBarObjectWasVisible = false;

// Compares addresses without reading through d, so it can be asked about a document that may have
// been closed.
bool IsOpenDocument(Document* d) {
  if (!d || !OpenDocumentList.lh_Head) return false;
  // The list ends in a tail node whose ln_Succ is null. The loop stops there and does not treat
  // that node as a document.
  for (Node* n = OpenDocumentList.lh_Head; n->ln_Succ; n = n->ln_Succ)
    if (reinterpret_cast<Document*>(n) == d) return true;
  return false;
}

// Sends a single tag. EnableButtons calls it inside InPalette, so that the timeline palette is the
// current one while its items are modified.
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// Runs f with the palette current (nothing when it is closed).
template <class F>
void InPalette(F f) {
  // The previous palette is put back whether or not the timeline palette could be made current, so
  // callers can use InPalette from any context.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_TIMELINE_ID)) f();
  SetCurrentPaletteObjQk(saved);
}

// Called before a press or a button command edits anything, so that playback and tracker analysis
// do not run on while keys change.
void StopEverything() {
  RunTransportCommand(TRANSPORT_STOP);
  ObjectServices.TrackerStopAnalysis();
}

// Sets the object to the document's current time again after its channels were edited. A shape
// takes precedence over an operation, and an object with neither is left alone.
void Retime(ObjectNode* o) {
  if (!o || !CurrentDocument) return;
  if (o->shape) o->shape->SetTime(CurrentDocument->currentTime);
  else if (o->operation) o->operation->SetTime(CurrentDocument->currentTime);
}

void RetimeAll() {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) Retime(o);
}

// The time window and the current frame: the document's (at least 30 frames), the RAM
// window's, or 0..30.
void SetTimeWindow(TimelineGadget* g) {
  // The window starts at frame 0 in all three cases. A document whose last frame is 12 gets an end
  // of 30, one whose last frame is 299 gets 299, and a current time of 12.7 gives frame 12.
  g->startTime = 0;
  if (Document* d = CurrentDocument) {
    g->currentFrame = (LONG)std::trunc(d->currentTime);
    g->endTime = std::max<LONG>(d->timeRange.last, 30);
  } else if (DocumentServices.IsRamPlayerActive()) {
    PaintEnvironment env;
    FillPaintEnvironment(&env);
    g->currentFrame = (LONG)std::trunc(TimelineServices.RamPlayerGetTime());
    g->endTime = env.clip ? env.clip->frameCount : 30;
  } else {
    g->currentFrame = 0;
    g->endTime = 30;
  }
}

// --- Buttons ---------------------------------------------------------------------------------

void EnableButtons() {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g) return;
  InPalette([g] {
    // Pruning comes first so that the count below does not include selected keys that no longer
    // exist.
    PruneTimelineSelection(g);
    const bool object = CurrentDocument && CurrentDocument->currentObject;
    const bool key = CountTimelineSelectedKeys(g) > 0;
    bool value = false;
    // One highlighted row with a value is enough, so the result is also returned to the walk as
    // its signal to stop.
    ForEachRow(&g->rows, [&](TimelineRow* r) {
      if ((r->flags & TL_ROW_HIGHLIGHTED) && HasValue(r->channel)) value = true;
      return value;
    });
    // Add needs just a current object and no selected key, because AddKeys falls back to the
    // selected objects when no suitable row is highlighted.
    Modify(TL_GADGET_ADD, QK_TAG_DISABLED, object ? 0 : 1);
    Modify(TL_GADGET_DELETE, QK_TAG_DISABLED, key ? 0 : 1);
    Modify(TL_GADGET_RESET_TANGENTS, QK_TAG_DISABLED, key ? 0 : 1);
    Modify(TL_GADGET_INTERPOLATION, QK_TAG_DISABLED, value ? 0 : 1);
  });
}

void ShowViewButtons(TimelineGadget* g) {
  InPalette([g] {
    // Both toggles are set from the gadget's mode, since the view can also change through
    // ToggleTimelineGraph without a click on either of them.
    SetGadgetStateQk(TL_GADGET_GRAPH, IsGraph(g) ? 1 : 0);
    SetGadgetStateQk(TL_GADGET_OVERVIEW, IsGraph(g) ? 0 : 1);
  });
}

void SetView(TimelineGadget* g, LONG mode) {
  // The mode must be stored before ShowViewButtons and RedrawTimeline, which work from it. The
  // global copy carries the choice to the next row refresh and the next opening of the palette.
  g->viewMode = mode;
  TimelineViewMode = mode;
  ClearTimelineSelection(g);
  FreeGraphPoints(g);
  ShowViewButtons(g);
  RedrawTimeline(g);
}

// --- Rows ------------------------------------------------------------------------------------

// Rows from the current document's channel tree (or the active RAM window's), the current
// and the selected objects' groups marked for their colours.
void RebuildRows(TimelineGadget* g) {
  // The old rows go before the root is looked up, so with neither a document nor an active RAM
  // window the gadget is left without rows.
  ClearTimelineRows(g);
  Channel* root = nullptr;
  if (Document* d = CurrentDocument) root = &d->channels;
  else if (DocumentServices.IsRamPlayerActive()) {
    PaintEnvironment env;
    FillPaintEnvironment(&env);
    root = env.channelGroup;
  }
  if (root) AddTimelineRows(g, root, nullptr, 1);
  if (Document* d = CurrentDocument) {
    // A current object whose channels are no longer in the document's tree is dropped here, before
    // the marking below compares against it.
    if (d->currentObject && !IsChannelInTree(&d->channels.children, d->currentObject->channels)) d->currentObject = nullptr;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      // The marks live on the channels and outlast the rows, so both are cleared before at most
      // one is set. The current object gets the current mark even when it is also selected.
      o->channels->flags &= ~(ULONG)(TL_CHANNEL_CURRENT_OBJECT | TL_CHANNEL_SELECTED_OBJECT);
      if (o == d->currentObject) o->channels->flags |= TL_CHANNEL_CURRENT_OBJECT;
      else if (o->flags & OBJECT_SELECTED) o->channels->flags |= TL_CHANNEL_SELECTED_OBJECT;
    }
  }
  CountTimelineRows(g);
  // topRow refers to one of the rows just rebuilt, so it is looked up again from the row number in
  // firstRow.
  g->topRow = TimelineRowAt(g, g->firstRow);
}

void SaveView(TimelineGadget* g) {
  // The remembered document may have been closed since it was shown, so it is looked up in the
  // open list before its state is written.
  if (gShownDocument && IsOpenDocument(gShownDocument)) SaveTimelineViewState(g, &gShownDocument->timelineState);
}

void RefreshRows(TimelineGadget* g) {
  // The order matters. The old view is saved under the document it belongs to while the old rows
  // still exist, then the rows are rebuilt, and the new document's view is restored onto them.
  SaveView(g);
  RebuildRows(g);
  if (Document* d = CurrentDocument) RestoreTimelineViewState(g, &d->timelineState);
  gShownDocument = CurrentDocument;
  // Set after the restore, so the view mode shared by all documents wins over what the restored
  // state may have put there.
  g->viewMode = TimelineViewMode ? TL_VIEW_GRAPH : TL_VIEW_OVERVIEW;
  PruneTimelineSelection(g);
}

void Rebuild(TimelineGadget* g) {
  RefreshRows(g);
  // While this counter is above zero the listener returns at once, so a change dispatched during
  // drawing cannot start another rebuild. It is a counter so that such sections can nest.
  ++g->refreshRowsOff;
  DrawTimelineListPane(g, 0);
  DrawTimelineKeyPane(g, 0);
  --g->refreshRowsOff;
  UpdateTimelineScrollBar(g);
}

// --- Undo ------------------------------------------------------------------------------------

// Objects a filter keeps, from a list made just before the record.
std::vector<ObjectNode*> gUndoObjects;
// The recording calls take a plain function as their filter, so the list reaches it through
// gUndoObjects. Callers fill that list just before recording and clear it right after.
LONG InUndoList(ObjectNode* o) {
  return std::find(gUndoObjects.begin(), gUndoObjects.end(), o) != gUndoObjects.end() ? 1 : 0;
}
void AddUnique(std::vector<ObjectNode*>* list, ObjectNode* o) {
  if (o && std::find(list->begin(), list->end(), o) == list->end()) list->push_back(o);
}
// Climbs to the outermost group. A null object stays null, and AddUnique then ignores it.
ObjectNode* TopLevel(ObjectNode* o) {
  while (o && o->parent) o = o->parent;
  return o;
}

// One step of the objects, or of the channels when none of them has an object.
void RecordUndo(ULONG textId, const std::vector<ObjectNode*>& objects, const std::vector<Channel*>& channels) {
  // When there is at least one object the channel list is not used.
  if (!objects.empty()) {
    gUndoObjects = objects;
    RecordAllObjectsUndoById(textId, SNAPSHOT_CHANGED, InUndoList);
    gUndoObjects.clear();
    return;
  }
  // Only the first channel is recorded with 1. Three channels go in with 1, 0, 0, so that the
  // later ones join the step the first one opened.
  bool first = true;
  for (Channel* c : channels) {
    RecordChannelUndoById(textId, c, first ? 1 : 0);
    first = false;
  }
}

// The parts argument chooses which selection entries count: those with a nonzero part for bar
// drags, those with part 0 for keys.
void RecordSelectionUndo(TimelineGadget* g, ULONG textId, bool parts) {
  std::vector<ObjectNode*> objects;
  std::vector<Channel*> channels;
  // A channel that belongs to an object is represented by the object, and duplicates are dropped,
  // so selecting five keys of one shape records that shape once.
  auto add = [&](Channel* c) {
    if (!c) return;
    if (ObjectNode* o = ChannelObject(c)) AddUnique(&objects, o);
    else if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  };
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (parts ? s->part != 0 : s->part == 0) add(s->channel);
  // The pressed channel is included even if the selection does not hold it, because the drag may
  // change it as well.
  add(g->pressChannel);
  RecordUndo(textId, objects, channels);
}

// The key target's: the objects (groups for their members) owning the highlighted channels.
void KeyUndo(const char* text) {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g) return;
  std::vector<ObjectNode*> objects;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if (r->flags & TL_ROW_HIGHLIGHTED) AddUnique(&objects, TopLevel(ChannelObject(r->channel)));
    return false;
  });
  // With no highlighted row that belongs to an object, no step is recorded.
  if (objects.empty()) return;
  gUndoObjects = objects;
  RecordAllObjectsUndo(text, SNAPSHOT_CHANGED, InUndoList);
  gUndoObjects.clear();
}

// The row target's: the objects of the highlighted selectable rows, a group standing for
// its members when they are all marked. Pasting rows records its own step.
void RowUndo(const char* text) {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g || !text || strcmp(text, GetStringQk(STR_STEP_PASTE)) == 0) return;
  std::vector<ObjectNode*> marked;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if ((r->flags & TL_ROW_HIGHLIGHTED) && (r->channel->flags & TL_CHANNEL_SELECTABLE))
      AddUnique(&marked, ChannelObject(r->channel));
    return false;
  });
  // Repeats until a pass changes nothing, because folding an inner group can complete an outer
  // one. If G holds A and the group H, and H holds B and C, then marking A, B and C first turns B
  // and C into H, and then A and H into G.
  for (bool changed = true; changed;) {
    changed = false;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      List* members = o->shape ? o->shape->GroupMembers() : nullptr;
      if (!members || IsListEmpty(members) || InUndoList(o)) continue;
      bool all = true;
      // Looks at direct members only. One unmarked member is enough to leave the group unfolded,
      // and the marked members then stay in the list individually.
      for (ObjectNode* m = FirstInList(members); m && all; m = NextInList(m)) all = std::find(marked.begin(), marked.end(), m) != marked.end();
      if (!all) continue;
      for (ObjectNode* m = FirstInList(members); m; m = NextInList(m)) marked.erase(std::remove(marked.begin(), marked.end(), m), marked.end());
      AddUnique(&marked, o);
      changed = true;
    }
  }
  if (marked.empty()) return;
  gUndoObjects = marked;
  RecordAllObjectsUndo(text, SNAPSHOT_CHANGED, InUndoList);
  gUndoObjects.clear();
}

// --- Callbacks -------------------------------------------------------------------------------

void ChannelChanged(Channel* c, LONG final) {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g || !c) return;
  // While a switch is held, PressBegins does the marking and dispatching, so changes reported for
  // that press are not handled a second time.
  if (g->drag.pressed && g->pressPart == TL_PART_SWITCH) return;
  Document* d = CurrentDocument;
  // The object is brought to the current time before any flags are dispatched, so listeners read
  // values that already include the edit.
  if (ObjectNode* o = ChannelObject(c)) {
    MarkObjectChanged(o);
    Retime(o);
  }
  ULONG flags = 0;
  switch (c->ownerKind) {
    case OWNER_DOCUMENT:
      if (d && c == &d->channels) {
        const LONG last = d->timeRange.last;
        // Frames are numbered from 0, so a last frame of 99 means a count of 100.
        if (d->outputSettings) d->outputSettings->frameCount = d->outputSettings->frames = last + 1;
        // The render ranges end at the new last frame, as Document Settings leaves them.
        for (RenderRange* r : {&d->movieRange, &d->ramRange}) {
          r->last = last;
          // The start moves only when it would lie past the end. With a last frame of 99, a range
          // of 20 to 150 becomes 20 to 99, and one of 120 to 150 becomes 99 to 99.
          r->first = std::min(r->first, last);
        }
        // Onion buffers, film strip and RAM frames are refreshed only when the edit is final, not
        // at each step of a drag.
        if (final) {
          InvalidateOnionBuffers();
          RefreshFilmStrip(1);
          DocumentServices.RamPlayerMarkFramesStale(d, 0, last);
          // A current time beyond the new end is pulled back together with the frame selection:
          // with time 120 and a last frame of 99, all four fields become 99.
          if (d->currentTime > last) {
            d->currentTime = last;
            d->currentFrame = last;
            d->selectedFirst = d->selectedLast = last;
            flags |= CHANGE_CURRENT_TIME;
          }
        }
      }
      break;
    case OWNER_FOOTAGE:
      if (final) flags |= CHANGE_CURRENT_TIME;
      break;
    case 5: flags |= final ? CHANGE_FOREGROUND_SET : CHANGE_FOREGROUND_DRAGGED; break;
    case 6: flags |= final ? CHANGE_BACKGROUND_SET : CHANGE_BACKGROUND_DRAGGED; break;
    case 7: flags |= CHANGE_OPACITY; break;
    case 8:
    case 9: flags |= CHANGE_DRAW_MODE; break;
    default: break;
  }
  // Steps of a running drag ask for outlines only, and the final one asks for the full appearance.
  flags |= final ? CHANGE_APPEARANCE : CHANGE_OUTLINES_ONLY;
  // The listener saves the view state itself on CHANGE_APPEARANCE but not on CHANGE_OUTLINES_ONLY,
  // so the intermediate steps save it here.
  if (!final && d) SaveTimelineViewState(g, &d->timelineState);
  PostChange(flags);
  DispatchChanges();
}

void SetTime(double frame, LONG full) {
  // The second argument has the opposite sense of full: a full seek passes 0.
  SeekDocumentTime(frame, full ? 0 : 1);
  // With the RAM player active the gadget's frame is set directly, rounded toward zero, so 12.9
  // shows as frame 12.
  if (TimelinePaletteGadget && DocumentServices.IsRamPlayerActive())
    TimelinePaletteGadget->currentFrame = (LONG)std::trunc(frame);
}

// Rows other than footage get 1. The single-frame test comes before the format test, so a
// one-frame clip gets 4 whatever its format's export properties are.
LONG RowIcon(Channel* c) {
  Document* d = CurrentDocument;
  if (!c || c->ownerKind != OWNER_FOOTAGE || !d || !d->clip) return 1;
  if (d->clip->frameCount <= 1) return 4;
  if (!(GetExportPropertiesQk(d->clip->format) & 0x2)) return 3;
  return 2;
}

void EditColourGroup(ObjectNode* o, Channel* group, LONG mode) {
  Channel* parts[3] = {};
  LONG n = 0;
  // Collects the first three channels that carry a value, skipping nested groups. With fewer than
  // three there is no colour to edit and the function returns without opening the picker.
  for (Channel* c = FirstChannel(group); c && n < 3; c = NextChannel(c))
    if (HasValue(c)) parts[n++] = c;
  if (n < 3) return;
  double colour[4] = {*parts[0]->value, *parts[1]->value, *parts[2]->value, 1.0};
  LONG channel = COLOR_PICKER_ALL;
  const bool grey = mode == 6 || mode == 7;
  // Modes 3 to 7 map to picker channels 1 to 5, so mode 6 opens channel 4. Other modes keep
  // COLOR_PICKER_ALL.
  if (mode >= 3 && mode <= 7) channel = mode - 2;
  // The grey modes edit one number in the fourth slot, starting from the mean: 0.2, 0.4 and 0.6
  // give 0.4. The result is then written to all three channels.
  if (grey) colour[3] = (colour[0] + colour[1] + colour[2]) / 3;
  // Cancelling returns before the undo record, so it leaves neither a step nor a key behind.
  if (!RunColorPickerDialog(colour, channel)) return;
  TimelineGadget* g = TimelinePaletteGadget;
  // The key goes to the frame the gadget shows, or to the document's truncated time if there is no
  // gadget.
  const LONG frame = g ? g->currentFrame : (LONG)CurrentDocument->currentTime;
  RecordObjectUndoById(STR_KEYPOINT_CHANGE, o, SNAPSHOT_CHANGED);
  for (LONG i = 0; i < 3; ++i) {
    double v = grey ? colour[3] : colour[i];
    SetChannelKey(parts[i], frame, KEY_TAG_VALUE, &v, 0);
    if (g) RefreshTimelineChannel(g, parts[i], 1);
  }
}

// A double click on a group row of the object pressed before opens the editor of what the
// row stands for.
void OpenRowEditor(ObjectNode* o, Channel* c) {
  switch (c->id) {
    case kGradientGroup:
      SelectObjectOnly(o);
      OpenEditGradientPalette();
      return;
    case kForeColorGroup:
    case kBackColorGroup: {
      LONG mode = o->shape ? o->shape->GetChannelMode() : 1;
      // Modes outside 1 to 7 count as 1, and the call below also folds 2 into 1, so only 3 to 7
      // reach EditColourGroup as a mode of their own.
      if (mode < 1 || mode > 7) mode = 1;
      EditColourGroup(o, c, mode <= 2 ? 1 : mode);
      return;
    }
    case kShadowColorGroup: EditColourGroup(o, c, 1); return;
    case kDropShadowGroup: OpenShadowOptions(); return;
    default: break;
  }
  // Effect groups are recognised by their owner kind, after the fixed group ids above have been
  // tried. An entry without an effect opens nothing.
  if (c->ownerKind == OWNER_PLUGIN_GROUP) {
    if (EffectEntry* e = TimelineServices.EffectEntryOfGroup(c))
      if (e->effect) static_cast<Operation*>(e->effect)->Edit();
    return;
  }
  OpenObjectOptions();
}

// The search starts at the parent, so the object's own selection flag does not count.
bool HasSelectedParent(ObjectNode* o) {
  for (ObjectNode* p = o->parent; p; p = p->parent)
    if (p->flags & OBJECT_SELECTED) return true;
  return false;
}

void RowClicked(Channel* c, ULONG qualifiers) {
  Document* d = CurrentDocument;
  if (!d) return;
  // A click that names no channel clears the selection.
  if (!c) {
    DeselectAllObjects();
  } else if (c->ownerKind == OWNER_DOCUMENT) {
    if (qualifiers & QK_QUAL_DOUBLE) TimelineServices.DoCommand(CMD_DOCUMENT_SETTINGS);
  } else if (c->ownerKind == OWNER_FOOTAGE) {
    if (qualifiers & QK_QUAL_DOUBLE) TimelineServices.DoCommand(CMD_FOOTAGE_SETTINGS);
  } else if (c->ownerKind == OWNER_OBJECT || c->ownerKind == OWNER_SHAPE_CHANNEL || c->ownerKind == OWNER_PLUGIN_GROUP ||
             c->ownerKind == OWNER_EFFECT_PARAMETER) {
    ObjectNode* o = ChannelObject(c);
    // The first click stores the object in gLastPressedObject, and only a double click on that
    // same object opens an editor. Channels with a range are excluded, so double clicks on them go
    // on to the selection code below.
    if (o && (qualifiers & QK_QUAL_DOUBLE) && o == gLastPressedObject && !c->range) {
      OpenRowEditor(o, c);
    } else if (o) {
      gLastPressedObject = o;
      ObjectNode* current = d->currentObject;
      if ((qualifiers & QK_QUAL_SHIFT) && current) {
        // A shift click removes a selected object from the selection unless it is the current one,
        // so the document keeps its current object.
        if ((o->flags & OBJECT_SELECTED) && o != current) {
          o->flags &= ~OBJECT_SELECTED;
          if (o->shape) o->shape->SelectPoint(-1, 0);
          PostChange(CHANGE_OBJECT_DATA);
        } else if (!HasSelectedParent(o)) {
          // A group and its members are not to be selected together. Selecting a group deselects
          // its direct members, and an object with a selected ancestor is refused by the test
          // above.
          if (List* members = o->shape ? o->shape->GroupMembers() : nullptr)
            for (ObjectNode* m = FirstInList(members); m; m = NextInList(m)) m->flags &= ~OBJECT_SELECTED;
          o->flags |= OBJECT_SELECTED;
          PostChange(CHANGE_OBJECT_DATA);
        }
        DocumentServices.OverlayErase(0, 0);
        DocumentServices.ReselectCurrentTool();
        DocumentServices.ViewFlushDirtyRect();
      } else if (!current && (qualifiers & QK_QUAL_SHIFT)) {
        // With nothing current, a shift click makes the object current as well, because later
        // shift clicks extend the selection from a current object.
        o->flags |= OBJECT_SELECTED;
        d->currentObject = o;
        PostChange(CHANGE_OBJECT_SELECTION);
      } else {
        SelectObjectOnly(o);
      }
    }
  }
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

ObjectNode* ObjectOfRow(Channel* c) { return ChannelObject(c); }

void MoveRow(Channel* c, Channel* after) {
  Document* d = CurrentDocument;
  // The footage row cannot be moved, and neither can a channel without a parent.
  if (!d || !c || !c->parent || c->ownerKind == OWNER_FOOTAGE) return;
  // Rows are reordered among their siblings only. A null after means the front of the group.
  if (after && after->parent != c->parent) return;
  ChannelGroup* parent = c->parent;
  ObjectNode* o = ObjectOfRow(c);
  if (c->ownerKind == OWNER_PLUGIN_GROUP) {
    // An effect is held in two lists, the channel tree and the shape's effect list, and both must
    // be reordered alike. The entries are looked up before either list is touched.
    EffectEntry* entry = TimelineServices.EffectEntryOfGroup(c);
    Shape* s = o && o->shape ? ShapeOf(o) : nullptr;
    if (!entry || !s) return;
    // The step has to be recorded while both lists still have their old order.
    RecordObjectUndoById(STR_ORDER_CHANGE, o, SNAPSHOT_CHANGED);
    EffectEntry* target = after ? TimelineServices.EffectEntryOfGroup(after) : nullptr;
    Remove(&c->node);
    Insert(&parent->children, &c->node, after ? &after->node : nullptr);
    Remove(&entry->node);
    Insert(&s->effects, &entry->node, target ? &target->node : nullptr);
    MarkObjectChanged(o);
    PostChange(CHANGE_STACKING_ORDER | CHANGE_OBJECT_DATA);
    DispatchChanges();
    return;
  }
  if (o) RecordObjectUndoById(STR_ORDER_CHANGE, o, SNAPSHOT_CHANGED);
  else RecordChannelUndoById(STR_ORDER_CHANGE, c, 1);
  Remove(&c->node);
  MinNode* pred = after ? &after->node : nullptr;
  if (!after && parent == &d->channels) {
    // The document's group keeps its footage row first.
    Channel* first = FirstChannel(parent);
    if (first && first->ownerKind == OWNER_FOOTAGE) pred = &first->node;
  }
  Insert(&parent->children, &c->node, pred);
  // Moving an object's own top row also moves the object in its list. With rows footage, A, B, C,
  // dropping C after A makes the object list A, C, B, and dropping it at the front makes it C, A,
  // B.
  if (o && c == o->channels) {
    ObjectNode* targetObject = after ? ObjectOfRow(after) : nullptr;
    // The predecessor has to be another object's own top row. Anything else, such as the footage
    // row, sends the object to the head of its list.
    if (targetObject && targetObject->channels != after) targetObject = nullptr;
    List* list = ListHolding(o);
    if (list) {
      Remove(&o->node);
      Insert(list, &o->node, targetObject ? &targetObject->node : nullptr);
    }
    MarkObjectChanged(o);
    // The neighbour is marked along with the moved object, because their stacking relative to each
    // other may have changed.
    if (targetObject) MarkObjectChanged(targetObject);
    PostChange(CHANGE_STACKING_ORDER);
  }
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

// Records no undo step and dispatches nothing itself: it only posts the changes. For an effect
// group just the effect is removed and the object stays.
void DeleteRow(Channel* c) {
  Document* d = CurrentDocument;
  ObjectNode* o = ObjectOfRow(c);
  if (!d || !o) return;
  if (c->ownerKind == OWNER_PLUGIN_GROUP) {
    EffectEntry* entry = TimelineServices.EffectEntryOfGroup(c);
    if (!entry || !o->shape) return;
    RemoveEffectEntry(ShapeOf(o), entry);
    MarkObjectChanged(o);
    PostChange(CHANGE_OBJECT_DATA | CHANGE_APPEARANCE | CHANGE_OBJECT_SELECTION);
    return;
  }
  // Must come before FreeObjectNode, since the range of stale frames is read from the object.
  DocumentServices.RamPlayerMarkFramesStale(d, ObjectStartFrame(o), ObjectEndFrame(o));
  // Both remembered pointers to the object are dropped before it is freed, so that later clicks
  // and redraws do not follow them.
  if (d->currentObject == o) d->currentObject = nullptr;
  if (gLastPressedObject == o) gLastPressedObject = nullptr;
  FreeObjectNode(o);
  d->flags |= DOC_FULL_RENDER;
  PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER | CHANGE_TOOL | CHANGE_OBJECT_SELECTION);
  RefreshFilmStrip(1);
  InvalidateOnionBuffers();
}

// The list argument is ignored here and in RowClipboardEmpty: copied rows use the same object
// clipboard as the rest of the program.
void ClearRowClipboard(List*) { FreeClipboard(); }
void CopyRow(TimelineGadget*, Channel* c) {
  if (ObjectNode* o = ObjectOfRow(c)) AddToObjectClipboard(o);
}
// A null head means the list has not been set up yet and counts as empty. It is tested first
// because IsListEmpty expects an initialised list.
LONG RowClipboardEmpty(List*) { return !ObjectClipboard.lh_Head || IsListEmpty(&ObjectClipboard) ? 1 : 0; }
void PasteRows(TimelineGadget*) { DocumentPaste(nullptr); }

// --- The gadget's events ---------------------------------------------------------------------

// A keyframe toggle of an object's channel (the enable boxes record their own steps).
bool IsKeyframeToggle(Channel* c) {
  // Drop shadow and object rows are left out because SetTimelineTrackEnabled records their steps.
  // The channel must also have a range, be unlocked and belong to an object.
  return c && c->range && !(c->flags & TL_CHANNEL_TOGGLE_LOCKED) && c->id != kDropShadowGroup &&
         c->ownerKind != OWNER_TRACKER && c->ownerKind != OWNER_OBJECT && ChannelObject(c);
}

// Before a press changes anything: a keyframe toggle records its step while the channel is
// as it was, so that undo also puts back the key the toggle moved to the current frame.
void BeginEdit() {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g || g->pressPart != TL_PART_SWITCH || !IsKeyframeToggle(g->pressChannel)) return;
  RecordObjectUndoById(STR_KEYFRAME_TOGGLE, ChannelObject(g->pressChannel), SNAPSHOT_CHANGED);
}

void PressBegins(TimelineGadget* g) {
  StopEverything();
  Channel* c = g->pressChannel;
  switch (g->pressPart) {
    case TL_PART_KEY:
    case TL_PART_IN_HANDLE:
    case TL_PART_OUT_HANDLE:
    case TL_PART_FLAT_LINE: RecordSelectionUndo(g, STR_KEYPOINT_CHANGE, false); break;
    case TL_PART_BAR:
    case TL_PART_BAR_START:
    case TL_PART_BAR_END:
      gBarObject = c ? ChannelObject(c) : nullptr;
      // The visibility is noted before the drag moves anything, so that PressEnds can tell whether
      // the object disappeared from the current frame.
      gBarObjectWasVisible = gBarObject && CurrentDocument && IsObjectVisibleAt(gBarObject, CurrentDocument->currentTime);
      RecordSelectionUndo(g, STR_TIME_CHANGE, true);
      break;
    case TL_PART_SWITCH: {
      // No undo is recorded here because BeginEdit has already done it for this kind of press.
      if (!IsKeyframeToggle(c)) break;
      ObjectNode* o = ChannelObject(c);
      if (o->shape) o->shape->UpdateMatrix();
      // Position channels mark the object changed in any case. Others do so only when they are
      // keyframed with more than one key. The appearance change is posted either way.
      if (c->id == kXPosition || c->id == kYPosition || (CountChannelKeys(c) > 1 && IsKeyframed(c))) MarkObjectChanged(o);
      PostChange(CHANGE_APPEARANCE);
      DispatchChanges();
      break;
    }
    default: break;
  }
}

void PressEnds(TimelineGadget* g) {
  EnableButtons();
  PostChange(CHANGE_DOCUMENT_STATE);
  const LONG part = g->pressPart;
  if (part == TL_PART_BAR || part == TL_PART_BAR_START || part == TL_PART_BAR_END) {
    Document* d = CurrentDocument;
    RefreshFilmStrip(1);
    InvalidateOnionBuffers();
    Channel* c = g->pressChannel;
    // A document or footage bar affects the whole length, so frames 0 to the last are marked
    // stale.
    if (d && c && (c->ownerKind == OWNER_DOCUMENT || c->ownerKind == OWNER_FOOTAGE))
      DocumentServices.RamPlayerMarkFramesStale(d, 0, d->timeRange.last);
    // An object that was showing and has left the current frame needs a full render to disappear.
    // An example is a bar from 10 to 40 dragged to 30 to 60 while the time stands at 25.
    if (d && gBarObject && gBarObjectWasVisible && !IsObjectVisibleAt(gBarObject, d->currentTime)) d->flags |= DOC_FULL_RENDER;
    // Cleared so that the pointer does not outlive the drag.
    gBarObject = nullptr;
  }
  DispatchChanges();
}

void GadgetEvent(TimelineGadget* g, ULONG qualifier) {
  // Events from a gadget other than the palette's own are ignored.
  if (!g || g != TimelinePaletteGadget) return;
  if (qualifier & QK_QUAL_PRESSED) PressBegins(g);
  else if (qualifier & QK_QUAL_RELEASED) PressEnds(g);
}

// --- Buttons' actions ------------------------------------------------------------------------

std::vector<Channel*> gAddChannels;
// Filter for RecordAllObjectsUndoById. It reads gAddChannels, which therefore has to be filled
// before recording and stay unchanged during it.
LONG OwnsAddChannel(ObjectNode* o) {
  for (Channel* c : gAddChannels)
    if (ChannelObject(c) == o) return 1;
  return 0;
}

void AddKeys(TimelineGadget* g) {
  if (!CurrentDocument) return;
  // Must be paired with ResumeChanges below. The early return stands before it, so a missing
  // document does not leave changes suspended.
  SuspendChanges();
  gAddChannels.clear();
  ForEachRow(&g->rows, [](TimelineRow* r) {
    // Only rows that are highlighted, keyframed, hold a value and belong to an object receive
    // keys. If no row qualifies, the selected objects are used instead.
    if ((r->flags & TL_ROW_HIGHLIGHTED) && HasValue(r->channel) && IsKeyframed(r->channel) && ChannelObject(r->channel))
      gAddChannels.push_back(r->channel);
    return false;
  });
  if (!gAddChannels.empty()) {
    RecordAllObjectsUndoById(STR_ADD_KEYPOINT, SNAPSHOT_CHANGED, OwnsAddChannel);
    for (Channel* c : gAddChannels) {
      ObjectNode* o = ChannelObject(c);
      // A shape keys just the highlighted channel here. In the fallback below, shapes key their
      // position channels and operations their whole channel group.
      if (o->shape) o->shape->KeyChannel(c);
      else if (o->operation) static_cast<Operation*>(o->operation)->KeyChannels(c);
      MarkObjectChanged(o);
    }
  } else {
    RecordSelectedUndoById(STR_ADD_KEYPOINT, SNAPSHOT_CHANGED, nullptr);
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
      if (o->shape) o->shape->KeyPositionChannels();
      else if (o->operation) static_cast<Operation*>(o->operation)->KeyChannels(o->channels);
      MarkObjectChanged(o);
    }
  }
  gAddChannels.clear();
  ResumeChanges();
}

void KeyCommandDone() {
  PostChange(CHANGE_OBJECT_DATA | CHANGE_APPEARANCE);
  // Changed keys can alter the values at the current time, so objects are retimed after the flags
  // are posted but before they are delivered to listeners.
  RetimeAll();
  DispatchChanges();
}

// Gathers both the channels of selected keys and the highlighted rows with values, since the key
// commands can act on either. Channels of one object collapse into a single record of that object.
void RecordHighlightedUndo(TimelineGadget* g, ULONG textId) {
  std::vector<ObjectNode*> objects;
  std::vector<Channel*> channels;
  PruneTimelineSelection(g);
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    if (ObjectNode* o = ChannelObject(s->channel)) AddUnique(&objects, o);
    else if (std::find(channels.begin(), channels.end(), s->channel) == channels.end()) channels.push_back(s->channel);
  }
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if (!(r->flags & TL_ROW_HIGHLIGHTED) || !HasValue(r->channel)) return false;
    if (ObjectNode* o = ChannelObject(r->channel)) AddUnique(&objects, o);
    else if (std::find(channels.begin(), channels.end(), r->channel) == channels.end()) channels.push_back(r->channel);
    return false;
  });
  RecordUndo(textId, objects, channels);
}

void PaletteGadget(const QkEvent* e) {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g) return;
  // The gadget has the first say. Events it handles do not stop playback and do not reach the
  // commands below.
  if (HandleTimelineGadgetEvent(g, e)) return;
  if (e->code == TL_GADGET_TIMELINE) return;  // handed over at once (GadgetEvent)
  StopEverything();
  switch (e->code) {
    case TL_GADGET_GRAPH: SetView(g, TL_VIEW_GRAPH); break;
    case TL_GADGET_OVERVIEW: SetView(g, TL_VIEW_OVERVIEW); break;
    case TL_GADGET_ZOOM_IN:
      // Halves the end time but keeps at least 30 frames after the start. From start 0, an end of
      // 100 becomes 50, and the next click gives 30 instead of 25.
      g->endTime = std::max(g->endTime * 0.5, g->startTime + 30);
      RedrawTimeline(g);
      break;
    case TL_GADGET_ZOOM_OUT:
      // The start stays where it is, so an end of 50 becomes 100 with the same first frame.
      g->endTime *= 2;
      RedrawTimeline(g);
      break;
    case TL_GADGET_ADD:
      AddKeys(g);
      KeyCommandDone();
      break;
    case TL_GADGET_DELETE:
      RecordHighlightedUndo(g, STR_DELETE_KEYPOINT);
      DeleteTimelineKeys(g);
      KeyCommandDone();
      break;
    case TL_GADGET_RESET_TANGENTS:
      RecordHighlightedUndo(g, STR_RESET_TANGENTS);
      ResetTimelineTangents(g);
      KeyCommandDone();
      break;
    case TL_GADGET_INTERPOLATION:
      // The step is made first and stays after Cancel.
      RecordHighlightedUndo(g, STR_INTERPOLATION_CHANGE);
      SetSelectedInterpolation(g);
      KeyCommandDone();
      break;
    case TL_GADGET_AUTO:
      // The global keeps the setting for the next time the palette is built, and the gadget's copy
      // is the one in use now.
      TimelineAutoMode = GetGadgetValueQk(TL_GADGET_AUTO) != 0 ? 1 : 0;
      g->autoMode = TimelineAutoMode;
      break;
    default: break;
  }
  // A command may have added or removed keys, so the buttons are enabled or disabled again
  // afterwards.
  EnableButtons();
}

// --- The change listener ---------------------------------------------------------------------

void DocumentChanged(TimelineGadget* g) {
  SaveView(g);
  // The old document's view has just been saved. Without this reset RefreshRows would save again,
  // after the selection was cleared and the frame replaced by the new document's.
  gShownDocument = nullptr;
  ClearTimelineSelection(g);
  if (Document* d = CurrentDocument) {
    g->currentFrame = (LONG)std::trunc(d->currentTime);
    // Only a document without a saved view gets a default time window. For others RefreshRows
    // restores the stored one.
    if (!d->timelineState.valid) {
      g->startTime = 0;
      g->endTime = std::max<LONG>(d->timeRange.last, 30);
    }
  } else {
    SetTimeWindow(g);
    ResetTimeline(g);
  }
  RefreshRows(g);
  EnableButtons();
  ++g->refreshRowsOff;
  RedrawTimeline(g);
  --g->refreshRowsOff;
  ShowViewButtons(g);
}

// Handles the most far-reaching change first: a new document replaces everything, a structural
// change rebuilds the rows, and a change of values only redraws them.
void Listener(ULONG flags, void*) {
  TimelineGadget* g = TimelinePaletteGadget;
  // Rows being deleted: the gadget builds them again when it is done.
  if (!g || g->refreshRowsOff) return;
  // While a frame job runs, changes are ignored unless the option to update the interface during
  // playback is on.
  if (FrameJobRunning && !(OptionFlags & OPT_PLAY_UPDATE_UI)) return;
  if (flags & CHANGE_CURRENT_DOCUMENT) {
    DocumentChanged(g);
    return;
  }
  bool values = false;
  if (flags & CHANGE_APPEARANCE) {
    if (CurrentDocument) SaveTimelineViewState(g, &CurrentDocument->timelineState);
    values = true;
  }
  if (flags & CHANGE_OUTLINES_ONLY) values = true;
  // Seeking and scrubbing both take the frame from the transport, rounded toward zero.
  if (flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED)) {
    g->currentFrame = (LONG)std::trunc(GetTransportTime());
    values = true;
  }
  if (flags & CHANGE_OBJECT_SELECTION) EnableButtons();
  // A rebuild draws both panes anyway, so the values redraw is needed only when no structural flag
  // is set.
  if (flags & (CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION | CHANGE_STACKING_ORDER)) Rebuild(g);
  else if (values) RedrawTimelineValues(g);
}

// --- The palette -----------------------------------------------------------------------------

intptr_t TimelineCallback(QkEvent* e) {
  TimelineGadget* g = TimelinePaletteGadget;
  switch (e->type) {
    case QK_EV_SHOWN:
      // The test keeps a repeated shown event from registering a second listener.
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, LISTENER_PRIORITY);
      SetMenuItemTextQk(MENU_ITEM_TIMELINE, QK_STR(STR_HIDE_TIMELINE));
      PaletteVisibility |= kTimelineBit;
      break;
    case QK_EV_CLOSED:
      // The view is saved first, while the gadget and its rows are still at hand for the next
      // opening.
      if (g && CurrentDocument) SaveTimelineViewState(g, &CurrentDocument->timelineState);
      RemoveChangeListener(gListener);
      gListener = nullptr;
      // From here on the callbacks and entry points see no gadget. The local g is still used
      // below, but only to compare addresses.
      TimelinePaletteGadget = nullptr;
      gShownDocument = nullptr;
      gLastPressedObject = nullptr;
      // The Edit commands go back to the document windows.
      if (g && (GetEditTarget() == &g->keyTarget || GetEditTarget() == &g->rowTarget)) SetEditTarget(&DocumentEditTarget);
      SetMenuItemTextQk(MENU_ITEM_TIMELINE, QK_STR(STR_SHOW_TIMELINE));
      PaletteVisibility &= ~kTimelineBit;
      break;
    case QK_EV_PALETTE_CLICK:
      // A click in the palette (the panes make their own target current as they are pressed;
      // the palette being shown and raised takes nothing from the document windows).
      if (g && g->activeTarget) {
        SetEditTarget(g->activeTarget);
        DrawTimelineListPane(g, 0);
        DrawTimelineKeyPane(g, 0);
      }
      break;
    case QK_EV_GADGET: PaletteGadget(e); break;
    default: break;
  }
  return 0;
}

// Returns null when the folder, the file or the decoded frame is not available. The caller stores
// the result in the gadget as it is.
QkBitmap* LoadIconStrip() {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env || !env->programFolder) return nullptr;
  QkFileSpec spec = MakeFileSpecInQk(env->programFolder, "Data/TimelineIcons.png");
  if (!spec) return nullptr;
  const TagItem single[] = {{QK_TAG_CLIP_SINGLE, 1}, {TAG_DONE, 0}};
  // The file specification is freed right after this on both outcomes, since it is needed only to
  // find and open the clip.
  QkClip* clip = FileExistsQk(spec) ? OpenClipQk(spec, single) : nullptr;
  FreeFileSpecQk(spec);
  if (!clip) return nullptr;
  QkBitmap* strip = clip->width > 0 && clip->height > 0 ? AllocBitmapQk(clip->width, clip->height, 32) : nullptr;
  // Time 0 and a length of one unit on the clip's own scale: a rate of 30 gives 0/30 and 1/30. A
  // rate of zero or less is replaced by 1, so the scale stays positive.
  const QkTime at{0, clip->rate > 0 ? clip->rate : 1}, one{1, clip->rate > 0 ? clip->rate : 1};
  if (strip && !GetFrameQk(clip, strip, &at, &one)) {
    FreeBitmapQk(strip);
    strip = nullptr;
  }
  // The clip is released whether or not the frame was read. Only the bitmap is passed on.
  FreeClipQk(clip);
  return strip;
}

// The reference is the id of a gadget added earlier, and the position says where this one lies
// relative to it.
void Button(LONG id, LONG kind, LONG reference, LONG position, const char* label) {
  AddGadgetQk(id, position, reference, kind, 0, label, nullptr);
}

// The host's part of the gadget: time window, view, colours, callbacks, icons, rows.
void SetUpGadget(TimelineGadget* g) {
  SetTimeWindow(g);
  g->viewMode = TimelineViewMode ? TL_VIEW_GRAPH : TL_VIEW_OVERVIEW;
  g->colours.selectedObject = kSelectedObjectColour;
  g->colours.currentObject = InterfaceColour(11);
  g->autoMode = TimelineAutoMode;
  // The initialisers are positional, so their order must match the fields of TimelineCallbacks.
  g->callbacks = TimelineCallbacks{ChannelChanged,    SetTime,    SetTimelineTrackEnabled, GetTimelineTrackEnabled,
                                   RowIcon,           RowClicked, MoveRow,                 DeleteRow,
                                   RefreshRows,       BeginEdit,  ClearRowClipboard,       PasteRows,
                                   CopyRow,           RowClipboardEmpty, GadgetEvent,      KeyUndo,
                                   RowUndo};
  g->iconStrip = LoadIconStrip();
  // Published before RefreshRows, because the callbacks return early while this pointer is null.
  TimelinePaletteGadget = g;
  // With no shown document RefreshRows has nothing to save and only restores the current
  // document's view.
  gShownDocument = nullptr;
  RefreshRows(g);
  g->viewMode = TimelineViewMode ? TL_VIEW_GRAPH : TL_VIEW_OVERVIEW;
}

void BuildTimelinePalette() {
  InitPaletteQk();
  InitGroupQk();
  // A bar 500 wide and of the gadget's own height: it stands beside the picture and the
  // column of palettes at the workspace's edge.
  QkItem* keyPane = AddTimelineGadget(TL_GADGET_TIMELINE, QK_POS_FIRST, 0, 0, QK_TAG_CHARS_WIDE, 30, QK_TAG_WIDTH, 500, 0);
  // Each button is placed against one already added, so changing the order of these calls also
  // means changing their references.
  Button(TL_GADGET_GRAPH, QK_GK_TOGGLE, TL_GADGET_TIMELINE, QK_POS_RIGHT_OF, "Graph");
  Button(TL_GADGET_OVERVIEW, QK_GK_TOGGLE, TL_GADGET_GRAPH, QK_POS_BELOW, "Overview");
  Button(TL_GADGET_ZOOM_IN, QK_GK_BUTTON, TL_GADGET_OVERVIEW, QK_POS_BELOW, "+");
  Button(TL_GADGET_ZOOM_OUT, QK_GK_BUTTON, TL_GADGET_ZOOM_IN, QK_POS_RIGHT_OF, "-");
  Button(TL_GADGET_ADD, QK_GK_BUTTON, TL_GADGET_ZOOM_IN, QK_POS_BELOW, "Add");
  Button(TL_GADGET_DELETE, QK_GK_BUTTON, TL_GADGET_ADD, QK_POS_RIGHT_OF, "Del");
  Button(TL_GADGET_RESET_TANGENTS, QK_GK_BUTTON, TL_GADGET_ADD, QK_POS_BELOW, "Reset Tngts");
  Button(TL_GADGET_INTERPOLATION, QK_GK_BUTTON, TL_GADGET_RESET_TANGENTS, QK_POS_BELOW, "Interpolation");
  Button(TL_GADGET_AUTO, QK_GK_TOGGLE, TL_GADGET_INTERPOLATION, QK_POS_BELOW, "Auto");
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&TimelineCallback)}, {TAG_DONE, 0}};
  // On failure the function returns before touching the gadget, so TimelinePaletteGadget stays
  // null and ToggleTimelinePalette skips its button updates.
  if (!EndPaletteQk(PALETTE_TIMELINE_ID, QK_STR(STR_TIMELINE_TITLE), end)) return;
  // Graph and Overview switch each other off. The list of ids ends with -1.
  const LONG exclusive[] = {TL_GADGET_GRAPH, TL_GADGET_OVERVIEW, -1};
  SetItemExclusionQk(exclusive);
  SetGadgetStateQk(TL_GADGET_AUTO, TimelineAutoMode ? 1 : 0);
  if (TimelineGadget* g = TimelineGadgetOf(keyPane)) SetUpGadget(g);
  // The first palette found in the listed order wins, so an open picker is preferred to the mixer
  // and the sliders.
  LONG against = 0;
  for (LONG id : {PALETTE_PICKER, PALETTE_MIXER, PALETTE_SLIDERS})
    if (!against && FindPaletteQk(id)) against = id;
  // Without one of them the wide bar stands along the foot of the workspace.
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR},
                          {against ? (uint32_t)QK_TAG_AGAINST_PALETTE : (uint32_t)QK_TAG_AT_WORKSPACE_FOOT,
                           against ? (uintptr_t)against : 1},
                          {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}

}  // namespace

// --- What documents tell the timeline --------------------------------------------------------

void TimelineForgetObject(ObjectNode* o) {
  // Has to be called while the object and its channels still exist, since the row is looked up
  // through o->channels. An object without a row in the gadget changes nothing.
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g || !o || !FindTimelineRow(g, o->channels)) return;
  // The view is kept while the rows still stand; they are built again at the next change.
  SaveView(g);
  // The rows point at channels that are about to go, so all of them are cleared, and the selection
  // is pruned afterwards.
  ClearTimelineRows(g);
  PruneTimelineSelection(g);
}

void ReleaseTimelineViewState(TimelineViewState* state) {
  TimelineGadget* g = TimelinePaletteGadget;
  // The state is recognised by its address inside the shown document. Other documents' states are
  // just freed, without disturbing the gadget.
  if (g && gShownDocument && &gShownDocument->timelineState == state) {
    // The rows are the closing document's.
    ClearTimelineRows(g);
    ClearTimelineSelection(g);
    // Keeps a later SaveView from writing into the state freed below.
    gShownDocument = nullptr;
  }
  FreeTimelineViewState(state);
}

// --- Entry points ----------------------------------------------------------------------------

void ToggleTimelinePalette() {
  // Opening and closing work on the current palette, so the caller's one is remembered and
  // restored at the end.
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(PALETTE_TIMELINE_ID)) {
    ClosePaletteQk(open);
  } else {
    BuildTimelinePalette();
    // Building can fail, and then there is no gadget whose buttons could be set.
    if (TimelinePaletteGadget) {
      ShowViewButtons(TimelinePaletteGadget);
      EnableButtons();
    }
  }
  SetCurrentPaletteObjQk(saved);
}

void ToggleTimelineGraph() {
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g) return;
  SetView(g, IsGraph(g) ? TL_VIEW_OVERVIEW : TL_VIEW_GRAPH);
}

ObjectNode* GetTimelineTrackObject(Channel* c) { return ChannelObject(c); }

LONG GetTimelineTrackEnabled(Channel* c) {
  if (c && c->ownerKind == OWNER_PLUGIN_GROUP) {
    EffectEntry* e = TimelineServices.EffectEntryOfGroup(c);
    // Bit 0x1 of the entry's flags is the enabled state, the same bit SetTimelineTrackEnabled
    // writes. A group without an entry reports itself as enabled.
    return e ? (e->flags & 0x1) != 0 : 1;
  }
  return DocumentTrackEnabled(c);
}

void SetTimelineTrackEnabled(Channel* c, LONG enabled) {
  Document* d = CurrentDocument;
  if (!c || !d) return;
  // While a project is being read, object, effect and shadow states are applied without undo
  // steps, because they are loaded rather than edited.
  const bool reading = (OptionFlags & OPT_READING_PROJECT) != 0;
  if (c->ownerKind == OWNER_FOOTAGE) {
    SetDocumentTrackEnabled(c, enabled);
    InvalidateOnionBuffers();
    RefreshFilmStrip(1);
    DocumentServices.RamPlayerMarkFramesStale(d, 0, d->timeRange.last);
    PostChange(CHANGE_DOCUMENT_STATE | CHANGE_CURRENT_TIME);
    // The flag is raised only around the dispatch, so listeners can see it while they handle this
    // change, and it is lowered again straight afterwards.
    d->flags |= DOC_COMMAND_STATE;
    DispatchChanges();
    d->flags &= ~DOC_COMMAND_STATE;
    return;
  }
  ObjectNode* o = ChannelObject(c);
  if (!o) return;
  if (c->ownerKind == OWNER_PLUGIN_GROUP) {
    EffectEntry* e = TimelineServices.EffectEntryOfGroup(c);
    if (!e) return;
    // Recorded before the flag changes, so the step holds the previous state.
    if (!reading) RecordObjectUndo(kEffectEnableChange, o, SNAPSHOT_CHANGED);
    if (enabled) e->flags |= 0x1;
    else e->flags &= ~0x1u;
  } else if (c->id == kDropShadowGroup && o->shape && o->shape->dropShadow) {
    if (!reading) RecordObjectUndoById(STR_SHADOW_ENABLE_CHANGE, o, SNAPSHOT_CHANGED);
    SetDocumentTrackEnabled(c, enabled);
  } else if (c->ownerKind == OWNER_OBJECT) {
    if (!reading) RecordObjectUndoById(STR_OBJECT_ENABLE_CHANGE, o, SNAPSHOT_CHANGED);
    SetDocumentTrackEnabled(c, enabled);
  } else {
    // Other rows have no enable state here, so nothing is marked changed or posted for them.
    return;
  }
  MarkObjectChanged(o);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}
