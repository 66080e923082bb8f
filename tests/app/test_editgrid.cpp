// The Edit Grid palette: what it shows and how its gadgets set the grid.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/globals.h"
#include "app/editgrid.h"
#include "core/stringids.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Opens the Edit Grid palette in a library started for each test and checks both directions: the
// values it shows are taken from the global Grid, and edits to its gadgets are written back to
// Grid. The fixture saves Grid first and restores it last, so a test may set it freely. TearDown
// also runs when the assertion on InitQk stops SetUp.
class EditGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    savedGrid = Grid;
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
    Grid = savedGrid;
  }
  GridSettings savedGrid{};
  velmotest::TempHome home;
};

TEST_F(EditGrid, ShowsTheGridAndEditsIt) {
  // Origin, spacing, then the inverses of the spacing; 0.125 is 1 / 8. The fractions tell
  // truncation from rounding, which would show 5.7 as 6.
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

  QkSimulateGadgetQk(p, 2, 0, QK_QUAL_RELEASED);
  EXPECT_EQ(Grid.spacingX, 1.0) << "a width of 0 becomes 1";
  EXPECT_EQ(Grid.inverseX, 1.0);
  // Typed input is checked after QkRunPendingQk has delivered it, so these three edits are tested
  // together.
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
  // The palette is gone after this call, so p must not be used again.
  QkRunPendingQk(20);
  EXPECT_EQ(FindPaletteQk(PALETTE_EDIT_GRID), nullptr);
}

}  // namespace
