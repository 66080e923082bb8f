/*
 * Turns one glyph's outline records into drawable paths, and into curve control points for Make
 * Outline. The shape's copy of the records is the lasting state; render, shadow and outline
 * drawing each get a path built anew by BuildPath. Rebuild measures the same path in point space
 * to set box and reference, and BuildPath subtracts that reference before mapping to the frame, so
 * the reference has to belong to the current records. Files carry the character, size, style and
 * font name instead of the outline, so reading finds the font by name, opens it and takes the
 * glyph again.
 */
#include "objects/text.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/clonesource.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/dropshadow.h"
#include "engine/engine.h"
#include "engine/gradient.h"
#include "engine/masks.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/curve.h"
#include "objects/object_services.h"
#include "objects/stroke.h"

namespace {

constexpr LONG kOutlineOverlay = 5;
// Rebuild measures the glyph within an area no glyph reaches.
constexpr LONG kMeasureArea = 10000000;

// Filled by memcpy from the raw bytes, so the layout must match: an 8-byte header, then the
// doubles. v[0], v[1] is the end point; for a curve v[2], v[3] is the tangent leaving the previous
// point and v[4], v[5] the tangent arriving at the end point.
struct Record {
  LONG kind;
  LONG unused;
  double v[6];
};

// Header plus 8 bytes per double: 8 + 2*8 = 24 for a move or line, 8 + 6*8 = 56 for a curve. 0
// means an unknown kind, at which both record walkers stop because they cannot know where the next
// record begins.
LONG RecordSize(LONG kind) {
  switch (kind) {
    case QK_OUTLINE_END:
    case QK_OUTLINE_END_CONTOUR: return 8;
    case QK_OUTLINE_MOVE:
    case QK_OUTLINE_LINE: return 24;
    case QK_OUTLINE_CURVE: return 56;
    default: return 0;
  }
}

// Walks the records (measured, so every one is whole), handing each with the kind of the
// one after it.
template <class F>
void ForEachRecord(const void* records, LONG size, F f) {
  const auto* bytes = static_cast<const UBYTE*>(records);
  LONG at = 0;
  while (at + 8 <= size) {
    // Zeroed for each record, so a callback that looks at v before checking the kind reads zeros
    // where the record has no coordinates.
    Record r{};
    memcpy(&r, bytes + at, 8);
    const LONG n = RecordSize(r.kind);
    if (n == 0 || at + n > size) return;
    memcpy(&r, bytes + at, (size_t)n);
    // A last record with nothing after it counts as followed by the end, so its segment can still
    // close the contour.
    LONG nextKind = QK_OUTLINE_END;
    if (at + n + 4 <= size) memcpy(&nextKind, bytes + at + n, 4);
    if (r.kind == QK_OUTLINE_END) return;
    f(r, nextKind);
    at += n;
  }
}

// Each axis is compared separately and the limit is inclusive: 10.0 and 10.009 count as the same
// coordinate, 10.0 and 10.02 do not.
bool CoordsNear(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) <= 0.01 && std::fabs(ay - by) <= 0.01;
}

// The segment closes the contour: it ends on the contour's start and nothing of the contour
// follows it.
bool ClosesContour(double x, double y, const PathPoint* start, LONG nextKind) {
  // Touching the start is not enough: a contour may pass through its start point midway, and that
  // point has to stay. start is null until the first move record.
  return start && CoordsNear(x, y, start->x, start->y) &&
         (nextKind == QK_OUTLINE_END_CONTOUR || nextKind == QK_OUTLINE_MOVE || nextKind == QK_OUTLINE_END);
}

// In an empty list the head points at the tail sentinel, whose successor is null, so the check
// gives null instead of a bogus point. The cast needs the node at the front of PathPoint.
// LastPoint does the same from the other end, with the predecessor.
PathPoint* FirstPoint(Path* path) {
  MinNode* n = path->pointList->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}
PathPoint* NextPoint(PathPoint* p) {
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}
PathPoint* LastPoint(Path* path) {
  MinNode* n = path->pointList->mlh_TailPred;
  return (n && n->mln_Pred) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// The brush style of a glyph: its outline with the brush.
LONG OutlineWalk(Shape*, Path* path, LONG budget) { return PathDrawOutline(path, budget); }

// The clone source follows the frame position of the shape's coordinate origin.
void FollowShapeOrigin(Shape* s) {
  if (!s->clone || s->paintSource < PAINT_RUBTHROUGH || (s->keptSettings & KEEP_CLONE)) return;
  double ox = 0, oy = 0;
  s->ObjectToFrame(&ox, &oy);
  FollowCloneSource(ox, oy);
}

// Every StoredFontName call overwrites this buffer, so a pointer from an earlier call then shows
// the new name. Names are cut at 511 characters.
char gStoredName[512];

// The style a family's name alone stands for.
bool IsPlainStyle(const char* style) {
  if (!style) return false;
  for (const char* plain : {"Regular", "Book", "Normal", "Roman"})
    if (strcasecmp(style, plain) == 0) return true;
  return false;
}

}  // namespace

LONG MeasureOutline(const void* records, LONG limit) {
  if (!records) return 0;
  const auto* bytes = static_cast<const UBYTE*>(records);
  LONG at = 0;
  for (;;) {
    // The header must fit before the kind is read, and the whole record before it is stepped over.
    // A move, a line, a contour end and the end record measure 24 + 24 + 8 + 8 = 64; with a limit
    // of 60 the result is 0.
    if (limit >= 0 && at + 8 > limit) return 0;
    LONG kind;
    memcpy(&kind, bytes + at, 4);
    const LONG n = RecordSize(kind);
    if (n == 0 || (limit >= 0 && at + n > limit)) return 0;
    at += n;
    if (kind == QK_OUTLINE_END) return at;
  }
}

QkFont* FindFontByName(const char* name) {
  if (!name) return nullptr;
  // The first face of the family without a plain style, held back until the list is done, since a
  // plain face or a full "Family Style" match further on wins. With Bold before Regular the family
  // name gives Regular; with just Bold and Italic, in that order, it gives Bold.
  QkFont* family = nullptr;
  for (Node* n = FontList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* f = reinterpret_cast<QkFont*>(n);
    if (!n->ln_Name) continue;
    if (strcasecmp(n->ln_Name, name) == 0) {
      if (IsPlainStyle(f->style)) return f;
      if (!family) family = f;
      continue;
    }
    char full[512];
    snprintf(full, sizeof full, "%s %s", n->ln_Name, f->style ? f->style : "");
    if (strcasecmp(full, name) == 0) return f;
  }
  return family;
}

// Asks FindFontByName whether the family name leads back to this very node, so writing and reading
// agree. In a family of Bold and Regular, Regular is stored as the family alone and Bold with its
// style. A null or nameless font gives an empty string.
const char* StoredFontName(const QkFont* font) {
  gStoredName[0] = 0;
  if (!font || !font->node.ln_Name) return gStoredName;
  snprintf(gStoredName, sizeof gStoredName, "%s", font->node.ln_Name);
  // A face that the family name alone would not find again takes its style along.
  if (FindFontByName(font->node.ln_Name) != font && font->style)
    snprintf(gStoredName, sizeof gStoredName, "%s %s", font->node.ln_Name, font->style);
  return gStoredName;
}

LONG IsTextObject(ObjectNode* object) { return object && object->shape && object->shape->kind == SHAPE_KIND_TEXT; }

// --- Construction ---------------------------------------------------------------------------

TextShape::TextShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_TEXT) {
  isNew = 1;
  if (owner) owner->shape = this;
  flags |= shapeFlags;
  CreateChannels(owner);
}

TextShape::~TextShape() {
  FreeMemoryQk(outline);
  outline = nullptr;
}

// The old outline goes first, so on failure the shape has none, while font, size, style and
// character already hold the new values. The font must be open with the wanted size and style,
// which are taken from it here.
int TextShape::SetOutline(UBYTE c, QkFont* f) {
  FreeMemoryQk(outline);
  outline = nullptr;
  outlineSize = 0;
  font = f;
  nameIndex = f ? f->size : 0;
  style = f ? f->openStyle : 0;
  character = (int8_t)c;
  void* records = f ? GetFontOutlineQk(c, f, 0.0, 0.0) : nullptr;
  if (!records) return 0;
  outline = records;
  outlineSize = MeasureOutline(records, -1);
  Rebuild();
  return 1;
}

// --- The glyph as a path ----------------------------------------------------------------------

Path* TextShape::BuildPath(int toFrame) {
  Path* path = PathNew();
  if (!path) return nullptr;
  bool failed = false;
  PathPoint* start = nullptr;
  ForEachRecord(outline, outlineSize, [&](const Record& r, LONG nextKind) {
    if (failed) return;
    switch (r.kind) {
      case QK_OUTLINE_MOVE:
        start = PathAddPoint(path, r.v[0], r.v[1], PATH_KIND_STRAIGHT, PATH_POINT_CONTOUR_START);
        failed = !start;
        break;
      case QK_OUTLINE_LINE:
        // A closed path draws the segment from its last point back to the start itself, so a
        // closing record adds no point. A square given as a move and four lines, the last one back
        // to the start, becomes four points.
        if (ClosesContour(r.v[0], r.v[1], start, nextKind)) {
          start->inX = start->inY = 0;  // the path's own closing segment, straight
        } else {
          failed = !PathAddPoint(path, r.v[0], r.v[1], PATH_KIND_STRAIGHT, 0);
        }
        break;
      case QK_OUTLINE_CURVE: {
        // Must run before the new point is added, as LastPoint would then return the curve's end
        // instead of its beginning.
        if (PathPoint* previous = LastPoint(path)) previous->outX = r.v[2], previous->outY = r.v[3];
        if (ClosesContour(r.v[0], r.v[1], start, nextKind)) {
          start->kind = PATH_KIND_CUBIC;  // the closing segment carries the curve
          start->inX = r.v[4], start->inY = r.v[5];
        } else {
          PathPoint* p = PathAddPoint(path, r.v[0], r.v[1], PATH_KIND_CUBIC, 0);
          if (p) p->inX = r.v[4], p->inY = r.v[5];
          failed = !p;
        }
        break;
      }
      default: break;
    }
  });
  if (failed) {
    PathFree(path);
    return nullptr;
  }
  if (toFrame) {
    for (PathPoint* p = FirstPoint(path); p; p = NextPoint(p)) {
      // Object coordinates count from the reference corner. Tangents are offsets, which
      // ObjectToFrame would also shift, so their tips are mapped as points and the mapped point is
      // subtracted. With scale 2 and shift 100, x = 5 and inX = 3 map to 110 and 116, giving inX =
      // 6.
      double x = p->x - referenceX, y = p->y - referenceY;
      double ix = x + p->inX, iy = y + p->inY, ox = x + p->outX, oy = y + p->outY;
      ObjectToFrame(&x, &y);
      ObjectToFrame(&ix, &iy);
      ObjectToFrame(&ox, &oy);
      p->x = x, p->y = y;
      p->inX = ix - x, p->inY = iy - y, p->outX = ox - x, p->outY = oy - y;
    }
  }
  path->flags |= PATH_CLOSED;
  if (flags & SHAPE_ANTIALIAS) path->flags |= PATH_ANTIALIAS;
  path->spanCallback = StrokePathSpans;
  return path;
}

void TextShape::Rebuild() {
  if (outline) {
    // Measured in point space because the frame mapping depends on the reference set below. If the
    // path cannot be built or measured, the previous box stays.
    Path* path = BuildPath(0);
    if (path) {
      if (PathInitRect(path, kMeasureArea, kMeasureArea, 1)) {
        boxWidth = path->extent[2] - path->extent[0];
        boxHeight = path->extent[3] - path->extent[1];
        boxX = path->extent[0];
        boxY = path->extent[1];
      }
      PathFree(path);
    }
    referenceX = boxX, referenceY = boxY;
    referenceWidth = boxWidth, referenceHeight = boxHeight;
    if (gradient && object) GradientApplyDirection(object);
  }
  UpdateMatrix();
}

void TextShape::FinishCreation() {
  if (!isNew) return;
  // The position comes from the box measured here, so Rebuild goes first. The matrix it computes
  // still has the old position, hence the second UpdateMatrix before the transform is keyed.
  Rebuild();
  isNew = 0;
  double px, py;
  GetPivot(&px, &py);
  positionX = boxX + px;
  positionY = boxY + py;
  UpdateMatrix();
  KeyChannel(&transformGroup);
  if (clone) CurrentCloneSettings.sourceDocument = clone->sourceDocument;
}

// --- Drawing --------------------------------------------------------------------------------

LONG TextShape::Render(LONG budget, LONG) {
  // Having nothing to draw counts as done and returns 1; a path that cannot be built returns 0.
  // Every exit after BeginShapeRender has to pass through EndShapeRender.
  if (!outline || !object || !IsObjectVisibleAt(object, time)) return 1;
  RenderPrologue prologue;
  BeginShapeRender(this, &prologue);
  // As a stroke's: an outline drawn with an unbuildable brush paints nothing, said once.
  if (prologue.brushUnbuilt && !(flags & SHAPE_FILLED)) {
    EndShapeRender(&prologue);
    return 1;
  }
  FollowShapeOrigin(this);
  Path* path = BuildPath(1);
  if (!path) {
    EndShapeRender(&prologue);
    return 0;
  }
  SetColorRecord(path);
  const LONG result = DrawPathStyles(this, path, budget, false, OutlineWalk);
  PathFree(path);
  // Waits until drawing reports a nonzero result, so the bounds are not taken from a half-drawn
  // selection.
  if (result && IsSelectionObject() && (flags & SHAPE_SELECT_INTERSECT)) SelectionComputeBounds();
  EndShapeRender(&prologue);
  return result;
}

// Gives the shadow pass a plain function to build with. The cast holds because RenderShadow passes
// its own TextShape.
static Path* BuildTextPath(Shape* s) { return static_cast<TextShape*>(s)->BuildPath(1); }

LONG TextShape::RenderShadow(LONG budget) {
  if (!outline) return 1;
  // The two false values select RGBA channels and leave out the pressure flags. The clone
  // following and the brush walk are those of Render.
  return RenderPathShadow(this, BuildTextPath, budget, PathShadowStyle{false, false, FollowShapeOrigin, OutlineWalk});
}

void TextShape::DrawOutline() {
  if (!outline || !object || !IsObjectVisibleAt(object, time)) return;
  Path* path = BuildPath(1);
  if (!path) return;
  // Flattening comes first, so the overlay is begun just when there is something to draw, and each
  // successful begin meets the OverlayEnd below.
  if (!PathFlatten(path) || !ObjectServices.OverlayBegin(kOutlineOverlay)) {
    PathFree(path);
    return;
  }
  const Document* d = CurrentDocument;
  const LONG weight = (d && d->currentObject == object) ? 0 : 128;
  const bool closed = flags & SHAPE_CLOSED;
  double firstX = 0, firstY = 0, lastX = 0, lastY = 0;
  bool any = false;
  // Draws the line from a contour's last point to its first, for shapes flagged closed. It runs
  // before firstX and firstY take the next contour's start, and once more after the loop for the
  // last contour, which no further start would close.
  auto closeContour = [&] {
    if (any && closed) ObjectServices.OverlayLineContrast(lastX, lastY, firstX, firstY, weight);
  };
  for (PathPoint* p = FirstPoint(path); p; p = NextPoint(p)) {
    double x = p->x, y = p->y;
    ObjectServices.ViewTransformPoint(&x, &y);
    // The truncated values are kept as last and first point, so neighbouring lines share exactly
    // the same ends.
    x = std::trunc(x), y = std::trunc(y);
    if (!any || (p->flags & PATH_POINT_CONTOUR_START)) {
      closeContour();
      firstX = x, firstY = y;
    } else {
      ObjectServices.OverlayLineContrast(lastX, lastY, x, y, weight);
    }
    lastX = x, lastY = y;
    any = true;
  }
  closeContour();
  PathFree(path);
  ObjectServices.OverlayEnd();
}

LONG TextShape::HitTest(double x, double y) {
  // Testing in object space makes the box follow the shape's rotation and scale. The whole box
  // counts, edges, holes and empty corners included: in a box 20 by 30 the point (20, 30) hits and
  // (20.5, 10) misses.
  FrameToObject(&x, &y);
  return (0 <= x && x <= boxWidth && 0 <= y && y <= boxHeight) ? 1 : 0;
}

// --- Copying and files ----------------------------------------------------------------------

int TextShape::CopyFrom(Shape* source, LONG keepIds) {
  // The base part is copied before the kind is checked, so a 0 return can leave this shape partly
  // changed.
  if (!Shape::CopyFrom(source, keepIds) || !source || source->kind != SHAPE_KIND_TEXT) return 0;
  const auto* from = static_cast<const TextShape*>(source);
  FreeMemoryQk(outline);
  outline = nullptr;
  outlineSize = 0;
  if (from->outline && from->outlineSize > 0) {
    // A separate copy, because each shape frees its own outline. When memory runs out the shape is
    // left with no outline and size 0, and its font fields keep their old values.
    outline = AllocMemoryQk((size_t)from->outlineSize, 0);
    if (!outline) return 0;
    memcpy(outline, from->outline, (size_t)from->outlineSize);
    outlineSize = from->outlineSize;
  }
  font = from->font;
  nameIndex = from->nameIndex;
  style = from->style;
  character = from->character;
  return 1;
}

int TextShape::Write(QkFileInfo* file) {
  if (!WriteBody(file)) return 0;
  // Read takes these fields in the same order. The character is sign-extended: code 200 is held as
  // -56 and written as 0xFFC8, and Read gets 200 back by masking with 0xff.
  if (!WriteShortBE(file, (WORD)(int16_t)character) || !WriteLongBE(file, nameIndex) || !WriteLongBE(file, style))
    return 0;
  return WriteCString(file, StoredFontName(font));
}

int TextShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  WORD code = 0;
  LONG index = 0, fontStyle = 0;
  char name[1024];
  if (ReadShortBE(file, &code) != 2 || ReadLongBE(file, &index) != 4 || ReadLongBE(file, &fontStyle) != 4 ||
      ReadCString(file, name, sizeof name) < 0)
    return 0;
  QkFont* f = FindFontByName(name);
  if (!f) {
    UserMessageQk("Can't Find Font '%s'", name);
    return 0;
  }
  font = f;
  nameIndex = index;
  style = fontStyle;
  // Glyphs come stretched for the document's pixels, as the text tools open the font.
  if (!OpenFontQk(f, fontStyle, index, (LONG)(72.0 / CurrentPixelAspect()), 72)) {
    UserMessageQk("Can't Open Font '%s'", f->node.ln_Name ? f->node.ln_Name : name);
    return 0;
  }
  // Replaces the size and style set above with those of the opened font, and measures the box. The
  // font can be closed right after, since the shape holds the records itself. A character without
  // an outline still reads successfully; the shape then draws nothing.
  SetOutline((UBYTE)(code & 0xff), f);
  CloseFontQk(f);
  return 1;
}

// --- Make Outline ---------------------------------------------------------------------------

int TextShape::ConvertToCurve(CurveShape* curve) { return CurveFromOutline(outline, outlineSize, curve); }

int CurveFromOutline(const void* outline, LONG outlineSize, CurveShape* curve) {
  // 1. Frame, object and point coordinates coincide while the points are written.
  while (curve->GetPointCount() > 0) curve->RemovePoint(0);
  // The closing test below compares points read back from the curve with raw record coordinates,
  // which works only while no transform lies between them.
  for (double* m : {curve->toFrame, curve->toObject}) {
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    memcpy(m, identity, sizeof identity);
  }
  curve->referenceX = curve->referenceY = 0;
  curve->isNew = 1;
  // 2.
  LONG start = -1;
  bool failed = false;
  auto handles = [&](LONG i, double* ix, double* iy, double* ox, double* oy) { curve->GetTangents(i, ix, iy, ox, oy); };
  ForEachRecord(outline, outlineSize, [&](const Record& r, LONG nextKind) {
    if (failed) return;
    double sx = 0, sy = 0;
    if (start >= 0) curve->GetPoint(start, &sx, &sy);
    const bool closes = start >= 0 && CoordsNear(r.v[0], r.v[1], sx, sy) &&
                        (nextKind == QK_OUTLINE_END_CONTOUR || nextKind == QK_OUTLINE_MOVE || nextKind == QK_OUTLINE_END);
    switch (r.kind) {
      case QK_OUTLINE_MOVE:
        failed = !curve->AddPoint(r.v[0], r.v[1]);
        start = curve->GetPointCount() - 1;
        curve->MarkContourStart(start);
        break;
      case QK_OUTLINE_LINE:
        if (closes) {
          double ix, iy, ox, oy;
          handles(start, &ix, &iy, &ox, &oy);
          // Handles are absolute positions here, unlike the offsets in a path. Putting the
          // incoming handle on the point itself gives it no length; the outgoing one belongs to
          // the contour's first segment and is kept.
          curve->SetTangents(start, sx, sy, ox, oy);  // a straight closing segment
        } else {
          failed = !curve->AddPoint(r.v[0], r.v[1]);
        }
        break;
      case QK_OUTLINE_CURVE: {
        // Taken before AddPoint, after which the last index is the curve's end. A closing curve
        // adds no point and ends on start.
        const LONG previous = curve->GetPointCount() - 1;
        LONG target = start;
        if (!closes) {
          if (!curve->AddPoint(r.v[0], r.v[1])) {
            failed = true;
            return;
          }
          target = curve->GetPointCount() - 1;
        }
        curve->SetPointKind(target, CURVE_KIND_CURVED);
        double px, py, ix, iy, ox, oy;
        curve->GetPoint(previous, &px, &py);
        handles(previous, &ix, &iy, &ox, &oy);
        // From a point at (0, 0) with tangent (40, 0) the outgoing handle lands at (10, 0).
        // Arriving at (100, 0) with tangent (0, 40), the incoming handle lies behind the point, at
        // (100, -10).
        curve->SetTangents(previous, ix, iy, px + r.v[2] / 4, py + r.v[3] / 4);
        double tx, ty;
        curve->GetPoint(target, &tx, &ty);
        // Read after the previous point's handles are set: in a contour of one point both indexes
        // are the same, and an earlier read would put the old outgoing handle back.
        handles(target, &ix, &iy, &ox, &oy);
        curve->SetTangents(target, tx - r.v[4] / 4, ty - r.v[5] / 4, ox, oy);
        break;
      }
      default: break;
    }
  });
  // 3.
  curve->isNew = 0;
  curve->Rebuild();
  curve->referenceX = curve->boxX, curve->referenceY = curve->boxY;
  curve->referenceWidth = curve->boxWidth, curve->referenceHeight = curve->boxHeight;
  curve->UpdateMatrix();
  return failed ? 0 : 1;
}

void MakeOutline() {
  // The cast to TextShape relies on the filter passed here, which accepts just objects whose shape
  // is of the text kind.
  ConvertSelectedToCurves(
      "Make Outline", IsTextObject,
      [](Shape* from, CurveShape* to) { return static_cast<TextShape*>(from)->ConvertToCurve(to); },
      CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION);
}

