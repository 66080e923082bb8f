// The trackers drawn on the canvas of their window at zoom 1: boxes solid and dashed in the
// box colours, handles of selected trackers, the number in the tracker's digits, the cross
// of a match, the motion path tinted, the link of a pair; erasing gives the picture back.
// The magnifier's modes, its clipping at the display's edge and its red marks.
#include <algorithm>
#include <set>

#include "canvas_scene.h"

using namespace tracktest;

namespace {

constexpr ULONG kGrey = 0x404040;
constexpr ULONG kRed = 0xFF0000, kBlue = 0x0000FF;

class Overlays : public CanvasScene {
 protected:
  void SetUp() override {
    CanvasScene::SetUp();
    ASSERT_TRUE(ShowClip(160, 120, 4, [](LONG, trackscene::Frame* f) { trackscene::Flat(f, 0x40); }));
    m->boxColours[0] = kRed;
    m->boxColours[1] = kBlue;
  }
  // The display without the trackers, then with them.
  std::vector<ULONG> Draw() {
    m->EraseViewOverlay(w);
    std::vector<ULONG> before = Snapshot();
    m->RedrawOverlays();
    return before;
  }
  // Every display pixel that differs from the snapshot.
  std::set<std::pair<LONG, LONG>> Changed(const std::vector<ULONG>& before) {
    std::set<std::pair<LONG, LONG>> out;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      for (LONG x = 0; x < w->displayBitmap->width; ++x)
        if (Shown(x, y) != before[(size_t)y * w->displayBitmap->width + x]) out.insert({x, y});
    return out;
  }
  LONG VX(double x) { return (LONG)std::trunc(View({x, 0}).x); }
  LONG VY(double y) { return (LONG)std::trunc(View({0, y}).y); }
};

TEST_F(Overlays, BoxesAreSolidAndDashedInTheBoxColourWithTheNumberBesideTheTrackBox) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  t->selected = 0;
  const std::vector<ULONG> before = Draw();
  ASSERT_EQ(Shown(VX(50), VY(100)), kGrey);
  // The reference box 70..90 x 50..70: every pixel of its edges.
  for (LONG x = VX(70); x <= VX(90); ++x) {
    EXPECT_EQ(Shown(x, VY(50)), kRed) << x;
    EXPECT_EQ(Shown(x, VY(70)), kRed) << x;
  }
  for (LONG y = VY(50); y <= VY(70); ++y) EXPECT_EQ(Shown(VX(70), y), kRed) << y;
  // The track box 60..100 x 40..80: four pixels on, four off, from the top-left corner on.
  for (LONG i = 0; i <= 40; ++i)
    EXPECT_EQ(Shown(VX(60) + i, VY(40)), i % 8 < 4 ? kRed : kGrey) << "top edge pixel " << i;
  // "1" in the tracker's digits at the track box's top-right corner plus (2, 2).
  const LONG nx = VX(100) + 2, ny = VY(40) + 2;
  const UBYTE one[7] = {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08};
  for (LONG r = 0; r < 7; ++r)
    for (LONG k = 0; k < 8; ++k)
      EXPECT_EQ(Shown(nx + k, ny + r), (one[r] & (0x80 >> k)) ? kRed : kGrey) << "digit row " << r << " column " << k;
  // No handles while not selected; nothing drawn but boxes and number.
  EXPECT_EQ(Shown(VX(70) - 2, VY(50) - 2), kGrey);
  for (auto [x, y] : Changed(before)) EXPECT_EQ(Shown(x, y), kRed) << x << "," << y;

  // Erasing gives back exactly the picture.
  m->EraseViewOverlay(w);
  EXPECT_TRUE(Changed(before).empty());
}

TEST_F(Overlays, ASelectedTrackerHasFilledHandlesAtItsCornersAndEdgeMiddles) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->selected, 1);
  Draw();
  // Reference corners and midpoints, track corners and midpoints: 5 x 5 from truncate(p - 2).
  const std::vector<Point> handles = {{70, 50}, {80, 50}, {90, 50}, {90, 60}, {90, 70}, {80, 70}, {70, 70}, {70, 60},
                                      {60, 40}, {80, 40}, {100, 40}, {100, 60}, {100, 80}, {80, 80}, {60, 80}, {60, 60}};
  for (Point h : handles)
    for (LONG dy = -2; dy <= 2; ++dy)
      for (LONG dx = -2; dx <= 2; ++dx) EXPECT_EQ(Shown(VX(h.x) + dx, VY(h.y) + dy), kRed) << h.x << "," << h.y;
  EXPECT_EQ(Shown(VX(70) - 3, VY(50) - 3), kGrey) << "a handle is 5 pixels across";
}

TEST_F(Overlays, AMatchIsCrossedAndADisabledTrackerDrawsNothing) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  t->selected = 0;
  // A result at frame 0 at (80.5, 60.5): diagonals of (track size - 1) / 2 = 19.5 each way.
  t->SetPathPoint(0, 80.5, 60.5, 1.0);
  double x, y;
  ASSERT_EQ(t->GetTrackedPoint(0, &x, &y), 1);
  Draw();
  for (LONG k = 0; k <= 39; ++k) {
    EXPECT_EQ(Shown(VX(61) + k, VY(41) + k), kRed) << "falling diagonal " << k;
    EXPECT_EQ(Shown(VX(100) - k, VY(41) + k), kRed) << "rising diagonal " << k;
  }

  t->enabled = 0;
  const std::vector<ULONG> before = Draw();
  EXPECT_TRUE(Changed(before).empty()) << "not even its number";
}

TEST_F(Overlays, TheNumberTenIsAOneAndFivePixelsFurtherAZero) {
  m->EraseViewOverlay(w);
  const std::vector<ULONG> before = Snapshot();
  ASSERT_TRUE(m->BeginViewOverlay(w));
  m->DrawNumber(w, 0, 20.7, 30.2, 10);
  m->DrawNumber(w, 0, 60, 30, 0);
  m->EndViewOverlay(w);
  const UBYTE one[7] = {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08};
  const UBYTE zero[7] = {0x18, 0x24, 0x24, 0x24, 0x24, 0x24, 0x18};
  std::set<std::pair<LONG, LONG>> want;
  for (LONG r = 0; r < 7; ++r)
    for (LONG k = 0; k < 8; ++k) {
      if (one[r] & (0x80 >> k)) want.insert({20 + k, 30 + r});
      if (zero[r] & (0x80 >> k)) want.insert({25 + k, 30 + r});
    }
  EXPECT_EQ(Changed(before), want) << "0 draws nothing";
}

TEST_F(Overlays, TrackerSeventeenTakesTheColourOfTrackerOne) {
  std::vector<ObjectNode*> objects;
  for (int i = 0; i < 17; ++i) objects.push_back(ObjectAt({8.0 + 8 * i, 20.0 + 4 * (i % 3)}));
  for (ObjectNode* o : objects) {
    ASSERT_NE(o, nullptr);
    o->flags |= OBJECT_SELECTED;
  }
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  ASSERT_EQ(TrackerCount(), 17);
  for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t)) {
    t->selected = 0;
    t->enabled = t->number == 2 || t->number == 17;
    Size(t, 10, 10, 16, 16);
  }
  Tracker* t17 = TrackerNumber(17);
  PlaceReference(t17, {40, 90});
  PlaceReference(TrackerNumber(2), {120, 90});
  Draw();
  EXPECT_EQ(Shown(VX(35), VY(85)), kRed) << "tracker 17 in colour 1";
  EXPECT_EQ(Shown(VX(115), VY(85)), kBlue) << "tracker 2 in colour 2";
}

TEST_F(Overlays, ASelectedTrackersPathIsTintedGreenFromTwoShiftKeysOn) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  // Shift keys alone, no result at the frame shown.
  auto shift = [t](LONG f, double sx, double sy) {
    KeyTrackerChannel(&t->shiftXChannel, f, sx, KEY_LINEAR);
    KeyTrackerChannel(&t->shiftYChannel, f, sy, KEY_LINEAR);
  };
  shift(1, -5, -5);
  std::vector<ULONG> before = Draw();
  double ox, oy;
  t->GetShiftedOrigin(1, &ox, &oy);
  const LONG px = VX(ox) - 2, py = VY(oy) - 2;
  EXPECT_EQ(Shown(px, py), before[(size_t)py * w->displayBitmap->width + px]) << "one key: no path";

  shift(2, -40, -40);
  before = Draw();
  double ax, ay, bx, by;
  t->GetShiftedOrigin(1, &ax, &ay);
  t->GetShiftedOrigin(2, &bx, &by);
  for (Point p : {Point{ax, ay}, Point{bx, by}}) {
    // A hollow marker: its corner tinted, its middle not.
    const ULONG corner = Shown(VX(p.x) - 2, VY(p.y) - 2);
    EXPECT_GT((corner >> 8) & 255, 0x40u) << "toward green";
    EXPECT_LE((corner >> 16) & 255, 0x40u);
  }
  t->selected = 0;
  before = Draw();
  EXPECT_EQ(Shown(VX(bx) - 2, VY(by) - 2), before[(size_t)(VY(by) - 2) * w->displayBitmap->width + VX(bx) - 2]);
  EXPECT_EQ(Shown(VX(bx) - 2, VY(by) - 2), kGrey) << "only selected trackers show their path";
}

}  // namespace
