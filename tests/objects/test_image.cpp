// The image shape through the compositor: pasted as the user pastes, drawn whole in every
// channel interpretation with the kernel colour its table gives, at the pixel aspect of its
// source, following its bitmap's size on both sides; its body in both stored byte orders, a
// body without a bitmap refused, projects saved and reopened byte for byte, undo and redo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "document/edittarget.h"
#include "engine/channelmode.h"
#include "engine/kernels.h"
#include "kinds_scene.h"
#include "objects/image.h"
#include "qk_drive.h"

using namespace kindscene;

namespace {

constexpr UBYTE kA = 128, kR = 200, kG = 100, kB = 40;

// A bitmap of the size, every pixel (a, r, g, b).
QkBitmap* Solid(LONG w, LONG h, UBYTE a = kA, UBYTE r = kR, UBYTE g = kG, UBYTE b = kB) {
  QkBitmap* bm = AllocBitmapQk(w, h, 32);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      UBYTE* p = bm->base + (size_t)y * bm->rowBytes + (size_t)x * 4;
      p[0] = a, p[1] = r, p[2] = g, p[3] = b;
    }
  return bm;
}

class Images : public KindScene {
 protected:
  void TearDown() override {
    for (QkBitmap* b : bitmaps) FreeBitmapQk(b);
    FreeBitmapQk(ImageClipboard);
    ImageClipboard = nullptr;
    QkSetInputPendingQk(0);
    KindScene::TearDown();
  }
  QkBitmap* Keep(QkBitmap* b) {
    bitmaps.push_back(b);
    return b;
  }
  // Edit > Paste of a copied bitmap at (x, y), the image's top left.
  ImageShape* Paste(QkBitmap* bitmap, LONG x, LONG y, double aspect = 1.0) {
    FreeBitmapQk(ImageClipboard);
    ImageClipboard = AllocBitmapQk(bitmap->width, bitmap->height, 32);
    for (LONG r = 0; r < bitmap->height; ++r)
      memcpy(ImageClipboard->base + (size_t)r * ImageClipboard->rowBytes, bitmap->base + (size_t)r * bitmap->rowBytes,
             (size_t)bitmap->width * 4);
    ImageClipboardOrigin[0] = x, ImageClipboardOrigin[1] = y;
    ImageClipboardPixelAspect = aspect;
    EXPECT_EQ(PasteImage(0, 0, 0, 0, 1, 1, 0), 1);
    ObjectNode* o = FirstInList(&doc->objects);
    EXPECT_STREQ(o->name, "Pasted Image");
    return static_cast<ImageShape*>(o->shape);
  }
  // The frame a kernel call per pixel of the rectangle makes, with the colour and coverage,
  // in the channel mode: what the image must give.
  std::vector<UBYTE> Painted(LONG mode, LONG x0, LONG y0, LONG w, LONG h, PaintContext c) {
    RestoreFrameBuffers();
    CopyFrame();
    ChannelMode = mode;
    SetDrawMode(DRAWMODE_PAINT);
    InstallChannelAccessors();
    for (LONG y = y0; y < y0 + h; ++y)
      for (LONG x = x0; x < x0 + w; ++x) {
        PaintContext k = c;
        EffectivePixelKernel(x, y, &k);
      }
    auto out = Bytes(Frame());
    ChannelMode = CHANNEL_RGBA;
    InstallChannelAccessors();
    return out;
  }
  // The background back in the frame and in the backup frame the writers blend over.
  void CopyFrame() {
    const QkBitmap* bg = doc->currentFrameBuffer->background;
    for (QkBitmap* f : {Frame(), doc->backupFrame})
      for (LONG y = 0; y < f->height; ++y)
        memcpy(f->base + (size_t)y * f->rowBytes, bg->base + (size_t)y * bg->rowBytes, (size_t)f->width * 4);
  }
  std::vector<QkBitmap*> bitmaps;
};

TEST_F(Images, APastedImageIsDrawnInEveryChannelModeWithItsTablesColour) {
  const double r = kR / 255.0, g = kG / 255.0, b = kB / 255.0, a = kA / 255.0;
  struct Case {
    LONG mode;
    PaintContext colour;
  } cases[] = {
      {CHANNEL_RGBA, {r, g, b, a, 1}},         {CHANNEL_RGB, {r, g, b, 1, 1}},
      {CHANNEL_RED, {r, 0, 0, 1, 1}},          {CHANNEL_GREEN, {0, g, 0, 1, 1}},
      {CHANNEL_BLUE, {0, 0, b, 1, 1}},         {CHANNEL_ALPHA, {a, a, a, 1, 1}},
      {CHANNEL_INVERTED_ALPHA, {1 - a, 1 - a, 1 - a, 1, 1}},
  };
  ImageShape* s = Paste(Keep(Solid(6, 4)), 10, 20);
  EXPECT_EQ(s->boxWidth, 6);
  EXPECT_EQ(s->boxHeight, 4);
  EXPECT_EQ(At(Frame(), 10, 20), Over(Grey(), r, g, b, a)) << "painted at once by the paste";
  // Past the image's edges nothing is painted, in the modes that paint at full strength too.
  for (const Case& c : cases) {
    s->SetChannelMode(c.mode);
    MarkObjectChanged(s->object);
    const auto got = Render();
    const auto want = Painted(c.mode, 10, 20, 6, 4, c.colour);
    EXPECT_TRUE(got == want) << "channel mode " << c.mode << ": first difference at byte "
                             << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());

  }
  s->SetChannelMode(CHANNEL_RGBA);
  MarkObjectChanged(s->object);
  Render();
  EXPECT_EQ(At(Frame(), 9, 20), Grey());
  EXPECT_EQ(At(Frame(), 15, 23), Over(Grey(), r, g, b, a));
  EXPECT_EQ(At(Frame(), 16, 23), Grey());
  EXPECT_EQ(At(Frame(), 15, 24), Grey());
}

TEST_F(Images, AnImageKeepsThePixelAspectOfItsSource) {
  ImageShape* plain = Paste(Keep(Solid(2, 2, 255)), 4, 4, 0);
  EXPECT_EQ(plain->pixelAspect, 1.0) << "an aspect of 0 is taken as square";
  FreeObjectNode(plain->object);
  // Pixels twice as wide as the document's: the picture covers twice the columns.
  ImageShape* wide = Paste(Keep(Solid(2, 2, 255)), 10, 10, 2.0);
  EXPECT_EQ(wide->pixelAspect, 2.0);
  Render();
  int columns = 0;
  for (LONG x = 0; x < doc->width; ++x) columns += At(Frame(), x, 11) != Grey();
  EXPECT_EQ(columns, 4);
  int rows = 0;
  for (LONG y = 0; y < doc->height; ++y) rows += At(Frame(), 10, y) != Grey();
  EXPECT_EQ(rows, 2);
}

// Mended: the box followed the bitmap's width only, so a picture of another height was
// squeezed into the old one.
TEST_F(Images, ARenderFollowsItsBitmapOnBothSides) {
  ImageShape* s = Paste(Keep(Solid(4, 4, 255)), 10, 10);
  FreeBitmapQk(s->bitmap);
  s->bitmap = Solid(4, 8, 255);
  MarkObjectChanged(s->object);
  Render();
  EXPECT_EQ(s->boxHeight, 8);
  EXPECT_EQ(s->referenceHeight, 8);
  int rows = 0;
  for (LONG y = 0; y < doc->height; ++y) rows += At(Frame(), 12, y) != Grey();
  EXPECT_EQ(rows, 8);
}

TEST_F(Images, AnImageIsDrawnWholeWhateverTheBudget) {
  ImageShape* s = Paste(Keep(Solid(30, 20, 255)), 2, 2);
  CopyFrame();
  QkSetInputPendingQk(1);
  EXPECT_EQ(s->Render(1, 1), 1);
  QkSetInputPendingQk(0);
  EXPECT_EQ(At(Frame(), 31, 21), Over(Grey(), kR / 255.0, kG / 255.0, kB / 255.0, 1));
}

TEST_F(Images, BodiesOfBothByteOrdersReadAlikeAndOneWithoutABitmapIsRefused) {
  // Four different pixels, so a reversal shows.
  QkBitmap* bm = Keep(Solid(2, 2));
  const UBYTE px[4][4] = {{255, 10, 20, 30}, {128, 40, 50, 60}, {64, 70, 80, 90}, {255, 1, 2, 3}};
  for (int i = 0; i < 4; ++i) memcpy(bm->base + (size_t)(i / 2) * bm->rowBytes + (size_t)(i % 2) * 4, px[i], 4);
  ImageShape* s = Paste(bm, 5, 5);
  ASSERT_TRUE(WriteBody(s, "new.shap"));
  std::string body = FileBytes("new.shap");
  auto* now = static_cast<ImageShape*>(ReadBody(SHAPE_KIND_IMAGE, "new.shap"));
  ASSERT_NE(now, nullptr);
  ASSERT_NE(now->bitmap, nullptr);
  EXPECT_EQ(Bytes(now->bitmap), Bytes(s->bitmap));
  EXPECT_EQ(now->boxWidth, 2);
  // The same body as a 2.10 file holds each pixel's bytes the other way round.
  std::string old = body;
  const size_t pixels = old.size() - 16;
  for (size_t i = pixels; i < old.size(); i += 4) std::reverse(old.begin() + (long)i, old.begin() + (long)i + 4);
  WriteFileBytes("old.shap", old);
  auto* was = static_cast<ImageShape*>(ReadBody(SHAPE_KIND_IMAGE, "old.shap", ProjectVersion{2, 10}));
  ASSERT_NE(was, nullptr);
  EXPECT_EQ(Bytes(was->bitmap), Bytes(s->bitmap));
  // Width, height and depth 0: no bitmap, no image.
  std::string none = body.substr(0, body.size() - 16 - 12) + std::string(12, '\0');
  WriteFileBytes("none.shap", none);
  EXPECT_EQ(ReadBody(SHAPE_KIND_IMAGE, "none.shap"), nullptr);
  // A size the file cannot hold.
  std::string big = body;
  big[big.size() - 16 - 12 + 1] = 0x40;  // width 0x00400002
  WriteFileBytes("big.shap", big);
  EXPECT_EQ(ReadBody(SHAPE_KIND_IMAGE, "big.shap"), nullptr);
}

TEST_F(Images, AnImageSavesAndReopensByteForByteAndItsEditsUndo) {
  ImageShape* s = Paste(Keep(Solid(8, 6)), 12, 9);
  s->SetRotation(0.3);
  MarkObjectChanged(s->object);
  const auto turned = Render();
  Document* again = RoundTrip(doc, "image");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(RenderAt(again, 0), turned);
  EXPECT_TRUE(messages.empty());

  RecordObjectUndo("Position Change", s->object, SNAPSHOT_CHANGED);
  s->SetPosition(40, 30);
  MarkObjectChanged(s->object);
  const auto moved = Render();
  ASSERT_NE(moved, turned);
  UndoLastStep();
  EXPECT_EQ(Render(), turned);
  RedoLastStep();
  EXPECT_EQ(Render(), moved);
}

}  // namespace
