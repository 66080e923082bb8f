// The gradient and clone paint sources through real objects and the compositor: the four
// gradient geometries with their channels keyed, and clone sources sampling another frame or
// another document with an offset and a time shift, kept in project bodies and CDOC chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/bitmaps.h"
#include "core/chunkio.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "body_files.h"

using namespace paintscene;

namespace {

// The shell's exit status carries the answer: `command -v` ends with 0 only when the name
// resolves, and its output is thrown away.
bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// --- Gradients ----------------------------------------------------------------------------

// The ramp entry of the definition for each geometry, square pixels, no rotation.
LONG EntryByDefinition(LONG type, double x0, double y0, double x1, double y1, LONG x, LONG y) {
  // The pixel is turned into the gradient's own axes, u and v, measured from the start point. At
  // angle 0 they are simply x - x0 and y - y0.
  const double dx = x1 - x0, dy = y1 - y0, th = GetVectorAngleAspect(dx, dy), c = std::cos(th), s = std::sin(th);
  // Clamping happens in double before the cast, so entries before the start or past the end land
  // on 0 or 1023 and stay inside the ramp.
  auto clamp = [](double e) { return (LONG)std::min(1023.0, std::max(0.0, e)); };
  const double u = c * (x - x0) - s * (y - y0), v = s * (x - x0) + c * (y - y0);
  switch (type) {
    case GRADIENT_LINEAR: {
      // Fixed point with 65536 to the vector's length; the shift by 6 leaves 1024 entries and the
      // 32 rounds to nearest. Each coefficient is truncated before it is multiplied, and that
      // order matters: computing in double and rounding once could differ by an entry, while the
      // test compares exact bytes.
      const double k = 1 / std::sqrt(dx * dx + dy * dy);
      const int64_t B = (int64_t)std::trunc(65536 * k * c), A = (int64_t)std::trunc(-65536 * k * s);
      const int64_t C = (int64_t)std::trunc(65536 * (y0 * k * s - x0 * k * c));
      return clamp((double)((B * x + A * y + C + 32) >> 6));
    }
    case GRADIENT_RADIAL: {
      // The end point's offsets are the half axes of an ellipse, so neither may be 0. From (20,
      // 10) to (52, 26) they are 32 and 16; pixel (25, 12) gives sqrt((5/32)^2 + (2/16)^2) =
      // 0.2001, entry 204.
      const double a = std::fabs(dx), b = std::fabs(dy);
      return clamp(std::trunc(1024 * std::sqrt(((x - x0) / a) * ((x - x0) / a) + ((y - y0) / b) * ((y - y0) / b))));
    }
    // The last factor is 1 / (2 pi), so one full turn covers entries 0 to 1023.
    case GRADIENT_ANGULAR: return clamp(std::trunc(GetVectorAngleAspect(u, v) * 1023.0 * 0.15915494309189535));
    default: {
      // The spiral is the angular ramp with one more full turn added for each vector length of
      // distance from the start. The loop brings the sum back to at most one turn before it is
      // scaled.
      double w = GetVectorAngleAspect(u, v) + 6.283185307179586 / std::hypot(dx, dy) * std::hypot(u, v);
      while (w > 6.283185307179586) w -= 6.283185307179586;
      return clamp(std::trunc(w * 1023.0 * 0.15915494309189535));
    }
  }
}

class PaintSources : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    KeyframeDefaults |= 0x180 | 0x200;  // gradient points and tags, clone source: animated
    // Leftover tags would bend the ramp: RampGrey holds only for black at 0 and white at 1 with
    // nothing between.
    FreeGradientTags(&CurrentGradient);
    const double black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    GradientAddColorTag(&CurrentGradient, 0, black);
    GradientAddColorTag(&CurrentGradient, 1, white);
    savedClone = CurrentCloneSettings;
  }
  void TearDown() override {
    FreeGradientTags(&CurrentGradient);
    CurrentGradient.type = CurrentGradient.direction = 0;
    CurrentCloneSettings = savedClone;
    // The pointer goes back to the global settings, whichever record a test left it on.
    CurrentCloneRecord = &CurrentCloneSettings;
    QkClearScriptQk();
    PaintScene::TearDown();
  }
  // The shape takes its source from the global PaintSource, so callers set that first and put
  // PAINT_SOLID back afterwards. The tests never delete the shape; it goes with its node.
  FillShape* Fill() {
    ObjectNode* node = CreateObjectNode("Fill", 1, 1);
    auto* f = new FillShape(node, 0);
    f->Render(NO_BUDGET, 0);
    RefreshObjectNode(node, 1);
    return f;
  }
  // The grey the black-to-white ramp gives an entry (two tags, tangents 0).
  static UBYTE RampGrey(LONG e) { return (UBYTE)std::trunc(255 * (e / 1024.0) + 0.5); }
  // Pixels are ordered alpha, red, green, blue. Entry 504 gives 255 * 504 / 1024 + 0.5 = 126.008,
  // so grey 126; the last entry, 1023, still rounds up to 255.
  Px GreyPx(LONG e) const { return Px{255, RampGrey(e), RampGrey(e), RampGrey(e)}; }
  CloneRecord savedClone{};
};

TEST_F(PaintSources, EachGradientGeometryFillsWithItsPointsAndTagsKeyed) {
  for (LONG type : {GRADIENT_LINEAR, GRADIENT_RADIAL, GRADIENT_ANGULAR, GRADIENT_SPIRAL}) {
    SCOPED_TRACE(type);
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    GoToTime(0);
    CurrentGradient.type = type;
    PaintSource = PAINT_GRADIENT;
    FillShape* f = Fill();
    PaintSource = PAINT_SOLID;
    Gradient* g = f->gradient;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, type);
    // Frame 0: the points the direction preset gave the frame; frame 10: others, keyed.
    const double p0[4] = {g->startX, g->startY, g->endX, g->endY};
    // The shape's time moves to 10 before the points change, so the new ones belong to frame 10
    // and frame 0 keeps p0, which the loop below checks.
    f->time = 10;
    f->SetGradient(20, 10, 52, 26);
    auto* last = reinterpret_cast<GradientColorTag*>(g->colorTags.lh_TailPred);
    // SetChannelKey is handed no value, so the new red is written into the tag first.
    last->color[0] = 0;  // the end of the ramp: no red at frame 10
    SetChannelKey(&last->redChannel, 10);
    for (double t : {0.0, 10.0}) {
      GoToTime(t);
      const double* p = t == 0 ? p0 : nullptr;
      // At frame 10 p is null and the literals apply; they must stay equal to the SetGradient call
      // above.
      const double x0 = p ? p[0] : 20, y0 = p ? p[1] : 10, x1 = p ? p[2] : 52, y1 = p ? p[3] : 26;
      // The points include one before the keyed start, (3, 4), and one past its end, (60, 44), so
      // the linear ramp is checked at both clamps as well as between them.
      for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{3, 4}, {25, 12}, {40, 30}, {60, 44}, {31, 23}}) {
        const LONG e = EntryByDefinition(type, x0, y0, x1, y1, x, y);
        Px want = GreyPx(e);
        // Index 1 is red. Both tags have red 0 at frame 10, while green and blue still follow the
        // grey ramp.
        if (t == 10) want[1] = (UBYTE)std::trunc(255 * 0 + 0.5);  // red blends from 0 to 0
        EXPECT_EQ(At(Frame(), x, y), want) << "frame " << t << " at " << x << "," << y << " entry " << e;
      }
    }
  }
  CurrentGradient.type = 0;
}

// The preset runs from column 0 to column 63 along the middle row of a 48-line frame, 47 / 2 =
// 23.5. At x = 62 the entry is 64512 >> 6 = 1008; at x = 63 it would be 1024 and is held at 1023.
TEST_F(PaintSources, TheLinearPresetRunsAcrossTheFrame) {
  PaintSource = PAINT_GRADIENT;
  FillShape* f = Fill();
  PaintSource = PAINT_SOLID;
  EXPECT_EQ(f->gradient->startX, 0);
  EXPECT_EQ(f->gradient->endX, 63);
  EXPECT_EQ(f->gradient->startY, 23.5);
  // Entry (1040 x + 32) >> 6: k = 1/63, B = trunc(65536/63).
  for (LONG x : {0, 1, 31, 62, 63}) EXPECT_EQ(At(Frame(), x, 20), GreyPx(std::min<LONG>(1023, (1040 * x + 32) >> 6))) << x;
}

// --- Clone sources ------------------------------------------------------------------------

class CloneSources : public PaintSources {
 protected:
  void SetUp() override {
    PaintSources::SetUp();
    // The skip leaves SetUp at once but TearDown still runs, and then meets the null defaults of
    // frames, still and other.
    if (!HaveTool("oiiotool")) GTEST_SKIP() << "oiiotool is not installed";
    // Three frames of colour gradients that differ per frame, and a still of another look.
    for (int i = 1; i <= 3; ++i) {
      // The frames differ in the top left's green and the bottom right's blue, 0.3, 0.6 and 0.9.
      // The other two corners are the same in each, so a pixel there could not tell the frames
      // apart.
      const std::string f = home.file("c.000" + std::to_string(i) + ".png");
      ASSERT_TRUE(Sh("oiiotool --pattern fill:topleft=0," + std::to_string(0.3 * i) + ",0:topright=1,0,0:bottomleft=0,0,1:"
                     "bottomright=1,1," + std::to_string(0.3 * i) + " 64x48 3 -d uint8 -o '" + f + "'"));
    }
    ASSERT_TRUE(Sh("oiiotool --pattern checker:width=5:height=3:color1=0.9,0.1,0.4:color2=0.2,0.8,0.3 64x48 3 -d uint8 -o '" +
                   home.file("other.png") + "'"));
    ASSERT_NE(OpenFootage(home.file("c.0001.png"), 1), nullptr);
    // Reference pixels are decoded straight from the files, without the compositor, so the tests
    // compare its output with something independent of it.
    for (int i = 0; i < 3; ++i) frames[i] = ReadFrame(home.file("c.0001.png"), 1, i);
    still = ReadFrame(home.file("other.png"), 0, 0);
  }
  void TearDown() override {
    for (QkBitmap* b : {frames[0], frames[1], frames[2], still}) FreeBitmapQk(b);
    // Still set only when the test left the second document open. This has to come before the base
    // TearDown, because the loop reads doc's object list.
    if (other) {
      // The objects cloning from it go first: closing it would ask.
      while (doc && !IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
      other->flags &= ~DOC_CHANGED;
      CloseDocument(other);
    }
    PaintSources::TearDown();
  }
  // The footage's frame as the clip layer decodes it.
  QkBitmap* ReadFrame(const std::string& path, LONG sequence, LONG frame) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    const TagItem tags[] = {{sequence ? 0x2000u : 0x2001u, 0}, {TAG_DONE, 0}};
    QkClip* clip = OpenClipQk(spec, tags);
    FreeFileSpecQk(spec);
    EXPECT_NE(clip, nullptr);
    // ASSERT macros cannot be used in a function that returns a value, hence the expectation
    // followed by an explicit return.
    if (!clip) return nullptr;
    QkBitmap* b = AllocBitmapQk(clip->width, clip->height, 32);
    // Times are counted in frames at the clip's own rate: the start is the frame's number, the
    // duration one frame. The caller owns the bitmap returned.
    QkTime t{(double)frame, clip->rate}, d{1.0, clip->rate};
    EXPECT_EQ(GetFrameQk(clip, b, &t, &d), 1);
    FreeClipQk(clip);
    return b;
  }
  Document* Other() {
    QkFileSpec spec = MakeFileSpecQk(home.file("other.png").c_str());
    other = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    // The first document is made current again so that objects created next go into it and not
    // into the source.
    CurrentDocument = doc;
    return other;
  }
  // A filled rectangle curve painting from the clone source, its gesture begun at (gx, gy).
  CurveShape* CloneRect(LONG source, double gx, double gy) {
    // PaintSource matters only while the node and shape are built. The gesture's start is set by
    // hand because the points are added without a mouse, and it must be there before Rebuild.
    PaintSource = source;
    ObjectNode* node = CreateObjectNode("Clone", 1, 1);
    auto* c = new CurveShape(node, SHAPE_FILLED | SHAPE_CLOSED);
    PaintSource = PAINT_SOLID;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{25, 15}, {50, 15}, {50, 40}, {25, 40}}) c->AddPoint(x, y);
    c->gestureX = gx, c->gestureY = gy;
    c->Rebuild();
    RefreshObjectNode(node, 1);
    return c;
  }
  QkBitmap* frames[3] = {};
  QkBitmap* still = nullptr;
  Document* other = nullptr;
};

TEST_F(CloneSources, RubThroughPaintsAnotherFrameAndFollowsTheDocumentsTime) {
  CurrentCloneSettings.sourceDocument = doc;
  CurrentCloneSettings.sourceTime = 2;
  // With no flags the source stays at its frame 2 whatever the document's time.
  CurrentCloneSettings.flags = 0;
  PaintSource = PAINT_RUBTHROUGH;
  FillShape* f = Fill();
  PaintSource = PAINT_SOLID;
  ASSERT_NE(f->clone, nullptr);
  EXPECT_STREQ(f->clone->channels.name, "Rubthrough");
  for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{0, 0}, {20, 30}, {63, 47}}) EXPECT_EQ(At(Frame(), x, y), At(frames[2], x, y));
  // Following the time: source frame 1 at document frame 0, so frame 2 at frame 1.
  f->clone->sourceTime = 1;
  // When following, the source frame is sourceTime + (document time - anchorTime).
  f->clone->anchorTime = 0;
  f->clone->flags = CLONE_FOLLOWS_TIME | CLONE_ANCHOR_TIMED;
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 20, 30), At(frames[1], 20, 30));
  GoToTime(1);
  EXPECT_EQ(At(Frame(), 20, 30), At(frames[2], 20, 30));
}

TEST_F(CloneSources, CloneSamplesAtTheSourcePointsOffsetFromTheFirstDab) {
  CurrentCloneSettings.sourceDocument = doc;
  CurrentCloneSettings.sourceX = 10, CurrentCloneSettings.sourceY = 5;
  CurrentCloneSettings.sourceTime = 1;
  CurrentCloneSettings.flags = CLONE_ANCHORED;
  CurrentCloneSettings.anchorX = 30, CurrentCloneSettings.anchorY = 20;
  CurveShape* clone = CloneRect(PAINT_CLONE, 30, 20);
  GoToTime(0);
  // (x - 30 + 10, y - 20 + 5)
  EXPECT_EQ(At(Frame(), 40, 30), At(frames[1], 20, 15));
  EXPECT_EQ(At(Frame(), 26, 39), At(frames[1], 6, 24));
  // The clone reads source frame 1 while the document stands at frame 0, so this also shows that
  // the footage underneath keeps its own time.
  EXPECT_EQ(At(Frame(), 10, 10), At(frames[0], 10, 10)) << "outside the rectangle: the footage";
  // Another gesture start: Clone re-anchors there, Clone Aligned keeps the anchor it had.
  clone->gestureX = 5, clone->gestureY = 5;
  // The time is already 0; going there again composes the frame with the new gesture start. The
  // sample becomes (40 - 5 + 10, 30 - 5 + 5) = (45, 30).
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 40, 30), At(frames[1], 45, 30));
  EXPECT_EQ(clone->clone->anchorX, 5);
  FreeObjectNode(clone->object);
  // The anchor now comes from CurrentCloneSettings, still (30, 20), since the first clone moved
  // only its own record's. The gesture at (5, 5) has no effect.
  CloneRect(PAINT_CLONE_ALIGNED, 5, 5);
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 40, 30), At(frames[1], 20, 15));
}

TEST_F(CloneSources, AnotherDocumentIsASourceAndItsClosingAsksFirst) {
  ASSERT_NE(Other(), nullptr);
  CurrentCloneSettings.sourceDocument = other;
  CurrentCloneSettings.sourceTime = 0;
  CurrentCloneSettings.flags = 0;
  PaintSource = PAINT_RUBTHROUGH;
  FillShape* f = Fill();
  PaintSource = PAINT_SOLID;
  // With cells 5 wide and 3 high, (17, 9) is in cell (3, 3) and (60, 40) in cell (12, 13):
  // opposite parity, so both checker colours are compared.
  EXPECT_EQ(At(Frame(), 17, 9), At(still, 17, 9));
  EXPECT_EQ(At(Frame(), 60, 40), At(still, 60, 40));
  (void)f;
  // Static because the sink is a lambda without captures; set to 0 separately so that a repeated
  // run starts afresh.
  static int questions = 0;
  questions = 0;
  QkSetMessageSinkQk([](void*, const char*, int question) { questions += question; }, nullptr, 0);
  QkScriptAnswerQk(0);
  EXPECT_EQ(CloseDocument(other), 0) << "refused: everything stays";
  EXPECT_EQ(questions, 1);
  EXPECT_FALSE(IsListEmpty(&doc->objects));
  QkScriptAnswerQk(1);
  // Accepting frees the objects that clone from the document, so f dangles from here on. other is
  // cleared next to keep TearDown from closing it twice.
  EXPECT_EQ(CloseDocument(other), 1);
  other = nullptr;
  CurrentDocument = doc;
  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(IsListEmpty(&doc->objects)) << "the objects cloning from it went";
  QkSetMessageSinkQk(nullptr, nullptr, 1);
}

TEST_F(CloneSources, TheCloneBodyNamesItsSourceByIndexAndCdocChunksReopenIt) {
  ASSERT_NE(Other(), nullptr);
  CurrentCloneSettings.sourceDocument = other;
  CurrentCloneSettings.sourceTime = 0;
  CurrentCloneSettings.anchorX = 12.5, CurrentCloneSettings.anchorY = 3;
  CurrentCloneSettings.flags = CLONE_ANCHORED;
  CurveShape* c = CloneRect(PAINT_CLONE, 30, 20);
  c->clone->sourceTime = 4;
  const std::vector<UBYTE> cdoc = bodyfiles::WriteBytes(home, "cdoc", [](QkFileInfo* f) { return (int)WriteCloneSourceDocuments(f, CurrentDocument); });
  // Eight bytes are the header, a four-byte id and a four-byte length, as read back further down.
  ASSERT_GE(cdoc.size(), 8u + 120u);
  EXPECT_EQ(std::string(cdoc.begin(), cdoc.begin() + 4), "CDOC");
  EXPECT_EQ(other->cloneSourceIndex, 2) << "the second open document";
  const std::vector<UBYTE> body = bodyfiles::WriteBytes(home, "clone", [&](QkFileInfo* f) { return WriteCloneRecord(f, c->clone); });
  // The body starts with the source's index as a big-endian long, here 2.
  EXPECT_EQ(std::vector<UBYTE>(body.begin(), body.begin() + 4), (std::vector<UBYTE>{0, 0, 0, 2}));

  ObjectNode* node = CreateObjectNode("read", 0, 1);
  CloneRecord* r = nullptr;
  ASSERT_EQ(bodyfiles::ReadFile(home, "clone", CurrentProjectVersion, [&](QkFileInfo* f) { return ReadCloneRecord(f, &r, node); }), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sourceDocument, other);
  // This is the anchor from the settings, not the gesture's 30: no frame has been gone to since
  // the curve was made, so Clone has not re-anchored.
  EXPECT_EQ(r->anchorX, 12.5);
  EXPECT_EQ(r->sourceTime, 4);
  EXPECT_EQ(r->flags, (ULONG)CLONE_ANCHORED);
  // No shape owns the record that was read, so the test frees it: first the channel tree, whose
  // root lies inside the record, then the record.
  FreeChannelTree(&r->channels);
  FreeMemoryQk(r);

  // Index 3 with two documents open: the object is read without it.
  std::vector<UBYTE> three = body;
  // Byte 3 is the low byte of the index. Reading must still return 1, with the record left null.
  three[3] = 3;
  bodyfiles::PutBytes(home, "three", three);
  CloneRecord* none = nullptr;
  EXPECT_EQ(bodyfiles::ReadFile(home, "three", CurrentProjectVersion, [&](QkFileInfo* f) { return ReadCloneRecord(f, &none, node); }), 1);
  EXPECT_EQ(none, nullptr);

  // The chunk opens the source document again, with its settings.
  const LONG width = other->width, last = other->timeRange.last;
  // The id and length are consumed first because the loader starts at the chunk's content and is
  // told its length.
  EXPECT_EQ(bodyfiles::ReadFile(home, "cdoc", CurrentProjectVersion, [&](QkFileInfo* f) {
              char id[4];
              LONG length = 0;
              ReadChunkId(f, id);
              ReadLongBE(f, &length);
              return (int)LoadCloneSourceDocuments(f, length, nullptr);
            }, false),
            1);
  EXPECT_EQ(CurrentDocument, doc) << "the current document stays";
  Document* reopened = reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred);
  // The newest document is last in the list. If nothing had been opened the tail would be other,
  // and stopping here keeps it from being closed below.
  ASSERT_NE(reopened, other);
  EXPECT_EQ(reopened->cloneSourceIndex, 2);
  EXPECT_EQ(reopened->width, width);
  EXPECT_EQ(reopened->timeRange.last, last);
  reopened->flags &= ~DOC_CHANGED;
  CloseDocument(reopened);
  CurrentDocument = doc;
}

TEST_F(CloneSources, ABilinearSampleWeighsByAlphaAndAnExactOneTakesThePixel) {
  FreeCloneSourceBitmap();
  CloneSourceBitmap = AllocBitmapQk(4, 4, 32);
  ASSERT_NE(CloneSourceBitmap, nullptr);
  ClearBitmap(CloneSourceBitmap);
  auto put = [](LONG x, LONG y, Px p) {
    // Rows are rowBytes apart, which may exceed width * 4, and each pixel is four bytes with alpha
    // first.
    UBYTE* q = CloneSourceBitmap->base + (size_t)y * CloneSourceBitmap->rowBytes + x * 4;
    q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
  };
  put(0, 0, Px{255, 255, 0, 0});
  put(1, 0, Px{0, 0, 255, 0});
  put(0, 1, Px{0, 0, 0, 0});
  put(1, 1, Px{255, 0, 0, 255});
  double r, g, b, a;
  // A point this near a pixel centre counts as exact. Plain weighting would give an alpha slightly
  // below 1, so the strict comparisons would fail.
  SampleCloneSourceBilinear(0.0005, 0.0008, &r, &g, &b, &a);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(a, 1.0) << "on the pixel: unweighted";
  // Each pixel weighs 0.25. Alpha is 2 * 0.25 = 0.5; red is 0.25 / 0.5 = 0.5 and so is blue. The
  // green and the second red belong to transparent pixels and add nothing.
  SampleCloneSourceBilinear(0.5, 0.5, &r, &g, &b, &a);
  EXPECT_DOUBLE_EQ(a, 0.5);
  EXPECT_DOUBLE_EQ(r, 0.5);
  EXPECT_DOUBLE_EQ(g, 0);
  EXPECT_DOUBLE_EQ(b, 0.5);
  // The weights' alpha sums to 0 here, so the colours must come back as 0 and not as the result of
  // a division by it.
  SampleCloneSourceBilinear(-5.5, 20.5, &r, &g, &b, &a);
  EXPECT_EQ(r + g + b + a, 0) << "four transparent (outside) pixels";
}

}  // namespace
