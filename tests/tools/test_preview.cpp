// The shape tools' live preview and commit: each change of the shape is drawn into the frame
// over the old drawing, which goes; an outline instead when the drawing runs out of time,
// with the alternate key and for a selection; the commit renders only what the frame does not
// hold yet, and leaves one undo step.
#include "engine/dirtyrect.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

// A shape that fills its box with red, and can be told to run out of time (a stroke to the
// rest of the program, so that undo copies it as one).
struct BoxShape : StrokeShape {
  LONG box[4] = {0, 0, 0, 0};  // x, y, width, height
  bool outOfTime = false;
  int renders = 0, outlines = 0;
  explicit BoxShape(ObjectNode* owner) : StrokeShape(owner, 0) {}
  LONG Render(LONG, LONG) override {
    ++renders;
    QkBitmap* f = CurrentDocument->currentFrameBuffer->frame;
    const LONG rows = outOfTime ? box[3] / 2 : box[3];  // half done when the time is up
    for (LONG y = box[1]; y < box[1] + rows; ++y)
      for (LONG x = box[0]; x < box[0] + box[2]; ++x) {
        UBYTE* p = f->base + (size_t)y * f->rowBytes + (size_t)x * 4;
        p[0] = 255, p[1] = 255, p[2] = 0, p[3] = 0;
      }
    AddDisplayDirtyRect(QkRect{box[0], box[1], box[2], rows});
    return outOfTime ? 0 : 1;
  }
  void DrawOutline() override { ++outlines; }
};

class Preview : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_NE(OpenCanvas(4), nullptr);  // a creating tool that does nothing itself
    SnapshotFrameBuffers();
    bg = At(Frame(), 0, 0);
    object = CreateToolObject("Box", [](ObjectNode* o, ULONG) -> ShapeBody* { return new BoxShape(o); }, 0, 0, 0);
    ASSERT_NE(object, nullptr);
    shape = static_cast<BoxShape*>(object->shape);
  }
  void MoveTo(LONG x, LONG y, LONG w, LONG h, ULONG qualifiers = 0) {
    struct Change {
      BoxShape* s;
      LONG b[4];
    } c{shape, {x, y, w, h}};
    preview.Update(object, qualifiers, [](void* data) {
      auto* c = static_cast<Change*>(data);
      for (int i = 0; i < 4; ++i) c->s->box[i] = c->b[i];
    }, &c);
  }
  // Red exactly inside the box, the background elsewhere, in the frame and in the window.
  void ExpectOnlyBox(LONG x0, LONG y0, LONG w, LONG h, const char* when) {
    const Px red{255, 255, 0, 0};
    for (LONG y = 0; y < 48; y += 3)
      for (LONG x = 0; x < 64; x += 3) {
        const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        ASSERT_EQ(At(Frame(), x, y), in ? red : bg) << when << " at " << x << "," << y;
        const ULONG shown = viewtest::Shown(window->displayBitmap, window->offsetX + x, window->offsetY + y);
        ASSERT_EQ(shown, in ? 0xFF0000u : (ULONG)((bg[1] << 16) | (bg[2] << 8) | bg[3])) << when << " shown at " << x << "," << y;
      }
  }
  LivePreview preview;
  ObjectNode* object = nullptr;
  BoxShape* shape = nullptr;
  Px bg{};
};

TEST_F(Preview, EachChangeIsDrawnOverTheOldDrawingWhichGoes) {
  MoveTo(3, 3, 12, 9);
  EXPECT_EQ(preview.live, 1);
  ExpectOnlyBox(3, 3, 12, 9, "first");
  MoveTo(30, 21, 15, 12);
  ExpectOnlyBox(30, 21, 15, 12, "moved");
  EXPECT_EQ(shape->outlines, 0);

  // Commit: the frame holds all of it, nothing is drawn again; one undo step named after it.
  const int renders = shape->renders;
  CommitToolObject(object, preview.live);
  EXPECT_EQ(shape->renders, renders);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Box");
  EXPECT_TRUE(object->flags & OBJECT_SELECTED);
  ExpectOnlyBox(30, 21, 15, 12, "committed");
  // The backup frame now holds it: a later restore keeps the box.
  RestoreFrameBufferRect();
  ExpectOnlyBox(30, 21, 15, 12, "accepted");
}

TEST_F(Preview, OutOfTimeTheAlternateKeyAndSelectionsShowTheOutline) {
  MoveTo(3, 3, 12, 9);
  // Out of time: the half-drawn box goes, the old one too, and the outline is drawn.
  shape->outOfTime = true;
  MoveTo(30, 21, 15, 12);
  EXPECT_EQ(preview.live, 0);
  EXPECT_EQ(shape->outlines, 1);
  ExpectOnlyBox(0, 0, 0, 0, "out of time");
  shape->outOfTime = false;
  MoveTo(30, 21, 15, 12);
  EXPECT_EQ(preview.live, 1);
  ExpectOnlyBox(30, 21, 15, 12, "in time again");
  // The alternate key: outline only, nothing drawn into the frame.
  const int renders = shape->renders;
  MoveTo(5, 5, 10, 10, 0x800);
  EXPECT_EQ(shape->renders, renders);
  EXPECT_EQ(shape->outlines, 2);
  EXPECT_EQ(preview.live, 0);
  ExpectOnlyBox(0, 0, 0, 0, "alternate key");
  // The commit of a shape the frame does not hold renders it whole.
  CommitToolObject(object, preview.live);
  EXPECT_EQ(shape->renders, renders + 1);
  ExpectOnlyBox(5, 5, 10, 10, "committed");
}

TEST_F(Preview, ASelectionIsNeverDrawnWhileDragging) {
  object->flags |= OBJECT_SELECTION;
  MoveTo(3, 3, 12, 9);
  EXPECT_EQ(shape->renders, 0);
  EXPECT_EQ(shape->outlines, 1);
  ExpectOnlyBox(0, 0, 0, 0, "selection");
}

}  // namespace
