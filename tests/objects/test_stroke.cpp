// The stroke shape through the real compositor: painted point by point as the tool feeds it,
// finished into an animatable object, and rendered again on a time change, an appearance
// change (from the render caches) and in every style and several draw modes; its SHAP body
// written and read back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunkio.h"
#include "document/bandwork.h"
#include "document/objectcommands.h"
#include "document/project.h"
#include "engine/brushset.h"
#include "engine/dropshadow.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "qk_private_base.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

constexpr LONG FULL = 65535;

struct Point {
  double x, y;
  LONG pressure = FULL;
};

// Counts its renders.
struct CountingStroke : StrokeShape {
  int* renders;
  CountingStroke(ObjectNode* o, ULONG f, int* r) : StrokeShape(o, f), renders(r) {}
  LONG Render(LONG budget, LONG partial) override {
    ++*renders;
    return StrokeShape::Render(budget, partial);
  }
};

class Strokes : public PaintScene {
 protected:
  // What the Freehand tool does with a gesture: fresh stroke buffers, the points as they
  // come, a click's single dab at mouse-up, then the finished object with its cache.
  StrokeShape* Draw(const std::vector<Point>& points, ULONG flags = SHAPE_TRANSFORM_BRUSH, int* renders = nullptr) {
    ResetDirtyRects();
    ClearBuffers();
    ResetBrushDabPosition();
    ObjectNode* node = CreateObjectNode("Brush Stroke", 1, 1);
    EXPECT_NE(node, nullptr);
    StrokeShape* s = renders ? new CountingStroke(node, flags, renders) : new StrokeShape(node, flags);
    for (const Point& p : points) EXPECT_EQ(s->AddPoint(p.x, p.y, p.pressure, nullptr), 1);
    if (points.size() == 1 || (flags & SHAPE_FILLED)) s->StrokeShape::Render(NO_BUDGET, 0);
    s->Rebuild();
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    return s;
  }
  Px Red() const { return Px{255, 255, 0, 0}; }
};

TEST_F(Strokes, ALiveStrokeComposesAndTheCompositorRendersTheSameFromItsChannels) {
  UseBrush(BRUSH_RECTANGULAR, 4);  // a 4 x 4 block, its handle at (2, 2)
  PaintOpacity = 0.5;
  StrokeShape* s = Draw({{10, 10}, {20, 10}, {20, 20}});
  // Dabs at x = 10..19 on row 10 and y = 10..19 on column 20, each 4 x 4 from (x - 2, y - 2).
  const Px half = Over(Grey(), 1, 0, 0, 0.5);
  EXPECT_EQ(At(Frame(), 8, 8), half);
  EXPECT_EQ(At(Frame(), 15, 11), half) << "overlapping dabs do not compound";
  EXPECT_EQ(At(Frame(), 21, 19), half);
  EXPECT_EQ(At(Frame(), 7, 8), Grey());
  EXPECT_EQ(At(Frame(), 15, 12), Grey());
  EXPECT_EQ(At(Frame(), 22, 15), Grey());
  EXPECT_EQ(At(Frame(), 21, 21), Grey()) << "the last point gets no dab of its own";
  const std::vector<UBYTE> live = Bytes(Frame());

  // Finished: points frozen, the reference fixed, every channel keyed at frame 0.
  EXPECT_EQ(s->isNew, 0);
  ASSERT_NE(s->points, nullptr);
  EXPECT_EQ(s->pointCount, 3);
  EXPECT_EQ(s->referenceX, 10);
  EXPECT_EQ(s->referenceWidth, 10);
  EXPECT_EQ(s->positionX, 15);
  EXPECT_EQ(s->positionY, 15);
  ASSERT_NE(s->brush, nullptr);
  for (Channel* c : {&s->xPosition, &s->yPosition, &s->xScale, &s->yScale, &s->rotationChannel, &s->pivotXChannel,
                     &s->pivotYChannel, &s->foreRed, &s->foreGreen, &s->foreBlue, &s->backRed, &s->backGreen,
                     &s->backBlue, &s->opacityChannel, &s->drawModeChannel, &s->pressureChannel})
    EXPECT_NE(FindChannelKey(c, 0), nullptr) << c->name;

  // The user's settings change; the object keeps its own.
  PaintOpacity = 1;
  ForegroundColor = {0, 1, 0, 1};
  GoToTime(7);
  GoToTime(0);
  EXPECT_EQ(Bytes(Frame()), live);
  EXPECT_EQ(PaintOpacity, 1) << "the render put the user's settings back";
  EXPECT_EQ(ForegroundColor.green, 1);
}

TEST_F(Strokes, DrawModesThroughTheCompositor) {
  const double grey = 100 / 255.0;
  struct Row {
    const char* name;
    LONG mode;
    double strength;
    Px expected;
  } rows[] = {
      {"Paint", 1, 1.0, Px{255, 255, 0, 0}},
      {"Additive", 2, 0.5, Blend(Px{255, 100, 100, 100}, 1.0, [](int i, double c) { return std::min(1.0, c + 0.5 * (i == 1)); })},
      {"Multiply", 18, 1.0, Px{255, 100, 0, 0}},
      {"Screen", 19, 1.0, Px{255, 255, ToByte(grey), ToByte(grey)}},
      {"Negative", 8, 1.0, Px{255, 155, 155, 155}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FillFrameBackground();
    SetDrawMode(r.mode);
    DrawModeStrength = r.strength;
    UseBrush(BRUSH_RECTANGULAR, 4);
    Draw({{30, 30}, {40, 30}});
    EXPECT_EQ(At(Frame(), 35, 30), r.expected);
    const std::vector<UBYTE> live = Bytes(Frame());
    SetDrawMode(DRAWMODE_PAINT);
    GoToTime(1);
    EXPECT_EQ(Bytes(Frame()), live) << "re-rendered from the object's own draw mode and strength";
    FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  }
}

TEST_F(Strokes, ASmearInStrokeLaysThePaintAndFadesItDabByDab) {
  // A one-pixel brush from (10, 20) to (16, 20): dabs at x = 10..15, each smearing the
  // pixel to its left into its own with SmearIn's fade falling by 0.05 a dab.
  SetDrawMode(37);
  DrawModeStrength = 1.0;
  UseBrush(BRUSH_ELLIPTICAL, 1);
  Draw({{10, 20}, {16, 20}});
  const std::vector<UBYTE> live = Bytes(Frame());

  struct Colour {
    double r, g, b, a;
  };
  auto read = [](Px p) { return Colour{p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, p[0] / 255.0}; };
  const Colour paint{1, 0, 0, 1};
  const double s = 1.0, h = s / 2;
  Px row[20];
  for (int x = 0; x < 20; ++x) row[x] = Grey();
  double fade = s;  // the first dab sets it to the strength, each new position takes 0.05 off
  for (int k = 0; k < 6; ++k) {
    const int x = 10 + k;
    if (k > 0) fade = std::max(0.0, fade - 0.05);
    const double f = fade, g = 1 - f;
    const Colour src = read(row[k == 0 ? x : x - 1]), d = read(row[x]);
    const double w = h * src.a, u = d.a - w * d.a;
    auto mix = [&](double p, double dv, double sv) { return f * p + g * (u * dv + w * sv) / (u + w); };
    row[x] = Px{ToByte(g * ((1 - h) * d.a + w) + f), ToByte(mix(paint.r, d.r, src.r)), ToByte(mix(paint.g, d.g, src.g)),
                ToByte(mix(paint.b, d.b, src.b))};
  }
  for (int x = 9; x <= 16; ++x) EXPECT_EQ(At(Frame(), x, 20), row[x]) << "x = " << x;
  EXPECT_EQ(At(Frame(), 10, 20), Red()) << "the first dab lays the paint colour";
  EXPECT_NEAR(SmearInFade, 0.75, 1e-12);

  GoToTime(2);
  EXPECT_EQ(Bytes(Frame()), live) << "the replay stamps the same dabs in the same order";
}

TEST_F(Strokes, FilledAndSketchStyles) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  // Filled: nothing while drawn, the polygon at mouse-up.
  ResetDirtyRects();
  ClearBuffers();
  ObjectNode* node = CreateObjectNode("Filled Stroke", 1, 1);
  auto* filled = new StrokeShape(node, SHAPE_FILLED | SHAPE_CLOSED | SHAPE_TRANSFORM_BRUSH);
  for (Point p : std::vector<Point>{{10, 10}, {30, 10}, {30, 30}, {10, 30}}) filled->AddPoint(p.x, p.y, FULL, nullptr);
  EXPECT_EQ(At(Frame(), 20, 20), Grey()) << "a filled stroke paints nothing while it is drawn";
  filled->SimplifyPoints();
  filled->Render(NO_BUDGET, 0);
  filled->Rebuild();
  RefreshObjectNode(node, 1);
  EXPECT_EQ(At(Frame(), 20, 20), Red());
  EXPECT_EQ(At(Frame(), 11, 29), Red());
  EXPECT_EQ(At(Frame(), 5, 20), Grey());
  EXPECT_EQ(At(Frame(), 35, 20), Grey());
  EXPECT_EQ(filled->brush, nullptr) << "filled strokes keep no brush";
  FreeObjectNode(node);

  // Sketch: a dab at every flattened point of the path, nothing between.
  FillFrameBackground();
  StrokeShape* sketch = Draw({{10, 40}, {30, 40}}, SHAPE_SKETCH | SHAPE_TRANSFORM_BRUSH);
  (void)sketch;
  GoToTime(1);
  EXPECT_EQ(At(Frame(), 10, 40), Red());
  EXPECT_EQ(At(Frame(), 30, 40), Red());
  EXPECT_EQ(At(Frame(), 20, 40), Grey());
}

TEST_F(Strokes, AClickPaintsOneDabInEveryModeAndIsHitInsideIt) {
  for (LONG mode : {1L, 2L, 37L}) {  // Paint, Additive, SmearIn
    SCOPED_TRACE(mode);
    FillFrameBackground();
    SetDrawMode(mode);
    UseBrush(BRUSH_RECTANGULAR, 4);
    StrokeShape* s = Draw({{30, 30}});
    EXPECT_NE(At(Frame(), 29, 29), Grey());
    EXPECT_EQ(At(Frame(), 32, 30), Grey());
    EXPECT_EQ(s->HitTest(30, 30), 1);
    EXPECT_EQ(s->HitTest(33, 30), 1) << "the dab box reaches past the dab";
    EXPECT_EQ(s->HitTest(40, 30), 0);
    EXPECT_EQ(CurrentBrush, brushes.back()) << "the user's brush is current again";
    FreeObjectNode(s->object);
  }
}

TEST_F(Strokes, AnInvisibleStrokeIsHitInItsBox) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Draw({{10, 10}, {30, 20}});
  s->object->timeRange[1] = s->object->timeRange[2] = 5;  // not at frame 0
  EXPECT_EQ(s->HitTest(20, 15), 1);
  EXPECT_EQ(s->HitTest(31, 15), 0);
}

TEST_F(Strokes, MovingTheObjectMovesTheWholeStroke) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Draw({{10, 10}, {20, 10}});
  s->SetPosition(s->positionX + 5, s->positionY + 20);  // keyed at frame 0
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 15, 30), Red());
  EXPECT_EQ(At(Frame(), 15, 10), Grey());
  GoToTime(4);
  EXPECT_EQ(At(Frame(), 15, 30), Red()) << "the key holds at other frames";
}

// A brush whose mask cannot be built (here one larger than any mask may be, as a damaged
// file can give) paints nothing and says so once per render, not once for every dab.
TEST_F(Strokes, ABrushThatCannotBeBuiltPaintsNothingAndSaysSoOnce) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Draw({{10, 10}, {60, 10}});
  GoToTime(0);
  ASSERT_EQ(At(Frame(), 30, 10), Red());
  s->brush->diameter = 40000;
  static std::vector<std::string> messages;
  messages.clear();
  QkSetMessageSinkQk([](void*, const char* text, int) { messages.push_back(text); }, nullptr, 0);
  GoToTime(1);
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  EXPECT_EQ(At(Frame(), 30, 10), Grey());
  ASSERT_EQ(messages.size(), 1u) << "one render, one message";
  EXPECT_EQ(messages[0].rfind("Not enough memory to", 0), 0u) << messages[0];
}

// A stroke's brush mask is built once and kept until the brush, or how the object shows it,
// changes: a brush record asking for a 64 MB mask was built again at every render (5.7 s
// for four renders of one stroke). A mark in a corner of the mask, outside the ellipse, tells
// whether a render built it again.
TEST_F(Strokes, AStrokesBrushMaskIsBuiltOnceAndAgainOnlyWhenTheBrushChanges) {
  UseBrush(BRUSH_ELLIPTICAL, 21, true);
  StrokeShape* s = Draw({{10, 10}, {50, 30}});
  Brush* b = s->brush;
  ASSERT_NE(b, nullptr);
  auto render = [&] {
    FillFrameBackground();
    ClearBuffers();
    ResetBrushDabPosition();
    EXPECT_EQ(s->Render(NO_BUDGET, 0), 1);
    return Bytes(Frame());
  };
  const std::vector<UBYTE> first = render();
  ASSERT_NE(b->sourceMask, nullptr) << "kept after the render";
  ASSERT_EQ(b->sourceMask[0], 0);
  auto mark = [b] {
    if (b->sourceMask) b->sourceMask[0] = 77;
  };
  auto marked = [b] { return b->sourceMask && b->sourceMask[0] == 77; };
  mark();
  for (int i = 0; i < 3; ++i) render();
  EXPECT_TRUE(marked()) << "three renders, no build";
  b->sourceMask[0] = 0;
  EXPECT_EQ(render(), first) << "the kept mask paints as it did when built";
  EXPECT_TRUE(s->HitTest(30, 20)) << "a hit test keeps it too";
  mark();
  s->HitTest(30, 20);
  EXPECT_TRUE(marked());

  const struct {
    const char* what;
    std::function<void()> change, back;
  } changes[] = {
      {"the diameter", [b] { b->diameter = 23; }, [b] { b->diameter = 21; }},
      {"the aspect", [b] { b->aspect = 0.5; }, [b] { b->aspect = 1; }},
      {"the angle", [b] { b->angle = 0.3; }, [b] { b->angle = 0; }},
      {"anti-aliasing", [b] { b->flags &= ~BRUSH_ANTIALIAS; }, [b] { b->flags |= BRUSH_ANTIALIAS; }},
      {"the airbrush's flow", [b] { b->flags |= BRUSH_AIRBRUSH, b->flow = 32768; },
       [b] { b->flags &= ~BRUSH_AIRBRUSH, b->flow = 65536; }},
      {"a profile point",
       [b] { reinterpret_cast<ProfileCurvePoint*>(b->profile->points.mlh_TailPred)->y = 0.25; },
       [b] { reinterpret_cast<ProfileCurvePoint*>(b->profile->points.mlh_TailPred)->y = 1; }},
      {"the object's scale", [s] { s->SetScale(2, 1); }, [s] { s->SetScale(1, 1); }},
      {"the document's pixel aspect", [this] { doc->clip->pixelAspect = 0.9; }, [this] { doc->clip->pixelAspect = 1; }},
  };
  ASSERT_NE(doc->clip, nullptr);
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    render();
    mark();
    c.change();
    render();
    EXPECT_FALSE(marked()) << "built again";
    mark();
    render();
    EXPECT_TRUE(marked()) << "and kept after that";
    c.back();
    EXPECT_EQ(render(), first) << "back as it was";
  }
}

// Kept masks are held to 256 MB in all: nine strokes of 4000-pixel brushes (32 MB of masks
// each) keep the eight last rendered, and the first is built again when it is next drawn.
TEST_F(Strokes, TheMasksKeptBetweenRendersTakeNoMoreThanTheirBudget) {
  std::vector<StrokeShape*> strokes;
  for (int i = 0; i < 9; ++i) {
    UseBrush(BRUSH_ELLIPTICAL, 4000);
    strokes.push_back(Draw({{10.0 + i, 10}, {20.0 + i, 30}}));
  }
  auto render = [&](StrokeShape* s) {
    FillFrameBackground();
    ClearBuffers();
    ResetBrushDabPosition();
    EXPECT_EQ(s->Render(NO_BUDGET, 0), 1);
  };
  auto kept = [&] {
    std::vector<bool> out;
    for (StrokeShape* s : strokes) out.push_back(s->brush->sourceMask != nullptr);
    return out;
  };
  for (StrokeShape* s : strokes) FreeBrushMask(s->brush);
  for (StrokeShape* s : strokes) render(s);
  EXPECT_EQ(kept(), (std::vector<bool>{false, true, true, true, true, true, true, true, true}));
  render(strokes[0]);
  EXPECT_EQ(kept(), (std::vector<bool>{true, false, true, true, true, true, true, true, true}));
  EXPECT_EQ(At(Frame(), 15, 20), Red()) << "drawn with its mask built again";
}

TEST_F(Strokes, TheDropShadowIsDrawnFirstUnderTheStroke) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Draw({{10, 10}, {20, 10}});
  ASSERT_EQ(DropShadowCreateChannels(s), 1);
  s->object->flags |= OBJECT_SHADOW_ON;
  GoToTime(0);
  // 20 pixels at 315 degrees: 14.14 right and down; the unsmoothed dabs land 14 further on.
  const Px shadow = Over(Grey(), 0, 0, 0, 0.5);
  EXPECT_EQ(At(Frame(), 30, 24), shadow);
  EXPECT_EQ(At(Frame(), 22, 22), shadow);
  EXPECT_EQ(At(Frame(), 35, 24), Grey());
  EXPECT_EQ(At(Frame(), 15, 10), Red()) << "the stroke over it";
  EXPECT_EQ(s->positionX, 15) << "the object is back in its place";
  EXPECT_EQ(s->object->shadowRect[0], 22);
  EXPECT_EQ(s->object->shadowRect[2], 14) << "the dabs' rectangles, each with the mask's spare column";
}

TEST_F(Strokes, AnAppearanceChangeOfTheTopObjectRendersOnlyIt) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  int bottomRenders = 0, topRenders = 0;
  StrokeShape* bottom = Draw({{10, 10}, {40, 10}}, SHAPE_TRANSFORM_BRUSH, &bottomRenders);
  PaintOpacity = 0.5;
  StrokeShape* top = Draw({{20, 5}, {20, 30}}, SHAPE_TRANSFORM_BRUSH, &topRenders);
  GoToTime(0);
  EXPECT_EQ(bottomRenders, 1);
  EXPECT_EQ(topRenders, 1);

  const double green[4] = {0, 1, 0, 1};
  top->SetForeColor(green);
  MarkObjectChanged(top->object);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  EXPECT_EQ(bottomRenders, 1) << "restored from the caches below";
  EXPECT_EQ(topRenders, 2);
  const std::vector<UBYTE> partial = Bytes(Frame());
  EXPECT_EQ(At(Frame(), 20, 10), Over(Red(), 0, 1, 0, 0.5));
  EXPECT_EQ(At(Frame(), 20, 20), Over(Grey(), 0, 1, 0, 0.5));
  GoToTime(0);
  EXPECT_EQ(Bytes(Frame()), partial) << "a full render gives the same frame";

  MarkObjectChanged(bottom->object);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  EXPECT_EQ(bottomRenders, 3);
  EXPECT_EQ(topRenders, 4) << "everything above the bottom object";
}

TEST_F(Strokes, OneThreadAndManyRenderTheSameFrame) {
  UseBrush(BRUSH_ELLIPTICAL, 7, true);
  PaintOpacity = 0.7;
  Draw({{3.5, 4}, {50.25, 30}, {12, 44}}, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_OPACITY);
  SetDrawMode(2);
  DrawModeStrength = 0.6;
  Draw({{60, 2, 10000}, {5, 40, FULL}}, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_STRENGTH | SHAPE_PRESSURE_COLOR);
  SetDrawMode(18);
  Draw({{30, 5}, {30, 45}}, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_SIZE);
  std::vector<UBYTE> frames[3];
  const int modes[] = {QK_FORK_SERIAL, QK_FORK_PARALLEL, QK_FORK_REVERSED};
  for (int i = 0; i < 3; ++i) {
    QkSetForkModeQk(modes[i]);
    GoToTime(i + 1);
    frames[i] = Bytes(Frame());
  }
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_EQ(frames[2], frames[0]);
}

TEST_F(Strokes, CompositionWaitsWhileMouseMessagesQueueUp) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  // A window with a custom gadget to queue mouse messages for.
  InitPaletteQk();
  InitGroupQk();
  QkHook hook = [](QkHookMessage*) -> intptr_t { return 0; };
  const TagItem size[] = {{QK_TAG_WIDTH, 40}, {QK_TAG_HEIGHT, 40}, {QK_TAG_HOOK, QkTagValue(hook)}, {TAG_DONE, 0}};
  QkItem* gadget = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, size);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* palette = EndPaletteQk(77, "Canvas", nullptr);
  ASSERT_NE(palette, nullptr);
  DisplayPaletteQk(nullptr);
  GetEnvironmentQk()->deferCompose = 1;
  ResetDirtyRects();
  ClearBuffers();
  ObjectNode* node = CreateObjectNode("Brush Stroke", 1, 1);
  auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
  LONG composed = -1;
  s->AddPoint(10, 10, FULL, &composed);
  for (int i = 0; i < 4; ++i) QkSimulateMouseQk(gadget, QK_MSG_MOVE, 5 + i, 5, 0);
  EXPECT_EQ(QueuedMouseMessagesQk(), 4);
  s->AddPoint(20, 10, FULL, &composed);
  EXPECT_EQ(composed, 0);
  EXPECT_EQ(At(Frame(), 15, 10), Grey()) << "left for a later point";
  QkRunPendingQk(100);
  s->AddPoint(30, 10, FULL, &composed);
  EXPECT_EQ(composed, 1);
  EXPECT_EQ(At(Frame(), 15, 10), Red()) << "caught up";
  GetEnvironmentQk()->deferCompose = 0;
  ClosePaletteQk(palette);
}

TEST_F(Strokes, SimplifyingDropsPointsWithinHalfAPixelOfTheLine) {
  ObjectNode* node = CreateObjectNode("Lasso", 1, 1);
  auto* s = new StrokeShape(node, SHAPE_FILLED | SHAPE_CLOSED);
  // A vertical run wandering 0.4 pixels either side, then a turn.
  for (Point p : std::vector<Point>{{10, 10}, {10.4, 20}, {10, 30}, {9.6, 40}, {10, 50}, {13, 60}})
    s->AddPoint(p.x, p.y, FULL, nullptr);
  s->SimplifyPoints();
  std::vector<double> ys;
  s->ForEachPoint([&](const StrokePoint& p) { ys.push_back(p.y / 65536.0); });
  EXPECT_EQ(s->pointCount, 4);
  EXPECT_EQ(ys, (std::vector<double>{10, 30, 50, 60})) << "the middles within half a pixel of the vertical line went";
  EXPECT_EQ(s->boxHeight, 50);
}

// --- The SHAP body ---------------------------------------------------------------------------

class StrokeFiles : public Strokes {
 protected:
  QkFileSpec Spec(const char* name) {
    specs.push_back(MakeFileSpecQk(home.file(name).c_str()));
    return specs.back();
  }
  void TearDown() override {
    for (QkFileSpec s : specs) FreeFileSpecQk(s);
    ProjectFileVersion = CurrentProjectVersion;
    Strokes::TearDown();
  }
  // The OBJT reader's part: the flags, then the kind's constructor and its Read.
  StrokeShape* ReadBack(QkFileSpec spec, ProjectVersion version) {
    ProjectFileVersion = version;
    OptionFlags |= OPT_READING_PROJECT;
    QkFileInfo* f = OpenFileQk(spec, QK_READ);
    EXPECT_NE(f, nullptr);
    LONG flags = 0;
    EXPECT_EQ(ReadLongBE(f, &flags), 4);
    ObjectNode* node = CreateObjectNode("Read", 0, 1);
    auto* s = new StrokeShape(node, (ULONG)flags);
    EXPECT_EQ(s->Read(f), 1);
    EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), FileSizeQk(f)) << "read to its end";
    CloseFileQk(f);
    OptionFlags &= ~OPT_READING_PROJECT;
    return s;
  }
  // A new file in the test's folder to write a body into.
  QkFileInfo* NewFile(QkFileSpec spec) {
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('V', 'L', 'M', 'O'));
    EXPECT_NE(f, nullptr);
    return f;
  }
  std::vector<QkFileSpec> specs;
};

TEST_F(StrokeFiles, AStrokeSavedThroughItsBodyReadsBackIdentical) {
  UseBrush(BRUSH_ELLIPTICAL, 12, true);
  CurrentBrush->spacing = 16384;
  ChannelMode = CHANNEL_RGB;
  StrokeShape* s = Draw({{10, 10, 30000}, {22, 17, 65535}, {35.5, 12.25, 100}}, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_SIZE);
  s->gestureX = 10, s->gestureY = 10;
  ASSERT_EQ(DropShadowCreateChannels(s), 1);
  QkFileSpec spec = Spec("stroke.shap");
  QkFileInfo* f = NewFile(spec);
  ASSERT_EQ(s->Write(f), 1);
  ASSERT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("stroke.shap")).size() % 2, 0u) << "padded to an even length";

  StrokeShape* r = ReadBack(spec, CurrentProjectVersion);
  EXPECT_EQ(r->flags, s->flags);
  EXPECT_EQ(r->paintSource, s->paintSource);
  EXPECT_EQ(r->channelMode, CHANNEL_RGB);
  EXPECT_EQ(r->referenceWidth, s->referenceWidth);
  EXPECT_EQ(r->referenceHeight, s->referenceHeight);
  EXPECT_EQ(r->referenceX, s->referenceX);
  EXPECT_EQ(r->referenceY, s->referenceY);
  EXPECT_EQ(r->gestureX, 10);
  EXPECT_EQ(r->pixelAspect, s->pixelAspect);
  EXPECT_EQ(r->isNew, 0);
  EXPECT_NE(r->dropShadow, nullptr);
  ASSERT_EQ(r->pointCount, 3);
  EXPECT_EQ(memcmp(r->points, s->points, 3 * sizeof(StrokePoint)), 0);
  EXPECT_EQ(r->boxWidth, s->boxWidth) << "the box is rebuilt from the points";
  ASSERT_NE(r->brush, nullptr);
  EXPECT_EQ(r->brush->type, s->brush->type);
  EXPECT_EQ(r->brush->diameter, s->brush->diameter);
  EXPECT_EQ(r->brush->spacing, 16384);
  EXPECT_EQ(r->brush->flags, s->brush->flags);

  // With the values the channel chunks carry, the read stroke paints the same frame.
  r->object->flags &= ~OBJECT_VISIBLE;
  GoToTime(0);
  const std::vector<UBYTE> original = Bytes(Frame());
  r->SetPosition(s->positionX, s->positionY);
  r->SetOpacity(s->opacity);
  r->SetDrawMode(s->GetDrawMode());
  r->SetDrawModePressure(s->drawModePressure);
  r->SetForeColor(s->foreColor);
  r->SetBackColor(s->backColor);
  FreeObjectNode(s->object);
  r->object->flags |= OBJECT_VISIBLE;
  GoToTime(0);
  EXPECT_EQ(Bytes(Frame()), original);
}

TEST_F(StrokeFiles, OlderFilesLackTheLaterFields) {
  // A body as version 2.4 and 1.0 wrote it: no channel mode, pixel aspect, shadow marker or
  // effects; 1.0 not even the gesture start.
  for (ProjectVersion v : {ProjectVersion{2, 4}, ProjectVersion{1, 0}}) {
    SCOPED_TRACE(v.minor);
    QkFileSpec spec = Spec(v.major == 1 ? "old10.shap" : "old24.shap");
    QkFileInfo* f = NewFile(spec);
    WriteLongBE(f, SHAPE_TRANSFORM_BRUSH);
    WriteLongBE(f, PAINT_SOLID);
    for (double d : {20.0, 6.0, 4.0, 8.0}) WriteDoubleField(f, d);
    if (v.major == 2) WriteDoubleField(f, 4), WriteDoubleField(f, 8);
    WriteLongBE(f, -1);                      // no gradient
    if (v.major == 2) WriteLongBE(f, -1);    // no clone record (1.0 has no clone part)
    WriteBrushRecord(f, nullptr);   // no brush
    if (SeekFileQk(f, 0, QK_SEEK_CURRENT) & 1) WriteByte(f, 0);
    WriteLongBE(f, 2);
    for (LONG p : {4 << 16, 8 << 16, 65535, 24 << 16, 14 << 16, 65535}) WriteLongBE(f, p);
    ASSERT_EQ(CloseFileQk(f), 1);
    ChannelMode = CHANNEL_ALPHA;  // what the constructor takes
    StrokeShape* r = ReadBack(spec, v);
    EXPECT_EQ(r->channelMode, CHANNEL_ALPHA) << "kept from the constructor";
    EXPECT_EQ(r->pixelAspect, 1.0);
    EXPECT_EQ(r->dropShadow, nullptr);
    EXPECT_EQ(r->referenceWidth, 20);
    EXPECT_EQ(r->gestureY, v.major == 2 ? 8 : 0);
    EXPECT_EQ(r->pointCount, 2);
    EXPECT_EQ(r->boxWidth, 20);
    FreeObjectNode(r->object);
  }
}

TEST_F(StrokeFiles, AnEmptyStrokeReadsWithoutPointsAndIsNeverHit) {
  QkFileSpec spec = Spec("empty.shap");
  ObjectNode* node = CreateObjectNode("Empty", 0, 1);
  auto* empty = new StrokeShape(node, 0);
  empty->FinishCreation();
  QkFileInfo* f = NewFile(spec);
  ASSERT_EQ(empty->Write(f), 1);
  ASSERT_EQ(CloseFileQk(f), 1);
  StrokeShape* r = ReadBack(spec, CurrentProjectVersion);
  EXPECT_EQ(r->pointCount, 0);
  EXPECT_EQ(r->points, nullptr);
  EXPECT_EQ(r->HitTest(10, 10), 0);
  const std::vector<UBYTE> before = Bytes(Frame());
  EXPECT_EQ(r->Render(NO_BUDGET, 0), 1);
  EXPECT_EQ(Bytes(Frame()), before);
}

TEST_F(StrokeFiles, ACountTheFileCannotHoldIsRefused) {
  QkFileSpec spec = Spec("hostile.shap");
  ObjectNode* node = CreateObjectNode("Hostile", 0, 1);
  auto* s = new StrokeShape(node, 0);
  s->FinishCreation();
  QkFileInfo* f = NewFile(spec);
  s->WriteBody(f);
  WriteLongBE(f, 0x10000000);  // 268 million points in a file of a few dozen bytes
  WriteLongBE(f, 0);
  ASSERT_EQ(CloseFileQk(f), 1);
  ProjectFileVersion = CurrentProjectVersion;
  f = OpenFileQk(spec, QK_READ);
  LONG flags = 0;
  ReadLongBE(f, &flags);
  ObjectNode* readNode = CreateObjectNode("Read", 0, 1);
  auto* r = new StrokeShape(readNode, (ULONG)flags);
  EXPECT_EQ(r->Read(f), 0);
  EXPECT_EQ(r->points, nullptr);
  CloseFileQk(f);
}

}  // namespace

namespace {

// Renders the scene in full with the passes split over each number of parts in turn.
std::vector<std::pair<LONG, std::vector<UBYTE>>> RenderedAtEveryPartCount(Document* d) {
  std::vector<std::pair<LONG, std::vector<UBYTE>>> out;
  for (LONG parts : {1, 2, 3, 5, 8, 13, 16}) {
    QkSetProcessorUseOverrideQk(parts);
    RenderInFull(d, 0);
    out.push_back({parts, Bytes(d->currentFrameBuffer->frame)});
  }
  QkSetProcessorUseOverrideQk(0);
  return out;
}

}  // namespace

TEST_F(Strokes, AFullRenderHasTheSameBytesForEveryPartCount) {
  CloseDocument(doc);
  MakeDocument(160, 97, 100);
  UseBrush(BRUSH_ELLIPTICAL, 9, true);
  Draw({{5, 5}, {150, 90}, {20, 80}});
  PaintOpacity = 0.6;
  SetDrawMode(2);
  Draw({{0, 50}, {159, 40}, {80, 3}});
  PaintOpacity = 1;
  SetDrawMode(DRAWMODE_PAINT);
  PressureFlags = 7;  // size, opacity and colour from the pen
  Draw({{10, 30, 9000}, {60, 60, 40000}, {140, 20, FULL}});
  PressureFlags = 0;
  UseBrush(BRUSH_RECTANGULAR, 30);
  Draw({{80, 48}});
  const auto renders = RenderedAtEveryPartCount(doc);
  EXPECT_NE(renders.front().second, Bytes(doc->currentFrameBuffer->background)) << "the strokes are drawn";
  for (const auto& [parts, bytes] : renders) EXPECT_EQ(bytes, renders.front().second) << parts << " parts";
}

namespace {

// Full renders and a partial one from the caches, banded or not.
struct Renders {
  std::vector<UBYTE> full, partial;
};

// How many pixels differ and where the first is, for a failure's message.
std::string Differences(const std::vector<UBYTE>& a, const std::vector<UBYTE>& b, LONG width) {
  if (a.size() != b.size()) return "sizes differ";
  size_t count = 0, first = a.size();
  for (size_t i = 0; i < a.size(); i += 4)
    if (std::memcmp(&a[i], &b[i], 4)) {
      if (!count) first = i / 4;
      ++count;
    }
  if (!count) return "none";
  return std::to_string(count) + " pixels, the first at (" + std::to_string(first % width) + ", " +
         std::to_string(first / width) + ")";
}

}  // namespace

// A full render runs its plain strokes by bands of frame rows; every byte, and every cache it
// leaves for a partial render, is what drawing them one at a time gives, for every number of
// bands. The document mixes what is banded (paint and blending modes, bilinear and whole-pixel
// dabs, pressure, strokes crossing many bands) with what draws at once between them (kernels
// without span loops, a smear, a filled stroke, a group).
TEST_F(Strokes, BandedFullRendersMatchDrawingEachStrokeAtOnce) {
  CloseDocument(doc);
  MakeDocument(173, 211, 90);
  auto mode = [](LONG m, double opacity) {
    SetDrawMode(m);
    PaintOpacity = opacity;
  };
  UseBrush(BRUSH_ELLIPTICAL, 9, true);
  mode(DRAWMODE_PAINT, 0.6);
  Draw({{5, 5}, {150, 200}, {20, 180}});  // from the first band to the last
  mode(2, 0.8);                          // Additive
  Draw({{0, 100}, {172, 90}, {80, 3}});
  UseBrush(BRUSH_RECTANGULAR, 30);
  mode(18, 1.0);  // Multiply
  Draw({{40, 60}, {45, 150}});
  // Sharpen reads its neighbours in the backup: drawn at once. (Blur reads the frame being
  // written, so its bytes at a band's edge depend on the part count with or without bands.)
  mode(9, 1.0);
  UseBrush(BRUSH_ELLIPTICAL, 15, true);
  Draw({{20, 20}, {160, 120}});
  mode(DRAWMODE_PAINT, 1.0);
  PressureFlags = 7;  // size, opacity and colour from the pen
  Draw({{10, 30, 9000}, {60, 160, 40000}, {140, 20, FULL}});
  PressureFlags = 0;
  mode(36, 1.0);  // Smear stamps into the frame: drawn at once
  Draw({{100, 100}, {130, 140}});
  mode(DRAWMODE_PAINT, 0.7);
  StrokeShape* filled = Draw({{30, 120}, {90, 200}, {10, 205}}, SHAPE_TRANSFORM_BRUSH | SHAPE_FILLED);
  (void)filled;
  UseBrush(BRUSH_ELLIPTICAL, 5, true);
  mode(19, 0.9);  // Screen
  StrokeShape* a = Draw({{60, 10}, {70, 200}});
  StrokeShape* b = Draw({{0, 150}, {172, 160}});
  mode(DRAWMODE_PAINT, 0.5);
  StrokeShape* top = Draw({{90, 5}, {95, 205}, {3, 100}});
  UseBrush(BRUSH_RECTANGULAR, 3);
  mode(2, 0.4);
  Draw({{120, 30}, {121, 31}});
  mode(14, 0.8);  // Gray: a kernel per pixel, no span loop
  Draw({{150, 10}, {100, 190}});
  DeselectAllObjects();
  a->object->flags |= OBJECT_SELECTED;
  b->object->flags |= OBJECT_SELECTED;
  doc->currentObject = a->object;
  MakeGroup();
  DeselectAllObjects();
  mode(DRAWMODE_PAINT, 1.0);

  // A full render, then the middle stroke's colour changes: the partial render starts from
  // the caches the full one captured.
  auto render = [&](LONG parts, LONG banded) {
    BandedRenderEnabled = banded;
    QkSetProcessorUseOverrideQk(parts);
    QkSetForkWorkPerPartQk(1);  // this small frame split as a large one would be
    Renders out;
    top->SetForeColor(std::array<double, 4>{0.1, 0.9, 0.3, 1}.data());
    RenderInFull(doc, 0);
    out.full = Bytes(Frame());
    top->SetForeColor(std::array<double, 4>{0.9, 0.2, 0.6, 1}.data());
    MarkObjectChanged(top->object);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
    out.partial = Bytes(Frame());
    QkSetForkWorkPerPartQk(0);
    QkSetProcessorUseOverrideQk(0);
    BandedRenderEnabled = 1;
    return out;
  };
  const Renders atOnce = render(1, 0);
  EXPECT_NE(atOnce.full, Bytes(doc->currentFrameBuffer->background)) << "the strokes are drawn";
  EXPECT_NE(atOnce.partial, atOnce.full) << "the colour change shows";
  for (LONG parts : {1, 2, 3, 7, 8, 15}) {
    const int64_t before = BandStepsRun;
    const Renders banded = render(parts, 1);
    EXPECT_GT(BandStepsRun, before) << parts << " parts: the plain strokes ran by bands";
    EXPECT_TRUE(banded.full == atOnce.full) << parts << " parts: " << Differences(banded.full, atOnce.full, 173);
    EXPECT_TRUE(banded.partial == atOnce.partial)
        << parts << " parts, from the caches: " << Differences(banded.partial, atOnce.partial, 173);
  }
}

// Past the cache budget a banded render frees older objects' caches while their copies are
// still queued: they go after the bands have run, and the frame and the kept caches are as
// drawn one at a time.
TEST_F(Strokes, ABandedRenderPastTheCacheBudgetFreesCachesAfterTheirCopies) {
  CloseDocument(doc);
  MakeDocument(640, 200, 100);
  UseBrush(BRUSH_ELLIPTICAL, 21, true);
  RenderCacheSize = 1;  // a megabyte: about twenty of these strokes' caches
  std::vector<StrokeShape*> strokes;
  for (int i = 0; i < 40; ++i) {
    SetDrawMode(i % 3 ? DRAWMODE_PAINT : 2);
    PaintOpacity = 0.5;
    strokes.push_back(Draw({{2, 2.0 + 4 * i}, {637, 30.0 + 3 * i}}));
  }
  SetDrawMode(DRAWMODE_PAINT);
  PaintOpacity = 1;
  auto render = [&](LONG parts, LONG banded) {
    BandedRenderEnabled = banded;
    QkSetProcessorUseOverrideQk(parts);
    QkSetForkWorkPerPartQk(1);
    RenderInFull(doc, 0);
    std::vector<std::vector<UBYTE>> out{Bytes(Frame())};
    for (StrokeShape* s : strokes)
      out.push_back(s->object->cacheBitmap && (s->object->flags & OBJECT_CACHE_VALID) ? Bytes(s->object->cacheBitmap)
                                                                                      : std::vector<UBYTE>{});
    QkSetForkWorkPerPartQk(0);
    QkSetProcessorUseOverrideQk(0);
    BandedRenderEnabled = 1;
    return out;
  };
  const auto atOnce = render(1, 0);
  EXPECT_TRUE(atOnce.back().size() > 0) << "the top stroke keeps its cache";
  EXPECT_TRUE(atOnce[1].empty()) << "the bottom stroke's cache was trimmed";
  for (LONG parts : {1, 8}) {
    const auto banded = render(parts, 1);
    ASSERT_EQ(banded.size(), atOnce.size());
    EXPECT_TRUE(banded[0] == atOnce[0]) << parts << " parts: " << Differences(banded[0], atOnce[0], 640);
    for (size_t i = 1; i < banded.size(); ++i) EXPECT_TRUE(banded[i] == atOnce[i]) << parts << " parts, cache " << i;
  }
}
