/*
 * Turns a press, drag and release into a four-point curve object, for six tools that differ in the
 * arguments their constructors hand to BoxTool. MouseDown records the start, MouseMove makes the
 * object once the drag begins and works out its geometry from that start, and MouseUp commits it;
 * fixed mode makes the object at the press instead. The geometry travels in a BoxPoints record,
 * which PlaceBoxPoints writes into the curve through the live preview. A family's tools share one
 * gesture, whose active flag makes moves and releases count only after a press. OptionsEvent
 * writes the static settings records that MouseMove reads again as the shape changes.
 */
#include "tools/rectangle.h"

#include <cmath>

#include "document/document.h"
#include "document/objects.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "palettes/coordinates.h"
#include "tools/tools_strings.h"

const ShapeToolOptions DefaultShapeToolOptions = {SHAPE_MODE_NORMAL, 1.0, 1.0, 20, 20, 1};
// Each tool starts from its own copy of the defaults, so a change to one tool's options leaves the
// other two alone.
ShapeToolOptions RectangleSettings[3] = {DefaultShapeToolOptions, DefaultShapeToolOptions, DefaultShapeToolOptions};
ShapeToolOptions EllipseSettings[3] = {DefaultShapeToolOptions, DefaultShapeToolOptions, DefaultShapeToolOptions};

namespace {

enum : LONG { SELECT_NONE_OPERATION = 4 };
// The lower bound stays above zero because MouseMove divides by the ratio's width or height.
constexpr double kRatioMin = 0.01, kRatioMax = 1000;
constexpr LONG kFixedMax = 32767;

// Zeroed at start, so active is 0 and a move or release before the first press does nothing.
BoxTool::Gesture RectangleGesture{}, EllipseGesture{};

// Zero counts as positive, so the result is never 0 and an extent multiplied by it keeps its size.
double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

// Four points at the origin: the first move puts them in place.
ShapeBody* MakeBox(ObjectNode* object, ULONG flags, UWORD kind) {
  auto* curve = new CurveShape(object, flags);
  if (!curve) return nullptr;
  for (LONG i = 0; i < 4; ++i) {
    // A point that cannot be made leaves the shape to the object, which frees it.
    if (!curve->AddPoint(0, 0)) return nullptr;
    // The kind is set by index, so the point has to be added first.
    if (kind == CURVE_KIND_CURVED) curve->SetPointKind(i, CURVE_KIND_CURVED);
  }
  curve->Rebuild();
  return curve;
}
ShapeBody* MakeRectangle(ObjectNode* object, ULONG flags) { return MakeBox(object, flags, CURVE_KIND_STRAIGHT); }
ShapeBody* MakeEllipse(ObjectNode* object, ULONG flags) { return MakeBox(object, flags, CURVE_KIND_CURVED); }

// The shape's points for a move: the rectangle's corners from (x0, y0) to (x, y), or the
// ellipse round the centre (x0, y0) with its radii.
struct BoxPoints {
  CurveShape* shape;
  bool ellipse;
  double x0, y0, x, y, rx, ry;
};

// The callback handed to the preview's Update, with a BoxPoints as its data. It sets all four
// points from absolute coordinates, so repeated calls don't build up error.
void PlaceBoxPoints(void* data) {
  const auto* b = static_cast<const BoxPoints*>(data);
  CurveShape* s = b->shape;
  const double x0 = b->x0, y0 = b->y0;
  s->gestureX = x0, s->gestureY = y0;
  if (!b->ellipse) {
    // The corners run round the outline, changing one coordinate at a time. From (10, 10) to (50,
    // 30) they are (10, 10), (50, 10), (50, 30), (10, 30); another order would cross the sides.
    s->SetPoint(0, x0, y0);
    s->SetPoint(1, b->x, y0);
    s->SetPoint(2, b->x, b->y);
    s->SetPoint(3, x0, b->y);
    return;
  }
  const double rx = b->rx, ry = b->ry, k = ELLIPSE_HANDLE_FACTOR;
  s->SetPoint(0, x0, y0 - ry);
  s->SetPoint(1, x0 + rx, y0);
  s->SetPoint(2, x0, y0 + ry);
  s->SetPoint(3, x0 - rx, y0);
  // The first handle of a pair faces the previous point and the second the next one, both along
  // the ellipse's tangent. With rx 120 and ry 60 the handles lie 50 to either side of points 0 and
  // 2, and 25 from points 1 and 3.
  s->SetTangents(0, x0 - k * rx, y0 - ry, x0 + k * rx, y0 - ry);
  s->SetTangents(1, x0 + rx, y0 - k * ry, x0 + rx, y0 + k * ry);
  s->SetTangents(2, x0 + k * rx, y0 + ry, x0 - k * rx, y0 + ry);
  s->SetTangents(3, x0 - rx, y0 + k * ry, x0 - rx, y0 - k * ry);
  // The box takes in the curves between the points.
  s->Rebuild();
}

}  // namespace

BoxTool::BoxTool(LONG n, ULONG toolFlags, ShapeToolOptions* s, Gesture* g, ULONG name, ULONG shapeFlags, LONG select,
                 bool isEllipse)
    : Tool(n), gesture(g), nameId(name), extraFlags(shapeFlags), selection(select), ellipse(isEllipse) {
  // These two members belong to Tool, so they are assigned here and not in the initializer list.
  flags = toolFlags;
  options = s;
}

bool BoxTool::MakeObject() {
  Document* d = CurrentDocument;
  // Select tools combine only over a selection that is there.
  const LONG combine = selection && HasActiveSelection(d) ? SelectionCombineMode(gesture->qualifiers) : COMBINE_NONE;
  // Anti-aliasing is read once, when the object is made; changing the option later in the drag
  // doesn't alter these flags.
  const ULONG shapeFlags = extraFlags | 0x4 | (settings()->antiAlias ? 0x1u : 0u);
  object = CreateToolObject(ToolsText(nameId), ellipse ? MakeEllipse : MakeRectangle, shapeFlags, selection, combine);
  if (!object) return false;
  // The cast holds because both makers go through MakeBox, which builds a CurveShape.
  auto* s = static_cast<CurveShape*>(object->shape);
  s->gestureX = start[0], s->gestureY = start[1];
  // Clears what the previous gesture left, since FinishGesture passes preview.live on when it
  // commits.
  gesture->preview = LivePreview{};
  return true;
}

void BoxTool::MouseDown(Document*, double x, double y, ULONG q) {
  // 1.
  start[0] = x, start[1] = y;
  gesture->qualifiers = q;
  gesture->active = 1;
  // An object still held from an earlier press is finished first, before MakeObject replaces the
  // pointer and resets the preview that goes with it.
  FinishGesture();
  if (settings()->mode != SHAPE_MODE_FIXED) return;
  // A fixed shape shows at once round the click.
  if (!MakeObject()) {
    // With no object the gesture ends here, so the moves and the release that follow are ignored.
    gesture->active = 0;
    return;
  }
  MouseMove(nullptr, x, y, q);
}

void BoxTool::MouseMove(Document*, double x, double y, ULONG q) {
  // 2.
  if (!gesture->active) return;
  // Outside fixed mode the object waits for a move with the drag qualifier, so a plain click makes
  // none. If making it fails, active stays set and the next drag move tries again.
  if (!object && (!(q & QK_QUAL_DRAG) || !MakeObject())) return;
  const ShapeToolOptions& o = *settings();
  const double a = CurrentPixelAspect();
  double x0 = start[0], y0 = start[1];
  double dx = x - x0, dy = y - y0;
  // Starts as the free shape, from the press to the pointer; the modes below overwrite only what
  // they change.
  BoxPoints b{static_cast<CurveShape*>(object->shape), ellipse, x0, y0, x, y, 0, 0};
  if (!ellipse) {
    if (o.mode == SHAPE_MODE_NORMAL && (q & 0x400)) {
      // A square as the display shows it, its side the smaller extent.
      if (std::fabs(dx) < std::fabs(dy)) b.y = y0 + Sign(dy) * std::fabs(dx) * a;
      else b.x = x0 + Sign(dx) * std::fabs(dy) / a;
    } else if (o.mode == SHAPE_MODE_CONSTRAINED) {
      // The smaller extent is kept and the other follows from the ratio, on the side the drag went
      // to. At 3 to 2 with an aspect of 1, a drag of (30, -50) becomes 30 by 20, with b.y = y0 -
      // 20.
      const double w = o.ratioWidth, h = o.ratioHeight;
      if (std::fabs(dx) < std::fabs(dy)) b.y = y0 + Sign(dy) * std::fabs(dx) * a * h / w;
      else b.x = x0 + Sign(dx) * std::fabs(dy) * w / (a * h);
    } else if (o.mode == SHAPE_MODE_FIXED) {
      // The start moves with the pointer.
      b.x0 = x - o.fixedWidth * 0.5, b.y0 = y - o.fixedHeight * 0.5;
      // The box is centred on the pointer: a 20 by 20 shape at (100, 100) runs from 90 to 110 both
      // ways.
      b.x = b.x0 + o.fixedWidth, b.y = b.y0 + o.fixedHeight;
    }
    // The signs are kept, and truncation goes towards zero: -30.7 shows as -30.
    ShowCoordinatesVector((LONG)std::trunc(b.x - b.x0), (LONG)std::trunc(b.y - b.y0));
  } else {
    if (o.mode == SHAPE_MODE_NORMAL && (q & 0x400)) {
      // A circle as the display shows it, its radius the larger extent.
      if (std::fabs(dy) < std::fabs(dx)) dy = a * dx;
      else dx = dy / a;
    } else if (o.mode == SHAPE_MODE_CONSTRAINED) {
      // Unlike the rectangle, the larger extent is kept. At 2 to 1 with an aspect of 1, a drag of
      // (60, 20) gives radii 60 and 30.
      const double w = o.ratioWidth, h = o.ratioHeight;
      if (std::fabs(dy) < std::fabs(dx)) dy = dx * a * h / w;
      else dx = dy * w / (a * h);
    }
    // The steps above may leave either extent negative, but a radius has no direction, so the
    // signs go here.
    b.rx = std::fabs(dx), b.ry = std::fabs(dy);
    if (o.mode == SHAPE_MODE_FIXED) {
      b.x0 = x, b.y0 = y;
      b.rx = o.fixedWidth * 0.5, b.ry = o.fixedHeight * 0.5;
    }
    // The start is the centre, so the radii are doubled to show the full width and height.
    ShowCoordinatesVector((LONG)std::trunc(2 * b.rx), (LONG)std::trunc(2 * b.ry));
  }
  // b lives in this stack frame, so its address must not be kept past this call.
  gesture->preview.Update(object, q, PlaceBoxPoints, &b);
}

BoxTool::~BoxTool() {
  // A shape dragged while the tool goes is kept as it stands.
  if (BuildingToolOptions) return;
  FinishGesture();
  gesture->active = 0;
}

// Returns true only when an object was committed, which is how MouseUp tells a drawn shape from a
// bare click. The member is cleared before the check, so the tool holds nothing whichever way it
// returns.
bool BoxTool::FinishGesture() {
  ObjectNode* done = object;
  object = nullptr;
  if (!IsCurrentDocumentObject(done)) return false;
  CommitToolObject(done, gesture->preview.live);
  return true;
}

// The release position is not used: the shape keeps the geometry of the last move.
void BoxTool::MouseUp(Document*, double, double, ULONG) {
  // 3.
  if (!gesture->active) return;
  gesture->active = 0;
  if (FinishGesture()) return;
  // A click of a select tool over a selection takes the selection away.
  if (selection && CurrentDocument && CurrentDocument->activeMask) CreateOperationObject(SELECT_NONE_OPERATION);
}

void BoxTool::BuildOptions() {
  const ShapeToolOptions& o = *settings();
  // Gadget codes are spaced 50 apart per tool: for tool number 3 the mode is 151 and the fixed
  // height 156.
  const LONG base = number * 50;
  // The value tag carries an address, so the mode is copied into a double that outlives the
  // AddGadgetQk call.
  const double mode = o.mode;
  const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(ToolsText(STR_SHAPE_MODES))},
                           {QK_TAG_VALUE, QkTagValue(&mode)},
                           {TAG_DONE, 0}};
  AddGadgetQk(base + SHAPE_OPTION_MODE, QK_POS_FIRST, 0, QK_GK_POPUP, 3, QK_STR(STR_SHAPE_MODE), popup);
  // The ratio and the fixed size share one place beside the pop-up; the mode shows one.
  auto field = [&](LONG k, LONG position, LONG reference, LONG kind, ULONG label, double value, bool inPlace) {
    const bool real = kind == QK_GK_REAL;
    // The gadget's kind decides which mode reveals it: real fields belong to the ratio, integer
    // fields to the fixed size. When inPlace is false, TAG_IGNORE turns that entry into one that
    // is skipped.
    const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)},
                            {QK_TAG_MINIMUM, 0},
                            {QK_TAG_MAXIMUM, (uintptr_t)(real ? (LONG)kRatioMax : kFixedMax)},
                            {QK_TAG_CHARS_WIDE, 7},
                            {QK_TAG_HIDDEN, (real ? o.mode != SHAPE_MODE_CONSTRAINED : o.mode != SHAPE_MODE_FIXED) ? 1u : 0u},
                            {inPlace ? (uint32_t)QK_TAG_IN_PLACE_OF : (uint32_t)TAG_IGNORE, 1},
                            {TAG_DONE, 0}};
    QkItem* item = AddGadgetQk(base + k, position, reference, kind, 3, QK_STR(label), tags);
    // The minimum tag is an integer and can't hold 0.01, so the real fields get their exact limits
    // in the display record afterwards.
    if (item && real)
      if (QkDisplayRecord* shown = GetGadgetDisplayQk(item)) shown->minimum = kRatioMin, shown->maximum = kRatioMax;
  };
  field(SHAPE_OPTION_RATIO_WIDTH, QK_POS_RIGHT_OF, base + SHAPE_OPTION_MODE, QK_GK_REAL, STR_SHAPE_WIDTH, o.ratioWidth,
        false);
  field(SHAPE_OPTION_RATIO_HEIGHT, QK_POS_BELOW, base + SHAPE_OPTION_RATIO_WIDTH, QK_GK_REAL, STR_SHAPE_HEIGHT,
        o.ratioHeight, false);
  // Takes the ratio width's place; the fixed height then hangs below this gadget, so the ratio
  // fields have to be added before it.
  field(SHAPE_OPTION_FIXED_WIDTH, QK_POS_RIGHT_OF, base + SHAPE_OPTION_RATIO_WIDTH, QK_GK_INTEGER, STR_SHAPE_WIDTH,
        o.fixedWidth, true);
  field(SHAPE_OPTION_FIXED_HEIGHT, QK_POS_BELOW, base + SHAPE_OPTION_FIXED_WIDTH, QK_GK_INTEGER, STR_SHAPE_HEIGHT,
        o.fixedHeight, false);
  // The outline tools' shapes are always smooth: they have no box for it.
  if (extraFlags & 0x2)
    AddToolCheckBox(base + SHAPE_OPTION_ANTI_ALIAS, QK_POS_BELOW, base + SHAPE_OPTION_MODE, QK_STR(STR_ANTI_ALIAS),
                    o.antiAlias != 0);
}

void BoxTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  ShapeToolOptions& o = *settings();
  const double value = ToolOptionValue(event);
  const LONG base = number * 50;
  // Subtracting the base gives the option number, and a code outside this tool's options falls
  // through to default.
  switch (event->code - base) {
    case SHAPE_OPTION_MODE: {
      if (value < 1 || value > 3) return;
      o.mode = (LONG)value;
      // The zero ends the list.
      const LONG ratio[] = {base + SHAPE_OPTION_RATIO_WIDTH, base + SHAPE_OPTION_RATIO_HEIGHT, 0};
      const LONG fixed[] = {base + SHAPE_OPTION_FIXED_WIDTH, base + SHAPE_OPTION_FIXED_HEIGHT, 0};
      ShowToolOptions(ratio, o.mode == SHAPE_MODE_CONSTRAINED);
      ShowToolOptions(fixed, o.mode == SHAPE_MODE_FIXED);
      break;
    }
    case SHAPE_OPTION_ANTI_ALIAS: o.antiAlias = value != 0.0 ? 1 : 0; break;
    // Clamped before storing: 0 becomes 0.01 and 5000 becomes 1000, which keeps the divisions in
    // MouseMove away from zero.
    case SHAPE_OPTION_RATIO_WIDTH: o.ratioWidth = std::fmin(kRatioMax, std::fmax(kRatioMin, value)); break;
    case SHAPE_OPTION_RATIO_HEIGHT: o.ratioHeight = std::fmin(kRatioMax, std::fmax(kRatioMin, value)); break;
    // Clamping comes before the cast, so the value fits a LONG: 40000 gives 32767, and 12.9 is cut
    // to 12.
    case SHAPE_OPTION_FIXED_WIDTH: o.fixedWidth = (LONG)std::fmin(kFixedMax, std::fmax(0, value)); break;
    case SHAPE_OPTION_FIXED_HEIGHT: o.fixedHeight = (LONG)std::fmin(kFixedMax, std::fmax(0, value)); break;
    default: break;
  }
}

// --- The six tools ----------------------------------------------------------------------------

RectangleTool::RectangleTool()
    : RectangleTool(TOOL_RECTANGLE, 0x1b, &RectangleSettings[0], STR_RECTANGLE, 0, 0) {}
// Binds the three rectangle tools to one gesture, while each passes its own settings record.
RectangleTool::RectangleTool(LONG n, ULONG toolFlags, ShapeToolOptions* s, ULONG name, ULONG shapeFlags, LONG select)
    : BoxTool(n, toolFlags, s, &RectangleGesture, name, shapeFlags, select, false) {}
FilledRectangleTool::FilledRectangleTool()
    : RectangleTool(TOOL_FILLED_RECTANGLE, 0x12, &RectangleSettings[1], STR_FILLED_RECTANGLE, 0x2, 0) {}
// The last argument makes this a select tool: MakeObject then picks a combine mode, and a click
// without a shape can drop the selection.
RectangleSelectTool::RectangleSelectTool()
    : RectangleTool(TOOL_RECTANGLE_SELECT, 0x02, &RectangleSettings[2], STR_RECTANGLE_SELECT, 0x2, 1) {}

EllipseTool::EllipseTool() : EllipseTool(TOOL_ELLIPSE, 0x19, &EllipseSettings[0], STR_ELLIPSE, 0, 0) {}
// The closing true picks MakeEllipse and the centre-and-radii geometry in MouseMove.
EllipseTool::EllipseTool(LONG n, ULONG toolFlags, ShapeToolOptions* s, ULONG name, ULONG shapeFlags, LONG select)
    : BoxTool(n, toolFlags, s, &EllipseGesture, name, shapeFlags, select, true) {}
FilledEllipseTool::FilledEllipseTool()
    : EllipseTool(TOOL_FILLED_ELLIPSE, 0x12, &EllipseSettings[1], STR_FILLED_ELLIPSE, 0x2, 0) {}
EllipseSelectTool::EllipseSelectTool()
    : EllipseTool(TOOL_ELLIPSE_SELECT, 0x02, &EllipseSettings[2], STR_ELLIPSE_SELECT, 0x2, 1) {}
