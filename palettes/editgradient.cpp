// The Edit Gradient palette. It keeps no gradient between events: every event finds the
// edited gradient anew; under the Edit Objects tool the edit is copied to every selected
// object with a gradient, with one undo step a gesture.
#include "palettes/editgradient.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/gradient.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/paintstate.h"
#include "objects/shape.h"
#include "palettes/buttonpictures.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

namespace {

using gadget::Modify;
using gadget::PenColor;

enum : LONG { GROUP_BARS = 1, GROUP_BUTTONS = 2, GROUP_TYPES = 3, GROUP_PAD = 4 };
// Listener refreshes the whole palette when a change carries one of these flags. Changes with
// neither these nor a foreground flag are ignored.
constexpr ULONG kRefreshFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x2000 | 0x4000 | 0x40000 | 0x80000;
// kMarkers is the height of the strip at the bottom of each tag bar that holds the arrows and
// tangent handles. The ramp fills the rows above it, starting kLeft pixels from the bar's left
// edge.
constexpr LONG kW = EDIT_GRADIENT_RAMP_WIDTH, kLeft = EDIT_GRADIENT_RAMP_LEFT, kMarkers = 14;
// The preview is square with an odd side, so coordinates run from 0 to 58 and the centre falls
// exactly on pixel 29.
constexpr LONG kPreview = 59;
constexpr ULONG kPenBackground = 13, kSelectedTag = 0xFFC32B;

ChangeListener* gListener = nullptr;
// While this is set, Listener returns at once. Otherwise a foreground set by a tag press would
// come back through ApplyForeground and be written over the selected tags.
bool gMuted = false;
// Set by an Alt drag, which moves the unselected tags of the row as well, so that the gadget event
// after the release keys every tag and not just the selected ones. The next press in a bar clears
// it.
bool gKeyAll = false;

// A tag of either row, seen alike.
struct Tag {
  // Points into the gradient's own list and owns nothing. The accessors return references into
  // that node, so writing through a copied Tag changes the gradient. The color member must match
  // the list the node came from, since it picks the structure the node is read as.
  Node* node = nullptr;
  bool color = true;
  double& position() const { return color ? C()->position : O()->position; }
  double& tangent1() const { return color ? C()->tangent1 : O()->tangent1; }
  double& tangent2() const { return color ? C()->tangent2 : O()->tangent2; }
  double& origin() const { return color ? C()->dragOrigin : O()->dragOrigin; }
  ULONG& flags() const { return color ? C()->flags : O()->flags; }
  GradientColorTag* C() const { return reinterpret_cast<GradientColorTag*>(node); }
  GradientOpacityTag* O() const { return reinterpret_cast<GradientOpacityTag*>(node); }
  bool selected() const { return node && (flags() & 1); }
};

// A tag bar's gesture.
struct Bar {
  // The grabbed tag stays here after the release and becomes previous at the next press.
  // BarRelease compares the two to recognise a double-click or a Shift click on the same tag. Code
  // that frees tags must reset both bars, or these pointers dangle.
  Tag grabbed, previous;
  // Both tangent flags are set together when the two handles lie on top of each other. moved also
  // becomes true when the press creates a tag, although the pointer has not travelled.
  bool moved = false, tangent1 = false, tangent2 = false, pressed = false;
  bool colorSet = false;  // the foreground was set to an intermediate value this gesture
  LONG pressX = 0;
} gBars[2];

template <class F>
void InPalette(F f) {
  // The gadget calls act on the current palette, so it is switched for the call and put back
  // afterwards. When the palette cannot be made current, f is skipped, which lets callers redraw
  // without asking whether it is open.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_EDIT_GRADIENT)) f();
  SetCurrentPaletteObjQk(saved);
}

template <class F>
void ForEachTag(Gradient* g, bool color, F f) {
  List* list = color ? &g->colorTags : &g->opacityTags;
  // A list header that is still zeroed has no sentinel to walk to, so it counts as empty.
  if (!list->lh_TailPred) return;
  for (Node* n = list->lh_Head; n && n->ln_Succ;) {
    // The successor is read before f runs, because Delete and Clear unlink and free the node
    // inside f.
    Node* next = n->ln_Succ;
    f(Tag{n, color});
    n = next;
  }
}
template <class F>
void ForEachTag(Gradient* g, F f) {
  ForEachTag(g, true, f);
  ForEachTag(g, false, f);
}

// Position 0 gives kLeft and position 1 gives kLeft + kW, one column past the last ramp pixel.
LONG TagX(double position) { return (LONG)std::trunc(position * kW + kLeft); }

Shape* EditedObject() { return EditedShape(true); }

// This looks at the gradient pointer and not at the paint source, so a selected object that holds
// a gradient but is painted another way takes part too. The signature is that of the filter
// RecordUndo hands on.
LONG HasGradient(ObjectNode* o) { return o && o->shape && ShapeOf(o)->gradient ? 1 : 0; }

// withColors: the gesture may set the foreground, which every selected object with a shape
// takes, so the step holds them all and the gesture's colour sets join it.
void RecordUndo(bool withColors = false) {
  // Edits of CurrentGradient, with no object being edited, record no step here.
  if (!EditedObject() || !GetEditedGradient()) return;
  RecordSelectedPaintUndoById(STR_UNDO_GRADIENT_CHANGE, SNAPSHOT_CHANGED, withColors ? nullptr : HasGradient);
}

// CurrentGradient is a global setting and not part of an object, so it gets no keys. A true result
// also guarantees that EditedObject() is not null, and callers rely on that.
bool Keyed(const Gradient* g) { return EditedObject() && g && g != &CurrentGradient; }

void ShowChannels(std::initializer_list<Channel*> channels) {
  EngineServices.ShowTimelineChannels(channels.begin(), (LONG)channels.size());
}

// The foreground set within a colour bar's gesture (whose press recorded the step), the
// palette's listener muted.
void SetForegroundMuted(const double c[4], LONG dragging) {
  JoinColorUndoStep(0);
  gMuted = true;
  SetForegroundColor(c, dragging);
  gMuted = false;
}

void Foreground(double rgb[3]) {
  double c[4];
  GetForegroundColor(c);
  rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
}

// Keys a tag's channels at the current frame (object gradients only).
void KeyTag(const Tag& t, bool position, bool tangents) {
  Shape* s = EditedObject();
  // s may be null up to here; Keyed returns false in that case, so the calls below have an object.
  if (!Keyed(GetEditedGradient())) return;
  if (t.color) {
    if (position) s->KeyChannel(&t.C()->positionChannel);
    if (tangents) s->KeyChannel(&t.C()->tangent1Channel), s->KeyChannel(&t.C()->tangent2Channel);
  } else {
    if (position) s->KeyChannel(&t.O()->positionChannel);
    if (tangents) s->KeyChannel(&t.O()->tangent1Channel), s->KeyChannel(&t.O()->tangent2Channel);
  }
}

// --- Drawing ----------------------------------------------------------------------------------

struct Ramps {
  double color[kW][3];
  double opacity[kW];
};

// Works without a gradient too: GradientDisplayRamps then fills the ramps with the foreground at
// full opacity.
void MakeRamps(Ramps* r) {
  double fg[3];
  Foreground(fg);
  GradientDisplayRamps(GetEditedGradient(), fg, kW, r->color, r->opacity);
}

// The transparency checkerboard's colour at (x, y) for squares of the size: the Transparency
// preference colours as 8-bit components, the first in the top-left square.
void CheckerColor(LONG x, LONG y, LONG size, double rgb[3]) {
  // The squares alternate by the parity of the two indices. With size 8, (0, 0) gives 0 and the
  // first colour, (8, 0) gives 1 and the second, and (8, 8) gives 2 and the first again.
  const double* c = ((x / size) + (y / size)) & 1 ? TransparencyColor2 : TransparencyColor1;
  for (int k = 0; k < 3; ++k) rgb[k] = std::trunc(std::clamp(c[k], 0.0, 1.0) * 255) / 255.0;
}

// The channel filter is applied before rounding, so everything drawn through here follows the
// channel mode. The first component ends in the highest byte: filtered values of 1, 0.5 and 0
// round to 255, 128 and 0 and pack to 0xFF8000.
ULONG Packed(const double rgb[3]) {
  double c[4] = {rgb[0], rgb[1], rgb[2], 1}, f[3];
  FilterColorForChannelMode(GetCurrentChannelMode(), c, f);
  ULONG p = 0;
  for (double v : f) p = (p << 8) | (ULONG)std::lround(std::clamp(v, 0.0, 1.0) * 255.0);
  return p;
}

void DrawBar(QkItem* item, bool color) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  const LONG w = item->width, h = item->height;
  SetPenQk(info, QK_PEN_RGB | PenColor(kPenBackground));
  FillRectQk(info, 0, 0, w, h);
  Gradient* g = GetEditedGradient();
  if (g) {
    // Static keeps the large arrays off the stack; MakeRamps overwrites them in full on every
    // draw.
    static Ramps r;
    MakeRamps(&r);
    for (LONG x = 0; x < kW; ++x) {
      double rgb[3] = {r.opacity[x], r.opacity[x], r.opacity[x]};
      SetPenQk(info, QK_PEN_RGB | (color ? Packed(r.color[x]) : Packed(rgb)));
      FillRectQk(info, kLeft + x, 0, 1, h - kMarkers);
    }
    ForEachTag(g, color, [&](Tag t) {
      // The nine arrow rows cover h - 14 to h - 6, which leaves the rows below for the tangent
      // handles at h - 4.
      const LONG x = TagX(t.position()), top = h - kMarkers;
      // A bevelled arrow, nine pixels wide.
      for (LONG row = 0; row < 9; ++row) {
        // Widths grow 1, 3, 5, 7, 9 and then stay at 9, so the tip touches the ramp at the tag's
        // column.
        const LONG half = std::min(row, 4);
        SetPenQk(info, QK_PEN_RGB | (row == 8 ? 0x404040 : t.selected() ? kSelectedTag : PenColor(kPenBackground)));
        FillRectQk(info, x - half, top + row, 2 * half + 1, 1);
        SetPenQk(info, QK_PEN_RGB | 0x404040);
        FillRectQk(info, x - half, top + row, 1, 1), FillRectQk(info, x + half, top + row, 1, 1);
      }
      if (t.selected()) {
        const LONG y = h - 4;
        // A tangent of 1 puts its handle 32 pixels from the tag, one of 0.5 puts it 16 pixels
        // away. BarPress repeats this arithmetic for its hit test and BarMove divides by the same
        // 32, so the three must change together.
        const LONG a = x - (LONG)(t.tangent1() * 32), b = x + (LONG)(t.tangent2() * 32);
        SetPenQk(info, QK_PEN_RGB | 0x404040);
        FillRectQk(info, a, y, b - a + 1, 1);
        FillRectQk(info, a - 1, y - 1, 3, 3), FillRectQk(info, b - 1, y - 1, 3, 3);
      }
    });
  }
  DrawEndQk(info);
}

void DrawComposite(QkItem* item) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  SetPenQk(info, QK_PEN_RGB | PenColor(kPenBackground));
  FillRectQk(info, 0, 0, item->width, item->height);
  if (GetEditedGradient()) {
    static Ramps r;
    MakeRamps(&r);
    for (LONG x = 0; x < kW; ++x)
      for (LONG y = 0; y < item->height; ++y) {
        double check[3], c[3];
        CheckerColor(x, y, 8, check);
        const double a = r.opacity[x];
        // Ordinary blending over the checkerboard: at opacity 0.25 a pixel is a quarter gradient
        // colour and three quarters square colour.
        for (int k = 0; k < 3; ++k) c[k] = r.color[x][k] * a + (1 - a) * check[k];
        SetPenQk(info, QK_PEN_RGB | Packed(c));
        FillRectQk(info, kLeft + x, y, 1, 1);
      }
  }
  DrawEndQk(info);
}

// The gradient across the preview box, as the kernels map pixels to its ramps.
void DrawPreview(QkItem* item) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  Gradient* g = GetEditedGradient();
  SetPenQk(info, QK_PEN_RGB | PenColor(kPenBackground));
  FillRectQk(info, 0, 0, item->width, item->height);
  if (g) {
    // With kPreview at 59, s is 58 and m is 29. The start values run left to right through the
    // middle, which serves direction 0 and any angle that is not a multiple of 45.
    const double s = kPreview - 1, m = s / 2;
    double x0 = 0, y0 = m, x1 = s, y1 = m;
    // The double remainder brings negative angles into 0 to 359: -45 gives -45, then 315, and
    // stays 315. Screen y grows downwards, so 90 degrees starts at the bottom edge and ends at the
    // top.
    switch (((g->direction % 360) + 360) % 360) {
      case 45: x0 = 0, y0 = s, x1 = s, y1 = 0; break;
      case 90: x0 = m, y0 = s, x1 = m, y1 = 0; break;
      case 135: x0 = s, y0 = s, x1 = 0, y1 = 0; break;
      case 180: x0 = s, y0 = m, x1 = 0, y1 = m; break;
      case 225: x0 = s, y0 = 0, x1 = 0, y1 = s; break;
      case 270: x0 = m, y0 = 0, x1 = m, y1 = s; break;
      case 315: x0 = 0, y0 = 0, x1 = s, y1 = s; break;
      default: break;
    }
    // A radial gradient ignores the direction and runs from the centre (29, 29) to the corner (58,
    // 58). The other types that are not linear start at the centre too, but keep the end point
    // chosen by the direction.
    if (g->type == GRADIENT_RADIAL) x0 = y0 = m, x1 = y1 = s;
    else if (g->type != GRADIENT_LINEAR) x0 = y0 = m;
    // The setup installs the kernel of the paint source; the next stroke sets up its own.
    GradientSetup(g, x0, y0, x1, y1, 0);
    // The squares follow the pattern size when it is 4 or 16; any other value gives 8.
    const LONG squares = PatternSize == 4 || PatternSize == 16 ? PatternSize : 8;
    for (LONG y = 0; y < kPreview; ++y)
      for (LONG x = 0; x < kPreview; ++x) {
        // The clamp keeps the index inside the ramps when a pixel maps beyond either end of the
        // gradient. Ramps 0 to 2 hold the colour and ramp 3 the opacity, all scaled to 255.
        const LONG i = std::clamp(GradientRampIndex(x, y), 0, 1023);
        const double a = GradientRamps[3][i] / 255.0;
        double check[3], c[3];
        CheckerColor(x, y, squares, check);
        for (int k = 0; k < 3; ++k) c[k] = GradientRamps[k][i] / 255.0 * a + (1 - a) * check[k];
        SetPenQk(info, QK_PEN_RGB | Packed(c));
        FillRectQk(info, x, y, 1, 1);
      }
  }
  DrawEndQk(info);
}

void RedrawAll() {
  InPalette([] {
    for (LONG id : {EDIT_GRADIENT_COLORS, EDIT_GRADIENT_OPACITIES, EDIT_GRADIENT_RAMP, EDIT_GRADIENT_PREVIEW}) UpdateGadgetQk(id);
  });
}

// --- After a change ---------------------------------------------------------------------------

void CopyToSelectedObjects(Gradient* g, bool aim) {
  Shape* edited = EditedObject();
  // With no edited object there is nothing to copy to, and the change notice below is not posted
  // either.
  if (!edited) return;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!HasGradient(o)) continue;
    // The edited object already holds g, so copying is skipped for it; it still gets its direction
    // applied and is marked as changed with the others.
    if (ShapeOf(o) != edited) GradientCopy(g, ShapeOf(o)->gradient, 0, 1);
    if (aim) GradientApplyDirection(o);
    MarkObjectChanged(o);
  }
  PostChange(CHANGE_APPEARANCE);
}

void Changed(Gradient* g, bool aim = false) {
  // Sorting comes first, because GradientDisplayRamps takes the list order as the order along the
  // ramp, and the copies and the redraw should both see it settled.
  GradientSortTags(g);
  CopyToSelectedObjects(g, aim);
  RedrawAll();
}

// --- Hovering ---------------------------------------------------------------------------------

enum HoverGadget { HOVER_COLORS, HOVER_OPACITIES, HOVER_COMPOSITE };
constexpr LONG kAddCursor = 1140, kArrowCursor = 1;

// Rounds to the nearest of 256 levels, as Packed does, so 0.5 is reported as 128/255 and matches
// what is drawn.
double Byte(double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; }

// The ramp under the pointer in the Coordinates palette, as the bars show it (8-bit values):
// colours by the channel mode, the opacity bar as A alone, the composite ramp both.
void ShowRampReadout(LONG x, HoverGadget which) {
  Gradient* g = GetEditedGradient();
  if (!g || x < kLeft || x >= kLeft + kW) return ClearCoordinatesReadout();
  static Ramps r;
  MakeRamps(&r);
  const LONG i = x - kLeft;
  const double rgb[3] = {Byte(r.color[i][0]), Byte(r.color[i][1]), Byte(r.color[i][2])};
  const double opacity = Byte(r.opacity[i]);
  if (which == HOVER_OPACITIES) {
    // Here -1 stands for a component that has no value to show, as it does for the opacity of the
    // colour bar below.
    const double a[4] = {-1, -1, -1, opacity};
    return ShowCoordinatesPixel(a);
  }
  ShowPaintColorReadout(rgb, which == HOVER_COMPOSITE ? opacity : -1);
}

// Over a bar's marker rows inside the ramp, away from every tag, a press adds a tag.
bool AddsTag(QkItem* item, bool color, LONG x, LONG y) {
  Gradient* g = GetEditedGradient();
  const LONG h = item->height;
  // These rows and the five pixel reach below match the marker test in BarPress, so the add cursor
  // does not appear where a press would grab a tag.
  if (!g || y < h - kMarkers || y > h - 7 || x < kLeft || x >= kLeft + kW) return false;
  bool near = false;
  ForEachTag(g, color, [&](Tag t) { near = near || std::abs(x - TagX(t.position())) <= 5; });
  return !near;
}

void Hover(QkHookMessage* m, HoverGadget which) {
  // The composite ramp has no tags to add, so its cursor is left alone.
  if (which != HOVER_COMPOSITE)
    SetGadgetCursorQk(m->item, AddsTag(m->item, which == HOVER_COLORS, m->x, m->y) ? kAddCursor : kArrowCursor);
  ShowRampReadout(m->x, which);
}

// --- The tag bars -----------------------------------------------------------------------------

void DeselectAll(Gradient* g) {
  // Clears bit 0, the selection, in both rows and keeps the other flag bits.
  ForEachTag(g, [](Tag t) { t.flags() &= ~1u; });
}

void SetOpacitySlider(double opacity) {
  InPalette([opacity] { SetGadgetStateQk(EDIT_GRADIENT_OPACITY, opacity * 100); });
}

void BarPress(QkHookMessage* m, bool color) {
  Gradient* g = GetEditedGradient();
  if (!g) return;
  StopPlaybackAndTracking();
  // Recorded before anything is touched, so the step holds the state from before the gesture. A
  // colour bar asks for the wider step because its press or release may set the foreground.
  RecordUndo(color);
  gKeyAll = false;
  Bar& bar = gBars[color ? 0 : 1];
  // Saved before the reset below, which would otherwise lose the tag of the last gesture.
  const Tag previous = bar.grabbed;
  bar = Bar{};
  bar.previous = previous;
  bar.pressed = true, bar.pressX = m->x;
  const LONG h = m->item->height;
  const bool shift = (m->qualifier & QK_QUAL_SHIFT) != 0;
  // 1. A tag by its marker, or a selected tag's tangent handle.
  ForEachTag(g, color, [&](Tag t) {
    // The first hit in list order wins; tags further along are not tested once one is grabbed.
    if (bar.grabbed.node) return;
    const LONG x = TagX(t.position());
    if (m->y >= h - kMarkers && m->y <= h - 7 && std::abs(m->x - x) <= 5) bar.grabbed = t;
    else if (m->y > h - 7 && t.selected()) {
      // Only selected tags show handles, so only theirs can be grabbed. For a tag at x = 100 with
      // tangents 0.5 and 0.25, a is 84 and b is 108; a press at 86 is 2 pixels from a and takes
      // the first tangent.
      const LONG a = x - (LONG)(t.tangent1() * 32), b = x + (LONG)(t.tangent2() * 32);
      if (std::abs(m->x - a) <= 3 || std::abs(m->x - b) <= 3) {
        bar.grabbed = t;
        // Two zero tangents put both handles on the same pixel, and which one is meant cannot be
        // told, so the drag moves both. Otherwise the nearer handle is taken, and a tie goes to
        // the first tangent.
        if (t.tangent1() == 0 && t.tangent2() == 0) bar.tangent1 = bar.tangent2 = true;
        else if (std::abs(m->x - a) <= std::abs(m->x - b)) bar.tangent1 = true;
        else bar.tangent2 = true;
      }
    }
  });
  // 2. None: outside the ramp a deselection, inside it a new tag.
  if (!bar.grabbed.node) {
    // Returning with nothing grabbed leaves pressed set, so the rest of the gesture neither hovers
    // nor drags, and its release changes no tag.
    if (m->x < kLeft || m->x >= kLeft + kW) {
      if (!shift) DeselectAll(g);
      RedrawAll();
      return;
    }
    static Ramps r;
    // The ramps are computed before the tag exists, so a new tag takes the value already shown at
    // its column.
    MakeRamps(&r);
    const LONG i = std::clamp(m->x - kLeft, 0, kW - 1);
    const double position = (double)(m->x - kLeft) / kW;
    Node* made = nullptr;
    if (color) {
      double c[4] = {r.color[i][0], r.color[i][1], r.color[i][2], 1};
      // In an empty row the new tag takes the foreground whole, including the fourth component,
      // which the ramp does not carry.
      if (IsListEmpty(&g->colorTags)) GetForegroundColor(c);
      GradientColorTag* t = GradientAddColorTag(g, position, c);
      if (t) {
        // The foreground follows the new tag, within the gesture's step; the release ends it.
        double fg[4];
        GetForegroundColor(fg);
        // The foreground is set only when it differs. That set is marked as a running drag, and
        // colorSet makes BarRelease send the closing one.
        if (fg[0] != c[0] || fg[1] != c[1] || fg[2] != c[2]) {
          SetForegroundMuted(c, 1);
          bar.colorSet = true;
        }
        made = &t->node;
      }
    } else {
      QkItem* slider = nullptr;
      InPalette([&slider] { slider = FindItemQk(EDIT_GRADIENT_OPACITY); });
      // An empty opacity row has no value of its own to sample, so the slider supplies it, 40
      // becoming 0.4, or full opacity when the slider is not found.
      const double o = IsListEmpty(&g->opacityTags) ? (slider ? slider->value / 100 : 1.0) : r.opacity[i];
      if (GradientOpacityTag* t = GradientAddOpacityTag(g, position, o)) made = &t->node;
    }
    if (!made) return;
    PostChange(CHANGE_OBJECT_DATA);
    bar.grabbed = Tag{made, color};
    // Counts as a move, so that releasing without dragging still sends the gadget event that keys
    // the new tag and copies the gradient to the other selected objects.
    bar.moved = true;
  }
  // 3. The selection.
  Tag t = bar.grabbed;
  // Pressing a tag that is already selected keeps the whole selection, which is what allows
  // several tags to be dragged together. Shift adds the pressed tag instead of replacing the
  // selection.
  if (!t.selected()) {
    if (!shift) DeselectAll(g);
    t.flags() |= 1;
  }
  ForEachTag(g, [](Tag s) {
    // Start positions are stored for the selected tags of both rows, since a plain drag in one bar
    // moves the selection in the other as well.
    if (s.selected()) s.origin() = s.position();
  });
  if (!t.color) SetOpacitySlider(t.O()->opacity);
  if (Keyed(g)) {
    // The timeline shows the channels this drag is about to key: the tangent pair for a handle,
    // the position for a marker.
    if (bar.tangent1 || bar.tangent2) {
      if (t.color) ShowChannels({&t.C()->tangent1Channel, &t.C()->tangent2Channel});
      else ShowChannels({&t.O()->tangent1Channel, &t.O()->tangent2Channel});
    } else {
      ShowChannels({t.color ? &t.C()->positionChannel : &t.O()->positionChannel});
    }
  }
  RedrawAll();
}

void BarMove(QkHookMessage* m, bool color) {
  Bar& bar = gBars[color ? 0 : 1];
  Gradient* g = GetEditedGradient();
  // Moves without a button down arrive here too and only update the cursor and the readout.
  if (!bar.pressed) return Hover(m, color ? HOVER_COLORS : HOVER_OPACITIES);
  if (!bar.grabbed.node || !g) return;
  // A press that has stayed in its column is still a click, so jitter up and down does not start a
  // drag. Once moved is set, coming back to that column is handled like any other position.
  if (m->x == bar.pressX && !bar.moved) return;
  bar.moved = true;
  Tag t = bar.grabbed;
  const bool alt = (m->qualifier & QK_QUAL_ALT) != 0;
  if (bar.tangent1 || bar.tangent2) {
    const LONG x = TagX(t.position());
    // The distance is measured outwards: to the left for the first tangent, to the right for the
    // second, either way when both are held. 16 pixels give 0.5, and crossing to the wrong side of
    // the tag gives a negative value that is clamped to 0.
    const LONG d = bar.tangent1 && bar.tangent2 ? std::abs(m->x - x) : bar.tangent1 ? x - m->x : m->x - x;
    const double v = std::clamp(d / 32.0, 0.0, 1.0);
    ForEachTag(g, [&](Tag s) {
      if (!s.selected()) return;
      // Without Alt both tangents of every selected tag take the value; with Alt only the grabbed
      // side changes.
      if (!alt || bar.tangent1) s.tangent1() = v;
      if (!alt || bar.tangent2) s.tangent2() = v;
    });
    KeyTag(t, false, true);
  } else if (alt) {
    // The row stretches about its end tags, which stay put.
    std::vector<Tag> row;
    ForEachTag(g, color, [&row](Tag s) { row.push_back(s); });
    const double first = row.front().position(), last = row.back().position();
    const double old = t.position(), now = std::clamp((double)(m->x - kLeft) / kW, 0.0, 1.0);
    for (Tag& s : row) {
      if (s.node == t.node) continue;
      const double p = s.position();
      // Distances scale about the end tag of their side. With ends at 0 and 1 and the grabbed tag
      // going from 0.5 to 0.6, a tag at 0.25 moves to 0.3 and one at 0.75 to 0.8. The comparisons
      // with first and last prevent a division by zero.
      if (p < old && old != first) s.position() = first + (p - first) * (now - first) / (old - first);
      else if (p > old && old != last) s.position() = last - (last - p) * (last - now) / (last - old);
    }
    t.position() = now;
    // During the drag only the grabbed tag is keyed; the flag leaves the rest of the row to the
    // gadget event at the release.
    gKeyAll = true;
    KeyTag(t, true, false);
  } else {
    // Measured from the position stored at the press and not from the last move. With origins 0.2
    // and 0.9 and the first tag dragged to 0.4, the second stops at 1; dragging back to 0.2
    // returns it to 0.9, so the limits do not wear down the spacing.
    const double delta = (double)(m->x - kLeft) / kW - t.origin();
    ForEachTag(g, [delta](Tag s) {
      if (s.selected()) s.position() = std::clamp(s.origin() + delta, 0.0, 1.0);
    });
    KeyTag(t, true, false);
  }
  // Tags may have passed each other. The grabbed Tag is used again on the next move, so this
  // relies on sorting relinking the nodes and not replacing them.
  GradientSortTags(g);
  PostChange(CHANGE_OUTLINES_ONLY);
  // Delivered at once so the edited object follows the pointer. Copying to the other selected
  // objects waits for the release.
  DispatchChanges();
  RedrawAll();
}

void BarRelease(QkHookMessage* m, bool color) {
  Bar& bar = gBars[color ? 0 : 1];
  if (!bar.pressed) return;
  bar.pressed = false;
  Gradient* g = GetEditedGradient();
  if (!g || !bar.grabbed.node) return;
  Tag t = bar.grabbed;
  // A Shift click takes a tag out of the selection only if the previous press grabbed it too.
  // Without that test, the click that adds another tag would select it on the press and drop it
  // again on the release.
  if (!bar.moved && (m->qualifier & QK_QUAL_SHIFT) && t.selected() && bar.previous.node == t.node) t.flags() &= ~1u;
  if (bar.moved) {
    // A new colour tag set the foreground on the way: its final value ends the colour drag.
    if (bar.colorSet) {
      double c[4];
      GetForegroundColor(c);
      SetForegroundMuted(c, 0);
    }
    // Turns the release into a gadget event, through which GadgetEvent does the final keying,
    // sorting and copying.
    m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
    return;
  }
  if (!color) return;
  // A plain click on a colour tag picks its colour up as the foreground. It is muted because the
  // colour comes from the tag and must not be written to the rest of the selection.
  SetForegroundMuted(t.C()->color, 0);
  if ((m->qualifier & QK_QUAL_DOUBLE) && bar.previous.node == t.node) {
    double c[4];
    GetForegroundColor(c);
    if (RunColorPickerDialog(c, PickerChannelForChannelMode(GetCurrentChannelMode()))) {
      // Still the double-click's gesture: the press recorded its step.
      JoinColorUndoStep(0);
      // Not muted, unlike the set above: the listener is what carries the picked colour into the
      // selected tags.
      SetForegroundColor(c, 0);
    }
    m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
  }
  DispatchChanges();
  RedrawAll();
}

intptr_t BarHook(QkHookMessage* m) {
  const bool color = m->item->id == EDIT_GRADIENT_COLORS;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawBar(m->item, color); break;
    case QK_MSG_PRESS: BarPress(m, color); break;
    case QK_MSG_MOVE: BarMove(m, color); break;
    case QK_MSG_RELEASE: BarRelease(m, color); break;
    case QK_MSG_LEFT: ClearCoordinatesReadout(); break;
    default: break;
  }
  return 1;
}

intptr_t RampHook(QkHookMessage* m) {
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawComposite(m->item); break;
    case QK_MSG_MOVE: Hover(m, HOVER_COMPOSITE); break;
    case QK_MSG_LEFT: ClearCoordinatesReadout(); break;
    default: break;
  }
  return 1;
}

intptr_t PreviewHook(QkHookMessage* m) {
  if (m->message == QK_MSG_DRAW || m->message == QK_MSG_REDRAW) DrawPreview(m->item);
  return 1;
}

// --- Refresh ----------------------------------------------------------------------------------

void Refresh() {
  Gradient* g = GetEditedGradient();
  // Walks the identifiers as one unbroken range from the colour bar to the last direction, so a
  // gadget added in between is enabled and disabled with the rest. The directions are disabled for
  // a radial gradient, which ignores them in the preview.
  for (LONG id = EDIT_GRADIENT_COLORS; id <= EDIT_GRADIENT_DIRECTION_315; ++id) {
    const bool on = g && (id < EDIT_GRADIENT_DIRECTION_0 || g->type != GRADIENT_RADIAL);
    Modify(id, QK_TAG_DISABLED, on ? 0 : 1);
  }
  if (g) {
    double opacity = 1;
    ForEachTag(g, false, [&opacity](Tag t) {
      // With several opacity tags selected, the last one in list order sets the slider; with none
      // it shows 100.
      if (t.selected()) opacity = t.O()->opacity;
    });
    SetGadgetStateQk(EDIT_GRADIENT_OPACITY, opacity * 100);
    // The clamp keeps one of the four type buttons down even if the stored type is out of range.
    for (LONG id = EDIT_GRADIENT_LINEAR; id <= EDIT_GRADIENT_SPIRAL; ++id)
      SetGadgetStateQk(id, id == EDIT_GRADIENT_LINEAR + std::clamp(g->type, 0, 3) ? 1 : 0);
  } else {
    SetGadgetStateQk(EDIT_GRADIENT_OPACITY, 0);
    for (LONG id = EDIT_GRADIENT_LINEAR; id <= EDIT_GRADIENT_SPIRAL; ++id) SetGadgetStateQk(id, 0);
  }
  for (LONG id : {EDIT_GRADIENT_COLORS, EDIT_GRADIENT_OPACITIES, EDIT_GRADIENT_RAMP, EDIT_GRADIENT_PREVIEW}) UpdateGadgetQk(id);
}

// The foreground colour goes to the selected colour tags.
void ApplyForeground(ULONG flags) {
  Gradient* g = GetEditedGradient();
  if (!g) return;
  // Under Edit Objects the colour set has recorded its step of every selected object with a
  // shape, gradients included: a step of our own would split the one change in two.
  Shape* edited = EditedObject();
  double c[4];
  GetForegroundColor(c);
  Tag first;
  ForEachTag(g, true, [&](Tag t) {
    if (!t.selected()) return;
    if (!first.node) first = t;
    for (int k = 0; k < 4; ++k) t.C()->color[k] = c[k];
    // Keyed also ensures that edited is not null here.
    if (Keyed(g)) {
      edited->KeyChannel(&t.C()->redChannel), edited->KeyChannel(&t.C()->greenChannel), edited->KeyChannel(&t.C()->blueChannel);
    }
  });
  // While the colour is being dragged, the timeline shows the channels of the first selected tag.
  if ((flags & CHANGE_FOREGROUND_DRAGGED) && first.node && Keyed(g))
    ShowChannels({&first.C()->redChannel, &first.C()->greenChannel, &first.C()->blueChannel});
  CopyToSelectedObjects(g, false);
  InPalette([] {
    // The opacity bar is left out, since a colour change does not affect it.
    for (LONG id : {EDIT_GRADIENT_COLORS, EDIT_GRADIENT_RAMP, EDIT_GRADIENT_PREVIEW}) UpdateGadgetQk(id);
  });
}

void Listener(ULONG flags, void*) {
  if (gMuted || PaletteUpdatesHeld()) return;
  // The foreground flags are tested first, so a change carrying one of them goes to the tags and
  // does not run the full refresh.
  if (flags & (CHANGE_FOREGROUND_SET | CHANGE_FOREGROUND_DRAGGED)) ApplyForeground(flags);
  else if (flags & kRefreshFlags) InPalette(Refresh);
}

// --- Gadget events ----------------------------------------------------------------------------

void KeyAll(Gradient* g) {
  ForEachTag(g, [](Tag t) { KeyTag(t, true, true); });
}

void GadgetEvent(QkEvent* e) {
  StopPlaybackAndTracking();
  Gradient* g = GetEditedGradient();
  if (!g) return;
  const LONG id = e->code;
  const double value = e->item ? e->item->value : e->number;
  const ULONG q = e->qualifier;
  const bool custom = id >= EDIT_GRADIENT_COLORS && id <= EDIT_GRADIENT_PREVIEW;
  static bool sliderGesture = false;
  // The bars are left out because BarPress has already recorded their step, and a second one would
  // split the gesture in two.
  if (!custom && id != EDIT_GRADIENT_OPACITY) RecordUndo();
  if (id == EDIT_GRADIENT_OPACITY) {
    // One step a slider gesture: the press records, the moves after it find sliderGesture set, and
    // the release clears it. A change arriving without a press finds it clear and records its own
    // step.
    if ((q & QK_QUAL_PRESSED) || !sliderGesture) RecordUndo();
    sliderGesture = !(q & QK_QUAL_RELEASED);
  }
  bool aim = false;
  switch (id) {
    case EDIT_GRADIENT_COLORS:
    case EDIT_GRADIENT_OPACITIES:
      // From the bars only the event that ends a gesture is handled; BarMove has already shown the
      // rest.
      if (!(q & QK_QUAL_RELEASED)) return;
      ForEachTag(g, [](Tag t) {
        if (gKeyAll || t.selected()) KeyTag(t, true, true);
      });
      PostChange(CHANGE_OBJECT_DATA);
      break;
    case EDIT_GRADIENT_OPACITY:
      ForEachTag(g, false, [&](Tag t) {
        if (!t.selected()) return;
        t.O()->opacity = std::clamp(value / 100, 0.0, 1.0);
        // The value follows the slider live, but a key is set just once, at the release.
        if ((q & QK_QUAL_RELEASED) && EditedObject() && g != &CurrentGradient) {
          EditedObject()->KeyChannel(&t.O()->opacityChannel);
        }
      });
      break;
    case EDIT_GRADIENT_DELETE:
      ForEachTag(g, [](Tag t) {
        if (!t.selected()) return;
        // Unlinked before it is freed, so the list does not point at a dead node.
        Remove(t.node);
        if (t.color) GradientFreeColorTag(t.C());
        else GradientFreeOpacityTag(t.O());
      });
      // The bars may still hold tags that were just freed, and a later press or release would
      // compare or use them.
      for (Bar& b : gBars) b = Bar{};
      PostChange(CHANGE_OBJECT_DATA);
      break;
    case EDIT_GRADIENT_MIRROR:
      // A tag at 0.2 goes to 0.8, which reverses the order of each row, hence the sort before
      // keying.
      ForEachTag(g, [](Tag t) { t.position() = 1 - t.position(); });
      GradientSortTags(g);
      KeyAll(g);
      break;
    case EDIT_GRADIENT_SPACE:
      for (bool color : {true, false}) {
        std::vector<Tag> row;
        ForEachTag(g, color, [&row](Tag t) { row.push_back(t); });
        // A row with fewer than two tags has no interval to divide, and a single one would make
        // the divisor zero.
        if (row.size() < 2) continue;
        // The end tags stay where they are: 0.1, 0.2 and 0.9 give a step of 0.4 and become 0.1,
        // 0.5 and 0.9.
        const double first = row.front().position(), step = (row.back().position() - first) / (double)(row.size() - 1);
        for (size_t i = 0; i < row.size(); ++i) row[i].position() = first + step * (double)i;
      }
      KeyAll(g);
      break;
    case EDIT_GRADIENT_CLEAR:
      ForEachTag(g, [](Tag t) {
        Remove(t.node);
        if (t.color) GradientFreeColorTag(t.C());
        else GradientFreeOpacityTag(t.O());
      });
      for (Bar& b : gBars) b = Bar{};
      PostChange(CHANGE_OBJECT_DATA);
      break;
    default:
      if (id >= EDIT_GRADIENT_LINEAR && id <= EDIT_GRADIENT_SPIRAL) {
        if (value == 0) return;
        g->type = id - EDIT_GRADIENT_LINEAR;
        aim = true;
        // The direction buttons depend on the type, so their enabled state is set anew.
        InPalette(Refresh);
      } else if (id >= EDIT_GRADIENT_DIRECTION_0 && id <= EDIT_GRADIENT_DIRECTION_315) {
        // The direction identifiers follow each other in steps of 45 degrees, so the fourth one,
        // offset 3, gives 135.
        g->direction = (id - EDIT_GRADIENT_DIRECTION_0) * 45;
        aim = true;
      } else {
        return;
      }
      break;
  }
  Changed(g, aim);
  DispatchChanges();
}

intptr_t EditGradientCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      // The check keeps a palette that is shown again from registering a second listener.
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, 0);
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(gListener);
      gListener = nullptr;
      for (Bar& b : gBars) b = Bar{};
      break;
    case QK_EV_GADGET: GadgetEvent(e); break;
    case QK_EV_STOP:
      // The release that ends a gesture elsewhere: unless Shift is held the selection goes.
      if (!(e->qualifier & QK_QUAL_SHIFT))
        if (Gradient* g = GetEditedGradient()) DeselectAll(g), RedrawAll();
      break;
    default: break;
  }
  return 0;
}

// --- The direction pad ------------------------------------------------------------------------
// Straight arrows are image buttons along the preview's sides; the diagonal ones are L-shaped
// buttons in the corners, whose inner notch next to the preview takes no presses.

constexpr double kPi = 3.14159265358979323846;

double Radians(LONG index) { return index * 45 * kPi / 180; }

bool IsCorner(LONG index) { return index & 1; }

// The notch of a corner: towards the preview, which lies opposite the arrow.
bool InNotch(LONG index, LONG x, LONG y) {
  // For index 1, 45 degrees, cosine and sine are both positive, so the notch is at the bottom
  // left: that button sits above and to the right of the preview. Index 5 is its mirror image,
  // with the notch at the top right.
  const double a = Radians(index);
  const bool notchLeft = std::cos(a) > 0, notchBottom = std::sin(a) > 0;
  const bool inX = notchLeft ? x < EDIT_GRADIENT_PAD_NOTCH : x >= EDIT_GRADIENT_PAD_ARM - EDIT_GRADIENT_PAD_NOTCH;
  const bool inY = notchBottom ? y >= EDIT_GRADIENT_PAD_ARM - EDIT_GRADIENT_PAD_NOTCH : y < EDIT_GRADIENT_PAD_NOTCH;
  return inX && inY;
}

QkNativeBitmap* DrawPadPicture(LONG index, ButtonLook look) {
  // The buttons above and below the preview are as wide as it is, those at its sides as tall, so
  // the ring closes around it. The corners are squares with the notch cut out.
  const bool corner = IsCorner(index), across = index == 2 || index == 6;
  const LONG w = corner || !across ? EDIT_GRADIENT_PAD_ARM : kPreview;
  const LONG h = corner || across ? EDIT_GRADIENT_PAD_ARM : kPreview;
  const ButtonPicture p(w, h, look, corner ? InNotch : nullptr, index);
  // The arrow: a shaft through the middle of the face (of the L's outer square for a corner).
  const double a = Radians(index), dx = std::cos(a), dy = -std::sin(a);
  // In a corner the arrow is shifted outwards from the middle, away from the notch, so that it
  // sits on the solid part of the L. The sine was negated above because y grows downwards.
  const double cx = w / 2.0 + (corner ? dx * 2.5 : 0), cy = h / 2.0 + (corner ? dy * 2.5 : 0);
  const double half = corner ? 4 : 6, tipX = cx + dx * half, tipY = cy + dy * half;
  p.Stroke(cx - dx * half, cy - dy * half, tipX, tipY);
  p.Head(tipX, tipY, dx, dy);
  return p.bitmap;
}

// The tag buttons' pictures: a minus (delete), a double arrow (mirror), a ruler (space evenly).
QkNativeBitmap* DrawToolPicture(LONG id, ButtonLook look) {
  const ButtonPicture p(EDIT_GRADIENT_TOOL_WIDTH, EDIT_GRADIENT_TOOL_HEIGHT, look);
  const double cy = EDIT_GRADIENT_TOOL_HEIGHT / 2.0 - 0.5, w = EDIT_GRADIENT_TOOL_WIDTH;
  switch (id) {
    case EDIT_GRADIENT_DELETE: p.Stroke(7, cy, w - 8, cy); break;
    case EDIT_GRADIENT_MIRROR:
      p.Stroke(5, cy, w - 6, cy);
      p.Head(5, cy, -1, 0), p.Head(w - 6, cy, 1, 0);
      break;
    default:
      p.Stroke(4, cy + 3, w - 5, cy + 3);
      for (LONG i = 0; i < 5; ++i) {
        const double x = 4 + i * (w - 9) / 4;
        p.Stroke(x, cy + 3, x, i % 2 ? cy : cy - 3);
      }
      break;
  }
  return p.bitmap;
}

// Made once for the run, as the other palettes' pictures are.
QkNativeBitmap* PadPicture(LONG index, ButtonLook look) {
  static QkNativeBitmap* pictures[8][LOOK_COUNT] = {};
  static bool made[8][LOOK_COUNT] = {};
  // made is kept apart from the picture so that a drawing that gave null is not tried again on
  // every redraw.
  if (!made[index][look]) made[index][look] = true, pictures[index][look] = DrawPadPicture(index, look);
  return pictures[index][look];
}
QkNativeBitmap* ToolPicture(LONG id, ButtonLook look) {
  static QkNativeBitmap* pictures[3][LOOK_COUNT] = {};
  static bool made[3][LOOK_COUNT] = {};
  // Relies on the identifiers for delete, mirror and space following each other in that order;
  // another tool button needs a longer array.
  const LONG i = id - EDIT_GRADIENT_DELETE;
  if (!made[i][look]) made[i][look] = true, pictures[i][look] = DrawToolPicture(id, look);
  return pictures[i][look];
}

// The type pictures: a small gradient of each type, shaded dark to light.
QkNativeBitmap* DrawTypePicture(LONG type, ButtonLook look) {
  const ButtonPicture p(EDIT_GRADIENT_TYPE_WIDTH, EDIT_GRADIENT_TYPE_HEIGHT, look);
  const double aspect = (EDIT_GRADIENT_TYPE_WIDTH - 7.0) / (EDIT_GRADIENT_TYPE_HEIGHT - 7.0);
  p.Shade(3, [type, aspect](double u, double v) {
    // Distances are in units of half the height, so r is 1 at the middle of the top edge and
    // equals aspect at the middle of the side edges. Dividing by aspect makes the radial picture
    // reach its light end there.
    const double dx = (u - 0.5) * aspect, dy = v - 0.5, r = std::sqrt(dx * dx + dy * dy) / 0.5;
    // The angle is mapped from -pi to pi onto 0 to 1, so pointing right gives 0.5.
    const double turn = (std::atan2(-dy, dx) + kPi) / (2 * kPi);
    switch (type) {
      case GRADIENT_RADIAL: return r / aspect;
      case GRADIENT_ANGULAR: return turn;
      case GRADIENT_SPIRAL: return std::fmod(turn + r * 0.5, 1.0);
      default: return u;
    }
  });
  return p.bitmap;
}

QkNativeBitmap* TypePicture(LONG type, ButtonLook look) {
  static QkNativeBitmap* pictures[4][LOOK_COUNT] = {};
  static bool made[4][LOOK_COUNT] = {};
  if (!made[type][look]) made[type][look] = true, pictures[type][look] = DrawTypePicture(type, look);
  return pictures[type][look];
}

QkItem* AddToolButton(LONG id, LONG position, LONG reference) {
  return AddDrawnButton(id, QK_GK_IMAGE_BUTTON, position, reference, [id](ButtonLook look, bool) { return ToolPicture(id, look); });
}

struct PadPress {
  // Zero means that no corner is held. The moves and the release of a gesture that began elsewhere
  // do not match the item's identifier and are ignored.
  LONG id = 0;
  bool inside = false;
} gPad;

void DrawCorner(QkItem* item) {
  const LONG index = item->id - EDIT_GRADIENT_DIRECTION_0;
  const ButtonLook look = item->disabled ? LOOK_DISABLED : gPad.id == item->id && gPad.inside ? LOOK_PRESSED : LOOK_NORMAL;
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (QkNativeBitmap* picture = PadPicture(index, look)) DrawBitmapQk(info, picture, 0, 0);
  DrawEndQk(info);
}

bool OnCorner(QkItem* item, LONG x, LONG y) {
  return x >= 0 && y >= 0 && x < item->width && y < item->height && !InNotch(item->id - EDIT_GRADIENT_DIRECTION_0, x, y);
}

intptr_t CornerHook(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE: DrawCorner(item); break;
    case QK_MSG_PRESS:
      if (item->disabled || !OnCorner(item, m->x, m->y)) break;
      gPad = PadPress{item->id, true};
      DrawCorner(item);
      break;
    case QK_MSG_MOVE:
      // Redraws only when the pointer crosses the edge of the L, so the button pops up outside and
      // goes down again on return.
      if (gPad.id != item->id || gPad.inside == OnCorner(item, m->x, m->y)) break;
      gPad.inside = !gPad.inside;
      DrawCorner(item);
      break;
    case QK_MSG_RELEASE: {
      if (gPad.id != item->id) break;
      const bool chosen = gPad.inside && !item->disabled && OnCorner(item, m->x, m->y);
      // Cleared before drawing, so the button is painted in its normal look.
      gPad = PadPress{};
      DrawCorner(item);
      if (chosen) m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
      break;
    }
    default: break;
  }
  return 1;
}

// --- Building ---------------------------------------------------------------------------------

QkItem* AddCustom(LONG id, LONG position, LONG reference, LONG width, LONG height, QkHook hook) {
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width}, {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(hook)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void Build() {
  InitPaletteQk();
  InitGroupQk();
  AddCustom(EDIT_GRADIENT_COLORS, QK_POS_FIRST, 0, EDIT_GRADIENT_BAR_WIDTH, EDIT_GRADIENT_BAR_HEIGHT, BarHook);
  AddCustom(EDIT_GRADIENT_OPACITIES, QK_POS_BELOW, EDIT_GRADIENT_COLORS, EDIT_GRADIENT_BAR_WIDTH, EDIT_GRADIENT_BAR_HEIGHT,
            BarHook);
  AddCustom(EDIT_GRADIENT_RAMP, QK_POS_BELOW, EDIT_GRADIENT_OPACITIES, EDIT_GRADIENT_BAR_WIDTH, 32, RampHook);
  EndGroupQk(GROUP_BARS, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddToolButton(EDIT_GRADIENT_DELETE, QK_POS_FIRST, 0);
  AddToolButton(EDIT_GRADIENT_MIRROR, QK_POS_RIGHT_OF, EDIT_GRADIENT_DELETE);
  AddToolButton(EDIT_GRADIENT_SPACE, QK_POS_RIGHT_OF, EDIT_GRADIENT_MIRROR);
  AddGadgetQk(EDIT_GRADIENT_CLEAR, QK_POS_RIGHT_OF, EDIT_GRADIENT_SPACE, QK_GK_BUTTON, 3,
              PalettesText(STR_EDIT_GRADIENT_CLEAR), nullptr);
  const TagItem opacity[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 100}, {QK_TAG_WIDTH, 140}, {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(EDIT_GRADIENT_OPACITY, QK_POS_BELOW, EDIT_GRADIENT_DELETE, QK_GK_SLIDER, 3,
                                 PalettesText(STR_OPACITY), opacity))
    GetGadgetDisplayQk(item)->unit = '%';
  EndGroupQk(GROUP_BUTTONS, QK_POS_BELOW, GROUP_BARS, nullptr, nullptr);
  InitGroupQk();
  // The types: exclusive picture toggles, the chosen one held down.
  for (LONG i = 0; i < 4; ++i)
    AddDrawnButton(EDIT_GRADIENT_LINEAR + i, QK_GK_TOGGLE, i ? QK_POS_BELOW : QK_POS_FIRST,
                   i ? EDIT_GRADIENT_LINEAR + i - 1 : 0,
                   [i](ButtonLook look, bool) { return TypePicture(i, look); });
  EndGroupQk(GROUP_TYPES, QK_POS_RIGHT_OF, GROUP_BUTTONS, nullptr, nullptr);
  InitGroupQk();
  // The pad: the arrows around the preview, 0 degrees pointing right, counter-clockwise.
  auto pad = [](LONG index, LONG position, LONG reference) {
    // Corners need the hook that ignores their notch; the straight arrows can be ordinary image
    // buttons.
    const LONG id = EDIT_GRADIENT_DIRECTION_0 + index;
    if (IsCorner(index)) return AddCustom(id, position, reference, EDIT_GRADIENT_PAD_ARM, EDIT_GRADIENT_PAD_ARM, CornerHook);
    return AddDrawnButton(id, QK_GK_IMAGE_BUTTON, position, reference,
                          [index](ButtonLook look, bool) { return PadPicture(index, look); });
  };
  const LONG d0 = EDIT_GRADIENT_DIRECTION_0;
  // Added row by row, 3 2 1, then 4, the preview and 0, then 5 6 7, so that each one is placed
  // against a gadget that already exists.
  pad(3, QK_POS_FIRST, 0);
  pad(2, QK_POS_RIGHT_OF, d0 + 3);
  pad(1, QK_POS_RIGHT_OF, d0 + 2);
  pad(4, QK_POS_BELOW, d0 + 3);
  AddCustom(EDIT_GRADIENT_PREVIEW, QK_POS_RIGHT_OF, d0 + 4, kPreview, kPreview, PreviewHook);
  pad(0, QK_POS_RIGHT_OF, EDIT_GRADIENT_PREVIEW);
  pad(5, QK_POS_BELOW, d0 + 4);
  pad(6, QK_POS_RIGHT_OF, d0 + 5);
  pad(7, QK_POS_RIGHT_OF, d0 + 6);
  EndGroupQk(GROUP_PAD, QK_POS_RIGHT_OF, GROUP_TYPES, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&EditGradientCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_EDIT_GRADIENT, PalettesText(STR_EDIT_GRADIENT_TITLE), end)) return;
  SetItemExclusionRangeQk(EDIT_GRADIENT_LINEAR, EDIT_GRADIENT_SPIRAL);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  SetGadgetStateQk(EDIT_GRADIENT_OPACITY, 100);
  // Run last, once the gadgets exist and this palette is current, since Refresh sets them without
  // switching palettes itself.
  Refresh();
}

}  // namespace

void RedrawEditGradientPalette() { RedrawAll(); }

Gradient* GetEditedGradient() {
  // An edited shape decides alone: if it is painted with something other than a gradient the
  // result is null, with no fallback to CurrentGradient.
  if (Shape* s = EditedShape(true)) return s->paintSource == PAINT_GRADIENT ? s->gradient : nullptr;
  return PaintSource == PAINT_GRADIENT ? &CurrentGradient : nullptr;
}

// A cubic that gives 0 at t = 0 and 1 at t = 1 whatever the tangents, so neighbouring blends meet
// at their tags. With both tangents 0 it is plain t. At t = 0.5, t2 = 1 alone gives 0.125 and t1 =
// 1 alone gives 0.875.
double GradientBlendWeight(double t2, double t1, double t) {
  const double a = t2 + t1, b = -3 * t1, c = 1 - t2 + 2 * t1;
  return ((a * t + b) * t + c) * t;
}

void GradientDisplayRamps(const Gradient* g, const double foreground[3], LONG width, double (*color)[3], double* opacity) {
  for (LONG x = 0; x < width; ++x) {
    // The defaults go in first, so a row without tags shows the foreground or full opacity.
    for (int k = 0; k < 3; ++k) color[x][k] = foreground[k];
    opacity[x] = 1;
  }
  if (!g) return;
  // Position 1 would fall one past the end; with a width of 256 it is clamped to 255.
  auto pixel = [width](double position) { return std::clamp((LONG)std::trunc(position * width), (LONG)0, width - 1); };
  // Each row: its first tag's value to the left, the blends between, the last one's after.
  auto row = [&](const List* list, bool isColor) {
    if (!list->lh_TailPred || IsListEmpty(list)) return;
    std::vector<const Node*> tags;
    for (const Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ) tags.push_back(n);
    auto pos = [isColor](const Node* n) {
      return isColor ? reinterpret_cast<const GradientColorTag*>(n)->position : reinterpret_cast<const GradientOpacityTag*>(n)->position;
    };
    auto t1 = [isColor](const Node* n) {
      return isColor ? reinterpret_cast<const GradientColorTag*>(n)->tangent1 : reinterpret_cast<const GradientOpacityTag*>(n)->tangent1;
    };
    auto t2 = [isColor](const Node* n) {
      return isColor ? reinterpret_cast<const GradientColorTag*>(n)->tangent2 : reinterpret_cast<const GradientOpacityTag*>(n)->tangent2;
    };
    // w is the share of the right tag. The fills beyond the end tags pass the same tag twice with
    // weight 0, which gives its plain value.
    auto set = [&](LONG x, const Node* left, const Node* right, double w) {
      if (isColor) {
        const auto* l = reinterpret_cast<const GradientColorTag*>(left);
        const auto* r = reinterpret_cast<const GradientColorTag*>(right);
        for (int k = 0; k < 3; ++k) color[x][k] = w * r->color[k] + (1 - w) * l->color[k];
      } else {
        const auto* l = reinterpret_cast<const GradientOpacityTag*>(left);
        const auto* r = reinterpret_cast<const GradientOpacityTag*>(right);
        opacity[x] = w * r->opacity + (1 - w) * l->opacity;
      }
    };
    const LONG firstX = pixel(pos(tags.front())), lastX = pixel(pos(tags.back()));
    for (LONG x = 0; x <= firstX; ++x) set(x, tags.front(), tags.front(), 0);
    for (size_t i = 0; i + 1 < tags.size(); ++i) {
      const LONG a = pixel(pos(tags[i])), b = pixel(pos(tags[i + 1]));
      const LONG span = b - a;
      // With a width of 256, tags at 0.25 and 0.75 give a = 64 and b = 192, so x = 128 is blended
      // at 0.5. Two tags in the same column have a span of 0 and are skipped, which also avoids
      // the division by zero.
      for (LONG x = a; x <= b && span > 0; ++x) set(x, tags[i], tags[i + 1], GradientBlendWeight(t2(tags[i]), t1(tags[i + 1]), (double)(x - a) / span));
    }
    for (LONG x = lastX; x < width; ++x) set(x, tags.back(), tags.back(), 0);
  };
  row(&g->colorTags, true);
  row(&g->opacityTags, false);
}

void OpenEditGradientPalette() {
  // Building makes the new palette the current one, so the caller's palette is remembered here and
  // restored at the end.
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(PALETTE_EDIT_GRADIENT)) ActivatePaletteQk(open, 1);
  else Build();
  SetCurrentPaletteObjQk(saved);
}
