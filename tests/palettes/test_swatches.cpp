// The Swatches palette through its grid, scroll bar and menu as a user drives them: a click
// picks the foreground (with Alt the background) colour, live while dragged; Shift stores,
// Ctrl deletes, Shift+Ctrl blends a run; a click past the last swatch appends; the grid shows
// the swatches as the channel mode paints them; sets are made, chosen and deleted.
#include "palettes_fixture.h"

#include <array>
#include <filesystem>

#include "core/globals.h"
#include "core/setnames.h"
#include "palettes/colorpalettes.h"

namespace fs = std::filesystem;

namespace {

using namespace palettetest;

constexpr ULONG kAlt = QK_QUAL_ALT, kShift = QK_QUAL_SHIFT, kCtrl = QK_QUAL_CTRL, kMeta = QK_QUAL_META;

class SwatchesPalette : public PaletteTest {
 protected:
  // Toggling would close a palette that is already open, so it is looked up first. The tests can
  // call this at any point and get the same palette.
  QkPalette* Swatches() {
    if (!FindPaletteQk(PALETTE_SWATCHES)) ToggleSwatchesPalette();
    return FindPaletteQk(PALETTE_SWATCHES);
  }
  QkItem* Grid() { return Gadget(Swatches(), SWATCHES_GRID); }
  // The middle of the cell in column c, row r of the grid as shown.
  static std::array<LONG, 2> Cell(LONG index) { return {(index % 10) * 19 + 9, (index / 10) * 19 + 9}; }
  // The index counts cells as shown, ten to a row and 19 pixels apart: cell 12 is column 2, row 1,
  // so the click lands at (47, 28). Once the grid is scrolled, the swatch there is ten further on
  // for each row scrolled.
  void ClickCell(LONG index, ULONG q = 0) {
    const auto p = Cell(index);
    Click(Grid(), p[0], p[1], q);
  }
  // A missing swatch gives -1 in each channel, which no real colour equals, so a comparison fails
  // instead of reading through null.
  static std::array<double, 3> SwatchColor(LONG index) {
    const SwatchNode* s = SwatchAt(index);
    return s ? std::array<double, 3>{s->red, s->green, s->blue} : std::array<double, 3>{-1, -1, -1};
  }
  // The swatch must exist, as the node is not checked. This writes the list only and posts no
  // change.
  static void SetSwatch(LONG index, double r, double g, double b) {
    SwatchNode* s = SwatchAt(index);
    s->red = r, s->green = g, s->blue = b;
  }
  static std::array<double, 3> Fore() { return {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue}; }
  static std::array<double, 3> Back() { return {BackgroundColor.red, BackgroundColor.green, BackgroundColor.blue}; }
  // Offsets count from the middle of the cell, so (-9, -9) is its top-left corner, where the
  // raised or pressed edge is drawn.
  LONG CellPixel(LONG index, LONG dx = 0, LONG dy = 0) {
    const auto p = Cell(index);
    return QkGadgetPixelQk(Grid(), p[0] + dx, p[1] + dy);
  }
  // Fetched afresh after sets are made or deleted, so that the entries read are the current ones.
  QkMenu* Menu() { return QkGadgetPopupMenuQk(Gadget(Swatches(), SWATCHES_MENU)); }
  void Choose(LONG item) { ChooseFromMenu(Swatches(), SWATCHES_MENU, item); }
  static std::string Folder() { return UserFolder("Swatches"); }
  // Turns a pen number into the colour it stands for, comparable with what QkGadgetPixelQk
  // returns.
  static LONG Pen(ULONG pen) { return (LONG)GetEnvironmentQk()->colorTable[pen]; }
};

TEST_F(SwatchesPalette, AClickPicksTheSwatchLiveAndTheReleaseMakesItFinal) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  LoadDefaultSwatchSet();
  QkItem* grid = Grid();
  ASSERT_NE(grid, nullptr);
  // Ten columns and nine rows of 19-pixel cells: 190 by 171.
  EXPECT_EQ(grid->width, 190);
  EXPECT_EQ(grid->height, 171);
  Coordinates();
  struct Case {
    const char* what;
    ULONG qualifier;
    ULONG dragged, set;
  };
  // The same gesture runs twice. Only the qualifier decides which colour is set and which pair of
  // flags is posted.
  const Case cases[] = {{"plain", 0, CHANGE_FOREGROUND_DRAGGED, CHANGE_FOREGROUND_SET},
                        {"with Alt", kAlt, CHANGE_BACKGROUND_DRAGGED, CHANGE_BACKGROUND_SET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both colours start from known values, none of them equal to the swatches used, so a change
    // to the wrong one shows.
    ForegroundColor = {0.5, 0.5, 0.5, 1}, BackgroundColor = {0, 0, 1, 1};
    ChangeLog log;
    const auto p = Cell(12);  // 1.0 0.603 0.0
    Mouse(grid, QK_MSG_PRESS, p[0], p[1], c.qualifier);
    // The press alone already sets the colour as a live value.
    EXPECT_EQ(log.flags, std::vector<ULONG>{c.dragged});
    const auto q = Cell(21);  // 0.0 0.683 1.0
    Mouse(grid, QK_MSG_MOVE, q[0], q[1], c.qualifier | QK_QUAL_DRAG);
    // Green 0.683 reads as 68 percent, and 0.683 x 255 = 174.2 as 174.
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_GREEN), "G: 68% (174)") << "the swatch under the pointer";
    Mouse(grid, QK_MSG_RELEASE, q[0], q[1], c.qualifier | QK_QUAL_DRAG);
    // Press and move each post a live change, and the release adds a single final one.
    EXPECT_EQ(log.flags, (std::vector<ULONG>{c.dragged, c.dragged, c.set}));
    const std::array<double, 3> picked = {0.0, 0.683, 1.0};
    EXPECT_EQ(c.qualifier ? Back() : Fore(), picked);
    EXPECT_EQ(c.qualifier ? Fore() : Back(), (c.qualifier ? std::array<double, 3>{0.5, 0.5, 0.5}
                                                           : std::array<double, 3>{0, 0, 1}))
        << "the other colour stays";
  }
  // The next stroke paints the colour picked.
  ClickCell(12);
  // The click just above had no qualifier, so it is the foreground that now holds swatch 12, and
  // the stroke must show it.
  const Px bg = At(Frame(), 0, 0);
  Drag({{10, 10}, {30, 10}});
  EXPECT_EQ(At(Frame(), 20, 10), Over(bg, 1.0, 0.603, 0.0, 1.0));
  EXPECT_EQ(ShapeOf(Front())->foreColor[1], 0.603);
}

TEST_F(SwatchesPalette, DraggedOffTheSwatchesTheColourFromBeforeThePressComesBack) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  LoadDefaultSwatchSet();
  // A colour unlike the swatch pressed, so that its return cannot be mistaken for the pick.
  ForegroundColor = {0.25, 0.5, 0.75, 1};
  QkItem* grid = Grid();
  const auto p = Cell(10);
  Mouse(grid, QK_MSG_PRESS, p[0], p[1]);
  EXPECT_EQ(Fore(), (std::array<double, 3>{1, 0, 0}));
  const auto empty = Cell(45);  // past the thirty swatches
  // Three ways off the swatches: an empty cell inside the grid, a point left of it and a point
  // beyond its right edge at 190. Each must bring back the colour from before the press.
  for (auto [x, y] : {std::pair<LONG, LONG>{empty[0], empty[1]}, {-20, 40}, {300, 40}}) {
    Mouse(grid, QK_MSG_MOVE, x, y, QK_QUAL_DRAG);
    EXPECT_EQ(Fore(), (std::array<double, 3>{0.25, 0.5, 0.75})) << x << "," << y;
  }
  ChangeLog log;
  Mouse(grid, QK_MSG_RELEASE, -20, 40, QK_QUAL_DRAG);
  EXPECT_EQ(log.flags, std::vector<ULONG>{CHANGE_FOREGROUND_SET}) << "the gesture ends with a final value";
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.25, 0.5, 0.75}));
  // The gesture began on a swatch, so its release off the grid is no click on the append cell.
  EXPECT_EQ(SwatchCount, 30) << "a drag off the grid appends nothing";
}

TEST_F(SwatchesPalette, ShiftStoresCtrlDeletesAndAClickPastTheLastSwatchAppends) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  LoadDefaultSwatchSet();
  ForegroundColor = {0.2, 0.4, 0.6, 1};
  ClickCell(0, kShift);
  EXPECT_EQ(SwatchColor(0), (std::array<double, 3>{0.2, 0.4, 0.6}));
  // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153: hex 33, 66 and 99.
  EXPECT_EQ(CellPixel(0), 0x336699) << "the cell shows it (x 255, truncated)";
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.2, 0.4, 0.6})) << "storing sets no colour";
  ClickCell(1, kCtrl);
  EXPECT_EQ(SwatchCount, 29);
  EXPECT_EQ(SwatchColor(1), (std::array<double, 3>{0.111, 0.111, 0.111})) << "the next one moved up";
  // Meta deletes just as Ctrl does.
  ClickCell(1, kMeta);
  EXPECT_EQ(SwatchCount, 28);
  // With 28 swatches left the last one is in cell 27, so cell 28 is the first empty one.
  EXPECT_EQ(CellPixel(28), Pen(13)) << "the cells past the list show the palette";
  // Wherever past the end the click lands, the new swatch goes directly after the last one, not to
  // position 45. It takes the foreground colour even with Alt, which elsewhere picks the
  // background.
  for (ULONG q : {0u, kAlt, kShift | kCtrl}) {
    const LONG before = SwatchCount;
    ClickCell(45, q);
    EXPECT_EQ(SwatchCount, before + 1) << q;
    EXPECT_EQ(SwatchColor(before), (std::array<double, 3>{0.2, 0.4, 0.6})) << q;
  }
  // Three appends to 28 swatches fill cells 28, 29 and 30; this is the last of them.
  EXPECT_EQ(CellPixel(30), 0x336699);
}

TEST_F(SwatchesPalette, ShiftCtrlDragBlendsTheSwatchesBetweenTheTwoEnds) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // The run is dragged once in each direction, and the result must be the same: the blend is
  // counted from the lower end, wherever the press was.
  for (bool fromLow : {true, false}) {
    SCOPED_TRACE(fromLow ? "anchored at the lower end" : "anchored at the upper end");
    // Reloaded for each pass, or the second would start from the greys the first one left.
    LoadDefaultSwatchSet();
    // The third swatch black, the seventh white.
    SetSwatch(2, 0, 0, 0);
    SetSwatch(6, 1, 1, 1);
    QkItem* grid = Grid();
    const auto a = Cell(fromLow ? 2 : 6), b = Cell(fromLow ? 6 : 2), mid = Cell(4);
    Mouse(grid, QK_MSG_PRESS, a[0], a[1], kShift | kCtrl);
    Mouse(grid, QK_MSG_MOVE, b[0], b[1], kShift | kCtrl | QK_QUAL_DRAG);
    // The run shows pressed in: its top-left edge dark, and the cells outside it raised.
    EXPECT_EQ(QkGadgetPixelQk(grid, mid[0] - 9, mid[1] - 9), Pen(10));
    const auto out = Cell(8);
    // Cell 8 lies outside the run from 2 to 6 and must keep its raised edge while the run is shown
    // pressed.
    EXPECT_EQ(QkGadgetPixelQk(grid, out[0] - 9, out[1] - 9), Pen(9));
    const ColorRGBA fore = ForegroundColor;
    Mouse(grid, QK_MSG_RELEASE, b[0], b[1], kShift | kCtrl | QK_QUAL_DRAG);
    for (LONG i = 3; i <= 5; ++i) {
      // The distance from the lower end is divided by the five cells of the run, so swatches 3, 4
      // and 5 become 0.2, 0.4 and 0.6 between black and white.
      const double grey = (i - 2) / 5.0;
      for (double c : SwatchColor(i)) EXPECT_NEAR(c, grey, 1e-12) << i;
    }
    EXPECT_EQ(SwatchColor(2), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(SwatchColor(6), (std::array<double, 3>{1, 1, 1}));
    // The swatch just past the run keeps the default set's colour, so the blend stops at the upper
    // end.
    EXPECT_EQ(SwatchColor(7), (std::array<double, 3>{0.667, 0.667, 0.667}));
    EXPECT_EQ(ForegroundColor.red, fore.red) << "blending picks nothing";
    EXPECT_EQ(QkGadgetPixelQk(grid, mid[0] - 9, mid[1] - 9), Pen(9)) << "raised again";
    // The blended grey is drawn at once: 0.4 x 255 = 102, hex 66 in each channel.
    EXPECT_EQ(CellPixel(4), 0x666666);
  }
}

TEST_F(SwatchesPalette, TheGridShowsTheSwatchesAsTheChannelModePaintsThem) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  LoadDefaultSwatchSet();
  SetSwatch(0, 0.8, 0.4, 0.2);
  // Opens the palette before the views change, so that the loop tests the repainting of an open
  // grid.
  Grid();
  struct Case {
    LONG view;
    LONG shown;
  };
  // The grey is (0.8 + 0.4 + 0.2) / 3 = 0.4667, x 255 truncated 119.
  for (const Case& c : {Case{VIEW_NORMAL, 0xCC6633}, Case{VIEW_RED, 0xCC0000}, Case{VIEW_GREEN, 0x006600},
                        Case{VIEW_BLUE, 0x000033}, Case{VIEW_ALPHA, 0x777777}, Case{VIEW_INVERTED_ALPHA, 0x777777},
                        Case{VIEW_NORMAL, 0xCC6633}}) {
    // Storing the view mode tells the palette nothing by itself; the posted change has to be
    // dispatched before the pixel is read. Normal comes first and last in the list to show that
    // the full colours return.
    window->viewMode = c.view;
    PostChange(CHANGE_VIEW);
    DispatchChanges();
    // A single channel keeps its own value in its own place: 0.4 x 255 = 102 gives 0x006600 in the
    // Green view. Both alpha views show the same grey, 119 or hex 77, not inverted.
    EXPECT_EQ(CellPixel(0), c.shown) << c.view;
  }
}

TEST_F(SwatchesPalette, TheScrollBarRangesOverTheRowsTheSwatchesAndTheAppendCellTake) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ClearSwatchList();
  for (LONG i = 0; i < 95; ++i) {
    // Red carries the index in hundredths, so a pixel or a picked colour tells which swatch it
    // came from.
    const double c[3] = {i / 100.0, 0, 0};
    AppendSwatch(c);
  }
  QkPalette* p = Swatches();
  QkItem* bar = Gadget(p, SWATCHES_SCROLL);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->height, 156);
  // (95 + 10) / 10 = 10 rows, 9 of them shown.
  EXPECT_EQ(bar->min, 0);
  // The largest position is the rows needed less the nine shown: 10 - 9 = 1.
  EXPECT_EQ(bar->max, 1);
  Change(p, SWATCHES_SCROLL, 1);
  EXPECT_EQ(CellPixel(0), 0x190000) << "the second row on top: swatch 10 (0.1 x 255 = 25)";
  ClickCell(84);  // row 8 shown, column 4: swatch 94
  EXPECT_DOUBLE_EQ(ForegroundColor.red, 0.94);
  // Cell 89 plus the ten scrolled past is position 99, beyond the last swatch at 94. The append
  // puts the new swatch at 95 and leaves the range as it was.
  ClickCell(89);  // swatch 99 would be there: the append cell
  EXPECT_EQ(SwatchCount, 96);
  EXPECT_EQ(bar->max, 1) << "(96 + 10) / 10 rows still";
  while (SwatchCount < 100) ClickCell(89);
  // The hundredth swatch fills the tenth row, so the append cell needs an eleventh: 11 - 9 = 2.
  EXPECT_EQ(bar->max, 2) << "(100 + 10) / 10 = 11 rows";
  Change(p, SWATCHES_SCROLL, 2);
  EXPECT_EQ(CellPixel(0), 0x330000) << "swatch 20";
  // Deleted down to thirty, the swatches fit: nothing to scroll, and the grid shows the top.
  while (SwatchCount > 30) ClickCell(0, kCtrl);
  // The range shrinks as swatches go, and the position has to come down with it or the grid would
  // show rows past the end.
  EXPECT_EQ(bar->max, 0);
  EXPECT_EQ(bar->value, 0);
  // The first delete takes swatch 20 and leaves 99, so position 1 is the limit. Ten more take 10
  // to 19, until 89 swatches fit at position 0. The last 59 take 0 to 9 and 21 to 69, which leaves
  // 70 in front: 0.7 x 255 = 178, hex B2.
  EXPECT_EQ(CellPixel(0), 0xB20000) << "swatch 0.70 leads: each click deleted the top-left one shown";
}

TEST_F(SwatchesPalette, SetsAreMadeChosenAndDeletedThroughTheMenu) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ScanSwatchSets();
  LoadDefaultSwatchSet();
  QkPalette* p = Swatches();
  QkMenu* menu = Menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, SET_MENU_NEW), "New Swatch Set");
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, SET_MENU_DELETE), "Delete Swatch Set");
  // The sets are listed from position 4 on, after the commands, and the check mark shows the one
  // in use.
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, 4), "Default");
  EXPECT_EQ(QkPopupItemCheckedQk(menu, 4), 1);
  // A new set: the current one is saved, the new one starts empty and is saved too.
  SetSwatch(0, 0.5, 0.5, 0.5);
  // The answers are queued before the menu item is chosen, because the name dialog is opened and
  // answered within that choice.
  Expect(PALETTE_NEW_SWATCH_SET, {[](QkPalette* d) {
                                     EXPECT_STREQ(QkPaletteTitleQk(d), "Enter New Swatch Set Name");
                                     QkSimulateTypingQk(d, 1, "Reds");
                                   },
                                   PressOk});
  Choose(SET_MENU_NEW);
  EXPECT_EQ(script.shownCount, 1);
  EXPECT_STREQ(SwatchSetName, "Reds");
  EXPECT_EQ(SwatchCount, 0);
  // An empty set is still written, as its heading lines with no colour after them.
  EXPECT_EQ(velmotest::ReadWholeFile(Folder() + "/Reds"), "// Trevanix Velmo Swatch definitions\n// Version 1.0\n\n");
  // The grey put into the first swatch was only in memory; finding it in the file shows that
  // making a new set saves the old one first.
  EXPECT_NE(velmotest::ReadWholeFile(Folder() + "/Default").find("\n0.500 0.500 0.500\n"), std::string::npos);
  menu = Menu();
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, 4), "Default");
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, 5), "Reds");
  EXPECT_EQ(QkPopupItemCheckedQk(menu, 4), 0);
  EXPECT_EQ(QkPopupItemCheckedQk(menu, 5), 1);
  ForegroundColor = {1, 0, 0, 1};
  // In an empty set the first cell is the append cell, so this gives Reds its one red swatch. The
  // file and the count are checked for it further down.
  ClickCell(0);
  // Names that are taken or that the folder cannot take are refused, and nothing changes.
  struct Refused {
    const char* typed;
    const char* said;
  };
  // "reds" differs from the existing name only in case and still counts as taken. The other two
  // are refused for their form: a path that leads out of the folder, and a leading dot.
  for (const Refused& r : {Refused{"reds", "Swatch Set already exists!"}, Refused{"../Reds", "cannot be a name"},
                           Refused{".hidden", "cannot be a name"}}) {
    // Emptied for each name, so that exactly one message belongs to this attempt.
    messages.clear();
    Expect(PALETTE_NEW_SWATCH_SET, {[&r](QkPalette* d) { QkSimulateTypingQk(d, 1, r.typed); }, PressOk});
    Choose(SET_MENU_NEW);
    ASSERT_EQ(messages.size(), 1u) << r.typed;
    EXPECT_NE(messages[0].find(r.said), std::string::npos) << messages[0];
    EXPECT_STREQ(SwatchSetName, "Reds");
    EXPECT_EQ(CountListQk(&SwatchSetList), 2);
  }
  // Cancel and an empty name change nothing.
  for (auto answer : {std::function<void(QkPalette*)>(PressCancel), std::function<void(QkPalette*)>(PressOk)}) {
    // OK is pressed with nothing typed, which has to end like Cancel, with the set in use
    // unchanged.
    Expect(PALETTE_NEW_SWATCH_SET, {answer});
    Choose(SET_MENU_NEW);
    EXPECT_STREQ(SwatchSetName, "Reds");
  }
  // Choosing a set saves the one in use and loads the chosen one.
  Choose(4);
  EXPECT_STREQ(SwatchSetName, "Default");
  EXPECT_EQ(SwatchCount, 30);
  // The grey comes back from the file, since the list was emptied when Reds was made.
  EXPECT_EQ(SwatchColor(0), (std::array<double, 3>{0.5, 0.5, 0.5}));
  // The red swatch was never saved by hand; choosing Default wrote it out before loading.
  EXPECT_NE(velmotest::ReadWholeFile(Folder() + "/Reds").find("\n1.000 0.000 0.000\n"), std::string::npos);
  EXPECT_EQ(QkPopupItemCheckedQk(Menu(), 4), 1);
  // Deleting asks, removes the file and loads the first set left.
  QkScriptAnswerQk(0);
  Choose(SET_MENU_DELETE);
  EXPECT_TRUE(fs::exists(Folder() + "/Default")) << "No keeps it";
  // The answer to the question is set up before Delete is chosen, 0 for No and 1 for Yes.
  QkScriptAnswerQk(1);
  Choose(SET_MENU_DELETE);
  EXPECT_FALSE(fs::exists(Folder() + "/Default"));
  EXPECT_STREQ(SwatchSetName, "Reds");
  EXPECT_EQ(SwatchCount, 1);
  // Reds moves up into position 4 and nothing is left behind in position 5.
  EXPECT_STREQ(QkPopupItemTextOfQk(Menu(), 4), "Reds");
  EXPECT_STREQ(QkPopupItemTextOfQk(Menu(), 5), "");
  (void)p;
}

TEST_F(SwatchesPalette, DeletingTheLastSetLeavesNoNameThatQuitWouldWriteAndKeepsTheSwatches) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ScanSwatchSets();
  LoadDefaultSwatchSet();
  // Saved first so that a file exists: the check after the delete then shows a removal, not a file
  // that was never there.
  ASSERT_EQ(SaveSwatchSet("Default"), 1);
  Swatches();
  QkScriptAnswerQk(1);
  Choose(SET_MENU_DELETE);
  EXPECT_FALSE(fs::exists(Folder() + "/Default"));
  EXPECT_STREQ(SwatchSetName, "");
  // With no other set to load, the list is left alone, unlike a delete that still finds a set to
  // go on with.
  EXPECT_EQ(SwatchCount, 30) << "the grid keeps the swatches";
  EXPECT_EQ(CellPixel(10), 0xFF0000);
  EXPECT_EQ(CountListQk(&SwatchSetList), 0);
  messages.clear();
  // Without a name the save returns 0, gives no message and writes no file, so the folder stays
  // empty.
  EXPECT_EQ(SaveSwatchSet(SwatchSetName), 0) << "as quit does";
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(fs::is_empty(Folder()));
  // With no name, Delete has nothing to delete, and a new set can still be made.
  Choose(SET_MENU_DELETE);
  // Having no current set must not block making one: the new name becomes the current one and its
  // file is written at once.
  Expect(PALETTE_NEW_SWATCH_SET, {[](QkPalette* d) { QkSimulateTypingQk(d, 1, "Fresh"); }, PressOk});
  Choose(SET_MENU_NEW);
  EXPECT_STREQ(SwatchSetName, "Fresh");
  EXPECT_TRUE(fs::exists(Folder() + "/Fresh"));
}

}  // namespace
