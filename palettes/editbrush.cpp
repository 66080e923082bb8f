// The Edit Brush palette. It edits the brush GetEditedBrush names; under the Edit Objects
// tool the edit is copied to every selected object's brush on release, with one undo step
// a gesture.
#include "palettes/editbrush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/reports.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/dabs.h"
#include "engine/profile.h"
#include "objects/shape.h"
#include "palettes/brushthumbnail.h"
#include "palettes/buttonpictures.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

namespace {

using gadget::Modify;
using gadget::Enable;
using gadget::Show;
using gadget::PenColor;

enum : LONG { GROUP_CURVE = 1, GROUP_SETTINGS = 2 };
// Listener refreshes the palette when a posted change carries at least one of these flags.
constexpr ULONG kWatched = CHANGE_OBJECT_SELECTION | 0x8 | CHANGE_BRUSH | CHANGE_CURRENT_DOCUMENT;
constexpr LONG kArea = 128;
// The curve area is a square of 128 that leaves 4 free at the gadget's right and bottom. The rest,
// at the left and top, holds the labels and the title.
constexpr LONG kLeft = EDIT_BRUSH_PROFILE_WIDTH - 132, kBottom = EDIT_BRUSH_PROFILE_HEIGHT - 4, kTop = kBottom - kArea;
constexpr ULONG kPenBackground = 13;
constexpr double kPi = 3.14159265358979323846;

// Set from the palette's shown event to its closed event.
ChangeListener* gListener = nullptr;
// True while GadgetEvent announces its own edit, so that Listener does not refresh the palette in
// answer to it.
bool gMuted = false;
// An undo step is recorded for the gesture under way.
bool gGesture = false;

// What DrawPreview leaves for the mouse handling: SetHandleFrom needs the place of the last mask
// drawn to turn a pointer position back into a mask pixel.
struct Preview {
  LONG factor = 0;  // last shown; 0 after a full redraw
  bool drawn = false, pressed = false;
  LONG originX = 0, originY = 0, scaledWidth = 0, scaledHeight = 0;  // of the mask shown
} gPreview;

// The curve point being dragged. It belongs to the brush's profile, so it is held just from press
// to release.
struct Editor {
  ProfileCurvePoint* grabbed = nullptr;
  bool pressed = false;
} gEditor;

// --- Helpers ----------------------------------------------------------------------------------

template <class F>
void InPalette(F f) {
  // Runs f with this palette current, or not at all when the palette cannot be made current, and
  // puts the caller's palette back either way.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_EDIT_BRUSH)) f();
  SetCurrentPaletteObjQk(saved);
}

// Decides both whether an undo step is recorded and whether the finished edit is copied to the
// selected objects.
bool ObjectEditing() { return EditedShape(false) != nullptr; }

// The undo step and CopyToSelectedObjects use this same test, so the step covers the kind of
// object the copy may change.
LONG HasBrushCopy(ObjectNode* o) { return o && o->shape && ShapeOf(o)->brush ? 1 : 0; }

// One "Brush Change" step a gesture: at its press, or for a change that comes alone.
void RecordUndo(ULONG q) {
  if (!ObjectEditing()) return;
  // Records at a press, for a change without gesture bits, and for a drag or release whose press
  // was not seen. Press, drag, drag, release therefore gives one step.
  if ((q & QK_QUAL_PRESSED) || !(q & (QK_QUAL_PRESSED | QK_QUAL_DRAGGING | QK_QUAL_RELEASED)) || !gGesture)
    RecordSelectedPaintUndoById(STR_UNDO_BRUSH_CHANGE, SNAPSHOT_CHANGED, HasBrushCopy);
  // A release, or a change without gesture bits, leaves no gesture open, so the next change
  // records again.
  gGesture = !(q & QK_QUAL_RELEASED) && (q & (QK_QUAL_PRESSED | QK_QUAL_DRAGGING));
}

ProfileCurvePoint* FirstPoint(ProfileCurve* c) {
  // The list ends in a sentinel whose mln_Succ is null. In an empty list the head is that
  // sentinel, so the test on mln_Succ turns it into a null result.
  MinNode* n = c ? c->points.mlh_Head : nullptr;
  return n && n->mln_Succ ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}
ProfileCurvePoint* NextPoint(ProfileCurvePoint* p) {
  MinNode* n = p ? p->node.mln_Succ : nullptr;
  return n && n->mln_Succ ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}
ProfileCurvePoint* PreviousPoint(ProfileCurvePoint* p) {
  // Going backwards, the sentinel at the front is the one whose mln_Pred is null, so the first
  // point has no previous one.
  MinNode* n = p ? p->node.mln_Pred : nullptr;
  return n && n->mln_Pred ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}

UWORD ToggleKind() {
  // New and reset points take their kind from the toggle, and count as linear when the gadget is
  // not found.
  QkItem* item = FindItemQk(EDIT_BRUSH_SMOOTH);
  return item && item->value != 0 ? PROFILE_SPLINE : PROFILE_LINEAR;
}

// The profile as the editor draws and hits it: the curve area, y growing upwards.
void PrepareProfile(ProfileCurve* c) {
  if (!c) return;
  // The negative scale turns the axis over: y = 0 lands on kBottom, 0.5 lands 64 above it and 1 on
  // kTop. The mapping is stored in the curve itself, so it is set again before each drawing.
  c->scaleX = kArea, c->scaleY = -kArea;
  c->offsetX = kLeft, c->offsetY = kBottom;
  c->minX = 0, c->maxX = 1, c->minY = 0, c->maxY = 1;
  c->flags |= 0x5;
}

// The nearest tenth for values from 0 up: 0.33 gives 0.3 and 0.37 gives 0.4.
double Tenth(double v) { return std::trunc((v + 0.05) * 10) / 10; }

// --- The preview ------------------------------------------------------------------------------

void DrawPreview(QkItem* item, bool full) {
  // Shows the brush's mask in grey, centred in a black square, with the handle over it and the
  // reduction factor in the strip above. A reduced or antialiased view is made in the brush's own
  // scratch mask, which is borrowed and then restored.
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  Brush* b = GetEditedBrush();
  const LONG top = EDIT_BRUSH_MARK_STRIP, size = EDIT_BRUSH_PREVIEW_SIZE;
  // Forgetting the factor forces the mark strip to be painted again below.
  if (full) gPreview.factor = 0;
  SetPenQk(info, QK_PEN_RGB | 0);
  FillRectQk(info, 0, top, size, size);
  LONG factor = 1;
  // The mask is built on demand. Without a brush or a mask the square stays black and the factor
  // stays 1.
  if (b && (b->sourceMask || BuildBrush(b, 0)) && b->sourceMask) {
    const LONG mw = b->maskWidth, mh = b->maskHeight;
    factor = EditBrushPreviewFactor(mw, mh);
    // The dabs' scratch mask goes back as a stroke left it.
    std::vector<UBYTE> kept;
    if (b->scaledMask) kept.assign(b->scaledMask, b->scaledMask + (size_t)mw * mh);
    // Making the view changes the scaled size along with the pixels, so these are noted too.
    const LONG keptScale = b->sizeScale, keptWidth = b->scaledWidth, keptHeight = b->scaledHeight;
    const UBYTE* mask = b->sourceMask;
    LONG w = mw, h = mh;
    // The part of a pixel beyond the whole number, in 65536ths: 7.5 gives 32768 and 8 gives 0.
    auto fraction = [](double v) { return (UWORD)((v - std::floor(v)) * 65536.0); };
    if (factor >= 2 && b->scaledMask) {
      // The scale counts 65536 as full size, so a factor of 3 gives 21845. For a mask 301 wide the
      // half width is then 50.17 and the offset 10922.
      b->sizeScale = 65536 / factor;
      ResampleBrushMask(b, fraction(mw / (2.0 * factor)), fraction(mh / (2.0 * factor)));
      // The scale is a setting of the brush, so it goes back as soon as the reduced mask is made.
      b->sizeScale = keptScale;
      mask = b->scaledMask, w = b->scaledWidth, h = b->scaledHeight;
    } else if ((b->flags & BRUSH_ANTIALIAS) && b->scaledMask) {
      // At full size an antialiased brush is shown with its half pixel shift: a width of 15 gives
      // an offset of one half, an even width gives none.
      ShiftBrushMask(b, fraction(mw / 2.0), fraction(mh / 2.0));
      mask = b->scaledMask, w = b->scaledWidth, h = b->scaledHeight;
    }
    w = std::min(w, mw), h = std::min(h, mh);
    const LONG ox = (size - w) / 2, oy = (size - h) / 2;
    gPreview.originX = ox, gPreview.originY = oy, gPreview.scaledWidth = w, gPreview.scaledHeight = h;
    // Starting at -oy, and at -ox below, skips what would fall above or left of the square if the
    // mask were larger than it.
    for (LONG y = std::max(0, -oy); y < h && oy + y < size; ++y)
      for (LONG x = std::max(0, -ox); x < w && ox + x < size; ++x) {
        // Rows lie maskWidth apart even in the scaled mask, whose own width may be smaller.
        const ULONG m = mask[(size_t)y * mw + x];
        // Zero is black, which the square already is.
        if (!m) continue;
        SetPenQk(info, QK_PEN_RGB | (m << 16) | (m << 8) | m);
        FillRectQk(info, ox + x, top + oy + y, 1, 1);
      }
    // Must wait until the pixels are drawn, as mask may point into this very buffer.
    if (!kept.empty()) memcpy(b->scaledMask, kept.data(), kept.size());
    b->scaledWidth = keptWidth, b->scaledHeight = keptHeight;
    // The handle's X: the centre and the diagonal neighbours at 1 and 2.
    QkItem* handle = FindItemQk(EDIT_BRUSH_HANDLE);
    if (handle && handle->value != 0) {
      // The handle is a fraction of the mask in 65536ths: 32768 on a view 40 wide gives 20, to
      // which the centring margin is added. It thus fits a reduced view without regard to the
      // factor.
      const LONG hx = (LONG)(((int64_t)b->handleX * w) >> 16) + (size - w) / 2;
      const LONG hy = (LONG)(((int64_t)b->handleY * h) >> 16) + (size - h) / 2;
      SetPenQk(info, QK_PEN_RGB | 0xFF0000);
      for (LONG d = -2; d <= 2; ++d) {
        // The pair d and -d gives one point on each diagonal, so the five steps draw both strokes
        // of the X.
        for (LONG s : {d, -d}) {
          const LONG x = hx + d, y = hy + s;
          if (x >= 0 && y >= 0 && x < size && y < size) FillRectQk(info, x, top + y, 1, 1);
        }
      }
    }
    gPreview.drawn = true;
  }
  // The strip is repainted only when the factor changes. It is cleared first because the text is
  // transparent, and it stays empty at a factor of 1.
  if (factor != gPreview.factor) {
    SetPenQk(info, QK_PEN_RGB | PenColor(kPenBackground));
    FillRectQk(info, 0, 0, size, top);
    if (factor > 1) {
      char mark[16];
      snprintf(mark, sizeof mark, "x%d", (int)factor);
      SetFontQk(info, QK_FONT_SMALL);
      SetTextTransparentQk(info, 1);
      SetPenQk(info, QK_PEN_RGB | BRUSH_REDUCTION_MARK_COLOR);
      DrawTextQk(info, mark, size - TextWidthQk(info, mark) - 1, 0);
    }
    gPreview.factor = factor;
  }
  DrawEndQk(info);
}

void SetHandleFrom(LONG x, LONG y) {
  Brush* b = GetEditedBrush();
  // Until a mask has been drawn its place in the gadget is unknown, so the pointer cannot be
  // converted.
  if (!b || !gPreview.drawn || b->maskWidth <= 0 || b->maskHeight <= 0) return;
  const LONG n = EditBrushPreviewFactor(b->maskWidth, b->maskHeight);
  // The reverse of the drawing: a pointer 30 right of the origin at a factor of 2 means mask pixel
  // 60, which in a mask 120 wide is stored as 32768. The clamp to the last pixel keeps the stored
  // fraction below 65536.
  const LONG mx = std::clamp((x - gPreview.originX) * n, 0, b->maskWidth - 1);
  const LONG my = std::clamp((y - EDIT_BRUSH_MARK_STRIP - gPreview.originY) * n, 0, b->maskHeight - 1);
  b->handleX = (LONG)(((int64_t)mx << 16) / b->maskWidth);
  b->handleY = (LONG)(((int64_t)my << 16) / b->maskHeight);
  ResetBrushDabPosition();
  UpdateGadgetQk(EDIT_BRUSH_PREVIEW);
}

intptr_t PreviewHook(QkHookMessage* m) {
  switch (m->message) {
    case QK_MSG_DRAW: DrawPreview(m->item, true); break;
    case QK_MSG_REDRAW: DrawPreview(m->item, false); break;
    case QK_MSG_PRESS:
      if (!gPreview.drawn || !GetEditedBrush()) break;
      StopPlaybackAndTracking();
      gPreview.pressed = true;
      // Recorded before the handle moves, so that the step holds its old place.
      RecordUndo(QK_QUAL_PRESSED);
      SetHandleFrom(m->x, m->y);
      break;
    case QK_MSG_MOVE:
      // Moves redraw the preview without raising a gadget event. The event comes at the release,
      // and with it the rebuild and the copy to the objects.
      if (gPreview.pressed) SetHandleFrom(m->x, m->y);
      break;
    case QK_MSG_RELEASE:
      // A release whose press was not accepted raises no event.
      if (!gPreview.pressed) break;
      gPreview.pressed = false;
      m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
      break;
    case QK_MSG_DESTROY: gPreview = Preview{}; break;
    default: break;
  }
  return 1;
}

// --- The profile editor -----------------------------------------------------------------------

void DrawEditor(QkItem* item) {
  // Painted from back to front: background, black square, title and labels, grid, and the curve
  // last so that the grid does not cross it.
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  SetPenQk(info, QK_PEN_RGB | PenColor(kPenBackground));
  FillRectQk(info, 0, 0, item->width, item->height);
  SetPenQk(info, QK_PEN_RGB | 0x000000);
  FillRectQk(info, kLeft, kTop, kArea, kArea);
  SetFontQk(info, QK_FONT_SMALL);
  SetTextTransparentQk(info, 1);
  SetPenQk(info, QK_PEN_RGB | 0x404040);
  const char* title = PalettesText(STR_EDIT_BRUSH_PROFILE);
  DrawTextQk(info, title, kLeft + (kArea - TextWidthQk(info, title)) / 2, kTop - AverageCharHeightQk() - 2);
  const LONG lineHeight = AverageCharHeightQk();
  // The 0 label stands on the bottom line, 50 is centred on its line and 100 hangs from the top
  // one, so none reaches beyond the square's height.
  const std::pair<ULONG, LONG> labels[] = {{STR_EDIT_BRUSH_0, kBottom - lineHeight},
                                           {STR_EDIT_BRUSH_50, kBottom - kArea / 2 - lineHeight / 2},
                                           {STR_EDIT_BRUSH_100, kTop}};
  for (const auto& [id, y] : labels) {
    const char* t = PalettesText(id);
    DrawTextQk(info, t, kLeft - TextWidthQk(info, t) - 3, y);
  }
  SetPenQk(info, QK_PEN_RGB | 0x505050);
  // Eleven lines each way, one at every tenth. The exceptions for the last line and its
  // counterpart keep the outer lines inside the square: rows run from kBottom - 1 to kTop, columns
  // from kLeft to kLeft + 127.
  for (LONG i = 0; i <= 10; ++i) {
    FillRectQk(info, kLeft, kBottom - i * kArea / 10 - (i == 10 ? 0 : 1), kArea, 1);
    FillRectQk(info, kLeft + i * kArea / 10 - (i == 10 ? 1 : 0), kTop, 1, kArea);
  }
  if (Brush* b = GetEditedBrush(); b && b->profile) {
    PrepareProfile(b->profile);
    SetPenQk(info, QK_PEN_RGB | 0xFFFFFF);
    DrawProfileCurve(info, b->profile);
  }
  DrawEndQk(info);
}

void EditorPress(QkHookMessage* m) {
  // Grabs the point under the pointer, moves the point of the same column to the pointer's height,
  // or inserts a new one. Presses more than 2 left of or above the square are ignored, others
  // outside it are clamped to its edge.
  Brush* b = GetEditedBrush();
  if (!b || !b->profile || m->x < kLeft - 2 || m->y < kTop - 2) return;
  StopPlaybackAndTracking();
  RecordUndo(QK_QUAL_PRESSED);
  ProfileCurve* c = b->profile;
  const bool snap = (m->qualifier & QK_QUAL_SHIFT) != 0;
  // The x is rounded to a tenth even without Shift, which affects just the height. A press 50 into
  // the square is at 0.39 and counts as 0.4.
  const double x = std::clamp(Tenth((double)(m->x - kLeft) / kArea), 0.0, 1.0);
  double y = std::clamp((double)(kBottom - m->y) / kArea, 0.0, 1.0);
  // Four pixels, or 0.03125 of the square: less than the tenth between two columns, so a
  // neighbouring column is out of reach.
  const double h = 4.0 / kArea;
  gEditor.grabbed = nullptr;
  for (ProfileCurvePoint* p = FirstPoint(c); p; p = NextPoint(p))
    if (std::fabs(p->x - x) <= h && std::fabs(p->y - y) <= h) {
      gEditor.grabbed = p;
      break;
    }
  // Done after the search, so that Shift does not change which point is grabbed. A point found
  // above keeps its height until the pointer moves.
  if (snap) y = std::clamp(Tenth(y), 0.0, 1.0);
  if (!gEditor.grabbed) {
    ProfileCurvePoint* before = nullptr;
    // The points are in order of x, so this ends at the last one at or before x, or at null when
    // there is none.
    for (ProfileCurvePoint* p = FirstPoint(c); p && p->x <= x; p = NextPoint(p)) before = p;
    // A column holds one point: the one already there moves instead of getting a twin at the same
    // x.
    if (before && std::fabs(before->x - x) <= h) {
      before->y = y;
      gEditor.grabbed = before;
    } else {
      ProfileCurvePoint* made = ProfileCurveInsertPoint(c, before, x, y);
      // Returning here leaves pressed false, so the moves and the release that follow do nothing.
      if (!made) {
        ReportOutOfMemory(STR_UNDO_BRUSH_CHANGE);
        return;
      }
      made->kind = ToggleKind();
      gEditor.grabbed = made;
    }
  }
  ProfileCurveSelectPoint(c, gEditor.grabbed);
  gEditor.pressed = true;
  // Lets GadgetEvent rebuild the brush and redraw while the button is down. The copy to the
  // objects waits for the release.
  m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_PRESSED;
}

void EditorMove(QkHookMessage* m) {
  if (!gEditor.pressed || !gEditor.grabbed) return;
  // A drag changes the height alone, so the order of the points cannot be upset. The clamp keeps
  // the height within 0..1 when the pointer leaves the square.
  double y = (double)(kBottom - std::clamp(m->y, kTop, kBottom)) / kArea;
  if (m->qualifier & QK_QUAL_SHIFT) y = std::clamp(Tenth(y), 0.0, 1.0);
  gEditor.grabbed->y = y;
  m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_DRAGGING;
}

intptr_t EditorHook(QkHookMessage* m) {
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawEditor(m->item); break;
    case QK_MSG_PRESS: EditorPress(m); break;
    case QK_MSG_MOVE: EditorMove(m); break;
    case QK_MSG_RELEASE:
      if (!gEditor.pressed) break;
      // The grabbed point is let go at once, as a later command may remove it from the profile.
      gEditor = Editor{};
      m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
      break;
    case QK_MSG_DESTROY: gEditor = Editor{}; break;
    default: break;
  }
  return 1;
}

// --- Profile commands -------------------------------------------------------------------------

void FlipY(ProfileCurve* c) {
  // FirstPoint gives null for a brush without a profile, so the loop is then skipped.
  for (ProfileCurvePoint* p = FirstPoint(c); p; p = NextPoint(p)) p->y = 1 - p->y;
}

void FlipX(ProfileCurve* c) {
  // Mirroring reverses the order of the points. They are gathered first, taken out, and added
  // again from last to first, so the list stays sorted by x: 0, 0.3, 1 becomes 0, 0.7, 1.
  std::vector<ProfileCurvePoint*> points;
  for (ProfileCurvePoint* p = FirstPoint(c); p; p = NextPoint(p)) points.push_back(p);
  for (ProfileCurvePoint* p : points) Remove(&p->node);
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    (*it)->x = 1 - (*it)->x;
    AddTail(&c->points, &(*it)->node);
  }
}

void DeleteSelectedPoint(ProfileCurve* c) {
  ProfileCurvePoint* p = ProfileCurveFindSelectedPoint(c);
  ProfileCurvePoint *before = PreviousPoint(p), *after = NextPoint(p);
  // The two end points lack a neighbour and cannot be deleted, so the curve keeps its full span.
  if (!p || !before || !after) return;
  ProfileCurvePoint* select = before;
  // The selection goes to the previous point, unless that is the first one and an inner point
  // follows. Of A, B, C, D deleting B selects C; of A, B, C it selects A.
  if (before == FirstPoint(c) && NextPoint(after)) select = after;
  ProfileCurveRemovePoint(p);
  ProfileCurveSelectPoint(c, select);
}

void ResetProfile(ProfileCurve* c) {
  while (ProfileCurvePoint* p = FirstPoint(c)) ProfileCurveRemovePoint(p);
  // Starts again from a flat line at full height, from (0, 1) to (1, 1).
  ProfileCurveAddPoint(c, 0, 1);
  ProfileCurveAddPoint(c, 1, 1);
  const UWORD kind = ToggleKind();
  for (ProfileCurvePoint* p = FirstPoint(c); p; p = NextPoint(p)) p->kind = kind;
  ProfileCurveSelectPoint(c, FirstPoint(c));
}

// --- Copying to the selected objects ----------------------------------------------------------

void CopyToSelectedObjects(Brush* edited) {
  // Gives each selected object that has a brush its own duplicate of the edited one, so that the
  // objects do not share a brush.
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!HasBrushCopy(o)) continue;
    Shape* s = ShapeOf(o);
    MarkObjectChanged(o);
    // The object whose brush is being edited already holds the change. It is marked as changed but
    // needs no copy.
    if (s->brush == edited) continue;
    Brush* copy = DuplicateBrush(edited);
    if (!copy) {
      ReportOutOfMemory(STR_UNDO_BRUSH_CHANGE);
      // Objects already served keep their new brush, and the change is still posted below so that
      // they are drawn.
      break;
    }
    s->AttachBrush(copy);
  }
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}

// --- Refresh ----------------------------------------------------------------------------------

void ShowSizeGadgets(const Brush* b) {
  // Diameter and width are two gadgets for the one field b->diameter, of which the shape decides
  // which is shown. Without a brush it is the diameter, and the flow is hidden.
  const bool rectangular = b && b->type == BRUSH_RECTANGULAR;
  Show(EDIT_BRUSH_DIAMETER, !rectangular);
  Show(EDIT_BRUSH_WIDTH, rectangular);
  Show(EDIT_BRUSH_FLOW, b && (b->flags & BRUSH_AIRBRUSH));
}

void Refresh() {
  Brush* b = GetEditedBrush();
  // Counts on the ids from EDIT_BRUSH_SHAPE to EDIT_BRUSH_CENTER being consecutive.
  for (LONG id = EDIT_BRUSH_SHAPE; id <= EDIT_BRUSH_CENTER; ++id) Enable(id, b != nullptr);
  if (b) {
    SetGadgetStateQk(EDIT_BRUSH_SHAPE, b->type);
    SetGadgetStateQk(EDIT_BRUSH_DIAMETER, b->diameter);
    SetGadgetStateQk(EDIT_BRUSH_WIDTH, b->diameter);
    // The brush keeps aspect as 0..1, the angle in radians, and spacing and flow in 65536ths; the
    // gadgets show percent and degrees. A flow of 32768 shows as 50.
    SetGadgetStateQk(EDIT_BRUSH_ASPECT, b->aspect * 100);
    SetGadgetStateQk(EDIT_BRUSH_ANGLE, b->angle * 180 / kPi);
    SetGadgetStateQk(EDIT_BRUSH_SPACING, b->spacing * 100.0 / 65536);
    SetGadgetStateQk(EDIT_BRUSH_FLOW, b->flow * 100.0 / 65536);
    SetGadgetStateQk(EDIT_BRUSH_AIRBRUSH, (b->flags & BRUSH_AIRBRUSH) ? 1 : 0);
    SetGadgetStateQk(EDIT_BRUSH_ANTIALIAS, (b->flags & BRUSH_ANTIALIAS) ? 1 : 0);
    ProfileCurvePoint* first = FirstPoint(b->profile);
    // The first point's kind stands for the whole curve.
    SetGadgetStateQk(EDIT_BRUSH_SMOOTH, first && first->kind != PROFILE_LINEAR ? 1 : 0);
    ProfileCurvePoint* selected = b->profile ? ProfileCurveFindSelectedPoint(b->profile) : nullptr;
    // The button is enabled under the same condition that DeleteSelectedPoint tests.
    Enable(EDIT_BRUSH_DELETE_POINT, selected && PreviousPoint(selected) && NextPoint(selected));
  }
  ShowSizeGadgets(b);
  // Comes after the gadgets are shown or hidden, so that the layout takes it in.
  RebuildPaletteQk();
  UpdateGadgetQk(EDIT_BRUSH_PROFILE);
  UpdateGadgetQk(EDIT_BRUSH_PREVIEW);
}

void Listener(ULONG flags, void*) {
  if (gMuted || !(flags & kWatched) || PaletteUpdatesHeld()) return;
  InPalette(Refresh);
}

// --- Gadget events ----------------------------------------------------------------------------

LONG Fixed(double percent) { return (LONG)std::lround(percent * 655.36); }

void GadgetEvent(QkEvent* e) {
  // The path of an edit: record the undo step, change the brush, rebuild its mask, bring this
  // palette up to date, and once the gesture is over tell the rest of the program and copy the
  // brush to the selected objects.
  StopPlaybackAndTracking();
  Brush* b = GetEditedBrush();
  if (!b) return;
  const LONG id = e->code;
  const double value = e->item ? e->item->value : e->number;
  const ULONG q = e->qualifier;
  // The custom gadgets record their own step at their press.
  if (id != EDIT_BRUSH_PROFILE && id != EDIT_BRUSH_PREVIEW && id != EDIT_BRUSH_HANDLE) RecordUndo(q);
  else if (q & QK_QUAL_RELEASED) gGesture = false;
  ProfileCurve* c = b->profile;
  switch (id) {
    case EDIT_BRUSH_SMOOTH:
      if (c) ProfileCurveSetInterpolation(c, value != 0 ? PROFILE_SPLINE : PROFILE_LINEAR);
      break;
    case EDIT_BRUSH_FLIP_Y: FlipY(c); break;
    case EDIT_BRUSH_FLIP_X: FlipX(c); break;
    case EDIT_BRUSH_DELETE_POINT: DeleteSelectedPoint(c); break;
    case EDIT_BRUSH_RESET:
      if (c) ResetProfile(c);
      break;
    // Showing or hiding the handle changes the view and not the brush, so there is nothing to
    // rebuild, announce or copy.
    case EDIT_BRUSH_HANDLE: UpdateGadgetQk(EDIT_BRUSH_PREVIEW); return;
    // Half of 65536, the middle of the mask both ways.
    case EDIT_BRUSH_CENTER: b->handleX = b->handleY = 32768; break;
    case EDIT_BRUSH_SHAPE:
      // Any other value leaves the shape as it was.
      if ((LONG)value == BRUSH_RECTANGULAR || (LONG)value == BRUSH_ELLIPTICAL) b->type = (UWORD)value;
      break;
    case EDIT_BRUSH_DIAMETER:
    // One case for both sliders, as they edit the same field.
    case EDIT_BRUSH_WIDTH: b->diameter = std::clamp(value, 1.0, 255.0); break;
    case EDIT_BRUSH_ASPECT: b->aspect = std::clamp(value, 0.0, 100.0) * 0.01; break;
    case EDIT_BRUSH_ANGLE: b->angle = std::clamp(value, 0.0, 360.0) * kPi / 180; break;
    case EDIT_BRUSH_SPACING:
      b->spacing = Fixed(std::clamp(value, 0.0, 100.0));
      ResetBrushDabPosition();
      break;
    case EDIT_BRUSH_FLOW: b->flow = Fixed(std::clamp(value, 0.0, 100.0)); break;
    case EDIT_BRUSH_AIRBRUSH:
      b->flags = value != 0 ? b->flags | BRUSH_AIRBRUSH : b->flags & ~(ULONG)BRUSH_AIRBRUSH;
      break;
    case EDIT_BRUSH_ANTIALIAS:
      b->flags = value != 0 ? b->flags | BRUSH_ANTIALIAS : b->flags & ~(ULONG)BRUSH_ANTIALIAS;
      break;
    case EDIT_BRUSH_PREVIEW: ResetBrushDabPosition(); break;
    case EDIT_BRUSH_PROFILE: break;
    default: return;
  }
  // Must come before the preview is redrawn: DrawPreview builds a mask only when there is none and
  // would otherwise show the old one.
  BuildBrush(b, 0);
  InPalette([b, id] {
    if (id == EDIT_BRUSH_SHAPE || id == EDIT_BRUSH_AIRBRUSH) {
      ShowSizeGadgets(b);
      RebuildPaletteQk();
    }
    if (id == EDIT_BRUSH_SHAPE) SetGadgetStateQk(id == EDIT_BRUSH_SHAPE ? EDIT_BRUSH_WIDTH : id, b->diameter);
    // The slider that is hidden follows too, so it is right when the shape brings it back.
    if (id == EDIT_BRUSH_DIAMETER) SetGadgetStateQk(EDIT_BRUSH_WIDTH, b->diameter);
    if (id == EDIT_BRUSH_WIDTH) SetGadgetStateQk(EDIT_BRUSH_DIAMETER, b->diameter);
    ProfileCurvePoint* selected = b->profile ? ProfileCurveFindSelectedPoint(b->profile) : nullptr;
    Enable(EDIT_BRUSH_DELETE_POINT, selected && PreviousPoint(selected) && NextPoint(selected));
    UpdateGadgetQk(EDIT_BRUSH_PREVIEW);
    UpdateGadgetQk(EDIT_BRUSH_PROFILE);
  });
  // During a drag the edit shows in this palette alone. A release goes on, and so does an event
  // without gesture bits.
  if ((q & (QK_QUAL_PRESSED | QK_QUAL_DRAGGING)) && !(q & QK_QUAL_RELEASED)) return;
  // Delivers what was already waiting while Listener can still hear it. The brush change posted
  // next is then dispatched with Listener muted.
  DispatchChanges();
  gMuted = true;
  PostChange(CHANGE_BRUSH);
  DispatchChanges();
  gMuted = false;
  // Comes last and once a gesture, since it duplicates the brush for the objects.
  if (ObjectEditing()) CopyToSelectedObjects(b);
}

intptr_t EditBrushCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, 0);
      break;
    case QK_EV_CLOSED:
      // Without a listener no posted change can reach a palette that is gone.
      RemoveChangeListener(gListener);
      gListener = nullptr;
      // A gesture cut short by closing must not keep the next edit from recording its undo step.
      gGesture = false;
      break;
    case QK_EV_GADGET: GadgetEvent(e); break;
    default: break;
  }
  return 0;
}

// --- Building ---------------------------------------------------------------------------------

void AddSlider(LONG id, LONG reference, ULONG label, LONG minimum, LONG maximum, char unit) {
  const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)minimum}, {QK_TAG_MAXIMUM, (uintptr_t)maximum}, {QK_TAG_WIDTH, 140},
                          {TAG_DONE, 0}};
  // The unit can be set only when the gadget was made. Callers pass 0 for a plain number.
  if (QkItem* item = AddGadgetQk(id, QK_POS_BELOW, reference, QK_GK_SLIDER, 3, PalettesText(label), tags))
    GetGadgetDisplayQk(item)->unit = unit;
}

// The pictures of the curve toggle (an angular curve off, a smooth one on) and of the flips
// (an axis with a double arrow across it).
QkNativeBitmap* DrawPicture(LONG id, ButtonLook look, bool on) {
  const ButtonPicture p(EDIT_BRUSH_PICTURE_WIDTH, EDIT_BRUSH_PICTURE_HEIGHT, look);
  const double w = EDIT_BRUSH_PICTURE_WIDTH, h = EDIT_BRUSH_PICTURE_HEIGHT;
  const double left = 4, right = w - 6, top = 4, bottom = h - 6, cx = (w - 1) / 2, cy = (h - 1) / 2;
  switch (id) {
    case EDIT_BRUSH_SMOOTH:
      if (on) {
        // Full at the centre, easing down to nothing at the edge.
        double curve[13][2];
        for (int i = 0; i <= 12; ++i) {
          // The easing is level at both ends: a quarter of the way across, the curve has dropped
          // 0.156 of the height, halfway 0.5.
          const double t = i / 12.0, s = t * t * (3 - 2 * t);
          curve[i][0] = left + t * (right - left), curve[i][1] = top + s * (bottom - top);
        }
        p.Polyline(curve, 13);
      } else {
        const double corners[3][2] = {{left, top}, {left + (right - left) * 0.4, top}, {right, bottom}};
        p.Polyline(corners, 3);
      }
      break;
    case EDIT_BRUSH_FLIP_Y:
      // Strokes 1 long at every third unit make the dotted axis, with the solid double arrow
      // across it.
      for (double x = left; x <= right; x += 3) p.Stroke(x, cy, x + 1, cy);
      p.Stroke(cx, top, cx, bottom);
      p.Head(cx, top, 0, -1), p.Head(cx, bottom, 0, 1);
      break;
    default:
      for (double y = top - 1; y <= bottom + 1; y += 3) p.Stroke(cx, y, cx, y + 1);
      p.Stroke(left, cy, right, cy);
      p.Head(left, cy, -1, 0), p.Head(right, cy, 1, 0);
      break;
  }
  return p.bitmap;
}

// Made once for the run, as the other palettes' pictures are.
QkNativeBitmap* Picture(LONG id, ButtonLook look, bool on) {
  static QkNativeBitmap* pictures[3][LOOK_COUNT][2] = {};
  static bool made[3][LOOK_COUNT][2] = {};
  // An id other than the curve toggle and the Y flip takes the third slot, matching the default
  // case of DrawPicture.
  const LONG i = id == EDIT_BRUSH_SMOOTH ? 0 : id == EDIT_BRUSH_FLIP_Y ? 1 : 2;
  // Marked as made before the drawing, so a picture that came out null is not tried again at each
  // redraw.
  if (!made[i][look][on]) made[i][look][on] = true, pictures[i][look][on] = DrawPicture(id, look, on);
  return pictures[i][look][on];
}

QkItem* AddPictureGadget(LONG id, LONG kind, LONG reference) {
  return AddDrawnButton(id, kind, QK_POS_RIGHT_OF, reference, [id](ButtonLook look, bool on) { return Picture(id, look, on); });
}

void Build() {
  InitPaletteQk();
  InitGroupQk();
  const TagItem editor[] = {{QK_TAG_WIDTH, EDIT_BRUSH_PROFILE_WIDTH},
                            {QK_TAG_HEIGHT, EDIT_BRUSH_PROFILE_HEIGHT},
                            {QK_TAG_HOOK, QkTagValue(&EditorHook)},
                            {TAG_DONE, 0}};
  AddGadgetQk(EDIT_BRUSH_PROFILE, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, editor);
  const TagItem preview[] = {{QK_TAG_WIDTH, EDIT_BRUSH_PREVIEW_SIZE},
                             {QK_TAG_HEIGHT, EDIT_BRUSH_PREVIEW_SIZE + EDIT_BRUSH_MARK_STRIP},
                             {QK_TAG_HOOK, QkTagValue(&PreviewHook)},
                             {TAG_DONE, 0}};
  AddGadgetQk(EDIT_BRUSH_PREVIEW, QK_POS_RIGHT_OF, EDIT_BRUSH_PROFILE, QK_GK_CUSTOM, 0, nullptr, preview);
  AddDrawnButton(EDIT_BRUSH_SMOOTH, QK_GK_TOGGLE, QK_POS_BELOW, EDIT_BRUSH_PROFILE,
                 [](ButtonLook look, bool on) { return Picture(EDIT_BRUSH_SMOOTH, look, on); });
  AddPictureGadget(EDIT_BRUSH_FLIP_Y, QK_GK_IMAGE_BUTTON, EDIT_BRUSH_SMOOTH);
  AddPictureGadget(EDIT_BRUSH_FLIP_X, QK_GK_IMAGE_BUTTON, EDIT_BRUSH_FLIP_Y);
  const TagItem minus[] = {{QK_TAG_WIDTH, 21}, {QK_TAG_HEIGHT, 21}, {TAG_DONE, 0}};
  AddGadgetQk(EDIT_BRUSH_DELETE_POINT, QK_POS_RIGHT_OF, EDIT_BRUSH_FLIP_X, QK_GK_BUTTON, 3,
              PalettesText(STR_EDIT_BRUSH_MINUS), minus);
  // Reset takes the width its text needs in the palette font, and the height of "-".
  const TagItem reset[] = {{QK_TAG_HEIGHT, 21}, {TAG_DONE, 0}};
  AddGadgetQk(EDIT_BRUSH_RESET, QK_POS_RIGHT_OF, EDIT_BRUSH_DELETE_POINT, QK_GK_BUTTON, 3,
              PalettesText(STR_EDIT_BRUSH_RESET), reset);
  AddGadgetQk(EDIT_BRUSH_HANDLE, QK_POS_RIGHT_OF, EDIT_BRUSH_RESET, QK_GK_TOGGLE, 3, PalettesText(STR_EDIT_BRUSH_HANDLE),
              nullptr);
  AddGadgetQk(EDIT_BRUSH_CENTER, QK_POS_RIGHT_OF, EDIT_BRUSH_HANDLE, QK_GK_BUTTON, 3, PalettesText(STR_EDIT_BRUSH_CENTER),
              nullptr);
  EndGroupQk(GROUP_CURVE, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  const TagItem shape[] = {{QK_TAG_CHARS_WIDE, 12}, {QK_TAG_ITEM_TEXT, QkTagValue(PalettesText(STR_EDIT_BRUSH_SHAPES))},
                           {TAG_DONE, 0}};
  AddGadgetQk(EDIT_BRUSH_SHAPE, QK_POS_FIRST, 0, QK_GK_POPUP, 3, PalettesText(STR_EDIT_BRUSH_SHAPE), shape);
  AddSlider(EDIT_BRUSH_DIAMETER, EDIT_BRUSH_SHAPE, STR_EDIT_BRUSH_DIAMETER, 1, 255, 0);
  // Width is stacked under Diameter although one of the two is hidden; ShowSizeGadgets picks
  // which.
  AddSlider(EDIT_BRUSH_WIDTH, EDIT_BRUSH_DIAMETER, STR_EDIT_BRUSH_WIDTH, 1, 255, 0);
  AddSlider(EDIT_BRUSH_ASPECT, EDIT_BRUSH_WIDTH, STR_EDIT_BRUSH_ASPECT, 0, 100, '%');
  AddSlider(EDIT_BRUSH_ANGLE, EDIT_BRUSH_ASPECT, STR_EDIT_BRUSH_ANGLE, 0, 360, '\xB0');
  AddSlider(EDIT_BRUSH_SPACING, EDIT_BRUSH_ANGLE, STR_EDIT_BRUSH_SPACING, 0, 100, '%');
  AddGadgetQk(EDIT_BRUSH_AIRBRUSH, QK_POS_BELOW, EDIT_BRUSH_SPACING, QK_GK_CHECKBOX, 3,
              PalettesText(STR_EDIT_BRUSH_AIRBRUSH), nullptr);
  AddSlider(EDIT_BRUSH_FLOW, EDIT_BRUSH_AIRBRUSH, STR_EDIT_BRUSH_FLOW, 0, 100, '%');
  AddGadgetQk(EDIT_BRUSH_ANTIALIAS, QK_POS_BELOW, EDIT_BRUSH_FLOW, QK_GK_CHECKBOX, 3,
              PalettesText(STR_EDIT_BRUSH_ANTIALIAS), nullptr);
  EndGroupQk(GROUP_SETTINGS, QK_POS_BELOW, GROUP_CURVE, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&EditBrushCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_EDIT_BRUSH, PalettesText(STR_EDIT_BRUSH_TITLE), end)) return;
  // Done before the palette is displayed, so it does not first appear with both size sliders.
  ShowSizeGadgets(GetEditedBrush());
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // Fills in the values from the brush, which the gadgets were built without.
  Refresh();
}

}  // namespace

LONG EditBrushPreviewFactor(LONG maskWidth, LONG maskHeight) {
  // The smallest factor at which both sides, divided by it, are below the preview size. A mask
  // exactly as large as the preview already gets 2.
  LONG n = 1;
  while (maskWidth >= n * EDIT_BRUSH_PREVIEW_SIZE || maskHeight >= n * EDIT_BRUSH_PREVIEW_SIZE) ++n;
  return n;
}

void OpenEditBrushPalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  // A palette that is already open is brought forward instead of being built a second time.
  if (QkPalette* open = FindPaletteQk(PALETTE_EDIT_BRUSH)) ActivatePaletteQk(open, 1);
  else Build();
  SetCurrentPaletteObjQk(saved);
}

// Does nothing while the palette is closed, as InPalette then skips the refresh.
void RefreshEditBrushPalette() { InPalette(Refresh); }
