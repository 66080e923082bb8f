// Channel-mode accessors: what each set reads and which bytes its writers change, the view
// mode listener, and the HSV conversions.
#include <cmath>

#include "core/changes.h"
#include "engine/masks.h"
#include "kernel_fixture.h"
#include "view/view.h"
#include "document/document_services.h"
#include "engine/engine_services.h"

using namespace kerneltest;

// Picks a set of channel accessors through the two globals, then checks exact bytes. The backup
// supplies the old pixel that a writer blends with and the frame receives the result, so tests
// give the two different contents to tell a blended byte from one left alone.
class ChannelModes : public KernelCanvas {
 protected:
  // Both globals are set before InstallChannelAccessors because the set is picked from them at
  // that moment. Changing ChannelMode alone afterwards would leave the earlier accessors in place.
  void Use(LONG mode, LONG preserve = 0) {
    ChannelMode = mode;
    PreserveTransparency = preserve;
    InstallChannelAccessors();
  }
};

namespace {

// Px lists alpha first, then red, green and blue. The bytes are multiples of 51, a fifth of 255,
// so the fractions are exact: 204 / 255 = 0.8.
const Px kOld{102, 204, 102, 51};  // alpha 0.4, colour 0.8, 0.4, 0.2
const Px kJunk{1, 2, 3, 4};        // what the frame held before: shows which bytes are written

// The three expected pixels belong to PixelWrite, PixelBlendWrite and PixelWriteWithAlpha, in that
// order. They differ only in the RGBA rows without preserve; elsewhere the writers agree and the
// extra alpha of 0.3 has no effect.
struct WriteCase {
  LONG mode, preserve;
  Px write, blend, withAlpha;
};

// New colour (0.2, 0.6, 1.0), new alpha 0.3, coverage 0.6, opacity 1.
// RGBA: u = 0.4 * 0.4 = 0.16, a' = 0.76 -> alpha trunc(193.8 + 0.5); colour (0.6 n + 0.16 o) / 0.76:
//   R 0.248 / 0.76 = 0.326316 -> trunc(83.21 + 0.5), G 0.424 / 0.76 = 0.557895 -> 142.26,
//   B 0.632 / 0.76 = 0.831579 -> 212.05; with alpha: 0.4 * 0.4 + 0.6 * 0.3 = 0.34 -> 86.7 + 0.5.
// Others: 0.6 n + 0.4 o: R 0.44 -> 112.2, G 0.52 -> 132.6, B 0.68 -> 173.4 (each + 0.5).
// Alpha: v = 0.6, 0.6 * 0.6 + 0.4 * 0.4 = 0.52 -> 133; inverted v 0.4: 0.24 + 0.16 -> 102.5.
const WriteCase kWrites[] = {
    {CHANNEL_RGBA, 0, {194, 83, 142, 212}, {102, 83, 142, 212}, {87, 83, 142, 212}},
    {CHANNEL_RGBA, 1, {1, 112, 133, 173}, {1, 112, 133, 173}, {1, 112, 133, 173}},
    {CHANNEL_RGB, 0, {1, 112, 133, 173}, {1, 112, 133, 173}, {1, 112, 133, 173}},
    {CHANNEL_RED, 0, {1, 112, 3, 4}, {1, 112, 3, 4}, {1, 112, 3, 4}},
    {CHANNEL_GREEN, 0, {1, 2, 133, 4}, {1, 2, 133, 4}, {1, 2, 133, 4}},
    {CHANNEL_BLUE, 0, {1, 2, 3, 173}, {1, 2, 3, 173}, {1, 2, 3, 173}},
    {CHANNEL_ALPHA, 0, {133, 2, 3, 4}, {133, 2, 3, 4}, {133, 2, 3, 4}},
    {CHANNEL_INVERTED_ALPHA, 0, {102, 2, 3, 4}, {102, 2, 3, 4}, {102, 2, 3, 4}},
    {99, 0, {194, 83, 142, 212}, {102, 83, 142, 212}, {87, 83, 142, 212}},  // unknown: RGBA
};

}  // namespace

TEST_F(ChannelModes, EachSetWritesItsOwnBytes) {
  for (const WriteCase& w : kWrites) {
    SCOPED_TRACE(testing::Message() << "mode " << w.mode << " preserve " << w.preserve);
    Use(w.mode, w.preserve);
    // Both pixels are reset for each writer, so no result feeds the next one. A 1, 2, 3 or 4 that
    // survives in the frame marks a byte the writer left alone.
    for (int which = 0; which < 3; ++which) {
      backup->Set(1, 1, kOld);
      frame->Set(1, 1, kJunk);
      if (which == 0) PixelWrite(1, 1, 0.2, 0.6, 1.0, 0.6);
      if (which == 1) PixelBlendWrite(1, 1, 0.2, 0.6, 1.0, 0.6);
      if (which == 2) PixelWriteWithAlpha(1, 1, 0.2, 0.6, 1.0, 0.3, 0.6);
      EXPECT_EQ(frame->Get(1, 1), which == 0 ? w.write : which == 1 ? w.blend : w.withAlpha) << "writer " << which;
    }
  }
}

// Only RGBA reports the stored alpha; the other sets report 1. A single-colour set returns zero
// for the other two colours, and the alpha sets return one grey value in all three: 102 gives 0.4,
// or 1 - 0.4 = 0.6 inverted.
TEST_F(ChannelModes, EachSetReadsItsChannels) {
  struct ReadCase {
    LONG mode;
    double r, g, b, a;
  };
  const ReadCase cases[] = {
      {CHANNEL_RGBA, 0.8, 0.4, 0.2, 0.4},  {CHANNEL_RGB, 0.8, 0.4, 0.2, 1.0}, {CHANNEL_RED, 0.8, 0, 0, 1.0},
      {CHANNEL_GREEN, 0, 0.4, 0, 1.0},     {CHANNEL_BLUE, 0, 0, 0.2, 1.0},    {CHANNEL_ALPHA, 0.4, 0.4, 0.4, 1.0},
      {CHANNEL_INVERTED_ALPHA, 0.6, 0.6, 0.6, 1.0},
  };
  // The readers take their bitmap as an argument, so only the frame needs the test pixel here.
  frame->Set(3, 2, kOld);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.mode);
    Use(c.mode);
    double r, g, b, a;
    PixelReadDouble(&frame->bm, 3, 2, &r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(r, c.r);
    EXPECT_DOUBLE_EQ(g, c.g);
    EXPECT_DOUBLE_EQ(b, c.b);
    EXPECT_DOUBLE_EQ(a, c.a);
    UWORD v[4];
    PixelRead16(&frame->bm, 3, 2, v);  // byte x 257
    // The rounding loses nothing, since 65535 / 255 = 257: the byte 204 reads as 204 * 257 =
    // 52428, which is also 0.8 * 65535.
    EXPECT_EQ(v[0], (UWORD)std::lround(c.r * 65535));
    EXPECT_EQ(v[1], (UWORD)std::lround(c.g * 65535));
    EXPECT_EQ(v[2], (UWORD)std::lround(c.b * 65535));
    EXPECT_EQ(v[3], (UWORD)std::lround(c.a * 65535));
  }
}

TEST_F(ChannelModes, RgbaEdges) {
  Use(CHANNEL_RGBA);
  backup->Set(0, 0, {40, 10, 200, 30});
  // Full coverage gives the old pixel the weight (40 / 255) * (1 - 1) = 0, so neither its alpha
  // nor its colour shows.
  PixelWrite(0, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(0, 0), (Px{255, 255, 255, 255}));
  // Half over transparent: a' = 0.5 -> trunc(127.5 + 0.5); colour 0.5 / 0.5 = 1.
  backup->Set(1, 0, {0, 9, 9, 9});
  // The old 9s drop out because their weight includes the old alpha, which is 0. Dividing by a'
  // then restores full white instead of leaving it at half strength.
  PixelWrite(1, 0, 1, 1, 1, 0.5);
  EXPECT_EQ(frame->Get(1, 0), (Px{128, 255, 255, 255}));
  // Blend leaves a transparent pixel untouched.
  frame->Set(2, 0, kJunk);
  backup->Set(2, 0, {0, 9, 9, 9});
  PixelBlendWrite(2, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(2, 0), kJunk);
  // Preserve Transparency keeps alpha and paints a transparent pixel's colour.
  Use(CHANNEL_RGBA, 1);
  // Alpha is 0 in both bitmaps, so the zero in the result shows that painting at full coverage did
  // not raise it.
  frame->Set(3, 0, {0, 9, 9, 9});
  backup->Set(3, 0, {0, 9, 9, 9});
  PixelWrite(3, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(3, 0), (Px{0, 255, 255, 255}));
}

TEST_F(ChannelModes, RedModePaintsRedOnlyAndAlphaModePaintsAlpha) {
  Use(CHANNEL_RED);
  backup->Set(0, 0, {255, 200, 100, 50});
  frame->Set(0, 0, {255, 200, 100, 50});
  // The blue of 1 passed in is dropped. Red moves a quarter of the way from 200 to 0, and the
  // other three bytes stay as the frame had them.
  PixelWrite(0, 0, 0, 0, 1, 0.25);  // red 0.75 * 200/255 -> trunc(150 + 0.5)
  EXPECT_EQ(frame->Get(0, 0), (Px{255, 150, 100, 50}));
  Use(CHANNEL_ALPHA);
  backup->Set(1, 0, {10, 1, 2, 3});
  frame->Set(1, 0, {10, 1, 2, 3});
  // White stands for the value 1 here, so full coverage takes alpha from 10 to 255 while the
  // colour bytes 1, 2, 3 stay.
  PixelWrite(1, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(1, 0), (Px{255, 1, 2, 3}));
}

TEST_F(ChannelModes, OpacityScalesCoverageAndZeroWritesNothing) {
  Use(CHANNEL_RGB);
  backup->Set(0, 0, {255, 0, 0, 0});
  frame->Set(0, 0, kJunk);
  // With opacity 0 the junk must survive whole. A writer that blended at coverage 0 would copy the
  // backup's black over it instead.
  PaintOpacity = 0.0;
  PixelWrite(0, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(0, 0), kJunk);
  PaintOpacity = 0.4;  // c 0.4 * 0.5 = 0.2 -> trunc(51 + 0.5)
  PixelWrite(0, 0, 1, 1, 1, 0.5);
  EXPECT_EQ(frame->Get(0, 0), (Px{1, 51, 51, 51}));
  // EffectiveCoverage gives the same product the writer used, 0.4 * 0.5, here with no selection
  // mask set by the test.
  EXPECT_DOUBLE_EQ(EffectiveCoverage(doc.get(), 0, 0, 0.5), 0.2);
}

// The valid coordinates run from 0 to 4, so -1 and 5 are the nearest values outside on either
// side. The scan of all 25 pixels also catches a write that lands in a neighbouring row.
TEST_F(ChannelModes, WritersIgnorePixelsOutsideTheFrameAndMissingBitmaps) {
  Use(CHANNEL_RGBA);
  PixelWrite(-1, 0, 1, 1, 1, 1.0);
  PixelWrite(5, 4, 1, 1, 1, 1.0);
  PixelWriteWithAlpha(0, 5, 1, 1, 1, 1, 1.0);
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 5; ++x) EXPECT_EQ(frame->Get(x, y), (Px{0, 0, 0, 0}));
  // From here the pixel itself is valid and only the bitmaps are out of reach: first no backup to
  // blend with, then no current document at all. Both calls must return without touching the
  // frame.
  doc->backupFrame = nullptr;
  PixelWrite(0, 0, 1, 1, 1, 1.0);
  CurrentDocument = nullptr;
  PixelBlendWrite(0, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(0, 0), (Px{0, 0, 0, 0}));
}

TEST_F(ChannelModes, ViewModeSelectsTheChannelMode) {
  // InstallViewServices changes global call tables, so both are copied first and put back at the
  // end, or later tests would run with the view's functions.
  const EngineServiceCalls savedServices = EngineServices;
  const DocumentServiceCalls savedDocumentServices = DocumentServices;
  InstallViewServices();  // the current window's view mode reaches the engine through the view
  DocumentWindow window{};
  DocumentWindow* saved = CurrentDocumentWindow;
  CurrentDocumentWindow = &window;
  // Views 0 and 1 share mode 1, views 2 and 7 share mode 6, and from view 3 on the mode is the
  // view less one, such as 8 to 7.
  const LONG expected[9] = {1, 1, 6, 2, 3, 4, 5, 6, 7};
  for (LONG view = 0; view < 9; ++view) {
    SCOPED_TRACE(view);
    // No view maps to 99, so each pass shows that the listener itself set the mode and did not
    // just leave the previous one.
    ChannelMode = 99;
    window.viewMode = view;
    ApplyChannelModeSetting(CHANGE_VIEW, nullptr);
    EXPECT_EQ(ChannelMode, expected[view]);
  }
  // An unknown view mode keeps the channel mode; unrelated flags do nothing at all.
  window.viewMode = 9;
  // The 7 expected next is left over from view 8, the last pass of the loop.
  ApplyChannelModeSetting(CHANGE_CURRENT_DOCUMENT, nullptr);
  EXPECT_EQ(ChannelMode, 7);
  // View 4 would select mode 3, so a mode that stays 7 shows that these flags were ignored.
  window.viewMode = 4;
  ApplyChannelModeSetting(CHANGE_BRUSH | CHANGE_ZOOM, nullptr);
  EXPECT_EQ(ChannelMode, 7);
  // Through the hub: the watcher installs itself and hears 0x80000.
  InitChangeHub();
  // Installing the watcher also applies the current view at once: view 4 gives mode 3 before any
  // change is posted.
  InstallChannelModeWatcher();
  EXPECT_EQ(ChannelMode, 3);
  window.viewMode = 8;
  PostChange(CHANGE_VIEW);
  DispatchChanges();
  EXPECT_EQ(ChannelMode, 7);
  // The write checks that the listener installed the matching accessors as well as setting the
  // number. In any of the colour sets alpha would not become 204.
  backup->Set(0, 0, {255, 1, 2, 3});
  PixelWrite(0, 0, 0.2, 0.2, 0.2, 1.0);  // inverted: 1 - 0.2 -> trunc(204 + 0.5)
  EXPECT_EQ(frame->Get(0, 0)[0], 204);
  InitChangeHub();
  // The window lives on this function's stack, so the global must stop pointing at it before the
  // test returns.
  CurrentDocumentWindow = saved;
  EngineServices = savedServices;
  DocumentServices = savedDocumentServices;
}

// Hue is a fraction of a full turn, so a sextant is 1/6 and pure blue is 4/6. Greys and black have
// no hue or saturation and must give 0 for both. Each colour is also converted back to RGB.
TEST(Hsv, Conversions) {
  struct Case {
    double r, g, b, h, s, v;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 1, 1},
      {0, 0, 1, 4.0 / 6, 1, 1},
      {0.2, 0.6, 1.0, 3.5 / 6, 0.8, 1.0},      // b max: 4 + (0.2 - 0.6) / 0.8 = 3.5
      {0.8, 0.4, 0.2, 1.0 / 18, 0.75, 0.8},   // r max: (0.4 - 0.2) / 0.6 = 1/3
      {1.0, 0.0, 0.5, 1 - 0.5 / 6, 1, 1},      // (0 - 0.5) / 1 + 6 = 5.5
      {0.5, 0.5, 0.5, 0, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    const double rgb[3] = {c.r, c.g, c.b};
    double h, s, v;
    RgbToHsv(rgb, &h, &s, &v);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(v, c.v, 1e-12);
    double back[3];
    HsvToRgb(h, s, v, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], rgb[i], 1e-12);
    // The -1s lie outside the valid range, so they cannot pass for results if an output is left
    // unwritten.
    double s2 = -1, v2 = -1;
    RgbSaturationValue(rgb, &s2, &v2);
    EXPECT_NEAR(s2, c.s, 1e-12);
    EXPECT_NEAR(v2, c.v, 1e-12);
    // Either output may be null; this call passes if it returns.
    RgbSaturationValue(rgb, nullptr, nullptr);
  }
}

TEST(Hsv, HueOneIsTheLastSextantAndAboveOneWraps) {
  double rgb[3];
  // 359/360: h6 = 5.98333, f = 0.98333: (v, p, q) = (1, 0, 1 - 0.98333).
  HsvToRgb(1.0, 1.0, 1.0, rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 1.0);
  EXPECT_DOUBLE_EQ(rgb[1], 0.0);
  EXPECT_NEAR(rgb[2], 1.0 / 60, 1e-12);
  // 1.5 -> 0.5: sextant 3, f 0: (p, q, v) = (0, 1, 1).
  HsvToRgb(1.5, 1.0, 1.0, rgb);
  EXPECT_NEAR(rgb[0], 0.0, 1e-12);
  EXPECT_NEAR(rgb[1], 1.0, 1e-12);
  EXPECT_NEAR(rgb[2], 1.0, 1e-12);
}

TEST_F(ChannelModes, TheSelectionMaskLimitsEveryWriter) {
  // One byte per pixel and five per row, so index y * 5 + x is the pixel (x, y). The bitmap below
  // points into this vector, which must not be resized or destroyed while the mask is in use.
  std::vector<UBYTE> bytes(25, 255);
  bytes[0] = 0;     // (0, 0) unselected
  bytes[1] = 128;   // (1, 0) half
  QkBitmap maskBitmap{};
  maskBitmap.width = 5, maskBitmap.height = 5, maskBitmap.depth = 8, maskBitmap.rowBytes = 5;
  maskBitmap.bytesPerPixel = 1, maskBitmap.base = bytes.data();
  SelectionMask entry{};
  entry.width = entry.height = 5, entry.flags = SELECTION_MASK_ACTIVE, entry.mask = &maskBitmap;
  doc->activeMask = &entry;
  backup->Fill({255, 0, 0, 0});
  frame->Fill(kJunk);
  PaintContext ctx{1, 1, 1, 1.0, 1.0};
  // The pixel is not reset between modes or writers, so the single check after the loop catches a
  // write by any of them.
  for (LONG mode : {CHANNEL_RGBA, CHANNEL_RGB, CHANNEL_RED, CHANNEL_ALPHA}) {
    Use(mode);
    PixelWrite(0, 0, 1, 1, 1, 1.0);
    PixelBlendWrite(0, 0, 1, 1, 1, 1.0);
    PixelWriteWithAlpha(0, 0, 1, 1, 1, 1, 1.0);
  }
  // The two kernels run with the alpha set that the loop's last pass installed, and they must
  // respect the mask too.
  EraseKernel(0, 0, &ctx);
  BehindKernel(0, 0, &ctx);
  EXPECT_EQ(frame->Get(0, 0), kJunk);
  // 128: c = 128/255; white over black -> trunc(128 + 0.5); alpha left to the frame.
  Use(CHANNEL_RGB);
  PixelWrite(1, 0, 1, 1, 1, 1.0);
  EXPECT_EQ(frame->Get(1, 0), (Px{1, 128, 128, 128}));
  // Erase under 128: alpha trunc((1 - 128/255) 255 + 0.5) = 127.
  EraseKernel(1, 0, &ctx);
  EXPECT_EQ(frame->Get(1, 0), (Px{127, 0, 0, 0}));
  // The mask entry and its bytes are locals, so the document must let go of them before they are
  // destroyed.
  doc->activeMask = nullptr;
}
