// The kernel dispatcher's span loops against the per-pixel kernels, byte for byte, through
// PaintMaskedRect, on every instruction set the loops are built for.
#include <cstring>
#include <random>
#include <sstream>

#include "engine/masks.h"
#include "engine/spans.h"
#include "kernel_fixture.h"
#include "qk_drive.h"
#include "qk_private_base.h"

using namespace kerneltest;

namespace {

// Paint, Additive and the per-channel modes, which have span loops; Tint and Gray, which
// have none, ride along to show the plain loop still answers for them.
const LONG kRows[] = {1, 2, 3, 4, 5, 8, 12, 18, 19, 20, 23, 25, 28, 29, 30, 31, 32, 33, 6, 15};

struct PaintState {
  double r, g, b, opacity, strength;
};

class Spans : public KernelCanvas {
 protected:
  void TearDown() override {
    UseSpanTarget(-1);
    KernelCanvas::TearDown();
  }

  // Old pixels row by row: all opaque, alpha from {0, 255, any}, or any alpha 1..254; the
  // frame holds other bytes, so a pixel wrongly written or wrongly left shows.
  void MakeScene(std::mt19937& rng, LONG w, LONG h) {
    Make(w, h);
    std::uniform_int_distribution<int> byte(0, 255);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const int any = byte(rng), pick = byte(rng) % 3;
        const int a = y % 3 == 0 ? 255 : y % 3 == 1 ? (pick == 0 ? 0 : pick == 1 ? 255 : any) : 1 + any % 254;
        backup->Set(x, y, {(UBYTE)a, (UBYTE)byte(rng), (UBYTE)byte(rng), (UBYTE)byte(rng)});
        frame->Set(x, y, {(UBYTE)byte(rng), (UBYTE)byte(rng), (UBYTE)byte(rng), (UBYTE)byte(rng)});
      }
  }

  // Runs of 0, of 255 and of any byte, long enough to make whole vectors of each.
  void ExpectPaintingAndClearing(LONG w, LONG h, LONG left, LONG top, LONG width, LONG height, bool zeroStretches);
  static std::vector<UBYTE> MakeMask(std::mt19937& rng, size_t n) {
    std::vector<UBYTE> mask(n);
    std::uniform_int_distribution<int> byte(0, 255), run(1, 40);
    for (size_t i = 0; i < n;) {
      const int kind = byte(rng) % 3;
      for (int k = run(rng); k > 0 && i < n; --k, ++i) mask[i] = kind == 0 ? 0 : kind == 1 ? 255 : (UBYTE)byte(rng);
    }
    return mask;
  }

  void Install(LONG row, const PaintState& s) {
    ForegroundColor = {s.r, s.g, s.b, 1.0};
    PaintOpacity = s.opacity;
    DrawModeStrength = s.strength;
    CurrentDrawMode = row;
    PickDrawModeKernel();
  }

  // The kernel over every masked pixel of the rectangle, as a painter calling it would.
  std::vector<UBYTE> Reference(LONG left, LONG top, LONG width, LONG height, const UBYTE* mask, LONG maskRowBytes) {
    const std::vector<UBYTE> before = frame->bytes;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) {
        const UBYTE m = mask[y * maskRowBytes + x];
        if (!m) continue;
        PaintContext ctx{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, m / 255.0, DrawModeStrength};
        EffectivePixelKernel(left + x, top + y, &ctx);
      }
    std::vector<UBYTE> expected = frame->bytes;
    frame->bytes = before;
    return expected;
  }

  // The dispatcher against the reference; the first pixel that differs, described.
  std::string Compare(LONG left, LONG top, LONG width, LONG height, const UBYTE* mask, LONG maskRowBytes) {
    const std::vector<UBYTE> expected = Reference(left, top, width, height, mask, maskRowBytes);
    PaintMaskedRect(left, top, width, height, mask, maskRowBytes);
    if (frame->bytes == expected) return "";
    for (size_t i = 0; i < expected.size(); i += 4)
      if (std::memcmp(&expected[i], &frame->bytes[i], 4) != 0) {
        const LONG x = (LONG)(i / 4) % frame->bm.width, y = (LONG)(i / 4) / frame->bm.width;
        const bool inside = x >= left && y >= top && x < left + width && y < top + height;
        std::ostringstream out;
        const Px o = backup->Get(x, y);
        out << "pixel " << x << "," << y << " mask " << (inside ? (int)mask[(y - top) * maskRowBytes + x - left] : -1)
            << " old " << (int)o[0] << " " << (int)o[1] << " " << (int)o[2] << " " << (int)o[3] << ": kernel";
        for (int k = 0; k < 4; ++k) out << " " << (int)expected[i + k];
        out << ", dispatcher";
        for (int k = 0; k < 4; ++k) out << " " << (int)frame->bytes[i + k];
        return out.str();
      }
    return "";
  }
};

// Random colours and byte colours, full and partial opacity, strengths at the ends and
// between; rectangles at odd offsets and of odd widths, so every vector width meets a tail.
TEST_F(Spans, EverySpanModeMatchesTheKernelOnEveryTarget) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const PaintState states[] = {
      {unit(rng), unit(rng), unit(rng), 1.0, unit(rng)},
      {51 / 255.0, 204 / 255.0, 1.0, 1.0, 1.0},
      {0.5, 0.0, 1.0, 0.5, 0.5},
      {unit(rng), unit(rng), unit(rng), unit(rng), unit(rng)},
      {1.0, 1.0, 1.0, 1.0, 0.0},
      {0.85, 0.4, 0.15, 0.003, 0.25},
  };
  struct Rect {
    LONG left, top, width, height;
  };
  const Rect rects[] = {{0, 0, 71, 30}, {3, 2, 53, 17}, {70, 0, 1, 30}, {5, 7, 19, 4}, {1, 1, 33, 9}};
  const int targets = SpanTargetCount();
  ASSERT_GE(targets, 1);
  for (int t = -1; t < targets; ++t) {
    UseSpanTarget(t);
    SCOPED_TRACE(SpanTargetName(t));
    for (const PaintState& s : states)
      for (LONG row : kRows) {
        SCOPED_TRACE(testing::Message() << DrawModeName(row) << " paint " << s.r << "," << s.g << "," << s.b
                                        << " opacity " << s.opacity << " strength " << s.strength);
        MakeScene(rng, 71, 30);
        const std::vector<UBYTE> mask = MakeMask(rng, 71 * 30);
        for (const Rect& r : rects) {
          Install(row, s);
          const std::string diff = Compare(r.left, r.top, r.width, r.height, mask.data(), 71);
          ASSERT_EQ(diff, "") << "rect " << r.left << "," << r.top << " " << r.width << "x" << r.height;
        }
      }
  }
}

// Every mask byte against every old byte, over opaque pixels and over each alpha, with
// values that land exactly on the writers' rounding edges (0.5, byte colours, strength 1).
TEST_F(Spans, EveryCoverageAndOldByteMatchesTheKernel) {
  const PaintState states[] = {{0.5, 128 / 255.0, 1.0, 1.0, 1.0}, {0.2, 0.6, 0.0, 0.5, 0.5}};
  Make(256, 256);
  std::vector<UBYTE> mask(256 * 256);
  for (LONG y = 0; y < 256; ++y)
    for (LONG x = 0; x < 256; ++x) mask[y * 256 + x] = (UBYTE)x;
  for (bool opaque : {true, false}) {
    for (LONG y = 0; y < 256; ++y)
      for (LONG x = 0; x < 256; ++x) {
        const UBYTE a = opaque ? 255 : (UBYTE)((x * 7 + y * 13) & 255);
        backup->Set(x, y, {a, (UBYTE)y, (UBYTE)(255 - y), (UBYTE)((y * 37) & 255)});
      }
    frame->bytes = backup->bytes;
    for (const PaintState& s : states)
      for (LONG row : {1, 2, 18, 20, 31, 33}) {
        SCOPED_TRACE(testing::Message() << DrawModeName(row) << (opaque ? " opaque" : " any alpha") << " paint "
                                        << s.r << " opacity " << s.opacity);
        Install(row, s);
        ASSERT_EQ(Compare(0, 0, 256, 256, mask.data(), 256), "");
      }
  }
}

// What the span loops bypass for: rendered fields skip their lines in the span loops too;
// a selection mask and a single-channel view go to the kernel.
TEST_F(Spans, FieldsSelectionAndChannelModesMatchTheKernel) {
  std::mt19937 rng(7);
  MakeScene(rng, 40, 21);
  const std::vector<UBYTE> mask = MakeMask(rng, 40 * 21);
  const PaintState s{0.3, 0.75, 0.55, 0.8, 0.65};
  for (ULONG parity : {0u, 1u}) {
    doc->flags = DOC_RENDERING_FIELDS;
    FieldParity = parity;
    for (LONG row : {1, 2, 18}) {
      SCOPED_TRACE(testing::Message() << DrawModeName(row) << " fields, parity " << parity);
      Install(row, s);
      ASSERT_EQ(Compare(0, 0, 40, 21, mask.data(), 40), "");
    }
  }
  doc->flags = 0;
  std::vector<UBYTE> selection(40 * 21);
  for (size_t i = 0; i < selection.size(); ++i) selection[i] = (UBYTE)(i * 29);
  QkBitmap selectionBitmap{};
  selectionBitmap.width = 40, selectionBitmap.height = 21, selectionBitmap.depth = 8;
  selectionBitmap.rowBytes = 40, selectionBitmap.bytesPerPixel = 1, selectionBitmap.base = selection.data();
  SelectionMask entry{};
  entry.width = 40, entry.height = 21, entry.flags = SELECTION_MASK_ACTIVE, entry.mask = &selectionBitmap;
  doc->activeMask = &entry;
  for (LONG row : {1, 2, 18}) {
    SCOPED_TRACE(testing::Message() << DrawModeName(row) << " selection");
    Install(row, s);
    ASSERT_EQ(Compare(0, 0, 40, 21, mask.data(), 40), "");
  }
  doc->activeMask = nullptr;
  for (LONG mode : {CHANNEL_RGB, CHANNEL_RED, CHANNEL_ALPHA}) {
    ChannelMode = mode;
    for (LONG row : {1, 2, 18}) {
      SCOPED_TRACE(testing::Message() << DrawModeName(row) << " channel mode " << mode);
      Install(row, s);
      ASSERT_EQ(Compare(0, 0, 40, 21, mask.data(), 40), "");
    }
  }
}

// Byte colours over opaque pixels never fall near a rounding edge: the span loop decides
// every pixel itself, on every target, and its bytes are the kernel's.
TEST_F(Spans, PaintOfAByteColourOverOpaquePixelsNeedsNoKernel) {
  std::mt19937 rng(3);
  MakeScene(rng, 67, 3);
  for (LONG x = 0; x < 67; ++x) backup->Set(x, 0, {255, (UBYTE)(x * 3), (UBYTE)(x * 5), (UBYTE)(255 - x)});
  std::vector<UBYTE> mask(67);
  for (LONG x = 0; x < 67; ++x) mask[x] = (UBYTE)(x * 4 + 1);
  Install(1, {10 / 255.0, 130 / 255.0, 250 / 255.0, 1.0, 1.0});
  const std::vector<UBYTE> expected = Reference(0, 0, 67, 1, mask.data(), 67);
  SpanSetup setup{};
  setup.kind = SPAN_PAINT;
  setup.coverageScale = (float)(1.0 / 255.0);
  setup.value[0] = 10, setup.value[1] = 130, setup.value[2] = 250;
  for (int t = -1; t < SpanTargetCount(); ++t) {
    UseSpanTarget(t);
    SCOPED_TRACE(SpanTargetName(t));
    frame->bytes = backup->bytes;
    int undecided = 0;
    PaintSpanRow(setup, mask.data(), backup->bytes.data(), frame->bytes.data(), 67,
                 [](void* data, LONG) { ++*static_cast<int*>(data); }, &undecided);
    EXPECT_EQ(undecided, 0);
    for (size_t i = 0; i < 67 * 4; ++i) ASSERT_EQ(frame->bytes[i], expected[i]) << "pixel " << i / 4;
  }
}

// A composed stroke's coverage is cleared by the parts that paint its rows where the span
// loops run, after the fork where a kernel runs per pixel (a selection): either way the frame
// is what painting alone gives, every mask byte of the rectangle is 0 and the bytes beside
// it are kept, for every part count.
// The wide rectangle's mask has a long stretch of zeros (a stroke's coverage away from it).
TEST_F(Spans, PaintingAndClearingGivesThePaintingsPixelsAndAClearedRectangle) {
  struct Geometry {
    LONG w, h, left, top, width, height;
    bool zeroStretches;
  };
  for (const Geometry& g : {Geometry{71, 30, 3, 2, 53, 25, false}, Geometry{300, 12, 5, 1, 4 * 64 + 5, 10, true}}) {
    SCOPED_TRACE(g.width);
    ExpectPaintingAndClearing(g.w, g.h, g.left, g.top, g.width, g.height, g.zeroStretches);
  }
}

void Spans::ExpectPaintingAndClearing(LONG w, LONG h, LONG left, LONG top, LONG width, LONG height, bool zeroStretches) {
  std::mt19937 rng(424242);
  std::vector<UBYTE> selection((size_t)w * h, 200);
  QkBitmap selectionBitmap{};
  selectionBitmap.width = w, selectionBitmap.height = h, selectionBitmap.depth = 8;
  selectionBitmap.rowBytes = w, selectionBitmap.bytesPerPixel = 1, selectionBitmap.base = selection.data();
  SelectionMask entry{};
  entry.width = w, entry.height = h, entry.flags = SELECTION_MASK_ACTIVE, entry.mask = &selectionBitmap;
  QkSetForkWorkPerPartQk(1);
  for (bool selected : {false, true}) {
    for (LONG parts : {1, 3, 7}) {
      SCOPED_TRACE(testing::Message() << (selected ? "selection, " : "spans, ") << parts << " parts");
      QkSetProcessorUseOverrideQk(parts);
      doc->activeMask = selected ? &entry : nullptr;
      MakeScene(rng, w, h);
      const std::vector<UBYTE> scene = frame->bytes;
      std::vector<UBYTE> mask = MakeMask(rng, (size_t)w * h);
      if (zeroStretches)  // the rectangle's second stretch of 64 and a few bytes each side
        for (size_t i = 0; i < mask.size(); ++i)
          if (const LONG x = (LONG)(i % (size_t)w); x >= left + 60 && x < left + 132) mask[i] = 0;
      const UBYTE* first = mask.data() + (size_t)top * w + left;
      Install(2, {0.85, 0.4, 0.15, 0.6, 0.7});
      PaintMaskedRect(left, top, width, height, first, w);
      const std::vector<UBYTE> painted = frame->bytes;
      frame->bytes = scene;
      std::vector<UBYTE> cleared = mask;
      PaintAndClearMaskedRect(left, top, width, height, cleared.data() + (size_t)top * w + left, w);
      EXPECT_EQ(frame->bytes, painted);
      for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
          const bool inside = x >= left && x < left + width && y >= top && y < top + height;
          ASSERT_EQ(cleared[(size_t)y * w + x], inside ? 0 : mask[(size_t)y * w + x]) << x << "," << y;
        }
    }
  }
  doc->activeMask = nullptr;
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
}

}  // namespace
