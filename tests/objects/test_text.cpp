// The text shape through the compositor: glyphs of an installed font filled with their
// coverage, outlined with the brush or as a sketch, contours closed without a doubled
// point, the SHAP body and whole projects saved and reopened byte for byte (Windows-1252
// characters included), a missing font refused by name, and undo and redo of an edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/clonesource.h"
#include "engine/dropshadow.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/curve.h"
#include "objects/text.h"
#include "kinds_scene.h"
#include "support/strokes.h"
#include "objects/object_services.h"
#include "engine/brush.h"
#include "objects/fill.h"

using namespace kindscene;

namespace {

constexpr ULONG kToolFlags = SHAPE_TRANSFORM_BRUSH | SHAPE_FILLED | SHAPE_CLOSED;  // the text tools'

struct Rec {
  LONG kind;
  std::vector<double> v;
};

// Outline records in the library's layout.
std::vector<UBYTE> Records(const std::vector<Rec>& recs) {
  std::vector<UBYTE> out;
  for (const Rec& r : recs) {
    const size_t at = out.size();
    out.resize(at + 8 + r.v.size() * 8, 0);
    memcpy(&out[at], &r.kind, 4);
    if (!r.v.empty()) memcpy(&out[at + 8], r.v.data(), r.v.size() * 8);
  }
  return out;
}

// A 20 x 20 square from (0, 0), its last line back to the start.
std::vector<UBYTE> Square() {
  return Records({{QK_OUTLINE_MOVE, {0, 0}},
                  {QK_OUTLINE_LINE, {20, 0}},
                  {QK_OUTLINE_LINE, {20, 20}},
                  {QK_OUTLINE_LINE, {0, 20}},
                  {QK_OUTLINE_LINE, {0, 0}},
                  {QK_OUTLINE_END_CONTOUR, {}},
                  {QK_OUTLINE_END, {}}});
}

class Text : public KindScene {
 protected:
  void SetUp() override {
    KindScene::SetUp();
    font = FindFontByName("DejaVu Sans");
  }
  void TearDown() override {
    if (font) CloseFontQk(font);
    KindScene::TearDown();
  }
  // What the text tools do: the shape with the tool's flags, the typed character from the
  // open font, the object refreshed (finished) and placed with its centre at (x, y).
  TextShape* Type(UBYTE c, ULONG flags, double x, double y, const char* name = "T") {
    ObjectNode* node = CreateObjectNode(name, 1, 1);
    auto* t = new TextShape(node, flags);
    EXPECT_EQ(t->SetOutline(c, font), 1);
    RefreshObjectNode(node, 1);
    t->SetPosition(x, y);
    return t;
  }
  // A text shape holding the records instead of a glyph.
  TextShape* WithOutline(const std::vector<UBYTE>& recs, ULONG flags, double x, double y) {
    ObjectNode* node = CreateObjectNode("Drawn", 1, 1);
    auto* t = new TextShape(node, flags);
    t->outline = AllocMemoryQk(recs.size(), 0);
    memcpy(t->outline, recs.data(), recs.size());
    t->outlineSize = MeasureOutline(t->outline, (LONG)recs.size());
    t->Rebuild();
    RefreshObjectNode(node, 1);
    t->SetPosition(x, y);
    return t;
  }
  bool OpenAt(LONG size) { return font && OpenFontQk(font, 0, size, 72, 72); }
  QkFont* font = nullptr;
};

TEST_F(Text, MeasuringRefusesRecordsThatRunPastTheirEnd) {
  const auto square = Square();
  EXPECT_EQ(MeasureOutline(square.data(), (LONG)square.size()), (LONG)square.size());
  EXPECT_EQ(MeasureOutline(square.data(), (LONG)square.size() - 8), 0) << "no end record within the bytes";
  auto bad = Records({{QK_OUTLINE_MOVE, {0, 0}}, {9, {}}, {QK_OUTLINE_END, {}}});
  EXPECT_EQ(MeasureOutline(bad.data(), (LONG)bad.size()), 0) << "an unknown kind";
}

TEST_F(Text, AContourClosedByALineOrACurveGetsNoDoubledPoint) {
  // The line back to the start is the path's own closing segment.
  TextShape* t = WithOutline(Square(), kToolFlags, 32, 24);
  Path* p = t->BuildPath(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PathCountPoints(p), 4);
  EXPECT_TRUE(p->flags & PATH_CLOSED);
  PathFree(p);
  // A curve back to the start: the start becomes the curve's end, with its incoming tangent;
  // the previous point takes the outgoing one.
  TextShape* c = WithOutline(Records({{QK_OUTLINE_MOVE, {0, 0}},
                                      {QK_OUTLINE_LINE, {10, 0}},
                                      {QK_OUTLINE_CURVE, {0, 0, 0, 15, -3, -4}},
                                      {QK_OUTLINE_END_CONTOUR, {}},
                                      {QK_OUTLINE_END, {}}}),
                             kToolFlags, 32, 24);
  p = c->BuildPath(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(PathCountPoints(p), 2);
  auto* first = reinterpret_cast<PathPoint*>(p->points.mlh_Head);
  auto* second = reinterpret_cast<PathPoint*>(first->node.mln_Succ);
  EXPECT_EQ(first->kind, PATH_KIND_CUBIC);
  EXPECT_EQ(first->inX, -3);
  EXPECT_EQ(first->inY, -4);
  EXPECT_EQ(second->outY, 15);
  EXPECT_TRUE(first->flags & PATH_POINT_CONTOUR_START);
  PathFree(p);
  // A line ending on the start with more of the contour after it is a point of its own.
  TextShape* o = WithOutline(Records({{QK_OUTLINE_MOVE, {0, 0}},
                                      {QK_OUTLINE_LINE, {10, 0}},
                                      {QK_OUTLINE_LINE, {0, 0}},
                                      {QK_OUTLINE_LINE, {0, 10}},
                                      {QK_OUTLINE_END, {}}}),
                             kToolFlags, 32, 24);
  p = o->BuildPath(0);
  EXPECT_EQ(PathCountPoints(p), 4);
  PathFree(p);
}

TEST_F(Text, TheBoxIsTheGlyphsExtentAndThePivotItsCentre) {
  TextShape* t = WithOutline(Square(), kToolFlags, 32, 24);
  EXPECT_EQ(t->boxWidth, 20);
  EXPECT_EQ(t->boxHeight, 20);
  EXPECT_EQ(t->referenceX, t->boxX);
  EXPECT_EQ(t->referenceWidth, 20);
  // The centre of the square lands on the position: it spans 22..42 by 14..34.
  EXPECT_EQ(t->HitTest(22.5, 14.5), 1);
  EXPECT_EQ(t->HitTest(41.5, 33.5), 1);
  EXPECT_EQ(t->HitTest(21.5, 20), 0);
  EXPECT_EQ(t->HitTest(30, 34.5), 0);
}

// The three drawing styles of one square with a 2 x 2 brush: filled covers it, the brush
// outline paints its edges and leaves the inside, the sketch dabs only the corners.
TEST_F(Text, FilledBrushAndSketchStylesDrawTheSquareAsTheFlagsSay) {
  UseBrush(BRUSH_RECTANGULAR, 2);
  struct Case {
    const char* name;
    ULONG flags;
    bool inside, midEdge, corner;
  } cases[] = {
      {"filled", SHAPE_FILLED | SHAPE_CLOSED, true, true, true},
      {"brush outline", SHAPE_CLOSED, false, true, true},
      {"sketch", SHAPE_CLOSED | SHAPE_SKETCH, false, false, true},
  };
  for (const Case& c : cases) {
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(FirstInList(&doc->objects));
    TextShape* t = WithOutline(Square(), c.flags, 32, 24);
    if (!(c.flags & SHAPE_FILLED)) t->AttachBrush(DuplicateBrush(CurrentBrush));
    Render();
    const Px red{255, 255, 0, 0};
    auto painted = [&](LONG x, LONG y) { return At(Frame(), x, y) == red; };
    EXPECT_EQ(painted(32, 24), c.inside) << c.name << ": the middle";
    EXPECT_EQ(painted(32, 14), c.midEdge) << c.name << ": the middle of the top edge";
    EXPECT_EQ(painted(22, 14), c.corner) << c.name << ": the top left corner";
    EXPECT_EQ(At(Frame(), 10, 10), Grey()) << c.name << ": far outside";
  }
}

// An installed font's capital I is one rectangle; filled and anti-aliased, every pixel gets
// the red of its covered area over the grey.
TEST_F(Text, AGlyphOfAnInstalledFontIsFilledWithItsCoverage) {
  if (!OpenAt(30)) GTEST_SKIP() << "DejaVu Sans is not installed";
  TextShape* t = Type('I', kToolFlags | SHAPE_ANTIALIAS, 32, 24);
  ASSERT_NE(t->outline, nullptr);
  // The records: one contour of axis-aligned lines.
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  const auto* bytes = static_cast<const UBYTE*>(t->outline);
  LONG at = 0, kind = 0, moves = 0;
  do {
    memcpy(&kind, bytes + at, 4);
    if (kind == QK_OUTLINE_MOVE || kind == QK_OUTLINE_LINE) {
      double v[2];
      memcpy(v, bytes + at + 8, 16);
      minX = std::fmin(minX, v[0]), maxX = std::fmax(maxX, v[0]);
      minY = std::fmin(minY, v[1]), maxY = std::fmax(maxY, v[1]);
      moves += kind == QK_OUTLINE_MOVE;
    }
    ASSERT_NE(kind, QK_OUTLINE_CURVE) << "DejaVu's I has no curves";
    at += (kind == QK_OUTLINE_END || kind == QK_OUTLINE_END_CONTOUR) ? 8 : 24;
  } while (kind != QK_OUTLINE_END);
  ASSERT_EQ(moves, 1);
  EXPECT_LT(maxY, 0.5) << "above the baseline, y growing downwards";
  EXPECT_NEAR(maxY - minY, 30 * 0.729, 0.5) << "the cap height at 30 points, 72 dpi";
  const double w = maxX - minX, h = maxY - minY;
  const double left = 32 - w / 2, top = 24 - h / 2;
  Render();
  int edges = 0;
  for (LONG y = 0; y < doc->height; ++y)
    for (LONG x = 0; x < doc->width; ++x) {
      const double cx = std::fmax(0, std::fmin(x + 1, left + w) - std::fmax(x, left));
      const double cy = std::fmax(0, std::fmin(y + 1, top + h) - std::fmax(y, top));
      const Px want = Over(Grey(), 1, 0, 0, cx * cy);
      const Px got = At(Frame(), x, y);
      if (cx * cy == 0 || cx * cy == 1) {
        ASSERT_EQ(got, want) << x << "," << y;
      } else {
        ++edges;
        for (int k = 1; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 12) << x << "," << y << " channel " << k;
      }
    }
  EXPECT_GT(edges, 0);
}

TEST_F(Text, ACharacterTheFontLacksLeavesTheShapeEmptyAndDrawingNothing) {
  if (!OpenAt(30)) GTEST_SKIP() << "DejaVu Sans is not installed";
  ObjectNode* node = CreateObjectNode("T", 1, 1);
  auto* t = new TextShape(node, kToolFlags);
  EXPECT_EQ(t->SetOutline(0x81, font), 0) << "Windows-1252 leaves 0x81 unassigned";
  EXPECT_EQ(t->outline, nullptr);
  RefreshObjectNode(node, 1);
  EXPECT_EQ(t->Render(NO_BUDGET, 0), 1);
  EXPECT_EQ(t->RenderShadow(NO_BUDGET), 1);
  EXPECT_EQ(Render(), Bytes(doc->currentFrameBuffer->background));
}

// A text cloning from the frame casts its shadow through its own clone record; once the
// shadow is drawn, what the brush paints next clones by the current settings again, as after
// the text's own render.
TEST_F(Text, AShadowDrawnWithACloneSourceLeavesTheCurrentCloneSettingsInPlace) {
  PaintSource = PAINT_RUBTHROUGH;  // a shape made while cloning takes its own clone record
  TextShape* t = WithOutline(Square(), SHAPE_FILLED | SHAPE_CLOSED, 32, 24);
  PaintSource = PAINT_SOLID;
  ASSERT_NE(t->clone, nullptr);
  ASSERT_EQ(t->paintSource, PAINT_RUBTHROUGH);
  t->SetCloneSource(doc, 0, 0);
  ASSERT_EQ(DropShadowCreateChannels(t), 1);
  t->object->flags |= OBJECT_SHADOW_ON;
  for (const char* step : {"render", "shadow"}) {
    CurrentCloneRecord = &CurrentCloneSettings;
    EXPECT_EQ(step[0] == 'r' ? t->Render(NO_BUDGET, 0) : t->RenderShadow(NO_BUDGET), 1) << step;
    EXPECT_EQ(CurrentCloneRecord, &CurrentCloneSettings) << step;
  }
}

// Characters of both halves of Windows-1252 reopen as the same glyphs, in a project saved
// byte for byte again; the pictures are the same.
TEST_F(Text, TextSavesAndReopensByteForByteWithItsGlyphsTakenAgain) {
  if (!OpenAt(24)) GTEST_SKIP() << "DejaVu Sans is not installed";
  TextShape* a = Type('A', kToolFlags | SHAPE_ANTIALIAS, 16, 24, "A");
  TextShape* e = Type(0xE9, kToolFlags, 36, 24, "e");  // é
  TextShape* euro = Type(0x80, kToolFlags | SHAPE_ANTIALIAS, 52, 24, "euro");
  EXPECT_EQ(e->character, (int8_t)0xE9);
  CloseFontQk(font);
  const auto painted = Render();
  Document* again = RoundTrip(doc, "text");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(RenderAt(again, 0), painted);
  int found = 0;
  CurrentDocument = again;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    auto* t = static_cast<TextShape*>(o->shape);
    ASSERT_EQ(t->kind, SHAPE_KIND_TEXT);
    const TextShape* was = !strcmp(o->name, "A") ? a : !strcmp(o->name, "e") ? e : euro;
    EXPECT_EQ(t->character, was->character);
    EXPECT_EQ(t->font, font);
    EXPECT_EQ(t->nameIndex, 24);
    ASSERT_EQ(t->outlineSize, was->outlineSize) << o->name;
    EXPECT_EQ(memcmp(t->outline, was->outline, (size_t)t->outlineSize), 0) << o->name;
    ++found;
  }
  CurrentDocument = doc;
  EXPECT_EQ(found, 3);
}

TEST_F(Text, AFaceOtherThanTheFamilysPlainOneKeepsItsStyleInTheFile) {
  QkFont* plain = FindFontByName("DejaVu Sans");
  QkFont* bold = FindFontByName("DejaVu Sans Bold");
  if (!plain || !bold) GTEST_SKIP() << "DejaVu Sans is not installed";
  EXPECT_NE(plain, bold);
  EXPECT_STREQ(plain->style, "Book");
  EXPECT_STREQ(StoredFontName(plain), "DejaVu Sans");
  EXPECT_STREQ(StoredFontName(bold), "DejaVu Sans Bold");
  EXPECT_EQ(FindFontByName("dejavu sans bold"), bold) << "names compare without case";
  EXPECT_EQ(FindFontByName("No Such Face"), nullptr);
}

TEST_F(Text, AProjectWhoseFontIsNotInstalledIsRefusedByName) {
  if (!OpenAt(24)) GTEST_SKIP() << "DejaVu Sans is not installed";
  Type('A', kToolFlags, 32, 24);
  ASSERT_TRUE(Save(doc, "font.qzp"));
  // The family goes away before the project is opened again.
  std::vector<Node*> family;
  for (Node* n = FontList.lh_Head; n->ln_Succ; n = n->ln_Succ)
    if (!strcmp(n->ln_Name, "DejaVu Sans")) family.push_back(n);
  for (Node* n : family) AddName(n, "Gone Sans");
  EXPECT_EQ(Open("font.qzp"), nullptr);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Can't Find Font 'DejaVu Sans'");
  for (Node* n : family) AddName(n, "DejaVu Sans");
}

TEST_F(Text, AnEditOfTextUndoesAndRedoes) {
  if (!OpenAt(24)) GTEST_SKIP() << "DejaVu Sans is not installed";
  TextShape* t = Type('H', kToolFlags | SHAPE_ANTIALIAS, 20, 24, "H");
  const auto before = Render();
  RecordObjectUndo("Position Change", t->object, SNAPSHOT_CHANGED);
  t->SetPosition(44, 20);
  MarkObjectChanged(t->object);
  const auto moved = Render();
  ASSERT_NE(moved, before);
  UndoLastStep();
  EXPECT_EQ(Render(), before);
  RedoLastStep();
  EXPECT_EQ(Render(), moved);
  auto* now = static_cast<TextShape*>(FirstInList(&doc->objects)->shape);
  EXPECT_EQ(now->kind, SHAPE_KIND_TEXT);
  EXPECT_EQ(now->character, 'H');
}

TEST_F(Text, TheOutlineFeedbackClosesContoursOnlyWithTheClosedFlag) {
  static std::vector<std::array<double, 4>> lines;
  lines.clear();
  const ObjectServiceCalls saved = ObjectServices;
  ObjectServices.OverlayBegin = [](LONG) -> LONG { return 1; };
  ObjectServices.OverlayEnd = [] {};
  ObjectServices.ViewTransformPoint = [](double*, double*) {};
  ObjectServices.OverlayLineContrast = [](double x0, double y0, double x1, double y1, LONG) -> LONG {
    lines.push_back({x0, y0, x1, y1});
    return 1;
  };
  TextShape* open = WithOutline(Square(), SHAPE_FILLED, 32, 24);
  open->DrawOutline();
  EXPECT_EQ(lines.size(), 3u) << "four points, three lines, the contour left open";
  lines.clear();
  open->flags |= SHAPE_CLOSED;
  open->DrawOutline();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), (std::array<double, 4>{22, 34, 22, 14})) << "closed back to its first point";
  ObjectServices = saved;
}

}  // namespace

namespace {

// Mended: the curve's box became its reference without the placement following, so the
// picture moved by the difference of the two boxes' centres.
TEST_F(Text, MakeOutlineTurnsTextIntoCurvesOfTheSameOutlineInTheirPlace) {
  if (!OpenAt(26)) GTEST_SKIP() << "DejaVu Sans is not installed";
  UseBrush(BRUSH_RECTANGULAR, 3);
  ObjectNode* stroke = velmotest::DrawStroke({{4, 44}, {60, 44}}, false, SHAPE_TRANSFORM_BRUSH, "Line");
  TextShape* o = Type('O', kToolFlags | SHAPE_ANTIALIAS, 18, 22, "O");
  TextShape* a = Type('a', kToolFlags | SHAPE_ANTIALIAS, 44, 24, "a");
  a->SetRotation(0.3);
  a->SetScale(1.2, 0.9);
  const LONG oId = ObjectId(o->object), aId = ObjectId(a->object);
  LONG range[5];
  memcpy(range, o->object->timeRange, sizeof range);
  const auto before = Render();
  SelectAllObjects();
  doc->currentObject = a->object;
  MakeOutline();
  EXPECT_STREQ(FirstUndoText(doc), "Make Outline");
  std::vector<std::string> names;
  for (ObjectNode* n = FirstInList(&doc->objects); n; n = NextInList(n)) names.push_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "O", "Line"})) << "each in its own place";
  ObjectNode* curveO = FindObjectById(oId);
  ObjectNode* curveA = FindObjectById(aId);
  ASSERT_NE(curveO, nullptr);
  ASSERT_NE(curveA, nullptr);
  EXPECT_EQ(curveO->shape->kind, SHAPE_KIND_CURVE);
  EXPECT_EQ(curveA->shape->kind, SHAPE_KIND_CURVE);
  EXPECT_EQ(doc->currentObject, curveA);
  EXPECT_EQ(memcmp(curveO->timeRange, range, sizeof range), 0);
  EXPECT_EQ(stroke->shape->kind, SHAPE_KIND_STROKE) << "not text: untouched";
  // The same outline in the same place: the same pixels, within a level of rounding.
  const auto after = Render();
  ASSERT_EQ(after.size(), before.size());
  int worst = 0;
  for (size_t i = 0; i < after.size(); ++i) worst = std::max(worst, std::abs(after[i] - before[i]));
  EXPECT_LE(worst, 1);
  UndoLastStep();
  EXPECT_EQ(FindObjectById(oId)->shape->kind, SHAPE_KIND_TEXT);
  EXPECT_EQ(Render(), before);
  RedoLastStep();
  EXPECT_EQ(FindObjectById(aId)->shape->kind, SHAPE_KIND_CURVE);
}

}  // namespace

namespace {

// The bulge's top lies between its points, so the curve's exact box is taller than the
// text's (measured on the flattened glyph): the curve must still put every point where the
// text had it.
TEST_F(Text, MakeOutlineKeepsEveryPointWhereTheGlyphHadIt) {
  TextShape* t = WithOutline(Records({{QK_OUTLINE_MOVE, {0, 0}},
                                      {QK_OUTLINE_CURVE, {20, 0, 7, -60, 3, 30}},
                                      {QK_OUTLINE_LINE, {20, 5}},
                                      {QK_OUTLINE_LINE, {0, 5}},
                                      {QK_OUTLINE_LINE, {0, 0}},
                                      {QK_OUTLINE_END_CONTOUR, {}},
                                      {QK_OUTLINE_END, {}}}),
                             kToolFlags, 30, 24);
  t->SetRotation(0.4);
  t->SetScale(1.5, 0.75);
  auto points = [](Path* p) {
    std::vector<std::array<double, 2>> out;
    for (MinNode* n = p->points.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      auto* q = reinterpret_cast<PathPoint*>(n);
      out.push_back({q->x, q->y});
    }
    PathFree(p);
    return out;
  };
  const auto before = points(t->BuildPath(1));
  const double textBoxTop = t->boxY;
  const LONG id = ObjectId(t->object);
  SelectAllObjects();
  MakeOutline();
  ObjectNode* made = FindObjectById(id);
  ASSERT_EQ(made->shape->kind, SHAPE_KIND_CURVE);
  auto* curve = static_cast<CurveShape*>(made->shape);
  EXPECT_LT(curve->boxY, textBoxTop) << "the exact box reaches past the flattened one";
  const auto after = points(curve->BuildPath());
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i][0], before[i][0], 1e-9) << "point " << i;
    EXPECT_NEAR(after[i][1], before[i][1], 1e-9) << "point " << i;
  }
}

// A brush whose mask cannot be built (larger than any mask may be, as a damaged project can
// give) draws no dab of a curve, an eraser or a text outline, and is said once a render, not
// once a dab; so is its drop-shadow pass. Such a curve in a project opens with one message.
TEST_F(Text, AnUnbuildableBrushIsSaidOnceARenderOnEveryPathKind) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  const std::vector<UBYTE> blank = Render();
  struct Case {
    const char* what;
    std::function<Shape*()> make;
  };
  const std::vector<Case> cases = {
      {"curve", [] {
         ObjectNode* node = CreateObjectNode("Curve", 1, 1);
         auto* c = new CurveShape(node, SHAPE_TRANSFORM_BRUSH);
         c->AddPoint(10, 10);
         c->AddPoint(50, 30);
         RefreshObjectNode(node, 1);
         return static_cast<Shape*>(c);
       }},
      {"eraser", [] {
         ObjectNode* node = CreateObjectNode("Eraser", 1, 1);
         auto* e = new EraserShape(node, SHAPE_TRANSFORM_BRUSH);
         e->AddPoint(10, 10, 65535, nullptr);
         e->AddPoint(50, 30, 65535, nullptr);
         e->Rebuild();
         RefreshObjectNode(node, 1);
         return static_cast<Shape*>(e);
       }},
      {"text outline", [this] {
         TextShape* t = WithOutline(Square(), SHAPE_TRANSFORM_BRUSH | SHAPE_CLOSED, 32, 24);
         if (!t->brush) t->AttachBrush(DuplicateBrush(CurrentBrush));
         return static_cast<Shape*>(t);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shape* s = c.make();
    ASSERT_NE(s->brush, nullptr);
    ASSERT_NE(Render(), blank) << "drawn with a sound brush";
    s->brush->diameter = 40000;
    messages.clear();
    EXPECT_EQ(Render(), blank) << "no dab";
    EXPECT_EQ(messages.size(), 1u) << "one render, one message";
    if (c.what != std::string("eraser")) {
      ASSERT_EQ(DropShadowCreateChannels(s), 1);
      s->object->flags |= OBJECT_SHADOW_ON;
      messages.clear();
      EXPECT_EQ(Render(), blank) << "no shadow dab either";
      EXPECT_LE(messages.size(), 2u) << "one for the shadow pass, one for the shape";
    }
    if (c.what == std::string("curve")) {
      s->object->flags &= ~OBJECT_SHADOW_ON;
      ASSERT_TRUE(Save(doc, "unbuildable.qzp"));
      messages.clear();
      Open("unbuildable.qzp");
      EXPECT_LE(messages.size(), 2u) << "the project opens with its message, not one a dab";
      CloseOtherDocuments();
    }
    FreeObjectNode(s->object);
  }
}

}  // namespace
