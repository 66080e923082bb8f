/*
 * Keeps one current tool and at most one parked drawing tool, swaps them on request and passes
 * pointer events and idle ticks on to the current one. SetCurrentTool parks, restores, deletes or
 * creates the tool objects and then announces the change. A shape gesture goes through
 * CreateToolObject, LivePreview::Update for its changes and CommitToolObject at the end; they
 * share the document's dirty rectangles and frame buffers, so the order matters.
 * InstallToolsServices must run before the lower layers can reach the tools through their service
 * tables.
 */
#include "tools.h"

#include <cmath>

#include "core/changes.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/engine_services.h"
#include "objects/objects_strings.h"
#include "palettes/coordinates.h"
#include "palettes/palette_services.h"
#include "engine/masks.h"
#include "tools/commands_pending.h"
#include "tools/editobjects.h"
#include "tools/eraser.h"
#include "tools/floodfill.h"
#include "tools/freehand.h"
#include "tools/lasso.h"
#include "tools/line.h"
#include "tools/picktool.h"
#include "tools/polygon.h"
#include "tools/rectangle.h"
#include "tools/tool_services.h"
#include "tools/tools_strings.h"
#include "tools/viewtools.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/view_services.h"

// Null before the first SetCurrentTool, for tool 0 and when a tool could not be allocated, while
// CurrentToolIndex still holds a number; test the pointer, not the index.
Tool* CurrentTool = nullptr;
LONG CurrentToolIndex = TOOL_FREEHAND;
// The parked tool keeps its whole state, a half-built object included. Its index goes back to 0
// when nothing is parked, so it can be compared with a tool number without testing the pointer.
Tool* SavedDrawingTool = nullptr;
LONG SavedDrawingToolIndex = 0;

// Indexed by tool number, so the rows must stay in number order. Flags are sums of TOOLF_ bits:
// Rectangle's 0x1b is 0x10 + 0x8 + 0x2 + 0x1, that is paint source, stroke, cross hairs and paints
// with brush.
const ToolTableEntry ToolTable[TOOL_COUNT + 1] = {
    {nullptr, 0, 0},
    {"Freehand", 0x19, 3},
    {"Sketch", 0x19, 3},
    {"Line", 0x19, 3},
    {"Rectangle", 0x1b, 3},
    {"FilledRectangle", 0x12, 3},
    {"Ellipse", 0x19, 3},
    {"FilledEllipse", 0x12, 3},
    {"FilledFreehand", 0x10, 3},
    {"Polygon", 0x19, 3},
    {"FilledPolygon", 0x10, 3},
    {"Fill", 0x10, 3},
    {"Text", 0x10, 3},
    {"EditObjects", 0x04, 1},
    {"Lasso", 0, 3},
    {"RectangleSelect", 0x02, 3},
    {"EllipseSelect", 0x02, 3},
    {"PolygonSelect", 0, 3},
    {"MagicWand", 0, 3},
    {"Eraser", 0x09, 1160},
    {"TextSelect", 0, 3},
    {"Magnifier", 0x24, 1080},
    {"EyeDropper", 0x24, 1100},
    {"Move", 0x24, 1070},
    {"Pick", 0x24, 3},
};

LONG BuildingToolOptions = 0;

Tool::Tool(LONG n) : number(n) {
  if (!BuildingToolOptions) SetDocumentWindowCursor(TOOL_CURSOR_DEFAULT);
}

// The new shape is recorded even while the options palette is being built; only showing it is held
// back then.
void Tool::SetCursor(LONG cursor) {
  if (cursor == cursorId) return;
  cursorId = cursor;
  if (!BuildingToolOptions) SetDocumentWindowCursor(cursor);
}

// The fallback for a tool without options: one disabled text, so that its group is not empty. The
// id follows the number * 50 + k scheme, giving 1051 for tool 21.
void Tool::BuildOptions() {
  const TagItem tags[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
  AddGadgetQk(number * 50 + 1, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_NO_TOOL_OPTIONS), tags);
}

// Being noexcept, a null result makes the new expression skip the constructor and yield null, so
// callers of CreateTool have to test for it.
void* Tool::operator new(size_t size) noexcept { return AllocMemoryQk((LONG)size, 1); }
void Tool::operator delete(void* memory) { FreeMemoryQk(memory); }

Tool* CreateTool(LONG number) {
  switch (number) {
    case TOOL_FREEHAND: return new FreehandTool;
    case TOOL_SKETCH: return new SketchTool;
    case TOOL_LINE: return new LineTool;
    case TOOL_RECTANGLE: return new RectangleTool;
    case TOOL_FILLED_RECTANGLE: return new FilledRectangleTool;
    case TOOL_ELLIPSE: return new EllipseTool;
    case TOOL_FILLED_ELLIPSE: return new FilledEllipseTool;
    case TOOL_FILLED_FREEHAND: return new FilledFreehandTool;
    case TOOL_POLYGON: return new PolygonTool;
    case TOOL_FILLED_POLYGON: return new FilledPolygonTool;
    case TOOL_FILL: return new FillTool;
    case TOOL_EDIT_OBJECTS: return new EditObjectsTool;
    case TOOL_LASSO: return new LassoTool;
    case TOOL_RECTANGLE_SELECT: return new RectangleSelectTool;
    case TOOL_ELLIPSE_SELECT: return new EllipseSelectTool;
    case TOOL_POLYGON_SELECT: return new PolygonSelectTool;
    case TOOL_MAGIC_WAND: return new MagicWandTool;
    case TOOL_ERASER: return new EraserTool;
    case TOOL_MAGNIFIER: return new MagnifierTool;
    case TOOL_EYE_DROPPER: return new EyeDropperTool;
    case TOOL_MOVE: return new MoveTool;
    case TOOL_PICK: return new PickTool;
    // Numbers in the table that have no case above, such as 12 (Text), get a pending tool; 0 and
    // numbers outside the table give null.
    default: return number >= 1 && number <= TOOL_COUNT ? CreatePendingTool(number) : nullptr;
  }
}

// Example: from Freehand (1) to Magnifier (21) parks Freehand; on to Move (23) deletes only the
// Magnifier; back to 1 restores the same Freehand object, while 3 instead deletes it and makes a
// new Line tool. Choosing the number already current deletes that tool and builds a fresh one.
void SetCurrentTool(LONG number) {
  // 1. A negative number would reach past the tool table.
  if (number > TOOL_COUNT || number < 0) return;
  // 2.
  ToolServices.CancelEffectPicks();
  ToolServices.RamPlayerSetToolMode(number == 21 ? 1 : number == 23 ? 2 : 0);
  // 3. A temporary tool parks the drawing tool; anything else replaces the current tool.
  if (CurrentTool) {
    // Parks only when the slot is free and the current tool is a drawing tool, so going from one
    // temporary tool to another cannot overwrite the parked one.
    if (number >= TOOL_FIRST_TEMPORARY && !SavedDrawingTool && CurrentToolIndex < TOOL_FIRST_TEMPORARY) {
      SavedDrawingTool = CurrentTool;
      SavedDrawingToolIndex = CurrentToolIndex;
    } else {
      delete CurrentTool;
    }
    // Cleared before the next tool is built, so code reached from its constructor finds no current
    // tool rather than a deleted or parked one.
    CurrentTool = nullptr;
  }
  // 4.
  CurrentToolIndex = number;
  // 5-6. The parked tool comes back when its number is chosen; another drawing tool ends it.
  bool restored = false;
  if (SavedDrawingTool && number < TOOL_FIRST_TEMPORARY) {
    if (SavedDrawingToolIndex == number) {
      CurrentTool = SavedDrawingTool;
      // A restored tool runs no constructor, which is what otherwise sets the pointer, so its own
      // shape is shown here.
      SetDocumentWindowCursor(CurrentTool->cursorId);
      restored = true;
    } else {
      delete SavedDrawingTool;
    }
    SavedDrawingTool = nullptr;
    SavedDrawingToolIndex = 0;
  }
  if (!restored) CurrentTool = CreateTool(number);
  // 7.
  ShowToolOptionsGroup(number);
  // Posted last, so that listeners find the new tool and its options group already in place.
  PostChange(CHANGE_TOOL);
  DispatchChanges();
}

// --- The steps every creating tool shares ----------------------------------------------------

LONG SelectionCombineMode(ULONG q) {
  const bool constrain = q & 0x400, subtract = q & (0x200 | 0x1000);
  if (constrain && subtract) return COMBINE_INTERSECT;
  if (constrain) return COMBINE_ADD;
  if (subtract) return COMBINE_SUBTRACT;
  return COMBINE_NONE;
}

ObjectNode* CreateToolObject(const char* name, ShapeBody* (*make)(ObjectNode*, ULONG), ULONG shapeFlags, LONG selection,
                             LONG combine) {
  // 1.
  ObjectNode* object = CreateObjectNode(name, 1, 1);
  if (!object) return nullptr;
  // 2.
  if (selection) {
    object->flags |= OBJECT_SELECTION;
    static const struct {
      ULONG text, flag;
    } kCombine[] = {{0, 0}, {STR_COMBINE_ADD, 0x80}, {STR_COMBINE_SUBTRACT, 0x100}, {STR_COMBINE_INTERSECT, 0x200}};
    // The combine mode is the row index, and row 0 is only a filler. Mode 3 joins the intersect
    // text to the name and adds 0x200 to the shape flags.
    if (combine > COMBINE_NONE && combine <= COMBINE_INTERSECT) {
      JoinObjectName(object, ObjectsText(kCombine[combine].text));
      shapeFlags |= kCombine[combine].flag;
    }
  }
  // 3.
  if (!make(object, shapeFlags | 0x100000)) {
    FreeObjectNode(object);
    return nullptr;
  }
  // 4.
  if (selection && combine == COMBINE_NONE) {
    // Done only once the shape exists, so a failure above leaves the user's present selection
    // untouched.
    SelectionClear();
    SelectionShowOutline(0);
  }
  // 5.
  ResetDirtyRects();
  return object;
}

// Takes the old drawing away, lets change move the points, then draws anew. A painted shape is
// rendered within the budget or falls back to an outline; a selection object or the alternate key
// goes straight to the outline.
void LivePreview::Update(ObjectNode* object, ULONG qualifiers, void (*change)(void*), void* data) {
  Document* d = CurrentDocument;
  if (!object || !object->shape || !d) return;
  const bool selection = object->flags & OBJECT_SELECTION;
  // 1. The previous drawing goes; its rectangle is kept to be shown again.
  if (live) RestoreFrameBufferRect();
  // Must be read before the reset below, which would lose the area that the old drawing covered.
  const QkRect previous = selection ? d->renderDirty : d->displayDirty;
  ResetDirtyRects();
  ResetBrushDabPosition();
  // 2.
  change(data);
  // 3.
  if (!(qualifiers & 0x800) && !selection) {
    if (object->shape->Render(200, 0)) {
      if (!feedbackErased) OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
      feedbackErased = 1;
      live = 1;
      // Covers both drawings: when the shape shrinks, the new rectangle alone would leave the old
      // edges on screen.
      const QkRect both = UnionRect(previous, d->displayDirty);
      RedrawDocumentRect(d, &both);
      return;
    }
    RestoreFrameBufferRect();
    const QkRect both = UnionRect(previous, d->displayDirty);
    // Here live still describes the previous update. If that one was only an outline, no rendering
    // reached the screen, and the partial one has just been taken out of the frame.
    if (live) RedrawDocumentRect(d, &both);
    live = 0;
    OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
    object->shape->DrawOutline();
    return;
  }
  // 4.
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
  if (!IsEmptyRect(previous)) RedrawDocumentRect(d, &previous);
  object->shape->DrawOutline();
  live = 0;
}

void CommitToolObject(ObjectNode* object, LONG rendered) {
  if (!object) return;
  Document* d = CurrentDocument;
  // When the preview already holds the complete shape, rendering again would be wasted work;
  // otherwise it is drawn now without a time limit.
  if (!rendered && object->shape) {
    OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
    object->shape->Render(0x7fffffff, 0);
    if ((object->flags & OBJECT_SELECTION) && d) d->flags &= ~DOC_MARQUEE_OFF;
    if (d) FlushDirtyRects(d);
  }
  RefreshObjectNode(object, 1);
  RecordObjectUndo(object->name, object, SNAPSHOT_CREATED);
  InvalidateObjectCache(object);
  RestoreFrameBuffers();
}

// --- What the tools share ------------------------------------------------------------------

Document* ToolDocument(Document* d) { return d ? d : CurrentDocument; }

// The pointer is only compared, never followed, so it may belong to an object that has already
// been freed. Objects inside groups are not found.
bool IsCurrentDocumentObject(const ObjectNode* object) {
  if (!object || !CurrentDocument) return false;
  for (ObjectNode* o = FirstInList(&CurrentDocument->objects); o; o = NextInList(o))
    if (o == object) return true;
  return false;
}

bool HasActiveSelection(const Document* d) {
  return d && d->activeMask && (d->activeMask->flags & SELECTION_MASK_ACTIVE);
}

// Truncation goes toward zero: from 10.0 to 7.4 shows -2, not -3.
void ShowToolDragVector(const Tool* t, double x, double y) {
  ShowCoordinatesVector((LONG)std::trunc(x - t->start[0]), (LONG)std::trunc(y - t->start[1]));
}

LONG ToolPenPressure(LONG tablet) {
  const QkEnvironment* env = GetEnvironmentQk();
  return tablet && env ? env->penPressure : 65535;
}

void AddToolCheckBox(LONG id, LONG position, LONG reference, const char* label, bool on, bool disabled) {
  const double value = on ? 1.0 : 0.0;
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_DISABLED, disabled ? 1u : 0u}, {TAG_DONE, 0}};
  AddGadgetQk(id, position, reference, QK_GK_CHECKBOX, 3, label, tags);
}

double ToolOptionValue(const QkEvent* event) { return event->item ? event->item->value : (double)event->number; }

// The library's palette calls act on a current palette, so this one is made current for the
// changes and the caller's is put back afterwards.
void ShowToolOptions(const LONG* ids, bool show) {
  QkPalette* palette = FindPaletteQk(TOOL_OPTIONS_PALETTE);
  if (!palette) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) {
    const TagItem tags[] = {{QK_TAG_HIDDEN, show ? 0u : 1u}, {TAG_DONE, 0}};
    for (const LONG* id = ids; *id; ++id) ModifyItemQk(*id, tags);
    RebuildPaletteQk();
  }
  SetCurrentPaletteObjQk(saved);
}

// --- What the layers below reach ---------------------------------------------------------------

namespace {

// The parked tool is included because its feedback can still be on the canvas under a temporary
// tool.
void FinishTools(LONG redraw) {
  if (CurrentTool) CurrentTool->Finish(redraw);
  if (SavedDrawingTool) SavedDrawingTool->Finish(redraw);
}

void GetToolState(LONG* index, void** tool) {
  *index = CurrentToolIndex;
  *tool = CurrentTool;
}

// Swaps the pointer without deleting or creating anything and leaves the parked tool alone. The
// caller must keep the earlier state from GetToolState, or that tool is lost.
void SetToolState(LONG index, void* tool) {
  CurrentToolIndex = index;
  CurrentTool = static_cast<Tool*>(tool);
}

// The document windows' pointer reaches the current tool.
LONG CurrentToolInfo(LONG* index, LONG* cursor, ULONG* flags) {
  // On 0 the outputs are left unwritten, so the caller must check the result first.
  if (!CurrentTool) return 0;
  *index = CurrentToolIndex;
  *cursor = CurrentTool->cursorId;
  *flags = CurrentTool->flags;
  return 1;
}

void ToolMouseDown(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseDown(d, x, y, q);
}
void ToolMouseMove(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseMove(d, x, y, q);
}
void ToolMouseUp(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseUp(d, x, y, q);
}
void ToolIdle(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->Idle(d, x, y, q);
}

}  // namespace

void InstallToolsServices() {
  RegisterStringBlock(&ToolsStrings);
  PaletteServices.ParkedToolInfo = [](LONG* index, ULONG* flags) -> LONG {
    if (!SavedDrawingTool) return 0;
    *index = SavedDrawingToolIndex;
    *flags = SavedDrawingTool->flags;
    return 1;
  };
  EngineServices.FinishTools = FinishTools;
  EngineServices.GetToolState = GetToolState;
  EngineServices.SetToolState = SetToolState;
  DocumentServices.EditObjectsToolInUse = []() -> LONG {
    // A parked Edit Objects tool counts as in use, so a temporary tool over it does not change the
    // answer.
    return CurrentToolIndex == TOOL_EDIT_OBJECTS || SavedDrawingToolIndex == TOOL_EDIT_OBJECTS;
  };
  // Select All and Select None of the Edit menu reach the Edit Objects tool in use.
  DocumentServices.EditObjectsSelectAll = [] {
    if (EditObjectsTool* t = InUseEditObjectsTool()) t->SelectAll();
    else SelectAllObjects();
  };
  DocumentServices.EditObjectsDeselectAll = [] {
    if (EditObjectsTool* t = InUseEditObjectsTool()) t->DeselectAll();
    else DeselectAllObjects();
  };
  DocumentServices.EditObjectsDeletePoints = []() -> LONG {
    EditObjectsTool* t = InUseEditObjectsTool();
    // Acts only in point mode, by sending the tool its own Delete key; the result is 0 when
    // nothing was handled.
    return t && t->mode == EDIT_POINTS ? t->Key(0, EDIT_KEY_DELETE, 0) : 0;
  };
  DocumentServices.ReselectCurrentTool = [] { SetCurrentTool(CurrentToolIndex); };
  DocumentServices.SetCurrentTool = SetCurrentTool;
  // An object freed under a gesture is let go by the tool drawing it (or parked with it).
  DocumentServices.ToolForgetObject = [](ObjectNode* object) {
    // Both tools are checked, since a parked one may also hold a half-built object and would
    // otherwise keep a dangling pointer when restored.
    Tool* const tools[] = {CurrentTool, SavedDrawingTool};
    for (Tool* t : tools)
      if (t && object && t->object == object) t->object = nullptr;
  };
  ViewServices.CurrentToolInfo = CurrentToolInfo;
  ViewServices.ToolMouseDown = ToolMouseDown;
  ViewServices.ToolMouseMove = ToolMouseMove;
  ViewServices.ToolMouseUp = ToolMouseUp;
  ViewServices.ToolIdle = ToolIdle;
}
