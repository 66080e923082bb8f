// 3:2 pull-down and field conversion through the render dialog and job: footage whose every
// frame has a colour of its own is rendered to a lossless movie with fields, and each field
// of each frame written is traced back to the frame it came from; the cadence is read from
// the first frame written; the field operations themselves on small frames.
#include "render_scene.h"

using namespace rendertest;

namespace {

// Which footage frame each field of an output frame shows: rows 0, 2, ... (field 0) and rows
// 1, 3, ... (field 1); -1 when a field mixes frames or shows none.
struct Fields {
  LONG even, odd;
};

Fields FieldsOf(const Bytes& frame, LONG w, LONG h, LONG frames) {
  auto fieldFrame = [&](LONG parity) {
    LONG found = -2;
    for (LONG y = parity; y < h; y += 2)
      for (LONG x = 0; x < w; ++x) {
        const LONG k = FrameOfColour(frame.data() + ((size_t)y * w + x) * 4, frames);
        if (found == -2) found = k;
        else if (found != k) return (LONG)-1;
      }
    return found;
  };
  return {fieldFrame(0), fieldFrame(1)};
}

const char* const kModes[] = {"", "WWWSS", "WWSSW", "WSSWW", "SSWWW", "SWWWS"};

class PullDown : public RenderScene {
 protected:
  // Renders the footage to an FFV1 movie with the pull-down mode and field order; the fields
  // of every frame written.
  std::vector<Fields> RenderPullDown(LONG mode, LONG frames, LONG fieldOrder, QkClip** output = nullptr) {
    Document* d = ColourFootage(frames);
    if (!d) return {};
    const std::string file = P("pulldown" + std::to_string(mode) + "-" + std::to_string(frames) + ".avi");
    OutputTo(d, "Video for Windows", file, QK_CODEC_FFV1);
    d->outputSettings->fieldOrder = fieldOrder;
    d->outputSettings->pullDown = mode;
    Render(0);
    if (output) *output = d->outputSettings;
    std::vector<Fields> out;
    for (const Bytes& f : Decode(file)) out.push_back(FieldsOf(f, d->width, d->height, frames));
    return out;
  }
};

}  // namespace

TEST_F(PullDown, TwentyFourFramesBecomeThirtyWithTheCadenceOfEachModeFrameByFrame) {
  for (LONG mode = 1; mode <= 5; ++mode) {
    SCOPED_TRACE(kModes[mode]);
    QkClip* output = nullptr;
    const std::vector<Fields> written = RenderPullDown(mode, 24, QK_FIELDS_UPPER_FIRST, &output);
    ASSERT_FALSE(written.empty());
    // Read from the first frame written, the cycle is the mode's name.
    std::string cadence;
    for (const Fields& f : written) cadence += f.even == f.odd ? 'W' : 'S';
    std::string expected;
    while (expected.size() < cadence.size()) expected += kModes[mode];
    expected.resize(cadence.size());
    EXPECT_EQ(cadence, expected);
    // Field by field (the upper field first) the footage runs forward a frame at a time, each
    // frame held for two or three fields, none left out, from the first to the last.
    std::vector<LONG> order;
    for (const Fields& f : written) order.push_back(f.even), order.push_back(f.odd);
    // A cycle cut short after its first swap ends on the field it held, over the background.
    if (order.back() == -1) order.pop_back();
    EXPECT_EQ(order.front(), 0);
    LONG held = 1;
    for (size_t i = 1; i < order.size(); ++i) {
      ASSERT_GE(order[i], 0) << "field " << i << " shows one footage frame";
      ASSERT_TRUE(order[i] == order[i - 1] || order[i] == order[i - 1] + 1) << "field " << i;
      if (order[i] == order[i - 1]) {
        ++held;
      } else {
        if (order[i - 1] > 0) {
          EXPECT_TRUE(held == 2 || held == 3) << "frame " << order[i - 1] << " held " << held;
        }
        held = 1;
      }
    }
    EXPECT_EQ(order.back(), 23);
    // The output's frame count is what was written, not what was rendered.
    EXPECT_EQ(output->frameCount, (LONG)written.size());
    if (mode == 3) {
      EXPECT_EQ(written.size(), 30u);
      EXPECT_EQ(Probe(P("pulldown3-24.avi"), "nb_read_frames"), "30");
      EXPECT_EQ(Probe(P("pulldown3-24.avi"), "r_frame_rate"), "30/1") << "24 x 1.25";
    }
    velmotest::CloseEveryDocument();
  }
}

TEST_F(PullDown, ShortRangesEndTheirCycleAsThePhaseLeavesIt) {
  struct Row {
    LONG mode, frames;
    size_t written;
    const char* cadence;
    bool heldField;  // ends in phase 1: the field it holds, over the background colour
  } rows[] = {
      {3, 8, 10, "WSSWWWSSWW", false},
      {4, 8, 9, "SSWWWSSWW", false},  // the first frame only gives a field
      {4, 6, 7, "SSWWWSS", true},
      {1, 1, 1, "W", false},
      {2, 3, 4, "WWSS", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(kModes[r.mode]) + " over " + std::to_string(r.frames));
    const std::vector<Fields> written = RenderPullDown(r.mode, r.frames, QK_FIELDS_UPPER_FIRST);
    ASSERT_EQ(written.size(), r.written);
    std::string cadence;
    for (const Fields& f : written) cadence += f.even == f.odd ? 'W' : 'S';
    if (r.heldField) {
      // The last frame: the last footage frame's upper field over the background colour.
      EXPECT_EQ(written.back().even, r.frames - 1);
      EXPECT_EQ(written.back().odd, -1);
    }
    EXPECT_EQ(cadence, r.cadence);
    velmotest::CloseEveryDocument();
  }
}

TEST_F(PullDown, LowerFirstPutsTheEarlierFrameInTheLowerField) {
  const std::vector<Fields> written = RenderPullDown(3, 8, QK_FIELDS_LOWER_FIRST);
  ASSERT_EQ(written.size(), 10u);
  // W S S W W: the mixed frames take their lower field (the first shown) from the earlier frame.
  EXPECT_EQ(written[1].odd, 0);
  EXPECT_EQ(written[1].even, 1);
  EXPECT_EQ(written[2].odd, 1);
  EXPECT_EQ(written[2].even, 2);
  EXPECT_EQ(written[3].odd, 2);
  EXPECT_EQ(written[3].even, 2);
}

// ---------------------------------------------------------------------------------------
// Field conversion

namespace {

// A frame of h rows whose row y is filled with the value 10 (y + 1) in every byte.
QkBitmap* Rows(LONG h, LONG w = 3) {
  QkBitmap* b = AllocBitmapQk(w, h, 32);
  for (LONG y = 0; y < h; ++y) memset(b->base + (size_t)y * b->rowBytes, 10 * (y + 1), (size_t)w * 4);
  return b;
}
std::vector<int> RowValues(const QkBitmap* b) {
  std::vector<int> v;
  for (LONG y = 0; y < b->height; ++y) v.push_back(b->base[(size_t)y * b->rowBytes]);
  return v;
}

}  // namespace

TEST(Fields, LineInterpolationAndSwappingAsTheOperationsDefineThem) {
  struct Row {
    const char* what;
    void (*op)(QkBitmap*);
    LONG height;
    std::vector<int> after;
  } rows[] = {
      // Odd lines: the average of their neighbours, a last odd line the line above.
      {"odd, 5 lines", InterpolateOddLines, 5, {10, 20, 30, 40, 50}},
      {"odd, 4 lines", InterpolateOddLines, 4, {10, 20, 30, 30}},
      {"odd, 2 lines", InterpolateOddLines, 2, {10, 10}},
      {"odd, 1 line", InterpolateOddLines, 1, {10}},
      // Even lines: line 0 from line 1, then the averages, a last even line the line above.
      {"even, 5 lines", InterpolateEvenLines, 5, {20, 20, 30, 40, 40}},
      {"even, 4 lines", InterpolateEvenLines, 4, {20, 20, 30, 40}},
      {"even, 1 line: unchanged", InterpolateEvenLines, 1, {10}},
      {"pairs, 5 lines", SwapLinePairs, 5, {20, 10, 40, 30, 50}},
      {"pairs, 1 line", SwapLinePairs, 1, {10}},
  };
  for (const Row& r : rows) {
    QkBitmap* b = Rows(r.height);
    if (r.height == 5 && r.op == InterpolateOddLines) {
      // Values that show the average is (a + b) >> 1: rows 1 and 3 between 11/30 and 30/51.
      memset(b->base, 11, 12);
      memset(b->base + 4 * b->rowBytes, 51, 12);
      r.op(b);
      EXPECT_EQ(RowValues(b), (std::vector<int>{11, 20, 30, 40, 51})) << r.what;
    } else {
      r.op(b);
      EXPECT_EQ(RowValues(b), r.after) << r.what;
    }
    FreeBitmapQk(b);
  }
}

TEST(Fields, StoreRestoreAndSwapMoveOneFieldThroughTheBuffer) {
  QkBitmap* frame = Rows(5);
  QkBitmap* buffer = AllocBitmapQk(3, 2, 32);
  StoreField(frame, buffer, 1);
  EXPECT_EQ(RowValues(buffer), (std::vector<int>{20, 40}));
  StoreField(frame, buffer, 0);  // three lines of field 0, two buffer lines: the first two
  EXPECT_EQ(RowValues(buffer), (std::vector<int>{10, 30}));
  QkBitmap* other = Rows(5);
  for (LONG y = 0; y < 5; ++y) memset(other->base + (size_t)y * other->rowBytes, 100 + y, 12);
  SwapField(other, buffer, 0);
  EXPECT_EQ(RowValues(other), (std::vector<int>{10, 101, 30, 103, 104}));
  EXPECT_EQ(RowValues(buffer), (std::vector<int>{100, 102}));
  RestoreField(frame, buffer, 1);
  EXPECT_EQ(RowValues(frame), (std::vector<int>{10, 100, 30, 102, 50}));
  for (QkBitmap* b : {frame, buffer, other}) FreeBitmapQk(b);
}

TEST_F(PullDown, OutputFieldsAreConvertedFromTheFootagesOrder) {
  // Footage rows: even rows one colour, odd rows another, as a frame with fields looks.
  struct Row {
    LONG footage, output;
    const char* expect;  // what rows 0, 1, 2, 3 hold: a the even colour, b the odd, m their mean
  } rows[] = {
      {QK_FIELDS_UPPER_FIRST, QK_FIELDS_NONE, "aaaa"},  // odd lines interpolated (last one copied)
      {QK_FIELDS_LOWER_FIRST, QK_FIELDS_NONE, "bbbb"},
      {QK_FIELDS_UPPER_FIRST, QK_FIELDS_LOWER_FIRST, "baba"},
      {QK_FIELDS_LOWER_FIRST, QK_FIELDS_UPPER_FIRST, "baba"},
      {QK_FIELDS_UPPER_FIRST, QK_FIELDS_UPPER_FIRST, "abab"},
      {QK_FIELDS_NONE, QK_FIELDS_NONE, "abab"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.footage) + " -> " + std::to_string(r.output));
    Document* d = ColourFootage(1, 8, 4, r.footage);
    ASSERT_NE(d, nullptr);
    // The picture of the footage itself has the two fields in it: paint the odd rows.
    const std::string file = P("fields" + std::to_string(r.footage) + std::to_string(r.output) + ".avi");
    OutputTo(d, "Video for Windows", file, QK_CODEC_FFV1);
    d->outputSettings->fieldOrder = r.output;
    d->outputSettings->pullDown = 0;
    // The still's rows as two fields: odd rows of frame 1's colour.
    QkBitmap* b = AllocBitmapQk(8, 4, 32);
    UBYTE c[2][3];
    FrameColour(0, &c[0][0], &c[0][1], &c[0][2]);
    FrameColour(1, &c[1][0], &c[1][1], &c[1][2]);
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 8; ++x) {
        UBYTE* p = b->base + (size_t)y * b->rowBytes + x * 4;
        p[0] = 255, p[1] = c[y & 1][0], p[2] = c[y & 1][1], p[3] = c[y & 1][2];
      }
    QkTime t{0, 24}, one{1, 24};
    ASSERT_TRUE(ModifyFrameQk(d->clip, b, &t, &one));
    FreeBitmapQk(b);
    d->flags |= DOC_EDITED_FRAMES;
    d->currentFrameBuffer->backgroundTime = -1;
    Render(0);
    const std::vector<Bytes> out = Decode(file);
    ASSERT_EQ(out.size(), 1u);
    std::string got;
    for (LONG y = 0; y < 4; ++y) {
      const UBYTE* p = out[0].data() + (size_t)y * 8 * 4;
      got += p[1] == c[0][0] ? 'a' : p[1] == c[1][0] ? 'b' : p[1] == (UBYTE)((c[0][0] + c[1][0]) >> 1) ? 'm' : '?';
    }
    EXPECT_EQ(got, r.expect);
    velmotest::CloseEveryDocument();
  }
}
