// The Pick tool as a client uses it: bound to two channels and a callback, reporting the
// point of a press, a drag and a release with their (dragging, starting) pairs.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "document/channels.h"
#include "tools/picktool.h"
#include "tools_fixture.h"

namespace {

struct Report {
  double x, y;
  LONG dragging, starting;
};
std::vector<Report> gReports;
void Record(double x, double y, LONG dragging, LONG starting) { gReports.push_back({x, y, dragging, starting}); }

class Pick : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    gReports.clear();
    ASSERT_NE(OpenCanvas(TOOL_PICK, 200, 150), nullptr);
    pick = static_cast<PickTool*>(CurrentTool);
    channels[0].value = &point[0];
    channels[1].value = &point[1];
  }
  LONG CrossHairPixels() const { return FeedbackPixels(); }
  PickTool* pick = nullptr;
  double point[2] = {7, 9};
  Channel channels[2] = {};
};

TEST_F(Pick, ADragReportsOneStartAnyMovesAndOneFinalPoint) {
  double x = -1, y = -1;
  pick->GetPoint(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0) << "nothing bound: (0, 0)";
  pick->SetCallback(Record);
  pick->Bind(42, &channels[0], &channels[1]);
  EXPECT_EQ(pick->clientValue, 42);
  EXPECT_GT(CrossHairPixels(), 0) << "the cross-hair at the bound point";
  pick->GetPoint(&x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  Drag({{20, 30}, {25, 32}, {30, 34}, {40, 50}});
  ASSERT_GE(gReports.size(), 3u);
  EXPECT_EQ(gReports.front().dragging, 1);
  EXPECT_EQ(gReports.front().starting, 1);
  EXPECT_EQ(gReports.front().x, 20);
  EXPECT_EQ(gReports.front().y, 30);
  for (size_t i = 1; i + 1 < gReports.size(); ++i) {
    EXPECT_EQ(gReports[i].dragging, 1) << i;
    EXPECT_EQ(gReports[i].starting, 0) << i;
  }
  EXPECT_EQ(gReports.back().dragging, 0);
  EXPECT_EQ(gReports.back().starting, 0);
  EXPECT_EQ(point[0], 40);
  EXPECT_EQ(point[1], 50) << "the channels hold the released point";
  // Moves after the release report nothing.
  const size_t n = gReports.size();
  Mouse(QK_MSG_MOVE, 60, 60);
  EXPECT_EQ(gReports.size(), n);
  EXPECT_EQ(point[0], 40);
}

TEST_F(Pick, SetPointIsAFinalStartAndFinishKeepsTheCrossHair) {
  pick->Bind(0, &channels[0], &channels[1]);
  pick->SetPoint(12, 13);  // without a callback: nothing is called
  EXPECT_TRUE(gReports.empty());
  pick->SetCallback(Record);
  pick->SetPoint(14, 15);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].dragging, 0);
  EXPECT_EQ(gReports[0].starting, 1);
  EXPECT_EQ(point[0], 14);
  EXPECT_EQ(point[1], 15);
  // The window is recomposed (its overlays dropped); the redraw brings the cross-hair back.
  OverlayFreeAll(window);
  ASSERT_EQ(CrossHairPixels(), 0);
  EngineServices.FinishTools(1);
  EXPECT_GT(CrossHairPixels(), 0);
  // Only an x channel bound: the point is not drawn and y reads 0.
  OverlayErase(window, OVERLAY_TOOL_FEEDBACK, 0);
  pick->Bind(0, &channels[0], nullptr);
  EXPECT_EQ(CrossHairPixels(), 0);
  double x = 0, y = 1;
  pick->GetPoint(&x, &y);
  EXPECT_EQ(x, 14);
  EXPECT_EQ(y, 0);
}

TEST_F(Pick, ThePickToolKeepsItsWindowFromActivationAndTakesItsFeedbackWithIt) {
  pick->Bind(0, &channels[0], &channels[1]);
  EXPECT_EQ(DocumentWindowActivationSuppressed, 1);
  EXPECT_GT(CrossHairPixels(), 0);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(DocumentWindowActivationSuppressed, 0);
  EXPECT_EQ(CrossHairPixels(), 0);
}

}  // namespace
