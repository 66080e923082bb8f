// The tool framework: the tool table and factory, choosing tools with a view tool parking the
// drawing tool, the Tool Options palette with one group per tool, and the steps every
// creating tool shares.
#include <string>
#include <vector>

#include "core/globals.h"
#include "document/objects.h"
#include "qk_drive.h"
#include "tools/freehand.h"
#include "tools/rectangle.h"
#include "objects/stroke.h"
#include "tools/tool_services.h"
#include "tools_fixture.h"

namespace {

using namespace viewtest;

class Framework : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    CurrentTool = nullptr;
    SavedDrawingTool = nullptr;
    SavedDrawingToolIndex = 0;
    listener = AddChangeListener(
        [](ULONG flags, void* self) {
          if (flags & CHANGE_TOOL) ++static_cast<Framework*>(self)->toolChanges;
        },
        this, 0);
  }
  void TearDown() override {
    if (QkPalette* p = FindPaletteQk(11)) ClosePaletteQk(p);
    tooltest::ForgetTools();
    ViewTest::TearDown();
  }
  ChangeListener* listener = nullptr;
  int toolChanges = 0;
};

TEST_F(Framework, TheFactoryMakesEveryToolOfTheTableWithItsFlagsAndPointer) {
  // Index, flags, pointer: the tool table.
  const struct {
    LONG index;
    ULONG flags;
    LONG cursor;
  } rows[] = {{1, 0x19, 3},  {2, 0x19, 3},  {3, 0x19, 3},  {4, 0x1b, 3},     {5, 0x12, 3},     {6, 0x19, 3},
              {7, 0x12, 3},  {8, 0x10, 3},  {9, 0x19, 3},  {10, 0x10, 3},    {11, 0x10, 3},    {12, 0x10, 3},
              {13, 0x04, 1}, {14, 0, 3},    {15, 0x02, 3}, {16, 0x02, 3},    {17, 0, 3},       {18, 0, 3},
              {19, 0x09, 1160}, {20, 0, 3}, {21, 0x24, 1080}, {22, 0x24, 1100}, {23, 0x24, 1070}, {24, 0x24, 3}};
  for (const auto& r : rows) {
    Tool* t = CreateTool(r.index);
    ASSERT_NE(t, nullptr) << r.index;
    EXPECT_EQ(t->number, r.index);
    EXPECT_EQ(t->flags, r.flags) << r.index;
    EXPECT_EQ(t->cursorId, r.cursor) << r.index;
    EXPECT_EQ(t->object, nullptr);
    delete t;
  }
  for (LONG bad : {0L, -1L, 25L, 1000L}) EXPECT_EQ(CreateTool(bad), nullptr) << bad;
  EXPECT_STREQ(ToolTable[1].name, "Freehand");
  EXPECT_STREQ(ToolTable[24].name, "Pick");
  // Out of memory: no tool.
  QkFailAllocationQk(1);
  EXPECT_EQ(CreateTool(TOOL_FREEHAND), nullptr);
  QkFailAllocationQk(0);
}

TEST_F(Framework, AViewToolParksTheDrawingToolWhichComesBackWithItsState) {
  SetCurrentTool(TOOL_FREEHAND);
  Tool* freehand = CurrentTool;
  ASSERT_NE(freehand, nullptr);
  freehand->start[0] = 17;  // state that must survive the parking
  SetCurrentTool(21);
  EXPECT_EQ(CurrentToolIndex, 21);
  EXPECT_EQ(SavedDrawingTool, freehand);
  EXPECT_EQ(SavedDrawingToolIndex, TOOL_FREEHAND);
  // Another view tool replaces the Magnifier; Freehand stays parked.
  SetCurrentTool(22);
  EXPECT_EQ(CurrentToolIndex, 22);
  EXPECT_EQ(SavedDrawingTool, freehand);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(CurrentTool, freehand) << "the very same object";
  EXPECT_EQ(CurrentTool->start[0], 17);
  EXPECT_EQ(SavedDrawingTool, nullptr);
  EXPECT_EQ(SavedDrawingToolIndex, 0);

  // Choosing another drawing tool while one is parked ends the parked one.
  SetCurrentTool(21);
  SetCurrentTool(3);
  EXPECT_EQ(CurrentToolIndex, 3);
  ASSERT_NE(CurrentTool, nullptr);
  EXPECT_EQ(CurrentTool->number, 3);
  EXPECT_EQ(SavedDrawingTool, nullptr);
}

TEST_F(Framework, EveryToolChangePostsOnceAndOutOfRangeNumbersAreHandled) {
  SetCurrentTool(TOOL_FREEHAND);
  toolChanges = 0;
  SetCurrentTool(2);
  EXPECT_EQ(toolChanges, 1);
  SetCurrentTool(21);
  EXPECT_EQ(toolChanges, 2);

  // 25 and above change nothing, nor do negative numbers (no table row, no preference name).
  Tool* before = CurrentTool;
  for (LONG n : {25, 1000, -1, -24, (LONG)0x80000000}) {
    SetCurrentTool(n);
    EXPECT_EQ(CurrentTool, before) << n;
    EXPECT_EQ(CurrentToolIndex, 21) << n;
    EXPECT_EQ(SavedDrawingToolIndex, 2) << n;
    EXPECT_EQ(toolChanges, 2) << n;
  }

  // 0 leaves no tool (the parked Sketch tool goes too) and the windows skip every tool call.
  SetCurrentTool(0);
  EXPECT_EQ(CurrentTool, nullptr);
  EXPECT_EQ(CurrentToolIndex, 0);
  EXPECT_EQ(toolChanges, 3);
  LONG index = 0, cursor = 0;
  ULONG flags = 0;
  EXPECT_EQ(ViewServices.CurrentToolInfo(&index, &cursor, &flags), 0);

  // A tool that cannot be made: none current, the number kept.
  QkFailAllocationQk(1);
  SetCurrentTool(TOOL_FREEHAND);
  QkFailAllocationQk(0);
  EXPECT_EQ(CurrentTool, nullptr);
  EXPECT_EQ(CurrentToolIndex, TOOL_FREEHAND);
}

TEST_F(Framework, ChoosingAToolCancelsEffectPicksAndSetsTheRamWindowsMode) {
  static std::vector<LONG> modes;
  static int cancels;
  modes.clear();
  cancels = 0;
  const ToolServiceCalls saved = ToolServices;
  ToolServices.CancelEffectPicks = [] { ++cancels; };
  ToolServices.RamPlayerSetToolMode = [](LONG mode) { modes.push_back(mode); };
  for (LONG n : {21L, 23L, 1L, 22L}) SetCurrentTool(n);
  ToolServices = saved;
  EXPECT_EQ(cancels, 4);
  EXPECT_EQ(modes, (std::vector<LONG>{1, 2, 0, 0}));
}

TEST_F(Framework, TheToolPointerShowsInTheCurrentWindow) {
  Open(64, 48);
  SetCurrentTool(23);  // Move
  EXPECT_EQ(CurrentDocumentWindow->cursor, 1070);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(CurrentDocumentWindow->cursor, 3);
  SetCurrentTool(13);  // Edit Objects
  EXPECT_EQ(CurrentDocumentWindow->cursor, 1);
}

TEST_F(Framework, BuildingTheToolOptionsLeavesTheCurrentToolsPointer) {
  Open(64, 48);
  for (LONG tool : {(LONG)TOOL_ERASER, (LONG)23, (LONG)13}) {
    SetCurrentTool(tool);
    const LONG cursor = CurrentDocumentWindow->cursor;
    ASSERT_NE(cursor, TOOL_CURSOR_DEFAULT) << tool;
    ToggleToolOptionsPalette();
    ASSERT_NE(FindPaletteQk(11), nullptr);
    EXPECT_EQ(CurrentDocumentWindow->cursor, cursor) << "the tools made for their groups show no pointer";
    EXPECT_EQ(CurrentTool->cursorId, cursor);
    ToggleToolOptionsPalette();
  }
  // Built, the tools show their pointers as before.
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(CurrentDocumentWindow->cursor, TOOL_CURSOR_DEFAULT);
  EXPECT_EQ(BuildingToolOptions, 0);
}

TEST_F(Framework, TheToolOptionsPaletteHoldsAGroupPerToolAndShowsTheCurrentOne) {
  SetCurrentTool(TOOL_FREEHAND);
  ToggleToolOptionsPalette();
  QkPalette* p = FindPaletteQk(11);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(QkPaletteTitleQk(p), "Tool Options");
  EXPECT_TRUE(PaletteVisibility & 0x40);
  SetCurrentPaletteObjQk(p);
  // The tools without options say so, disabled (the Polygon tool's text is its second id).
  for (LONG id : {151, 452, 601, 1001, 1151}) {
    QkItem* none = FindItemQk(id);
    ASSERT_NE(none, nullptr) << id;
    EXPECT_STREQ(QkGadgetLabelQk(none), "No options for this tool") << id;
    EXPECT_TRUE(none->disabled) << id;
  }
  // The others' first gadgets.
  for (LONG id : {201, 251, 301, 351, 401, 501, 551, 651, 701, 751, 801, 851, 901, 951, 1051, 1101}) {
    ASSERT_NE(FindItemQk(id), nullptr) << id;
    EXPECT_STRNE(QkGadgetLabelQk(FindItemQk(id)), "No options for this tool") << id;
  }
  EXPECT_EQ(FindItemQk(1201), nullptr) << "the Pick tool's group is empty";
  ASSERT_NE(FindItemQk(FREEHAND_PRESSURE_SIZE), nullptr);
  ASSERT_NE(FindItemQk(SKETCH_ANTI_ALIAS), nullptr);
  QkItem* spacer = FindItemQk(1000);
  ASSERT_NE(spacer, nullptr);
  EXPECT_EQ(spacer->width, 156);
  // Only the current tool's group takes room: the Freehand group's gadgets sit where the
  // Sketch group's would, and switching swaps them.
  auto shown = [&](LONG id) {
    SetCurrentPaletteObjQk(p);
    QkItem* it = FindItemQk(id);
    return it && QkGadgetShownQk(it);
  };
  EXPECT_TRUE(shown(FREEHAND_PRESSURE_SIZE));
  EXPECT_FALSE(shown(SKETCH_ANTI_ALIAS));
  EXPECT_FALSE(shown(23 * 50 + 1));
  SetCurrentTool(TOOL_SKETCH);
  EXPECT_FALSE(shown(FREEHAND_PRESSURE_SIZE));
  EXPECT_TRUE(shown(SKETCH_ANTI_ALIAS));
  SetCurrentTool(23);
  EXPECT_TRUE(shown(23 * 50 + 1));
  EXPECT_FALSE(shown(SKETCH_ANTI_ALIAS));
  SetCurrentTool(0);
  for (LONG n = 1; n <= 24; ++n) EXPECT_FALSE(shown(n * 50 + 1) || shown(n * 50 + 2) || shown(n * 50 + 3)) << n;
  EXPECT_TRUE(shown(1000)) << "the spacer stays";

  // The toggle closes it; the menu item and the palette bit follow.
  ToggleToolOptionsPalette();
  EXPECT_EQ(FindPaletteQk(11), nullptr);
  EXPECT_FALSE(PaletteVisibility & 0x40);
}

// Every tool's group, and each mode of the shape tools, lies clean: texts fit, nothing
// overlaps, everything inside the palette.
TEST_F(Framework, EveryOptionsGroupIsLaidOutCleanly) {
  SetCurrentTool(TOOL_FREEHAND);
  ToggleToolOptionsPalette();
  QkPalette* p = FindPaletteQk(11);
  ASSERT_NE(p, nullptr);
  auto check = [&](const std::string& what) {
    char report[4000];
    const LONG faults = QkCheckPaletteLayoutQk(p, report, sizeof report);
    EXPECT_EQ(faults, 0) << what << ":\n" << report;
  };
  for (LONG n = 1; n <= TOOL_COUNT; ++n) {
    SetCurrentTool(n);
    check("tool " + std::to_string(n));
    if (n == TOOL_FILLED_RECTANGLE || n == TOOL_ELLIPSE || n == TOOL_RECTANGLE_SELECT)
      for (LONG mode : {2L, 3L, 1L}) {
        QkSimulatePopupQk(p, n * 50 + 1, mode);
        QkRunPendingQk(50);
        check("tool " + std::to_string(n) + " mode " + std::to_string(mode));
      }
  }
  for (auto* set : {RectangleSettings, EllipseSettings})
    for (int i = 0; i < 3; ++i) set[i] = DefaultShapeToolOptions;
}

TEST_F(Framework, TheCombineModeOfTheQualifiers) {
  const struct {
    ULONG q;
    LONG mode;
  } rows[] = {{0, COMBINE_NONE},          {0x400, COMBINE_ADD},           {0x200, COMBINE_SUBTRACT},
              {0x1000, COMBINE_SUBTRACT}, {0x600, COMBINE_INTERSECT},     {0x1400, COMBINE_INTERSECT},
              {0x800, COMBINE_NONE},      {0x80 | 0x400, COMBINE_ADD}};
  for (const auto& r : rows) EXPECT_EQ(SelectionCombineMode(r.q), r.mode) << std::hex << r.q;
}

TEST_F(Framework, ASelectionObjectIsNamedAfterItsCombineModeAndTheShapeGetsItsFlag) {
  Open(64, 48);
  static ULONG madeWith;
  auto make = [](ObjectNode* o, ULONG f) -> ShapeBody* {
    madeWith = f;
    return new StrokeShape(o, f);
  };
  const struct {
    LONG combine;
    const char* name;
    ULONG flag;
  } rows[] = {{COMBINE_ADD, "Lasso (+)", 0x80}, {COMBINE_SUBTRACT, "Lasso (-)", 0x100}, {COMBINE_INTERSECT, "Lasso (x)", 0x200}};
  for (const auto& r : rows) {
    ObjectNode* o = CreateToolObject("Lasso", make, 0x2, 1, r.combine);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::string(o->name).rfind(r.name, 0), 0u) << o->name;
    EXPECT_TRUE(o->flags & OBJECT_SELECTION);
    EXPECT_EQ(madeWith, 0x2u | r.flag | 0x100000u);
    FreeObjectNode(o);
  }
  // A drawing object keeps its name; a shape that cannot be made leaves nothing behind.
  ObjectNode* plain = CreateToolObject("Brush Stroke", make, 0x1, 0, COMBINE_ADD);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name, "Brush Stroke");
  EXPECT_FALSE(plain->flags & OBJECT_SELECTION);
  FreeObjectNode(plain);
  const LONG before = CountListQk(&CurrentDocument->objects);
  EXPECT_EQ(CreateToolObject("Brush Stroke", [](ObjectNode*, ULONG) -> ShapeBody* { return nullptr; }, 1, 0, 0), nullptr);
  EXPECT_EQ(CountListQk(&CurrentDocument->objects), before);
}

}  // namespace
