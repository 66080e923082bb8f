// Grid snap, the drag constraint and the Edit Grid palette.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/globals.h"
#include "app/grid.h"
#include "core/stringids.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Checks the arithmetic behind the grid and then the palette that edits it. SnapToGrid reads the
// globals Grid and GridEnabled and moves a point in place; the drag constraint works from its
// arguments, so its test needs no fixture. GridState saves and restores both globals, and EditGrid
// builds on it by also starting the library for each test.
class GridState : public ::testing::Test {
 protected:
  void SetUp() override {
    savedGrid = Grid;
    savedEnabled = GridEnabled;
  }
  void TearDown() override {
    Grid = savedGrid;
    GridEnabled = savedEnabled;
  }
  GridSettings savedGrid{};
  LONG savedEnabled = 0;
};

TEST_F(GridState, SnapTruncatesTowardTheOrigin) {
  GridEnabled = 1;
  Grid = {0.0, 0.0, 16.0, 16.0, 1.0 / 16.0, 1.0 / 16.0};
  // The expected values follow origin + trunc((v - origin + spacing / 2) x inverse) x spacing.
  // Truncation goes toward zero, so -8.5 gives trunc(-0.03) = 0, where rounding down would give
  // -16, and -24 gives trunc(-1) = -1.
  struct Case {
    double in, out;
  } cases[] = {{7.9, 0.0}, {8.0, 16.0}, {-8.5, 0.0}, {23.9, 16.0}, {24.0, 32.0}, {-24.0, -16.0}};
  for (const Case& c : cases) {
    double x = c.in, y = c.in;
    EXPECT_EQ(SnapToGrid(&x, &y), 1);
    EXPECT_DOUBLE_EQ(x, c.out) << c.in;
    EXPECT_DOUBLE_EQ(y, c.out) << c.in;
  }
  // Origin (3, 100) and spacing 10 x 4: each axis its own grid.
  Grid = {3.0, 100.0, 10.0, 4.0, 0.1, 0.25};
  double x = 9.0, y = 101.9;
  SnapToGrid(&x, &y);
  EXPECT_DOUBLE_EQ(x, 13.0);  // trunc((6 + 5) / 10) = 1
  EXPECT_DOUBLE_EQ(y, 100.0);  // trunc((1.9 + 2) / 4) = 0
}

TEST_F(GridState, SnapDoesNothingWhileTheGridIsOff) {
  GridEnabled = 0;
  double x = 7.9, y = -3.0;
  EXPECT_EQ(SnapToGrid(&x, &y), 0);
  EXPECT_EQ(x, 7.9);
  EXPECT_EQ(y, -3.0);
}

TEST(ConstrainDrag, HorizontalVerticalAndDiagonal) {
  // (10, 6) counts as diagonal because 2 x 6 is not below 10; the larger movement is kept and the
  // other derived from it, so y = 0.9 x 10. The sign of the smaller one survives.
  struct Case {
    double x, y, aspect, ex, ey;
  } cases[] = {
      {10, 4, 1.0, 10, 0},    // 2 dy < dx: horizontal
      {4, 10, 1.0, 0, 10},    // 2 dx < dy: vertical
      {10, 6, 0.9, 10, 9},    // dx > dy: y = a dx
      {10, -6, 0.9, 10, -9},
      {6, 10, 0.5, 20, 10},   // dx <= dy: x = dy / a
      {-6, 10, 0.5, -20, 10},
      {7, 7, 1.0, 7, 7},
  };
  for (const Case& c : cases) {
    double x = c.x, y = c.y;
    ConstrainDragWithAspect(0, 0, &x, &y, c.aspect);
    EXPECT_DOUBLE_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(y, c.ey) << c.x << "," << c.y;
  }
  // From another anchor, without a document: square pixels.
  double x = 110, y = 56;
  // Movement (10, 6) from the anchor is diagonal, giving y = 50 + 10.
  ConstrainDrag(100, 50, &x, &y);
  EXPECT_DOUBLE_EQ(x, 110);
  EXPECT_DOUBLE_EQ(y, 60);
}

class EditGrid : public GridState {
 protected:
  void SetUp() override {
    // The base saves Grid before anything here can change it; TearDown mirrors this and restores
    // it after the library is gone.
    GridState::SetUp();
    QkSetDriverQk([](void*, int) {}, nullptr);
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    LibraryEnvironment = InitQk([](QkEvent*) -> intptr_t { return 0; }, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(LibraryEnvironment, nullptr);
  }
  void TearDown() override {
    CleanUpQk();
    QkSetDriverQk(nullptr, nullptr);
    LibraryEnvironment = nullptr;
    GridState::TearDown();
  }
  velmotest::TempHome home;
};

TEST_F(EditGrid, ShowsTheGridAndEditsIt) {
  // The last two numbers are the inverses of the two spacings, and the edits below must keep them
  // so.
  Grid = {5.7, 2.2, 16.9, 8.0, 1.0 / 16.9, 0.125};
  OpenEditGridPalette();
  QkPalette* p = FindPaletteQk(PALETTE_EDIT_GRID);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(SetCurrentPaletteQk(PALETTE_EDIT_GRID), 1);
  EXPECT_EQ(GetGadgetValueQk(0), 5.0) << "truncated";
  EXPECT_EQ(GetGadgetValueQk(1), 2.0);
  EXPECT_EQ(GetGadgetValueQk(2), 16.0);
  EXPECT_EQ(GetGadgetValueQk(3), 8.0);
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(0)), "X Position:");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(3)), "Height:");

  // Checked without running the loop: 0 has already been raised to 1, so the inverse is 1 and not
  // a division by zero.
  QkSimulateGadgetQk(p, 2, 0, QK_QUAL_RELEASED);
  EXPECT_EQ(Grid.spacingX, 1.0) << "a width of 0 becomes 1";
  EXPECT_EQ(Grid.inverseX, 1.0);
  QkSimulateTypingQk(p, 3, "0");  // typed below the minimum of 1
  QkSimulateTypingQk(p, 0, "12");
  QkSimulateTypingQk(p, 1, "-4");  // below the minimum of 0
  QkRunPendingQk(20);
  EXPECT_EQ(Grid.spacingY, 1.0);
  EXPECT_EQ(Grid.inverseY, 1.0);
  EXPECT_EQ(Grid.originX, 12.0);
  EXPECT_EQ(Grid.originY, 0.0);
  QkSimulateTypingQk(p, 2, "20");
  QkRunPendingQk(20);
  EXPECT_EQ(Grid.spacingX, 20.0);
  EXPECT_DOUBLE_EQ(Grid.inverseX, 0.05);

  // Opening it again brings the same palette forward.
  OpenEditGridPalette();
  EXPECT_EQ(FindPaletteQk(PALETTE_EDIT_GRID), p);
  QkEvent close{};
  close.type = QK_EV_CLOSE_REQUEST;
  close.window = p;
  QkPostEventQk(&close);
  QkRunPendingQk(20);
  EXPECT_EQ(FindPaletteQk(PALETTE_EDIT_GRID), nullptr);
}

}  // namespace
