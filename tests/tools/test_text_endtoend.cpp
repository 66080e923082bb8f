// Typing on the canvas in the running program: the Text tool chosen by its key T, a click on
// the movie's frame, "AV To" typed as keys (T chooses the tool, the user's keymap binds O to
// Undo, Space plays: while the tool types, they are text) and a click elsewhere; the kerned
// glyphs become two word groups in a group named "AV To ". Headless through the driving API,
// and on a real desktop (tests/support/with_desktop.sh) with the X server's pointer and
// keyboard from xdotool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "objects/text.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/paint_scene.h"
#include "support/program_run.h"
#include "support/testenv.h"
#include "tools/text.h"
#include "tools/tools.h"
#include "view/docwindow.h"

namespace {

using velmotest::Sh;
using velmotest::ToGadget;

// A keymap that binds a letter, as users' keymaps do (Space plays, the arrows step frames).
const char kKeys[] = "Undo=O\n";

QkBitmap* Frame() { return CurrentDocument->currentFrameBuffer->frame; }

std::string Typed() {
  std::string s;
  auto* t = static_cast<TextTool*>(CurrentTool);
  for (MinNode* n = t->characters.mlh_Head; n->mln_Succ; n = n->mln_Succ) s += (char)reinterpret_cast<TextChar*>(n)->character;
  return s;
}

struct Input {
  virtual ~Input() = default;
  // Chooses the Text tool by its key.
  virtual void ChooseText() = 0;
  virtual void Click(double x, double y) = 0;
  // Types the text; done once the tool holds want.
  virtual void Type(const std::string& text, const std::string& want) = 0;
};

struct HeadlessInput : Input {
  void ChooseText() override {
    QkSimulateKeySequenceQk("T");
    QkRunPendingQk(100);
  }
  void Click(double x, double y) override {
    LONG gx, gy;
    ToGadget(CurrentDocumentWindow, x, y, &gx, &gy);
    for (UWORD m : {QK_MSG_MOVE, QK_MSG_PRESS, QK_MSG_RELEASE}) {
      QkSimulateMouseQk(CurrentDocumentWindow->displayGadget, m, gx, gy, 0);
      QkRunPendingQk(100);
    }
  }
  void Type(const std::string& text, const std::string& want) override {
    for (char c : text) {
      const std::string key = c == ' ' ? "Space" : c >= 'A' && c <= 'Z' ? std::string("Shift+") + c : std::string(1, c);
      QkSimulateKeySequenceQk(key.c_str());
      QkRunPendingQk(100);
    }
    EXPECT_EQ(Typed(), want);
  }
};

using velmotest::Until;
using velmotest::XDo;

struct DesktopInput : Input {
  QkItem* Gadget() const { return CurrentDocumentWindow->displayGadget; }
  ULONG Count() const { return QkGadgetLastMouseQk(Gadget(), nullptr, nullptr, nullptr, nullptr); }
  void Wait(UWORD message, ULONG before, const char* what) {
    QkItem* g = Gadget();
    EXPECT_TRUE(Until([&] {
      UWORD m = 0;
      return QkGadgetLastMouseQk(g, &m, nullptr, nullptr, nullptr) > before && m == message;
    })) << what;
  }
  void ChooseText() override {
    XDo("key t");
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_TEXT; })) << "chosen by T";
  }
  void Click(double x, double y) override {
    LONG gx, gy, sx = 0, sy = 0;
    ToGadget(CurrentDocumentWindow, x, y, &gx, &gy);
    ASSERT_EQ(QkGadgetScreenPointQk(Gadget(), gx, gy, &sx, &sy), 1);
    ULONG before = Count();
    XDo("mousemove " + std::to_string(sx) + " " + std::to_string(sy));
    Wait(QK_MSG_MOVE, before, "the move");
    before = Count();
    XDo("mousedown 1");
    Wait(QK_MSG_PRESS, before, "the press");
    before = Count();
    XDo("mouseup 1");
    Wait(QK_MSG_RELEASE, before, "the release");
  }
  void Type(const std::string& text, const std::string& want) override {
    XDo("type --delay 30 '" + text + "'");
    EXPECT_TRUE(Until([&] { return Typed() == want; })) << "typed: " << Typed();
  }
};

// The tour: the Text tool, a click, "AV To", a click elsewhere.
void TypeAndCommit(Input& in) {
  QkFont* sans = FindFontByName("DejaVu Sans");
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  TextSettings.font = sans;
  TextSettings.size = 40;
  TextSettings.justification = TEXT_JUSTIFY_LEFT;
  in.ChooseText();
  ASSERT_EQ(CurrentToolIndex, TOOL_TEXT);
  const std::vector<UBYTE> before = paintscene::Bytes(Frame());
  in.Click(10, 70);
  in.Type("AV To", "AV To");
  if (::testing::Test::HasFailure()) return;
  EXPECT_EQ(FirstUndoText(CurrentDocument), nullptr) << "the keys were text, not Undo";
  in.Click(120, 110);
  ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
  ObjectNode* outer = FirstInList(&CurrentDocument->objects);
  EXPECT_STREQ(outer->name, "AV To ");
  std::vector<std::string> words;
  for (ObjectNode* m = FirstInList(outer->shape->GroupMembers()); m; m = NextInList(m)) words.push_back(m->name);
  EXPECT_EQ(words, (std::vector<std::string>{"To", "AV"}));
  // V is pulled towards A by the pair's kerning.
  ObjectNode* av = LastInList(outer->shape->GroupMembers());
  ObjectNode* v = LastInList(av->shape->GroupMembers());
  ASSERT_STREQ(v->name, "V");
  auto* s = static_cast<TextShape*>(v->shape);
  double x = -s->referenceX, y = -s->referenceY;
  s->ObjectToFrame(&x, &y);
  double advance = 0, dy = 0;
  GetCursorAdvanceQk(sans, 'A', &advance, &dy);
  const double kern = GetKernQk(sans, 'A', 'V');
  EXPECT_LT(kern, -1.0);
  EXPECT_NEAR(x, 10 + advance + kern, 0.5);
  EXPECT_NEAR(y, 70, 1e-9);
  EXPECT_NE(paintscene::Bytes(Frame()), before) << "the text is drawn";
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Text");
  CurrentDocument->flags &= ~DOC_CHANGED;  // quit without the save question
}

template <class Base>
class TextProgramTest : public velmotest::MovieProgramTest<Base> {
 protected:
  TextProgramTest() : velmotest::MovieProgramTest<Base>("1/1", kKeys) {}
  void TearDown() override {
    TextSettings = DefaultTextSettings;
    velmotest::MovieProgramTest<Base>::TearDown();
  }
};

using TextHeadless = TextProgramTest<velmotest::HeadlessProgramTest>;

TEST_F(TextHeadless, TypedKeysBecomeKernedWordGroups) {
  static int reached;
  reached = 0;
  EXPECT_EQ(Run(movie, [] {
    HeadlessInput in;
    TypeAndCommit(in);
    reached = 1;
  }), 0);
  EXPECT_EQ(reached, 1);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

using DesktopText = TextProgramTest<velmotest::DesktopProgramTest>;

TEST_F(DesktopText, TypedKeysBecomeKernedWordGroups) {
  int reached = 0;
  EXPECT_EQ(Run(movie, [&] {
    QkPalette* p = CurrentDocumentWindow->palette;
    EXPECT_TRUE(velmotest::GiveKeyboardTo(p)) << "the window has the keyboard";
    DesktopInput in;
    TypeAndCommit(in);
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      Sh(std::string("mkdir -p '") + dir + "'");
      QkSavePaletteImageQk(p, (std::string(dir) + "/tool-text.png").c_str());
    }
    reached = 1;
  }), 0);
  EXPECT_EQ(reached, 1);
}

}  // namespace
