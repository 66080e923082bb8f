// The frame compositor: what each change renders, full and partial renders, budgets, field
// renders, objects with effects blended back through their draw mode, hidden objects, and
// what the windows, tools and other listeners are told; and the paint-state snapshot.
#include <gtest/gtest.h>

#include <string>

#include "engine/paintstate.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

// A shape that paints a box in its colour through the current kernel and records its calls.
struct BoxShape : ShapeBody {
  // The area Render fills and then reports as dirty, which is why redraw rectangles in the tests
  // match it.
  QkRect box;
  double color[3];
  LONG mode = DRAWMODE_PAINT;
  int renders = 0, outlines = 0;
  // The object time at each Render call, in call order, so that a field render shows up as two
  // entries.
  std::vector<double> times;
  // The effects are borrowed pointers paired with their flags. A test that uses local effects must
  // clear the list before they go out of scope.
  std::vector<std::pair<OperationBody*, ULONG>> effects;
  // Makes Render return 0 without painting, which stands for a render that was cut short.
  bool interrupt = false;
  double time = 0;

  // The constructor hooks the shape into its node, so creating one is enough for the compositor to
  // find it.
  BoxShape(ObjectNode* o, QkRect b, double r, double g, double bl) : ShapeBody(o, 1), box(b), color{r, g, bl} {
    o->shape = this;
  }
  // The call and its time are recorded before the interrupt check, so a cut-short render counts
  // too. Pixels go through whichever kernel is current, which lets the draw mode and the field
  // settings act on the box.
  LONG Render(LONG, LONG) override {
    ++renders;
    times.push_back(time);
    if (interrupt) return 0;
    PaintContext ctx{color[0], color[1], color[2], 1.0, DrawModeStrength};
    for (LONG y = box.y; y < box.y + box.height; ++y)
      for (LONG x = box.x; x < box.x + box.width; ++x)
        if (EffectivePixelKernel) EffectivePixelKernel(x, y, &ctx);
    // Reporting the painted area gives the compositor the rectangle to redraw and to cache for a
    // later partial render.
    AddDisplayDirtyRect(box);
    return 1;
  }
  void DrawOutline() override { ++outlines; }
  void SetTime(double t) override { time = t; }
  double GetTime() const override { return time; }
  LONG GetDrawMode() const override { return mode; }
  LONG GetChannelMode() const override { return CHANNEL_RGBA; }
  // An index outside the list gives null and leaves the flags untouched, so a caller can walk
  // upwards from 0 until null.
  OperationBody* EffectAt(LONG i, ULONG* flags) override {
    if (i < 0 || i >= (LONG)effects.size()) return nullptr;
    *flags = effects[(size_t)i].second;
    return effects[(size_t)i].first;
  }
};

// An effect that looks at the frame it is given and tints the object's pixels.
struct LookingEffect : OperationBody {
  Px seenInside{}, seenOutside{}, backupOutside{};
  LONG at[2];
  LookingEffect(LONG x, LONG y) : OperationBody(nullptr, 6), at{x, y} {}
  // All three samples are taken before the write, so they show what the compositor handed over and
  // not the tint. The write goes straight to the frame bytes and bypasses the kernels.
  LONG Apply(LONG) override {
    Document* d = CurrentDocument;
    QkBitmap* f = d->currentFrameBuffer->frame;
    seenInside = At(f, at[0], at[1]);
    seenOutside = At(f, 0, 0);
    backupOutside = At(d->backupFrame, 0, 0);
    f->base[(size_t)at[1] * f->rowBytes + (size_t)at[0] * 4 + 1] = 128;  // red 128 at the one pixel
    return 1;
  }
};

struct Calls {
  std::vector<std::string> lines;
};
// The service hooks are lambdas without captures, so they cannot hold the fixture and reach its
// record through this global instead.
Calls* gCalls = nullptr;
// Calls made while no test is recording are dropped.
void Note(const std::string& s) {
  if (gCalls) gCalls->lines.push_back(s);
}

class Compositor : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    gCalls = &calls;
    // A null rectangle means the whole document. Others are recorded as position then size, such
    // as "redraw 10,10 10x10".
    EngineServices.RedrawDocumentRect = [](Document*, const QkRect* r) {
      Note(r ? "redraw " + std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
                   std::to_string(r->height)
             : "redraw all");
    };
    EngineServices.FinishTools = [](LONG redraw) { Note("finish " + std::to_string(redraw)); };
    EngineServices.BeginWindowDraw = []() -> LONG { return 1; };
  }
  void TearDown() override {
    // Recording stops first, so service calls made during the base teardown are not noted.
    gCalls = nullptr;
    PaintScene::TearDown();
  }
  // A new object goes in front of the earlier ones, so tests create the bottom box first.
  BoxShape* Box(QkRect r, double red, double green, double blue) {
    ObjectNode* o = CreateObjectNode("Box", 0, 1);
    return new BoxShape(o, r, red, green, blue);
  }
  // The object is marked before the change is dispatched, because the render looks at the mark to
  // find what to redraw.
  void Changed(BoxShape* s, ULONG change = CHANGE_APPEARANCE) {
    MarkObjectChanged(s->object);
    PostChange(change);
    DispatchChanges();
  }
  Calls calls;
};

TEST_F(Compositor, WithoutAnActiveObjectTheBackgroundIsShownAndKept) {
  BoxShape* b = Box({5, 5, 4, 4}, 1, 0, 0);
  // The box exists at frame 9 alone, so time 2 has no active object.
  b->object->timeRange[1] = b->object->timeRange[2] = 9;
  GoToTime(2);
  EXPECT_EQ(b->renders, 0);
  EXPECT_EQ(At(Frame(), 6, 6), Grey());
  EXPECT_EQ(Bytes(doc->backupFrame), Bytes(Frame()));
  EXPECT_EQ(calls.lines.front(), "redraw all");
  // With nothing to render the call returns 0, the same value an interrupted render gives.
  EXPECT_EQ(RenderFrame(1, 1, 0, NO_BUDGET), 0);
}

TEST_F(Compositor, ATimeChangeSetsEveryObjectsTimeAndRendersBottomToTop) {
  BoxShape* bottom = Box({5, 5, 10, 10}, 1, 0, 0);
  BoxShape* top = Box({10, 10, 10, 10}, 0, 1, 0);
  GoToTime(3);
  EXPECT_EQ(bottom->time, 3);
  EXPECT_EQ(top->time, 3);
  // The boxes cover 5 to 14 and 10 to 19 on each axis, so (7, 7) belongs to the bottom one alone
  // and (12, 12) lies in both.
  EXPECT_EQ(At(Frame(), 7, 7), (Px{255, 255, 0, 0}));
  EXPECT_EQ(At(Frame(), 12, 12), (Px{255, 0, 255, 0})) << "the top object over the bottom one";
  EXPECT_EQ(doc->currentFrameBuffer->renderedTime, 3);
  EXPECT_EQ(doc->currentFrameBuffer->frameTime, 3);
  EXPECT_EQ(Bytes(doc->backupFrame), Bytes(Frame())) << "the next gesture starts from the frame";
  EXPECT_TRUE(bottom->object->flags & OBJECT_CACHE_VALID);
  // The cached rectangle follows the dirty area the shape reported; its third entry is the width,
  // 10.
  EXPECT_EQ(bottom->object->cacheRect[2], 10);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"redraw all", "finish 0"}));
}

TEST_F(Compositor, AChangedObjectWithoutACacheMakesTheRenderFull) {
  BoxShape* bottom = Box({5, 5, 10, 10}, 1, 0, 0);
  BoxShape* top = Box({10, 10, 10, 10}, 0, 1, 0);
  GoToTime(0);
  // Without a cache there is no record of what lay under the top object, so the frame has to be
  // rebuilt from the background and the bottom box renders as well.
  FreeObjectCache(top->object);
  Changed(top);
  EXPECT_EQ(bottom->renders, 2);
  EXPECT_EQ(top->renders, 2);
  // With its cache the same change redraws the top object only, and only its area.
  calls.lines.clear();
  // Adding red to the green box makes yellow. The new colour in the overlap shows that a real
  // render took place, while the bottom box's count stays at 2.
  top->color[0] = 1;
  Changed(top);
  EXPECT_EQ(bottom->renders, 2);
  EXPECT_EQ(top->renders, 3);
  EXPECT_EQ(At(Frame(), 12, 12), (Px{255, 255, 255, 0}));
  EXPECT_EQ(At(Frame(), 7, 7), (Px{255, 255, 0, 0}));
  EXPECT_EQ(calls.lines.front(), "redraw 10,10 10x10");
}

TEST_F(Compositor, AStackingChangeRendersEverythingAgain) {
  BoxShape* bottom = Box({5, 5, 10, 10}, 1, 0, 0);
  BoxShape* top = Box({10, 10, 10, 10}, 0, 1, 0);
  GoToTime(0);
  // The two swap places: the order changed, and with it every pixel they share.
  Remove(&bottom->object->node);
  AddHead(&doc->objects, &bottom->object->node);
  PostChange(CHANGE_STACKING_ORDER);
  DispatchChanges();
  EXPECT_EQ(bottom->renders, 2);
  EXPECT_EQ(top->renders, 2);
  EXPECT_EQ(At(Frame(), 12, 12), (Px{255, 255, 0, 0})) << "the red box is in front now";
  EXPECT_TRUE(doc->flags & DOC_CHANGED);
}

TEST_F(Compositor, AnInterruptedRenderIsRedrawnByTheNextPartialOne) {
  BoxShape* bottom = Box({5, 5, 10, 10}, 1, 0, 0);
  GoToTime(0);
  bottom->interrupt = true;
  MarkObjectChanged(bottom->object);
  // The flag asks for a full render, so the interruption leaves the whole document pending and not
  // just the box's area.
  doc->flags |= DOC_FULL_RENDER;
  EXPECT_EQ(RenderFrame(1, 0, 1, NO_BUDGET), 0);
  EXPECT_EQ(PendingRenderRect.width, doc->width) << "the whole document waits for a redraw";
  bottom->interrupt = false;
  calls.lines.clear();
  // With the mark cleared, no object asks for work in the next call. The 64x48 redraw can then
  // come only from the rectangle left pending.
  bottom->object->flags &= ~OBJECT_CHANGED;
  EXPECT_EQ(RenderFrame(0, 0, 1, NO_BUDGET), 1);
  EXPECT_EQ(calls.lines.front(), "redraw 0,0 64x48");
}

TEST_F(Compositor, FieldRendersDrawEachObjectTwiceHalfAFrameApart) {
  BoxShape* b = Box({4, 4, 4, 4}, 1, 0, 0);
  doc->clip->fieldOrder = 1;
  doc->clip->pullDown = 0;
  doc->flags |= DOC_FIELD_RENDERING;
  GoToTime(6);
  // The second field is rendered half a frame later, at 6.5, and the object's own time must return
  // to 6 afterwards.
  EXPECT_EQ(b->times, (std::vector<double>{6, 6.5}));
  EXPECT_EQ(b->time, 6) << "put back";
  // The field state must be cleared after the render, or later painting could stay limited to one
  // field's rows.
  EXPECT_EQ(doc->flags & DOC_RENDERING_FIELDS, 0u);
  EXPECT_EQ(FieldParity, 0u);
  // Rows 4 to 7 hold two even and two odd rows, so a missing field would leave grey stripes.
  for (LONG y = 4; y < 8; ++y) EXPECT_EQ(At(Frame(), 5, y), (Px{255, 255, 0, 0})) << "both fields at y " << y;
  doc->clip->pullDown = 1;
  b->times.clear();
  GoToTime(7);
  EXPECT_EQ(b->times, (std::vector<double>{7})) << "a pull-down clip renders whole frames";
}

TEST_F(Compositor, EffectsSeeTheObjectAloneAndAreBlendedThroughItsDrawMode) {
  BoxShape* b = Box({10, 10, 3, 3}, 0, 1, 0);
  b->mode = 18;  // Multiply
  // The effects look at different pixels of the box, which covers 10 to 12. Bit 0x1 in the flags
  // is what enables an effect, so the second one must keep its empty samples.
  LookingEffect look(11, 11), off(12, 12);
  b->effects = {{&look, 0x1}, {&off, 0x0}};
  GoToTime(0);
  EXPECT_EQ(look.seenInside, (Px{255, 0, 255, 0})) << "painted with Paint into the temporary bitmap";
  EXPECT_EQ(look.seenOutside, (Px{0, 0, 0, 0})) << "on transparent black";
  EXPECT_EQ(look.backupOutside, (Px{0, 0, 0, 0}));
  EXPECT_EQ(off.seenInside, Px{}) << "a disabled effect does not run";
  // Multiplied into the grey frame: the effect's red 128 and the object's green.
  EXPECT_EQ(At(Frame(), 11, 11), (Px{255, ToByte(128 / 255.0 * 100 / 255.0), 100, 0}));
  // This pixel was not tinted, so its red is 0 and only the object's green multiplies with the
  // grey: 255 * 100 / 255 = 100.
  EXPECT_EQ(At(Frame(), 10, 10), (Px{255, 0, 100, 0}));
  EXPECT_EQ(At(Frame(), 14, 10), Grey());
  EXPECT_EQ(doc->currentFrameBuffer->saved, nullptr);
  EXPECT_EQ(CurrentDrawMode, DRAWMODE_PAINT) << "the user's draw mode again";
  // The effects are locals, so the shape drops its pointers before they are destroyed.
  b->effects.clear();
}

TEST_F(Compositor, AHiddenObjectIsSkippedAndLeftClean) {
  BoxShape* b = Box({10, 10, 3, 3}, 0, 1, 0);
  b->object->flags &= ~OBJECT_VISIBLE;
  // Both bits start opposite to what is expected afterwards, so the check proves that the
  // compositor changed them.
  b->object->flags |= OBJECT_CHANGED;
  b->object->flags &= ~OBJECT_CACHE_VALID;
  GoToTime(0);
  EXPECT_EQ(b->renders, 0);
  EXPECT_EQ(b->object->flags & (OBJECT_CHANGED | OBJECT_CACHE_VALID), OBJECT_CACHE_VALID);
  EXPECT_EQ(At(Frame(), 11, 11), Grey());
}

TEST_F(Compositor, OutlineChangesDrawOutlinesOnlyAndTheToolsFeedback) {
  BoxShape* changed = Box({10, 10, 3, 3}, 0, 1, 0);
  BoxShape* still = Box({20, 10, 3, 3}, 0, 1, 0);
  GoToTime(0);
  calls.lines.clear();
  // Only one box is marked, so the outline counts show that the mark decides which outlines are
  // drawn. The render count of 1 is from GoToTime.
  changed->object->flags |= OBJECT_CHANGED;
  PostChange(CHANGE_OUTLINES_ONLY);
  DispatchChanges();
  EXPECT_EQ(changed->outlines, 1);
  EXPECT_EQ(still->outlines, 0);
  EXPECT_EQ(changed->renders, 1) << "no render";
  // An outline change passes 1 to FinishTools where a normal render passes 0, and it asks for no
  // window redraw.
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"finish 1"}));
}

TEST_F(Compositor, ASelectedObjectBecomesCurrentWhenThereIsNone) {
  BoxShape* b = Box({10, 10, 3, 3}, 0, 1, 0);
  b->object->flags |= OBJECT_SELECTED;
  doc->currentObject = nullptr;
  GoToTime(0);
  EXPECT_EQ(doc->currentObject, b->object);
}

TEST_F(Compositor, LeavingAFrameCommitsItsEditsWhenAsked) {
  BoxShape* at3 = Box({10, 10, 4, 4}, 0, 1, 0);
  // Each box lives on a single frame, so committing frame 3 can take the first box and must leave
  // the second.
  at3->object->timeRange[1] = at3->object->timeRange[2] = 3;
  BoxShape* at4 = Box({20, 20, 4, 4}, 0, 0, 1);
  at4->object->timeRange[1] = at4->object->timeRange[2] = 4;
  ObjectNode* second = at4->object;
  GoToTime(3);
  // The flag is set after arriving at frame 3, so moving there commits nothing and the move to 4
  // is the first that does.
  doc->flags |= DOC_COMMIT_ON_FRAME;
  GoToTime(4);
  // The frame just left went into the clip, and its object with it.
  ASSERT_GT(doc->clip->editCount, 0);
  EXPECT_EQ(FirstInList(&doc->objects), second);
  QkBitmap* back = AllocBitmapQk(64, 48, 32);
  // A time is a value over a scale, so 3 over the clip's rate is the start of frame 3, and 1 over
  // the rate is one frame's length.
  const QkTime t3{3.0, doc->clip->rate}, one{1.0, doc->clip->rate};
  ASSERT_TRUE(GetFrameQk(doc->clip, back, &t3, &one));
  EXPECT_EQ(At(back, 11, 11), (Px{255, 0, 255, 0})) << "frame 3 of the clip now holds the painted box";
  FreeBitmapQk(back);
  // Within a command the frame left is not committed.
  doc->flags |= DOC_COMMAND_STATE;
  // The box on frame 4 would have been committed by this move as its predecessor was; the command
  // flag keeps it in the list.
  GoToTime(5);
  EXPECT_EQ(FirstInList(&doc->objects), second);
}

TEST_F(Compositor, AutoObjectDurationsStretchTheObjectsThatFollowThem) {
  BoxShape* b = Box({10, 10, 3, 3}, 0, 1, 0);
  // The range starts as frame 5 alone, so the two moves stretch it once at each end.
  b->object->timeRange[1] = b->object->timeRange[2] = 5;
  b->object->flags |= OBJECT_AUTO_DURATION;
  doc->flags |= DOC_AUTO_OBJECT_DURATIONS;
  std::vector<ULONG> heard;
  // The callback reaches the vector through the user pointer, so the listener is removed before
  // the vector goes out of scope.
  ChangeListener* l = AddChangeListener([](ULONG f, void* u) { static_cast<std::vector<ULONG>*>(u)->push_back(f); }, &heard, -5);
  GoToTime(8.5);
  // The end takes the whole frame of the time, so 8.5 gives 8. Moving to 2 then pulls the start
  // back.
  EXPECT_EQ(ObjectEndFrame(b->object), 8);
  EXPECT_EQ(b->renders, 1) << "active at the new time";
  GoToTime(2);
  EXPECT_EQ(ObjectStartFrame(b->object), 2);
  EXPECT_NE(std::find(heard.begin(), heard.end(), (ULONG)CHANGE_OBJECT_DATA), heard.end());
  RemoveChangeListener(l);
}

TEST(PaintState, ASnapshotPutsEveryFieldBackAndPicksTheKernelsAgain) {
  velmotest::TempHome home;
  ASSERT_NE(velmotest::StartLibrary(nullptr), nullptr);
  InitChangeHub();
  const EngineServiceCalls saved = EngineServices;
  // The hooks below are lambdas without captures and can use these two only because they are
  // static.
  static LONG toolIndex = 7;
  static void* tool = &toolIndex;
  EngineServices.GetToolState = [](LONG* i, void** t) { *i = toolIndex, *t = tool; };
  EngineServices.SetToolState = [](LONG i, void* t) { toolIndex = i, tool = t; };
  Brush user{};
  CurrentBrush = &user;
  ForegroundColor = {0.1, 0.2, 0.3, 1};
  PaintOpacity = 0.4;
  Grid.spacingX = 8;
  SetPaintSource(PAINT_SOLID);
  SetDrawMode(DRAWMODE_PAINT);
  PaintStateSnapshot s;
  SavePaintState(&s);
  // Each setting now gets a value different from the saved one, so a field that the snapshot
  // missed would fail its check.
  Brush other{};
  CurrentBrush = &other;
  ForegroundColor = {1, 1, 1, 1};
  PaintOpacity = 1;
  Grid.spacingX = 3;
  toolIndex = 13;
  // The source is assigned directly, so the kernel does not follow until PickDrawModeKernel runs.
  // The next check makes sure it really changed; otherwise the restore would prove nothing about
  // the kernel.
  PaintSource = PAINT_CLONE;
  PickDrawModeKernel();
  EXPECT_EQ(EffectivePixelKernel, &CloneKernel);
  RestorePaintState(&s);
  EXPECT_EQ(CurrentBrush, &user);
  EXPECT_EQ(ForegroundColor.green, 0.2);
  EXPECT_EQ(PaintOpacity, 0.4);
  EXPECT_EQ(Grid.spacingX, 8);
  EXPECT_EQ(toolIndex, 7);
  EXPECT_EQ(PaintSource, PAINT_SOLID);
  EXPECT_EQ(EffectivePixelKernel, &PaintKernel) << "the same draw mode, the kernel picked again";
  // Restoring put the address of a local brush back into the global, so it is cleared before that
  // brush is destroyed.
  CurrentBrush = nullptr;
  EngineServices = saved;
  CleanUpQk();
}

}  // namespace
