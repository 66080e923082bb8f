// In the running program: the start-up scan of the user's plug-in folder (the test modules
// and a broken one linked into it), an effect chosen from its Effects menu item, rendered with
// the frame, animated by a keyed parameter, undone and redone in one step, saved and opened
// again; image filters linked into the folder run, fail with their message, are stopped
// when they overrun, and come back from the project.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/globals.h"
#include "app/startup.h"
#include "core/changes.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "effects/effectop.h"
#include "effects/pluginlist.h"
#include "effect_scene.h"
#include "support/testenv.h"
#include "qk_drive.h"
#include "view/view.h"

namespace {


class Program : public effectscene::ProgramScene {
 protected:
  void SetUp() override {
    ProgramScene::SetUp();
    // The user's plug-in folder holds the test modules and one that dies when opened.
    LinkModules(effectscene::kModules, {"blur.so", "colormatrix.so", "everyparam.so"});
    LinkModules(effectscene::kBrokenModules, {"broken_crash_open.so"});
  }
};

UBYTE RedAt(Document* d, LONG x, LONG y) {
  const QkBitmap* f = d->currentFrameBuffer->frame;
  return f->base[(size_t)y * f->rowBytes + (size_t)x * 4 + 1];
}

void ShowTime(Document* d, double t) { effectscene::ShowDocumentTime(d, t); }

// A new document in its window, current, shown at frame 0, with no undo steps; null when it
// cannot be made.
Document* NewWindowedDocument() {
  Document* d = CreateDocument(nullptr);
  if (!d || OpenDocumentWindow(d) != 1) return nullptr;
  PostChange(CHANGE_CURRENT_DOCUMENT);
  DispatchChanges();
  ShowTime(d, 0);
  ClearDocumentUndo(d);
  return d;
}

// The item chosen as the user chooses it, and what it posts handled.
int ChooseMenuItem(PluginEntry* entry) {
  const int chosen = entry && entry->menuItem ? QkSimulateMenuQk(entry->menuItem->id) : 0;
  QkRunPendingQk(100);
  return chosen;
}

TEST_F(Program, AnEffectFromTheMenuRendersAnimatesUndoesAndComesBackFromItsProject) {
  session.body = [this] {
    // The scan at start-up found the modules and skipped the broken one.
    bool skipped = false;
    for (const std::string& t : session.trace)
      if (t.find("plug-in scan: skipped") != std::string::npos && t.find("broken_crash_open.so") != std::string::npos)
        skipped = true;
    EXPECT_TRUE(skipped);
    PluginEntry* entry = effectscene::EntryNamed("Color Matrix");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(effectscene::EntryNamed("Separable Blur"), nullptr);
    EXPECT_EQ(effectscene::EntryNamed("Broken"), nullptr);

    Document* d = CreateDocument(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(OpenDocumentWindow(d), 1);
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
    ShowTime(d, 0);
    const UBYTE background = RedAt(d, 10, 10);
    ClearDocumentUndo(d);

    // Chosen as the user chooses it.
    ASSERT_EQ(QkSimulateMenuQk(entry->menuItem->id), 1);
    QkRunPendingQk(100);
    ObjectNode* o = FirstInList(&d->objects);
    ASSERT_NE(o, nullptr);
    EffectOp* op = AsEffectOp(o->operation);
    ASSERT_NE(op, nullptr);
    ASSERT_NE(op->instance, nullptr);
    EXPECT_STREQ(FirstUndoText(d), "Colour Matrix");

    // Brightness keyed from +0.5 at frame 0 to -0.5 at frame 20 animates the frame.
    Channel* brightness = effectscene::ChannelNamed(op->instance, "Brightness");
    ASSERT_NE(brightness, nullptr);
    effectscene::KeyLinear(brightness, {{0, 0.5}, {20, -0.5}});
    MarkObjectChanged(o);
    const auto expected = [&](double b) {
      const double v = background / 255.0 + b;
      return (UBYTE)std::clamp((int)std::floor(v * 255 + 0.5), 0, 255);
    };
    ShowTime(d, 0);
    EXPECT_EQ(RedAt(d, 10, 10), expected(0.5));
    ShowTime(d, 10);
    EXPECT_EQ(RedAt(d, 10, 10), background) << "brightness 0 half way";
    ShowTime(d, 15);
    EXPECT_EQ(RedAt(d, 10, 10), expected(-0.25));

    // Saved and opened again, it renders the same.
    Document* again = effectscene::SaveAndReopen(d, home.file("effect.qzp"));
    ASSERT_NE(again, nullptr);
    ShowTime(again, 15);
    EXPECT_EQ(RedAt(again, 10, 10), expected(-0.25));
    again->flags &= ~DOC_CHANGED;
    CloseDocument(again);

    // One undo step takes the effect away, one redo brings it back.
    CurrentDocument = d;
    DoCommand(15, 15);
    EXPECT_EQ(CountListQk(&d->objects), 0);
    ShowTime(d, 15);
    EXPECT_EQ(RedAt(d, 10, 10), background);
    DoCommand(16, 16);
    ASSERT_EQ(CountListQk(&d->objects), 1);
    ShowTime(d, 15);
    EXPECT_EQ(RedAt(d, 10, 10), expected(-0.25));
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
  };
  EXPECT_EQ(WinMain(nullptr, nullptr, "", 0), 0);
}

TEST_F(Program, FilterModulesInThePlugInFolderRunFromTheEffectsMenuAndComeBackFromTheProject) {
  LinkModules(std::string(VELMO_TEST_PLUGINS) + "/filters", {"filter_tiles.so", "filter_fails.so", "filter_overrun.so"});
  session.body = [this] {
    PluginEntry* tiles = effectscene::EntryNamed("PS Tile Invert");
    ASSERT_NE(tiles, nullptr);
    EXPECT_STREQ(tiles->category, "Test Filters");
    Document* d = NewWindowedDocument();
    ASSERT_NE(d, nullptr);
    const UBYTE background = RedAt(d, 10, 10);

    // Its dialog sets the key 0xC3; the frame is XORed with it.
    ASSERT_EQ(ChooseMenuItem(tiles), 1);
    ASSERT_EQ(CountListQk(&d->objects), 1);
    ShowTime(d, 0);
    EXPECT_EQ(RedAt(d, 10, 10), background ^ 0xC3) << ::testing::PrintToString(session.messages);

    // A filter that refuses says why; one that overruns is stopped and the frame stays.
    session.messages.clear();
    ASSERT_EQ(ChooseMenuItem(effectscene::EntryNamed("PS Refuses")), 1);
    EXPECT_EQ(CountListQk(&d->objects), 1);
    ASSERT_EQ(ChooseMenuItem(effectscene::EntryNamed("PS Overrun")), 1);
    MarkObjectChanged(FirstInList(&d->objects));
    ShowTime(d, 0);
    EXPECT_EQ(RedAt(d, 10, 10), background ^ 0xC3) << "the overrunning filter passes the frame unchanged";
    const auto said = [&](const std::string& text) {
      return std::any_of(session.messages.begin(), session.messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said("could not run: the gamma table is missing")) << ::testing::PrintToString(session.messages);
    EXPECT_TRUE(said("\"PS Overrun\" wrote past the memory it was given")) << ::testing::PrintToString(session.messages);

    // Saved and opened again, the two effects render the same.
    Document* again = effectscene::SaveAndReopen(d, home.file("filter.qzp"));
    ASSERT_NE(again, nullptr);
    ShowTime(again, 0);
    EXPECT_EQ(RedAt(again, 10, 10), background ^ 0xC3) << "the reopened overrunning filter is stopped again";
    again->flags &= ~DOC_CHANGED;
    CloseDocument(again);
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
  };
  EXPECT_EQ(WinMain(nullptr, nullptr, "", 0), 0);
}

}  // namespace
