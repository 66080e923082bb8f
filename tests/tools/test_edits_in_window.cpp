// What the window shows after edits that are not a tool's drag: a painted stroke edited
// through the object palettes while the palette has the keyboard shows as a fresh render of
// the same project shows it (the document window gave up its work buffers to the palette, and
// the render must make them again); Fill, Cut and Paste of pixels show in the window at once;
// in the whole program, undo and redo by key, a time step from Frame Controls and a polygon
// finished by Return while a palette has the keyboard leave no stroke out.
#include "tools_fixture.h"

#include <string>

#include "document/edittarget.h"
#include "document/project.h"
#include "objects/commands.h"
#include "objects/objectoptions.h"
#include "support/program_run.h"
#include "timeline/framecontrols.h"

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

// --- The whole program while a palette has the keyboard ----------------------------------

class KeyboardOnAPalette : public velmotest::HeadlessProgramTest {
 protected:
  void SetUp() override {
    HeadlessProgramTest::SetUp();
    if (!velmotest::Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("shot.mov");
    ASSERT_TRUE(velmotest::MakeTestMovie(movie));
  }
  std::string movie;
};

// The window's mouse message at a document point, delivered.
void WindowMouse(UWORD message, double x, double y) {
  LONG gx, gy;
  velmotest::ToGadget(CurrentDocumentWindow, x, y, &gx, &gy);
  QkSimulateMouseQk(CurrentDocumentWindow->displayGadget, message, gx, gy, 0);
  QkRunPendingQk(100);
}
void WindowDrag(const std::vector<std::array<double, 2>>& points) {
  WindowMouse(QK_MSG_MOVE, points[0][0], points[0][1]);
  WindowMouse(QK_MSG_PRESS, points[0][0], points[0][1]);
  for (size_t i = 1; i < points.size(); ++i) WindowMouse(QK_MSG_MOVE, points[i][0], points[i][1]);
  WindowMouse(QK_MSG_RELEASE, points.back()[0], points.back()[1]);
}
// The palette takes the keyboard as a click on it gives it; the document's window gave up its
// work buffers then (a polygon being built keeps the backup frame it is drawn over).
void GiveKeyboardTo(QkPalette* p) {
  ASSERT_NE(p, nullptr);
  ActivatePaletteQk(p, 1);
  QkRunPendingQk(100);
  ASSERT_EQ(CurrentDocument->coverageBuffer, nullptr) << "the window lost the keyboard and its buffers";
  if (!(CurrentDocument->flags & DOC_POLYGON_GESTURE)) {
    ASSERT_EQ(CurrentDocument->backupFrame, nullptr);
  }
}
// The palette shown (its menu item's toggle when it is closed; the preferences may have it
// open at start-up).
QkPalette* Opened(LONG id, void (*toggle)()) {
  if (!FindPaletteQk(id)) toggle();
  QkRunPendingQk(100);
  return FindPaletteQk(id);
}
QkPalette* OpenedToolOptions() { return Opened(TOOL_OPTIONS_PALETTE, ToggleToolOptionsPalette); }
// What the window and the frame show, then what they show after the window has the keyboard
// back and the frame is rendered afresh: the two must be the same.
void ExpectAsAFreshRender(const char* what) {
  const std::vector<UBYTE> frame = Bytes(CurrentDocument->currentFrameBuffer->frame);
  const std::vector<ULONG> shown = Shown(CurrentDocumentWindow);
  ActivatePaletteQk(CurrentDocumentWindow->palette, 1);
  QkRunPendingQk(100);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  EXPECT_EQ(Bytes(CurrentDocument->currentFrameBuffer->frame), frame) << what << ": the frame is a full render's";
  EXPECT_EQ(Shown(CurrentDocumentWindow), shown) << what << ": the window showed it";
}

const Px kRed{255, 255, 0, 0};

TEST_F(KeyboardOnAPalette, UndoRedoATimeStepAndReturnPaintEveryStroke) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a stroke undone and redone by key with Tool Options active",
       [] {
         QkBitmap* frame = CurrentDocument->currentFrameBuffer->frame;
         const std::vector<UBYTE> bare = Bytes(frame);
         WindowDrag({{20, 30}, {60, 30}, {100, 30}});
         ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
         const std::vector<UBYTE> painted = Bytes(frame);
         ASSERT_EQ(At(frame, 60, 30), kRed);
         GiveKeyboardTo(OpenedToolOptions());
         QkSimulateKeySequenceQk("Ctrl+Z");
         QkRunPendingQk(100);
         ASSERT_STREQ(FirstRedoText(CurrentDocument), "Brush Stroke");
         EXPECT_EQ(Bytes(frame), bare) << "undone: the footage alone";
         QkSimulateKeySequenceQk("Ctrl+Shift+Z");
         QkRunPendingQk(100);
         ASSERT_STREQ(FirstUndoText(CurrentDocument), "Brush Stroke");
         EXPECT_EQ(At(frame, 60, 30), kRed) << "redone: the stroke is on the canvas";
         EXPECT_EQ(Bytes(frame), painted);
       }},
      {"the next frame and back from Frame Controls",
       [] {
         WindowDrag({{20, 30}, {60, 30}, {100, 30}});
         QkPalette* controls = Opened(4, ToggleFrameControlsPalette);
         GiveKeyboardTo(controls);
         // The stroke lives on the frame it was painted on: to the next frame and back.
         QkSimulateClickQk(controls, FC_NEXT_FRAME);
         QkRunPendingQk(100);
         ASSERT_EQ(CurrentDocument->currentTime, 1.0);
         EXPECT_NE(At(CurrentDocument->currentFrameBuffer->frame, 60, 30), kRed);
         QkSimulateClickQk(controls, FC_PREVIOUS_FRAME);
         QkRunPendingQk(100);
         ASSERT_EQ(CurrentDocument->currentTime, 0.0);
         EXPECT_EQ(At(CurrentDocument->currentFrameBuffer->frame, 60, 30), kRed) << "the stroke is back on frame 0";
       }},
      {"a polygon finished by Return while Tool Options has the keyboard",
       [] {
         const std::vector<UBYTE> before = Bytes(CurrentDocument->currentFrameBuffer->frame);
         SetCurrentTool(TOOL_POLYGON);
         for (auto [x, y] : {std::array<double, 2>{30, 60}, {90, 60}, {90, 100}}) {
           WindowMouse(QK_MSG_MOVE, x, y);
           WindowMouse(QK_MSG_PRESS, x, y);
           WindowMouse(QK_MSG_RELEASE, x, y);
         }
         ASSERT_NE(static_cast<PolygonTool*>(CurrentTool)->shape, nullptr);
         GiveKeyboardTo(OpenedToolOptions());
         QkSimulateKeyQk(0, QK_KEY_RETURN, 0);
         QkRunPendingQk(100);
         EXPECT_EQ(static_cast<PolygonTool*>(CurrentTool)->shape, nullptr) << "Return finished the polygon";
         ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
         EXPECT_EQ(At(CurrentDocument->currentFrameBuffer->frame, 60, 60), kRed) << "its edge is on the canvas";
         EXPECT_NE(Bytes(CurrentDocument->currentFrameBuffer->frame), before);
       }},
  };
  static const Case* current;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    EXPECT_EQ(Run(movie, [] {
      ASSERT_TRUE(velmotest::UseHardBrush(4));
      ForegroundColor = {1, 0, 0, 1};
      ASSERT_EQ(CurrentToolIndex, TOOL_FREEHAND);
      current->run();
      if (!::testing::Test::HasFatalFailure()) ExpectAsAFreshRender(current->what);
      CurrentDocument->flags &= ~DOC_CHANGED;  // quit without the save question
    }), 0);
  }
  EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
