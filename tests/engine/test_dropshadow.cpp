// Drop shadows: the record and its channels, the matte kernel, the Gaussian, the blur split
// over the processors by the parts that run, and the composite under the object.
#include <gtest/gtest.h>

#include "core/chunkio.h"
#include "document/project.h"
#include "engine/dropshadow.h"
#include "qk_drive.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

// What the shadow code asks of a shape: its object, its opacity and its shadow.
struct MatteShape : ShapeBody {
  // The composite multiplies this with the record's own opacity: 0.8 here and the default 0.5
  // there paint a full matte at 0.4.
  double opacity;
  explicit MatteShape(ObjectNode* o, double op = 1.0) : ShapeBody(o, 1), opacity(op) {}
  // The shape owns its shadow record. This also runs for shapes that never got one, such as the
  // selection object's, whose pointer is still null.
  ~MatteShape() override { DropShadowFree(dropShadow); }
  double GetOpacity() const override { return opacity; }
};

class Shadows : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    node = CreateObjectNode("Shadowed", 0, 1);
    ASSERT_NE(node, nullptr);
    shape = new MatteShape(node);
    node->shape = shape;
    // A fatal failure in SetUp keeps the test body from running, so the tests may use
    // shape->dropShadow without a null check.
    ASSERT_EQ(DropShadowCreateChannels(shape), 1);
  }
  // Needs an allocated matte: the pointer is null again after every DropShadowRender, so each
  // render needs its own DropShadowAllocMatte first. Rows are rowBytes apart, and x and y are not
  // checked.
  UBYTE& Matte(LONG x, LONG y) { return ShadowMatte->base[(size_t)y * ShadowMatte->rowBytes + x]; }
  ObjectNode* node = nullptr;
  MatteShape* shape = nullptr;
};

// The Part's blur written out plainly: rows then columns of the rectangle in place, taps
// outside the rectangle left out and the weights renormalised; all-0 and all-255 windows
// kept as they are.
void ReferenceBlur(std::vector<UBYTE>& m, LONG stride, QkRect* r, LONG R, const std::vector<double>& w, bool rows,
                   LONG docW, LONG docH) {
  QkRect q = *r;
  // The rectangle grows by R before its start and R + 1 past its end. With R 8, x 30 and width 2
  // become x 22 and width 19; the last column, 40, is out of reach of both set pixels and stays 0.
  if (rows) q.x -= R, q.width += 2 * R + 1;
  else q.y -= R, q.height += 2 * R + 1;
  // The clipped origin is kept apart from q because the far edge below still needs the unclipped
  // one: x -4 and width 19 end at 15, which gives x 0 and width 15.
  const LONG l = std::max<LONG>(q.x, 0), t = std::max<LONG>(q.y, 0);
  q = QkRect{l, t, std::min<LONG>(q.x + q.width, docW) - l, std::min<LONG>(q.y + q.height, docH) - t};
  *r = q;
  // The second pass starts from the rectangle the first one grew and stored in *r, so the columns
  // pass also covers the columns that the rows pass spread into.
  const LONG lines = rows ? q.height : q.width, count = rows ? q.width : q.height;
  for (LONG a = 0; a < lines; ++a) {
    std::vector<UBYTE> src(count);
    // Returns a reference, so the same lookup reads the line and writes the result, whichever way
    // the line runs.
    auto at = [&](LONG i) -> UBYTE& {
      return rows ? m[(size_t)(q.y + a) * stride + q.x + i] : m[(size_t)(q.y + i) * stride + q.x + a];
    };
    // The line is copied first because the results go back in place; without the copy, later taps
    // would read pixels that are already blurred.
    for (LONG i = 0; i < count; ++i) src[i] = at(i);
    for (LONG x = 0; x < count; ++x) {
      double num = 0, den = 0;
      LONG sum = 0, inside = 0;
      for (LONG k = -R; k <= R; ++k) {
        // A tap left out adds nothing to den either, so the remaining weights still average to the
        // full value. The limit is the grown rectangle, not only the document. The tap at k = 0 is
        // always inside, so den is never 0.
        if (x + k < 0 || x + k >= count) continue;
        num += w[k + R] * src[x + k];
        den += w[k + R];
        sum += src[x + k];
        ++inside;
      }
      if (sum == 0) at(x) = 0;
      else if (inside == 2 * R + 1 && sum == (2 * R + 1) * 255) at(x) = 255;
      else at(x) = (UBYTE)(LONG)(num / den + 0.5);
    }
  }
}

TEST_F(Shadows, TheRecordStartsWithItsDefaultsInTheObjectsChannels) {
  const DropShadow* s = shape->dropShadow;
  EXPECT_EQ(s->color[0], 0.0);
  EXPECT_EQ(s->color[3], 1.0);
  EXPECT_EQ(s->opacity, 0.5);
  EXPECT_EQ(s->distance, 20.0);
  // The record keeps the direction in radians; the tolerance covers the conversion to degrees.
  EXPECT_NEAR(s->direction * 180 / M_PI, 315.0, 1e-9);
  EXPECT_EQ(s->softness, 0.0);
  EXPECT_EQ(s->scale, 1.0);
  // The group holds the colour group, opacity, distance, direction, scale and softness.
  std::vector<LONG> ids;
  // The list ends at a node without a successor, which is not a channel itself. The cast relies on
  // the node standing at the start of Channel.
  for (MinNode* n = s->shadowGroup.children.mlh_Head; n->mln_Succ; n = n->mln_Succ)
    ids.push_back(reinterpret_cast<Channel*>(n)->id);
  // The order is that of the list, not of the ids: 59 comes before 56.
  EXPECT_EQ(ids, (std::vector<LONG>{49, 53, 54, 55, 59, 56}));
  EXPECT_EQ(s->shadowGroup.parent, node->channels);
  EXPECT_EQ(reinterpret_cast<Channel*>(node->channels->children.mlh_Head), &s->shadowGroup)
      << "at the head of an object without sub-groups";
  // A selection object never gets one.
  ObjectNode* lasso = CreateObjectNode("Lasso", 0, 1);
  lasso->flags |= OBJECT_SELECTION;
  // The node's shape pointer is never set to this local object, so the node can be freed while the
  // shape still exists.
  MatteShape selection(lasso);
  EXPECT_EQ(DropShadowCreateChannels(&selection), 0);
  EXPECT_EQ(selection.dropShadow, nullptr);
  FreeObjectNode(lasso);
}

TEST_F(Shadows, TheMatteKernelUnitesCoverageScaledByOpacity) {
  ASSERT_EQ(DropShadowAllocMatte(), 1);
  PaintOpacity = 0.5;
  PaintContext ctx{0, 0, 0, 0.8, 1};
  // Coverage 0.8 times opacity 0.5 adds 0.4 to an empty matte. The second call unites 0.4 with 0.4
  // to 0.64, not 0.8, so overlapping dabs never pass full coverage.
  ShadowMatteKernel(3, 3, &ctx);
  EXPECT_EQ(Matte(3, 3), ToByte(0.4));
  ShadowMatteKernel(3, 3, &ctx);
  // The expected value starts from the stored byte, since the kernel can only read back what was
  // rounded into the matte.
  const double m = ToByte(0.4) / 255.0;
  EXPECT_EQ(Matte(3, 3), ToByte(m + 0.4 - m * 0.4));
  // Even with 0 as its second argument the render ends with the matte freed, so none is left for
  // the next test.
  DropShadowRender(shape, 0);
  EXPECT_EQ(ShadowMatte, nullptr);
}

TEST_F(Shadows, GaussianWeightsReachDownToAThousandth) {
  LONG R = 0;
  // The weights are exp(-k^2 / (2 sigma^2)) for k from -R to R, so the centre is w[R] and the
  // array has 2R + 1 entries. They are not normalised: the centre is 1, and whoever uses them
  // divides by their sum. The caller frees the array.
  double* w = BuildGaussianKernel(1.0, &R);  // softness 2 at render scale 1
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(R, 4);  // ceil(sqrt(2 x 6.907755))
  EXPECT_EQ(w[4], 1.0);
  EXPECT_NEAR(w[0], 0.000335, 1e-6);
  EXPECT_DOUBLE_EQ(w[8], std::exp(-8.0));
  FreeMemoryQk(w);
  EXPECT_EQ(BuildGaussianKernel(0.0, &R), nullptr);
}

TEST_F(Shadows, ASharpShadowIsTheMattePaintedAtBothOpacities) {
  shape->opacity = 0.8;
  shape->dropShadow->color[2] = 1.0;  // blue
  ASSERT_EQ(DropShadowAllocMatte(), 1);
  // These bytes are set without the matte kernel, so the bounds checked below have to come from
  // the matte's contents.
  Matte(10, 10) = 255;
  Matte(11, 10) = 128;
  ResetDirtyRects();
  DropShadowRender(shape, 1);
  EXPECT_EQ(ShadowMatte, nullptr) << "freed after the composite";
  EXPECT_EQ(At(Frame(), 10, 10), Over(Grey(), 0, 0, 1, 1.0 * 0.8 * 0.5));
  EXPECT_EQ(At(Frame(), 11, 10), Over(Grey(), 0, 0, 1, 128 / 255.0 * 0.8 * 0.5));
  EXPECT_EQ(At(Frame(), 12, 10), Grey());
  EXPECT_EQ(doc->displayDirty.x, 10);
  EXPECT_EQ(doc->displayDirty.width, 2);
  EXPECT_EQ(doc->displayDirty.height, 1);
  EXPECT_EQ(PaintOpacity, 1.0) << "the paint state is put back";
}

TEST_F(Shadows, TheBlurTakesItsRowsByThePartsThatRunNotByItsTaps) {
  // Softness 4: sigma 2, R = 8, seventeen taps over a rectangle one row high (one part) and
  // then eighteen columns wide (two parts): far more taps than parts.
  shape->dropShadow->softness = 4.0;
  auto shadow = [&](int mode) {
    QkSetForkModeQk(mode);
    // Each run starts from a plain background; otherwise the shadow would be laid over that of the
    // run before and the byte comparison would fail.
    FillFrameBackground();
    DropShadowAllocMatte();
    Matte(30, 20) = 255;
    Matte(31, 20) = 255;
    DropShadowRender(shape, 1);
    return Bytes(Frame());
  };
  const std::vector<UBYTE> serial = shadow(QK_FORK_SERIAL);
  // Running the parts backwards shows whether one part depends on what an earlier one wrote.
  EXPECT_EQ(shadow(QK_FORK_REVERSED), serial);
  EXPECT_EQ(shadow(QK_FORK_PARALLEL), serial);

  LONG R = 0;
  double* weights = BuildGaussianKernel(2.0, &R);
  ASSERT_EQ(R, 8);
  const std::vector<double> w(weights, weights + 2 * R + 1);
  FreeMemoryQk(weights);
  std::vector<UBYTE> m((size_t)doc->width * doc->height, 0);
  m[(size_t)20 * doc->width + 30] = m[(size_t)20 * doc->width + 31] = 255;
  QkRect r{30, 20, 2, 1};
  // Rows come before columns. Each pass rounds to bytes, so the other order could differ by a
  // step. The second call takes the grown r and extends y 20, height 1 to y 12, height 18.
  ReferenceBlur(m, doc->width, &r, R, w, true, doc->width, doc->height);
  ReferenceBlur(m, doc->width, &r, R, w, false, doc->width, doc->height);
  QkSetForkModeQk(QK_FORK_SERIAL);
  // The last comparison left the parallel result in the frame; this puts a serial one there for
  // the pixel check and leaves the serial mode set.
  shadow(QK_FORK_SERIAL);
  int checked = 0;
  for (LONG y = 0; y < doc->height; ++y)
    for (LONG x = 0; x < doc->width; ++x) {
      const UBYTE v = m[(size_t)y * doc->width + x];
      const Px want = v ? Over(Grey(), 0, 0, 0, v / 255.0 * 0.5) : Grey();
      if (At(Frame(), x, y) != want) ADD_FAILURE() << "at " << x << "," << y;
      // Counts the shadowed pixels, so that the loop cannot pass on a reference that came out
      // blank.
      checked += v != 0;
    }
  EXPECT_GT(checked, 50) << "the shadow spread over the blurred area";
  EXPECT_GT(m[(size_t)24 * doc->width + 30], 0) << "four rows down";
  EXPECT_GT(m[(size_t)20 * doc->width + 26], 0) << "four columns left";
}

TEST_F(Shadows, AnEmptyMattePaintsNothing) {
  // A blur grows its rectangle by R, which would make an empty area look occupied, so emptiness
  // has to count even with a softness set.
  shape->dropShadow->softness = 3;
  DropShadowAllocMatte();
  ResetDirtyRects();
  const std::vector<UBYTE> before = Bytes(Frame());
  DropShadowRender(shape, 1);
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_TRUE(IsEmptyRect(doc->displayDirty));
}

TEST_F(Shadows, AFullAreaStaysFullUpToTheDocumentsEdge) {
  shape->dropShadow->softness = 2;
  shape->dropShadow->opacity = 1;
  DropShadowAllocMatte();
  for (LONG y = 0; y < doc->height; ++y)
    for (LONG x = 0; x < 10; ++x) Matte(x, y) = 255;
  // Sigma is 1 and R is 4. Column 0 has only the taps 0 to 4, all full, and stays full. Column 10
  // has the full taps 6 to 9 against empty ones from 10 on, about 0.3 of full.
  DropShadowRender(shape, 1);
  for (LONG y : {0L, 20L, 47L}) {
    EXPECT_EQ(At(Frame(), 0, y), (Px{255, 0, 0, 0})) << "renormalised at the edge";
    EXPECT_EQ(At(Frame(), 5, y), (Px{255, 0, 0, 0}));
  }
  EXPECT_NE(At(Frame(), 10, 20), Grey()) << "and soft beyond the area";
  EXPECT_NE(At(Frame(), 10, 20), (Px{255, 0, 0, 0}));
}

TEST_F(Shadows, TheFileMarkerIsReadFromVersionTwoPointFive) {
  const std::string path = home.file("marker.bin");
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('V', 'L', 'M', 'O'));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DropShadowWrite(f, shape->dropShadow), 1);
  EXPECT_EQ(DropShadowWrite(f, nullptr), 1);
  ASSERT_EQ(CloseFileQk(f), 1);
  // The marker is one big-endian long, 1 with a shadow and 0 without. The length is given because
  // the string would otherwise end at its first zero byte.
  EXPECT_EQ(velmotest::ReadWholeFile(path), std::string("\0\0\0\1\0\0\0\0", 8));

  // The version is a global that DropShadowRead consults, so it is put back for the tests that
  // follow.
  const ProjectVersion saved = ProjectFileVersion;
  MatteShape fresh(node);
  f = OpenFileQk(spec, QK_READ);
  ProjectFileVersion = {2, 5};
  EXPECT_EQ(DropShadowRead(f, &fresh), 1);
  EXPECT_NE(fresh.dropShadow, nullptr);
  // The file now stands behind the first marker, at 4. A read that took the second one would move
  // it to 8.
  ProjectFileVersion = {2, 4};
  MatteShape old(node);
  EXPECT_EQ(DropShadowRead(f, &old), 1);
  EXPECT_EQ(old.dropShadow, nullptr) << "older files carry no marker";
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 4) << "nothing read";
  CloseFileQk(f);
  ProjectFileVersion = saved;
  FreeFileSpecQk(spec);
}

}  // namespace
