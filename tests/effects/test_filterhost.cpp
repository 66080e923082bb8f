// The image-filter host with the filter test modules (plugins/tests/filter_*.c): filters
// chosen from the Effects menu run their dialog, render with the frame as the module
// computes, keep their parameter block in a project; the record, callbacks and suites the
// host hands them; the filter cases with transparency; the "Mix" parameter; psinfo.ini's
// interpreted fields; failing filters show their message; filters that write past their
// blocks are stopped with nothing of theirs used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect_scene.h"
#include "document/objectcommands.h"
#include "effects/filterhost.h"
#include "objects/project_trip.h"
#include "plugins/tests/filter_reports.h"
#include "support/strokes.h"

namespace {

using namespace effectscene;

// The scan in SetUp and the report lookups share this folder, so the symbols are looked up in the
// same modules the host is told to scan.
const std::string kFilters = std::string(VELMO_TEST_PLUGINS) + "/filters";

// T is taken on trust from the caller: it has to be the type the module exports under that symbol,
// because the name alone cannot show a mismatch.
template <class T>
T* FilterSymbol(const char* module, const char* symbol) {
  return ModuleSymbol<T>(module, symbol, kFilters);
}

// Tests on this fixture check a filter from two sides: the frame's bytes after rendering, and the
// report structure the module fills in while it runs. Frame pixels are four bytes, alpha first,
// then red, green and blue.
class FilterHost : public EffectScene {
 protected:
  // The base scene has to exist before the folder is scanned. The tile report lives in the module
  // and its counters would carry over from an earlier test in the same process, so it is zeroed
  // here. The reports of other modules are not, and tests using those reset them or take a
  // starting count themselves.
  void SetUp() override {
    EffectScene::SetUp();
    ScanFolder(kFilters);
    tiles = FilterSymbol<TileReport>("filter_tiles.so", "VelmoTestTileReport");
    ASSERT_NE(tiles, nullptr);
    memset(tiles, 0, sizeof *tiles);
  }

  // The effect from the Effects menu: its instance, or null when none was made.
  PhotoshopFilterPlugin* Apply(const char* name) {
    // A new effect is recognised by a change of the front object. If the front object is the same
    // after the menu choice, no effect was added, which is what the tests of failing dialogs
    // expect.
    ObjectNode* before = Front();
    ChooseEffect(name);
    ObjectNode* o = Front();
    if (o == before) return nullptr;
    EffectOp* op = EffectOf(o);
    if (!op || !op->instance) return nullptr;
    EXPECT_EQ(op->instance->kind, PLUGIN_KIND_PHOTOSHOP);
    return static_cast<PhotoshopFilterPlugin*>(op->instance);
  }

  // A stroke over the grey background: colours that XOR, swap and mix visibly.
  void Paint() {
    UseBrush(2, 9);
    ASSERT_NE(velmotest::DrawStroke({{8, 24}, {56, 24}}), nullptr);
  }

  // The result is a copy, so a picture taken before an effect is added stays valid as the
  // reference after later renders.
  std::vector<UBYTE> Composed(double t = 0) {
    RenderInFull(doc, t);
    return Bytes(Frame());
  }

  // Old keys are removed first, then the value is written directly and also keyed at time 0. This
  // does not mark the object as changed: a test that wants the new value in its next picture calls
  // MarkObjectChanged afterwards.
  void Set(Channel* c, double v) {
    ASSERT_NE(c, nullptr);
    FreeChannelKeys(c);
    *c->value = v;
    SetChannelKey(c, 0, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_FORCE, 0);
  }

  // Looks for a part of a message, so the tests need not know what the host puts around the text.
  bool Said(const std::string& text) const {
    for (const std::string& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  // Points into the loaded module and is not owned here. The module updates it in place, so a
  // value read after a render describes that render.
  TileReport* tiles = nullptr;
};

// What Tile Invert computes: red, green and blue XOR the key, alpha as it was.
std::vector<UBYTE> Inverted(const std::vector<UBYTE>& in, UBYTE key, bool skipGreen = false) {
  // Byte 0 of each pixel is alpha and is left out, so k runs from 1 and k == 2 is green. With key
  // 0xC3 a byte of 0x80 becomes 0x43. The size must be a multiple of four, since each step touches
  // i + 3.
  std::vector<UBYTE> out = in;
  for (size_t i = 0; i < out.size(); i += 4)
    for (int k = 1; k < 4; ++k)
      if (!(skipGreen && k == 2)) out[i + k] ^= key;
  return out;
}

TEST_F(FilterHost, AFilterFromTheMenuRunsItsDialogAndRendersWithTheFrame) {
  Paint();
  // The reference is taken before the effect exists, because the expected picture is computed from
  // the unfiltered one.
  const std::vector<UBYTE> before = Composed();
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  // The dialog run (parameters, prepare, start, one continue, finish), then the frame's
  // render the new effect starts (no dialog: a band a continue).
  EXPECT_EQ(tiles->selectors[FILTER_PARAMETERS], 1);
  EXPECT_EQ(tiles->selectors[FILTER_PREPARE], 2);
  EXPECT_EQ(tiles->selectors[FILTER_START], 2);
  // Adding 15 before dividing rounds up, so a last band of fewer than sixteen rows still counts:
  // 40 rows give 55 / 16 = 3 continues, and the dialog run adds one more.
  EXPECT_EQ(tiles->selectors[FILTER_CONTINUE], 1 + (Frame()->height + 15) / 16);
  EXPECT_EQ(tiles->selectors[FILTER_FINISH], 2);
  EXPECT_STREQ(Front()->name, "PS Tile Invert");
  EXPECT_TRUE(p->flags & INSTANCE_WHOLE_AREA);
  // Here the filter's own dialog sets the block. The test with interpreted fields expects this
  // flag to be clear, because there the palette sets it.
  EXPECT_TRUE(p->flags & INSTANCE_CUSTOM_PALETTE);
  std::vector<std::string> names;
  // The list ends in a tail node whose mln_Succ is null, so the loop stops before treating the
  // tail as a parameter. A colour is made of several parts, and skipping the later ones lists each
  // colour once under its own name.
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (!(reinterpret_cast<EffectParameter*>(n)->flags & PARAM_LATER_PART))
      names.push_back(reinterpret_cast<EffectParameter*>(n)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Mix", "Background Color", "Foreground Color"}));
  size_t size = 0;
  const UBYTE* block = p->ParameterBlock(&size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(block[0], 0xC3) << "the dialog's key";

  const std::vector<UBYTE> after = Composed();
  EXPECT_EQ(after, Inverted(before, 0xC3));
  // Three bands of sixteen rows, served as interleaved red, green and blue.
  EXPECT_EQ(tiles->bands, (Frame()->height + 15) / 16);
  EXPECT_EQ(tiles->rowBytes, 3 * Frame()->width);
  EXPECT_EQ(tiles->columnBytes, 3);
  EXPECT_EQ(tiles->planeBytes, 1);
  EXPECT_EQ(tiles->selectors[FILTER_PARAMETERS], 1) << "the block exists: no dialog at render";

  // A changed block renders the new key.
  UBYTE* mine = p->ParameterBlock(&size);
  // The key fills the first two bytes, low byte first, so both are written to make it 15. The
  // write goes straight into the instance's block, and MarkObjectChanged then asks for a picture
  // with the new contents.
  mine[0] = 0x0F, mine[1] = 0;
  MarkObjectChanged(Front());
  EXPECT_EQ(Composed(), Inverted(before, 0x0F));
}

TEST_F(FilterHost, RequestsPastTheImageAndAtAnInputRateAreServedInsideIt) {
  Paint();
  const std::vector<UBYTE> before = Composed();
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  const LONG w = Frame()->width, h = Frame()->height;
  // Each output pixel from the source pixel nearest above and left on the even grid.
  std::vector<UBYTE> halfRate = before;
  // Integer division rounds down to the even grid: the pixel at x 5, y 3 takes its colours from x
  // 4, y 2. Alpha is not touched here and keeps the value of its own pixel.
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x)
      for (int k = 1; k < 4; ++k)
        halfRate[((size_t)y * w + x) * 4 + k] = before[((size_t)(y / 2 * 2) * w + x / 2 * 2) * 4 + k] ^ 0xC3;
  struct Case {
    UBYTE mode;
    std::vector<UBYTE> expected;
    const char* what;
  };
  // The cases share one instance, so the last one also shows that a render in an earlier mode
  // leaves nothing behind that changes a normal one.
  for (const Case& c : {Case{9, Inverted(before, 0xC3), "bands four pixels past the image on every side"},
                        Case{5, halfRate, "the input at half the rate"},
                        Case{0, Inverted(before, 0xC3), "back at the full rate"}}) {
    size_t size = 0;
    // Byte 6 of the block selects how the module asks for its input. The key in byte 0 stays as
    // the dialog set it, which is why the expected pictures use 0xC3.
    p->ParameterBlock(&size)[6] = c.mode;
    MarkObjectChanged(Front());
    EXPECT_EQ(Composed(), c.expected) << c.what;
  }
}

TEST_F(FilterHost, TheRecordCallbacksAndSuitesAnswerAsTheHostDefinesThem) {
  std::vector<std::string> lines;
  // Tracing starts before the filter is applied, because the filter already calls the host during
  // its dialog run.
  KeepTrace(lines);
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  Composed();
  // A reference, not a copy: the checks after About at the end read counters that changed after
  // this line.
  const TileReport& r = *tiles;
  EXPECT_EQ(r.handshake[0], 0x00010000u);
  EXPECT_EQ(r.handshake[1], 0x1400000u);
  EXPECT_EQ(r.handshake[2], 0u);
  // A code the host does not know is still answered, with 0, and leaves a trace line naming the
  // code. The handshake test at the end checks the 0.
  EXPECT_TRUE(Traced(lines, "Unknown Host Code: 12345678"));
  EXPECT_EQ(r.abortAnswer, 0);
  EXPECT_EQ(std::vector<int16_t>(r.suiteVersions, r.suiteVersions + 10),
            (std::vector<int16_t>{2, 5, 1, 7, 3, 4, 1, 2, 1, 2}));
  // The callback reports 16000000, the same number as the 'bufs' handshake answer, while the
  // record's own field for buffer space, checked further down, stays 0.
  EXPECT_EQ(r.bufferSpace, 16000000);
  EXPECT_EQ(r.allocResult, 0);
  EXPECT_EQ(r.scratchLocked, 1);
  EXPECT_EQ(r.handleSize, 10);
  EXPECT_EQ(r.setSizeResult, 0);
  EXPECT_EQ(r.grownSize, 40) << "a handle really grows";
  EXPECT_EQ(r.grownZero, 1) << "keeping its bytes, the new ones zero";
  EXPECT_EQ(r.handleLocked, 1);
  EXPECT_EQ(r.resourceCount, 0);
  EXPECT_EQ(r.resourceNone, 1);
  EXPECT_EQ(r.resourceAdd, 0);
  EXPECT_EQ(std::vector<intptr_t>(r.properties, r.properties + 10),
            (std::vector<intptr_t>{0xa0000, 0xa0000, -1, -1, -1, 2, 3, 4, 0, 0}));
  const QkEnvironment* env = GetEnvironmentQk();
  EXPECT_EQ(r.interfaceColorSize, 8);
  // Compared with the host's current colour table instead of fixed numbers, so a change to the
  // table does not break the test.
  EXPECT_EQ(r.interfaceColor[0], env->colorTable[6]);
  EXPECT_EQ(r.interfaceColor[1], env->colorTable[7]);
  EXPECT_EQ(r.outOfRangeColor[0], 0u);
  EXPECT_EQ(r.outOfRangeColor[1], 0u);
  EXPECT_EQ(r.setProperty, 0);
  EXPECT_EQ(r.obsoleteMode, 3);
  EXPECT_EQ(r.colorServices, 0);
  EXPECT_EQ(r.processEvent, 0);
  EXPECT_TRUE(Traced(lines, "ProcessEvent"));
  EXPECT_TRUE(Traced(lines, "ColorServices"));
  // (255, 128, 8) and (16, 32, 64) as 5-5-5 words and as blue, green, red bytes.
  EXPECT_EQ(std::vector<UBYTE>(r.display16, r.display16 + 4), (std::vector<UBYTE>{0x01, 0x7E, 0x88, 0x08}));
  // In the words above, 255, 128 and 8 keep their top five bits as 31, 16 and 1, which makes
  // 0x7E01, and 16, 32 and 64 make 0x0888, both stored low byte first. Here a pixel takes four
  // bytes and the last is zero.
  EXPECT_EQ(std::vector<UBYTE>(r.display32, r.display32 + 8), (std::vector<UBYTE>{8, 128, 255, 0, 64, 32, 16, 0}));
  // Nearest samples; a coordinate outside the source leaves its sample alone.
  EXPECT_EQ(std::vector<UBYTE>(r.interpolated1D, r.interpolated1D + 4), (std::vector<UBYTE>{20, 10, 0, 40}));
  EXPECT_EQ(std::vector<UBYTE>(r.interpolated2D, r.interpolated2D + 4), (std::vector<UBYTE>{30, 20, 0, 40}));
  // This second pair of results has to agree with the first to the byte, including the third
  // sample, which is left at 0.
  EXPECT_EQ(std::vector<UBYTE>(r.host1D, r.host1D + 4), (std::vector<UBYTE>{20, 10, 0, 40}));
  EXPECT_EQ(std::vector<UBYTE>(r.host2D, r.host2D + 4), (std::vector<UBYTE>{30, 20, 0, 40}));
  EXPECT_EQ(r.hostResult, 0);
  // The record as set at open and before the run.
  const LONG w = Frame()->width, h = Frame()->height;
  // A plain opaque frame: three planes, filter case 1 and no layer planes. The two transparency
  // tests below get cases 4 and 6 instead.
  EXPECT_EQ(r.planes, 3);
  EXPECT_EQ(r.filterCase, 1);
  EXPECT_EQ(r.imageMode, 3);
  EXPECT_EQ(r.maxSpace, 0x1400000);
  EXPECT_EQ(r.bufferSpaceField, 0);
  EXPECT_EQ(r.hostSignature, FILTER_FOURCC('8', 'B', 'I', 'M'));
  EXPECT_EQ(r.filterRect.top, 0);
  EXPECT_EQ(r.filterRect.left, 0);
  EXPECT_EQ(r.filterRect.bottom, h);
  EXPECT_EQ(r.filterRect.right, w);
  EXPECT_EQ(r.imageSize.v, h);
  EXPECT_EQ(r.imageSize.h, w);
  EXPECT_EQ(r.wholeSize.h, w);
  EXPECT_EQ(r.resolution, 72 * 65536);
  // The fractional fields are fixed point with 65536 standing for 1.0, rounded to nearest: 1.8
  // becomes 117965 and 0.3127 becomes 20493. An input rate of 65536 therefore means full rate.
  EXPECT_EQ(r.gamma, (FilterFixed)std::lround(1.8 * 65536));
  EXPECT_EQ(r.whiteX, (FilterFixed)std::lround(0.3127 * 65536));
  EXPECT_EQ(r.inputRate, 65536);
  EXPECT_EQ(std::vector<int32_t>(r.nonLayerPlanes, r.nonLayerPlanes + 3), (std::vector<int32_t>{3, 3, 3}));
  EXPECT_EQ(std::vector<int32_t>(r.layerPlanes, r.layerPlanes + 3), (std::vector<int32_t>{0, 0, 0}));
  // The colours from the parameters: white background, black foreground.
  EXPECT_EQ(std::vector<UBYTE>(r.backColor, r.backColor + 4), (std::vector<UBYTE>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<UBYTE>(r.foreColor, r.foreColor + 4), (std::vector<UBYTE>{0, 0, 0, 255}));
  EXPECT_EQ(r.background.green, 65535);
  EXPECT_EQ(r.foreground.red, 0);
  EXPECT_GT(r.progress, 0);
  // About: selector 0 with the platform data, whose first word is the main window.
  p->About();
  EXPECT_EQ(r.selectors[FILTER_ABOUT], 1);
  EXPECT_EQ(r.aboutSawPlatform, 1);
  EXPECT_EQ(r.mainWindow, env->mainWindow);
}

TEST_F(FilterHost, ColourParametersReachTheRecordAsBytesAndWords) {
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  Channel* back = ChannelNamed(p, "Red");  // the first colour's parts: Background Color
  ASSERT_NE(back, nullptr);
  Set(back, 0.2);
  MarkObjectChanged(Front());
  Composed();
  // The tiny addition before truncation keeps a product that lands just under a whole number from
  // losing one.
  EXPECT_EQ(tiles->backColor[0], 51) << "trunc(0.2 x 255 + 0.0000005)";
  // Multiplying by 257 repeats the byte in both halves of the word: 51, or 0x33, becomes 0x3333,
  // and 255 becomes 65535, so full white stays full.
  EXPECT_EQ(tiles->background.red, 51 * 257);
}

TEST_F(FilterHost, MixBlendsTheUnfilteredImageBack) {
  Paint();
  const std::vector<UBYTE> before = Composed();
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  const std::vector<UBYTE> filtered = Inverted(before, 0xC3);
  struct Case {
    double mix;
    const char* what;
  };
  for (const Case c : {Case{0.0009, "below a thousandth changes nothing"}, Case{1.0, "the unfiltered image"},
                       Case{0.25, "a quarter of the way back"}}) {
    Set(ChannelNamed(p, "Mix"), c.mix);
    MarkObjectChanged(Front());
    std::vector<UBYTE> expected = filtered;
    // The mix is tested in whole thousandths: 0.0009 gives 0.9, which truncates to 0, so the
    // filtered picture is left exactly as it is.
    if (std::trunc(c.mix * 1000 + 0.0000005) != 0)
      for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = (UBYTE)((before[i] - filtered[i]) * c.mix + filtered[i] + 0.0000005);
    EXPECT_EQ(Composed(), expected) << c.what;
  }
}

TEST_F(FilterHost, EditableTransparencyGivesFourPlanesAndTheFiltersAlphaRepeatably) {
  Paint();
  const std::vector<UBYTE> before = Composed();
  auto* report = FilterSymbol<LayerReport>("filter_layers.so", "VelmoTestLayerReport");
  ASSERT_NE(report, nullptr);
  PhotoshopFilterPlugin* p = Apply("PS Layer Shift");
  ASSERT_NE(p, nullptr);
  // Applying the filter has already run its dialog and a first render, and SetUp does not clear
  // this report, so the counters are zeroed to cover the next render alone.
  report->advances = report->continues = 0;
  const std::vector<UBYTE> once = Composed();
  // Index 0 holds what this filter was given. The protected filter of the next test, from the same
  // module, reports at index 1. The four planes are three colours and the transparency mask.
  EXPECT_EQ(report->planes[0], 4);
  EXPECT_EQ(report->filterCase[0], 4);
  EXPECT_EQ(report->inLayerPlanes[0], 3);
  EXPECT_EQ(report->inTransparencyMask[0], 1);
  EXPECT_EQ(report->outLayerPlanes[0], 3);
  EXPECT_EQ(report->advances, 2) << "both halves served through advance state";
  EXPECT_EQ(report->continues, 0);
  // Red and blue swapped, alpha inverted, green the runtime's numbers after a seed of 1.
  std::vector<UBYTE> expected = before;
  // The seed is set after the render, because the filter and this loop draw from the same
  // generator. One number has to be drawn per pixel, in row order, to follow the filter's
  // sequence.
  srand(1);
  for (size_t i = 0; i < expected.size(); i += 4) {
    expected[i] = (UBYTE)(255 - before[i]);
    expected[i + 1] = before[i + 3];
    expected[i + 2] = (UBYTE)(rand() & 0xFF);
    expected[i + 3] = before[i + 1];
  }
  EXPECT_EQ(once, expected);
  MarkObjectChanged(Front());
  // This holds only if the random sequence starts again for each render. Otherwise green would
  // differ the second time.
  EXPECT_EQ(Composed(), once) << "the same frame twice, the same picture";
}

TEST_F(FilterHost, ProtectedTransparencyReadsAlphaAndKeepsTheFramesAlpha) {
  auto* report = FilterSymbol<LayerReport>("filter_layers.so", "VelmoTestLayerReport");
  ASSERT_NE(report, nullptr);
  PhotoshopFilterPlugin* p = Apply("PS Over Background");
  ASSERT_NE(p, nullptr);
  Set(ChannelNamed(p, "Red"), 0.2);
  // A source with every alpha: the instance's frame calls, as the pass engine makes them.
  QkBitmap* source = AllocBitmapQk(16, 4, 32);
  QkBitmap* destination = AllocBitmapQk(16, 4, 32);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 16; ++x) {
      // Alpha is x * 17, which runs from 0 at the first column to 255 at the sixteenth, so fully
      // clear and fully opaque pixels are both covered along with the steps between.
      UBYTE* px = source->base + (size_t)y * source->rowBytes + (size_t)x * 4;
      px[0] = (UBYTE)(x * 17), px[1] = (UBYTE)(200 - y * 10), px[2] = (UBYTE)(x * 9), px[3] = 90;
    }
  const QkRect work{0, 0, 16, 4};
  // The instance is driven by hand in a fixed order: setup with both bitmaps, render, then
  // setdown. Setup and render return 1 on success.
  EXPECT_EQ(p->FrameSetup(source, destination, nullptr, nullptr, &work), 1);
  EXPECT_EQ(p->Render(&work), 1);
  p->FrameSetdown(0);
  // Alpha comes in as a mask beside three colour planes, but only three planes go out. The filter
  // has no plane to write alpha to, so the destination has to show the source's alpha.
  EXPECT_EQ(report->planes[1], 3);
  EXPECT_EQ(report->filterCase[1], 6);
  EXPECT_EQ(report->inLayerPlanes[1], 3);
  EXPECT_EQ(report->inTransparencyMask[1], 1);
  EXPECT_EQ(report->outNonLayerPlanes[1], 3);
  // The red part was set to 0.2, which gives 51. At x 3, y 0 alpha is 51 and red is 200, so the
  // result is (200 * 51 + 51 * 204) / 255 = 80 after integer division. Alpha 255 gives the source
  // and alpha 0 the background.
  const UBYTE back[3] = {51, 255, 255};
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const UBYTE* s = source->base + (size_t)y * source->rowBytes + (size_t)x * 4;
      const UBYTE* d = destination->base + (size_t)y * destination->rowBytes + (size_t)x * 4;
      EXPECT_EQ(d[0], s[0]) << "alpha kept at " << x << "," << y;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(d[1 + k], (s[1 + k] * s[0] + back[k] * (255 - s[0])) / 255);
    }
  FreeBitmapQk(source);
  FreeBitmapQk(destination);
}

TEST_F(FilterHost, AFilterEffectSavesItsBlockInTheProjectAndReopens) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  size_t size = 0;
  UBYTE* block = p->ParameterBlock(&size);
  ASSERT_EQ(size, 8u);
  // Both bytes are given values the dialog does not leave in the key, so a reopened project that
  // ran the dialog again would show 0xC3 instead of 0x3C.
  block[0] = 0x3C, block[6] = 0x77;
  Set(ChannelNamed(p, "Mix"), 0.3);
  // A second filter from another module goes into the same project, so the search below has to
  // pick the right instance by name.
  ASSERT_NE(Apply("PS Layer Shift"), nullptr);
  const std::vector<double> frames = {0, 5};
  std::vector<projecttrip::Picture> pictures;
  // Each picture belongs to the time at the same index in frames, so the two lists have to stay in
  // step.
  for (double t : frames) pictures.push_back(projecttrip::Render(doc, t));
  Document* again = projecttrip::CheckReopen(doc, home, pictures, frames);
  ASSERT_NE(again, nullptr);
  PhotoshopFilterPlugin* read = nullptr;
  // The reopened document has objects of its own, so the effect is found by walking them. Objects
  // without an effect or an instance are passed over before the name is read.
  for (Node* n = again->objects.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    EffectOp* op = AsEffectOp(reinterpret_cast<ObjectNode*>(n)->operation);
    if (op && op->instance && op->instance->entry && strcmp(op->instance->entry->name, "PS Tile Invert") == 0)
      read = static_cast<PhotoshopFilterPlugin*>(op->instance);
  }
  ASSERT_NE(read, nullptr);
  size_t readSize = 0;
  const UBYTE* kept = read->ParameterBlock(&readSize);
  ASSERT_EQ(readSize, 8u);
  // The block pointer still refers to the original document's instance, so this compares the saved
  // effect with its reopened twin.
  EXPECT_EQ(std::vector<UBYTE>(kept, kept + 8), std::vector<UBYTE>(block, block + 8));
  EXPECT_NEAR(read->mix, 0.3, 1e-9);
}

TEST_F(FilterHost, ADuplicatedFilterEffectHasItsOwnCopyOfTheBlock) {
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  ObjectNode* original = Front();
  // Duplication works on the selection, so the effect has to be the only object selected.
  SelectObjectOnly(original);
  ASSERT_NE(DuplicateSelectedObjects(), 0);
  PhotoshopFilterPlugin* copy = nullptr;
  for (Node* n = doc->objects.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    EffectOp* op = AsEffectOp(reinterpret_cast<ObjectNode*>(n)->operation);
    // The copy is told apart from the original only by its instance pointer, since both come from
    // the same filter.
    if (op && op->instance && op->instance != p) copy = static_cast<PhotoshopFilterPlugin*>(op->instance);
  }
  ASSERT_NE(copy, nullptr);
  size_t a = 0, b = 0;
  UBYTE* mine = p->ParameterBlock(&a);
  const UBYTE* theirs = copy->ParameterBlock(&b);
  ASSERT_EQ(a, b);
  EXPECT_EQ(std::vector<UBYTE>(theirs, theirs + b), std::vector<UBYTE>(mine, mine + a));
  // Equal contents alone would not show separate storage. After this write a shared block would
  // read 0x11 through the other pointer, while a copy still holds the dialog's 0xC3.
  mine[0] = 0x11;
  EXPECT_EQ(theirs[0], 0xC3);
}

TEST_F(FilterHost, InterpretedFieldsAreDeclaredAndWrittenIntoTheBlock) {
  // Two pop-ups of default choice 2: the first counts from 0, the second from 1.
  const std::string path = home.file("psinfo.ini");
  // After the control's kind, and the list of choices where there is one, each ShortInt line gives
  // a byte offset in the block and then a default: Turn sits at byte 4 and starts at 30. The five
  // two-byte fields fill the ten bytes of Size.
  velmotest::WriteWholeFile(path, "// Photoshop Filter Interpretation File\n"
                                  "Category = Test Filters\n"
                                  "Name = Tile Invert\n"
                                  "Size = 10\n"
                                  "FGColor = Yes\n"
                                  "ShortInt = Key Slider 0 255 0 255\n"
                                  "ShortInt = \"Skip Green\" Check 2 1\n"
                                  "ShortInt = Turn Angle 4 30\n"
                                  "ShortInt = Pick Cycle \"One,Two,Three\" 6 2 0 0\n"
                                  "ShortInt = Other Cycle \"One,Two,Three\" 8 2 1 0\n");
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  // The file has to be read before the effect is applied, because the instance gets its parameters
  // and its block size from these declarations.
  ReadPsInfoFileFrom(&PluginList, spec);
  FreeFileSpecQk(spec);
  Paint();
  const std::vector<UBYTE> before = Composed();
  PhotoshopFilterPlugin* p = Apply("PS Tile Invert");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->displayName, "PS+ Tile Invert");
  EXPECT_FALSE(p->flags & INSTANCE_CUSTOM_PALETTE);
  EXPECT_EQ(tiles->selectors[FILTER_PARAMETERS], 0) << "no dialog: the palette sets the block";
  std::vector<LONG> types;
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (!(reinterpret_cast<EffectParameter*>(n)->flags & PARAM_LATER_PART))
      types.push_back(reinterpret_cast<EffectParameter*>(n)->type);
  EXPECT_EQ(types, (std::vector<LONG>{12, 4, 7, 1, 8, 8, 2, 10}));
  // The host counts choices from 1. Pick's default of 2 counts from 0 and so means choice 3, while
  // Other's 2 counts from 1 and means choice 2. Both go into the block as 2, in the counting of
  // the file.
  EXPECT_EQ(*ChannelNamed(p, "Pick")->value, 3) << "the third choice";
  EXPECT_EQ(*ChannelNamed(p, "Other")->value, 2) << "the second choice";
  EXPECT_TRUE(ChannelNamed(p, "Skip Green")->flags & CHANNEL_LOCKED);
  const std::vector<UBYTE> after = Composed();
  // Read after a render, so these are the numbers the filter itself found in its block, not the
  // ones the host meant to write.
  EXPECT_EQ(std::vector<int16_t>(tiles->fields, tiles->fields + 4), (std::vector<int16_t>{255, 1, 30, 2}));
  size_t size = 0;
  const UBYTE* block = p->ParameterBlock(&size);
  ASSERT_EQ(size, 10u);
  int16_t other = 0;
  // The report holds four fields only, so the fifth is taken from the block. Copying the bytes
  // avoids reading a 16-bit value through a byte pointer.
  memcpy(&other, block + 8, 2);
  EXPECT_EQ(other, 2);
  EXPECT_EQ(after, Inverted(before, 0xFF, true));
  // Values rounded half away from zero into the 16-bit fields.
  Set(ChannelNamed(p, "Key"), 15.5);
  // The channel holds the angle in radians and the block holds whole degrees, so 45.2 degrees
  // arrives as 45.
  Set(ChannelNamed(p, "Turn"), 45.2 * M_PI / 180);
  Set(ChannelNamed(p, "Skip Green"), 0);
  MarkObjectChanged(Front());
  // Key 15.5 reaches the filter as 16. Skip Green is now off, so green is inverted again along
  // with red and blue.
  EXPECT_EQ(Composed(), Inverted(before, 16));
  EXPECT_EQ(std::vector<int16_t>(tiles->fields, tiles->fields + 4), (std::vector<int16_t>{16, 0, 45, 2}));
}

TEST_F(FilterHost, AFilterThatFailsShowsItsMessageAndTheFramePassesUnchanged) {
  EXPECT_EQ(Apply("PS Refuses"), nullptr) << "its dialog failed: no effect is added";
  EXPECT_TRUE(Said("The filter \"PS Refuses\" could not run: the gamma table is missing")) << ::testing::PrintToString(messages);
  // Cleared so that the count at the end covers the second filter alone.
  messages.clear();
  Paint();
  const std::vector<UBYTE> before = Composed();
  // Its dialog runs; the frame's render that follows fails and shows why once.
  ASSERT_NE(Apply("PS Fails Later"), nullptr);
  EXPECT_TRUE(Said("The filter \"PS Fails Later\" failed (error -108).")) << ::testing::PrintToString(messages);
  // This renders once more with the failing filter still in place. The picture has to equal the
  // one without the effect, and the count below shows that no second message came.
  EXPECT_EQ(Composed(), before);
  EXPECT_EQ(messages.size(), 1u) << "the same failure is not repeated frame after frame";
}

TEST_F(FilterHost, AFilterThatWritesPastItsOutputBufferIsStoppedAndNotCalledAgain) {
  auto* calls = FilterSymbol<int>("filter_overrun.so", "VelmoTestOverrunCalls");
  ASSERT_NE(calls, nullptr);
  Paint();
  const std::vector<UBYTE> before = Composed();
  // SetUp does not clear this module's counters, so the test compares against a starting count.
  // The dialog run adds one finish, and the stopped render must add none.
  const int finishes = calls[FILTER_FINISH];
  // Its dialog run stays inside its buffers; the frame's render that follows does not.
  PhotoshopFilterPlugin* p = Apply("PS Overrun");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->stopped);
  EXPECT_TRUE(Said("The filter \"PS Overrun\" wrote past the memory it was given and was stopped."))
      << ::testing::PrintToString(messages);
  EXPECT_EQ(calls[FILTER_FINISH], finishes + 1) << "the stopped run is not finished";
  EXPECT_EQ(Composed(), before) << "nothing of the overrunning run is used";
  const int continues = calls[FILTER_CONTINUE];
  // Without the change mark the next picture might not need the filter at all, and an unchanged
  // continue count would prove nothing.
  MarkObjectChanged(Front());
  EXPECT_EQ(Composed(), before);
  EXPECT_EQ(calls[FILTER_CONTINUE], continues) << "a stopped filter is not called again";
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(FilterHost, AFilterThatWritesPastItsParameterBlockIsStoppedInItsDialog) {
  // The damage is found during the dialog run, before an effect is added, so there is no instance
  // to return.
  EXPECT_EQ(Apply("PS Overrun Block"), nullptr);
  EXPECT_TRUE(Said("The filter \"PS Overrun Block\" wrote past the memory it was given and was stopped.")) << ::testing::PrintToString(messages);
  // Another filter runs cleanly afterwards: the stray bytes are nobody else's fault.
  messages.clear();
  ASSERT_NE(Apply("PS Tile Invert"), nullptr);
  Composed();
  EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

// The answers come from a plain function, so this test needs neither the scene nor a loaded
// filter.
TEST(FilterHandshake, EveryCodeOfTheTableHasItsAnswerAndOthersAnswerZero) {
  struct Case {
    uint32_t code, answer;
    bool known;
  };
  for (const Case c : {Case{FILTER_FOURCC('V', 'l', 'm', 'o'), FILTER_FOURCC('V', 'L', 'M', 'O'), true},
                       Case{FILTER_FOURCC('c', 'h', 'a', 'n'), 4, true}, Case{FILTER_FOURCC('b', 'u', 'f', 's'), 16000000, true},
                       Case{FILTER_FOURCC('n', 'o', 'p', 'e'), 0, false}}) {
    // Starts at a value that none of the cases expects, so the unknown code passes only if the
    // function really writes 0 as well as returning false.
    uint32_t answer = 77;
    EXPECT_EQ(FilterHandshakeAnswer(c.code, &answer), c.known);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
