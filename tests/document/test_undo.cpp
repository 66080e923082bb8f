// Undo and redo through the object commands, with strokes rendered by the real compositor.
#include <gtest/gtest.h>

#include "document/objectcommands.h"
#include "document/document_strings.h"
#include "document/undo.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

using namespace paintscene;

namespace {

class Undo : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(0, 5);
    savedLevels = UndoLevels;
    UndoLevels = 32;
  }
  void TearDown() override {
    UndoLevels = savedLevels;
    PaintScene::TearDown();
  }
  LONG savedLevels = 0;
};

TEST_F(Undo, Debug) {
  velmotest::DrawStroke({{5, 5}, {20, 5}});
  velmotest::DrawStroke({{5, 15}, {20, 15}});
  DeleteAllObjects(&doc->objects);
  EXPECT_EQ(velmotest::CountTopLevel(), 0);
  ASSERT_STREQ(FirstUndoText(doc), "Delete All");
  UndoRecord* r = reinterpret_cast<UndoRecord*>(doc->undoList.lh_Head);
  fprintf(stderr, "snapshots %d\n", (int)CountListQk(&r->snapshots));
  UndoLastStep();
  EXPECT_EQ(velmotest::CountTopLevel(), 2);
}

}  // namespace
