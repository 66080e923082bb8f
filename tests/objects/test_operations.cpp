// The selection operations through the frame compositor: Invert, Select All, Selection None,
// Cut, Feather, Expand and Contract, made by their command (with their palettes answered),
// re-applied at every render of their frames, and their OPER bodies written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/masks.h"
#include "objects/operation.h"
#include "qk_drive.h"
#include "qk_private_base.h"
#include "support/paint_scene.h"
#include "body_files.h"

using namespace paintscene;

namespace {

// The tests fill this by position: {21, true, 3, true} means palette 21, confirm, value 3, and do
// type it. Shorter lists such as {21, false} leave the typing off and reset the counters, so the
// field order matters.
struct PaletteAnswer {
  LONG paletteId = 0;
  bool ok = true;
  double value = 0;
  bool setValue = false;
  int shown = 0;
  double offered = -1;  // the number gadget's value when the palette showed
};
PaletteAnswer* gAnswer = nullptr;

// Runs when a palette shows and ignores those with another id. The offer is recorded first, then
// the value is typed if asked for, and the click on OK (5000) or Cancel (5001) comes last because
// it ends the dialog.
void Answer(void*, QkPalette* palette, int event) {
  if (event != QK_EV_SHOWN || !gAnswer || PaletteIdQk(palette) != gAnswer->paletteId) return;
  ++gAnswer->shown;
  gAnswer->offered = GetGadgetValueQk(1);
  if (gAnswer->setValue) QkSimulateGadgetQk(palette, 1, gAnswer->value, 0);
  QkSimulateClickQk(palette, gAnswer->ok ? 5000 : 5001);
}

// Gives each test a painted document, direct access to the bytes of its selection mask and a
// watcher that answers parameter palettes. The watcher stays idle until a test points gAnswer at
// the fixture's answer.
class Operations : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    QkSetPaletteWatchQk(Answer, nullptr);
  }
  void TearDown() override {
    // The watcher and the pointer go before the base is torn down, because gAnswer may point into
    // this fixture.
    QkSetPaletteWatchQk(nullptr, nullptr);
    gAnswer = nullptr;
    PaintScene::TearDown();
  }
  // Null means that there is no selection mask, which is different from a mask full of zeros. M
  // and SetM do not test for it, so a mask must exist before they are used.
  QkBitmap* Mask() const { return doc->activeMask ? doc->activeMask->mask : nullptr; }
  // Rows are rowBytes apart, which need not equal the width.
  UBYTE M(LONG x, LONG y) const { return Mask()->base[(size_t)y * Mask()->rowBytes + x]; }
  void SetM(LONG x, LONG y, UBYTE v) { Mask()->base[(size_t)y * Mask()->rowBytes + x] = v; }
  // An active mask with the rectangle selected (value v).
  void SelectRect(LONG x0, LONG y0, LONG w, LONG h, UBYTE v = 255) {
    // Makes sure there is a mask, then writes each pixel, so nothing of an earlier selection
    // remains. A rectangle of size 0 leaves an active mask that selects nothing.
    ASSERT_EQ(SelectionBegin(), 1);
    for (LONG y = 0; y < doc->height; ++y)
      for (LONG x = 0; x < doc->width; ++x) SetM(x, y, (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) ? v : 0);
  }
  std::vector<UBYTE> MaskBytes() const { return Mask() ? Bytes8(Mask()) : std::vector<UBYTE>{}; }
  // A new document of the size whose selection is, inside the area, 255 where solid says and
  // random bytes elsewhere; its mask bytes.
  template <class Solid>
  std::vector<UBYTE> RandomSelection(LONG w, LONG h, QkRect area, unsigned seed, Solid solid) {
    CloseDocument(doc);
    MakeDocument(w, h, 100);
    // EXPECT is used here because a fatal ASSERT cannot return from a function that has a result.
    EXPECT_EQ(SelectionBegin(), 1);
    // The fixed seed and the standard generator give the same bytes on each run, so a failure can
    // be repeated.
    std::mt19937 random(seed);
    for (LONG y = area.y; y < area.y + area.height; ++y)
      for (LONG x = area.x; x < area.x + area.width; ++x) SetM(x, y, solid(x, y) ? 255 : (UBYTE)(random() % 256));
    return MaskBytes();
  }
  static std::vector<UBYTE> Bytes8(const QkBitmap* b) {
    std::vector<UBYTE> out;
    // Takes width bytes from each row and skips any padding, which would otherwise make equal
    // masks compare unequal.
    for (LONG y = 0; y < b->height; ++y) out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + b->width);
    return out;
  }
  // An operation object of the kind made as a project reader makes it (no palette).
  Operation* Loaded(LONG kind, double parameter = 0) {
    // Does not go through CreateOperationObject, so nothing is applied yet. The tests call Apply
    // themselves or render the frame.
    ObjectNode* node = CreateObjectNode("op", 0, 1);
    Operation* op = NewOperationOfKind(kind, node, 1);
    if (auto* p = dynamic_cast<SelectionParameterOp*>(op)) {
      // The value is set before the key, since SetChannelKey is given just the channel and a time
      // and keys the value held at that moment. Kinds without a parameter fail the cast and skip
      // this.
      p->value = parameter;
      SetChannelKey(&p->channel, 0);
    }
    return op;
  }
  PaletteAnswer answer;
};

// --- Invert, Select All, Selection None ---------------------------------------------------

TEST_F(Operations, InvertTwiceRestoresTheMaskAndNoneLeavesNothingToInvert) {
  SelectRect(10, 5, 20, 10, 200);
  SetM(3, 3, 17);
  const std::vector<UBYTE> before = MaskBytes();
  Operation* invert = Loaded(OP_INVERT_SELECTION);
  invert->Apply(NO_BUDGET);
  // Each byte v becomes 255 - v: 17 gives 238, 200 gives 55 and 0 gives 255. That is exact, so a
  // second pass restores the mask byte for byte.
  EXPECT_EQ(M(3, 3), 255 - 17);
  EXPECT_EQ(M(15, 8), 55);
  EXPECT_EQ(M(0, 0), 255);
  invert->Apply(NO_BUDGET);
  EXPECT_EQ(MaskBytes(), before);
  Loaded(OP_SELECTION_NONE)->Apply(NO_BUDGET);
  EXPECT_EQ(doc->activeMask, nullptr);
  // Apply on its own must not create a mask, unlike the command tested next.
  invert->Apply(NO_BUDGET);
  EXPECT_EQ(doc->activeMask, nullptr) << "nothing to invert";
}

TEST_F(Operations, TheCommandMakesTheObjectAppliesItAndGivesItAMaskToWorkOn) {
  SelectRect(10, 5, 20, 10);
  ObjectNode* first = CreateOperationObject(OP_INVERT_SELECTION);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "Invert Selection");
  EXPECT_TRUE(first->flags & OBJECT_SELECTION);
  // The command has already applied the operation once, without a render in between.
  EXPECT_EQ(M(15, 8), 0);
  EXPECT_EQ(M(0, 0), 255);
  ASSERT_NE(CreateOperationObject(OP_SELECTION_NONE), nullptr);
  EXPECT_EQ(doc->activeMask, nullptr);
  // The command makes sure a mask exists first: inverting the empty selection selects all.
  ASSERT_NE(CreateOperationObject(OP_INVERT_SELECTION), nullptr);
  ASSERT_NE(Mask(), nullptr);
  EXPECT_EQ(M(0, 0), 255);
  // Rendered again, the objects build the selection from nothing, in order.
  GoToTime(1);
  EXPECT_EQ(doc->activeMask, nullptr) << "the first invert had no mask, the last came after Selection None";
}

TEST_F(Operations, SelectAllInFieldModeFillsOneFieldAndInvertTheSameLines) {
  SelectRect(0, 0, 0, 0);
  doc->flags |= DOC_RENDERING_FIELDS;
  FieldParity = 0;  // the odd lines are written
  ASSERT_NE(CreateOperationObject(OP_SELECT_ALL), nullptr);
  for (LONG y = 0; y < 6; ++y) EXPECT_EQ(M(5, y), (y & 1) ? 255 : 0) << y;
  ASSERT_NE(CreateOperationObject(OP_INVERT_SELECTION), nullptr);
  // The invert turns the odd lines from 255 back to 0. Had it touched the even lines too, they
  // would now be 255.
  for (LONG y = 0; y < 6; ++y) EXPECT_EQ(M(5, y), 0) << y;
  doc->flags &= ~DOC_RENDERING_FIELDS;
}

TEST_F(Operations, OperationsApplyAgainAtEveryRenderOfTheirFramesOnly) {
  Operation* all = Loaded(OP_SELECT_ALL);
  // Entries 1 and 2 are the first and last frame, so the object works from 2 to 4. Time 0 lies
  // outside and time 3 inside.
  all->object->timeRange[1] = 2, all->object->timeRange[2] = 4;
  Loaded(OP_INVERT_SELECTION);  // in front: applied after Select All
  GoToTime(0);
  EXPECT_EQ(doc->activeMask, nullptr) << "Select All is outside its frames, the invert has no mask";
  GoToTime(3);
  ASSERT_NE(Mask(), nullptr);
  // Zeros in an existing mask prove the order: Select All gives 255 and the invert then gives 0.
  // The other way round, the invert would find no mask and 255 would remain.
  EXPECT_EQ(M(5, 5), 0);
  EXPECT_EQ(M(60, 40), 0);
  all->object->flags &= ~OBJECT_VISIBLE;
  GoToTime(3);
  EXPECT_EQ(doc->activeMask, nullptr) << "a hidden operation does nothing";
}

// --- Cut ----------------------------------------------------------------------------------

TEST_F(Operations, CutErasesTheSelectedPixelsWithTheMasksSoftEdgesAndDeselects) {
  SelectRect(10, 10, 8, 8);
  // Half selected pixels show that the erase follows the mask value and is not a plain on or off.
  for (LONG x = 10; x < 18; ++x) SetM(x, 10, 128);  // a soft top row
  ObjectNode* cut = CreateOperationObject(OP_CUT);
  ASSERT_NE(cut, nullptr);
  EXPECT_STREQ(cut->name, "Cut");
  // Erase: the colour bytes stay, alpha = trunc((1 - c) x old alpha + 0.5), c = mask / 255.
  EXPECT_EQ(At(Frame(), 12, 12), (Px{0, greyLevel, greyLevel, greyLevel}));
  // For mask 128 this is (1 - 0.502) x 255 = 127, plus 0.5, cut to 127. Alpha is the first entry
  // of a Px.
  const UBYTE soft = (UBYTE)std::trunc((1 - 128 / 255.0) * 255 + 0.5);
  EXPECT_EQ(At(Frame(), 12, 10), (Px{soft, greyLevel, greyLevel, greyLevel}));
  // The rectangle covers columns 10 to 17, so 9 and 18 are its nearest neighbours and must be
  // untouched.
  EXPECT_EQ(At(Frame(), 9, 12), Grey());
  EXPECT_EQ(At(Frame(), 18, 12), Grey());
  EXPECT_EQ(doc->activeMask, nullptr) << "deselected";
  EXPECT_EQ(CurrentDrawMode, DRAWMODE_PAINT) << "the paint state is back";
}

// --- Feather, Expand, Contract ------------------------------------------------------------

// The feather as its definition states it, one line at a time.
void FeatherLineByDefinition(std::vector<double>& line, double r) {
  // The reach at which the Gaussian has fallen to 1/1000. The root is about 3.717, so radius 1
  // reaches 4 pixels and radius 8 reaches 30.
  const LONG n = (LONG)std::ceil(r * std::sqrt(2 * std::log(1000.0)));
  const LONG L = (LONG)line.size();
  std::vector<double> out(line.size());
  for (LONG x = 0; x < L; ++x) {
    // sum is the plain total used to detect uniform windows, num the weighted total and den the
    // weights really used. Samples beyond the line are left out of all three, so the mean near an
    // end is taken over what remains.
    double sum = 0, num = 0, den = 0;
    for (LONG j = x - n; j <= x + n; ++j) {
      if (j < 0 || j >= L) continue;
      const double w = j == x ? 1.0 : std::exp(-(double)(j - x) * (j - x) / (2 * r * r));
      sum += line[(size_t)j], num += w * line[(size_t)j], den += w;
    }
    // An all-zero window, or a full window of 255, gives its exact value without rounding. For
    // radius 1 the full window has 9 samples and a sum of 2295. A solid window cut by the line's
    // end misses that sum and takes the weighted mean.
    if (sum == 0) out[(size_t)x] = 0;
    else if (sum == 255.0 * (2 * n + 1)) out[(size_t)x] = 255;
    else out[(size_t)x] = den > 0 ? std::trunc(num / den + 0.5) : 0;
  }
  // Results are collected apart and stored at the end, because later pixels still need the
  // unfiltered neighbours.
  line = out;
}

std::vector<UBYTE> FeatherByDefinition(const std::vector<UBYTE>& mask, LONG W, LONG H, double r) {
  // Bounds of the nonzero pixels. rr and b start at -1, so an empty mask is recognised by rr
  // staying negative.
  LONG l = W, t = H, rr = -1, b = -1;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x)
      if (mask[(size_t)(y * W + x)]) l = std::min(l, x), rr = std::max(rr, x), t = std::min(t, y), b = std::max(b, y);
  std::vector<UBYTE> m = mask;
  if (rr < 0) return m;
  const LONG n = (LONG)std::ceil(r * std::sqrt(2 * std::log(1000.0)));
  // The end is exclusive and simplifies to rr + n + 2. With l = 10, rr = 19 and n = 4 the line
  // runs from 6 to 24, clipped to the frame. The limits affect the result, because samples beyond
  // them add no weight to the mean.
  const LONG x0 = std::max<LONG>(0, l - n), x1 = std::min<LONG>(W, l - n + (rr - l + 1) + 2 * n + 1);
  // Rows outside t to b hold zeros and would stay zero, so the row pass skips them.
  for (LONG y = t; y <= b; ++y) {
    std::vector<double> line;
    for (LONG x = x0; x < x1; ++x) line.push_back(m[(size_t)(y * W + x)]);
    FeatherLineByDefinition(line, r);
    for (LONG x = x0; x < x1; ++x) m[(size_t)(y * W + x)] = (UBYTE)line[(size_t)(x - x0)];
  }
  // The columns run over the widened x range, since the row pass has spread values there. They
  // start from its rounded bytes, so swapping the passes could change the result.
  const LONG y0 = std::max<LONG>(0, t - n), y1 = std::min<LONG>(H, t - n + (b - t + 1) + 2 * n + 1);
  for (LONG x = x0; x < x1; ++x) {
    std::vector<double> line;
    for (LONG y = y0; y < y1; ++y) line.push_back(m[(size_t)(y * W + x)]);
    FeatherLineByDefinition(line, r);
    for (LONG y = y0; y < y1; ++y) m[(size_t)(y * W + x)] = (UBYTE)line[(size_t)(y - y0)];
  }
  return m;
}

TEST_F(Operations, FeatherGivesTheWeightedMeanOfItsGaussianAtEveryRadius) {
  // Soft blobs and a hard edge on a frame wide enough for the wide radii to be taken by
  // the transform of whole lines; the short reaches (up to radius 8) summed in single
  // precision first.
  const std::vector<UBYTE> start = RandomSelection(220, 130, {40, 30, 130, 60}, 7, [](LONG x, LONG) { return x < 100; });
  // The reach grows from 3 pixels at radius 0.7 to 112 at radius 30, so both short and long
  // windows are compared.
  for (double r : {0.7, 1.0, 2.5, 4.0, 8.0, 9.0, 30.0}) {
    SCOPED_TRACE(r);
    // The mask is restored before each radius, as Apply works in place. The bytes are copied in
    // one run, which relies on rowBytes being equal to the width.
    std::copy(start.begin(), start.end(), Mask()->base);
    Operation* op = Loaded(OP_FEATHER_SELECTION, r);
    op->Apply(NO_BUDGET);
    EXPECT_EQ(MaskBytes(), FeatherByDefinition(start, 220, 130, r));
    // Frees the operation with its object, so the loop does not pile up objects in the document.
    FreeObjectNode(op->object);
  }
}

TEST_F(Operations, FeatherAndExpandHaveTheSameBytesForEveryPartCount) {
  const std::vector<UBYTE> start =
      RandomSelection(150, 111, {7, 10, 133, 90}, 11, [](LONG x, LONG y) { return (x + y) % 23 < 9; });
  for (const auto& [kind, parameter] : {std::pair{OP_FEATHER_SELECTION, 0.8}, {OP_FEATHER_SELECTION, 6.5},
                                         {OP_FEATHER_SELECTION, 40.0}, {OP_EXPAND_SELECTION, 3.0}}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind << " parameter " << parameter);
    std::vector<UBYTE> first;
    // One part comes first and sets the reference. The 111 rows do not divide evenly by 2, 7 or
    // 16, so a split by rows includes parts of unequal size.
    for (LONG parts : {1, 2, 3, 7, 16}) {
      QkSetProcessorUseOverrideQk(parts);
      std::copy(start.begin(), start.end(), Mask()->base);
      Operation* op = Loaded(kind, parameter);
      op->Apply(NO_BUDGET);
      FreeObjectNode(op->object);
      if (first.empty()) first = MaskBytes();
      EXPECT_EQ(MaskBytes(), first) << parts << " parts";
    }
    // Guards against an operation that does nothing, which would also agree for each part count.
    EXPECT_NE(first, start);
  }
  // Takes the override off, so that later tests do not run with 16 parts.
  QkSetProcessorUseOverrideQk(0);
}

TEST_F(Operations, FeatherOfNothingOrOfEverythingChangesNothing) {
  SelectRect(5, 5, 10, 10);
  const std::vector<UBYTE> before = MaskBytes();
  Operation* zero = Loaded(OP_FEATHER_SELECTION, 0);
  zero->Apply(NO_BUDGET);
  EXPECT_EQ(MaskBytes(), before);
  FreeObjectNode(zero->object);
  SelectRect(0, 0, doc->width, doc->height);
  Operation* op = Loaded(OP_FEATHER_SELECTION, 12);
  op->Apply(NO_BUDGET);
  // Pixels at the border have part of their window outside the frame. Counting that part as 0
  // would darken them.
  for (UBYTE v : MaskBytes()) ASSERT_EQ(v, 255) << "the frame border included";
}

TEST_F(Operations, ExpandAndContractAreTheSquareMaximumAndMinimum) {
  SelectRect(0, 0, 0, 0);
  SetM(20, 20, 255);
  Operation* expand = Loaded(OP_EXPAND_SELECTION, 2);
  expand->Apply(NO_BUDGET);
  // Looks beyond the 5 x 5 result on each side. The corners, such as 18,18, must be set too, which
  // a round shape would miss.
  for (LONG y = 15; y <= 25; ++y)
    for (LONG x = 15; x <= 25; ++x)
      EXPECT_EQ(M(x, y), (std::abs(x - 20) <= 2 && std::abs(y - 20) <= 2) ? 255 : 0) << x << "," << y;
  FreeObjectNode(expand->object);

  SelectRect(10, 10, 3, 3);
  Operation* contract = Loaded(OP_CONTRACT_SELECTION, 1);
  contract->Apply(NO_BUDGET);
  // Of the 3 x 3 block from 10 to 12, only 11,11 has a complete selected neighbourhood.
  for (LONG y = 8; y <= 14; ++y)
    for (LONG x = 8; x <= 14; ++x) EXPECT_EQ(M(x, y), (x == 11 && y == 11) ? 255 : 0) << x << "," << y;
  FreeObjectNode(contract->object);

  // Grey values: the maximum of the neighbourhood.
  SelectRect(0, 0, 0, 0);
  SetM(30, 30, 90);
  SetM(32, 30, 200);
  Operation* grey = Loaded(OP_EXPAND_SELECTION, 1);
  grey->Apply(NO_BUDGET);
  EXPECT_EQ(M(29, 29), 90);
  // Column 31 is within 1 of both the 90 at 30 and the 200 at 32, so the larger one wins.
  EXPECT_EQ(M(31, 31), 200);
  EXPECT_EQ(M(33, 30), 200);
}

TEST_F(Operations, ExpandInFieldModeWritesOnlyTheOtherField) {
  SelectRect(0, 0, 0, 0);
  SetM(20, 20, 255);
  SetM(20, 21, 255);
  doc->flags |= DOC_RENDERING_FIELDS;
  FieldParity = 0;  // even lines stay
  Operation* op = Loaded(OP_EXPAND_SELECTION, 1);
  op->Apply(NO_BUDGET);
  doc->flags &= ~DOC_RENDERING_FIELDS;
  EXPECT_EQ(M(21, 20), 0) << "an even line is left alone";
  EXPECT_EQ(M(21, 21), 255);
  EXPECT_EQ(M(20, 19), 255) << "the column pass reads every line and writes the odd ones";
  EXPECT_EQ(M(20, 22), 0);
}

TEST_F(Operations, AtHalfRenderScaleAnExpandBelowOnePixelDoesNothing) {
  SelectRect(0, 0, 0, 0);
  SetM(20, 20, 255);
  const std::vector<UBYTE> before = MaskBytes();
  // The radius is scaled with the render: 1.5 x 0.5 = 0.75, which reaches no whole pixel.
  doc->renderScaleX = doc->renderScaleY = 0.5;
  Operation* op = Loaded(OP_EXPAND_SELECTION, 1.5);  // r = 0.75
  op->Apply(NO_BUDGET);
  doc->renderScaleX = doc->renderScaleY = 1.0;
  EXPECT_EQ(MaskBytes(), before);
}

TEST_F(Operations, TheParameterPaletteAsksKeysAndRemembersTheLastValue) {
  SelectRect(0, 0, 0, 0);
  SetM(20, 20, 255);
  gAnswer = &answer;
  answer = PaletteAnswer{21, false};
  EXPECT_EQ(CreateOperationObject(OP_EXPAND_SELECTION), nullptr) << "cancelled: no object";
  EXPECT_EQ(answer.shown, 1);
  EXPECT_EQ(answer.offered, LastExpandRadius);
  // The head of an empty list is its end marker, which has no successor, so this shows that the
  // cancel left no object behind.
  EXPECT_EQ(doc->objects.lh_Head->ln_Succ, nullptr);

  answer = PaletteAnswer{21, true, 3, true};
  ObjectNode* node = CreateOperationObject(OP_EXPAND_SELECTION);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "Expand Selection");
  EXPECT_EQ(LastExpandRadius, 3);
  // Radius 3 around 20 starts at 17, so 17,17 is set and column 16 is not.
  EXPECT_EQ(M(17, 17), 255);
  EXPECT_EQ(M(16, 17), 0);
  auto* op = static_cast<ExpandSelectionOp*>(node->operation);
  ASSERT_NE(FindChannelKey(&op->channel, 0), nullptr);
  EXPECT_STREQ(op->channel.name, "Radius");
  EXPECT_EQ(op->channel.id, 58);

  // Opens the palette and cancels, just to read what it offers.
  answer = PaletteAnswer{21, false};
  EXPECT_EQ(CreateOperationObject(OP_EXPAND_SELECTION), nullptr);
  EXPECT_EQ(answer.offered, 3) << "the last value confirmed";

  answer = PaletteAnswer{19, true, 2.5, true};
  ObjectNode* feather = CreateOperationObject(OP_FEATHER_SELECTION);
  ASSERT_NE(feather, nullptr);
  EXPECT_EQ(LastFeatherPixels, 2.5);
  EXPECT_STREQ(static_cast<FeatherSelectionOp*>(feather->operation)->channel.name, "Pixels");
}

TEST_F(Operations, TheKeyedRadiusGrowsTheSelectionDifferentlyAtEachFrame) {
  Operation* op = Loaded(OP_EXPAND_SELECTION, 1);
  auto* p = static_cast<ExpandSelectionOp*>(op);
  // Adds a second key, so the radius runs from 1 at frame 0 to 4 at frame 10.
  p->value = 4;
  SetChannelKey(&p->channel, 10);
  // Starts from a single pixel each time, sets the time before applying and counts the selected
  // columns of its row. The width is 2 x the whole part of the radius + 1, which gives 3, 9 and 5.
  auto at = [&](double t) {
    SelectRect(0, 0, 0, 0);
    SetM(30, 20, 255);
    op->SetTime(t);
    op->Apply(NO_BUDGET);
    LONG w = 0;
    for (LONG x = 0; x < doc->width; ++x) w += M(x, 20) ? 1 : 0;
    return w;
  };
  EXPECT_EQ(at(0), 3);
  EXPECT_EQ(at(10), 9);
  EXPECT_EQ(at(5), 5) << "radius 2.5 at the middle frame: 2 pixels each way";
}

// --- Bodies -------------------------------------------------------------------------------

TEST_F(Operations, OperBodiesWriteWhatTheKindKeepsAndReadBackIdentical) {
  struct Row {
    LONG kind;
    // The expected body size. The kinds with a radius write 0 bytes, so their parameter is not
    // part of this body. The entry for Cut is not used, as its bytes are compared in full below.
    size_t bytes;
  } rows[] = {{OP_GROW_SELECTION, 0}, {OP_INVERT_SELECTION, 0}, {OP_SELECT_ALL, 0}, {OP_SELECTION_NONE, 0},
              {OP_FEATHER_SELECTION, 0}, {OP_EXPAND_SELECTION, 0}, {OP_CONTRACT_SELECTION, 0}, {OP_CUT, 0},
              {OP_GBUFFER_SELECT, 4}};
  // Set to known values because the body of Cut stores the first three of them.
  BackgroundColor = {0.25, 0.5, 0.75, 1};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    Operation* op = Loaded(r.kind);
    if (auto* g = dynamic_cast<GBufferSelectOp*>(op)) g->flags = GBUFFER_ANTIALIAS | GBUFFER_INTERSECT;
    const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "op.body", [&](QkFileInfo* f) { return op->Write(f); });
    if (r.kind == OP_CUT) {
      // Three packed decimals: "0.25", "0.5", "0.75".
      EXPECT_EQ(bytes, (std::vector<UBYTE>{0x0E, 0x25, 0xAA, 0x0E, 0x5A, 0x0E, 0x75, 0xAA}));
    } else {
      EXPECT_EQ(bytes.size(), r.bytes);
    }
    ObjectNode* other = CreateObjectNode("read", 0, 1);
    Operation* back = NewOperationOfKind(r.kind, other, 1);
    EXPECT_EQ(bodyfiles::ReadFile(home, "op.body", CurrentProjectVersion, [&](QkFileInfo* f) { return back->Read(f); }), 1);
    // Writing the object that was read compares its whole body without naming the fields of each
    // kind.
    EXPECT_EQ(bodyfiles::WriteBytes(home, "again.body", [&](QkFileInfo* f) { return back->Write(f); }), bytes)
        << "written again byte for byte";
  }
}

}  // namespace
