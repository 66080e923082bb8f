// What the window shows after edits that are not a tool's drag: a painted stroke edited
// through the object palettes while the palette has the keyboard shows as a fresh render of
// the same project shows it (the document window gave up its work buffers to the palette, and
// the render must make them again); Fill, Cut and Paste of pixels show in the window at once.
#include "tools_fixture.h"

#include <string>

#include "document/edittarget.h"
#include "document/project.h"
#include "objects/commands.h"
#include "objects/objectoptions.h"

namespace {

using namespace tooltest;

constexpr LONG kObjectOptions = 16, kShadowOptions = 17;
constexpr LONG kShadowEnable = 9;

// The window's pixels over the document, as 0xRRGGBB, row by row.
std::vector<ULONG> Shown(const DocumentWindow* w) {
  std::vector<ULONG> out;
  const Document* d = w->document;
  for (LONG y = 0; y < d->height; ++y)
    for (LONG x = 0; x < d->width; ++x)
      out.push_back(viewtest::Shown(w->displayBitmap, w->offsetX + x - w->visible.x, w->offsetY + y - w->visible.y));
  return out;
}

class PaletteEdits : public ToolTest {
 protected:
  void TearDown() override {
    for (LONG id : {kObjectOptions, kShadowOptions}) ClosePaletteByIdQk(id);
    QkRunPendingQk(100);
    ToolTest::TearDown();
  }
  // The document saved and opened again, in a window of its own, current.
  Document* Reopened(Document* d, const char* name) {
    QkFileSpec spec = MakeFileSpecQk(home.file(name).c_str());
    EXPECT_TRUE(SaveProject(d, spec));
    LONG isProject = 0;
    const int opened = OpenProjectFile(spec, &isProject);
    FreeFileSpecQk(spec);
    EXPECT_TRUE(opened);
    return opened ? CurrentDocument : nullptr;
  }
};

TEST_F(PaletteEdits, AnEditedStrokeShowsAsAFreshRenderOfTheProjectShowsIt) {
  struct Case {
    const char* what;
    LONG palette;
    std::function<void(QkPalette*)> edit;
    LONG x, y;  // a pixel the edited stroke covers and the painted one did not
  };
  const std::vector<Case> cases = {
      {"X Position", kObjectOptions, [](QkPalette* p) { QkSimulateTypingQk(p, 2, "30"); }, 40, 10},
      {"Rotation", kObjectOptions, [](QkPalette* p) { QkSimulateTypingQk(p, 6, "90"); }, 20, 18},
      {"X Scale", kObjectOptions, [](QkPalette* p) { QkSimulateTypingQk(p, 4, "2"); }, 0, 10},
      {"drop shadow", kShadowOptions, [](QkPalette* p) { QkSimulateClickQk(p, kShadowEnable); }, 40, 24},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document* d = OpenCanvas(TOOL_FREEHAND);
    ASSERT_NE(d, nullptr);
    Drag({{10, 10}, {30, 10}});
    ObjectNode* o = Front();
    ASSERT_NE(o, nullptr);
    const std::vector<UBYTE> painted = Bytes(Frame());
    // Shadow Options edits with the Edit Objects tool.
    if (c.palette == kShadowOptions) SetCurrentTool(TOOL_EDIT_OBJECTS);
    c.palette == kObjectOptions ? OpenObjectOptions() : OpenShadowOptions();
    QkRunPendingQk(100);
    QkPalette* p = FindPaletteQk(c.palette);
    ASSERT_NE(p, nullptr);
    ActivatePaletteQk(p, 1);
    QkRunPendingQk(100);
    ASSERT_EQ(d->coverageBuffer, nullptr) << "the palette has the keyboard: the window gave up its buffers";
    const LONG depth = CountListQk(&d->undoList);
    c.edit(p);
    QkRunPendingQk(100);
    ASSERT_EQ(CountListQk(&d->undoList), depth + 1) << "the edit was made";
    const std::vector<UBYTE> edited = Bytes(Frame());
    EXPECT_NE(edited, painted);
    EXPECT_NE(At(Frame(), c.x, c.y), At(Frame(), 63, 47)) << "the stroke is drawn where the edit put it";
    const std::vector<ULONG> shown = Shown(window);

    DocumentWindow* editedWindow = window;
    Document* again = Reopened(d, ("edited-" + std::to_string(++n) + ".qzp").c_str());
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again, d);
    ASSERT_NE(CurrentDocumentWindow, editedWindow);
    EXPECT_EQ(Bytes(again->currentFrameBuffer->frame), edited) << "the frame is the fresh render's";
    EXPECT_EQ(Shown(CurrentDocumentWindow), shown) << "the window shows what the fresh render shows";
    velmotest::CloseEveryDocument();
    ClosePaletteByIdQk(c.palette);
    QkRunPendingQk(100);
  }
}

// Edit › Fill, Cut and Paste of pixels draw into the frame; the window shows it without
// another render.
TEST_F(PaletteEdits, FillCutAndPasteShowInTheWindowAtOnce) {
  constexpr LONG kSelectAll = 3;
  struct Case {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Case> cases = {
      {"Fill", [] { CreateFillObject(); }},
      {"Cut", [] {
         CreateOperationObject(kSelectAll);
         DocumentCut(nullptr);
       }},
      {"Paste", [] {
         CreateOperationObject(kSelectAll);
         DocumentCopy(nullptr);
         // The copied stroke goes, and comes back as the pasted image.
         UndoLastStep();
         UndoLastStep();
         DocumentPaste(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document* d = OpenCanvas(TOOL_FREEHAND);
    ASSERT_NE(d, nullptr);
    Drag({{10, 10}, {30, 10}});
    const std::vector<UBYTE> before = Bytes(Frame());
    c.edit();
    QkRunPendingQk(100);
    const std::vector<UBYTE> after = Bytes(Frame());
    ASSERT_NE(CountListQk(&d->undoList), 0);
    const std::vector<ULONG> shown = Shown(window);
    RedrawDocumentRect(d, nullptr);
    EXPECT_EQ(shown, Shown(window)) << "the window showed the edited frame already";
    if (c.what != std::string("Paste")) EXPECT_NE(after, before) << "the edit changed the frame";
    else EXPECT_EQ(after, before) << "the pasted pixels are the stroke's";
    velmotest::CloseEveryDocument();
  }
}

}  // namespace
