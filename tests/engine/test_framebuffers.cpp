// Frame buffers and onion skin: the buffer list follows what the windows show, layers get
// their opacities and order, stale neighbours are rendered at their own time, and the
// Onion Skin Settings palette writes into its window.
#include <gtest/gtest.h>

#include <string>

#include "engine/framebuffers.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "view/view.h"

using namespace paintscene;

namespace {

class Onion : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallViewServices();
    // The window is a member of the fixture, reset here and linked into the document's window
    // list, which is how UpdateFrameBuffers finds it. Its onion settings are set up before it is
    // linked.
    window = DocumentWindow{};
    window.document = doc;
    InitOnionSettings(&window.onion);
    AddTail(&doc->windows, &window.node);
  }
  void TearDown() override {
    // The document does not own this window, so it leaves the list before the base class takes the
    // scene down, and its layers are freed here.
    Remove(&window.node);
    FreeOnionLayers(&window.onion);
    PaintScene::TearDown();
  }
  // Sets the time directly instead of going through GoToTime. Time and flag have to be in place
  // before the update, which works out the wanted frames from them.
  void TurnOn(double time) {
    doc->currentTime = time;
    window.flags |= WINDOW_FLAG_ONION_SKIN;
    UpdateFrameBuffers(doc);
  }
  struct Layer {
    int kind;
    double frame;
    double opacity;
    // Opacities come from repeated subtraction, so they are compared with a tolerance; frame times
    // must match exactly.
    bool operator==(const Layer& o) const {
      return kind == o.kind && frame == o.frame && std::fabs(opacity - o.opacity) < 1e-12;
    }
  };
  std::vector<Layer> Layers() {
    std::vector<Layer> out;
    // The layers are taken in list order, which the tests compare as well. The kind sits in the
    // node's type and the frame time comes from the layer's buffer.
    for (Node* n = window.onion.layers.lh_Head; n->ln_Succ; n = n->ln_Succ) {
      auto* l = reinterpret_cast<OnionLayerEntry*>(n);
      out.push_back({n->ln_Type, l->buffer->frameTime, l->opacity});
    }
    return out;
  }
  // The pointers hold only until the next UpdateFrameBuffers, which may free buffers, so the tests
  // collect them anew after each update.
  std::vector<FrameBuffer*> Buffers() {
    std::vector<FrameBuffer*> out;
    for (Node* n = doc->frameBuffers.lh_Head; n->ln_Succ; n = n->ln_Succ) out.push_back(reinterpret_cast<FrameBuffer*>(n));
    return out;
  }
  DocumentWindow window{};
};

TEST_F(Onion, TheDefaultsShowOnePrecedingFrame) {
  TurnOn(0);
  EXPECT_EQ(Buffers().size(), 1u) << "no frame before the first";
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_CURRENT, 0, 0.5}}));
  TurnOn(5);
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_PRECEDING, 4, 0.5}, {ONION_CURRENT, 5, 0.5}}));
  ASSERT_EQ(Buffers().size(), 2u);
  EXPECT_EQ(doc->currentFrameBuffer->frameTime, 5);
  // The renderer's target has to follow the current buffer, or painting would land in a
  // neighbour's frame.
  EXPECT_EQ(doc->renderContext.bitmap, &doc->currentFrameBuffer->frame);
  for (FrameBuffer* b : Buffers()) {
    EXPECT_EQ(std::string(b->frame->sharedName), "Trevanix Velmo Buffer " + std::to_string(b->number));
    EXPECT_EQ(b->background, nullptr) << "a document made from settings has no footage to copy";
  }
}

TEST_F(Onion, PrecedingOpacitiesFadeAndTheFaintestGo) {
  window.onion.preceding = 3;
  window.onion.precedingStart = 0.6;
  window.onion.precedingFade = 0.2;
  // The frame nearest to the current one gets the starting opacity and each further one loses the
  // fade: 9 gets 0.6, 8 gets 0.4 and 7 gets 0.2. The furthest stands first in the list.
  TurnOn(10);
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_PRECEDING, 7, 0.6 - 2 * 0.2},
                                          {ONION_PRECEDING, 8, 0.6 - 0.2},
                                          {ONION_PRECEDING, 9, 0.6},
                                          {ONION_CURRENT, 10, 0.5}}));
  window.onion.precedingFade = 0.3;
  // Writing the settings' fields updates nothing by itself. With a fade of 0.3 the opacities are
  // 0.6, 0.3 and 0, so frame 7 drops out and two layers stay beside the current one.
  UpdateFrameBuffers(doc);
  EXPECT_EQ(Layers().size(), 3u) << "opacity 0 is not shown";
  EXPECT_EQ(Buffers().size(), 3u) << "and its buffer is freed";
}

// Counts past the document's frames (a hostile project's header, a number typed into the
// settings) show what the document has: once the loop ran two billion steps and overflowed.
TEST_F(Onion, CountsPastTheDocumentShowOnlyItsFrames) {
  const LONG last = doc->timeRange.last;  // 30 frames: 0 to 29
  const struct {
    LONG preceding, successive;
    double time;
    size_t layers;
  } cases[] = {
      {0, 2147483647, 0, (size_t)last + 1},
      {2147483647, 0, 29, (size_t)last + 1},
      {2147483647, 2147483647, 10, (size_t)last + 1},
      {-2147483647 - 1, 3, 10, 4},  // none before, three after
      {4, -5, 10, 5},
  };
  // At time 10 with both counts at their maximum, 10 frames before, 19 after and the current one
  // make 30 layers. A negative count acts as none.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.preceding) + " before, " + std::to_string(c.successive) + " after, at " +
                 std::to_string(c.time));
    window.onion.preceding = c.preceding, window.onion.successive = c.successive;
    // Without a fade no layer drops out for its opacity, so only the document's range limits the
    // number.
    window.onion.precedingFade = window.onion.successiveFade = 0;
    TurnOn(c.time);
    const std::vector<Layer> layers = Layers();
    // Fatal, because layers.back() below needs at least one layer.
    ASSERT_EQ(layers.size(), c.layers);
    EXPECT_EQ(Buffers().size(), c.layers) << "one buffer a frame shown";
    for (const Layer& l : layers) {
      EXPECT_GE(l.frame, 0);
      EXPECT_LE(l.frame, last);
    }
    EXPECT_EQ(layers.back().kind, ONION_CURRENT);
    EXPECT_EQ(doc->currentFrameBuffer->frameTime, c.time);
  }
}

TEST_F(Onion, AboveCurrentFrameMovesASetAfterIt) {
  window.onion.successive = 1;
  window.flags |= WINDOW_FLAG_PRECEDING_ABOVE;
  TurnOn(5);
  // Frame 4 changes its kind to ONION_ABOVE and moves behind the current layer in the list, while
  // the successive frame stays before it.
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_SUCCESSIVE, 6, 0.5}, {ONION_CURRENT, 5, 0.5}, {ONION_ABOVE, 4, 0.5}}));
  window.flags &= ~WINDOW_FLAG_PRECEDING_ABOVE;
  UpdateFrameBuffers(doc);
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_PRECEDING, 4, 0.5}, {ONION_SUCCESSIVE, 6, 0.5}, {ONION_CURRENT, 5, 0.5}}));
}

TEST_F(Onion, TurningItOffKeepsOnlyTheCurrentBufferAndNamesNeverRepeat) {
  window.onion.preceding = 2;
  TurnOn(5);
  ASSERT_EQ(Buffers().size(), 3u);
  // The pointer is kept to show that the current buffer itself survives, not just one with the
  // same frame time.
  FrameBuffer* current = doc->currentFrameBuffer;
  std::vector<LONG> numbers;
  // The numbers are copied out now because the update below frees two of these buffers.
  for (FrameBuffer* b : Buffers()) numbers.push_back(b->number);
  window.flags &= ~WINDOW_FLAG_ONION_SKIN;
  UpdateFrameBuffers(doc);
  EXPECT_EQ(Buffers(), (std::vector<FrameBuffer*>{current}));
  TurnOn(12);
  // The new buffers must number higher even than the freed ones. The surviving buffer keeps its
  // old number and is left out.
  for (FrameBuffer* b : Buffers())
    if (b != current) { EXPECT_GT(b->number, *std::max_element(numbers.begin(), numbers.end())); }
}

TEST_F(Onion, AChangedObjectMakesOnlyTheFramesOfItsRangeStale) {
  window.onion.preceding = 12;
  window.onion.precedingFade = 0;
  TurnOn(25);  // buffers for 13 to 25, the neighbours rendered now
  for (FrameBuffer* b : Buffers())
    if (b != doc->currentFrameBuffer) { EXPECT_EQ(b->renderedTime, b->frameTime); }
  ObjectNode* o = CreateObjectNode("Edited", 0, 1);
  // Entries 1 and 2 are the first and last frame the object lives in, here 10 to 20.
  o->timeRange[1] = 10, o->timeRange[2] = 20;
  o->flags |= OBJECT_CHANGED;
  InvalidateChangedFrameBuffers();
  FrameBuffer* current = doc->currentFrameBuffer;
  // Stamped by hand so that the current buffer counts as rendered in both checks below; a -1 in it
  // afterwards could only come from the second invalidation.
  current->renderedTime = current->frameTime;
  // A rendered time of -1 marks a stale buffer. Those for 13 to 20 overlap the object's range and
  // go stale; 21 to 24 lie past it and keep their picture.
  for (FrameBuffer* b : Buffers()) EXPECT_EQ(b->renderedTime == -1.0, b != current && b->frameTime <= 20) << b->frameTime;
  // With this flag the object's range no longer matters, and 21 to 24 go stale as well.
  doc->flags |= DOC_FULL_RENDER;
  InvalidateChangedFrameBuffers();
  for (FrameBuffer* b : Buffers()) EXPECT_EQ(b->renderedTime == -1.0, b != current) << "the current one is the compositor's";
  doc->flags &= ~DOC_FULL_RENDER;
}

TEST_F(Onion, NeighbouringFramesAreRenderedAtTheirOwnTime) {
  // A dot that lives at frame 4 only: the onion frame shows it, the current one does not.
  UseBrush(BRUSH_RECTANGULAR, 4);
  ObjectNode* o = CreateObjectNode("Dot", 1, 1);
  auto* s = new StrokeShape(o, 0);
  s->AddPoint(20, 20, 65535, nullptr);
  s->Rebuild();
  RefreshObjectNode(o, 0);
  o->timeRange[1] = o->timeRange[2] = 4;
  // Only the flag is set here; GoToTime makes the buffers and renders the neighbour.
  window.flags |= WINDOW_FLAG_ONION_SKIN;
  GoToTime(5);
  ASSERT_EQ(Buffers().size(), 2u);
  // Picks the buffer that is not the current one, so the test does not depend on the list's order.
  FrameBuffer* before = Buffers()[0] == doc->currentFrameBuffer ? Buffers()[1] : Buffers()[0];
  EXPECT_EQ(before->frameTime, 4);
  EXPECT_EQ(before->renderedTime, 4);
  EXPECT_EQ(At(before->frame, 20, 20), (Px{255, 255, 0, 0}));
  EXPECT_EQ(At(Frame(), 20, 20), (Px{0, 100, 100, 100})) << "no dot; a new buffer has the plain background colour";
  EXPECT_EQ(doc->currentTime, 5) << "the time is put back";
  // Rendering frame 4 takes the shape to that time too, so the shape as well as the document has
  // to come back to 5.
  EXPECT_EQ(s->time, 5);
}

// Answers the palette when it shows: the script's keystrokes, then OK or Cancel.
struct Script {
  bool ok;
  bool shown = false;
  std::vector<std::string> groups{};  // the titles the palette's groups showed
};
// Hands the running test's script to the callback, whose own data pointer goes unused. While it is
// null the callback does nothing.
Script* gScript = nullptr;

// Runs inside OpenOnionSkinSettings, so the palette is answered before that call returns to the
// test.
void AnswerOnion(void*, QkPalette* palette, int event) {
  // Reacts only when palette 38 is first shown; the events that the simulated input may cause and
  // those of other palettes are passed over.
  if (event != QK_EV_SHOWN || PaletteIdQk(palette) != 38 || !gScript) return;
  gScript->shown = true;
  for (LONG group = 1; group <= 3; ++group) gScript->groups.push_back(QkGroupTitleQk(palette, group));
  QkSimulateTypingQk(palette, 0, "2");  // preceding frames
  QkSimulateGadgetQk(palette, 1, 80, 0);  // starting opacity 80 %
  QkSimulatePopupQk(palette, 3, 2);       // above the current frame
  // 5000 is OK and 5001 is Cancel. The edits before it are the same in both cases, so only the
  // button decides what stays.
  QkSimulateClickQk(palette, gScript->ok ? 5000 : 5001);
}

TEST_F(Onion, TheSettingsPaletteWritesAtOnceAndCancelPutsEverythingBack) {
  TurnOn(5);
  // The flag is cleared without an update, so both buffers remain while the window counts as off.
  // The palette then has a flag to switch on and Cancel has one to clear again.
  window.flags &= ~WINDOW_FLAG_ONION_SKIN;
  // Only the plain values of this copy are used; its list header still refers to the window's own
  // layers.
  const OnionSettings before = window.onion;
  const ULONG flagsBefore = window.flags;
  const size_t buffersBefore = Buffers().size();
  QkSetPaletteWatchQk(AnswerOnion, nullptr);
  Script cancel{false};
  gScript = &cancel;
  OpenOnionSkinSettings(&window);
  EXPECT_TRUE(cancel.shown);
  EXPECT_EQ(cancel.groups, (std::vector<std::string>{"Preceding Frames", "Current Frame", "Successive Frames"}));
  EXPECT_EQ(window.onion.preceding, before.preceding);
  EXPECT_EQ(window.onion.precedingStart, before.precedingStart);
  EXPECT_EQ(window.flags, flagsBefore);
  EXPECT_EQ(Buffers().size(), buffersBefore);

  Script ok{true};
  gScript = &ok;
  OpenOnionSkinSettings(&window);
  EXPECT_TRUE(ok.shown);
  EXPECT_EQ(window.onion.preceding, 2);
  EXPECT_DOUBLE_EQ(window.onion.precedingStart, 0.8);
  EXPECT_EQ(window.flags & (WINDOW_FLAG_ONION_SKIN | WINDOW_FLAG_PRECEDING_ABOVE),
            WINDOW_FLAG_ONION_SKIN | WINDOW_FLAG_PRECEDING_ABOVE);
  // Frames 3 and 4 both have 0.8 because the script leaves the fade alone. Both stand behind the
  // current frame, the nearer one last.
  EXPECT_EQ(Layers(), (std::vector<Layer>{{ONION_CURRENT, 5, 0.5}, {ONION_ABOVE, 3, 0.8}, {ONION_ABOVE, 4, 0.8}}));
  // Both scripts are locals of this test, so the global pointer must not outlive them.
  gScript = nullptr;
  QkSetPaletteWatchQk(nullptr, nullptr);
}

}  // namespace
