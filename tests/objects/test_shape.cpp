// The shape base: the transform, setters and their keys, keying and range widening, copying,
// the kept settings of the render bracket and selection objects.
#include <gtest/gtest.h>

#include "engine/dropshadow.h"
#include "engine/masks.h"
#include "objects/stroke.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

// Tests the state a shape carries outside its own drawing: scale, rotation and position, the
// channels that animate them, the settings it keeps or borrows while rendering, and selection
// objects. The fixture's helper feeds points to a stroke and finishes it with Rebuild, after which
// the tests call setters and read back either the fields, the channel keys or pixels of the
// composed frame. SetTime re-evaluates one shape from its channels, while GoToTime moves the whole
// scene, so pixel checks follow a GoToTime or a direct Render.
class Shapes : public PaintScene {
 protected:
  StrokeShape* Stroke(const std::vector<std::pair<double, double>>& points, ULONG flags = SHAPE_TRANSFORM_BRUSH,
                      ULONG objectFlags = 0) {
    ResetDirtyRects();
    ClearBuffers();
    ResetBrushDabPosition();
    ObjectNode* node = CreateObjectNode("Stroke", 1, 1);
    // The object flags go on the node before the shape is constructed on it, so a selection object
    // is already marked as one at every later step.
    node->flags |= objectFlags;
    auto* s = new StrokeShape(node, flags);
    for (auto [x, y] : points) s->AddPoint(x, y, 65535, nullptr);
    s->Rebuild();
    RefreshObjectNode(node, 0);
    RestoreFrameBuffers();
    return s;
  }
};

TEST_F(Shapes, ScaleZeroBecomesATenThousandthAndNegativeStays) {
  StrokeShape* s = Stroke({{10, 10}, {20, 20}});
  s->SetScale(0, -2);
  EXPECT_EQ(s->scaleX, 0.0001);
  EXPECT_EQ(s->scaleY, -2);
}

// The clip's aspect is set before the stroke is made, since the shape takes its own copy then. A
// point 3 right of the pivot, turned a quarter, lands at x offset 0 and y offset -0.9 * 3 = -2.7:
// the vertical offset is scaled by the aspect. FrameToObject must undo this exactly.
TEST_F(Shapes, RotationTurnsInSquarePixelSpace) {
  doc->clip->pixelAspect = 0.9;
  StrokeShape* s = Stroke({{10, 10}, {20, 20}});
  EXPECT_EQ(s->pixelAspect, 0.9);
  s->SetRotation(M_PI / 2);
  double px, py;
  s->GetPivot(&px, &py);
  double x = px + 3, y = py;  // u = 3, v = 0
  s->ObjectToFrame(&x, &y);
  EXPECT_NEAR(x - s->positionX, 0, 1e-12);
  EXPECT_NEAR(y - s->positionY, -0.9 * 1.0 * 3, 1e-12) << "Sx = pa x scale / dpa = 1";
  s->FrameToObject(&x, &y);
  EXPECT_NEAR(x, px + 3, 1e-9);
  EXPECT_NEAR(y, py, 1e-9);
  doc->clip->pixelAspect = 1;
}

TEST_F(Shapes, SettersKeyOnlyWhereAKeyIsAndTimeBringsTheChannelsBack) {
  KeyframeDefaults = 0x1;  // only the transform animates
  StrokeShape* s = Stroke({{10, 10}, {20, 20}});
  GoToTime(5);
  // The points span 10 to 20, so the keyed position is their middle, 15. Without a key at frame 5,
  // the 40 lives only in the field and the next evaluation overwrites it.
  s->SetPosition(40, 40);  // no key at frame 5: the value only
  EXPECT_EQ(FindChannelKey(&s->xPosition, 5), nullptr);
  s->SetTime(5);
  EXPECT_EQ(s->positionX, 15) << "the evaluated value is back";
  GoToTime(0);
  s->SetPosition(40, 30);  // a key at frame 0: both channels keyed
  s->SetTime(3);
  EXPECT_EQ(s->positionX, 40);
  EXPECT_EQ(s->positionY, 30);
  EXPECT_EQ(s->PrevKeyTime(), 0);
  // Previous and next look strictly to either side of the current time, and -1 means there is no
  // such key.
  s->SetTime(0);
  EXPECT_EQ(s->PrevKeyTime(), -1.0) << "the only key is at the current frame";
  EXPECT_EQ(s->NextKeyTime(), -1.0);
  s->SetOpacity(0.25);  // keyed whether or not a key was there
  EXPECT_NE(FindChannelKey(&s->opacityChannel, 0), nullptr);
  EXPECT_EQ(s->opacity, 0.25);
}

TEST_F(Shapes, KeyingOutsideTheRangeWidensItAndSaysSoOnce) {
  StrokeShape* s = Stroke({{10, 10}, {20, 20}});
  // Elements 1 and 2 are the first and last frame. Keying at 12 moves only the end, from 8 to 12,
  // and leaves the start at 5.
  s->object->timeRange[1] = 5, s->object->timeRange[2] = 8;
  std::vector<ULONG> heard;
  ChangeListener* l = AddChangeListener([](ULONG f, void* u) { static_cast<std::vector<ULONG>*>(u)->push_back(f); }, &heard, 5);
  s->time = 12;
  s->KeyChannel(&s->transformGroup);
  EXPECT_EQ(ObjectEndFrame(s->object), 12);
  EXPECT_EQ(ObjectStartFrame(s->object), 5);
  EXPECT_NE(FindChannelKey(&s->xScale, 12), nullptr);
  EXPECT_NE(FindChannelKey(&s->rotationChannel, 12), nullptr);
  // Unregistered before the ASSERT below, which can leave the test early while the listener still
  // points at the local vector.
  RemoveChangeListener(l);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0] & CHANGE_OBJECT_DATA);
}

TEST_F(Shapes, ACopyHasTheSameChannelsBrushShadowAndPoints) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Stroke({{10, 10}, {30, 12}});
  s->SetPosition(25, 20);
  const double blue[4] = {0, 0, 1, 1};
  s->SetForeColor(blue);
  DropShadowCreateChannels(s);
  GoToTime(0);
  const std::vector<UBYTE> one = Bytes(Frame());
  ObjectNode* node = CreateObjectNode("Copy", 0, 1);
  auto* copy = new StrokeShape(node, s->flags);
  ASSERT_EQ(copy->CopyFrom(s, 0), 1);
  EXPECT_EQ(copy->pointCount, 2);
  EXPECT_NE(copy->points, s->points);
  ASSERT_NE(copy->brush, nullptr);
  EXPECT_NE(copy->brush, s->brush);
  EXPECT_NE(copy->dropShadow, nullptr);
  EXPECT_EQ(copy->positionX, 25);
  EXPECT_EQ(CountChannelKeys(&copy->xPosition), CountChannelKeys(&s->xPosition));
  EXPECT_EQ(copy->foreColor[2], 1);
  // With the original freed, the frame can match only if the copy owns its points and brush and
  // carries the same channel values.
  FreeObjectNode(s->object);
  GoToTime(0);
  EXPECT_EQ(Bytes(Frame()), one) << "the copy alone paints what the original did";
}

TEST_F(Shapes, KeptSettingsLeaveTheCurrentOnes) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  StrokeShape* s = Stroke({{10, 10}, {30, 10}});  // red, from the current colour
  ForegroundColor = {0, 1, 0, 1};
  // A kept setting makes the render use the current colour instead of the shape's: green here,
  // then the stroke's own red once the bit is cleared. Pixels are listed alpha, red, green, blue.
  s->keptSettings = KEEP_FORECOLOR;  // as a group lends its colour
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 20, 10), (Px{255, 0, 255, 0}));
  s->keptSettings = 0;
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 20, 10), (Px{255, 255, 0, 0}));
  EXPECT_EQ(ForegroundColor.green, 1) << "the user's colour untouched";
}

TEST_F(Shapes, ASolidOnlyShapeAndASelectionObjectStaySolid) {
  StrokeShape* solid = Stroke({{10, 10}, {20, 20}}, SHAPE_SOLID_ONLY);
  solid->SetPaintSource(PAINT_GRADIENT);
  EXPECT_EQ(solid->paintSource, PAINT_SOLID);
  EXPECT_EQ(solid->gradient, nullptr);
  // Opacity is refused for a selection object and its channel is locked, so the 0.1 must not reach
  // the field.
  StrokeShape* lasso = Stroke({{10, 10}, {20, 20}}, SHAPE_FILLED | SHAPE_CLOSED, OBJECT_SELECTION);
  lasso->SetOpacity(0.1);
  EXPECT_NE(lasso->opacity, 0.1) << "selection objects take no opacity";
  EXPECT_TRUE(lasso->opacityChannel.flags & CHANNEL_LOCKED);
}

TEST_F(Shapes, ALassoReplacesTheSelection) {
  SelectionBegin();
  SelectionSelectAll();
  EXPECT_EQ(SelectionValueAt(50, 40), 1.0);
  StrokeShape* lasso = Stroke({{10, 10}, {30, 10}, {30, 30}, {10, 30}}, SHAPE_FILLED | SHAPE_CLOSED, OBJECT_SELECTION);
  // Everything was selected beforehand, so (50, 40), outside the 10 to 30 square, drops to 0 only
  // because the render clears the selection before adding the lasso's area.
  EXPECT_EQ(lasso->Render(NO_BUDGET, 0), 1);
  EXPECT_EQ(lasso->drawMode, DRAWMODE_SELECTION_ADD);
  EXPECT_EQ(SelectionValueAt(20, 20), 1.0);
  EXPECT_EQ(SelectionValueAt(50, 40), 0.0) << "cleared first: no modifier replaces";
  EXPECT_EQ(At(Frame(), 20, 20), Grey()) << "the frame is not painted";
}

}  // namespace
