// Drawing the timeline gadget, read back from the panes' pixels at the places the Part's
// formulas give: the ruler's ticks, the graph's keys, handles and lines with its vertical
// scale, the curve colours, the overview's bars and key lines, and the list pane's rows with
// the strip's icons.
#include "timeline_scene.h"

using namespace timelinetest;

namespace {

class TimelineDraw : public TimelineScene {
 protected:
  LONG Pixel(LONG x, LONG y) { return QkGadgetPixelQk(KeyPane(), x, y); }
  LONG ListPixel(LONG x, LONG y) { return QkGadgetPixelQk(ListPane(), x, y); }
  // The object's X Position keyed at the frames with the values.
  void KeyX(Shape* s, std::vector<std::pair<LONG, double>> keys) {
    FreeChannelKeys(&s->xPosition);
    FreeChannelKeys(&s->yPosition);
    for (auto [frame, value] : keys) {
      double v = value;
      SetChannelKey(&s->xPosition, frame, KEY_TAG_VALUE, &v, 0);
    }
  }
  // The four corners and the middle of the 5 x 5 square at (x, y) all have the colour.
  bool SquareAt(LONG x, LONG y, ULONG colour) {
    for (auto [dx, dy] : std::vector<std::pair<LONG, LONG>>{{0, 0}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}})
      if (Pixel(x + dx, y + dy) != (LONG)colour) return false;
    return true;
  }
  void Redraw() { RedrawTimeline(g); }
  void ViewMode(LONG mode) {
    g->viewMode = mode;
    TimelineViewMode = mode;
    Redraw();
  }
};

}  // namespace

TEST_F(TimelineDraw, TheRulerTicksEveryQuarterOfItsStep) {
  OpenTimeline();
  struct Case {
    double start, end, step;
    std::vector<LONG> ticks;  // the first six
  } cases[] = {{0, 60, 30, {0, 7, 15, 22, 30, 37}}, {0, 30, 15, {0, 3, 7, 11, 15, 18}}, {0, 10, 7.5, {0, 1, 3, 5, 7, 9}},
               {100, 400, 120, {0, 30, 60, 90, 120, 150}}};
  for (const Case& c : cases) {
    g->startTime = c.start, g->endTime = c.end;
    g->currentFrame = 10000;  // the marker off the pane
    Redraw();
    double step, first;
    TimelineRulerStep(g, &step, &first);
    EXPECT_EQ(step, c.step) << c.start << ".." << c.end;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      const double frame = first + c.ticks[i];
      if (frame < c.start) continue;
      const LONG x = PaneX(frame);
      // Ticks from the top: 5 pixels at the steps, 3 at the halves, 2 between.
      const LONG length = (i % 4 == 0) ? 5 : (i % 2 == 0) ? 3 : 2;
      EXPECT_EQ(Pixel(x, 4 + length - 1), 0x000000) << "tick " << i << " of " << c.start << ".." << c.end << " x " << x;
      EXPECT_EQ(Pixel(x, 4 + length), 0x707070) << "tick " << i << " of " << c.start << ".." << c.end << " x " << x;
      EXPECT_EQ(Pixel(x, 4 + BitmapHeight() / 2), 0x707070) << "its grid line";
    }
  }
}

TEST_F(TimelineDraw, RulerLabelsStandFarEnoughApartNotToOverlap) {
  struct Every {
    double majorPixels;
    LONG widest, every;
  } table[] = {{100, 40, 1}, {48, 40, 1}, {47.9, 40, 2}, {24, 40, 2}, {10, 40, 8}, {0.5, 40, 64}};
  for (const Every& e : table)
    EXPECT_EQ(TimelineRulerLabelEvery(e.majorPixels, e.widest), e.every) << e.majorPixels << " " << e.widest;
  // At the palette's own width, in frames and in timecode, over short and long spans: each
  // label ends the gap before the next begins, and those shown keep to every k-th step.
  OpenTimeline();
  const LONG savedUnits = TimeUnits;
  for (LONG units : {(LONG)TIME_UNITS_FRAMES, (LONG)TIME_UNITS_TIMECODE})
    for (auto [start, end] : std::vector<std::pair<double, double>>{{0, 29}, {0, 299}, {100, 400}, {0, 7199}}) {
      TimeUnits = units;
      g->startTime = start, g->endTime = end;
      Redraw();
      TimelineRulerLabel labels[6];
      const LONG n = TimelineRulerLabels(g, labels);
      ASSERT_GE(n, 1) << units << " " << start << ".." << end;
      for (LONG i = 0; i + 1 < n; ++i)
        EXPECT_LE(labels[i].x + labels[i].width + TIMELINE_RULER_LABEL_GAP, labels[i + 1].x)
            << labels[i].text << " runs into " << labels[i + 1].text << " (" << units << ", " << start << ".." << end << ")";
    }
  TimeUnits = savedUnits;
}

TEST_F(TimelineDraw, KeysSitAtTheirFramesAndASmallRangeIsCentredAtAPixelAUnit) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  KeyX(s, {{4, 20}, {12, 30}, {25, 24}});
  OpenTimeline();
  Highlight(&s->xPosition);
  g->currentFrame = 100;
  Redraw();
  // The values span 10 units in a pane much taller: one pixel a unit, centred.
  const double height = BitmapHeight() - 10;
  const double top = 30 + (height - 10) / 2;
  EXPECT_DOUBLE_EQ(g->vScale, 1.0);
  EXPECT_DOUBLE_EQ(g->top, top);
  const ULONG curve = timeline::InterfaceColour(21);
  for (auto [frame, value] : std::vector<std::pair<LONG, double>>{{4, 20}, {12, 30}, {25, 24}})
    EXPECT_TRUE(SquareAt(PaneX(frame), PaneY((top - value) + 5), curve)) << "key at " << frame;
  // A selected key turns the selection colour once the key pane's target is current.
  Click(KeyPane(), PaneX(12), PaneY((top - 30) + 5));
  EXPECT_TRUE(SquareAt(PaneX(12), PaneY((top - 30) + 5), timeline::InterfaceColour(11)));
  EXPECT_TRUE(SquareAt(PaneX(4), PaneY((top - 20) + 5), curve));
}

TEST_F(TimelineDraw, ARangeTallerThanThePaneFillsIt) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  KeyX(s, {{2, -300}, {20, 900}});
  OpenTimeline();
  Highlight(&s->xPosition);
  const double vScale = (BitmapHeight() - 10) / (900.0 - -300.0 + 1);
  EXPECT_DOUBLE_EQ(g->vScale, vScale);
  EXPECT_TRUE(SquareAt(PaneX(20), PaneY(5), timeline::InterfaceColour(21))) << "the top key at the top";
  EXPECT_TRUE(SquareAt(PaneX(2), PaneY(5 + 1200 * vScale), timeline::InterfaceColour(21)));
}

TEST_F(TimelineDraw, BezierHandlesShowBesideASelectedKeyAtAThirdOfTheirTangent) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  KeyX(s, {{2, 10}, {12, 40}, {24, 15}});
  for (Keypoint* k = timeline::FirstKey(&s->xPosition); k; k = timeline::NextKey(k)) k->kind = KEY_HERMITE;
  RecomputeChannel(&s->xPosition);
  OpenTimeline();
  Highlight(&s->xPosition);
  Keypoint* middle = FindChannelKey(&s->xPosition, 12);
  // Press the middle key: the key target shows its handles and those of its neighbours
  // facing it.
  Click(KeyPane(), PaneX(12), PaneY(GraphY(&s->xPosition, 40)));
  ASSERT_TRUE(timeline::KeyIsSelected(g, middle));
  const double ppf = Ppf();
  const double inX = FrameX(12) - middle->inFrames * ppf / 3, outX = FrameX(12) + middle->outFrames * ppf / 3;
  const double inY = GraphY(&s->xPosition, 40 - middle->inValue / 3), outY = GraphY(&s->xPosition, 40 + middle->outValue / 3);
  const LONG green = 0x00FF00;
  EXPECT_EQ(Pixel((LONG)std::floor(inX + 0.5) + 2, PaneY(inY)), green) << "in-handle";
  EXPECT_EQ(Pixel((LONG)std::floor(outX + 0.5) + 2, PaneY(outY)), green) << "out-handle";
  // The diamond's rows: 1, 3, 5, 3, 1 pixels.
  const LONG hx = (LONG)std::floor(outX + 0.5) + 2, hy = PaneY(outY);
  EXPECT_EQ(Pixel(hx - 2, hy), green);
  EXPECT_NE(Pixel(hx - 2, hy - 1), green);
  EXPECT_EQ(Pixel(hx - 1, hy - 1), green);
  EXPECT_EQ(Pixel(hx, hy - 2), green);
  // The first key shows its out-handle (its neighbour is selected), no in-handle.
  Keypoint* first = FindChannelKey(&s->xPosition, 2);
  bool firstOut = false, firstIn = false;
  for (LONG i = 0; i < g->pointCount; ++i)
    if (g->points[i].key == first) firstOut = g->points[i].flags & TL_POINT_OUT, firstIn = g->points[i].flags & TL_POINT_IN;
  EXPECT_TRUE(firstOut);
  EXPECT_FALSE(firstIn);
}

TEST_F(TimelineDraw, LinesBesideTheKeysAreFlatOrFollowTheLastSlope) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  g->currentFrame = 100;
  const ULONG curve = timeline::InterfaceColour(21);
  // One key: flat on both sides.
  KeyX(s, {{10, 20}});
  Highlight(&s->xPosition);
  const LONG y = PaneY(GraphY(&s->xPosition, 20));
  EXPECT_EQ(Pixel(PaneX(2), y), (LONG)curve);
  EXPECT_EQ(Pixel(PaneX(28), y), (LONG)curve);
  // Two linear keys with extrapolation: the line goes on rising after the last one.
  KeyX(s, {{4, 10}, {10, 20}});
  for (Keypoint* k = timeline::FirstKey(&s->xPosition); k; k = timeline::NextKey(k)) k->kind = KEY_LINEAR;
  s->xPosition.flags |= CHANNEL_EXTRAPOLATE;
  RecomputeChannel(&s->xPosition);
  Redraw();
  const double after = 20 + (16 - 10) * (20 - 10) / 6.0;  // at frame 16
  EXPECT_EQ(Pixel(PaneX(16), PaneY(GraphY(&s->xPosition, after))), (LONG)curve);
  EXPECT_EQ(Pixel(PaneX(1), PaneY(GraphY(&s->xPosition, 10))), (LONG)curve) << "flat before the first key";
  s->xPosition.flags &= ~CHANNEL_EXTRAPOLATE;
  Redraw();
  EXPECT_EQ(Pixel(PaneX(16), PaneY(GraphY(&s->xPosition, 20))), (LONG)curve) << "flat after without extrapolation";
  // Not keyframed: one flat line at the value, and a graph point of its own.
  s->xPosition.flags |= CHANNEL_STATIC;
  *s->xPosition.value = 17;
  Redraw();
  EXPECT_EQ(Pixel(PaneX(6), PaneY(GraphY(&s->xPosition, 17))), (LONG)curve);
  ASSERT_EQ(g->pointCount, 1);
  EXPECT_EQ(g->points[0].key, nullptr);
}

TEST_F(TimelineDraw, CurveColoursGoByTheOrderOfTheHighlightedChannels) {
  std::vector<Shape*> shapes;
  for (int i = 0; i < 4; ++i) shapes.push_back(ShapeOf(KeyedObject({0}, 0, 29)));
  OpenTimeline();
  std::vector<Channel*> channels;
  for (Shape* s : shapes) channels.push_back(&s->xPosition), channels.push_back(&s->yPosition);
  HighlightTimelineRowOnly(g, FindTimelineRow(g, channels[0]));
  for (Channel* c : channels) ASSERT_TRUE(AddTimelineHighlight(g, FindTimelineRow(g, c)));
  Redraw();
  const ULONG expected[8] = {timeline::InterfaceColour(21), 0xCCCCFF, 0x9999FF, 0xFFCCFF, 0xFF99FF, 0xFF66FF, 0xFFAAAA,
                             timeline::InterfaceColour(21)};
  // Rows come in tree order: the front object (made last) first.
  TimelineRow* rows[8];
  ASSERT_EQ(HighlightedTimelineRows(g, rows, 8), 8);
  for (LONG i = 0; i < 8; ++i) {
    ULONG drawn = 0;
    for (LONG p = 0; p < g->pointCount; ++p)
      if (g->points[p].channel == rows[i]->channel) drawn = g->points[p].colour;
    EXPECT_EQ(drawn, expected[i]) << "channel " << i;
  }
  // Colour components take red, green and blue when more than one is graphed.
  Shape* s = shapes[0];
  HighlightTimelineRowOnly(g, FindTimelineRow(g, &s->foreRed));
  Redraw();
  EXPECT_EQ(g->points[0].colour, timeline::InterfaceColour(21)) << "a single red channel";
  AddTimelineHighlight(g, FindTimelineRow(g, &s->foreGreen));
  AddTimelineHighlight(g, FindTimelineRow(g, &s->foreBlue));
  Redraw();
  std::vector<ULONG> colours;
  for (LONG p = 0; p < g->pointCount; ++p) colours.push_back(g->points[p].colour);
  EXPECT_EQ(colours, (std::vector<ULONG>{0xFF0000, 0x00FF00, 0x0000FF}));
}

TEST_F(TimelineDraw, TheOverviewDrawsBarsAndKeyLinesPerRow) {
  ObjectNode* o = KeyedObject({3, 9}, 2, 20);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  ViewMode(TL_VIEW_OVERVIEW);
  g->currentFrame = 100;
  const LONG keyRow = ShowRow(&s->xPosition), objectRow = ShowRow(o->channels);
  ASSERT_EQ(keyRow, ShowRow(&s->xPosition)) << "both rows on screen together";
  const LONG rh = g->rowHeight;
  // The bar: frames 2 to 21 (its end frame and one more), rowHeight - 5 high.
  const LONG barTop = objectRow * rh + 3, barMiddle = PaneY(barTop + (rh - 5) / 2);
  EXPECT_EQ(Pixel(PaneX(10), barMiddle), (LONG)timeline::InterfaceColour(12)) << "the body";
  EXPECT_EQ(Pixel(PaneX(10), PaneY(barTop)), (LONG)timeline::InterfaceColour(19)) << "its top edge";
  EXPECT_EQ(Pixel(PaneX(2), barMiddle), (LONG)timeline::InterfaceColour(19)) << "its left edge";
  EXPECT_EQ(Pixel(PaneX(21) + 3, barMiddle), (LONG)timeline::InterfaceColour(12)) << "the end handle past frame 21";
  EXPECT_EQ(Pixel(PaneX(2) - 3, barMiddle), (LONG)timeline::InterfaceColour(12)) << "the start handle";
  // The keys on their line, 8 pixels below the row's top.
  const LONG lineY = PaneY(keyRow * rh + 8);
  EXPECT_TRUE(SquareAt(PaneX(3), lineY, timeline::InterfaceColour(21)));
  EXPECT_TRUE(SquareAt(PaneX(9), lineY, timeline::InterfaceColour(21)));
  // The document's own bar can be lengthened but neither moved nor started later: only its
  // end has a handle.
  const LONG docTop = ShowRow(&doc->channels) * rh + 3;
  EXPECT_NE(Pixel(PaneX(0) - 3, PaneY(docTop + (rh - 5) / 2)), (LONG)timeline::InterfaceColour(12));
  EXPECT_EQ(Pixel(PaneX(30) + 3, PaneY(docTop + (rh - 5) / 2)), (LONG)timeline::InterfaceColour(12));
}

TEST_F(TimelineDraw, ListRowsShowTheStripsIconsBlendedOverTheirBands) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  ASSERT_NE(g->iconStrip, nullptr) << "Data/TimelineIcons.png was read";
  ExpandTimelineRow(g, FindTimelineRow(g, o->channels), 0);
  const LONG screen = ShowRow(o->channels);
  TimelineRowBoxes b;
  LayoutTimelineRow(g, FindTimelineRow(g, o->channels), screen, &b);
  const ULONG band = (screen & 1) ? g->colours.alternate : g->colours.background;
  auto blended = [&](LONG sx, LONG sy) {
    const UBYTE* p = g->iconStrip->base + (size_t)sy * g->iconStrip->rowBytes + (size_t)sx * 4;
    const ULONG a = p[0];
    auto mix = [a](ULONG d, ULONG i) { return (d * (255 - a) + i * a) / 255; };
    return (LONG)((mix((band >> 16) & 255, p[1]) << 16) | (mix((band >> 8) & 255, p[2]) << 8) | mix(band & 255, p[3]));
  };
  const LONG iconY = b.top + (g->rowHeight - 12) / 2;
  // The expander (expanded: 32,10 in the strip) and the enable box (on: 55,8).
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 0; x < 12; ++x) {
      ASSERT_EQ(ListPixel(b.expanderX + x, iconY + y), blended(32 + x, 10 + y)) << "expander " << x << "," << y;
      ASSERT_EQ(ListPixel(b.switchX + x, iconY + y), blended(55 + x, 8 + y)) << "enable box " << x << "," << y;
    }
  // A value row's keyframe toggle (on: 84,31, 17 x 10).
  const LONG keyScreen = ShowRow(&s->xPosition);
  LayoutTimelineRow(g, FindTimelineRow(g, &s->xPosition), keyScreen, &b);
  const ULONG keyBand = (keyScreen & 1) ? g->colours.alternate : g->colours.background;
  const LONG toggleY = b.top + (g->rowHeight - 10) / 2;
  const UBYTE* mid = g->iconStrip->base + (size_t)(31 + 5) * g->iconStrip->rowBytes + (size_t)(84 + 8) * 4;
  const ULONG a = mid[0];
  const LONG expect = (LONG)(((((keyBand >> 16) & 255) * (255 - a) + mid[1] * a) / 255) << 16 |
                             ((((keyBand >> 8) & 255) * (255 - a) + mid[2] * a) / 255) << 8 |
                             (((keyBand & 255) * (255 - a) + mid[3] * a) / 255));
  EXPECT_EQ(ListPixel(b.switchX + 8, toggleY + 5), expect);
}

TEST_F(TimelineDraw, HighlightedValueRowsShowTheirValueInTheRangesFormat) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  *s->xPosition.value = 12.345;
  *s->rotationChannel.value = 0.5;
  *s->drawModeChannel.value = 3;
  struct Case {
    Channel* channel;
    const char* text;
  } cases[] = {{&s->xPosition, "  (12.35)"},
               {&s->rotationChannel, "  (28.6\xC2\xB0)"},   // radians shown in degrees, with the unit
               {&s->drawModeChannel, "  (Subtractive)"}};  // an enumeration: item trunc(3 - 1 + 1)
  s->rotationChannel.range->unit = 0xB0;
  for (const Case& c : cases) {
    HighlightTimelineRowOnly(g, FindTimelineRow(g, c.channel));
    char text[64];
    EXPECT_STREQ(TimelineValueText(FindTimelineRow(g, c.channel), text), c.text);
  }
  s->rotationChannel.range->unit = 0;
  ClearTimelineHighlights(g);
  char text[64];
  EXPECT_STREQ(TimelineValueText(FindTimelineRow(g, &s->xPosition), text), "") << "only highlighted rows show it";
}
