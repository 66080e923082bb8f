// Select G-Buffer Object over EXR footage whose object-id and coverage channels the footage
// layer reads, made here with oiiotool: typed and picked ids, coverage, the selection modes,
// keyed ids over frames, the palette and the OPER body by version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "document/document_strings.h"
#include "document/undo.h"
#include "engine/masks.h"
#include "objects/commands.h"
#include "objects/operation.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "body_files.h"
#include "project_trip.h"

using namespace paintscene;

namespace {

bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct PickScript {
  bool ok = true, pick = false;
  double id = -1;
  LONG mode = 0;  // pop-up item, 0: left
  bool coverage = true;
  int shown = 0;
};
PickScript* gScript = nullptr;

void AnswerPalette(void*, QkPalette* palette, int event) {
  if (event != QK_EV_SHOWN || !gScript || PaletteIdQk(palette) != 40) return;
  ++gScript->shown;
  if (gScript->id >= 0) QkSimulateGadgetQk(palette, 1, gScript->id, 0);
  if (gScript->mode) QkSimulatePopupQk(palette, 3, gScript->mode);
  if (!gScript->coverage) QkSimulateGadgetQk(palette, 5, 0, 0);
  QkSimulateClickQk(palette, !gScript->ok ? 5001 : gScript->pick ? 2 : 5000);
}

class GBuffers : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    if (!HaveTool("oiiotool")) GTEST_SKIP() << "oiiotool is not installed";
    // Two 32 x 24 frames: ids 7 | 0 in frame 0 and 0 | 9 in frame 1 (left | right halves),
    // coverage rising from left to right.
    const char* ids[2][2] = {{"7", "0"}, {"0", "9"}};
    for (int i = 0; i < 2; ++i) {
      const std::string file = home.file("g.000" + std::to_string(i + 1) + ".exr");
      const std::string cmd = "oiiotool --pattern constant:color=0.5,0.5,0.5 32x24 3 --pattern constant:color=1 32x24 1 "
                              "--chnames A --chappend --pattern checker:width=16:height=24:color1=" + std::string(ids[i][0]) +
                              ":color2=" + ids[i][1] + " 32x24 1 --chnames objectID --chappend "
                              "--pattern fill:left=0:right=1 32x24 1 --chnames coverage --chappend -d float -o '" + file + "'";
      ASSERT_TRUE(Sh(cmd));
    }
    ASSERT_NE(OpenFootage(home.file("g.0001.exr"), 1), nullptr);
    ASSERT_TRUE(doc->clip->flags & QK_CLIP_GBUFFERS);
    QkSetPaletteWatchQk(AnswerPalette, nullptr);
    LastGBufferObjectId = 0;
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    gScript = nullptr;
    GBufferPickMode = 0;
    PaintScene::TearDown();
  }
  // The footage layer's own reading of a frame's coverage, at the document's size.
  UBYTE CoverageAt(LONG frame, LONG x, LONG y) {
    QkGBufferArray a = {};
    QkTime t{(double)frame, doc->clip->rate}, d{1.0, doc->clip->rate};
    const TagItem size[] = {{QK_TAG_GBUFFER_WIDTH, 32}, {QK_TAG_GBUFFER_HEIGHT, 24}, {TAG_DONE, 0}};
    EXPECT_EQ(GetGBuffersQk(doc->clip, QK_GB_COVERAGE, a, &t, &d, size), 1);
    const UBYTE v = a[6] ? a[6]->base[(size_t)y * a[6]->rowBytes + x] : 0;
    FreeGBufferArrayQk(a);
    return v;
  }
  UBYTE M(LONG x, LONG y) const {
    const QkBitmap* m = doc->activeMask ? doc->activeMask->mask : nullptr;
    return m ? m->base[(size_t)y * m->rowBytes + x] : 0;
  }
  // The selected columns of row 10, as a string of 0 and 1.
  std::string Row10() const {
    std::string s;
    for (LONG x = 0; x < 32; ++x) s += M(x, 10) ? '1' : '0';
    return s;
  }
  GBufferSelectOp* Loaded(double id, ULONG flags) {
    ObjectNode* node = CreateObjectNode("Select G-Buffer Object", 0, 1);
    auto* op = new GBufferSelectOp(node, 1);
    op->flags = flags;
    op->objectId = id;
    SetChannelKey(&op->channel, 0);
    return op;
  }
  PickScript script;
  const std::string left = std::string(16, '1') + std::string(16, '0');
  const std::string right = std::string(16, '0') + std::string(16, '1');
};

TEST_F(GBuffers, ATypedIdSelectsItsPixelsHardOrWithTheCoverage) {
  Loaded(7, 0);
  GoToTime(0);
  EXPECT_EQ(Row10(), left);
  EXPECT_EQ(M(3, 10), 255) << "without coverage the selection is hard";
  FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  Loaded(7, GBUFFER_USE_COVERAGE);
  GoToTime(0);
  for (LONG x : {0, 5, 15}) EXPECT_EQ(M(x, 10), CoverageAt(0, x, 10)) << x;
  EXPECT_EQ(M(20, 10), 0);
}

TEST_F(GBuffers, PickThenClickSelectsTheIdUnderItAndNothingBefore) {
  gScript = &script;
  script.pick = true;
  script.coverage = false;
  ObjectNode* node = CreateOperationObject(OP_GBUFFER_SELECT);
  ASSERT_NE(node, nullptr);
  auto* op = static_cast<GBufferSelectOp*>(node->operation);
  EXPECT_STREQ(node->name, "Select G-Buffer Object");
  EXPECT_EQ(op->isNew, 1);
  EXPECT_EQ(GBufferPickMode, 1);
  EXPECT_EQ(GBufferPickTarget, op);
  // Waiting for the click: a time change selects nothing, though id 0 covers half the frame.
  GoToTime(0);
  EXPECT_EQ(Row10(), std::string(32, '0'));
  op->SetPickRect(4.7, 10.2);
  EXPECT_EQ(GBufferPickMode, 0);
  EXPECT_EQ(op->isNew, 0);
  EXPECT_EQ(op->objectId, 7);
  Keypoint* k = FindChannelKey(&op->channel, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value, 7) << "the picked id is keyed at the frame";
  EXPECT_EQ(Row10(), left);
  GoToTime(0);
  EXPECT_EQ(Row10(), left) << "rendered again from the keyed id";

  // A later frame keyed to another id selects that one there.
  op->time = 1;
  op->objectId = 9;
  SetChannelKey(&op->channel, 1, KEY_TAG_FLAGS, KEY_FORCE);
  GoToTime(1);
  EXPECT_EQ(Row10(), right);
  GoToTime(0);
  EXPECT_EQ(Row10(), left);
}

TEST_F(GBuffers, APickedSelectionIsRecordedForUndoOnceWhenTheClickHasMadeIt) {
  auto steps = [this] {
    LONG n = 0;
    for (Node* s = doc->undoList.lh_Head; s && s->ln_Succ; s = s->ln_Succ) ++n;
    return n;
  };
  const LONG before = steps();
  gScript = &script;
  script.pick = true;
  ObjectNode* node = CreateOperationObject(OP_GBUFFER_SELECT);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(steps(), before) << "nothing yet: the pick is still to come";
  GBufferSelectSetPickRect(node->operation, 3, 3);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Select G-Buffer Object");
  // Editing it again records the change first.
  script = PickScript{};
  EXPECT_EQ(static_cast<GBufferSelectOp*>(node->operation)->Edit(), 1);
  EXPECT_EQ(steps(), before + 2);
  EXPECT_STREQ(FirstUndoText(doc), "G-Buffer Selection Change");
}

// A click beside the image is no pick: nothing is selected, least of all every pixel of id 0,
// and the windows wait on for the pick; a new and an edited selection alike.
TEST_F(GBuffers, APickBesideTheImageSelectsNothingAndThePickGoesOn) {
  gScript = &script;
  script.pick = true;
  script.coverage = false;
  for (bool isNew : {true, false}) {
    SCOPED_TRACE(isNew ? "new" : "edited");
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    GBufferSelectOp* op = nullptr;
    if (isNew) {
      ObjectNode* made = CreateOperationObject(OP_GBUFFER_SELECT);
      ASSERT_NE(made, nullptr);
      op = static_cast<GBufferSelectOp*>(made->operation);
    } else {
      op = Loaded(7, 0);
      GoToTime(0);
      ASSERT_EQ(Row10(), left);
      ASSERT_EQ(op->Edit(), 1);
    }
    ASSERT_EQ(GBufferPickMode, 1);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{-3, 10}, {40, 10}, {5, 24}, {5, -0.5}}) {
      GBufferSelectSetPickRect(op, x, y);
      EXPECT_EQ(GBufferPickMode, 1) << x << "," << y << ": still waiting";
      EXPECT_EQ(GBufferPickTarget, op);
      GoToTime(0);
      EXPECT_EQ(Row10(), std::string(32, '0')) << x << "," << y;
    }
    GBufferSelectSetPickRect(op, 20, 10);
    EXPECT_EQ(GBufferPickMode, 0);
    GoToTime(0);
    EXPECT_EQ(Row10(), right) << "the pick inside picks id 0 there";
    EXPECT_EQ(op->objectId, 0);
  }
}

// Cancel on a selection that exists puts back what was typed: its id, mode and coverage.
TEST_F(GBuffers, CancelOnAnExistingSelectionKeepsItAsItWas) {
  GBufferSelectOp* op = Loaded(7, 0);
  GoToTime(0);
  ASSERT_EQ(Row10(), left);
  gScript = &script;
  script.ok = false;
  script.id = 9;
  script.mode = 2;
  script.coverage = true;
  EXPECT_EQ(op->Edit(), 0);
  EXPECT_EQ(script.shown, 1);
  EXPECT_EQ(op->objectId, 7);
  EXPECT_EQ(op->flags, 0u);
  GoToTime(0);
  EXPECT_EQ(Row10(), left);
}

TEST_F(GBuffers, ReplaceClearsAddKeepsSubtractRemovesIntersectLimits) {
  // Below: every pixel of id 0 in frame 0 (the right half), hard.
  Loaded(0, 0);
  GBufferSelectOp* top = Loaded(7, GBUFFER_ADD);
  GoToTime(0);
  EXPECT_EQ(Row10(), std::string(32, '1')) << "Add keeps the earlier selection";
  top->flags = 0;
  GoToTime(0);
  EXPECT_EQ(Row10(), left) << "Replace clears it first";
  top->flags = GBUFFER_SUBTRACT;
  top->objectId = 0;
  SetChannelKey(&top->channel, 0);
  GoToTime(0);
  EXPECT_EQ(Row10(), std::string(32, '0'));
  top->flags = GBUFFER_INTERSECT;
  top->objectId = 7;
  SetChannelKey(&top->channel, 0);
  GoToTime(0);
  EXPECT_EQ(Row10(), std::string(32, '0')) << "id 0 and id 7 share no pixel";
}

TEST_F(GBuffers, ThePaletteSetsTheModeAndCoverageAndLimitsATypedId) {
  gScript = &script;
  script.id = 70000;
  script.mode = 2;  // Add
  script.coverage = false;
  ObjectNode* node = CreateOperationObject(OP_GBUFFER_SELECT);
  ASSERT_NE(node, nullptr);
  auto* op = static_cast<GBufferSelectOp*>(node->operation);
  EXPECT_EQ(op->objectId, 65535);
  EXPECT_EQ(LastGBufferObjectId, 65535);
  EXPECT_EQ(op->flags, (ULONG)GBUFFER_ADD);
  EXPECT_EQ(op->isNew, 0);
  script = PickScript{};
  script.ok = false;
  EXPECT_EQ(CreateOperationObject(OP_GBUFFER_SELECT), nullptr) << "cancelled: no object";
}

// A typed id with its coverage over both frames: saved over the EXR footage and reopened to
// the same masks and bytes, undone and redone in one step.
TEST_F(GBuffers, ATypedSelectionSavesReopensAndUndoesInOneStep) {
  InstallDocumentServices();
  gScript = &script;
  script.id = 9;
  const std::vector<double> frames = {0, 1};
  const auto after = projecttrip::CheckUndoStep(doc, "Select G-Buffer Object", [] {
    ASSERT_NE(CreateOperationObject(OP_GBUFFER_SELECT), nullptr);
  }, frames);
  if (Document* again = projecttrip::CheckReopen(doc, home, after, frames)) projecttrip::Close(again);
  CurrentDocument = doc;
}

TEST_F(GBuffers, WithoutGBuffersOrOutsideTheClipTheMaskStays) {
  GBufferSelectOp* op = Loaded(7, 0);
  op->time = 5;  // past the two frames
  op->object->timeRange[2] = 10;
  ASSERT_EQ(SelectionBegin(), 1);
  op->Apply(NO_BUDGET);
  EXPECT_EQ(Row10(), std::string(32, '0'));
  op->time = 0;
  doc->clip->flags &= ~QK_CLIP_GBUFFERS;
  op->Apply(NO_BUDGET);
  EXPECT_EQ(Row10(), std::string(32, '0'));
  doc->clip->flags |= QK_CLIP_GBUFFERS;
}

TEST_F(GBuffers, TheBodyIsTheFlagsAndOlderFilesKeepCoverageAndReplace) {
  GBufferSelectOp* op = Loaded(7, GBUFFER_ANTIALIAS | GBUFFER_SUBTRACT);
  const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "g.body", [&](QkFileInfo* f) { return op->Write(f); });
  EXPECT_EQ(bytes, (std::vector<UBYTE>{0, 0, 0, 0x9}));
  ObjectNode* other = CreateObjectNode("read", 0, 1);
  auto* read = new GBufferSelectOp(other, 1);
  EXPECT_EQ(bodyfiles::ReadFile(home, "g.body", ProjectVersion{2, 11}, [&](QkFileInfo* f) { return read->Read(f); }), 1);
  EXPECT_EQ(read->flags, op->flags);
  auto* old = new GBufferSelectOp(CreateObjectNode("old", 0, 1), 1);
  bodyfiles::PutBytes(home, "empty.body", {});
  EXPECT_EQ(bodyfiles::ReadFile(home, "empty.body", ProjectVersion{2, 10}, [&](QkFileInfo* f) { return old->Read(f); }), 1);
  EXPECT_EQ(old->flags, (ULONG)GBUFFER_USE_COVERAGE);
}

}  // namespace
