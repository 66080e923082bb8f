// The document windows' edit target and the clipboards: objects cut, copied and pasted in
// time, the selected pixels copied through a soft mask and pasted as an image, the menu's
// enable bits and the targets switching.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bitmaps.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/undo.h"
#include "engine/masks.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

using namespace paintscene;
using velmotest::DrawStroke;

namespace {

// A pasted image as far as the clipboard needs one: it keeps a copy of the bitmap, is placed
// by its pivot (the image's centre) and paints nothing. The image kind itself is not built.
struct PictureShape : Shape {
  // Owned by the shape: SetBitmap allocates it and the destructor frees it. It is null until a
  // bitmap has been set, which CopyFrom tests for.
  QkBitmap* picture = nullptr;
  double aspect = 0;
  PictureShape(ObjectNode* o, ULONG f) : Shape(o, 3) {
    o->shape = this;
    flags |= f;
    CreateChannels(o);
  }
  ~PictureShape() override { FreeBitmapQk(picture); }
  // The pixels are copied, so the caller keeps its own bitmap. A failed allocation returns 0
  // before the aspect or the box is touched; otherwise the box takes the bitmap's size in pixels.
  int SetBitmap(const QkBitmap* b, double pixelAspect) override {
    picture = AllocBitmapQk(b->width, b->height, 32);
    if (!picture) return 0;
    CopyBitmapPixels(b, picture);
    aspect = pixelAspect;
    referenceWidth = boxWidth = b->width;
    referenceHeight = boxHeight = b->height;
    return 1;
  }
  // The base class copies first, and its failure ends the copy. The cast needs a source of this
  // same kind; one without a picture still copies successfully.
  int CopyFrom(Shape* source, LONG keepIds) override {
    if (!Shape::CopyFrom(source, keepIds)) return 0;
    auto* from = static_cast<PictureShape*>(source);
    return from->picture ? SetBitmap(from->picture, from->aspect) : 1;
  }
};
ShapeBody* MakePicture(LONG, ObjectNode* o, ULONG f) { return new PictureShape(o, f); }

// Each test starts with the document's edit target set up and the Edit Objects tool reported as in
// use. The clipboard and the service table are global, so TearDown empties the one and restores
// the other before the scene goes.
class Clipboards : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    saved = DocumentServices;
    InitDocumentEditTarget();
    // A lambda without captures fits a plain function pointer. It reads a static flag, so a test
    // switches tools by assigning gObjectsTool.
    DocumentServices.EditObjectsToolInUse = []() -> LONG { return gObjectsTool; };
    gObjectsTool = 1;
  }
  void TearDown() override {
    FreeClipboard();
    InstallShapeMaker(3, MakeShapeOfKindDefault);
    DocumentServices = saved;
    PaintScene::TearDown();
  }
  static ShapeBody* MakeShapeOfKindDefault(LONG kind, ObjectNode* o, ULONG f) { return NewShapeOfKind(kind, o, f); }
  // The selected flag and the current object are separate state, so a test that wants one object
  // chosen has to set both.
  void SelectOnly(ObjectNode* o) {
    DeselectAllObjects();
    o->flags |= OBJECT_SELECTED;
    doc->currentObject = o;
  }
  static LONG gObjectsTool;
  DocumentServiceCalls saved{};
};
LONG Clipboards::gObjectsTool = 1;

TEST_F(Clipboards, ObjectsCopiedAtOneFramePasteAtAnotherMovedInTime) {
  ObjectNode* o = DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "Tenth");
  auto* s = static_cast<Shape*>(o->shape);
  // The object runs from frame 10 to 14. Copied at 10 and pasted at 25 it shifts by 15: the range
  // becomes 25 to 29, and the keys at 10 and 12 become 25 and 27.
  o->timeRange[1] = 10, o->timeRange[2] = 14;
  SetChannelKey(&s->xPosition, 10);
  SetChannelKey(&s->xPosition, 12);
  SelectOnly(o);
  doc->currentTime = 10;
  DocumentCopy(nullptr);
  ASSERT_EQ(CountListQk(&ObjectClipboard), 1);
  EXPECT_EQ(CountListQk(&doc->objects), 1) << "copying leaves the objects";
  doc->currentTime = 25;
  DocumentPaste(nullptr);
  ASSERT_EQ(CountListQk(&doc->objects), 2);
  ObjectNode* copy = FirstInList(&doc->objects);
  EXPECT_NE(ObjectId(copy), ObjectId(o)) << "a paste is a new object";
  EXPECT_EQ(ObjectStartFrame(copy), 25);
  EXPECT_EQ(ObjectEndFrame(copy), 29);
  auto* cs = static_cast<Shape*>(copy->shape);
  EXPECT_NE(FindChannelKey(&cs->xPosition, 25), nullptr);
  EXPECT_NE(FindChannelKey(&cs->xPosition, 27), nullptr);
  EXPECT_EQ(FindChannelKey(&cs->xPosition, 10), nullptr);
  EXPECT_EQ(doc->currentObject, copy) << "the copy of the current object is current";
  EXPECT_STREQ(FirstUndoText(doc), "Paste");
  // The clipboard keeps its entries: a second paste gives a second set.
  DocumentPaste(nullptr);
  EXPECT_EQ(CountListQk(&doc->objects), 3);
  UndoLastStep();
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 1);
}

TEST_F(Clipboards, CutTakesTheObjectsIntoTheClipboardAndUndoBringsThemBack) {
  ObjectNode* a = DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  DrawStroke({{5, 25}, {40, 25}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  const auto both = Bytes(Frame());
  SelectOnly(a);
  const LONG id = ObjectId(a);
  DocumentCut(nullptr);
  EXPECT_EQ(CountListQk(&doc->objects), 1);
  ASSERT_EQ(CountListQk(&ObjectClipboard), 1);
  EXPECT_EQ(ObjectId(FirstInList(&ObjectClipboard)), id) << "the cut object keeps its id";
  EXPECT_EQ(doc->currentObject, nullptr);
  EXPECT_STREQ(FirstUndoText(doc), "Cut");
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 2);
  EXPECT_EQ(Bytes(Frame()), both);
  EXPECT_EQ(CountListQk(&ObjectClipboard), 1) << "undo leaves the clipboard";
}

// A member of a moved, turned and scaled group goes into the clipboard in frame coordinates,
// cut or copied: pasted, it shows where it showed in the group.
TEST_F(Clipboards, AMemberOfATransformedGroupPastesWhereItShowed) {
  // Both cases must end with the member gone from the group and held in the clipboard. Copying
  // leaves the object in place, so that case deletes it as well.
  struct Case {
    const char* what;
    void (*take)();
  } cases[] = {
      {"Cut", [] { DocumentCut(nullptr); }},
      {"Copy", [] {
         DocumentCopy(nullptr);
         DeleteSelectedObjects();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectNode* a = DrawStroke({{8, 8}, {24, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
    ObjectNode* b = DrawStroke({{36, 30}, {52, 34}}, false, SHAPE_TRANSFORM_BRUSH, "B");
    DeselectAllObjects();
    a->flags |= OBJECT_SELECTED;
    b->flags |= OBJECT_SELECTED;
    doc->currentObject = a;
    MakeGroup();
    ObjectNode* group = a->parent;
    ASSERT_NE(group, nullptr);
    auto* g = static_cast<Shape*>(group->shape);
    // After a shift, a turn and unequal scales, a member's own coordinates no longer match the
    // frame's. A paste that kept the group's coordinates would show the stroke elsewhere and fail
    // the byte comparison.
    g->SetPosition(g->positionX + 4, g->positionY + 3);
    g->SetRotation(0.25);
    g->SetScale(1.25, 0.8);
    RenderInFull(doc, 0);
    const auto grouped = Bytes(Frame());
    SelectOnly(a);
    c.take();
    RenderInFull(doc, 0);
    // Without this check the last comparison would also pass if nothing had been taken out.
    ASSERT_NE(Bytes(Frame()), grouped) << "the member went";
    DocumentPaste(nullptr);
    RenderInFull(doc, 0);
    EXPECT_EQ(Bytes(Frame()), grouped) << "the pasted member shows where it showed in the group";
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(FirstInList(&doc->objects));
    FreeClipboard();
    ClearDocumentUndo(doc);
  }
}

TEST_F(Clipboards, TheEditMenuFollowsTheSelectionTheToolAndTheClipboards) {
  // The rows fix the rule for the bits. Cut and Copy need selected pixels, or a current object
  // while the Edit Objects tool is in use; Delete needs a current object whatever the tool; Paste
  // needs a filled clipboard; Select All is on in each row.
  struct Row {
    bool objectsTool, current, selection, clipboard;
    ULONG bits;
  } rows[] = {
      {false, false, false, false, EDIT_SELECT_ALL},
      {false, true, false, false, EDIT_DELETE | EDIT_SELECT_ALL},
      {true, true, false, false, EDIT_CUT | EDIT_COPY | EDIT_DELETE | EDIT_SELECT_ALL},
      {false, false, true, false, EDIT_CUT | EDIT_COPY | EDIT_SELECT_ALL},
      {false, false, false, true, EDIT_PASTE | EDIT_SELECT_ALL},
      {true, true, false, true, EDIT_CUT | EDIT_COPY | EDIT_PASTE | EDIT_DELETE | EDIT_SELECT_ALL},
  };
  ObjectNode* o = DrawStroke({{5, 5}, {40, 5}}, false);
  for (const Row& r : rows) {
    gObjectsTool = r.objectsTool;
    // The clipboard is filled before the row's object state is set, because SelectOnly changes
    // both the selected flag and the current object.
    if (r.clipboard) {
      SelectOnly(o);
      CopyObjects();
    } else {
      FreeClipboard();
    }
    if (r.selection) SelectionBegin();
    else SelectionFreeAll(doc);
    DeselectAllObjects();
    doc->currentObject = r.current ? o : nullptr;
    EXPECT_EQ(DocumentEditState(0), r.bits) << r.objectsTool << r.current << r.selection << r.clipboard;
  }
}

TEST_F(Clipboards, SelectedPixelsCopyThroughTheSoftMaskWithTheirColour) {
  gObjectsTool = 0;
  ASSERT_TRUE(SelectionBegin());
  QkBitmap* mask = doc->activeMask->mask;
  auto setMask = [&](LONG x, LONG y, UBYTE v) { mask->base[(size_t)y * mask->rowBytes + x] = v; };
  // Frame pixels of alpha 200 and colours of their own, under mask bytes 255, 128 and 0.
  QkBitmap* f = Frame();
  // A frame pixel is four bytes with alpha first. The second byte differs from pixel to pixel, so
  // a copy taken from the wrong place would show.
  auto setPixel = [&](LONG x, LONG y, UBYTE a, UBYTE r) {
    UBYTE* p = f->base + (size_t)y * f->rowBytes + (size_t)x * 4;
    p[0] = a, p[1] = r, p[2] = 20, p[3] = 30;
  };
  setMask(10, 8, 255), setPixel(10, 8, 200, 11);
  setMask(11, 8, 128), setPixel(11, 8, 200, 12);
  // A mask byte of 1 is enough to count as selected. It stretches the box to columns 10 to 12 and
  // rows 8 to 9, hence the 3 by 2 image with origin (10, 8).
  setMask(12, 9, 1), setPixel(12, 9, 200, 13);
  setPixel(10, 9, 200, 14);  // mask 0 inside the box
  DocumentCopy(nullptr);
  ASSERT_NE(ImageClipboard, nullptr);
  EXPECT_EQ(ImageClipboard->width, 3);
  EXPECT_EQ(ImageClipboard->height, 2);
  EXPECT_EQ(ImageClipboardOrigin[0], 10);
  EXPECT_EQ(ImageClipboardOrigin[1], 8);
  EXPECT_EQ(At(ImageClipboard, 0, 0), (Px{200, 11, 20, 30}));
  // Alpha becomes mask times alpha plus 128, divided by 255 and truncated: 25728 / 255 gives 100
  // here, 328 / 255 gives 1 for the faintest pixel, and a full mask keeps 200. The colour bytes
  // are not scaled.
  EXPECT_EQ(At(ImageClipboard, 1, 0), (Px{(UBYTE)((128 * 200 + 128) / 255), 12, 20, 30}));
  EXPECT_EQ(At(ImageClipboard, 2, 1), (Px{(UBYTE)((1 * 200 + 128) / 255), 13, 20, 30}));
  EXPECT_EQ(At(ImageClipboard, 0, 1), (Px{0, 14, 20, 30})) << "unselected: alpha 0, colour kept";
  // A selection of no area copies nothing, and succeeds.
  memset(mask->base, 0, (size_t)mask->rowBytes * mask->height);
  // The mask still exists but holds only zeros. The call must also drop the image left by the
  // earlier copy.
  EXPECT_EQ(CopyImage(), 1);
  EXPECT_EQ(ImageClipboard, nullptr);
}

TEST_F(Clipboards, AnImagePastesWhereItWasCopiedKeptInsideTheFrame) {
  InstallShapeMaker(3, MakePicture);
  gObjectsTool = 0;
  std::vector<LONG> tools;
  // The callback cannot capture, so it reaches the test's local vector through this static
  // pointer.
  static std::vector<LONG>* gTools;
  gTools = &tools;
  DocumentServices.SetCurrentTool = [](LONG n) { gTools->push_back(n); };
  // The expected pivot is the image's corner, once moved, plus half its size. At x 60 a width of
  // 10 would pass 64, so the corner goes to 54 and the pivot to 59. At y 40 a height of 20 goes up
  // to 28 in the 48-pixel height, pivot 38. A width of 80 starts at 64 - 80 = -16, pivot 24.
  struct Row {
    LONG x, y, w, h;
    double px, py;  // where its pivot lands
  } rows[] = {
      {10, 8, 6, 4, 13, 10},
      {60, 8, 10, 4, 59, 10},   // past the right edge of the 64-pixel frame: moved left
      {0, 40, 8, 20, 4, 38},    // past the bottom: moved up
      {5, 5, 80, 4, 24, 7},     // wider than the frame: starts left of it
  };
  for (const Row& r : rows) {
    ImageClipboard = AllocBitmapQk(r.w, r.h, 32);
    ImageClipboardOrigin[0] = r.x, ImageClipboardOrigin[1] = r.y;
    ImageClipboardPixelAspect = 1.0;
    ASSERT_EQ(PasteImage(0, 0, 0, 0, 1, 1, 1), 1);
    ObjectNode* o = FirstInList(&doc->objects);
    EXPECT_STREQ(o->name, CountListQk(&doc->objects) == 1 ? "Pasted Image" : o->name);
    double x, y;
    o->shape->GetPosition(&x, &y);
    EXPECT_DOUBLE_EQ(x, r.px) << r.x << "," << r.y;
    EXPECT_DOUBLE_EQ(y, r.py) << r.x << "," << r.y;
    EXPECT_EQ(doc->currentObject, o);
    EXPECT_STREQ(FirstUndoText(doc), "Paste");
    FreeBitmapQk(ImageClipboard);
    ImageClipboard = nullptr;
  }
  EXPECT_EQ(tools.back(), 13) << "the Edit Objects tool";
  // Without a selection no Selection None object comes first, and one undo takes the image.
  const LONG n = CountListQk(&doc->objects);
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), n - 1);
  // Paste Fit Into scales the image to the selection's box and centres it there.
  ASSERT_TRUE(SelectionBegin());
  // The selected box covers x 20 to 39 and y 10 to 19: 20 by 10 pixels with its centre at (30,
  // 15). An image of 10 by 5 fills it at scale 2 on both axes.
  QkBitmap* mask = doc->activeMask->mask;
  for (LONG y = 10; y < 20; ++y)
    for (LONG x = 20; x < 40; ++x) mask->base[(size_t)y * mask->rowBytes + x] = 255;
  ImageClipboard = AllocBitmapQk(10, 5, 32);
  ASSERT_EQ(PasteFitInto(), 1);
  auto* s = static_cast<Shape*>(FirstInList(&doc->objects)->shape);
  EXPECT_DOUBLE_EQ(s->positionX, 30);
  EXPECT_DOUBLE_EQ(s->positionY, 15);
  EXPECT_DOUBLE_EQ(s->scaleX, 2);
  EXPECT_DOUBLE_EQ(s->scaleY, 2);
  EXPECT_NE(doc->activeMask, nullptr) << "Paste Into keeps the selection";
}

TEST_F(Clipboards, WithoutTheImageKindAPasteMakesNothing) {
  ImageClipboard = AllocBitmapQk(4, 4, 32);
  const LONG n = CountListQk(&doc->objects);
  // With no maker for kind 3 the image object cannot be created. The paste then has to return 0
  // and leave neither an object nor an undo step.
  InstallShapeMaker(3, nullptr);
  EXPECT_EQ(PasteImage(0, 0, 0, 0, 1, 1, 1), 0);
  InstallObjectsServices();
  EXPECT_EQ(CountListQk(&doc->objects), n);
  EXPECT_EQ(FirstUndoText(doc), nullptr);
}

TEST_F(Clipboards, TargetsSwitchWithTheirCallbacks) {
  static std::vector<std::string> calls;
  calls.clear();
  EditTarget other{7, 0, [](ULONG c) { calls.push_back("on " + std::to_string(c)); },
                   [](ULONG c) { calls.push_back("off " + std::to_string(c)); },
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  DocumentEditTarget.deactivate = [](ULONG c) { calls.push_back("document off " + std::to_string(c)); };
  // The old target is deactivated before the new one is activated. The 7 in the recorded calls is
  // the first field of this target.
  SetEditTarget(&other);
  EXPECT_EQ(GetEditTarget(), &other);
  EXPECT_TRUE(other.flags & 0x4);
  // Setting the target that is already active calls nothing, so the expected list holds a single
  // "on 7".
  SetEditTarget(&other);
  SetEditTarget(&DocumentEditTarget);
  EXPECT_EQ(calls, (std::vector<std::string>{"document off 0", "on 7", "off 7"}));
}

}  // namespace
