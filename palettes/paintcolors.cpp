/*
 * Every colour read or write picks its target in the same order: an installed redirect, then the
 * edited shape, then the two globals. SetColor also keeps the undo step of a drag open through
 * gUndoPending and posts the changes that follow. The channel mode comes from the edited shape or
 * the current window, and the read-out and the picker both depend on it. PickPaintColor joins the
 * two halves: it reads a colour, lets the user edit the channels of that mode and writes the
 * result back as a final value.
 */
#include "palettes/paintcolors.h"

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "objects/shape.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/palettes_strings.h"
#include "view/docwindow.h"

ColorRedirect ColorSetRedirect = nullptr;
ColorRedirect ColorGetRedirect = nullptr;

namespace {

// A drag records its undo step at its first call; the final call ends it.
LONG gUndoPending[2] = {0, 0};

ColorRGBA& Global(LONG which) { return which ? BackgroundColor : ForegroundColor; }

// The pointer test must stay ahead of the list test, since a shape can have a gradient source
// without a gradient.
bool GradientHasColorTags(const Shape* s) {
  return s->paintSource == PAINT_GRADIENT && s->gradient && !IsListEmpty(&s->gradient->colorTags);
}

// which indexes gUndoPending directly, so it must be 0 or 1. The fourth component of color is
// never read; alpha is set to 1.0 on every path.
void SetColor(LONG which, const double* color, LONG dragging, LONG showChannels) {
  // 1.
  if (ColorSetRedirect) {
    // The redirect takes a writable pointer, so it gets a copy and the caller's array stays as it
    // was. Returning here also skips the undo step and the change messages.
    double c[4] = {color[0], color[1], color[2], 1.0};
    ColorSetRedirect(c, dragging, which);
    return;
  }
  const double c[4] = {color[0], color[1], color[2], 1.0};
  ULONG objectChange = 0;
  if (Shape* edited = EditedShape(true)) {
    // 2.
    if (!gUndoPending[which]) {
      // The step has to be recorded before the loop below alters the shapes. Calls with dragging
      // 1, 1, 0 record once, at the first; a lone final call records and ends its own step.
      RecordSelectedPaintUndoById(STR_UNDO_COLOR, SNAPSHOT_CHANGED, nullptr);
      gUndoPending[which] = 1;
    }
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
      // EditedShape only vouches for the current object; other selected objects may have no shape.
      if (!o->shape) continue;
      if (which) ShapeOf(o)->SetBackColor(c);
      else ShapeOf(o)->SetForeColor(c);
      MarkObjectChanged(o);
    }
    if (dragging) {
      objectChange = CHANGE_OUTLINES_ONLY;
      if (showChannels && (which || !GradientHasColorTags(edited))) {
        Channel* const fore[] = {&edited->foreRed, &edited->foreGreen, &edited->foreBlue};
        Channel* const back[] = {&edited->backRed, &edited->backGreen, &edited->backBlue};
        EngineServices.ShowTimelineChannels(which ? back : fore, 3);
      }
    } else {
      objectChange = CHANGE_APPEARANCE;
      gUndoPending[which] = 0;
    }
  } else {
    // 3.
    Global(which) = {c[0], c[1], c[2], 1.0};
  }
  // 4.
  if (!which) {
    // The foreground change is dispatched on its own before the object change is posted, while the
    // background branch posts the object change first and dispatches both together. objectChange
    // is 0 when a global was set.
    PostChange(dragging ? CHANGE_FOREGROUND_DRAGGED : CHANGE_FOREGROUND_SET);
    DispatchChanges();
    if (objectChange) {
      PostChange(objectChange);
      DispatchChanges();
    }
  } else {
    if (objectChange) PostChange(objectChange);
    PostChange(dragging ? CHANGE_BACKGROUND_DRAGGED : CHANGE_BACKGROUND_SET);
    DispatchChanges();
  }
}

// The buffer needs room for four doubles, because alpha is overwritten with 1.0 whichever source
// filled the colour.
void GetColor(LONG which, double* color) {
  if (ColorGetRedirect) {
    ColorGetRedirect(color, 0, which);
  } else if (Shape* s = EditedShape(true)) {
    if (which) s->GetBackColor(color);
    else s->GetForeColor(color);
  } else {
    const ColorRGBA& g = Global(which);
    color[0] = g.red, color[1] = g.green, color[2] = g.blue;
  }
  color[3] = 1.0;
}

}  // namespace

bool EditObjectsToolInUse() { return DocumentServices.EditObjectsToolInUse() != 0; }

Shape* EditedShape(bool paintOnly) {
  if (!EditObjectsToolInUse()) return nullptr;
  Document* d = CurrentDocument;
  ObjectNode* o = d ? d->currentObject : nullptr;
  if (!o || !o->shape) return nullptr;
  // A selection object has no paint colours here, so colour calls fall through to the globals, yet
  // GetCurrentChannelMode passes false and still uses its channel mode.
  if (paintOnly && (o->flags & OBJECT_SELECTION)) return nullptr;
  return ShapeOf(o);
}

void SetForegroundColor(const double* color, LONG dragging, LONG showChannels) { SetColor(0, color, dragging, showChannels); }
void SetBackgroundColor(const double* color, LONG dragging, LONG showChannels) { SetColor(1, color, dragging, showChannels); }
void GetForegroundColor(double* color) { GetColor(0, color); }
void JoinColorUndoStep(LONG which) {
  // The set flag makes the next SetColor skip its own recording. Without an edited shape it stays
  // clear, as a leftover flag would suppress the undo step of a later edit.
  if (EditedShape(true)) gUndoPending[which ? 1 : 0] = 1;
}
void GetBackgroundColor(double* color) { GetColor(1, color); }

LONG GetCurrentChannelMode() {
  if (Shape* s = EditedShape(false)) return s->GetChannelMode();
  const DocumentWindow* w = CurrentDocumentWindow;
  if (!w) return 1;
  switch (w->viewMode) {
    case VIEW_NORMAL:
    case VIEW_TRANSPARENT: return 1;
    case VIEW_COLOR_ONLY: return 2;
    case VIEW_RED: return 3;
    case VIEW_GREEN: return 4;
    case VIEW_BLUE: return 5;
    case VIEW_ALPHA_OVERLAY:
    case VIEW_ALPHA: return 6;
    case VIEW_INVERTED_ALPHA: return 7;
    default: return 1;
  }
}

void FilterColorForChannelMode(LONG mode, const double in[3], double out[3]) {
  // Taken before out is written, so in and out may be the same array. In modes 6 and 7, (0.9, 0.6,
  // 0.3) gives 0.6 in all three.
  const double grey = (in[0] + in[1] + in[2]) / 3.0;
  switch (mode) {
    case 3: out[0] = in[0], out[1] = 0, out[2] = 0; break;
    case 4: out[0] = 0, out[1] = in[1], out[2] = 0; break;
    case 5: out[0] = 0, out[1] = 0, out[2] = in[2]; break;
    case 6:
    case 7: out[0] = out[1] = out[2] = grey; break;
    default: out[0] = in[0], out[1] = in[1], out[2] = in[2]; break;
  }
}

void ShowPaintColorReadout(const double c[3], double alpha) {
  const double grey = (c[0] + c[1] + c[2]) / 3.0;
  // A component of -1 shows as blank. For (0.9, 0.6, 0.3), mode 7 blanks the colours and shows
  // alpha 0.4; both Alpha modes drop the alpha passed in.
  double shown[4] = {c[0], c[1], c[2], alpha};
  switch (GetCurrentChannelMode()) {
    case 3: shown[1] = shown[2] = -1; break;
    case 4: shown[0] = shown[2] = -1; break;
    case 5: shown[0] = shown[1] = -1; break;
    case 6: shown[0] = shown[1] = shown[2] = -1, shown[3] = grey; break;
    case 7: shown[0] = shown[1] = shown[2] = -1, shown[3] = 1 - grey; break;
    default: break;
  }
  ShowCoordinatesPixel(shown);
}

LONG PickerChannelForChannelMode(LONG mode) {
  switch (mode) {
    case 3: return COLOR_PICKER_RED;
    case 4: return COLOR_PICKER_GREEN;
    case 5: return COLOR_PICKER_BLUE;
    case 6: return COLOR_PICKER_ALPHA;
    case 7: return COLOR_PICKER_INVERTED_ALPHA;
    default: return COLOR_PICKER_ALL;
  }
}

void PickPaintColor(LONG which) {
  // 1.
  double color[4];
  GetColor(which, color);
  const LONG channel = PickerChannelForChannelMode(GetCurrentChannelMode());
  // 2. The Alpha channels edit the grey the well shows, in the alpha component.
  const bool alpha = channel == COLOR_PICKER_ALPHA || channel == COLOR_PICKER_INVERTED_ALPHA;
  if (alpha) color[3] = (color[0] + color[1] + color[2]) / 3.0;
  // 3.
  if (!RunColorPickerDialog(color, channel)) return;
  // The edited alpha becomes the grey: a confirmed 0.25 is stored as (0.25, 0.25, 0.25) with alpha
  // 1.0.
  if (alpha) color[0] = color[1] = color[2] = color[3], color[3] = 1.0;
  if (which) SetBackgroundColor(color, 0, 1);
  else SetForegroundColor(color, 0, 1);
}
