// The Text tools through a document window: a click places the text cursor, typed characters
// (Unicode, as the keyboard and input methods give them) become glyphs laid out with the
// font's advances and kerning, the editing keys move, delete and break lines, justification
// keeps the longest line in place, and committing makes a group per word inside a group
// named by the words, one undo step. Positions are worked out from the font's advances and
// kerning pairs (those the font tests hold against FreeType's own).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "document/undo.h"
#include "engine/masks.h"
#include "objects/text.h"
#include "palettes/paintcolors.h"
#include "qk_drive.h"
#include "tools/text.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

constexpr LONG kSize = 70;

class TextTools : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    NewList(&FontList);
    GetAvailableFontsQk(&FontList);
    for (Node* n = FontList.lh_Head; n->ln_Succ; n = n->ln_Succ) {
      auto* f = reinterpret_cast<QkFont*>(n);
      if (!strcmp(f->node.ln_Name, "DejaVu Sans") && !strcmp(f->style, "Book")) sans = f;
    }
    if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
    TextSettings = TextSelectSettings = DefaultTextSettings;
    TextSettings.font = TextSelectSettings.font = sans;
    TextAntiAlias = 1;
    // The metrics the layout must follow, from the font opened as the tool opens it.
    ASSERT_EQ(OpenFontQk(sans, 0, kSize, 72, 72), 1);
  }
  void TearDown() override {
    ForgetTools();
    ToolTest::TearDown();
    FreeFontListQk(&FontList);
    TextSettings = TextSelectSettings = DefaultTextSettings;
  }
  TextTool* Tool() const { return static_cast<TextTool*>(CurrentTool); }
  // Keys as the keyboard gives them: characters by their Unicode value, "\n" Return.
  void Type(const std::u32string& text) {
    for (char32_t c : text) {
      if (c == U'\n') Key(QK_KEY_RETURN);
      else EXPECT_EQ(CurrentTool->Key((LONG)c, (LONG)c, 0), 1);
    }
  }
  LONG Key(LONG code, ULONG q = 0) { return CurrentTool->Key(0, code, q); }
  std::vector<TextChar*> Chars() const {
    std::vector<TextChar*> out;
    for (MinNode* n = Tool()->characters.mlh_Head; n->mln_Succ; n = n->mln_Succ) out.push_back(reinterpret_cast<TextChar*>(n));
    return out;
  }
  std::string Typed() const {
    std::string s;
    for (TextChar* c : Chars()) s += (char)c->character;
    return s;
  }
  static double Advance(UBYTE c) {
    double x = 0, y = 0;
    GetCursorAdvanceQk(TextSettings.font, c, &x, &y);
    return x;
  }
  static double Kern(UBYTE a, UBYTE b) { return GetKernQk(TextSettings.font, a, b); }
  // Where a glyph object's pen origin (its baseline start) lands in the frame.
  static std::array<double, 2> Origin(ObjectNode* o) {
    auto* s = static_cast<TextShape*>(o->shape);
    double x = -s->referenceX, y = -s->referenceY;
    s->ObjectToFrame(&x, &y);
    return {x, y};
  }
  static std::vector<ObjectNode*> Members(ObjectNode* o) {
    std::vector<ObjectNode*> out;
    List* list = o->shape ? o->shape->GroupMembers() : nullptr;
    for (ObjectNode* m = list ? FirstInList(list) : nullptr; m; m = NextInList(m)) out.push_back(m);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<ObjectNode*>& objects) {
    std::vector<std::string> out;
    for (ObjectNode* o : objects) out.push_back(o->name ? o->name : "");
    return out;
  }
  static std::vector<ObjectNode*> TopLevel() {
    std::vector<ObjectNode*> out;
    for (ObjectNode* o = FirstInList(&CurrentDocument->objects); o; o = NextInList(o)) out.push_back(o);
    return out;
  }
  QkFont* sans = nullptr;
};

// "AV To" typed at a click: every glyph at the pen the advances and kerning give (the layout
// leaves a glyph where it is within half a pixel), drawn at once, and nothing in the document
// until a click elsewhere commits two word groups in a group named "AV To ", one undo step.
TEST_F(TextTools, TypedWordsAreKernedAndBecomeWordGroupsInANamedGroup) {
  Document* d = OpenCanvas(TOOL_TEXT, 400, 200);
  ASSERT_NE(d, nullptr);
  const std::vector<UBYTE> before = Bytes(Frame());
  Click(20, 120);
  EXPECT_EQ(GetEnvironmentQk()->textEntry, 1) << "typed keys are text while the tool is current";
  Type(U"AV To");
  ASSERT_EQ(Typed(), "AV To");
  const std::vector<TextChar*> c = Chars();
  ASSERT_LT(Kern('A', 'V'), -1.0) << "a pair the font kerns";
  ASSERT_LT(Kern('T', 'o'), -1.0);
  double pen = 20;
  const char* text = "AV To";
  for (size_t i = 0; i < 5; ++i) {
    if (i) pen += Advance(text[i - 1]) + Kern(text[i - 1], text[i]);
    EXPECT_NEAR(c[i]->x, pen, 0.5) << i;
    EXPECT_EQ(c[i]->y, 120) << i;
    if (c[i]->glyph) {
      EXPECT_NEAR(Origin(c[i]->glyph)[0], c[i]->x, 1e-9) << "the glyph stands at its character " << i;
      EXPECT_NEAR(Origin(c[i]->glyph)[1], 120, 1e-9) << i;
    }
  }
  EXPECT_EQ(c[2]->glyph, nullptr) << "a space has no glyph";
  EXPECT_TRUE(d->flags & 0x10) << "characters pending";
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_NE(Bytes(Frame()), before) << "typed glyphs show at once";
  // The text cursor stands after the last character.
  EXPECT_NEAR(TextSettings.position[0], c[4]->x + Advance('o'), 1e-9);

  Click(300, 180);
  EXPECT_FALSE(d->flags & 0x10);
  const std::vector<ObjectNode*> top = TopLevel();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_STREQ(top[0]->name, "AV To ");
  EXPECT_TRUE(top[0]->flags & OBJECT_SELECTED);
  const std::vector<ObjectNode*> words = Members(top[0]);
  EXPECT_EQ(Names(words), (std::vector<std::string>{"To", "AV"})) << "the word typed last in front";
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(Names(Members(words[1])), (std::vector<std::string>{"A", "V"}));
  EXPECT_EQ(Names(Members(words[0])), (std::vector<std::string>{"T", "o"}));
  // Committed glyphs stay where they were typed.
  EXPECT_NEAR(Origin(Members(words[1])[1])[0], 20 + Advance('A') + Kern('A', 'V'), 0.5);
  const std::vector<UBYTE> typed = Bytes(Frame());
  EXPECT_NE(typed, before);

  EXPECT_STREQ(FirstUndoText(d), "Text");
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 0) << "one step takes all of it";
  EXPECT_EQ(Bytes(Frame()), before);
  RedoLastStep();
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_STREQ(FirstInList(&d->objects)->name, "AV To ");
  EXPECT_EQ(Bytes(Frame()), typed);
}

// A word of one glyph is that glyph, and the outer group's name stops growing once it has
// reached 30 characters (the words typed first are left out of it).
TEST_F(TextTools, GroupingAndNamingCases) {
  struct Case {
    std::u32string typed;
    std::string top;                  // the one top-level object's name
    std::vector<std::string> members;  // its members' names
  } cases[] = {
      {U"a", "a", {}},
      {U"ab", "ab", {"a", "b"}},
      {U"a b", "a b ", {"b", "a"}},
      {U"ab  cd ", "ab cd ", {"cd", "ab"}},
      {U"abcdefghij klmnopqrst uvwxyzabcd efgh zz", "klmnopqrst uvwxyzabcd efgh zz ",
       {"zz", "efgh", "uvwxyzabcd", "klmnopqrst", "abcdefghij"}},
  };
  Document* d = OpenCanvas(TOOL_TEXT, 400, 200);
  ASSERT_NE(d, nullptr);
  TextSettings.size = 12;
  SetCurrentTool(TOOL_TEXT);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.top);
    while (!IsListEmpty(&d->objects)) FreeObjectNode(FirstInList(&d->objects));
    Click(10, 40);
    Type(k.typed);
    Click(10, 100);
    const std::vector<ObjectNode*> top = TopLevel();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::string(top[0]->name), k.top);
    EXPECT_EQ(Names(Members(top[0])), k.members);
    EXPECT_EQ(top[0]->shape->kind, k.members.empty() ? (LONG)SHAPE_KIND_TEXT : (LONG)SHAPE_KIND_GROUP);
  }
}

// The editing keys: the arrows move the cursor between characters and lines, Backspace and
// Delete take the character before and after it (nothing at the ends), Return breaks the line
// one line advance down; the frame under deleted glyphs comes back exactly.
TEST_F(TextTools, ArrowsBackspaceDeleteAndReturn) {
  Document* d = OpenCanvas(TOOL_TEXT, 400, 240);
  ASSERT_NE(d, nullptr);
  const std::vector<UBYTE> before = Bytes(Frame());
  Click(20, 100);
  Type(U"ac");
  Key(QK_KEY_LEFT);
  Type(U"b");
  EXPECT_EQ(Typed(), "abc") << "typed before the current character";
  EXPECT_NEAR(Chars()[2]->x, 20 + Advance('a') + Kern('a', 'b') + Advance('b') + Kern('b', 'c'), 0.5) << "c made room";
  Key(QK_KEY_DELETE);
  EXPECT_EQ(Typed(), "ab") << "Delete takes the character after the cursor";
  Key(QK_KEY_DELETE);
  EXPECT_EQ(Typed(), "ab") << "nothing after the last";
  Key(QK_KEY_LEFT), Key(QK_KEY_LEFT), Key(QK_KEY_LEFT);
  EXPECT_EQ(Tool()->current, Chars()[0]) << "the left arrow stops at the first character";
  Key(QK_KEY_BACKSPACE);
  EXPECT_EQ(Typed(), "ab") << "nothing before the first";
  Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT);
  EXPECT_EQ(Tool()->current, nullptr) << "past the last";

  // Two lines: the second starts at the click's x, a line advance down.
  Key(QK_KEY_RETURN);
  Type(U"xyz");
  EXPECT_EQ(Typed(), "ab\nxyz");
  const double line = GetLineAdvanceQk(sans);
  ASSERT_GT(line, kSize);
  EXPECT_EQ(Chars()[3]->x, 20);
  EXPECT_NEAR(Chars()[3]->y, 100 + line, 1e-9);
  // Up from the end of "xyz" goes to the character of "ab\n" nearest the cursor's x; down
  // comes back to the end of the last line.
  Key(QK_KEY_UP);
  EXPECT_NE(Tool()->current, nullptr);
  EXPECT_LT(Tool()->current->y, 100 + line / 2) << "on the first line";
  Key(QK_KEY_DOWN);
  ASSERT_NE(Tool()->current, nullptr);
  EXPECT_EQ(Tool()->current->character, 'z') << "the character of the last line nearest the end of ab";
  Key(QK_KEY_UP);
  Key(QK_KEY_UP);
  EXPECT_LT(Tool()->current->y, 100 + line / 2) << "no line above the first";

  // Everything taken away again: the frame is as it was.
  Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT), Key(QK_KEY_RIGHT);
  for (int i = 0; i < 6; ++i) Key(QK_KEY_BACKSPACE);
  EXPECT_EQ(Typed(), "");
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_FALSE(d->flags & 0x10) << "nothing pending";
  Click(300, 200);
  EXPECT_EQ(CountListQk(&d->objects), 0) << "nothing to commit";
}

// While an input method composes, Backspace and Return are its own; Delete still acts.
TEST_F(TextTools, AComposingInputMethodKeepsBackspaceAndReturn) {
  Document* d = OpenCanvas(TOOL_TEXT, 300, 160);
  ASSERT_NE(d, nullptr);
  Click(20, 100);
  Type(U"ab");
  Key(QK_KEY_LEFT);
  QkEnvironment* env = GetEnvironmentQk();
  env->textComposing = 1;
  EXPECT_EQ(Key(QK_KEY_BACKSPACE), 0);
  EXPECT_EQ(Key(QK_KEY_RETURN), 0);
  EXPECT_EQ(Typed(), "ab");
  EXPECT_EQ(Key(QK_KEY_DELETE), 1);
  EXPECT_EQ(Typed(), "a");
  env->textComposing = 0;
  EXPECT_EQ(Key(QK_KEY_BACKSPACE), 1);
  EXPECT_EQ(Typed(), "");
}

// Windows-1252 holds what text objects store: the characters it has are typed as its codes,
// any other is refused with the bell and nothing is stored for it.
TEST_F(TextTools, CharactersOutsideWindows1252AreRefusedWithABeep) {
  Document* d = OpenCanvas(TOOL_TEXT, 300, 160);
  ASSERT_NE(d, nullptr);
  Click(20, 100);
  const ULONG beeps = QkBeepCountQk();
  Type(U"\u00e9\u20ac");
  EXPECT_EQ(Typed(), "\xE9\x80");
  EXPECT_EQ(QkBeepCountQk(), beeps);
  for (char32_t refused : {U'\u4e2d', U'\u0394', U'\U0001F600', U'\u0100'}) EXPECT_EQ(CurrentTool->Key((LONG)refused, (LONG)refused, 0), 1);
  EXPECT_EQ(QkBeepCountQk(), beeps + 4);
  EXPECT_EQ(Typed(), "\xE9\x80") << "nothing stored for them";
  EXPECT_EQ(CurrentTool->Key('x', 'x', QK_QUAL_ALT), 0) << "Alt and a letter is no text";
  EXPECT_EQ(Typed(), "\xE9\x80");
  auto* euro = static_cast<TextShape*>(Chars()[1]->glyph->shape);
  EXPECT_EQ((UBYTE)euro->character, 0x80);
  EXPECT_STREQ(Chars()[1]->glyph->name, "\x80");
}

// Justification: centred and right-set lines hang from the start, and switching moves the
// start so that the longest line stays where it is.
TEST_F(TextTools, JustificationKeepsTheLongestLineInPlace) {
  Document* d = OpenCanvas(TOOL_TEXT, 500, 300);
  ASSERT_NE(d, nullptr);
  Click(40, 100);
  Type(U"AVAVA\nVA");
  auto width = [&](const char* s) {
    double w = 0;
    for (size_t i = 0; s[i]; ++i) w += Advance(s[i]) + (i ? Kern(s[i - 1], s[i]) : 0.0);
    return w;
  };
  const double longest = width("AVAVA"), shorter = width("VA");
  EXPECT_NEAR(Tool()->LongestLine(), longest, 1e-9);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  const LONG base = TOOL_TEXT * 50;
  const double first = Chars()[0]->x;
  struct Case {
    LONG gadget, justification;
    double factor;
  } cases[] = {{base + TEXT_OPTION_CENTRE, TEXT_JUSTIFY_CENTRE, 0.5},
               {base + TEXT_OPTION_RIGHT, TEXT_JUSTIFY_RIGHT, 1.0},
               {base + TEXT_OPTION_CENTRE, TEXT_JUSTIFY_CENTRE, 0.5},
               {base + TEXT_OPTION_LEFT, TEXT_JUSTIFY_LEFT, 0.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.justification);
    QkSimulateGadgetQk(p, k.gadget, 1, QK_QUAL_RELEASED);
    QkRunPendingQk(100);
    EXPECT_EQ(TextSettings.justification, k.justification);
    EXPECT_NEAR(Tool()->start[0], 40 + k.factor * longest, 1e-9) << "the start moved";
    EXPECT_NEAR(Chars()[0]->x, first, 0.5) << "the longest line stays";
    const double right = Tool()->start[0] - k.factor * shorter;
    EXPECT_NEAR(Chars()[6]->x, right, 0.5) << "the second line is set from the start";
  }
}

// Another tool, Escape and a time change commit what was typed; the tool gives the keys back.
TEST_F(TextTools, LeavingTheToolCommits) {
  Document* d = OpenCanvas(TOOL_TEXT, 300, 160);
  ASSERT_NE(d, nullptr);
  Click(20, 100);
  Type(U"hi");
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(GetEnvironmentQk()->textEntry, 0);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_STREQ(FirstInList(&d->objects)->name, "hi");

  SetCurrentTool(TOOL_TEXT);
  Click(20, 50);
  Type(U"ok");
  EXPECT_EQ(Key(QK_KEY_ESCAPE), 1);
  EXPECT_EQ(CurrentToolIndex, TOOL_EDIT_OBJECTS);
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STREQ(FirstInList(&d->objects)->name, "ok");

  SetCurrentTool(TOOL_TEXT);
  EXPECT_NEAR(TextSettings.position[0], 20 + Advance('o') + Kern('o', 'k') + Advance('k'), 0.5)
      << "the next text starts where the last cursor was";
  Click(20, 140);
  Type(U"go");
  Render();
  EXPECT_EQ(CountListQk(&d->objects), 3) << "a time change commits";
  EXPECT_EQ(Chars().size(), 0u);
}

// A view tool parks the Text tool with its text: the keys are the commands' again meanwhile,
// and the text is still being typed when the tool comes back.
TEST_F(TextTools, AParkedToolKeepsItsTextAndGivesTheKeysBack) {
  Document* d = OpenCanvas(TOOL_TEXT, 300, 160);
  ASSERT_NE(d, nullptr);
  Click(20, 100);
  Type(U"ab");
  SetCurrentTool(TOOL_PICK);
  EXPECT_EQ(SavedDrawingToolIndex, TOOL_TEXT);
  EXPECT_EQ(GetEnvironmentQk()->textEntry, 0);
  EXPECT_EQ(CountListQk(&d->objects), 0);
  SetCurrentTool(TOOL_TEXT);
  EXPECT_EQ(GetEnvironmentQk()->textEntry, 1);
  Type(U"c");
  EXPECT_EQ(Typed(), "abc");
}

// Text Select types selection glyphs that add to the selection.
TEST_F(TextTools, TextSelectTypesSelectionGlyphs) {
  Document* d = OpenCanvas(TOOL_TEXT_SELECT, 300, 160);
  ASSERT_NE(d, nullptr);
  Click(20, 100);
  Type(U"Hi");
  ASSERT_EQ(Chars().size(), 2u);
  for (TextChar* c : Chars()) {
    EXPECT_TRUE(c->glyph->flags & OBJECT_SELECTION);
    EXPECT_TRUE(c->glyph->shape->flags & SHAPE_SELECT_ADD);
  }
  Click(250, 150);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  ObjectNode* word = FirstInList(&d->objects);
  EXPECT_STREQ(word->name, "Hi");
  ASSERT_TRUE(d->activeMask && d->activeMask->mask);
  // The H's left stem at mid height is selected, the space between its stems not.
  const QkBitmap* m = d->activeMask->mask;
  auto most = [m](LONG x0, LONG x1, LONG y) {
    UBYTE v = 0;
    for (LONG x = x0; x < x1; ++x) v = std::max(v, m->base[(size_t)y * m->rowBytes + x]);
    return v;
  };
  EXPECT_EQ(most(22, 34, 100 - kSize / 3), 255);
  EXPECT_EQ(most(0, 18, 100 - kSize / 3), 0) << "nothing left of it";
}

// The options and the paint settings apply to what is typed and not yet committed: a new
// size lays the glyphs out at the new advances, another font gives other glyphs, a new paint
// colour reaches every pending glyph.
TEST_F(TextTools, OptionsAndPaintSettingsApplyToPendingGlyphs) {
  Document* d = OpenCanvas(TOOL_TEXT, 400, 200);
  ASSERT_NE(d, nullptr);
  Click(20, 120);
  Type(U"Wo");
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  const LONG base = TOOL_TEXT * 50;
  QkSimulateTypingQk(p, base + TEXT_OPTION_SIZE, "35");
  QkRunPendingQk(100);
  ASSERT_EQ(TextSettings.size, 35);
  EXPECT_EQ(sans->size, 35) << "the font reopened at the size";
  const double w = Advance('W');  // at 35 now
  EXPECT_NEAR(Chars()[1]->x, 20 + w + Kern('W', 'o'), 0.5) << "laid out again";
  EXPECT_NEAR(Origin(Chars()[1]->glyph)[0], Chars()[1]->x, 1e-9);

  // Another font: the item of the list after DejaVu Sans Book.
  LONG index = 0, n = 0;
  QkFont* other = nullptr;
  for (Node* f = FontList.lh_Head; f->ln_Succ; f = f->ln_Succ) {
    ++n;
    if (reinterpret_cast<QkFont*>(f) != sans && !other && strcmp(reinterpret_cast<QkFont*>(f)->style, "Book") == 0)
      other = reinterpret_cast<QkFont*>(f), index = n;
  }
  if (other) {
    QkSimulatePopupQk(p, base + TEXT_OPTION_FONT, index);
    QkRunPendingQk(100);
    EXPECT_EQ(TextSettings.font, other);
    EXPECT_EQ(static_cast<TextShape*>(Chars()[0]->glyph->shape)->font, other);
  }

  const double blue[4] = {0, 0, 1, 1};
  SetForegroundColor(blue, 0);
  DispatchChanges();
  double fore[4];
  static_cast<TextShape*>(Chars()[0]->glyph->shape)->GetForeColor(fore);
  EXPECT_EQ(fore[2], 1.0);
  EXPECT_EQ(fore[0], 0.0) << "the pending glyph took the new colour";
  EXPECT_EQ(Typed(), "Wo") << "still pending";
}

}  // namespace
