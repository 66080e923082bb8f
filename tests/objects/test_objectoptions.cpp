// The Object Options palette driven as the user drives it: typed fields act when completed
// with one undo step each, options of a group reach its whole subtree, mixed members show
// as the palette says, selection modes rename the object, and nothing is shown without a
// current object.
#include <gtest/gtest.h>

#include <cmath>

#include "document/objectcommands.h"
#include "kinds_scene.h"
#include "objects/objectoptions.h"
#include "objects/operation.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "support/strokes.h"

using namespace kindscene;
using velmotest::DrawStroke;

namespace {

// The id the palette is looked up by. The operation editor test at the end also uses it to show
// that this palette did not open.
constexpr LONG kPalette = 16;

// Ties the shared palette scene to this palette's id and its opener, so that Open() in the tests
// goes through OpenObjectOptions.
class ObjectOptions : public PaletteScene {
 public:
  ObjectOptions() : PaletteScene(kPalette, OpenObjectOptions) {}
  void SetUp() override {
    PaletteScene::SetUp();
    // Follows the base SetUp, which prepares the scene. Size 3 is the brush the strokes are drawn
    // with, and it differs from the 9 chosen later in the brush test so that the two can be told
    // apart.
    UseBrush(BRUSH_RECTANGULAR, 3);
  }
};

TEST_F(ObjectOptions, WithoutACurrentObjectTheNameIsASpaceAndTheFieldsRest) {
  // Cleared before Open, so the palette is built with no object to read from.
  doc->currentObject = nullptr;
  QkPalette* p = Open();
  ASSERT_NE(p, nullptr);
  SetCurrentPaletteQk(kPalette);
  EXPECT_STREQ(GetGadgetTextQk(1), " ");
  // Ids 2 to 6 are the numeric fields, among them position in 2 and 3 and rotation in 6. They must
  // read 0 and also be disabled, since 0 alone could be a real position.
  for (LONG id = 2; id <= 6; ++id) {
    EXPECT_EQ(GetGadgetValueQk(id), 0.0) << id;
    EXPECT_TRUE(FindItemQk(id)->disabled) << id;
  }
  // A second Open brings the same palette forward.
  OpenObjectOptions();
  // The pointers are compared, so a second palette built under the same id would fail here.
  EXPECT_EQ(FindPaletteQk(kPalette), p);
}

TEST_F(ObjectOptions, ATypedPositionActsWhenCompletedWithOneUndoStep) {
  ObjectNode* a = DrawStroke({{10, 10}, {30, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  auto* s = ShapeOf(a);
  Select({a});
  QkPalette* p = Open();
  // The position is the middle of the stroke: from x 10 to x 30 gives 20, and both ends at y 10
  // give 10.
  EXPECT_EQ(Value(2), 20);
  EXPECT_EQ(Value(3), 10);
  // Taken after drawing, selecting and opening, so the later differences count the typed edits
  // alone.
  const LONG depth = UndoDepth();
  // Still typing: nothing happens.
  QkSimulateGadgetQk(p, 2, 44, 0);
  // The gadget has been given 44, but neither the shape nor the undo list may react until the
  // entry is completed.
  EXPECT_EQ(s->positionX, 20);
  EXPECT_EQ(UndoDepth(), depth);
  // Rendered while 44 is still uncommitted, so this is the untouched picture that the two undos
  // must bring back.
  const auto before = Render();
  QkSimulateTypingQk(p, 2, "44");
  QkRunPendingQk(100);
  EXPECT_EQ(s->positionX, 44);
  EXPECT_EQ(s->positionY, 10);
  // The edit must reach the animation channel as well as the shape's plain field. The key is
  // looked for at time 0, where the document stands.
  ASSERT_NE(FindChannelKey(&s->xPosition, 0), nullptr);
  EXPECT_EQ(FindChannelKey(&s->xPosition, 0)->value, 44) << "keyed at the current frame";
  EXPECT_EQ(UndoDepth(), depth + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Position Change");
  EXPECT_NE(Render(), before);
  // Rotation is typed in degrees.
  QkSimulateTypingQk(p, 6, "90");
  QkRunPendingQk(100);
  // The field takes degrees and the shape keeps radians: 90 becomes pi / 2, compared with a
  // tolerance because the conversion is in floating point.
  EXPECT_NEAR(s->rotation, M_PI / 2, 1e-12);
  EXPECT_STREQ(FirstUndoText(doc), "Rotation Change");
  // The first undo takes back the rotation and the second the position, as each edit recorded its
  // own step.
  UndoLastStep();
  UndoLastStep();
  // The shape is fetched again from the document's list, so the checks do not depend on the old
  // pointer outliving the undo.
  s = ShapeOf(FirstInList(&doc->objects));
  EXPECT_EQ(s->positionX, 20);
  EXPECT_EQ(s->rotation, 0);
  EXPECT_EQ(Render(), before);
  // The same value typed again changes nothing and records nothing.
  Select({FirstInList(&doc->objects)});
  // After the undos x is 20 again, so typing 20 completes an entry without changing the value. The
  // depth must stay the same.
  const LONG now = UndoDepth();
  QkSimulateTypingQk(p, 2, "20");
  QkRunPendingQk(100);
  EXPECT_EQ(UndoDepth(), now);
}

TEST_F(ObjectOptions, ModeOnAGroupReachesNestedMembersAndUndoesInOneStep) {
  ObjectNode* a = DrawStroke({{5, 5}, {30, 8}, {20, 20}}, false, SHAPE_TRANSFORM_BRUSH | SHAPE_CLOSED, "A");
  ObjectNode* b = DrawStroke({{35, 25}, {55, 28}, {45, 40}}, false, SHAPE_TRANSFORM_BRUSH | SHAPE_CLOSED, "B");
  ObjectNode* c = DrawStroke({{5, 30}, {25, 33}, {15, 45}}, false, SHAPE_TRANSFORM_BRUSH | SHAPE_CLOSED, "C");
  Select({a, b});
  MakeGroup();
  ObjectNode* inner = a->parent;
  ASSERT_NE(inner, nullptr);
  // Grouping the first group together with C gives outer { inner { A, B }, C }, so A and B can be
  // reached from the selected object only through a second level.
  Select({inner, c});
  MakeGroup();
  ObjectNode* outer = inner->parent;
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(c->parent, outer);
  Select({outer});
  QkPalette* p = Open();
  EXPECT_EQ(Value(8), 1.0) << "Stroked";
  const auto stroked = Render();
  const LONG depth = UndoDepth();
  // Item 2 of the mode pop-up is the filled mode. It is chosen with only the outer group selected.
  QkSimulatePopupQk(p, 8, 2);
  QkRunPendingQk(100);
  for (ObjectNode* o : {a, b, c}) EXPECT_TRUE(o->shape->flags & SHAPE_FILLED) << o->name;
  // Three shapes changed, yet the user made one choice, so a single undo must take them all back.
  EXPECT_EQ(UndoDepth(), depth + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Object Mode Change");
  const auto filled = Render();
  EXPECT_NE(filled, stroked);
  EXPECT_EQ(Value(8), 2.0);
  UndoLastStep();
  EXPECT_EQ(Render(), stroked);
  int members = 0;
  // Walks the document instead of using a, b and c, which may be stale after the undo. The kind
  // test passes over the groups.
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
    if (o->shape->kind == SHAPE_KIND_STROKE) {
      EXPECT_FALSE(o->shape->flags & SHAPE_FILLED) << o->name;
      ++members;
    }
  // Without this count the loop above would pass even if it met no stroke at all.
  EXPECT_EQ(members, 3);
}

TEST_F(ObjectOptions, AGroupOfMixedMembersShowsCheckedAntiAliasAndStroked) {
  ObjectNode* a = DrawStroke({{5, 5}, {30, 8}, {20, 20}}, false, SHAPE_FILLED | SHAPE_CLOSED | SHAPE_ANTIALIAS, "A");
  ObjectNode* b = DrawStroke({{35, 25}, {55, 28}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  MakeGroup();
  Select({a->parent});
  Open();
  EXPECT_EQ(Value(11), 1.0) << "members differ in Anti-Alias: checked";
  EXPECT_EQ(Value(8), 1.0) << "members differ in fill: Stroked";
  EXPECT_EQ(Value(10), 1.0) << "a group's channel mode of none shows as RGBA";
}

// Stroked on a group gives the members without a brush one of their own; those with a brush
// keep theirs, and the group takes none to lay over them.
TEST_F(ObjectOptions, StrokedOnAGroupBrushesOnlyTheMembersWithoutABrush) {
  ObjectNode* filled = DrawStroke({{5, 5}, {30, 8}, {20, 20}}, false, SHAPE_FILLED | SHAPE_CLOSED | SHAPE_TRANSFORM_BRUSH, "Filled");
  ObjectNode* line = DrawStroke({{10, 35}, {55, 35}}, false, SHAPE_TRANSFORM_BRUSH, "Line");
  ASSERT_EQ(ShapeOf(filled)->brush, nullptr);
  ASSERT_NE(ShapeOf(line)->brush, nullptr);
  // Kept as a plain number, because the brush itself could be changed or replaced by the mode
  // change under test.
  const double lineBrush = ShapeOf(line)->brush->diameter;
  Select({filled, line});
  MakeGroup();
  ObjectNode* group = line->parent;
  ASSERT_NE(group, nullptr);
  const auto before = Render();
  // Changes the current brush after both members are drawn. A member given a brush now gets
  // diameter 9, while the line must keep its own.
  UseBrush(BRUSH_RECTANGULAR, 9);
  Select({group});
  QkPalette* p = Open();
  QkSimulatePopupQk(p, 8, 1);
  QkRunPendingQk(100);
  EXPECT_EQ(ShapeOf(group)->brush, nullptr) << "the group lays no brush over its members";
  ASSERT_NE(ShapeOf(filled)->brush, nullptr) << "the member without one got one";
  EXPECT_EQ(ShapeOf(filled)->brush->diameter, 9);
  EXPECT_FALSE(ShapeOf(filled)->flags & SHAPE_FILLED);
  EXPECT_EQ(ShapeOf(line)->brush->diameter, lineBrush) << "the member with one keeps it";
  const auto after = Render();
  // The line's rows, away from the other member, are drawn as before.
  const LONG width = doc->width;
  // Rows 30 to 39 surround the line at y 35. The other member ends at y 20, and half of a 9 wide
  // brush adds about 5 rows, so it stays clear of them. The saved picture has four bytes per
  // pixel, hence the index (y * width + x) * 4.
  for (LONG y = 30; y < 40; ++y)
    for (LONG x = 0; x < width; ++x)
      EXPECT_EQ(At(Frame(), x, y), (Px{before[(size_t)(y * width + x) * 4], before[(size_t)(y * width + x) * 4 + 1],
                                       before[(size_t)(y * width + x) * 4 + 2], before[(size_t)(y * width + x) * 4 + 3]}))
          << x << "," << y;
  // The picture as a whole must still differ, otherwise the equal rows above could mean that
  // nothing was redrawn.
  EXPECT_NE(after, before);
}

TEST_F(ObjectOptions, ASelectionModeRenamesTheObjectAndReplacePutsTheNameBack) {
  ObjectNode* node = CreateObjectNode("Rectangle Select", 1, 1);
  // This flag marks the object as a selection, for which the palette shows gadget 9 in place of
  // the channels in gadget 10.
  node->flags |= OBJECT_SELECTION;
  auto* s = new StrokeShape(node, SHAPE_FILLED | SHAPE_CLOSED);
  for (auto [x, y] : {std::pair{5.0, 5.0}, {30.0, 5.0}, {30.0, 20.0}, {5.0, 20.0}}) s->AddPoint(x, y, 65535, nullptr);
  s->Rebuild();
  RefreshObjectNode(node, 1);
  Select({node});
  QkPalette* p = Open();
  EXPECT_EQ(Value(9), 1.0) << "Replace";
  QkSimulatePopupQk(p, 9, 2);
  QkRunPendingQk(100);
  EXPECT_STREQ(node->name, "Rectangle Select (+)");
  EXPECT_TRUE(s->flags & SHAPE_SELECT_ADD);
  EXPECT_STREQ(FirstUndoText(doc), "Selection Mode Change");
  // Goes from add straight to intersect: the suffix must be replaced, not appended to the earlier
  // one, and the add flag must go.
  QkSimulatePopupQk(p, 9, 4);
  QkRunPendingQk(100);
  EXPECT_STREQ(node->name, "Rectangle Select (x)");
  // Masking both bits and comparing with one shows that intersect is set and add is cleared in the
  // same check.
  EXPECT_EQ(s->flags & (SHAPE_SELECT_ADD | SHAPE_SELECT_INTERSECT), (ULONG)SHAPE_SELECT_INTERSECT);
  QkSimulatePopupQk(p, 9, 1);
  QkRunPendingQk(100);
  EXPECT_STREQ(node->name, "Rectangle Select");
  EXPECT_FALSE(s->flags & (SHAPE_SELECT_ADD | SHAPE_SELECT_SUBTRACT | SHAPE_SELECT_INTERSECT));
}

TEST_F(ObjectOptions, ANameIsTypedAndTheChannelsPopUpSetsTheMode) {
  ObjectNode* a = DrawStroke({{10, 10}, {30, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  Select({a});
  QkPalette* p = Open();
  QkSimulateTypingQk(p, 1, "Horizon");
  QkRunPendingQk(100);
  EXPECT_STREQ(a->name, "Horizon");
  EXPECT_STREQ(FirstUndoText(doc), "Name Change");
  QkSimulatePopupQk(p, 10, 3);
  QkRunPendingQk(100);
  EXPECT_EQ(ShapeOf(a)->channelMode, 3) << "Red";
  EXPECT_STREQ(FirstUndoText(doc), "Channel Change");
  // The palette follows the current object.
  ObjectNode* b = DrawStroke({{5, 40}, {60, 44}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({b});
  // The text getter takes a gadget id and no palette, so the palette to read from is made current
  // first.
  SetCurrentPaletteQk(kPalette);
  EXPECT_STREQ(GetGadgetTextQk(1), "B");
  EXPECT_EQ(Value(2), ShapeOf(b)->positionX);
}

// Whichever options an object shows, each stands clear of the others inside the palette's
// edges, and a numbered name or a selection mode's name shows whole.
TEST_F(ObjectOptions, EveryKindShowsItsOptionsClearOfEachOtherAndItsNameWhole) {
  DrawStroke({{10, 30}, {30, 30}}, false);
  ObjectNode* stroke = DrawStroke({{10, 10}, {30, 10}}, false);  // the second: "Brush Stroke 2"
  ObjectNode* select = CreateObjectNode("Rectangle Select (+)", 1, 1);
  select->flags |= OBJECT_SELECTION;
  auto* s = new StrokeShape(select, SHAPE_FILLED | SHAPE_CLOSED | SHAPE_SELECT_ADD);
  for (auto [x, y] : {std::pair{5.0, 5.0}, {30.0, 5.0}, {30.0, 20.0}, {5.0, 20.0}}) s->AddPoint(x, y, 65535, nullptr);
  s->Rebuild();
  RefreshObjectNode(select, 1);
  char report[4000];
  Select({stroke});
  QkPalette* p = Open();
  SetCurrentPaletteQk(kPalette);
  EXPECT_STREQ(GetGadgetTextQk(1), "Brush Stroke 2");
  EXPECT_TRUE(QkGadgetShownQk(FindItemQk(10)) && !QkGadgetShownQk(FindItemQk(9))) << "Channels, not Selection";
  // The layout check returns 0 when it finds nothing wrong, and its report becomes the failure
  // message.
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  QkItem* channels = FindItemQk(10);
  EXPECT_GE(FindItemQk(11)->y, channels->y + channels->height) << "Anti-Alias below the Channels drop-down";
  Select({select});
  SetCurrentPaletteQk(kPalette);
  EXPECT_STREQ(GetGadgetTextQk(1), "Rectangle Select (+)");
  EXPECT_TRUE(QkGadgetShownQk(FindItemQk(9)) && !QkGadgetShownQk(FindItemQk(10))) << "Selection, not Channels";
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  QkItem* selection = FindItemQk(9);
  EXPECT_GE(FindItemQk(11)->y, selection->y + selection->height);
}

// The operation's own editor, answered as the user would: the value typed, then OK or Cancel.
struct EditorAnswer {
  LONG shown = 0;
  // The offer starts at -1, which no expected value equals, so an editor that never showed cannot
  // pass.
  double offered = -1, value = 0;
  bool ok = true;
};
// The watcher is installed with a null context and finds its answer here. While this is null it
// leaves palettes alone.
EditorAnswer* gEditor = nullptr;
void AnswerEditor(void*, QkPalette* palette, int event) {
  if (event != QK_EV_SHOWN || !gEditor || PaletteIdQk(palette) != 21) return;  // Expand Selection
  ++gEditor->shown;
  // The offered value is read before the new one is typed over it.
  gEditor->offered = GetGadgetValueQk(1);
  QkSimulateGadgetQk(palette, 1, gEditor->value, 0);
  QkSimulateClickQk(palette, gEditor->ok ? 5000 : 5001);
}

TEST_F(ObjectOptions, AnOperationObjectOpensItsOwnEditorAndNoPalette) {
  EditorAnswer answer;
  gEditor = &answer;
  QkSetPaletteWatchQk(AnswerEditor, nullptr);
  // Set before the object is created, because creating it opens the same editor, and that first
  // answer gives the operation its value of 3.
  answer.value = 3;
  ObjectNode* o = CreateOperationObject(OP_EXPAND_SELECTION);
  ASSERT_NE(o, nullptr);
  auto* op = dynamic_cast<SelectionParameterOp*>(o->operation);
  ASSERT_NE(op, nullptr);
  ASSERT_EQ(op->value, 3);
  Select({o});
  // Moves off frame 0, so the key written by the edit is found at 4.
  GoToTime(4);
  struct Row {
    bool ok;
    double typed, after;
  } rows[] = {{true, 7, 7}, {false, 9, 7}};
  // The first row types 7 and confirms. The second is offered 7, types 9 and cancels, so 7 must
  // remain.
  for (const Row& r : rows) {
    const LONG shown = answer.shown;
    answer.ok = r.ok, answer.value = r.typed;
    OpenObjectOptions();
    QkRunPendingQk(100);
    EXPECT_EQ(answer.shown, shown + 1) << "the editor";
    EXPECT_EQ(answer.offered, r.ok ? 3 : 7) << "it offers the operation's value";
    EXPECT_EQ(FindPaletteQk(kPalette), nullptr) << "and no palette";
    EXPECT_EQ(op->value, r.after) << (r.ok ? "OK" : "Cancel puts the value back");
  }
  ASSERT_NE(FindChannelKey(&op->channel, 4), nullptr);
  EXPECT_EQ(FindChannelKey(&op->channel, 4)->value, 7) << "keyed where the operation stands";
  // Both are reset before the test ends, since the answer is a local that the pointer must not
  // outlive.
  QkSetPaletteWatchQk(nullptr, nullptr);
  gEditor = nullptr;
}

}  // namespace
