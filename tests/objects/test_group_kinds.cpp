// Groups of the other kinds: a member whose box has moved off its reference origin joins
// without the group's box or pivot going astray; a group of an image and a stroke draws as
// its members did, saves its members nested and reopens byte for byte, and grouping undoes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "kinds_scene.h"
#include "objects/image.h"
#include "engine/drawmodes.h"
#include "objects/stroke.h"
#include "support/strokes.h"

using namespace kindscene;
using velmotest::DrawStroke;

namespace {

class GroupKinds : public KindScene {
 protected:
  void SetUp() override {
    KindScene::SetUp();
    UseBrush(BRUSH_RECTANGULAR, 4);
  }
  void Select(std::initializer_list<ObjectNode*> objects) {
    DeselectAllObjects();
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    doc->currentObject = *objects.begin();
  }
  // The frame extent of a shape's box: left, top, right, bottom.
  std::array<double, 4> Extent(ShapeBody* s) {
    double c[8];
    s->GetCorners(c);
    std::array<double, 4> e{1e9, 1e9, -1e9, -1e9};
    for (int i = 0; i < 8; i += 2) {
      e[0] = std::fmin(e[0], c[i]), e[2] = std::fmax(e[2], c[i]);
      e[1] = std::fmin(e[1], c[i + 1]), e[3] = std::fmax(e[3], c[i + 1]);
    }
    return e;
  }
  ObjectNode* Image(LONG x, LONG y) {
    QkBitmap* bm = AllocBitmapQk(6, 5, 32);
    for (LONG r = 0; r < 5; ++r)
      for (LONG c = 0; c < 6; ++c) {
        UBYTE* p = bm->base + (size_t)r * bm->rowBytes + (size_t)c * 4;
        p[0] = 255, p[1] = (UBYTE)(40 * c), p[2] = (UBYTE)(50 * r), p[3] = 200;
      }
    FreeBitmapQk(ImageClipboard);
    ImageClipboard = bm;
    ImageClipboardOrigin[0] = x, ImageClipboardOrigin[1] = y;
    ImageClipboardPixelAspect = 1;
    EXPECT_EQ(PasteImage(0, 0, 0, 0, 1, 1, 0), 1);
    FreeBitmapQk(ImageClipboard);
    ImageClipboard = nullptr;
    return FirstInList(&doc->objects);
  }
};

// Mended: a joining member's box was taken as (0, 0)-(width, height) of its own coordinates,
// while rebuilding measures it from the reference origin; for a member whose box no longer
// starts there the group's box and pivot missed the member.
TEST_F(GroupKinds, AMemberWhoseBoxLeftItsReferenceOriginJoinsWhereItIs) {
  ObjectNode* a = DrawStroke({{10, 10}, {30, 10}, {30, 20}}, false, SHAPE_TRANSFORM_BRUSH, "Edited");
  auto* s = static_cast<StrokeShape*>(a->shape);
  // Its first point moved 4 to the right after it was finished: the box starts at 14 now,
  // the reference still at 10.
  s->points[0].x += 4 * 65536;
  s->Rebuild();
  ASSERT_EQ(s->referenceX, 10);
  ASSERT_EQ(s->boxX, 14);
  const auto member = Extent(s);
  EXPECT_EQ(member[0], 14);
  EXPECT_EQ(member[2], 30);
  MarkObjectChanged(a);
  const auto before = Render();
  Select({a});
  MakeGroup();
  ObjectNode* g = FirstInList(&doc->objects);
  auto* gs = static_cast<Shape*>(g->shape);
  ASSERT_EQ(gs->kind, SHAPE_KIND_GROUP);
  const auto box = Extent(gs);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], member[i], 1e-9) << "side " << i;
  EXPECT_NEAR(gs->positionX, 22, 1e-9) << "the group's pivot at the member's centre";
  EXPECT_NEAR(gs->positionY, 15, 1e-9);
  const auto after = Extent(s);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[i], member[i], 1e-9) << "the member stays, side " << i;
  EXPECT_EQ(Render(), before);
  // Rebuilt at a time change, the box is the same.
  GoToTime(1);
  GoToTime(0);
  const auto rebuilt = Extent(gs);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rebuilt[i], member[i], 1e-9) << "rebuilt, side " << i;
}

TEST_F(GroupKinds, AGroupOfAnImageAndAStrokeDrawsSavesNestedReopensAndUndoes) {
  ObjectNode* img = Image(8, 6);
  ObjectNode* line = DrawStroke({{4, 30}, {50, 36}}, false, SHAPE_TRANSFORM_BRUSH, "Line");
  const auto apart = Render();
  ClearDocumentUndo(doc);
  Select({line, img});
  MakeGroup();
  ObjectNode* g = FirstInList(&doc->objects);
  ASSERT_EQ(CountListQk(&doc->objects), 1);
  EXPECT_EQ(Render(), apart) << "grouped, the members draw as they did";
  // Turned as a whole, about the group's pivot.
  auto* gs = static_cast<Shape*>(g->shape);
  gs->SetRotation(0.25);
  MarkObjectChanged(g);
  const auto turned = Render();
  EXPECT_NE(turned, apart);

  Document* again = RoundTrip(doc, "group");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(RenderAt(again, 0), turned);
  ObjectNode* read = FirstInList(&again->objects);
  List* members = read->shape->GroupMembers();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(CountListQk(members), 2);
  EXPECT_EQ(FirstInList(members)->shape->kind, SHAPE_KIND_STROKE) << "the front member first";
  EXPECT_EQ(LastInList(members)->shape->kind, SHAPE_KIND_IMAGE);
  EXPECT_TRUE(messages.empty());

  // Make Group undoes to the two objects and redoes.
  gs->SetRotation(0);
  MarkObjectChanged(g);
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 2);
  EXPECT_EQ(Render(), apart);
  RedoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 1);
  EXPECT_EQ(Render(), apart);
}

// A group paints with its members' colours until it is given one: the first colour set on it
// is keyed at once, and its members draw in it.
TEST_F(GroupKinds, TheFirstColourSetOnAGroupIsKeyedAndReachesItsMembers) {
  ObjectNode* a = DrawStroke({{5, 10}, {40, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{5, 30}, {40, 30}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  MakeGroup();
  ObjectNode* group = a->parent;
  ASSERT_NE(group, nullptr);
  auto* g = static_cast<Shape*>(group->shape);
  GoToTime(2);
  const double green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  g->SetForeColor(green);
  ASSERT_NE(FindChannelKey(&g->foreGreen, 2), nullptr) << "the first fore colour is keyed";
  EXPECT_EQ(FindChannelKey(&g->foreGreen, 2)->value, 1.0);
  EXPECT_EQ(g->GetPaintSource(), PAINT_SOLID);
  g->SetBackColor(blue);
  ASSERT_NE(FindChannelKey(&g->backBlue, 2), nullptr) << "and the first back colour";
  MarkObjectChanged(group);
  GoToTime(5);
  const Px drawn = At(Frame(), 20, 10);
  EXPECT_EQ(drawn, At(Frame(), 20, 30));
  EXPECT_EQ(drawn[2], 255) << "green";
  EXPECT_EQ(drawn[1], 0);
}

}  // namespace
