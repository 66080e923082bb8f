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

namespace {

TEST_F(Overlays, APairIsLinkedOnceFromBoxEdgeToBoxEdgeWhileBoxesShow) {
  ASSERT_NE(ObjectAt({80, 60}), nullptr);
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION | TRACK_SCALE), 1);
  ASSERT_EQ(TrackerCount(), 2);
  Tracker *a = TrackerNumber(1), *b = TrackerNumber(2);
  ASSERT_EQ(a->partner, b);
  for (Tracker* t : {a, b}) {
    t->selected = 0;
    Size(t, 10, 10, 20, 20);
  }
  PlaceReference(a, {40, 60});
  PlaceReference(b, {120, 60});
  std::vector<ULONG> before = Draw();
  // From tracker 2's track box's left edge (110) to tracker 1's right edge (50), in colour 2.
  for (LONG x = VX(51); x <= VX(109); ++x) EXPECT_EQ(Shown(x, VY(60)), kBlue) << x;
  EXPECT_EQ(Shown(VX(50) - 3, VY(60)), kGrey) << "not inside the box";
  for (auto [x, y] : Changed(before)) {
    if (y == VY(60) && x > VX(50) && x < VX(110)) { EXPECT_EQ(Shown(x, y), kBlue) << "drawn by the higher number"; }
  }

  m->flags &= ~TRACKER_SHOW_BOXES;
  before = Draw();
  EXPECT_TRUE(Changed(before).empty()) << "no boxes, no link";
}

}  // namespace

namespace {

// The magnifier over a source made here, drawn into the window's display bitmap.
class Magnifier : public Overlays {
 protected:
  void SetUp() override {
    Overlays::SetUp();
    source = AllocBitmapQk(160, 120, 32);
    ASSERT_NE(source, nullptr);
  }
  void TearDown() override {
    FreeBitmapQk(source);
    Overlays::TearDown();
  }
  // The source filled with greys by f(x, y), opaque.
  void Fill(const std::function<LONG(LONG, LONG)>& f) {
    for (LONG y = 0; y < source->height; ++y)
      for (LONG x = 0; x < source->width; ++x) {
        UBYTE* p = source->base + (size_t)y * source->rowBytes + (size_t)x * 4;
        const UBYTE g = (UBYTE)f(x, y);
        p[0] = 255, p[1] = p[2] = p[3] = g;
      }
  }
  LONG Render(LONG mode, LONG level, QkRect box) {
    m->magnifierMode = mode;
    m->magnification = level;
    m->EraseViewOverlay(w);
    return m->RenderMagnifier(w, source, w->displayBitmap, box);
  }
  // Where the magnified image of the box starts in the display: the box centre mapped, less
  // half the box (in whole pixels) times the level.
  void Origin(QkRect box, LONG level, LONG* left, LONG* top) {
    const Point c = View({(double)(box.x + box.width / 2), (double)(box.y + box.height / 2)});
    *left = (LONG)std::trunc(c.x) - (box.width / 2) * level;
    *top = (LONG)std::trunc(c.y) - (box.height / 2) * level;
  }
  // The grey the display shows for source pixel (sx, sy) of the box: the middle of its block.
  ULONG BlockOf(QkRect box, LONG level, LONG sx, LONG sy) {
    LONG left, top;
    Origin(box, level, &left, &top);
    return Shown(left + (sx - box.x) * level + level / 2, top + (sy - box.y) * level + level / 2);
  }
  static ULONG Grey(LONG g) { return (ULONG)g * 0x010101; }
  QkBitmap* source = nullptr;
};

TEST_F(Magnifier, NormalModeEnlargesTheBoxFramedInRedWithACrossAtItsCentre) {
  Fill([](LONG x, LONG y) { return (x * 7 + y * 13) % 256; });
  const QkRect box{60, 40, 20, 20};
  ASSERT_EQ(Render(MAGNIFIER_NORMAL, 4, box), 1);
  LONG left, top;
  Origin(box, 4, &left, &top);
  const Point c = View({70, 50});
  const LONG px = (LONG)c.x, py = (LONG)c.y;
  for (LONG j = 1; j < 80; ++j)
    for (LONG i = 1; i < 80; ++i) {
      const LONG X = left + i, Y = top + j;
      if ((X == px && std::abs(Y - py) <= 2) || (Y == py && std::abs(X - px) <= 2)) {
        EXPECT_EQ(Shown(X, Y), kRed) << "the cross at " << X << "," << Y;
        continue;
      }
      ASSERT_EQ(Shown(X, Y), Grey(((60 + i / 4) * 7 + (40 + j / 4) * 13) % 256))
          << i << "," << j;
    }
  // The frame: floor / ceil of the centre less and plus half the enlarged box.
  for (LONG i = 0; i <= 80; ++i) {
    EXPECT_EQ(Shown(px - 40 + i, py - 40), kRed) << "top " << i;
    EXPECT_EQ(Shown(px - 40 + i, py + 40), kRed) << "bottom " << i;
    EXPECT_EQ(Shown(px - 40, py - 40 + i), kRed) << "left " << i;
    EXPECT_EQ(Shown(px + 40, py - 40 + i), kRed) << "right " << i;
  }

  // Zoomed in as far as the level or beyond, nothing is enlarged.
  const LONG zoom = w->zoom;
  w->zoom = 4 * 65536;
  EXPECT_EQ(Render(MAGNIFIER_NORMAL, 4, box), 0);
  EXPECT_EQ(Render(MAGNIFIER_NORMAL, 5, box), 1);
  w->zoom = zoom;
  EXPECT_EQ(Render(MAGNIFIER_NONE, 4, box), 0);
}

TEST_F(Magnifier, ClippedAtTheDisplaysLeftEdgeTheImageKeepsItsPlace) {
  Fill([](LONG x, LONG) { return x * 9 % 256; });
  // At level 8 the box's enlarged left half reaches past the display's left edge.
  const QkRect box{0, 40, 20, 20};
  LONG left, top;
  Origin(box, 8, &left, &top);
  ASSERT_LT(left, 0) << "the window's offset leaves room: the test needs the box cut";
  ASSERT_EQ(Render(MAGNIFIER_NORMAL, 8, box), 1);
  // Every source column that shows stands where the uncut image has it.
  const LONG firstWhole = (-left + 7) / 8;
  for (LONG sx = firstWhole; sx < 20; ++sx) EXPECT_EQ(BlockOf(box, 8, sx, 45), Grey(sx * 9 % 256)) << "column " << sx;
}

TEST_F(Magnifier, ContrastStretchesTheBoxsGreysAndLeavesAUniformBoxBlack) {
  Fill([](LONG, LONG) { return 90; });
  const QkRect box{60, 40, 20, 20};
  ASSERT_EQ(Render(MAGNIFIER_CONTRAST, 2, box), 1);
  EXPECT_EQ(BlockOf(box, 2, 62, 42), 0u);
  EXPECT_EQ(BlockOf(box, 2, 77, 57), 0u);

  // 100 and 150: (L - min) x (0xFF0000 / 50) >> 16 gives 0 and 254.
  Fill([](LONG x, LONG) { return x < 70 ? 100 : 150; });
  ASSERT_EQ(Render(MAGNIFIER_CONTRAST, 2, box), 1);
  EXPECT_EQ(BlockOf(box, 2, 62, 42), 0u);
  EXPECT_EQ(BlockOf(box, 2, 75, 42), Grey(254));
}

TEST_F(Magnifier, EdgeModeShowsEdgesOfEveryDirectionAndStopsAtWhite) {
  const QkRect box{60, 40, 20, 20};
  Fill([](LONG, LONG) { return 200; });
  ASSERT_EQ(Render(MAGNIFIER_EDGE, 2, box), 1);
  EXPECT_EQ(BlockOf(box, 2, 70, 50), 0u) << "uniform: black";

  // A sharp vertical edge from 0 to 255: the pixels beside it get 255.
  Fill([](LONG x, LONG) { return x < 70 ? 0 : 255; });
  ASSERT_EQ(Render(MAGNIFIER_EDGE, 2, box), 1);
  EXPECT_EQ(BlockOf(box, 2, 69, 45), Grey(255));
  EXPECT_EQ(BlockOf(box, 2, 70, 45), Grey(255));
  EXPECT_EQ(BlockOf(box, 2, 65, 45), 0u);

  // An edge along the anti-diagonal (bright where x + y > 120): the gradients' sizes add up
  // to 382, which shows as white, neither cancelled nor wrapped.
  Fill([](LONG x, LONG y) { return x + y > 120 ? 255 : 0; });
  ASSERT_EQ(Render(MAGNIFIER_EDGE, 2, box), 1);
  EXPECT_EQ(BlockOf(box, 2, 70, 50), Grey(255)) << "on the edge";
  EXPECT_EQ(BlockOf(box, 2, 64, 44), 0u) << "away from it";
}

}  // namespace
