// The effect palettes' custom gadgets in a palette of their own, driven through their hooks
// as the library drives them: the histogram's bars and scale, the colour ramp's colours, the
// level slider's markers and the hue field's wheel and turns, each pixel checked against the
// colours worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/gadgets.h"
#include "qk_drive.h"
#include "support/paint_scene.h"

namespace {

using namespace paintscene;

constexpr double kPi = 3.14159265358979323846;

std::vector<ULONG>* gHeard = nullptr;

intptr_t Listen(QkEvent* e) {
  if (e->type == QK_EV_GADGET && gHeard) gHeard->push_back(e->qualifier & 0x38);
  return 0;
}

class EffectGadgets : public PaintScene {
 protected:
  void TearDown() override {
    if (palette && PaletteOpenQk(palette)) ClosePaletteQk(palette);
    gHeard = nullptr;
    PaintScene::TearDown();
  }
  // One custom gadget (id 10) of the size with the hook, in a palette that is shown.
  QkItem* Show(QkHook hook, LONG width, LONG height) {
    InitPaletteQk();
    InitGroupQk();
    const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                            {QK_TAG_HEIGHT, (uintptr_t)height},
                            {QK_TAG_HOOK, (uintptr_t)hook},
                            {TAG_DONE, 0}};
    AddGadgetQk(10, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, tags);
    EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
    const TagItem end[] = {{QK_TAG_CALLBACK, (uintptr_t)&Listen}, {TAG_DONE, 0}};
    palette = EndPaletteQk(777, "Gadgets", end);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
    gHeard = &heard;
    SetCurrentPaletteObjQk(palette);
    QkItem* item = FindItemQk(10);
    EXPECT_NE(item, nullptr);
    return item;
  }
  template <class T>
  T* Data(QkItem* item) {
    return static_cast<T*>(*GetCustomStructQk(item));
  }
  void Redraw() {
    SetCurrentPaletteObjQk(palette);
    UpdateGadgetQk(10);
  }
  void Mouse(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier = 0) {
    QkSimulateMouseQk(item, message, x, y, qualifier);
    QkRunPendingQk(100);
  }
  QkPalette* palette = nullptr;
  std::vector<ULONG> heard;
};

constexpr ULONG kBar = 0xFF0000, kBack = 0x00FF00;

// The histogram's bitmap is the item less 4 by 2, drawn at (2, 2); 274 wide makes the plot
// 256 columns, one per bin, from x 2 + 7.
TEST_F(EffectGadgets, HistogramBarsFollowTheScaleOfTheSecondLargestCount) {
  QkItem* item = Show(&HandleHistogram, 274, 66);
  auto* h = Data<VelmoHistogramData>(item);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->plotWidth, 256);
  ASSERT_EQ(h->plotHeight, 64);
  h->barColor = kBar, h->background = kBack;
  std::vector<uint32_t> counts(256);
  // The top of bin b's bar (plot row), from the drawn pixels: the first bar pixel from the top.
  auto top = [&](int bin) {
    for (LONG row = 0; row < 64; ++row)
      if ((ULONG)QkGadgetPixelQk(item, 2 + 7 + bin, 2 + row) == kBar) return row;
    return (LONG)64;
  };
  // Bin b's bar runs from the bottom row 63 up to trunc(63 - count x scale), not above row 0.
  auto expected = [](uint32_t count, double scale) { return (LONG)std::max(0.0, std::trunc(63 - count * scale)); };
  std::vector<uint32_t> rising(256), small(256), spike(256, 20);
  for (int i = 0; i < 256; ++i) rising[i] = 2 * i, small[i] = i % 50;
  spike[10] = 100000;
  struct Case {
    const char* what;
    const std::vector<uint32_t>* counts;
    double scale;
  };
  for (const Case& c : {Case{"rising counts: the old largest becomes the second (m2 508)", &rising, 64.0 / 509},
                        Case{"every count below the plot height: one pixel a count", &small, 1.0},
                        Case{"one huge bin is cut, the rest fill the height", &spike, 64.0 / 21}}) {
    counts = *c.counts;
    SendGadgetMessageQk(10, QK_MSG_VALUE_SET, 0, QK_VALUE_PACKED, (intptr_t)counts.data());
    QkRunPendingQk(100);
    ASSERT_EQ(h->counts, counts.data()) << c.what;
    Redraw();
    for (int bin : {0, 10, 11, 30, 49, 50, 127, 200, 255})
      EXPECT_EQ(top(bin), expected(counts[bin], c.scale)) << c.what << ", bin " << bin;
  }
  EXPECT_GT(expected(rising[50], 64.0 / 509), 0) << "the fixture shows bars below the top";
  // The plot's margins stay background.
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, 2 + 3, 2 + 63), kBack);
}

TEST_F(EffectGadgets, AVerticalRampRunsFromTheStartColourAtTheBottom) {
  QkItem* item = Show(&HandleColorRamp, 20, 68);
  auto* r = Data<VelmoRampData>(item);
  ASSERT_NE(r, nullptr);
  // A vertical ramp needs its size again after the flag: the library's resize message.
  r->flags = VELMO_RAMP_VERTICAL;
  QkSimulateHookQk(item, QK_MSG_RESIZE, 0, 0, 0);
  ASSERT_EQ(r->height, 64);
  SetRampColors(10, 0x000000, 0xFFFFFF);
  EXPECT_EQ(r->end[1], 1.0);
  QkRunPendingQk(100);
  auto at = [&](LONG k) { return (ULONG)QkGadgetPixelQk(item, 2 + 5, 2 + 63 - k); };
  for (LONG k : {0L, 21L, 40L, 63L}) {
    const ULONG v = (ULONG)std::trunc(255.0 * k / 63);
    EXPECT_EQ(at(k), v << 16 | v << 8 | v) << "step " << k;
  }
  EXPECT_EQ(at(0), 0u) << "black at the bottom";
  // A table maps each channel's byte, except where start and end are equal.
  double invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = 255 - i;
  r->table = invert;
  r->start[1] = r->end[1] = 0.5;
  Redraw();
  const ULONG g = (ULONG)std::trunc(255 * 0.5);
  const ULONG red = (ULONG)std::trunc(invert[(int)std::trunc(255.0 * 21 / 63)]);
  EXPECT_EQ(at(21), red << 16 | g << 8 | red);
  EXPECT_EQ(at(63), g << 8) << "white through the table is black, green ignores it";
}

// The level slider's bitmap is the item less 4 by 2 at (2, 0): markers at 2 + 7 + v (w - 1).
TEST_F(EffectGadgets, LevelSliderMarkersDragClampedAndKeptApartWhenRelative) {
  QkItem* item = Show(&HandleLevelSlider, 122, 14);
  auto* s = Data<VelmoLevelSliderData>(item);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->trackWidth, 104);
  EXPECT_EQ(s->flags, (uint32_t)VELMO_LEVELS_RELATIVE);
  s->markerColor[0] = kBar, s->lineColor = 0x0000FF, s->background = kBack;
  SetLevelSliderValues(10, 0.25, 0.5, 1.0);
  QkRunPendingQk(100);
  // Marker 0 at 7 + 0.25 x 103 = 32 in the bitmap; its apex in row 3; the middle marker sits
  // half way between the outer two.
  const LONG x0 = 2 + 7 + (LONG)(0.25 * 103);
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, x0, 3), 0x0000FFu) << "the apex is outlined";
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, x0, 3 + 4), kBar);
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, 2 + 7 + 50, 1), 0x0000FFu) << "the track line in row 1";
  const LONG x1 = 2 + 7 + (LONG)((0.25 + 0.75 * 0.5) * 103);
  EXPECT_NE((ULONG)QkGadgetPixelQk(item, x1, 3 + 4), kBack);
  // Drag marker 0 far past marker 2: it stops 2/255 short.
  Mouse(item, QK_MSG_PRESS, x0 + 3, 6);
  EXPECT_TRUE(s->flags & VELMO_LEVELS_GRABBED0);
  Mouse(item, QK_MSG_MOVE, x0 + 500, 6, QK_QUAL_DRAG);
  Mouse(item, QK_MSG_RELEASE, x0 + 500, 6);
  EXPECT_DOUBLE_EQ(s->value[0], 1.0 - 2.0 / 255);
  EXPECT_TRUE(s->flags & VELMO_LEVELS_GRABBED0) << "kept until the next press";
  EXPECT_EQ(heard, (std::vector<ULONG>{8, 16, 32}));
  // Marker 2 dragged back onto marker 0 stops 2/255 above it; a press elsewhere grabs none.
  const LONG x2 = 2 + 7 + 103;
  Mouse(item, QK_MSG_PRESS, x2, 6);
  EXPECT_TRUE(s->flags & VELMO_LEVELS_GRABBED0) << "marker 0 sits there too and comes first";
  Mouse(item, QK_MSG_RELEASE, x2, 6);
  s->value[0] = 0.0;
  Mouse(item, QK_MSG_PRESS, x2, 6);
  ASSERT_TRUE(s->flags & VELMO_LEVELS_GRABBED2);
  Mouse(item, QK_MSG_MOVE, x2 - 500, 6, QK_QUAL_DRAG);
  Mouse(item, QK_MSG_RELEASE, x2 - 500, 6);
  EXPECT_DOUBLE_EQ(s->value[2], 2.0 / 255);
  Mouse(item, QK_MSG_PRESS, 60, 13);
  EXPECT_FALSE(s->flags & (VELMO_LEVELS_GRABBED0 | VELMO_LEVELS_GRABBED1 | VELMO_LEVELS_GRABBED2)) << "below the markers";
}

// The six-sector rule worked out on its own, channels truncated.
ULONG Hsv(double hueDegrees, double s) {
  const double h = std::fmod(hueDegrees, 360.0) / 60.0;
  const int i = (int)h;
  const double f = h - i, p = 1 - s, q = 1 - s * f, t = 1 - s * (1 - f);
  const double table[6][3] = {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}};
  ULONG out = 0;
  for (double c : table[i]) out = out << 8 | (ULONG)std::trunc(c * 255);
  return out;
}

// The hue field's bitmap is the item less 4 at (2, 2), the field inset 4 more: 108 makes a
// field of 96, R 48, its centre at gadget (54, 54), the ring from 0.8 R.
TEST_F(EffectGadgets, HueFieldShowsTheWheelAndTurnsItsRingWithTheMouse) {
  QkItem* item = Show(&HandleHueField, 108, 108);
  auto* f = Data<VelmoHueFieldData>(item);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->fieldWidth, 96);
  const LONG cx = 54, cy = 54;
  struct Case {
    LONG dx, dy;
    ULONG rgb;
  };
  // In the ring (d 44, away from both edges), right of the centre: hue 0. In the disc, 20
  // above: hue 90. Outside: the background's grey.
  const ULONG grey = (f->background >> 16) & 0xFF;
  for (const Case& c : {Case{44, 0, Hsv(0, 44.0 / 48)}, Case{0, -20, Hsv(90, 20.0 / 48)}, Case{-30, 0, Hsv(180, 30.0 / 48)},
                        Case{47, 47, grey << 16 | grey << 8 | grey}})
    EXPECT_EQ((ULONG)QkGadgetPixelQk(item, cx + c.dx, cy + c.dy), c.rgb) << c.dx << "," << c.dy;
  // A full clockwise turn of the mouse from straight up adds 2 pi; crossing the top does not
  // jump.
  Mouse(item, QK_MSG_PRESS, cx, cy - 30);
  EXPECT_DOUBLE_EQ(f->lastAngle, 0.0);
  for (int step = 1; step <= 12; ++step) {
    const double a = step * kPi / 6;
    Mouse(item, QK_MSG_MOVE, cx + (LONG)std::lround(30 * std::sin(a)), cy - (LONG)std::lround(30 * std::cos(a)),
          QK_QUAL_DRAG);
  }
  EXPECT_NEAR(f->rotation, 2 * kPi, 1e-9);
  Mouse(item, QK_MSG_MOVE, cx + 15, cy - 26, QK_QUAL_DRAG);  // past the top again
  EXPECT_NEAR(f->rotation, 2 * kPi + std::atan2(15.0, 26.0), 1e-9);
  Mouse(item, QK_MSG_RELEASE, cx + 15, cy - 26);
  EXPECT_EQ(heard.front(), 8u);
  EXPECT_EQ(heard.back(), 32u);
  // A quarter turn moves the ring's hues, not the disc's.
  f->rotation = kPi / 2;
  Redraw();
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, cx + 44, cy), Hsv(90, 44.0 / 48));
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, cx, cy - 20), Hsv(90, 20.0 / 48));
}

}  // namespace

namespace {

// The curve editor at 262 by 262: a plot of 256 by 256 at (3, 3), so that with 256 entries a
// column is an index and a row is 255 - value.
class CurveEditor : public EffectGadgets {
 protected:
  QkItem* ShowEditor() {
    QkItem* item = Show(&HandleCurveEditor, 262, 262);
    e = item ? Data<VelmoCurveEditorData>(item) : nullptr;
    EXPECT_NE(e, nullptr);
    return item;
  }
  std::vector<std::pair<LONG, double>> Points() const {
    std::vector<std::pair<LONG, double>> out;
    for (VelmoCurvePoint* p = e->points; p; p = p->next) out.emplace_back(p->index, p->value);
    return out;
  }
  void Drag(QkItem* item, LONG fromColumn, LONG fromRow, LONG toColumn, LONG toRow) {
    Mouse(item, QK_MSG_PRESS, 3 + fromColumn, 3 + fromRow);
    Mouse(item, QK_MSG_MOVE, 3 + toColumn, 3 + toRow, QK_QUAL_DRAG);
    Mouse(item, QK_MSG_RELEASE, 3 + toColumn, 3 + toRow);
  }
  void Key(QkItem* item, char key) {
    QkHookMessage m{};
    m.message = QK_MSG_KEY;
    m.item = item;
    m.value = key;
    SetCurrentPaletteObjQk(palette);
    HandleCurveEditor(&m);
  }
  VelmoCurveEditorData* e = nullptr;
};

// The not-a-knot cubic spline in its moment form (second derivatives solved densely, the
// third derivative continuous across the second and the last but one point), clamped.
std::vector<double> ReferenceSpline(const std::vector<std::pair<LONG, double>>& pts) {
  const size_t n = pts.size();
  std::vector<double> x(n), y(n), h(n - 1);
  for (size_t i = 0; i < n; ++i) x[i] = pts[i].first, y[i] = pts[i].second;
  for (size_t i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  a[0][0] = h[1], a[0][1] = -(h[0] + h[1]), a[0][2] = h[0];
  for (size_t i = 1; i + 1 < n; ++i) {
    a[i][i - 1] = h[i - 1], a[i][i] = 2 * (h[i - 1] + h[i]), a[i][i + 1] = h[i];
    a[i][n] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
  }
  a[n - 1][n - 3] = h[n - 2], a[n - 1][n - 2] = -(h[n - 3] + h[n - 2]), a[n - 1][n - 1] = h[n - 3];
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (size_t r = 0; r < n; ++r)
      if (r != c) {
        const double f = a[r][c] / a[c][c];
        for (size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
      }
  }
  std::vector<double> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = a[i][n] / a[i][i];
  std::vector<double> table(256);
  for (int t = 0; t < 256; ++t) {
    size_t k = 0;
    while (k + 2 < n && t >= x[k + 1]) ++k;
    const double hk = h[k], l = x[k + 1] - t, r = t - x[k];
    const double v = m[k] * l * l * l / (6 * hk) + m[k + 1] * r * r * r / (6 * hk) + (y[k] / hk - m[k] * hk / 6) * l +
                     (y[k + 1] / hk - m[k + 1] * hk / 6) * r;
    table[t] = std::clamp(v, 0.0, 255.0);
  }
  return table;
}

TEST_F(CurveEditor, AClickAddsAPointTheSplineRunsThroughAndAResizeKeepsThePoints) {
  QkItem* item = ShowEditor();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->plotWidth, 256);
  EXPECT_EQ(e->mode, VELMO_CURVE_SPLINE);
  EXPECT_EQ(Points(), (std::vector<std::pair<LONG, double>>{{0, 0}, {85, 85}, {170, 170}, {255, 255}}));
  for (int i : {0, 40, 128, 255}) EXPECT_NEAR(e->table[i], i, 1e-9) << "four points on a line";
  // A click away from every point adds one there (column 128, row 55: value 200), grabbed.
  Mouse(item, QK_MSG_PRESS, 3 + 128, 3 + 55);
  Mouse(item, QK_MSG_RELEASE, 3 + 128, 3 + 55);
  const std::vector<std::pair<LONG, double>> five{{0, 0}, {85, 85}, {128, 200}, {170, 170}, {255, 255}};
  ASSERT_EQ(Points(), five);
  EXPECT_EQ(heard, (std::vector<ULONG>{8, 32}));
  const std::vector<double> spline = ReferenceSpline(five);
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(e->table[i], spline[i], 1e-9) << "entry " << i;
  // The curve drawn in the curve colour through the new point's square.
  EXPECT_EQ((ULONG)QkGadgetPixelQk(item, 3 + 128, 3 + 55), e->curveColor & 0xFFFFFF);
  // A resize keeps the user's points (it used to put the four defaults back).
  QkSimulateHookQk(item, QK_MSG_RESIZE, 0, 0, 0);
  EXPECT_EQ(Points(), five);
  Redraw();
  EXPECT_NEAR(e->table[128], 200, 1e-9);
}

TEST_F(CurveEditor, DraggingPointsOntoNeighboursLeavesAParabolaThenALine) {
  QkItem* item = ShowEditor();
  ASSERT_NE(e, nullptr);
  Mouse(item, QK_MSG_PRESS, 3 + 128, 3 + 55);
  Mouse(item, QK_MSG_RELEASE, 3 + 128, 3 + 55);
  // 85 dragged past 128 and 170 back past it: both go at their mouse-up.
  Mouse(item, QK_MSG_PRESS, 3 + 85, 3 + 170);
  Mouse(item, QK_MSG_MOVE, 3 + 135, 3 + 170, QK_QUAL_DRAG);
  EXPECT_TRUE(e->grabbed && e->grabbed->deleted);
  Mouse(item, QK_MSG_MOVE, 3 + 100, 3 + 170, QK_QUAL_DRAG);
  EXPECT_FALSE(e->grabbed->deleted) << "dragged back before the release, it stays";
  Mouse(item, QK_MSG_MOVE, 3 + 140, 3 + 170, QK_QUAL_DRAG);
  Mouse(item, QK_MSG_RELEASE, 3 + 140, 3 + 170);
  Drag(item, 170, 85, 120, 85);
  const std::vector<std::pair<LONG, double>> three{{0, 0}, {128, 200}, {255, 255}};
  ASSERT_EQ(Points(), three);
  for (int t : {1, 64, 127, 128, 200, 255}) {
    const double l0 = (t - 128.0) * (t - 255.0) / ((0 - 128.0) * (0 - 255.0));
    const double l1 = (t - 0.0) * (t - 255.0) / ((128.0 - 0) * (128.0 - 255.0));
    const double l2 = (t - 0.0) * (t - 128.0) / ((255.0 - 0) * (255.0 - 128.0));
    EXPECT_NEAR(e->table[t], std::clamp(200 * l1 + 255 * l2 + 0 * l0, 0.0, 255.0), 1e-9) << "parabola at " << t;
  }
  Drag(item, 128, 55, 270, 55);
  ASSERT_EQ(Points(), (std::vector<std::pair<LONG, double>>{{0, 0}, {255, 255}}));
  EXPECT_NEAR(e->table[64], 64, 1e-9) << "a line";
  // With two points left, a point stops one column short of the other.
  Drag(item, 0, 255, 300, 255);
  ASSERT_EQ(Points(), (std::vector<std::pair<LONG, double>>{{254, 0}, {255, 255}}));
  EXPECT_EQ(e->table[100], 0.0) << "entries before the first point take its value";
  EXPECT_EQ(e->table[255], 255.0);
}

TEST_F(CurveEditor, FreehandDrawingSmoothingAndBackToCurveByTheKeys) {
  QkItem* item = ShowEditor();
  ASSERT_NE(e, nullptr);
  Key(item, 'f');
  ASSERT_EQ(e->mode, VELMO_CURVE_FREEHAND);
  // Down at column 10 row 100, right to 20 row 120, back left to 5 row 80.
  Mouse(item, QK_MSG_PRESS, 3 + 10, 3 + 100);
  Mouse(item, QK_MSG_MOVE, 3 + 20, 3 + 120, QK_QUAL_DRAG);
  Mouse(item, QK_MSG_MOVE, 3 + 5, 3 + 80, QK_QUAL_DRAG);
  Mouse(item, QK_MSG_RELEASE, 3 + 5, 3 + 80);
  Redraw();
  EXPECT_EQ(e->freehand[20], 120);
  EXPECT_EQ(e->freehand[10], 80 + 40 * 5 / 15) << "rows interpolated in integers";
  EXPECT_EQ(e->table[20], 255 - 120);
  EXPECT_EQ(e->table[10], 255 - (80 + 40 * 5 / 15));
  EXPECT_EQ(e->table[100], 100) << "the rest of the curve as it was";
  // 's': every row 10 percent toward the line from the first column's row to the last's.
  std::vector<double> before(e->freehand, e->freehand + 256);
  Key(item, 's');
  for (int x : {10, 20, 100}) {
    const double line = before[0] + (before[255] - before[0]) * x / 255;
    const double row = before[x] + (line - before[x]) * 0.1;
    EXPECT_NEAR(e->freehand[x], row, 1e-9);
    EXPECT_EQ(e->table[x], (double)std::lround(255 - row));
  }
  // 'c': back to Curve with eight points taken from the table.
  const std::vector<double> table(e->table, e->table + 256);
  Key(item, 'c');
  EXPECT_EQ(e->mode, VELMO_CURVE_SPLINE);
  std::vector<std::pair<LONG, double>> eight;
  for (LONG i : {0, 36, 72, 109, 145, 182, 218, 255}) eight.emplace_back(i, table[i]);
  EXPECT_EQ(Points(), eight);
  const std::vector<double> spline = ReferenceSpline(eight);
  EXPECT_NEAR(e->table[50], spline[50], 1e-9);
}

TEST_F(CurveEditor, SmoothingPointsMovesEachRowTowardTheLineOfTheEnds) {
  QkItem* item = ShowEditor();
  ASSERT_NE(e, nullptr);
  Mouse(item, QK_MSG_PRESS, 3 + 128, 3 + 55);
  Mouse(item, QK_MSG_RELEASE, 3 + 128, 3 + 55);
  Key(item, 's');
  // The line runs from row 255 at column 0 to row 0 at column 255: 127 at 128.
  const double row = 55 + (255.0 - 128 - 55) * 0.1;
  VelmoCurvePoint* p = e->points->next->next;
  ASSERT_EQ(p->index, 128);
  EXPECT_EQ(p->row, (LONG)row);
  EXPECT_EQ(p->value, (double)std::lround(255 - row));
  // The command to smooth works in Freehand mode only.
  const double value = p->value;
  SendGadgetMessageQk(10, QK_MSG_COMMAND, VELMO_CURVE_SMOOTH, 50, 0);
  EXPECT_EQ(p->value, value);
}

}  // namespace
