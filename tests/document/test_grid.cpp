// Grid snap and the drag constraint, with the current document's pixel aspect: documents
// made from settings and over anamorphic footage (made here with the ffmpeg program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/grid.h"
#include "qklib.h"
#include "support/testdocs.h"
#include "support/testenv.h"

namespace {

// The grid and its switch are global, so both are put back for the tests that follow.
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

// Each axis becomes origin + trunc((value - origin + spacing / 2) / spacing) * spacing. With
// spacing 16, 8.0 gives trunc(16 / 16) = 1 and lands on 16, while -8.5 gives trunc(-0.5 / 16) = 0
// and lands on 0, where rounding to the nearest line would give -16.
TEST_F(GridState, SnapTruncatesTowardTheOrigin) {
  GridEnabled = 1;
  // The fields are the origin, the spacing and the reciprocal of the spacing, x before y in each
  // pair. The reciprocals must be changed along with the spacing.
  Grid = {0.0, 0.0, 16.0, 16.0, 1.0 / 16.0, 1.0 / 16.0};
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
  EXPECT_DOUBLE_EQ(x, 13.0);   // trunc((6 + 5) / 10) = 1
  EXPECT_DOUBLE_EQ(y, 100.0);  // trunc((1.9 + 2) / 4) = 0
}

TEST_F(GridState, SnapDoesNothingWhileTheGridIsOff) {
  GridEnabled = 0;
  double x = 7.9, y = -3.0;
  EXPECT_EQ(SnapToGrid(&x, &y), 0);
  EXPECT_EQ(x, 7.9);
  EXPECT_EQ(y, -3.0);
}

class Constrain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    InitFormatModulesQk(nullptr);
    InitDocumentList();
  }
  void TearDown() override {
    // Documents are closed while the library is still running; CleanUpQk comes last.
    velmotest::CloseEveryDocument();
    CleanUpQk();
  }
  struct Case {
    double x, y, ex, ey;
  };
  // (x0, y0) is where the drag began and c holds its end, which ConstrainDrag changes in place.
  // The expected values are positions in the frame, not distances from the start.
  void Check(const Case& c, double x0 = 0, double y0 = 0) {
    double x = c.x, y = c.y;
    ConstrainDrag(x0, y0, &x, &y);
    EXPECT_DOUBLE_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(y, c.ey) << c.x << "," << c.y;
  }
  velmotest::TempHome home;
};

TEST_F(Constrain, DiagonalsFollowTheCurrentDocumentsPixelAspect) {
  // No document: square pixels.
  Check({10, 4, 10, 0});  // 2 dy < dx: horizontal
  Check({4, 10, 0, 10});  // 2 dx < dy: vertical
  Check({10, 6, 10, 10});
  Check({110, 56, 110, 60}, 100, 50);

  Document* d = velmotest::MakeDocument("Aspect", 0.9);
  ASSERT_NE(d, nullptr);
  CurrentDocument = d;
  EXPECT_DOUBLE_EQ(CurrentPixelAspect(), 0.9);
  Check({10, 4, 10, 0});
  Check({4, 10, 0, 10});
  Check({10, 6, 10, 9});    // dx > dy: y = 0.9 x 10
  // The comparison uses the sizes of dx and dy, and the adjusted coordinate keeps its own sign.
  Check({10, -6, 10, -9});
  Check({-6, 10, -10 / 0.9, 10});  // dx <= dy: x = 10 / 0.9
  Check({7, 7, 7 / 0.9, 7});

  // A document not current lends nothing.
  CurrentDocument = nullptr;
  Check({10, 6, 10, 10});
}

TEST_F(Constrain, AnamorphicFootageGivesItsPixelAspect) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = home.file("anamorphic.mov");
  // Two frames with a sample aspect ratio of 2 are enough, since the test reads the pixel aspect
  // and not the picture.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -vf setsar=2 "
                         "-c:v mjpeg '" + path + "' >/dev/null 2>&1").c_str()),
            0);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  Document* d = OpenDocumentFile(spec, 0);
  FreeFileSpecQk(spec);
  ASSERT_NE(d, nullptr);
  CurrentDocument = d;
  EXPECT_DOUBLE_EQ(CurrentPixelAspect(), 2.0);
  Check({6, 10, 5, 10});  // x = 10 / 2
  Check({10, 6, 10, 20});  // y = 2 x 10
}

}  // namespace
