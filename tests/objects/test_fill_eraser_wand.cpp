// The fill, eraser and wand shapes through the compositor: what each paints (or selects) at
// every frame of its channels, their hit tests, and their SHAP bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>

#include "engine/brushset.h"
#include "engine/dropshadow.h"
#include "engine/masks.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/object_services.h"
#include "support/paint_scene.h"
#include "body_files.h"

using namespace paintscene;

namespace {

constexpr LONG FULL = 65535;

// Shared by the fill, eraser and wand tests: it edits the background that renders start from,
// reads the selection mask and creates wands. It also puts the global object services back after
// each test.
class Kinds : public PaintScene {
 protected:
  void TearDown() override {
    // Some tests put their own functions into this global table; the copy was taken when the
    // fixture was built, before the test body ran.
    ObjectServices = savedObjectServices;
    PaintScene::TearDown();
  }
  Px Red() const { return Px{255, 255, 0, 0}; }
  UBYTE M(LONG x, LONG y) const {
    const QkBitmap* m = doc->activeMask ? doc->activeMask->mask : nullptr;
    return m ? m->base[(size_t)y * m->rowBytes + x] : 0;
  }
  // The frame's background (what every render starts from), pixel by pixel.
  void SetBackground(LONG x, LONG y, Px p) {
    // A pixel is 4 bytes, alpha first and then red, green and blue, the order of Px.
    UBYTE* q = doc->currentFrameBuffer->background->base + (size_t)y * doc->currentFrameBuffer->background->rowBytes + x * 4;
    q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
  }
  Px Background(LONG x, LONG y) const { return At(doc->currentFrameBuffer->background, x, y); }
  WandShape* Wand(double x, double y, double tolerance, ULONG flags = 0, bool selection = false) {
    ObjectNode* node = CreateObjectNode(selection ? "Magic Wand" : "Flood Fill", 1, 1);
    // One shape serves both tools: with this flag the wand writes its region to the selection
    // mask, without it the region is painted.
    if (selection) node->flags |= OBJECT_SELECTION;
    auto* w = new WandShape(node, flags);
    w->gestureX = x, w->gestureY = y;
    // The seed is set before the tolerance and the refresh, so the object is complete when it is
    // first refreshed.
    w->SetSeedPoint(x, y);
    w->SetTolerance(tolerance);
    RefreshObjectNode(node, 0);
    return w;
  }
  ObjectServiceCalls savedObjectServices = ObjectServices;
};

// --- Fill ---------------------------------------------------------------------------------

TEST_F(Kinds, AFillPaintsTheFrameOrTheSelectionsRectangleAtEveryRender) {
  // Set before the object is created, so that the fill keeps it as its own opacity.
  PaintOpacity = 0.5;
  ASSERT_EQ(CreateFillObject(), 1);
  auto* fill = static_cast<FillShape*>(ShapeOf(doc->currentObject));
  EXPECT_STREQ(doc->currentObject->name, "Fill");
  const Px half = Over(Grey(), 1, 0, 0, 0.5);
  for (LONG y : {0L, 20L, 47L})
    for (LONG x : {0L, 33L, 63L}) EXPECT_EQ(At(Frame(), x, y), half) << x << "," << y;
  // Without a selection the box is the whole frame of 64 x 48, with its centre at x = 32.
  EXPECT_EQ(fill->boxWidth, 64);
  EXPECT_EQ(fill->positionX, 32);
  EXPECT_EQ(fill->isNew, 0);
  // A fill has nothing to move or turn, so these two groups are kept out of the object's channel
  // tree.
  EXPECT_FALSE(IsChannelInTree(&doc->currentObject->channels->children, &fill->transformGroup));
  EXPECT_FALSE(IsChannelInTree(&doc->currentObject->channels->children, &fill->pivotGroup));
  EXPECT_EQ(fill->HitTest(10, 10), 0);
  EXPECT_EQ(DropShadowCreateChannels(fill), 0) << "a fill takes no drop shadow";
  // Returns 1, for finished, though there is no shadow to draw.
  EXPECT_EQ(fill->RenderShadow(NO_BUDGET), 1);
  GoToTime(1);
  // The later frame starts from the background again. Painted over the earlier result, two layers
  // at half opacity would cover 0.75.
  EXPECT_EQ(At(Frame(), 20, 20), half);
}

TEST_F(Kinds, WithASelectionOnlyItsPixelsChangeAndAnEmptyOnePaintsNothing) {
  ObjectNode* node = CreateObjectNode("Fill", 1, 1);
  auto* fill = new FillShape(node, 0);
  // Creates the active mask that the next line uses, with nothing selected in it.
  ASSERT_EQ(SelectionBegin(), 1);
  QkBitmap* m = doc->activeMask->mask;
  // Having nothing to paint counts as finished, not as a failure.
  EXPECT_EQ(fill->Render(NO_BUDGET, 0), 1);
  EXPECT_EQ(At(Frame(), 10, 10), Grey()) << "an empty selection paints nothing";
  // Pixels 20 to 24 are fully selected and 25 to 29 at 102 of 255, which is 0.4 of the fill's
  // opacity.
  for (LONG x = 20; x < 30; ++x) m->base[(size_t)12 * m->rowBytes + x] = x < 25 ? 255 : 102;
  fill->Render(NO_BUDGET, 0);
  EXPECT_EQ(fill->boxX, 20);
  EXPECT_EQ(fill->boxHeight, 1) << "one row: one part";
  EXPECT_EQ(At(Frame(), 22, 12), Red());
  EXPECT_EQ(At(Frame(), 27, 12), Over(Grey(), 1, 0, 0, 102 / 255.0));
  EXPECT_EQ(At(Frame(), 22, 13), Grey());
  EXPECT_EQ(At(Frame(), 19, 12), Grey());
  // Another selection: the next render takes its rectangle.
  for (LONG x = 0; x < 64; ++x) m->base[(size_t)12 * m->rowBytes + x] = 0;
  m->base[(size_t)40 * m->rowBytes + 50] = 255;
  // Render is called directly here and paints onto the frame as it is, so the first fill is wiped
  // out before the second.
  FillFrameBackground();
  fill->Render(NO_BUDGET, 0);
  // The box follows the one selected pixel; nothing of the earlier rectangle is kept.
  EXPECT_EQ(fill->boxX, 50);
  EXPECT_EQ(fill->boxY, 40);
  EXPECT_EQ(At(Frame(), 50, 40), Red());
  EXPECT_EQ(At(Frame(), 22, 12), Grey());
}

TEST_F(Kinds, TheFillsBodyIsTheCommonOne) {
  ObjectNode* node = CreateObjectNode("Fill", 1, 1);
  auto* fill = new FillShape(node, 0);
  // Rendering gives the fill its box, which is the reference size of 64 checked after reading.
  fill->Render(NO_BUDGET, 0);
  RefreshObjectNode(node, 1);
  const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "f.body", [&](QkFileInfo* f) { return fill->Write(f); });
  ObjectNode* other = CreateObjectNode("read", 0, 1);
  FillShape* r = nullptr;
  ASSERT_EQ(bodyfiles::ReadFile(home, "f.body", CurrentProjectVersion, [&](QkFileInfo* f) {
              LONG flags = 0;
              ReadLongBE(f, &flags);
              // The first word has been read by now and goes to the constructor; Read takes the
              // rest of the body.
              r = new FillShape(other, (ULONG)flags);
              return r->Read(f);
            }),
            1);
  EXPECT_EQ(r->flags, fill->flags);
  EXPECT_EQ(r->referenceWidth, 64);
  // Writing the shape just read has to give the same bytes, which also covers fields not compared
  // one by one.
  EXPECT_EQ(bodyfiles::WriteBytes(home, "again.body", [&](QkFileInfo* f) { return r->Write(f); }), bytes);
}

// --- Eraser -------------------------------------------------------------------------------

class Erasers : public Kinds {
 protected:
  EraserShape* Erase(const std::vector<std::pair<double, double>>& points, LONG mode, ULONG flags = 0x100001 & ~SHAPE_ANTIALIAS) {
    ResetDirtyRects();
    ClearBuffers();
    ResetBrushDabPosition();
    ObjectNode* node = CreateObjectNode("Eraser", 1, 1);
    auto* e = new EraserShape(node, flags);
    // The mode comes before the first point, so the whole stroke is made under it.
    e->SetMode(mode);
    for (auto [x, y] : points) EXPECT_EQ(e->AddPoint(x, y, FULL, nullptr), 1);
    // Only a lone point, a click, gets an explicit render here.
    if (points.size() == 1) e->Render(NO_BUDGET, 0);
    e->Rebuild();
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    return e;
  }
};

TEST_F(Erasers, ModeZeroPaintsTheBackColorWhateverTheForegroundIs) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  // Blue behind and red in front, so the colour of the result tells which of the two the eraser
  // used.
  BackgroundColor = {0, 0, 1, 1};
  ForegroundColor = {1, 0, 0, 1};
  SetDrawMode(18);  // the user's Multiply: the eraser paints with its own mode
  DrawModeStrength = 0.3;
  EraserShape* e = Erase({{10, 10}, {20, 10}}, ERASER_PAINT);
  // Full blue: the colour is neither multiplied nor weakened to 0.3, as the user's current
  // settings would have it.
  const Px blue{255, 0, 0, 255};
  EXPECT_EQ(At(Frame(), 15, 10), blue);
  EXPECT_EQ(DrawModeStrength, 0.3) << "the user's strength stays";
  EXPECT_EQ(CurrentDrawMode, 18);
  GoToTime(2);
  EXPECT_EQ(At(Frame(), 15, 10), blue) << "rendered again from its own settings";
  // From here the eraser no longer uses its own stored colour. The foreground changes to green,
  // which neither colour seen so far could be mistaken for.
  e->keptSettings = KEEP_BACKCOLOR;
  ForegroundColor = {0, 1, 0, 1};
  FillFrameBackground();
  e->Render(NO_BUDGET, 0);
  EXPECT_EQ(At(Frame(), 15, 10), (Px{255, 0, 255, 0})) << "kept: the current foreground colour";
  // In paint mode the colour is in use, so its channel group is not locked.
  EXPECT_FALSE(e->backGroup.flags & CHANNEL_LOCKED);
}

TEST_F(Erasers, EraseClearsTheAlphaAndRevertBringsTheBackgroundBack) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  EraserShape* erase = Erase({{10, 10}, {20, 10}}, ERASER_ERASE);
  // Erasing changes the alpha byte alone, so the three colour bytes still hold the grey.
  EXPECT_EQ(At(Frame(), 15, 10), (Px{0, greyLevel, greyLevel, greyLevel})) << "the colour stays, alpha 0";
  EXPECT_TRUE(erase->backGroup.flags & CHANNEL_LOCKED) << "the BackColor is not used: hidden";
  // Removed before the second half, or it would go on erasing at each render.
  FreeObjectNode(erase->object);
  // Paint over the frame, then revert part of it.
  ForegroundColor = {1, 0, 0, 1};
  ObjectNode* fillNode = CreateObjectNode("Fill", 0, 1);
  // The shape attaches itself to the node, so no pointer to it is kept.
  new FillShape(fillNode, 0);
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 30, 30), Red());
  EraserShape* revert = Erase({{25, 30}, {40, 30}}, ERASER_REVERT);
  GoToTime(1);
  EXPECT_EQ(At(Frame(), 30, 30), Background(30, 30));
  // The stroke runs along y = 30 with a brush 4 pixels high, so row 20 keeps the fill's red.
  EXPECT_EQ(At(Frame(), 30, 20), Red());
  revert->SetMode(ERASER_PAINT);
  // The lock follows each change of mode: back to painting, the colour is shown again.
  EXPECT_FALSE(revert->backGroup.flags & CHANNEL_LOCKED);
}

TEST_F(Erasers, PressureDrivesOnlySizeAndOpacityAndNoShadowIsDrawn) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  EraserShape* e = Erase({{10, 30}}, ERASER_PAINT,
                         SHAPE_PRESSURE_SIZE | SHAPE_PRESSURE_OPACITY | SHAPE_PRESSURE_STRENGTH | SHAPE_PRESSURE_COLOR);
  PaintStateSnapshot saved;
  // Installing the eraser's settings overwrites the global paint state, so it is saved around the
  // check.
  SavePaintState(&saved);
  e->InstallEraserSettings();
  // All four pressure flags were given to the eraser, but only the bits for size and opacity come
  // through; strength stays at 1.0 whatever the pressure.
  EXPECT_EQ(PressureFlags, 8u | 2u);
  EXPECT_EQ(DrawModeStrength, 1.0);
  RestorePaintState(&saved);
  PressureFlags = 0;
  EXPECT_EQ(DropShadowCreateChannels(e), 0) << "an eraser takes no drop shadow";
  // Even with the object's shadow switched on, RenderShadow reports that it is finished and leaves
  // the frame as it was.
  e->object->flags |= OBJECT_SHADOW_ON;
  const std::vector<UBYTE> before = Bytes(Frame());
  EXPECT_EQ(e->RenderShadow(NO_BUDGET), 1);
  EXPECT_EQ(Bytes(Frame()), before);
  // A click paints one dab and is hit inside its box.
  EXPECT_NE(At(Frame(), 9, 29), Grey());
  EXPECT_EQ(e->HitTest(10, 30), 1);
  EXPECT_EQ(e->HitTest(20, 30), 0);
}

// A project opened without a pen has no pressure buffer; an eraser whose opacity follows the
// pressure still paints each point with its own pressure there.
TEST_F(Erasers, PressureDrivesTheOpacityAlsoWithoutAPressureBuffer) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  BackgroundColor = {0, 0, 1, 1};
  const Px bg = At(Frame(), 20, 10);
  ObjectNode* node = CreateObjectNode("Eraser", 1, 1);
  auto* e = new EraserShape(node, SHAPE_PRESSURE_OPACITY | SHAPE_TRANSFORM_BRUSH);
  e->SetMode(ERASER_PAINT);
  // Half of 65535, the same at both points, so the pressure is constant along the segment.
  for (double x : {10.0, 30.0}) EXPECT_EQ(e->AddPoint(x, 10, 32768, nullptr), 1);
  e->Rebuild();
  RefreshObjectNode(node, 1);
  // The pressure is first cut to a byte: 255 * 32768 / 65535 = 127.5 becomes 127, which makes p
  // about 0.498.
  const double p = std::trunc(255.0 * 32768 / 65535) / 255.0;
  // The first round sets the standard with the buffer in place; the second frees it and must give
  // the same colour.
  for (bool buffer : {true, false}) {
    SCOPED_TRACE(buffer ? "with the buffer" : "without it");
    if (!buffer) {
      FreeBitmapQk(doc->pressureBuffer);
      // Set to null after freeing, so that the document does not hold on to the freed bitmap.
      doc->pressureBuffer = nullptr;
    }
    RenderInFull(doc, 0);
    // The dabs are one pixel apart and 4 wide, so four of them cover the pixel. Each leaves 1 - p
    // of what is below, which gives a coverage of 1 - 0.502^4, about 0.94.
    const Px got = At(Frame(), 20, 10), want = Over(bg, 0, 0, 1, 1 - (1 - p) * (1 - p) * (1 - p) * (1 - p));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << "four half-pressed dabs over it, channel " << i;
    EXPECT_NE(got, Over(bg, 0, 0, 1, 1)) << "less than full";
  }
}

TEST_F(Erasers, TheBodyHoldsTheModeSinceVersionTwoPointTwo) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  EraserShape* e = Erase({{10, 10}, {22, 17}}, ERASER_REVERT);
  const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "e.body", [&](QkFileInfo* f) { return e->Write(f); });
  // Reads a body as a project of version v would, into an object of its own, so that one file
  // format can be compared with another.
  auto read = [&](ProjectVersion v, const char* file) {
    ObjectNode* node = CreateObjectNode("read", 0, 1);
    EraserShape* r = nullptr;
    EXPECT_EQ(bodyfiles::ReadFile(home, file, v, [&](QkFileInfo* f) {
                LONG flags = 0;
                ReadLongBE(f, &flags);
                r = new EraserShape(node, (ULONG)flags);
                return r->Read(f);
              }),
              1);
    return r;
  };
  EraserShape* r = read(CurrentProjectVersion, "e.body");
  EXPECT_EQ(r->mode, ERASER_REVERT);
  ASSERT_EQ(r->pointCount, 2);
  // The points come back bit for bit, coordinates and pressure alike.
  EXPECT_EQ(memcmp(r->points, e->points, 2 * sizeof(StrokePoint)), 0);
  EXPECT_EQ(bodyfiles::WriteBytes(home, "again.body", [&](QkFileInfo* f) { return r->Write(f); }), bytes);
  // Version 2.1: the common body of that version (no channel mode, pixel aspect, shadow or
  // effects; the clone record's old form), then no mode before the count.
  bodyfiles::WriteBytes(home, "old.body", [&](QkFileInfo* f) {
    // Written by hand, field by field, because Write produces only the current form.
    int ok = WriteLongBE(f, (LONG)e->flags) && WriteLongBE(f, PAINT_SOLID);
    // The first two numbers are the size of the box: 22 - 10 = 12 wide and 17 - 10 = 7 high.
    for (double v : {12.0, 7.0, 10.0, 10.0, 10.0, 10.0}) ok = ok && WriteDoubleField(f, v);
    ok = ok && WriteLongBE(f, -1) && WriteLongBE(f, -1) && WriteShortBE(f, -1);
    // A zero byte follows if the position is odd, so that the count starts at an even offset.
    if (ok && (SeekFileQk(f, 0, QK_SEEK_CURRENT) & 1)) ok = WriteByte(f, 0);
    ok = ok && WriteLongBE(f, 2);
    // Each point is x, y and pressure, with the coordinates in 16.16: 22 is written as 22 * 65536.
    for (LONG v : {10 * 65536, 10 * 65536, FULL, 22 * 65536, 17 * 65536, FULL}) ok = ok && WriteLongBE(f, v);
    return ok;
  });
  EraserShape* o = read(ProjectVersion{2, 1}, "old.body");
  // With no mode in the body the eraser paints, which is also what the mode after the constructor
  // has to amount to.
  EXPECT_EQ(o->mode, ERASER_PAINT);
  ASSERT_EQ(o->pointCount, 2);
  EXPECT_EQ(o->points[1].x, 22 * 65536);
  EXPECT_EQ(o->referenceWidth, 12);
}

// --- Wand ---------------------------------------------------------------------------------

// The 4-connected region of the definition: a queue of pixels, each matching one taken once.
std::vector<bool> FloodByDefinition(const QkBitmap* frame, LONG sx, LONG sy, double t) {
  // A slow but plain flood fill that the wand's result is compared with pixel by pixel. It returns
  // one flag for each pixel, row after row, and expects a seed inside the frame.
  const LONG W = frame->width, H = frame->height;
  auto px = [&](LONG x, LONG y) { return frame->base + (size_t)y * frame->rowBytes + x * 4; };
  const UBYTE* s = px(sx, sy);
  // The tolerance is scaled to 0 to 65535, and bytes are multiplied by 257 to match, as 255 * 257
  // = 65535. A tolerance of 0.05 gives 3276, which lets a byte differ by 12 (3084) but not by 13
  // (3341).
  const LONG tol = (LONG)std::trunc(t * 65535);
  auto match = [&](const UBYTE* p) {
    // A seed with alpha 0 takes pixels with alpha 0 and ignores their colour; any other seed
    // refuses them.
    if (s[0] == 0) return p[0] == 0;
    if (p[0] < 1) return false;
    // Each channel is compared with the seed and not with the neighbour, so the region cannot
    // drift along a slow gradient.
    for (int c = 1; c < 4; ++c)
      if (std::abs(p[c] * 257 - s[c] * 257) > tol) return false;
    return true;
  };
  std::vector<bool> in((size_t)(W * H), false);
  std::deque<std::pair<LONG, LONG>> q{{sx, sy}};
  in[(size_t)(sy * W + sx)] = true;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const LONG nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k) {
      // The bounds are tested before the index is used. Only side neighbours are visited, so
      // regions that touch at a corner stay apart.
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H || in[(size_t)(ny[k] * W + nx[k])]) continue;
      if (!match(px(nx[k], ny[k]))) continue;
      // Marked when it is queued and not when it is taken out, so no pixel enters the queue twice.
      in[(size_t)(ny[k] * W + nx[k])] = true;
      q.push_back({nx[k], ny[k]});
    }
  }
  return in;
}

TEST_F(Kinds, AFloodFillPaintsTheRegionWithinTheToleranceOfTheSeed) {
  // Rings and noise: bytes that cross the tolerance in every direction.
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 64; ++x) {
      const double d = std::hypot(x - 30.0, y - 22.0);
      // v climbs by 9 for each pixel of distance and drops back to 0 after 255, which makes sharp
      // rings; n adds noise of up to 22 to the green byte.
      const UBYTE v = (UBYTE)((int)(d * 9) % 256), n = (UBYTE)((x * 37 + y * 11) % 23);
      SetBackground(x, y, Px{255, v, (UBYTE)(v / 2 + n), (UBYTE)(255 - v)});
    }
  // Takes the noise, 18 at this pixel, out of the seed, so that its colour is exactly v = 0.
  SetBackground(30, 22, Px{255, 0, 0, 255});
  for (double t : {0.0, 0.05, 0.2}) {
    SCOPED_TRACE(t);
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    FillFrameBackground();
    // Taken from the background, which is what the wand sees, as there is no object below it.
    const std::vector<bool> want = FloodByDefinition(doc->currentFrameBuffer->background, 30, 22, t);
    // The seed is not on a whole pixel: (30.6, 22.9) has to mean pixel (30, 22), the one the
    // definition starts from.
    Wand(30.6, 22.9, t);
    GoToTime(0);
    LONG wrong = 0;
    for (LONG y = 0; y < 48; ++y)
      for (LONG x = 0; x < 64; ++x) {
        const Px expect = want[(size_t)(y * 64 + x)] ? Red() : Background(x, y);
        // Counted instead of checked one by one, so a failure gives one number and not thousands
        // of messages.
        if (At(Frame(), x, y) != expect) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Kinds, ACombWithMoreSpansThanTheFirstQueueHeldFillsEveryTooth) {
  CloseDocument(doc);
  // The usual frame is too narrow for this many spans, so a white one 2048 pixels wide takes its
  // place.
  MakeDocument(2048, 8, 255);
  // A black spine along the top and a black tooth down every even column.
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 2048; ++x)
      if (y == 0 || x % 2 == 0) SetBackground(x, y, Px{255, 0, 0, 0});
  FillFrameBackground();
  // Tolerance 0 takes black alone. The teeth are joined only through the spine, so each has to be
  // reached from there.
  Wand(0, 0, 0);
  GoToTime(0);
  LONG teeth = 0;
  // Looks at the bottom row, which a tooth reaches only if its span was not lost on the way down.
  for (LONG x = 0; x < 2048; x += 2) teeth += At(Frame(), x, 7) == Red() ? 1 : 0;
  EXPECT_EQ(teeth, 1024) << "1024 spans wait in the row below the spine";
  EXPECT_EQ(At(Frame(), 1, 7), (Px{255, 255, 255, 255}));
  EXPECT_EQ(At(Frame(), 2047, 0), Red());
}

TEST_F(Kinds, TransparencyDecidesWhereTheChannelModeReadsIt) {
  // Left half transparent (two colours), right half opaque grey.
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 32; ++x) SetBackground(x, y, Px{0, (UBYTE)(y < 24 ? 200 : 10), 40, 40});
  FillFrameBackground();
  // The seed is in the upper left part; the lower left has another colour but is transparent as
  // well.
  WandShape* w = Wand(5, 5, 0, 0, true);
  GoToTime(0);
  EXPECT_EQ(M(5, 40), 255) << "a transparent seed takes every transparent pixel, whatever its colour";
  EXPECT_EQ(M(40, 5), 0);
  FreeObjectNode(w->object);
  // At tolerance 1.0 any colour matches, so alpha alone can stop the region.
  Wand(40, 5, 1.0, 0, true);
  GoToTime(0);
  EXPECT_EQ(M(40, 40), 255);
  EXPECT_EQ(M(5, 5), 0) << "an opaque seed never spreads into transparent pixels";
  // RGB: every alpha reads as full, so the colour alone decides.
  auto* rgb = ShapeOf(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  // Switches the same wand to a mode in which alpha plays no part.
  rgb->channelMode = CHANNEL_RGB;
  static_cast<WandShape*>(rgb)->tolerance = 0;
  // The tolerance is a channel, so its key has to change along with the field, or the next render
  // would bring the old value back.
  SetChannelKey(&static_cast<WandShape*>(rgb)->toleranceChannel, 0);
  // Column 31 gets the seed's grey but stays transparent, while column 30 keeps its other colour
  // and ends the region.
  for (LONG y = 0; y < 48; ++y) SetBackground(31, y, Px{0, greyLevel, greyLevel, greyLevel});
  FillFrameBackground();
  GoToTime(0);
  EXPECT_EQ(M(31, 10), 255) << "a transparent pixel of the seed's colour joins";
  EXPECT_EQ(M(30, 10), 0);
}

TEST_F(Kinds, AReplaceWandClearsTheSelectionAndAnIntersectWandLimitsIt) {
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 40; x < 64; ++x) SetBackground(x, y, Px{255, 0, 0, 0});
  FillFrameBackground();
  ObjectNode* all = CreateObjectNode("Select All", 0, 1);
  all->flags |= OBJECT_SELECTION;
  auto* everything = new WandShape(all, 0);
  everything->SetSeedPoint(5, 5);
  // At 1.0 every opaque pixel matches, so this wand selects the whole frame for the one above it
  // to work on.
  everything->SetTolerance(1.0);
  RefreshObjectNode(all, 0);
  // The seed is on the black part, x = 40 to 63, and tolerance 0 keeps the region there.
  WandShape* top = Wand(50, 5, 0, SHAPE_SELECT_INTERSECT, true);
  GoToTime(0);
  EXPECT_EQ(M(50, 40), 255);
  EXPECT_EQ(M(10, 40), 0) << "outside the region: cleared by the bounds";
  // The old mode bit is cleared before the next is set, so that the wand never carries two modes
  // at once.
  top->flags &= ~SHAPE_SELECT_INTERSECT;
  top->flags |= SHAPE_SELECT_SUBTRACT;
  GoToTime(0);
  EXPECT_EQ(M(50, 40), 0);
  EXPECT_EQ(M(10, 40), 255);
  // With no mode bit left the wand replaces the selection.
  top->flags &= ~SHAPE_SELECT_SUBTRACT;
  GoToTime(0);
  EXPECT_EQ(M(10, 40), 0) << "Replace: the selection below is gone";
  EXPECT_EQ(M(50, 40), 255);
  EXPECT_EQ(At(Frame(), 50, 40), (Px{255, 0, 0, 0})) << "a magic wand paints nothing";
}

TEST_F(Kinds, TheSeedMovesWithItsKeysAndOutsideTheFramePaintsNothing) {
  // The right half black at every frame: a filled curve below the wand, grown over at each.
  ForegroundColor = {0, 0, 0, 1};
  ObjectNode* below = CreateObjectNode("Rectangle", 0, 1);
  auto* rect = new CurveShape(below, SHAPE_FILLED | SHAPE_CLOSED);
  // The corners lie outside the frame on three sides, so that no edge pixel of the rectangle shows
  // inside it.
  for (auto [x, y] : std::vector<std::pair<double, double>>{{32, -1}, {65, -1}, {65, 49}, {32, 49}}) rect->AddPoint(x, y);
  rect->Rebuild();
  RefreshObjectNode(below, 0);
  // Back to red before the wand is made, so that the rectangle and the fill have different
  // colours.
  ForegroundColor = {1, 0, 0, 1};
  WandShape* w = Wand(5, 5, 0);
  // Time, value, key: the seed is at x = 5 at frame 0 and at x = 40 at frame 10, while y stays at
  // 5.
  w->time = 10;
  w->positionX = 40;
  w->KeyChannel(&w->xPosition);
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 10, 10), Red());
  EXPECT_EQ(At(Frame(), 40, 10), (Px{255, 0, 0, 0}));
  GoToTime(10);
  // The seed is now on the black half, so the grey half is left alone; nothing of the region of
  // frame 0 remains.
  EXPECT_EQ(At(Frame(), 10, 10), Grey());
  EXPECT_EQ(At(Frame(), 40, 10), Red());
  w->time = 20;
  // Three pixels left of the frame, where there is no pixel to start from.
  w->positionX = -3;
  w->KeyChannel(&w->xPosition);
  GoToTime(20);
  EXPECT_EQ(At(Frame(), 10, 10), Grey()) << "a seed outside the frame paints nothing";
  EXPECT_EQ(At(Frame(), 40, 10), (Px{255, 0, 0, 0}));
  // A seed without a pixel is still a finished render.
  EXPECT_EQ(w->Render(NO_BUDGET, 0), 1);
}

// A seed far outside the frame (a project put one at x = -5e9) was converted to a 32-bit
// number as it was at every render: it paints nothing, shows no cross and is not hit.
TEST_F(Kinds, ASeedFarOutsideTheFramePaintsNothingAndShowsNoCross) {
  // Static, because the functions put into the table are plain pointers and a lambda that captured
  // the list could not become one.
  static std::vector<std::pair<LONG, LONG>> plots;
  ObjectServices.ViewTransformPoint = [](double* x, double* y) { *x *= 2, *y *= 2; };
  ObjectServices.OverlayBegin = [](LONG) -> LONG { return 1; };
  ObjectServices.OverlayPlotContrast = [](LONG x, LONG y) { plots.push_back({x, y}); };
  ObjectServices.OverlayPlotRedTinted = [](LONG x, LONG y) { plots.push_back({x, y}); };
  ForegroundColor = {1, 0, 0, 1};
  // Beyond 32 bits on either axis and on both, just below the lowest 32-bit number, and far beyond
  // 64 bits.
  const std::pair<double, double> seeds[] = {{-5e9, 10}, {10, 5e9}, {3e10, -3e10}, {-2147483648.5, 0}, {1e300, 1e300}};
  for (auto [x, y] : seeds) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    plots.clear();
    // At tolerance 1.0 a seed that ended up inside the frame by mistake would fill all of it, so
    // the coarse grid of samples below is enough to notice.
    WandShape* w = Wand(10, 10, 1.0);
    w->SetSeedPoint(x, y);
    GoToTime(0);
    EXPECT_EQ(w->Render(NO_BUDGET, 0), 1);
    for (LONG py = 0; py < 48; py += 7)
      for (LONG px = 0; px < 64; px += 7) ASSERT_EQ(At(Frame(), px, py), Grey()) << px << ", " << py;
    // Neither of the two plotting functions may be called.
    w->DrawOutline();
    EXPECT_TRUE(plots.empty());
    // (10, 10) is where the seed was before it was moved, so an old position would be hit here.
    EXPECT_EQ(w->HitTest(10, 10), 0);
    FreeObjectNode(w->object);
  }
}

TEST_F(Kinds, TheWandIsHitAndDrawnAroundItsSeedInWindowPixels) {
  static std::vector<std::pair<LONG, LONG>> plots;
  // The list outlives the test, so it is emptied before use.
  plots.clear();
  ObjectServices.ViewTransformPoint = [](double* x, double* y) { *x *= 2, *y *= 2; };
  ObjectServices.OverlayBegin = [](LONG) -> LONG { return 1; };
  ObjectServices.OverlayPlotContrast = [](LONG x, LONG y) { plots.push_back({x, y}); };
  WandShape* w = Wand(20, 10, 0.1);
  // Distances are taken after the view transform: 3.5 frame pixels are 7 in the window and still
  // hit, while 4 are 8 and miss on the next line.
  EXPECT_EQ(w->HitTest(23.5, 10), 1) << "7 window pixels at zoom 2";
  EXPECT_EQ(w->HitTest(24, 13.5), 0);
  EXPECT_EQ(w->HitTest(20, 6.5), 1);
  w->DrawOutline();
  // Two arms of 15 pixels that share their centre make 29. The centre is at (40, 20) in the
  // window, and the first pixel is 7 to the left of it.
  EXPECT_EQ(plots.size(), 29u);
  EXPECT_EQ(plots.front(), (std::pair<LONG, LONG>{33, 20}));
  // Unlike a filled curve, which can still be hit in its box, a wand outside its time range is not
  // hit even on its seed.
  w->object->timeRange[1] = w->object->timeRange[2] = 7;
  EXPECT_EQ(w->HitTest(20, 10), 0) << "never while hidden";
}

TEST_F(Kinds, TheWandsBodyIsItsReservedWordAndTheToleranceIsAChannel) {
  WandShape* w = Wand(20, 10, 0.3, SHAPE_ANTIALIAS);
  // A value of its own, so that the word can be recognised in the bytes and after reading.
  w->reserved = 77;
  EXPECT_EQ(w->toleranceChannel.id, 31);
  EXPECT_NE(FindChannelKey(&w->toleranceChannel, 0), nullptr) << "always animated";
  const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "w.body", [&](QkFileInfo* f) { return w->Write(f); });
  // The word is the last thing in the body, 4 bytes with the high byte first.
  EXPECT_EQ(std::vector<UBYTE>(bytes.end() - 4, bytes.end()), (std::vector<UBYTE>{0, 0, 0, 77}));
  ObjectNode* node = CreateObjectNode("read", 0, 1);
  WandShape* r = nullptr;
  ASSERT_EQ(bodyfiles::ReadFile(home, "w.body", CurrentProjectVersion, [&](QkFileInfo* f) {
              LONG flags = 0;
              ReadLongBE(f, &flags);
              r = new WandShape(node, (ULONG)flags);
              return r->Read(f);
            }),
            1);
  EXPECT_EQ(r->reserved, 77);
  EXPECT_EQ(r->flags, w->flags);
  // The reserved word has to be written back as it was read, not reset to 0.
  EXPECT_EQ(bodyfiles::WriteBytes(home, "again.body", [&](QkFileInfo* f) { return r->Write(f); }), bytes);
}

}  // namespace
