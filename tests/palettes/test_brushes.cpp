// The Brushes and Edit Brush palettes through their gadgets: choosing, making, reordering
// and deleting brushes, brush sets on disk, editing shape, size, spacing and the profile,
// the preview's factor, and under the Edit Objects tool the selected objects' brushes with
// one undo step a gesture; a brush made and edited there paints the next Freehand stroke.
#include <filesystem>
#include <fstream>

#include "engine/brushset.h"
#include "engine/profile.h"
#include "objects/shape.h"
#include "palettes/brushes.h"
#include "palettes/editbrush.h"
#include "palettes_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace palettetest;

// Texts the library showed as messages, oldest first. The sink set in SetUp fills it, and tests
// clear it before a step whose messages they count.
std::vector<std::string> gMessages;

// The reduction mark's red, as the small font draws it.
bool Reddish(LONG p) { return ((p >> 16) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70; }

// The mask a fresh brush of these settings builds.
LONG MaskWidthOf(UWORD type, LONG diameter) {
  // Builds a throwaway brush only to read its mask width, which must be copied before the brush is
  // freed; -1 stands for a brush that could not be made. Tests compare an edited brush with this
  // to see that its mask was rebuilt for the new size and type.
  Brush* b = CreateBrush(type, diameter, 1.0);
  const LONG w = b ? b->maskWidth : -1;
  FreeBrush(b);
  return w;
}

// Fixture for both brush palettes. The brush list, the current brush and the set name are globals
// of the program, so SetUp starts them empty with a set called "Basic", and TearDown must leave
// none of them pointing at a brush that it frees. Tests reach the brushes by clicking grid cells
// or choosing from the palette's menu, then read the globals back.
class BrushPalettes : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    gMessages.clear();
    QkSetMessageSinkQk([](void*, const char* text, int) { gMessages.push_back(text); }, nullptr, 0);
    // Both lists start empty for each test, so a cell's index in the grid is also the brush's
    // index in what Fill returns.
    NewList(&BrushList);
    NewList(&BrushSetNames);
    savedSetName = BrushSetName;
    // "Basic" is the current set and a known name, but no file of that name exists until something
    // saves it. Tests use that to tell whether a save took place.
    snprintf(BrushSetName, sizeof BrushSetName, "Basic");
    AddBrushSetName("Basic");
    folder = (fs::path(FileSpecToDosQk(GetEnvironmentQk()->userFolder)) / "Brushes").string();
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The palettes close while the brushes they show still exist; the loop below frees those.
    for (LONG id : {(LONG)PALETTE_BRUSHES_ID, (LONG)PALETTE_EDIT_BRUSH})
      if (QkPalette* p = FindPaletteQk(id)) ClosePaletteQk(p);
    // The inherited brush was not made here, so it is taken off the list but not freed, even when
    // a test has put it there.
    while (Node* n = RemHead(&BrushList))
      if (reinterpret_cast<Brush*>(n) != brush) FreeBrush(reinterpret_cast<Brush*>(n));
    // The current brush may just have been freed, so the inherited one is made current again
    // before the base class tears down.
    CurrentBrush = brush;
    FreeBrushSetNames();
    snprintf(BrushSetName, sizeof BrushSetName, "%s", savedSetName.c_str());
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    PaletteTest::TearDown();
  }
  // Brushes of these diameters in the list, the first current.
  std::vector<Brush*> Fill(std::initializer_list<LONG> diameters) {
    // Appends in the order given, so the first diameter lands in cell 0. At least one diameter is
    // needed, as the first brush made becomes the current one.
    std::vector<Brush*> out;
    for (LONG d : diameters) {
      Brush* b = CreateBrush(BRUSH_ELLIPTICAL, d, 1.0);
      AddTail(&BrushList, &b->node);
      out.push_back(b);
    }
    CurrentBrush = out.front();
    return out;
  }
  static std::vector<Brush*> Listed() {
    // The walk stops at the list's tail marker, whose successor is null. Casting a node to a Brush
    // relies on the node being the brush's first member.
    std::vector<Brush*> v;
    for (Node* n = BrushList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) v.push_back(reinterpret_cast<Brush*>(n));
    return v;
  }
  QkPalette* Brushes() {
    // The toggle is used only when the palette is not found, so repeated calls keep the same open
    // palette.
    if (!FindPaletteQk(PALETTE_BRUSHES_ID)) ToggleBrushesPalette();
    return FindPaletteQk(PALETTE_BRUSHES_ID);
  }
  QkItem* Grid() { return Gadget(Brushes(), BRUSHES_GRID); }
  // Centre of a cell: cells are 32 pixels square, five to a row. Index 3 gives (112, 16), and
  // index 5 starts the second row at (16, 48).
  static LONG CellX(LONG i) { return (i % 5) * 32 + 16; }
  static LONG CellY(LONG i) { return (i / 5) * 32 + 16; }
  void ClickCell(LONG i, ULONG q = 0) { Click(Grid(), CellX(i), CellY(i), q); }
  void Menu(LONG item) {
    // Opens the palette if needed, because the pop-up hangs on its menu button. A failed choice
    // ends only this helper, not the test that called it.
    QkPalette* p = Brushes();
    ASSERT_EQ(QkSimulatePopupQk(BrushMenu(), Gadget(p, BRUSHES_MENU), item), 1);
    QkRunPendingQk(100);
  }
  // Looks the palette up without opening it, so a null result tells a test that nothing has opened
  // it.
  QkPalette* EditBrush() { return FindPaletteQk(PALETTE_EDIT_BRUSH); }
  std::string SetFile(const std::string& name) { return folder + "/" + name; }

  std::string savedSetName;
  std::string folder;
};

TEST_F(BrushPalettes, AClickOnAnEmptyCellMakesTheDefaultBrushAndOpensEditBrushADoubleClickMakesNone) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Fill({4, 8});
  // With two brushes, cells 0 and 1 are taken and cell 3 is empty. Press and release both carry
  // the double-click mark, as the second click of a pair does.
  Mouse(Grid(), QK_MSG_PRESS, CellX(3), CellY(3), QK_QUAL_DOUBLE);
  Mouse(Grid(), QK_MSG_RELEASE, CellX(3), CellY(3), QK_QUAL_DOUBLE);
  EXPECT_EQ(Listed().size(), 2u);
  EXPECT_EQ(EditBrush(), nullptr);
  ClickCell(3);
  ASSERT_EQ(Listed().size(), 3u);
  // The click was on cell 3 with cell 2 still free, yet the new brush goes to the end of the list
  // and so shows in cell 2.
  Brush* made = Listed().back();
  EXPECT_EQ(CurrentBrush, made);
  EXPECT_EQ(made->type, BRUSH_ELLIPTICAL);
  EXPECT_EQ(made->diameter, 16.0);
  EXPECT_EQ(made->aspect, 1.0);
  ASSERT_NE(EditBrush(), nullptr);
  EXPECT_EQ(Value(EditBrush(), EDIT_BRUSH_DIAMETER), 16.0);
}

TEST_F(BrushPalettes, ClickingChoosesAndClickingTheCurrentBrushTwiceQuicklyOpensEditBrush) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({4, 8, 12});
  ClickCell(2);
  EXPECT_EQ(CurrentBrush, b[2]);
  EXPECT_EQ(EditBrush(), nullptr) << "choosing another brush only selects it";
  ClickCell(2);
  EXPECT_EQ(EditBrush(), nullptr) << "a single click on the current brush";
  // The double-click mark counts only on the brush that is already current; the first click on
  // this cell merely chose it.
  ClickCell(2, QK_QUAL_DOUBLE);
  EXPECT_NE(EditBrush(), nullptr);
}

TEST_F(BrushPalettes, DraggingABrushOntoAnotherMovesItThere) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  struct Case {
    LONG from, to;
    std::vector<LONG> order;
  };
  // The dragged brush takes the index of the one it is dropped on and the others close up. From 0,
  // 1, 2, moving 2 onto 0 gives 2, 0, 1, and moving 0 onto 2 gives 1, 2, 0.
  const Case cases[] = {{2, 0, {2, 0, 1}}, {0, 2, {1, 2, 0}}};
  for (const Case& c : cases) {
    while (Node* n = RemHead(&BrushList)) FreeBrush(reinterpret_cast<Brush*>(n));
    auto b = Fill({4, 8, 12});
    QkItem* grid = Grid();
    Mouse(grid, QK_MSG_PRESS, CellX(c.from), CellY(c.from));
    // The press alone already makes the brush current, before any movement.
    ASSERT_EQ(CurrentBrush, b[(size_t)c.from]);
    // Halfway between cells 0 and 2 is x = 48, inside cell 1, so the drag crosses a neighbour
    // before it reaches its target.
    Mouse(grid, QK_MSG_MOVE, (CellX(c.from) + CellX(c.to)) / 2, CellY(c.to));
    Mouse(grid, QK_MSG_MOVE, CellX(c.to), CellY(c.to));
    Mouse(grid, QK_MSG_RELEASE, CellX(c.to), CellY(c.to));
    std::vector<Brush*> want;
    for (LONG i : c.order) want.push_back(b[(size_t)i]);
    EXPECT_EQ(Listed(), want) << c.from << " onto " << c.to;
    EXPECT_EQ(CurrentBrush, b[(size_t)c.from]);
  }
}

TEST_F(BrushPalettes, TheGridShowsTheEditedBrushFramedAndReducedBrushesMarked) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({4, 200});
  QkItem* grid = Grid();
  // Redraws the grid so that the pixels read below show the brushes just made.
  UpdateGadgetQk(BRUSHES_GRID);
  EXPECT_EQ(QkGadgetPixelQk(grid, 0, 0), 0xFFFFFF) << "the current brush is framed";
  EXPECT_NE(QkGadgetPixelQk(grid, 32, 0), 0xFFFFFF);
  // Counts reddish pixels in the upper right of the second cell, columns 48 to 63 and rows 0 to
  // 11, where the reduction mark is drawn. A 200-pixel brush needs a seventh of its size to fit:
  // 200 / 6 is 33, too wide for a cell of 32, while 200 / 7 is about 29.
  LONG red = 0;
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 48; x < 64; ++x) red += Reddish(QkGadgetPixelQk(grid, x, y));
  EXPECT_GT(red, 3) << "x7 marks the 200-pixel brush";
  // The grid draws coverage dark, the reverse of the Edit Brush preview, where full coverage is
  // white.
  EXPECT_EQ(QkGadgetPixelQk(grid, 48, 16), 0) << "its reduced mask is black at its centre";
  (void)b;
}

TEST_F(BrushPalettes, DeleteBrushMakesTheNextOrThePreviousCurrent) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({4, 8, 12});
  CurrentBrush = b[1];
  Menu(BRUSH_MENU_DELETE);
  // Deleting the middle brush moves on to its successor; only when there is none does the choice
  // fall back to the one before.
  EXPECT_EQ(CurrentBrush, b[2]);
  Menu(BRUSH_MENU_DELETE);
  EXPECT_EQ(CurrentBrush, b[0]) << "the last one gone, the previous";
  Menu(BRUSH_MENU_DELETE);
  EXPECT_EQ(CurrentBrush, nullptr);
  EXPECT_TRUE(Listed().empty());
  // New Brush with none current goes at the tail and opens Edit Brush.
  Menu(BRUSH_MENU_NEW);
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(CurrentBrush, Listed()[0]);
  EXPECT_NE(EditBrush(), nullptr);
}

TEST_F(BrushPalettes, NewBrushGoesBeforeTheCurrentOne) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({4, 8});
  CurrentBrush = b[1];
  Menu(BRUSH_MENU_NEW);
  auto l = Listed();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], b[0]);
  EXPECT_EQ(l[2], b[1]);
  // The new brush takes the index of the brush that was current and pushes it one place on, here
  // from 1 to 2.
  EXPECT_EQ(CurrentBrush, l[1]);
}

TEST_F(BrushPalettes, UnderEditObjectsAClickGivesTheSelectedStrokeTheBrushInOneUndoStep) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({4, 9});
  // Fill made its first brush current, so the inherited one is put back: the stroke is painted
  // with it, and the last check compares against it.
  CurrentBrush = brush;
  Drag({{10, 10}, {30, 10}});
  ObjectNode* stroke = Front();
  ASSERT_NE(ShapeOf(stroke)->brush, nullptr);
  SelectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  // Counted after the stroke, the selection and the change of tool, so only the click's own step
  // can add to it.
  const LONG steps = CountListQk(&CurrentDocument->undoList);
  ClickCell(1);
  EXPECT_EQ(CountListQk(&CurrentDocument->undoList), steps + 1);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Brush Change");
  ASSERT_NE(ShapeOf(stroke)->brush, nullptr);
  EXPECT_NE(ShapeOf(stroke)->brush, b[1]) << "a copy";
  EXPECT_EQ(ShapeOf(stroke)->brush->diameter, 9.0);
  EXPECT_EQ(CurrentBrush, brush) << "the current brush stays";
}

// The new set dialog's steps: the name typed, then OK.
std::vector<std::function<void(QkPalette*)>> Named(const char* name) {
  // The name is copied into the step, because the step runs later, from the dialog's own loop.
  // Typing and OK are separate steps so that the button is pressed after the text has arrived.
  std::string n = name;
  return {[n](QkPalette* p) { QkSimulateTypingQk(p, NEW_SET_NAME, n.c_str()); },
          [](QkPalette* p) { QkSimulateClickQk(p, NEW_SET_OK); }};
}

TEST_F(BrushPalettes, ANewBrushSetSavesTheOldOneFirstAndStartsEmpty) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Fill({4, 8});
  // The answers must be in place before the menu choice, since the dialog runs its own loop inside
  // that call.
  Expect(PALETTE_NEW_BRUSH_SET, Named("Mine"));
  Menu(BRUSH_MENU_NEW_SET);
  EXPECT_EQ(script.shownCount, 1);
  EXPECT_STREQ(BrushSetName, "Mine");
  EXPECT_TRUE(Listed().empty());
  // The old set's brushes have left the list, so nothing may stay current. Pointers from Fill must
  // not be used after a change of set.
  EXPECT_EQ(CurrentBrush, nullptr);
  ASSERT_TRUE(fs::exists(SetFile("Basic")));
  ASSERT_TRUE(fs::exists(SetFile("Mine")));
  // The menu lists both, sorted, the new one ticked.
  QkMenuItem* basic = FindPopupItemQk(BrushMenu(), BRUSH_MENU_FIRST_SET);
  // Set items are numbered from BRUSH_MENU_FIRST_SET in sorted order, so the first one is "Basic",
  // ahead of "Mine".
  ASSERT_NE(basic, nullptr);
  // Switching back saves "Mine" and loads the two brushes of "Basic".
  Menu(BRUSH_MENU_FIRST_SET);
  EXPECT_STREQ(BrushSetName, "Basic");
  ASSERT_EQ(Listed().size(), 2u);
  // These brushes were read back from the file, so their order and size have survived the round
  // trip.
  EXPECT_EQ(Listed()[1]->diameter, 8.0);
}

TEST_F(BrushPalettes, ASetNameThatExistsOrCannotBeAFileNameIsRefusedAndNothingIsWritten) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Fill({4});
  // "basic" differs from the existing "Basic" only in case and still counts as taken. The others
  // hold a separator, two dots in a row, a leading dot or a control character.
  const char* refused[] = {"basic", "a/b", "a\\b", "..", "x..y", ".hidden", "tab\there"};
  for (const char* name : refused) {
    gMessages.clear();
    Expect(PALETTE_NEW_BRUSH_SET, Named(name));
    Menu(BRUSH_MENU_NEW_SET);
    EXPECT_STREQ(BrushSetName, "Basic") << name;
    EXPECT_EQ(Listed().size(), 1u) << name;
    // Each refusal shows exactly one message. The list is cleared at the start of every round, so
    // the count belongs to this name alone.
    ASSERT_EQ(gMessages.size(), 1u) << name;
    if (std::string(name) == "basic") {
      EXPECT_EQ(gMessages[0], "Brush Set already exists!");
    }
  }
  // The name is judged before the old set is saved, so a refusal leaves the disk untouched.
  EXPECT_FALSE(fs::exists(SetFile("Basic"))) << "nothing saved";
  // An empty name closes the dialog without a change.
  gMessages.clear();
  Expect(PALETTE_NEW_BRUSH_SET, {[](QkPalette* p) { QkSimulateClickQk(p, NEW_SET_OK); }});
  Menu(BRUSH_MENU_NEW_SET);
  EXPECT_TRUE(gMessages.empty());
  EXPECT_STREQ(BrushSetName, "Basic");
}

TEST_F(BrushPalettes, DeletingABrushSetAsksAndLoadsTheFirstThatRemains) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Fill({4});
  // Puts "Basic" on disk, so there is a set to fall back to once "Second" is deleted.
  ASSERT_EQ(SaveBrushSet("Basic"), 1);
  Expect(PALETTE_NEW_BRUSH_SET, Named("Second"));
  Menu(BRUSH_MENU_NEW_SET);
  ASSERT_STREQ(BrushSetName, "Second");
  // Answers the coming question with no; it has to be given before the menu choice that asks. The
  // second round answers 1 for yes.
  QkScriptAnswerQk(0);
  Menu(BRUSH_MENU_DELETE_SET);
  EXPECT_TRUE(fs::exists(SetFile("Second"))) << "no: nothing deleted";
  ASSERT_FALSE(gMessages.empty());
  EXPECT_EQ(gMessages.back(), "Are you sure you want to delete brush set 'Second'?\nThe brush set will be permanently lost!");
  QkScriptAnswerQk(1);
  Menu(BRUSH_MENU_DELETE_SET);
  EXPECT_FALSE(fs::exists(SetFile("Second")));
  EXPECT_STREQ(BrushSetName, "Basic");
  EXPECT_EQ(Listed().size(), 1u);
  // Set items are numbered consecutively, so a missing second number means that only one set is
  // listed.
  EXPECT_EQ(FindPopupItemQk(BrushMenu(), BRUSH_MENU_FIRST_SET + 1), nullptr) << "one set left in the menu";
  // Drops the scripted answers so that none is left for a later test's question.
  QkClearScriptQk();
}

// --- Edit Brush -------------------------------------------------------------------------------

class EditBrushPalette : public BrushPalettes {
 protected:
  QkPalette* Open() {
    OpenEditBrushPalette();
    return EditBrush();
  }
  // The profile editor's pixel for a curve point.
  static LONG PX(double x) { return 38 + (LONG)(x * 128); }
  // The curve area is 128 pixels square, with its left edge at x = 38 and its bottom at y = 156.
  // Height 1 is pixel 28, 0.25 is pixel 124 and 0 is pixel 156, because screen rows count
  // downwards.
  static LONG PY(double y) { return 156 - (LONG)(y * 128); }
  // Copies the curve's points as (x, y) pairs in list order. They are copies: changing one does
  // not change the brush.
  static std::vector<std::pair<double, double>> Points(const Brush* b) {
    std::vector<std::pair<double, double>> v;
    for (MinNode* n = b->profile->points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      auto* p = reinterpret_cast<ProfileCurvePoint*>(n);
      v.emplace_back(p->x, p->y);
    }
    return v;
  }
};

TEST_F(EditBrushPalette, ShapeSizeAspectAngleSpacingAndFlowFollowTheGadgets) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({20});
  QkPalette* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Shown(p, EDIT_BRUSH_DIAMETER));
  EXPECT_FALSE(Shown(p, EDIT_BRUSH_WIDTH));
  EXPECT_FALSE(Shown(p, EDIT_BRUSH_FLOW));
  ASSERT_NE(PickValue(p, EDIT_BRUSH_SHAPE, BRUSH_RECTANGULAR), 0);
  EXPECT_EQ(b[0]->type, BRUSH_RECTANGULAR);
  EXPECT_FALSE(Shown(p, EDIT_BRUSH_DIAMETER));
  EXPECT_TRUE(Shown(p, EDIT_BRUSH_WIDTH));
  // Width shows the value that Diameter held, as both gadgets edit the same field of the brush.
  EXPECT_EQ(Value(p, EDIT_BRUSH_WIDTH), 20.0);
  Change(p, EDIT_BRUSH_WIDTH, 30);
  EXPECT_EQ(b[0]->diameter, 30.0);
  EXPECT_EQ(b[0]->maskWidth, MaskWidthOf(BRUSH_RECTANGULAR, 30)) << "the mask is rebuilt";
  Change(p, EDIT_BRUSH_ASPECT, 50);
  // Aspect is entered in percent and kept as a fraction; the angle below is entered in degrees and
  // kept in radians.
  EXPECT_DOUBLE_EQ(b[0]->aspect, 0.5);
  Change(p, EDIT_BRUSH_ANGLE, 90);
  EXPECT_DOUBLE_EQ(b[0]->angle, 3.14159265358979323846 / 2);
  Change(p, EDIT_BRUSH_SPACING, 33);
  EXPECT_EQ(b[0]->spacing, 21627) << "33 x 655.36 = 21626.88, rounded";
  Change(p, EDIT_BRUSH_AIRBRUSH, 1);
  EXPECT_TRUE(b[0]->flags & BRUSH_AIRBRUSH);
  EXPECT_TRUE(Shown(p, EDIT_BRUSH_FLOW));
  Change(p, EDIT_BRUSH_FLOW, 10);
  // Flow is scaled like spacing, with 100 percent as 65536: 10 x 655.36 = 6553.6, rounded up.
  EXPECT_EQ(b[0]->flow, 6554);
  Change(p, EDIT_BRUSH_CENTER, 0);
  // The handle is a fraction of the mask with 65536 as its full size, so 32768 is the middle.
  EXPECT_EQ(b[0]->handleX, 32768);
  EXPECT_EQ(b[0]->handleY, 32768);
}

TEST_F(EditBrushPalette, ThePreviewShowsTheMaskReducedByTheFactorAndMarksIt) {
  struct Case {
    LONG width, height, factor;
  };
  // The larger side decides. All five cases fit that side divided by 128 in whole numbers, plus
  // one: 127 gives 1, 128 gives 2, 255 gives 2 and 256 gives 3.
  for (const Case& c : {Case{255, 255, 2}, Case{100, 100, 1}, Case{128, 1, 2}, Case{127, 127, 1}, Case{256, 10, 3}})
    EXPECT_EQ(EditBrushPreviewFactor(c.width, c.height), c.factor) << c.width << " x " << c.height;
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({255});
  // The flag is changed directly on the brush, past the palette, so the mask has to be rebuilt by
  // hand before the palette opens.
  b[0]->flags &= ~BRUSH_ANTIALIAS;
  BuildBrush(b[0], 0);
  QkPalette* p = Open();
  QkItem* preview = Gadget(p, EDIT_BRUSH_PREVIEW);
  // Counts reddish pixels at the right end of the strip above the picture, where the reduction
  // factor is written. It reads the gadget afresh on each call, so it serves both before and after
  // the size changes.
  auto marked = [&] {
    LONG red = 0;
    for (LONG y = 0; y < EDIT_BRUSH_MARK_STRIP; ++y)
      for (LONG x = 100; x < 128; ++x) red += Reddish(QkGadgetPixelQk(preview, x, y));
    return red;
  };
  EXPECT_GT(marked(), 3) << "x2";
  EXPECT_EQ(QkGadgetPixelQk(preview, 64, EDIT_BRUSH_MARK_STRIP + 64), 0xFFFFFF) << "full coverage is white";
  Change(p, EDIT_BRUSH_DIAMETER, 100);
  EXPECT_EQ(marked(), 0);
  EXPECT_EQ(QkGadgetPixelQk(preview, 64, EDIT_BRUSH_MARK_STRIP + 64), 0xFFFFFF);
  // A 100-pixel mask centred in the 128-pixel picture leaves a margin of 14 pixels on each side,
  // so pixel (2, 2) lies outside it.
  EXPECT_EQ(QkGadgetPixelQk(preview, 2, EDIT_BRUSH_MARK_STRIP + 2), 0) << "outside the 100-pixel disc";
  // A press in the preview moves the handle there: left of the mask it stops at its edge.
  Mouse(preview, QK_MSG_PRESS, 1, EDIT_BRUSH_MARK_STRIP + 64);
  Mouse(preview, QK_MSG_RELEASE, 1, EDIT_BRUSH_MARK_STRIP + 64);
  const LONG h = b[0]->maskHeight;
  EXPECT_EQ(b[0]->handleX, 0) << "the mask's left edge";
  // The row within the mask, scaled to 65536. With a mask 100 rows high the margin is 14, so the
  // press is at row 50 and the handle becomes 50 x 65536 / 100 = 32768.
  EXPECT_EQ(b[0]->handleY, (LONG)(((LONG)(64 - (128 - h) / 2) * 65536LL) / h));
}

TEST_F(EditBrushPalette, TheProfileEditorGrabsAddsAtTenthsFlipsAndDeletes) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({20});
  QkPalette* p = Open();
  QkItem* editor = Gadget(p, EDIT_BRUSH_PROFILE);
  auto coverage = [&] {
    LONG sum = 0;
    for (LONG i = 0; i < b[0]->maskWidth * b[0]->maskHeight; ++i) sum += b[0]->sourceMask[i];
    return sum;
  };
  // The flat profile gives the starting coverage, against which the falling profile is measured
  // later.
  const LONG flat = coverage();
  EXPECT_FALSE(Enabled(p, EDIT_BRUSH_DELETE_POINT)) << "the ends cannot go";
  // Between the ends: a point at the nearest tenth.
  Mouse(editor, QK_MSG_PRESS, PX(0.32), PY(0.5));
  // The press at 0.32 made a point at 0.3. The drag goes sideways as well as down, to show that
  // only the height follows the mouse.
  Mouse(editor, QK_MSG_MOVE, PX(0.6), PY(0.25));
  Mouse(editor, QK_MSG_RELEASE, PX(0.6), PY(0.25));
  auto pts = Points(b[0]);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[1].first, 0.3) << "x stays where the press put it";
  // Heights come from whole pixels, so they are exact only to one pixel, 1/128 of the range.
  EXPECT_NEAR(pts[1].second, 0.25, 1.0 / 128);
  EXPECT_TRUE(Enabled(p, EDIT_BRUSH_DELETE_POINT));
  // A press on the end point only moves it up or down.
  Mouse(editor, QK_MSG_PRESS, PX(1.0) - 1, PY(1.0));
  // Pulls the end point left as well as down; its x must stay at 1 so that the curve still spans
  // the whole range.
  Mouse(editor, QK_MSG_MOVE, PX(0.8), PY(0.0));
  Mouse(editor, QK_MSG_RELEASE, PX(0.8), PY(0.0));
  pts = Points(b[0]);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[2].first, 1.0);
  EXPECT_DOUBLE_EQ(pts[2].second, 0.0);
  // The mask follows: the profile now falls to 0 at the rim.
  EXPECT_LT(coverage(), flat / 2);
  // Horizontal flip of (0, 1), (0.3, 0.5), (1, 0).
  pts[1].second = 0.5;
  // Writes the middle height straight into the brush's own point, as the pair changed above is
  // only a copy. At exactly 0.5 this point also keeps its height through the vertical flip further
  // on.
  reinterpret_cast<ProfileCurvePoint*>(b[0]->profile->points.mlh_Head->mln_Succ)->y = 0.5;
  // Each x becomes 1 - x and the order reverses: (1, 0) comes first as (0, 0), 0.3 becomes 0.7,
  // and (0, 1) ends up last as (1, 1).
  Change(p, EDIT_BRUSH_FLIP_X, 0);
  pts = Points(b[0]);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[0].first, 0.0);
  EXPECT_DOUBLE_EQ(pts[0].second, 0.0);
  EXPECT_DOUBLE_EQ(pts[1].first, 0.7);
  EXPECT_DOUBLE_EQ(pts[1].second, 0.5);
  EXPECT_DOUBLE_EQ(pts[2].first, 1.0);
  EXPECT_DOUBLE_EQ(pts[2].second, 1.0);
  Change(p, EDIT_BRUSH_FLIP_Y, 0);
  EXPECT_DOUBLE_EQ(Points(b[0])[0].second, 1.0);
  // Select the middle point and delete it; Reset gives the flat profile.
  Click(editor, PX(0.7), PY(0.5));
  ASSERT_TRUE(Enabled(p, EDIT_BRUSH_DELETE_POINT));
  Change(p, EDIT_BRUSH_DELETE_POINT, 0);
  EXPECT_EQ(Points(b[0]).size(), 2u);
  // The two ends left are (0, 1) and (1, 0), which this turns into (0, 0) and (1, 1), so Reset has
  // a curve to flatten that differs from the flat one at its first point.
  Change(p, EDIT_BRUSH_FLIP_Y, 0);
  Change(p, EDIT_BRUSH_RESET, 0);
  EXPECT_EQ(Points(b[0]), (std::vector<std::pair<double, double>>{{0, 1}, {1, 1}}));
}

// The curve toggle and the flips are picture gadgets, clicked as the user clicks them; the
// row under the editor lays out with every text fitting.
TEST_F(EditBrushPalette, TheCurveToggleAndTheFlipsArePicturesThatActWhenClicked) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  auto b = Fill({20});
  QkPalette* p = Open();
  for (LONG id : {EDIT_BRUSH_SMOOTH, EDIT_BRUSH_FLIP_Y, EDIT_BRUSH_FLIP_X}) {
    QkItem* item = Gadget(p, id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->kind, id == EDIT_BRUSH_SMOOTH ? QK_GK_TOGGLE : QK_GK_IMAGE_BUTTON) << id;
    EXPECT_EQ(item->width, EDIT_BRUSH_PICTURE_WIDTH) << id << ": sized by its picture, not a text";
    EXPECT_EQ(item->height, EDIT_BRUSH_PICTURE_HEIGHT) << id;
  }
  EXPECT_EQ(Gadget(p, EDIT_BRUSH_DELETE_POINT)->width, 21);
  EXPECT_GE(Gadget(p, EDIT_BRUSH_RESET)->width, 41);
  EXPECT_EQ(Gadget(p, EDIT_BRUSH_RESET)->height, 21);
  char report[2048] = "";
  // The check returns 0 when the layout has no problems; otherwise its report is printed with the
  // failure.
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  auto kinds = [&] {
    std::vector<UWORD> v;
    for (MinNode* n = b[0]->profile->points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
      v.push_back(reinterpret_cast<ProfileCurvePoint*>(n)->kind);
    return v;
  };
  // The starting state is read, not assumed, so the test holds whether a new brush starts with a
  // smooth or a straight curve.
  const bool smooth = Value(p, EDIT_BRUSH_SMOOTH) != 0;
  QkSimulateClickQk(p, EDIT_BRUSH_SMOOTH);
  QkRunPendingQk(100);
  const UWORD now = smooth ? PROFILE_LINEAR : PROFILE_SPLINE;
  // The toggle changes the kind of every point, here the two ends of the untouched profile.
  EXPECT_EQ(kinds(), std::vector<UWORD>(2, now));
  EXPECT_EQ(Value(p, EDIT_BRUSH_SMOOTH) != 0, !smooth);
  QkSimulateClickQk(p, EDIT_BRUSH_SMOOTH);
  QkRunPendingQk(100);
  EXPECT_EQ(kinds(), std::vector<UWORD>(2, smooth ? PROFILE_SPLINE : PROFILE_LINEAR)) << "and back";
  reinterpret_cast<ProfileCurvePoint*>(b[0]->profile->points.mlh_TailPred)->y = 0.25;
  QkSimulateClickQk(p, EDIT_BRUSH_FLIP_Y);
  QkRunPendingQk(100);
  // Each height becomes 1 - y: (0, 1) and (1, 0.25) turn into (0, 0) and (1, 0.75). Quarters are
  // exact in binary, so plain equality is enough.
  EXPECT_EQ(Points(b[0]), (std::vector<std::pair<double, double>>{{0, 0}, {1, 0.75}}));
  QkSimulateClickQk(p, EDIT_BRUSH_FLIP_X);
  QkRunPendingQk(100);
  EXPECT_EQ(Points(b[0]), (std::vector<std::pair<double, double>>{{0, 0.75}, {1, 0}}));
}

TEST_F(EditBrushPalette, UnderEditObjectsASpacingDragIsOneBrushChangeStepPostedOnRelease) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Drag({{10, 10}, {30, 10}});
  ObjectNode* a = Front();
  Drag({{10, 30}, {30, 30}});
  ObjectNode* c = Front();
  SelectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  QkPalette* p = Open();
  ASSERT_NE(p, nullptr);
  const LONG steps = CountListQk(&CurrentDocument->undoList);
  {
    // Lives only for this block, so its listener hears the three changes of the drag and is
    // removed straight after.
    ChangeLog log;
    Change(p, EDIT_BRUSH_SPACING, 40, QK_QUAL_PRESSED);
    Change(p, EDIT_BRUSH_SPACING, 60, QK_QUAL_DRAGGING);
    EXPECT_TRUE(log.flags.empty()) << "nothing posted during the drag";
    Change(p, EDIT_BRUSH_SPACING, 50, QK_QUAL_RELEASED);
    // The flags may come spread over several dispatches, so they are combined before the test
    // looks for each one.
    ULONG told = 0;
    for (ULONG f : log.flags) told |= f;
    EXPECT_TRUE(told & CHANGE_BRUSH);
    EXPECT_TRUE(told & CHANGE_APPEARANCE);
  }
  EXPECT_EQ(CountListQk(&CurrentDocument->undoList), steps + 1);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Brush Change");
  // The value at release counts, not the 60 passed on the way: 50 x 655.36 = 32768.
  EXPECT_EQ(ShapeOf(a)->brush->spacing, 32768);
  EXPECT_EQ(ShapeOf(c)->brush->spacing, 32768);
  // Each object keeps a brush of its own, so a later edit of one cannot change the other.
  EXPECT_NE(ShapeOf(a)->brush, ShapeOf(c)->brush);
  EXPECT_NE(brush->spacing, 32768) << "the current brush stays";
}

TEST_F(EditBrushPalette, ABrushMadeAndEditedInThePalettesPaintsTheNextFreehandStroke) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Fill({4});
  ClickCell(1);  // a new brush, and Edit Brush opens on it
  QkPalette* p = EditBrush();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(PickValue(p, EDIT_BRUSH_SHAPE, BRUSH_RECTANGULAR), 0);
  Change(p, EDIT_BRUSH_WIDTH, 10);
  // Without smoothed edges a pixel is either fully painted or untouched, so the colours below can
  // be compared exactly.
  Change(p, EDIT_BRUSH_ANTIALIAS, 0);
  const Px bg = At(Frame(), 0, 0);
  Drag({{10, 20}, {40, 20}});
  // The stroke runs along row 20 with a brush 10 pixels high. Row 16 is 4 rows up and inside it;
  // row 12 is 8 rows up and clear of it.
  const Px in = At(Frame(), 25, 16), out = At(Frame(), 25, 12);
  EXPECT_EQ(in[1], 255) << "red";
  EXPECT_EQ(in[2], 0);
  EXPECT_EQ(out, bg) << "a 10-pixel brush reaches 5 rows up";
  EXPECT_EQ(CurrentBrush->maskWidth, MaskWidthOf(BRUSH_RECTANGULAR, 10));
}

TEST(BrushSetNames, NamesThatCannotBeFileNamesAreRefused) {
  // Spaces, digits and a single dot inside the name are allowed. An empty name is refused here
  // too, although the dialog treats it as a silent close. The "\x7f" case shows that the delete
  // character counts as a control character.
  const std::pair<const char*, int> cases[] = {{"Mine", 1}, {"My Set 2", 1}, {"", 0},      {"a/b", 0},  {"a\\b", 0},
                                               {"..", 0},   {"a..b", 0},     {".x", 0},    {"a\nb", 0}, {"\x7f", 0},
                                               {"a.b", 1}};
  for (const auto& [name, ok] : cases) EXPECT_EQ(IsValidBrushSetName(name), ok) << name;
}

}  // namespace
