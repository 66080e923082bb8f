// Palettes and gadgets: kinds and values, layout, changes, exclusive sets, dependencies,
// modal keys, custom-gadget messages, window positions, and a few clicks on the real Qt
// widgets so the binding itself is covered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qk_widgets.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// The parts of an event the tests compare, held by value so they can be checked long after the
// callback has returned. Recorder fills one for each event it keeps, and the tests read them back
// in the order the callback was called.
struct Seen {
  UWORD type;
  LONG code;
  double number;
  ULONG qualifier;
};
// Shared by Recorder and the tests. SetUp empties it, and a test empties it again wherever the
// events of its own preparation would spoil the count or the order it is about to check.
std::vector<Seen> gSeen;

// Keeps the listed types alone, so a QK_EV_SHOWN or QK_EV_CLOSED in between does not upset checks
// on gSeen.size(). The 0 it returns counts as no answer: a close request met with 0 goes on to
// close the window, as the closing test further down shows.
intptr_t Recorder(QkEvent* e) {
  if (e->type == QK_EV_GADGET || e->type == QK_EV_KEY_COMMAND || e->type == QK_EV_KEY ||
      e->type == QK_EV_ACTIVATED || e->type == QK_EV_DEACTIVATED || e->type == QK_EV_VSCROLL ||
      e->type == QK_EV_HSCROLL)
    gSeen.push_back({e->type, e->code, e->number, e->qualifier});
  return 0;
}

struct ModalLog;
// Declared ahead because MainCallback calls it, while its body needs gModal, which is defined with
// the modal tests below.
void NoteKey(QkEvent* e);
// Keys reach the main callback unless a window takes them.
intptr_t MainCallback(QkEvent* e) {
  if (e->type == QK_EV_KEY) NoteKey(e);
  return 0;
}

// Gives each test a fresh environment and a quick way to put up a palette. The order of calls is
// fixed: InitPaletteQk, then InitGroupQk, the gadgets and EndGroupQk for each group, then Show or
// EndPaletteQk with DisplayPaletteQk. Calls that name a gadget by its id, such as ModifyItemQk,
// come after SetCurrentPaletteQk.
class Gadgets : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    // The empty driver goes in before InitQk and comes out after CleanUpQk, so it is in place for
    // the environment's whole life.
    QkSetDriverQk([](void*, int) {}, nullptr);
    env = InitQk(MainCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
    // A fatal failure in SetUp makes googletest skip the test's body, so the tests use env without
    // checking it. TearDown still runs.
    ASSERT_NE(env, nullptr);
  }
  void TearDown() override {
    // Covers a test that stopped at a failed ASSERT between setting a palette watch and removing
    // it; the watch would otherwise be told of the windows of later tests.
    QkSetPaletteWatchQk(nullptr, nullptr);
    CleanUpQk();
    QkSetDriverQk(nullptr, nullptr);
  }
  // Ends the palette being built with the recording callback and shows it.
  QkPalette* Show(LONG id, LONG kind = QK_WIN_FLOATING, LONG margin = 0, QkEventCallback cb = Recorder) {
    const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(cb)}, {TAG_DONE, 0}};
    // Untitled: a title would widen the window to show it whole.
    QkPalette* p = EndPaletteQk(id, nullptr, end);
    // Without a margin the window is borderless, so the places are the gadgets' own: a framed
    // window keeps its gadgets off its edge whatever the margin (tested on its own).
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, (uintptr_t)kind},
                            {QK_TAG_WINDOW_STYLE, margin == 0 ? (uintptr_t)QK_STYLE_BORDERLESS : 0},
                            {QK_TAG_MARGIN, (uintptr_t)margin},
                            {TAG_DONE, 0}};
    // For a modal window this returns only once the dialog has ended, so p may then name a closed
    // palette. The modal tests ignore what Show returns.
    DisplayPaletteQk(show);
    return p;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it is there before
  // InitQk runs and until CleanUpQk has finished.
  velmotest::TempHome home;
  QkEnvironment* env = nullptr;
};

// A custom gadget of a known size without label or hook, so that layout tests can work out places
// in exact pixels. INT32_MIN stands for "no gap given"; -1 could not, since it is a real gap that
// makes gadgets abut.
QkItem* Box(LONG id, LONG position, LONG reference, LONG w = 30, LONG h = 20, LONG gapBefore = INT32_MIN) {
  // The TAG_IGNORE entry holds a place for the optional gap, so the list keeps one length and its
  // TAG_DONE stays last either way.
  TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)w}, {QK_TAG_HEIGHT, (uintptr_t)h}, {TAG_IGNORE, 0}, {TAG_DONE, 0}};
  // Going through ULONG passes a negative gap as an unsigned value of that width instead of
  // sign-extending it to the whole width of uintptr_t.
  if (gapBefore != INT32_MIN) tags[2] = {QK_TAG_GAP_BEFORE, (uintptr_t)(ULONG)gapBefore};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

// ---------------------------------------------------------------------------------------
// Layout

TEST_F(Gadgets, GadgetsArePlacedAgainstTheirReferences) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* a = Box(1, QK_POS_FIRST, 0, 40, 20);
  QkItem* b = Box(2, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, 30, 20);
  QkItem* c = Box(3, QK_POS_BELOW, 1, 40, 10);          // below gadget 1 by id
  QkItem* d = Box(4, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, 30, 10, -1);  // abutting
  // References by QK_REF_ values count back through the order of adding: at this point the
  // previous gadget is d and the one before it c. Adding a gadget in between would change what e
  // is placed against.
  QkItem* e = Box(5, QK_POS_RIGHT_OF, QK_REF_BEFORE_PREVIOUS, 10, 10, 50);  // the one before: c
  QkItem* f = Box(6, QK_POS_ABOVE, 2, 30, 12);           // above b: the group grows upwards
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(60);
  // Asked for at run time because it depends on the style in use; a fixed number here would tie
  // the test to one platform.
  const LONG gap = QkGadgetSpacingQk();  // the platform style's spacing
  // f sits above b, so everything else moves down by f's height and gap.
  EXPECT_EQ(a->x, 0);
  EXPECT_EQ(a->y, 12 + gap);
  EXPECT_EQ(b->x, 40 + gap);
  EXPECT_EQ(b->y, a->y);
  EXPECT_EQ(f->x, b->x);
  EXPECT_EQ(f->y, 0);
  EXPECT_EQ(c->x, 0);
  // With a spacing of 6, for example, f fills rows 0 to 11, a starts at 12 + 6 = 18 and c at 18 +
  // 20 + 6 = 44. The group is shifted as a whole so that its topmost gadget lands on 0.
  EXPECT_EQ(c->y, a->y + 20 + gap);
  EXPECT_EQ(d->x, 40) << "gap -1 abuts in one row";
  EXPECT_EQ(e->x, 40 + 50) << "reference -2 is the gadget before the previous one, gap 0x506 = 50";
  EXPECT_EQ(e->y, c->y);
}

// Object Options in small: Selection stands in Channels' place below Mode (reference -2),
// and the check boxes follow whichever of the two is shown.
TEST_F(Gadgets, AGadgetPlacedAgainstAHiddenOneLandsClearOfWhatIsShown) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem modes[] = {{QK_TAG_ITEM_TEXT, QkTagValue("Stroked,Filled")}, {TAG_DONE, 0}};
  const TagItem channels[] = {{QK_TAG_ITEM_TEXT, QkTagValue("RGBA,RGB,Inverted Alpha")}, {TAG_DONE, 0}};
  const TagItem selection[] = {{QK_TAG_ITEM_TEXT, QkTagValue("Replace,Add")}, {QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  QkItem* mode = AddGadgetQk(8, QK_POS_FIRST, 0, QK_GK_POPUP, 3, "Mode", modes);
  QkItem* channel = AddGadgetQk(10, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, "Channels", channels);
  // Counted back from here, the previous gadget is Channels and the one before it Mode, so
  // Channels and Selection both claim the place below Mode. That works as long as one of the two
  // is hidden.
  QkItem* select = AddGadgetQk(9, QK_POS_BELOW, QK_REF_BEFORE_PREVIOUS, QK_GK_POPUP, 3, "Selection", selection);
  // Its reference is Selection, which is hidden at first. Placing it against Selection alone,
  // without regard to Channels standing in the same spot, would lay it over Channels.
  QkItem* alias = AddGadgetQk(11, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, "Anti-Alias", nullptr);
  QkItem* brush = AddGadgetQk(7, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, "Transform Brush", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(63, QK_WIN_FLOATING, 6);
  char report[2000];
  // The check returns how many faults it found and describes them in report, which is printed when
  // the count is not 0.
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  EXPECT_GE(alias->y, channel->y + channel->height) << "Anti-Alias below Channels, not over it";
  EXPECT_GE(brush->y, alias->y + alias->height);
  // Kept before the swap, since Channels is hidden afterwards and Selection has to land on this
  // very row.
  const LONG channelRow = channel->y;
  // A selection object: Selection in Channels' place, the check boxes below it.
  ASSERT_EQ(SetCurrentPaletteQk(63), 1);
  const TagItem hide[] = {{QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  const TagItem show[] = {{QK_TAG_HIDDEN, 0}, {TAG_DONE, 0}};
  // Hiding one and showing the other changes no places yet. Both changes are made first and a
  // single RebuildPaletteQk then lays the palette out once, so the state with neither or both of
  // them shown is never laid out.
  ModifyItemQk(10, hide);
  ModifyItemQk(9, show);
  RebuildPaletteQk();
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  EXPECT_EQ(select->y, channelRow);
  EXPECT_GE(alias->y, select->y + select->height);
  EXPECT_GT(select->y, mode->y);
}

TEST_F(Gadgets, AFramedWindowKeepsItsGadgetsOffItsEdgeWhateverMarginItIsGiven) {
  const LONG edge = QkGadgetSpacingQk();
  for (ULONG style : {0u, (ULONG)QK_STYLE_BORDERLESS}) {
    InitPaletteQk();
    InitGroupQk();
    QkItem* box = Box(1, QK_POS_FIRST, 0, 40, 20);
    EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
    const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&Recorder)}, {TAG_DONE, 0}};
    QkPalette* p = EndPaletteQk(64, nullptr, end);
    const TagItem tags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {QK_TAG_WINDOW_STYLE, style}, {QK_TAG_MARGIN, 0},
                            {TAG_DONE, 0}};
    DisplayPaletteQk(tags);
    // With a spacing of 6 the framed window puts the box at 6, 6 and measures 40 + 12 = 52 by 20 +
    // 12 = 32; the borderless one puts it at 0, 0 and measures 40 by 20.
    const LONG m = style ? 0 : edge;  // a borderless window (a picture to its edges) takes the margin as given
    EXPECT_EQ(box->x, m) << style;
    EXPECT_EQ(box->y, m) << style;
    EXPECT_EQ(p->width, 40 + 2 * m) << style;
    EXPECT_EQ(p->height, 20 + 2 * m) << style;
    // Closed at the end of each pass because the next one builds a palette with the same id, 64.
    ClosePaletteQk(p);
  }
}

TEST_F(Gadgets, GroupsStackAndPlaceAgainstEachOtherInsideTheMargins) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* a = Box(1, QK_POS_FIRST, 0, 50, 20);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  QkItem* b = Box(2, QK_POS_FIRST, 0, 30, 30);
  const TagItem groupMargin[] = {{QK_TAG_MARGIN, 5}, {TAG_DONE, 0}};
  // QK_POS_FIRST for a group after the first means below what is there, while for the group's own
  // margin of 5 the space is added on each side: 30 x 30 of gadget makes a group of 40 x 40.
  EndGroupQk(2, QK_POS_FIRST, 0, nullptr, groupMargin);  // stacked below group 1
  InitGroupQk();
  QkItem* c = Box(3, QK_POS_FIRST, 0, 10, 10);
  EndGroupQk(3, QK_POS_RIGHT_OF, 1, nullptr, nullptr);  // right of group 1
  QkPalette* p = Show(61, QK_WIN_FLOATING, 8);
  const LONG groupGap = 6;
  EXPECT_EQ(a->x, 8);
  EXPECT_EQ(a->y, 8);
  EXPECT_EQ(b->x, 8 + 5);
  // The steps are window margin 8, group 1's height 20, group gap 6 and group 2's own margin 5,
  // which gives 39.
  EXPECT_EQ(b->y, 8 + 20 + groupGap + 5);
  EXPECT_EQ(c->x, 8 + 50 + groupGap);
  EXPECT_EQ(c->y, 8);
  // Across, group 1 and group 3 side by side decide: 8 + 50 + 6 + 10 + 8 = 82. Group 2 is only 40
  // wide with its margins and does not count. Down, groups 1 and 2 decide: 8 + 20 + 6 + 40 + 8 =
  // 82.
  EXPECT_EQ(p->width, 8 + 50 + groupGap + 10 + 8);
  EXPECT_EQ(p->height, 8 + 20 + groupGap + 30 + 2 * 5 + 8);
}

TEST_F(Gadgets, FieldsInAColumnLineUpByTheirControlsAndTitlesMakeRoom) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* wide = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, "Render Cache Size:", nullptr);
  QkItem* narrow = AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_INTEGER, 3, "X:", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, "Ram Usage", nullptr);
  Show(75);
  // Gadget x is that of the control, not of its label. The two labels differ much in length, so
  // equal x means the longer one has set the column for both.
  EXPECT_EQ(narrow->x, wide->x);
  EXPECT_GT(wide->x, 0) << "the label is left of the control";
  EXPECT_GE(wide->y, AverageCharHeightQk()) << "the group's title sits above its gadgets";
  // The bottom edge is exclusive: y + height is the first row below the field. Comparing with one
  // less lets the next field start exactly there.
  EXPECT_GT(narrow->y, wide->y + wide->height - 1);
}

TEST_F(Gadgets, HiddenGadgetsGiveUpTheirPlaceWhenThePaletteIsRebuilt) {
  InitPaletteQk();
  InitGroupQk();
  Box(1, QK_POS_FIRST, 0, 40, 20);
  Box(2, QK_POS_BELOW, QK_REF_PREVIOUS, 40, 20);
  QkItem* c = Box(3, QK_POS_BELOW, QK_REF_PREVIOUS, 40, 20);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(62);
  const LONG gap = QkGadgetSpacingQk();
  EXPECT_EQ(c->y, 2 * (20 + gap));
  ASSERT_EQ(SetCurrentPaletteQk(62), 1);
  const TagItem hide[] = {{QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  ModifyItemQk(2, hide);
  EXPECT_EQ(c->y, 2 * (20 + gap)) << "nothing moves until the palette is rebuilt";
  RebuildPaletteQk();
  // Gadget 3 is placed below gadget 2, which is hidden now, so it moves up to where gadget 2
  // stood. The palette shrinks with it to two gadgets and one gap.
  EXPECT_EQ(c->y, 20 + gap);
  EXPECT_EQ(p->height, 40 + gap);
  EXPECT_FALSE(QkGadgetWidgetQk(FindItemQk(2))->isVisible());
  const TagItem show[] = {{QK_TAG_HIDDEN, 0}, {TAG_DONE, 0}};
  ModifyItemQk(2, show);
  RebuildPaletteQk();
  // The hidden gadget kept its place in the order, so showing it again brings back the first
  // layout exactly.
  EXPECT_EQ(c->y, 2 * (20 + gap));
}

TEST_F(Gadgets, GroupsAreHiddenAndShownAsAUnit) {
  InitPaletteQk();
  for (LONG g = 2; g <= 4; ++g) {
    InitGroupQk();
    // The width depends on the group, 80, 120 and 160 pixels for groups 2, 3 and 4, so the
    // palette's width tells which groups were counted. The ids follow too: group 3 holds gadgets
    // 30 and 31.
    Box(g * 10, QK_POS_FIRST, 0, 40 * g, 20);
    Box(g * 10 + 1, QK_POS_BELOW, QK_REF_PREVIOUS, 40, 20);
    EndGroupQk(g, QK_POS_FIRST, 0, nullptr, nullptr);
  }
  QkPalette* p = Show(77);
  ASSERT_EQ(SetCurrentPaletteQk(77), 1);
  // As the Tool Options palette shows one tool's group at a time.
  for (LONG g = 2; g <= 4; ++g) ShowGroupQk(g, 0);
  ShowGroupQk(3, 1);
  RebuildPaletteQk();
  // Group 3 was stacked below group 2. With groups 2 and 4 hidden it moves up to the top, as a
  // hidden gadget's neighbours do.
  EXPECT_EQ(FindItemQk(30)->y, 0);
  EXPECT_EQ(p->width, 120) << "only the shown group counts";
  EXPECT_EQ(p->height, 40 + QkGadgetSpacingQk());
  EXPECT_FALSE(QkGadgetWidgetQk(FindItemQk(21))->isVisible());
  EXPECT_TRUE(QkGadgetWidgetQk(FindItemQk(31))->isVisible());
  const TagItem hide[] = {{QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  ModifyItemQk(31, hide);
  // A gadget's own hidden state is kept apart from its group's. If showing a group simply cleared
  // the state of its gadgets, gadget 31 would come back here.
  ShowGroupQk(3, 1);
  EXPECT_FALSE(QkGadgetWidgetQk(FindItemQk(31))->isVisible()) << "a gadget hidden by itself stays hidden";
}

// ---------------------------------------------------------------------------------------
// Kinds, values and user changes

TEST_F(Gadgets, PopUpsCountFromOneAndListsCarryTheirValues) {
  List list;
  NewList(&list);
  Node nodes[2] = {};
  char none[] = "None", matrox[] = "Matrox";
  nodes[0].ln_Name = none;
  // A list item's value is taken from ln_Data when it is set, here 7. The second node leaves it
  // null, so its one-based place, 2, is its value.
  nodes[0].ln_Data = (void*)(intptr_t)7;
  nodes[1].ln_Name = matrox;  // no value of its own: its place
  // Nodes and names live on the test's stack and the list only links them, so nothing here is
  // allocated or freed for them.
  AddTail(&list, &nodes[0]);
  AddTail(&list, &nodes[1]);
  InitPaletteQk();
  InitGroupQk();
  const TagItem text[] = {{QK_TAG_ITEM_TEXT, QkTagValue("Small,Medium,Large")}, {TAG_DONE, 0}};
  QkItem* sizes = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_POPUP, 3, "Pattern Size:", text);
  const TagItem fromList[] = {{QK_TAG_ITEM_LIST, QkTagValue(&list)}, {QK_TAG_LIST_COUNT, 2}, {TAG_DONE, 0}};
  QkItem* device = AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, "FrameBuffer:", fromList);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(63);
  EXPECT_EQ(sizes->intValue, 1) << "a pop-up starts at its first item";
  QkSimulatePopupQk(p, 1, 3);
  QkSimulatePopupQk(p, 2, 1);
  QkSimulatePopupQk(p, 2, 2);
  // The three choices wait in the queue until this call. Each event carries the number that was
  // chosen at the time, so the first choice in the second pop-up still arrives as 7 although 2 was
  // chosen after it.
  QkRunPendingQk(10);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0].code, 1);
  EXPECT_EQ(gSeen[0].number, 3.0);
  EXPECT_EQ(gSeen[0].qualifier, QK_QUAL_RELEASED);
  EXPECT_EQ(gSeen[1].number, 7.0) << "the node's own value";
  EXPECT_EQ(gSeen[2].number, 2.0);
  ASSERT_EQ(SetCurrentPaletteQk(63), 1);
  // Values count from one, so 2 picks the second item, Medium.
  SetGadgetStateQk(1, 2);
  EXPECT_EQ(qobject_cast<QComboBox*>(QkGadgetWidgetQk(sizes))->currentText().toStdString(), "Medium");
  const TagItem items[] = {{QK_TAG_ITEM_TEXT, QkTagValue("A,B")}, {TAG_DONE, 0}};
  ModifyItemQk(1, items);
  EXPECT_EQ(qobject_cast<QComboBox*>(QkGadgetWidgetQk(sizes))->count(), 2);
  EXPECT_EQ(device->intValue, 2);
  EXPECT_EQ(gSeen.size(), 3u) << "changes made by the program report nothing";
}

TEST_F(Gadgets, NumberFieldsKeepTheirRangeWhenTyped) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem levels[] = {{QK_TAG_MINIMUM, 1}, {QK_TAG_MAXIMUM, 32}, {QK_TAG_CHARS_WIDE, 6}, {TAG_DONE, 0}};
  QkItem* undo = AddGadgetQk(6, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, "Undo Levels:", levels);
  const TagItem real[] = {{QK_TAG_MINIMUM, 0}, {TAG_DONE, 0}};
  QkItem* scale = AddGadgetQk(7, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_REAL, 3, "Scale:", real);
  QkItem* name = AddGadgetQk(8, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_TEXT, 4, "Name:", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(64);
  struct Case {
    LONG id;
    const char* typed;
    bool reported;
    double value;
  } cases[] = {
      {6, "40", true, 32.0}, {6, "0", true, 1.0},   {6, "12.7", true, 12.0}, {6, "abc", false, 12.0},
      {7, "2.25", true, 2.25}, {7, "-3", true, 0.0}, {7, "", false, 0.0},
  };
  // The rows depend on their order, as each starts from the value the last one left. 40 is cut to
  // 32 and 0 raised to 1 by the bounds, and 12.7 loses its fraction in an integer field. "abc" is
  // no number, so 12 stays and no event is sent. In the real field -3 becomes 0, and the empty
  // entry leaves that 0.
  for (const Case& c : cases) {
    gSeen.clear();
    QkSimulateTypingQk(p, c.id, c.typed);
    QkRunPendingQk(10);
    QkItem* item = c.id == 6 ? undo : scale;
    EXPECT_EQ(gSeen.size(), c.reported ? 1u : 0u) << c.typed;
    if (c.reported) {
      EXPECT_EQ(gSeen[0].qualifier, QK_QUAL_RELEASED) << "a committed entry";
      EXPECT_EQ(gSeen[0].number, c.value) << c.typed;
    }
    EXPECT_EQ(item->value, c.value) << c.typed;
    // intValue goes along with value as its whole part: 2.25 in the real field gives 2.
    EXPECT_EQ(item->intValue, (LONG)c.value);
  }
  ASSERT_EQ(SetCurrentPaletteQk(64), 1);
  // The last thing typed into this field was "abc". The refused entry was replaced by the text of
  // the value still in force, in the gadget and, as checked below, in the Qt field too.
  EXPECT_STREQ(GetGadgetTextQk(6), "12");
  QkSimulateTypingQk(p, 8, "Layer 1");
  EXPECT_STREQ(GetGadgetTextQk(8), "Layer 1");
  EXPECT_EQ(qobject_cast<QLineEdit*>(QkGadgetWidgetQk(undo))->text().toStdString(), "12");
  const TagItem text[] = {{QK_TAG_TEXT_VALUE, QkTagValue("17")}, {TAG_DONE, 0}};
  // Setting the text of a number field sets its number as well, so "17" reads back as 17.0.
  ModifyItemQk(6, text);
  EXPECT_EQ(GetGadgetValueQk(6), 17.0);
  const TagItem narrow[] = {{QK_TAG_MAXIMUM, 10}, {TAG_DONE, 0}};
  ModifyItemQk(6, narrow);
  EXPECT_EQ(GetGadgetValueQk(6), 10.0) << "a new maximum takes the value with it";
  (void)name;
}

TEST_F(Gadgets, RadiosInARowAndExclusionSetsReleaseTheOthers) {
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_RADIO, 0, "Use All Available Ram", nullptr);
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 0, "Use Maximum of ", nullptr);
  AddTextQk(QK_POS_BELOW, QK_REF_PREVIOUS, "Apply To:");
  AddGadgetQk(3, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 0, "Other set", nullptr);
  for (LONG id = 10; id <= 12; ++id) AddGadgetQk(id, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, "T", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(65);
  ASSERT_EQ(SetCurrentPaletteQk(65), 1);
  // A set is a list of gadget ids ended by -1. Radios form sets by themselves from the order of
  // adding; toggles have to be named.
  const LONG toggles[] = {10, 11, 12, -1};
  SetItemExclusionQk(toggles);
  // Turned on before the clicks on 1 and 2, so that still finding it on afterwards shows those
  // clicks left the other set alone.
  SetGadgetStateQk(3, 1);
  QkSimulateClickQk(p, 1);
  QkSimulateClickQk(p, 2);
  EXPECT_EQ(GetGadgetValueQk(1), 0.0) << "radios added one after another are one set";
  EXPECT_EQ(GetGadgetValueQk(2), 1.0);
  EXPECT_EQ(GetGadgetValueQk(3), 1.0) << "a radio after a text starts a new set";
  QkSimulateClickQk(p, 11);
  QkSimulateClickQk(p, 12);
  // The second click on a toggle already down would release a free toggle. In a set one member
  // stays chosen, so it remains at 1.
  QkSimulateClickQk(p, 12);
  EXPECT_EQ(GetGadgetValueQk(11), 0.0);
  EXPECT_EQ(GetGadgetValueQk(12), 1.0) << "an exclusive toggle stays down";
  SetGadgetStateQk(10, 1);
  EXPECT_EQ(GetGadgetValueQk(12), 0.0);
  // Joins radios 1 to 3 into one set across the text between them, so that choosing 1 now releases
  // 3 too, which the clicks before did not.
  SetItemExclusionRangeQk(1, 3);
  SetGadgetStateQk(1, 1);
  EXPECT_EQ(GetGadgetValueQk(2), 0.0);
  EXPECT_EQ(GetGadgetValueQk(3), 0.0);
  QkRunPendingQk(20);
  // The clicks were on 1, 2, 11, 12 and 12 again. The gadgets they released and the states set by
  // the program sent no events of their own, while the second click on 12 reports although it
  // changed nothing.
  EXPECT_EQ(gSeen.size(), 5u) << "one event per user click";
}

// What the program reads of a gadget when it hears of the gadget's event.
struct Heard {
  // Unlike Seen, this holds the gadget's state as read during the callback rather than the number
  // in the event, because the test is about what a program finds when it looks at the gadget then.
  LONG code;
  double value;
  std::string text;
};
std::vector<Heard> gHeard;
bool gVeto = false;
// Events without a gadget are passed over, since the value is read through e->item. The state is
// noted before the veto changes it, so gHeard shows what the user did even when it is set back.
intptr_t Listener(QkEvent* e) {
  if (e->type != QK_EV_GADGET || !e->item) return 0;
  gHeard.push_back({e->code, e->item->value, GetGadgetTextQk(e->code)});
  // A program that will not have the check box on sets it back.
  if (gVeto && e->code == 1) SetGadgetStateQk(1, 0);
  return 0;
}

// A user's change waits in the queue behind what came before it; when the program, handling
// that, sets the gadget again from the state it knew before the change, the user's change
// still reaches it: the program hears what the user did and the gadget shows it.
TEST_F(Gadgets, AUserChangeReachesTheProgramThoughTheProgramSetTheGadgetBeforeHearingOfIt) {
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CHECKBOX, 0, "Keep", nullptr);
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 0, "One", nullptr);
  AddGadgetQk(3, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 0, "Two", nullptr);
  const TagItem items[] = {{QK_TAG_ITEM_TEXT, QkTagValue("A,B,C")}, {TAG_DONE, 0}};
  AddGadgetQk(4, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, "Pick", items);
  AddGadgetQk(5, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_TEXT, 4, "Name", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(66, QK_WIN_FLOATING, 0, Listener);
  ASSERT_EQ(SetCurrentPaletteQk(66), 1);
  // Radio 2 is chosen to begin with, so the click on radio 3 has one to release and the program's
  // late change has an older state to go back to.
  SetGadgetStateQk(2, 1);
  auto setText = [](const char* text) {
    const TagItem t[] = {{QK_TAG_TEXT_VALUE, QkTagValue(text)}, {TAG_DONE, 0}};
    ModifyItemQk(5, t);
  };
  setText("old");
  struct Case {
    const char* what;
    LONG id;
    // user acts on the widgets and puts an event in the queue; program then sets the gadget from
    // what it knew before. Neither runs until the loop below calls it.
    std::function<void()> user, program;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"check box", 1, [p] { QkSimulateClickQk(p, 1); }, [] { SetGadgetStateQk(1, 0); }, 1.0, ""},
      {"radio", 3, [p] { QkSimulateClickQk(p, 3); }, [] { SetGadgetStateQk(2, 1); }, 1.0, ""},
      {"pop-up", 4, [p] { QkSimulatePopupQk(p, 4, 3); }, [] { SetGadgetStateQk(4, 1); }, 3.0, ""},
      {"text", 5, [p] { QkSimulateTypingQk(p, 5, "new"); }, [&setText] { setText("old"); }, 0.0, "new"},
  };
  // Each pass acts as the user, then as the program, and only then runs the queue. For the radios
  // that means 3 goes on, the program puts 2 back on, and delivering the queued event has to make
  // 3 the chosen one again before Listener reads it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gHeard.clear();
    c.user();
    // State is set by gadget id in the current palette, so the palette is made current again
    // before the program's part and again after the queue has run.
    ASSERT_EQ(SetCurrentPaletteQk(66), 1);
    c.program();
    QkRunPendingQk(10);
    ASSERT_EQ(gHeard.size(), 1u);
    EXPECT_EQ(gHeard[0].code, c.id);
    if (*c.text) {
      EXPECT_EQ(gHeard[0].text, c.text);
      EXPECT_EQ(qobject_cast<QLineEdit*>(QkGadgetWidgetQk(FindItemQk(c.id)))->text().toStdString(), c.text);
    } else {
      EXPECT_EQ(gHeard[0].value, c.value);
    }
    ASSERT_EQ(SetCurrentPaletteQk(66), 1);
    if (!*c.text) {
      EXPECT_EQ(GetGadgetValueQk(c.id), c.value) << "the gadget shows it";
    }
  }
  ASSERT_EQ(SetCurrentPaletteQk(66), 1);
  // Putting back the user's choice has to go through the exclusion set as well. Restoring radio 3
  // alone would leave both radios on.
  EXPECT_EQ(GetGadgetValueQk(2), 0.0) << "the radio chosen released the other again";
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(QkGadgetWidgetQk(FindItemQk(1)))->isChecked());
  EXPECT_EQ(qobject_cast<QComboBox*>(QkGadgetWidgetQk(FindItemQk(4)))->currentText().toStdString(), "C");

  // What the program does once it has heard stands: it may set the gadget back.
  SetGadgetStateQk(1, 0);
  gVeto = true;
  // The box was off, so the click turns it on and queues the event. Listener sees it on and sets
  // it to 0 while handling it, and that must last: the user's change is put back before the
  // callback, not after it.
  QkSimulateClickQk(p, 1);
  QkRunPendingQk(10);
  gVeto = false;
  ASSERT_EQ(SetCurrentPaletteQk(66), 1);
  EXPECT_EQ(GetGadgetValueQk(1), 0.0);
  // An event the program posts itself carries no change of the user's to put back.
  gHeard.clear();
  // The pop-up stands at 3 when the event is posted and at 2 when it is delivered. Hearing 2 shows
  // that a posted event does not bring back the value of the time it was posted.
  PostGadgetEventQk(FindItemQk(4), QK_QUAL_RELEASED);
  SetGadgetStateQk(4, 2);
  QkRunPendingQk(10);
  ASSERT_EQ(gHeard.size(), 1u);
  EXPECT_EQ(gHeard[0].value, 2.0);
}

TEST_F(Gadgets, DependenciesFollowTheirRadioAndCheckGadgets) {
  InitPaletteQk();
  InitGroupQk();
  // As the Ram Player dialog ties its field to its two radios: value 0 names the next gadget.
  const TagItem disable[] = {{QK_TAG_DISABLE_WHILE_SET, 0}, {TAG_DONE, 0}};
  const TagItem enable[] = {{QK_TAG_ENABLE_WHILE_SET, 0}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_RADIO, 0, "All", disable);
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 0, "Maximum", enable);
  QkItem* field = AddGadgetQk(3, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_INTEGER, 0, nullptr, nullptr);
  // Gadget 5 does not exist yet when this tag is given to gadget 4, so the id can only be looked
  // up later, once the palette is complete.
  const TagItem byId[] = {{QK_TAG_ENABLE_WHILE_SET, 5}, {TAG_DONE, 0}};
  AddGadgetQk(4, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 0, "Premultiply", byId);
  QkItem* colour = AddGadgetQk(5, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Color", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  // A group without gadgets, so building and showing the palette has to cope with an empty one.
  InitGroupQk();
  EndGroupQk(2, QK_POS_FIRST, 0, nullptr, nullptr);
  QkItem* radio1 = FindItemQk(1);
  // Written straight into the item, past SetGadgetStateQk, so no dependency is worked out at this
  // point. The states checked after Show come from the palette looking at its gadgets' values when
  // it is put up.
  radio1->value = 1.0;  // set before showing, as a dialog does from its preferences
  QkPalette* p = Show(66);
  EXPECT_EQ(field->disabled, 1);
  EXPECT_EQ(colour->disabled, 1) << "the check box is off";
  EXPECT_FALSE(QkGadgetWidgetQk(field)->isEnabled());
  QkSimulateClickQk(p, 2);
  EXPECT_EQ(field->disabled, 0);
  EXPECT_TRUE(QkGadgetWidgetQk(field)->isEnabled());
  QkSimulateClickQk(p, 4);
  EXPECT_EQ(colour->disabled, 0);
  ASSERT_EQ(SetCurrentPaletteQk(66), 1);
  // Setting radio 1 also releases radio 2, which the field needs to be set, so the field is
  // disabled again without a click.
  SetGadgetStateQk(1, 1);
  EXPECT_EQ(field->disabled, 1) << "a state set by the program counts too";
  SetGadgetStateQk(4, 0);
  EXPECT_EQ(colour->disabled, 1);
}

TEST_F(Gadgets, ModifyItemChangesLabelsStatesAndCursor) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* check = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CHECKBOX, 0, "Old", nullptr);
  QkItem* slider = AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_SLIDER, 0, "Opacity", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(67);
  ASSERT_EQ(SetCurrentPaletteQk(67), 1);
  // A real value does not go into a tag directly; the tag holds the address of a double, which
  // must stay valid for the length of the ModifyItemQk call.
  double half = 42.5;
  const TagItem tags[] = {{QK_TAG_LABEL, QkTagValue("New")}, {QK_TAG_DISABLED, 1}, {QK_TAG_CURSOR, 3}, {TAG_DONE, 0}};
  ModifyItemQk(1, tags);
  const TagItem value[] = {{QK_TAG_VALUE, QkTagValue(&half)}, {TAG_DONE, 0}};
  ModifyItemQk(2, value);
  EXPECT_STREQ(QkGadgetLabelQk(check), "New");
  EXPECT_EQ(qobject_cast<QAbstractButton*>(QkGadgetWidgetQk(check))->text().toStdString(), "New");
  EXPECT_FALSE(QkGadgetWidgetQk(check)->isEnabled());
  EXPECT_EQ(QkGadgetWidgetQk(check)->cursor().shape(), Qt::CrossCursor);
  // 42.5 would lose its half if the value were held as a whole number on the way through the
  // slider, whose Qt widget works in integers.
  EXPECT_EQ(slider->value, 42.5) << "a slider keeps its value as a real";
  EXPECT_EQ(GetGadgetValueQk(2), 42.5);
  ModifyItemQk(99, tags);  // no such gadget: nothing happens
}

// ---------------------------------------------------------------------------------------
// Real widgets

void Click(QWidget* w, QPoint at = QPoint(4, 4)) {
  // The last arguments but one follow Qt's rule that buttons() is the state after the event: the
  // left button is in it for the press and no longer for the release. sendEvent delivers both at
  // once without an event loop, so the widget has handled the click when this function returns.
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
}

TEST_F(Gadgets, ClicksOnRealWidgetsBecomeQueuedGadgetEvents) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* button = AddGadgetQk(5000, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "OK", nullptr);
  QkItem* check = AddGadgetQk(1, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 0, "Display Cross Hairs", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(68);
  Click(QkGadgetWidgetQk(button));
  Click(QkGadgetWidgetQk(check));
  EXPECT_TRUE(gSeen.empty()) << "nothing of the program runs inside a Qt handler";
  // The gadget takes its new value inside the Qt handler, while the callback that tells the
  // program waits in the queue. Between the two, the value is ahead of what the program has heard.
  EXPECT_EQ(check->value, 1.0);
  QkRunPendingQk(10);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].code, 5000);
  EXPECT_EQ(gSeen[0].qualifier, QK_QUAL_RELEASED);
  EXPECT_EQ(gSeen[1].code, 1);
  EXPECT_EQ(gSeen[1].number, 1.0);
}

TEST_F(Gadgets, SlidersAndScrollBarsReportPressDragAndRelease) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem range[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 200}, {TAG_DONE, 0}};
  QkItem* slider = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_SLIDER, 0, "Opacity", range);
  QkItem* bar = AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_VSCROLL, 0, nullptr, range);
  QkItem* menu = AddGadgetQk(3, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_MENU_BUTTON, 0, nullptr, nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(74);
  EXPECT_EQ(menu->width, 16);
  EXPECT_EQ(menu->height, 16);
  auto* s = qobject_cast<QAbstractSlider*>(QkGadgetWidgetQk(slider));
  // Driving the slider's own pressed state makes Qt emit the signals of a real drag. The two
  // positions set while it is down count as dragging, and letting go reports the last one.
  s->setSliderDown(true);
  s->setSliderPosition(40);
  s->setSliderPosition(55);
  s->setSliderDown(false);
  auto* b = qobject_cast<QAbstractSlider*>(QkGadgetWidgetQk(bar));
  // A page step is no drag: there is no press and no movement, just one released event with the
  // new position, which from 0 is one page step.
  b->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QkSimulateClickQk(p, 3);
  QkRunPendingQk(20);
  std::vector<std::pair<ULONG, double>> seen;
  for (auto& e : gSeen) seen.emplace_back(e.qualifier, e.number);
  EXPECT_EQ(seen, (std::vector<std::pair<ULONG, double>>{{QK_QUAL_PRESSED, 0},
                                                          {QK_QUAL_DRAGGING, 40},
                                                          {QK_QUAL_DRAGGING, 55},
                                                          {QK_QUAL_RELEASED, 55},
                                                          {QK_QUAL_RELEASED, (double)b->pageStep()},
                                                          {QK_QUAL_RELEASED, 0}}));
  EXPECT_EQ(slider->value, 55.0);
  EXPECT_EQ(gSeen.back().code, 3) << "a menu button without a menu reports its click";
}

// A number field's range bar: a drag on it sets the value (pressed, dragging, released),
// rounded as the field shows it and kept inside the field's bounds, and the field's text
// follows; a typed or program-set value moves the bar; its fill is drawn up to the value.
TEST_F(Gadgets, ANumberFieldsRangeBarSetsAndShowsTheValueBetweenTheFieldsBounds) {
  InitPaletteQk();
  InitGroupQk();
  // 103 pixels: a track of 101 inside the frame, so pixel k of it stands for 2k.
  const TagItem whole[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 200}, {QK_TAG_RANGE_BAR, 103}, {TAG_DONE, 0}};
  QkItem* count = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, "Count:", whole);
  AddGadgetQk(2, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "After", nullptr);
  const TagItem part[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 1}, {QK_TAG_RANGE_BAR, 103}, {TAG_DONE, 0}};
  QkItem* mix = AddGadgetQk(3, QK_POS_BELOW, 1, QK_GK_REAL, 3, "Mix:", part);
  // The decimals are set on the gadget's display record before the palette is ended; they decide
  // below how a drag is rounded.
  GetGadgetDisplayQk(mix)->decimals = 2;
  // The tag is given without a minimum and maximum, so a place along the bar has no value it could
  // stand for. The field is here to show that drags on it do nothing.
  const TagItem barOnly[] = {{QK_TAG_RANGE_BAR, 0}, {TAG_DONE, 0}};
  QkItem* unbounded = AddGadgetQk(4, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_INTEGER, 3, "Free:", barOnly);
  const TagItem noBar[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 200}, {TAG_DONE, 0}};
  QkItem* plain = AddGadgetQk(5, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_INTEGER, 3, "Plain:", noBar);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(77, QK_WIN_FLOATING, 6);
  ASSERT_EQ(SetCurrentPaletteQk(77), 1);

  // A gesture on the integer field's bar; a move that does not change the value reports
  // nothing, and the pointer past either end gives that end.
  QkSimulateRangeBarQk(p, 1, QK_MSG_PRESS, 0.25);
  EXPECT_STREQ(GetGadgetTextQk(1), "50") << "the field follows at once";
  QkSimulateRangeBarQk(p, 1, QK_MSG_MOVE, 0.5);
  // On a range of 200 the fraction 0.502 is 100.4, which rounds to the 100 already shown, so this
  // move sends no event. The next one, 2.0, is held at the right end and gives 200, and the
  // release at -1.0 gives the left end, 0.
  QkSimulateRangeBarQk(p, 1, QK_MSG_MOVE, 0.502);
  QkSimulateRangeBarQk(p, 1, QK_MSG_MOVE, 2.0);
  QkSimulateRangeBarQk(p, 1, QK_MSG_RELEASE, -1.0);
  QkRunPendingQk(20);
  std::vector<std::pair<ULONG, double>> seen;
  for (auto& e : gSeen) seen.emplace_back(e.qualifier, e.number);
  EXPECT_EQ(seen, (std::vector<std::pair<ULONG, double>>{{QK_QUAL_PRESSED, 50},
                                                          {QK_QUAL_DRAGGING, 100},
                                                          {QK_QUAL_DRAGGING, 200},
                                                          {QK_QUAL_RELEASED, 0}}));
  EXPECT_EQ(count->value, 0.0);
  // The fill is the value's share of the range, from 0 to 1.
  EXPECT_EQ(QkRangeBarFillQk(count), 0.0);

  // The real field's bar gives the field's decimals.
  gSeen.clear();
  QkSimulateRangeBarQk(p, 3, QK_MSG_PRESS, 0.333);
  QkSimulateRangeBarQk(p, 3, QK_MSG_RELEASE, 0.333);
  QkRunPendingQk(20);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].code, 3);
  // 0.333 on a range of 0 to 1 is rounded to the field's two decimals. The value itself becomes
  // 0.33, not just the text, so the number and what is shown agree.
  EXPECT_DOUBLE_EQ(mix->value, 0.33);
  EXPECT_STREQ(GetGadgetTextQk(3), "0.33");

  // Typed and program-set values move the bar; a typed value past the bounds is kept in them.
  struct Case {
    LONG id;
    const char* typed;
    double value, fill;
  };
  // The fill is (value - minimum) / (maximum - minimum): 40 gives 40 / 200 = 0.2. The fill is
  // worked out from the value after it has been brought into the bounds, so 999 fills the bar to
  // 1.0 and not beyond.
  for (const Case& c : {Case{1, "40", 40, 0.2}, Case{1, "999", 200, 1.0}, Case{1, "-5", 0, 0.0}, Case{3, "0.75", 0.75, 0.75},
                        Case{3, "2", 1, 1.0}}) {
    QkSimulateTypingQk(p, c.id, c.typed);
    QkItem* item = FindItemQk(c.id);
    EXPECT_DOUBLE_EQ(item->value, c.value) << c.typed;
    EXPECT_DOUBLE_EQ(QkRangeBarFillQk(item), c.fill) << c.typed;
  }
  QkRunPendingQk(20);
  SetGadgetStateQk(1, 150);
  EXPECT_DOUBLE_EQ(QkRangeBarFillQk(count), 0.75);

  // The fill as drawn: 150 of 200 fills track pixels 0..75 (bar pixels 1..76) in the
  // highlight colour; the rest of the track keeps its own.
  QWidget* bar = QkItemPrivOf(count)->valueWidget;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->width(), 103);
  const QImage shown = bar->grab().toImage();
  const int mid = bar->height() / 2;
  // Bar pixel 0 is the frame and pixel 1 the first of the track. Pixels 76 and 77 are the last
  // filled and the first unfilled one, so a fill off by a single pixel fails here. Pixel 101 is
  // the track's last, just inside the right-hand frame.
  EXPECT_EQ(shown.pixel(1, mid) & 0xFFFFFF, env->colorTable[12]);
  EXPECT_EQ(shown.pixel(76, mid) & 0xFFFFFF, env->colorTable[12]);
  EXPECT_EQ(shown.pixel(77, mid) & 0xFFFFFF, env->colorTable[20]);
  EXPECT_EQ(shown.pixel(101, mid) & 0xFFFFFF, env->colorTable[20]);

  // A disabled field's bar takes no drags; an unbounded field's bar none either.
  gSeen.clear();
  const TagItem off[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
  ModifyItemQk(1, off);
  // If it were taken, this press would set 0.1 x 200 = 20; the 150 checked below is what the
  // program set last.
  QkSimulateRangeBarQk(p, 1, QK_MSG_PRESS, 0.1);
  QkSimulateRangeBarQk(p, 4, QK_MSG_PRESS, 0.1);
  QkSimulateRangeBarQk(p, 4, QK_MSG_RELEASE, 0.1);
  QkRunPendingQk(20);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(count->value, 150.0);
  EXPECT_EQ(unbounded->value, 0.0);
  // -1 lies outside the 0 to 1 of a real fill, so a field without a bar cannot be mistaken for one
  // whose bar is empty.
  EXPECT_EQ(QkRangeBarFillQk(plain), -1.0) << "a field without the tag has no bar";
  EXPECT_EQ(QkItemPrivOf(plain)->valueWidget, nullptr);

  // The bar stands after its field, and what is placed beside the field stands after the bar.
  EXPECT_GE(bar->x(), count->x + count->width);
  EXPECT_GE(FindItemQk(2)->x, bar->x() + bar->width());
  char report[2000];
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
}

TEST_F(Gadgets, ASliderShowsItsValueAndUnitBesideItAndStandsWhereTheValueLiesInItsShownRange) {
  InitPaletteQk();
  InitGroupQk();
  // As Shadow Options' Distance and Direction: bounds far wider than the range shown.
  const TagItem distanceBounds[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 0x7fffffff}, {TAG_DONE, 0}};
  QkItem* distance = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_SLIDER, 3, "Distance", distanceBounds);
  // The display record's range is apart from the gadget's bounds: it decides where the handle
  // stands, while the bounds decide which values are allowed.
  GetGadgetDisplayQk(distance)->displayMin = 0;
  GetGadgetDisplayQk(distance)->displayMax = 200;
  GetGadgetDisplayQk(distance)->unitText = " px";
  const TagItem directionBounds[] = {{QK_TAG_MINIMUM, 0x80000000u}, {QK_TAG_MAXIMUM, 0x7fffffff}, {TAG_DONE, 0}};
  QkItem* direction = AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_SLIDER, 3, "Direction", directionBounds);
  GetGadgetDisplayQk(direction)->displayMin = 0;
  GetGadgetDisplayQk(direction)->displayMax = 360;
  GetGadgetDisplayQk(direction)->unit = '\xB0';
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(76, QK_WIN_FLOATING, 6);
  ASSERT_EQ(SetCurrentPaletteQk(76), 1);
  SetGadgetStateQk(1, 20);
  SetGadgetStateQk(2, 315);
  EXPECT_STREQ(QkSliderShownValueQk(distance), "20 px");
  EXPECT_STREQ(QkSliderShownValueQk(direction), "315\u00B0") << "the unit character is Windows-1252";
  // Measured against the bounds instead, 20 of 2147483647 would leave the handle at the far left,
  // in effect at 0. Against the range shown it is 20 / 200 = 0.1.
  EXPECT_NEAR(QkSliderHandleQk(distance), 20.0 / 200, 1e-9) << "a tenth of the way, not at the far left";
  EXPECT_NEAR(QkSliderHandleQk(direction), 315.0 / 360, 1e-9);
  // A value past the range shown: the handle at its end, the value as it is.
  SetGadgetStateQk(1, 500);
  EXPECT_EQ(distance->value, 500.0);
  // 500 is inside the bounds but beyond the 200 shown. Only the handle is held at its end; cutting
  // the value to the range shown would lose what the program set.
  EXPECT_EQ(QkSliderHandleQk(distance), 1.0);
  EXPECT_STREQ(QkSliderShownValueQk(distance), "500 px");
  // The user drags: the value beside it follows the handle at once.
  auto* s = qobject_cast<QAbstractSlider*>(QkGadgetWidgetQk(distance));
  s->setSliderDown(true);
  s->setSliderPosition(150);
  // Read before the queue has run, so the text is changed by the slider's movement itself and does
  // not wait for the program to hear of it.
  EXPECT_STREQ(QkSliderShownValueQk(distance), "150 px");
  s->setSliderDown(false);
  QkRunPendingQk(10);
  EXPECT_EQ(distance->value, 150.0);
  // The value stands after the slider, in the window, clear of everything.
  QWidget* value = QkItemPrivOf(distance)->valueWidget;
  ASSERT_NE(value, nullptr);
  EXPECT_GT(value->x(), distance->x + distance->width - 1);
  char report[2000];
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
  EXPECT_EQ(QkSliderHandleQk(p->items[0]), QkSliderHandleQk(distance));
  // Asking without a gadget gives an empty string, not a null pointer.
  EXPECT_STREQ(QkSliderShownValueQk(nullptr), "");
}

// An 8 x 8 picture in one colour, so that any pixel tells which picture is shown. The caller owns
// it and frees it with FreeBitmapQk.
QkNativeBitmap* Solid(ULONG rgb) {
  QkNativeBitmap* b = AllocNativeBitmapQk(8, 8, 32);
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) {
      // Rows are rowBytes apart, which may be more than width x 4, so the start of a row is always
      // worked out from rowBytes.
      UBYTE* p = b->base + y * b->rowBytes + x * 4;
      p[0] = rgb & 0xFF;  // B, G, R, x
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  return b;
}

// Pixel 4, 4 lies inside the 8 x 8 pictures, away from their edges. The mask drops the alpha byte
// so the result compares directly with the colours given to Solid.
ULONG ShownColour(QWidget* w) { return w->grab().toImage().pixel(4, 4) & 0xFFFFFF; }

TEST_F(Gadgets, ImageTogglesShowTheImageOfTheirState) {
  QkNativeBitmap* normal = Solid(0x101010);
  QkNativeBitmap* selected = Solid(0xF0F0F0);
  QkNativeBitmap* disabled = Solid(0x808000);
  const TagItem images[] = {{QK_TAG_IMAGE_NORMAL, QkTagValue(normal)}, {QK_TAG_IMAGE_SELECTED, QkTagValue(selected)},
                            {QK_TAG_IMAGE_DISABLED, QkTagValue(disabled)}, {TAG_DONE, 0}};
  // TAG_MORE carries on in the images list, whose TAG_DONE ends both. This list therefore has no
  // end mark of its own, and images must still exist when it is read.
  const TagItem abut[] = {{QK_TAG_GAP_BEFORE, (uintptr_t)(ULONG)-1}, {TAG_MORE, QkTagValue(images)}};
  InitPaletteQk();
  InitGroupQk();
  QkItem* a = AddGadgetQk(651, QK_POS_FIRST, 0, QK_GK_TOGGLE, 0, nullptr, images);
  QkItem* b = AddGadgetQk(652, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, nullptr, abut);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(76);
  ASSERT_EQ(SetCurrentPaletteQk(76), 1);
  const LONG set[] = {651, 652, -1};
  SetItemExclusionQk(set);
  EXPECT_EQ(a->width, 8) << "an image toggle takes its picture's size";
  EXPECT_EQ(b->x, a->x + 8);
  SetGadgetStateQk(651, 1);
  EXPECT_EQ(ShownColour(QkGadgetWidgetQk(a)), 0xF0F0F0u);
  EXPECT_EQ(ShownColour(QkGadgetWidgetQk(b)), 0x101010u);
  // One real click has to change both toggles: b goes down and, being in the same set, a comes up.
  // Each must also be redrawn with the picture of its new state, which the colours below check.
  Click(QkGadgetWidgetQk(b));
  EXPECT_EQ(a->value, 0.0);
  EXPECT_EQ(b->value, 1.0);
  EXPECT_EQ(ShownColour(QkGadgetWidgetQk(a)), 0x101010u);
  EXPECT_EQ(ShownColour(QkGadgetWidgetQk(b)), 0xF0F0F0u);
  const TagItem off[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
  ModifyItemQk(651, off);
  EXPECT_EQ(ShownColour(QkGadgetWidgetQk(a)), 0x808000u);
  Click(QkGadgetWidgetQk(a));
  EXPECT_EQ(a->value, 0.0) << "a disabled gadget takes no clicks";
  QkRunPendingQk(10);
  ASSERT_EQ(gSeen.size(), 1u);
  // The one event is for b, which was clicked. Toggle a sends none, neither for being released by
  // the set nor for the click it got while disabled.
  EXPECT_EQ(gSeen[0].code, 652);
  // The windows go first so that no gadget showing these pictures is left when they are freed.
  CleanUpWindowsQk();
  FreeBitmapQk(normal);
  FreeBitmapQk(selected);
  FreeBitmapQk(disabled);
}

struct ModalLog {
  std::vector<LONG> commands;
  std::vector<ULONG> keyQualifiers;
  std::vector<LONG> gadgets;
  // Points to a key event on the test's stack. That is enough because DisplayPaletteQk does not
  // return to the test before the modal dialog is over.
  QKeyEvent* key = nullptr;
  bool focusField = false;
};
ModalLog gModal;

// Used by both callbacks, so a plain key is noted whether the dialog's callback receives it or it
// goes on to the main one.
void NoteKey(QkEvent* e) { gModal.keyQualifiers.push_back(e->qualifier); }

// Each synthetic key its own time, as real keys have: the key filter tells a key seen again
// on its way up the widgets from a new one by its address and time.
void Stamp(QKeyEvent* key) {
  // Static, so the time goes on rising through all tests. Keys built one after another on the
  // stack can have the same address, and then the time alone tells them apart.
  static quint64 time = 1000;
  key->setTimestamp(++time);
}

// Plays the user from inside the dialog. The test itself is held in DisplayPaletteQk while the
// dialog is up, so the keys are sent when the shown event arrives. The key command that follows
// sets the result and closes the dialog, which lets DisplayPaletteQk return.
intptr_t ModalCallback(QkEvent* e) {
  if (e->type == QK_EV_SHOWN) {
    QWidget* window = QkPaletteWidgetQk(e->window);
    // Keys go to the active window: let the window system make the dialog active first.
    window->activateWindow();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (gModal.focusField) {
      QLineEdit* field = qobject_cast<QLineEdit*>(QkGadgetWidgetQk(FindItemQk(1)));
      field->setFocus();
      field->setText("7");
      // QLineEdit::setText clears the modified mark, so it is set again by hand; the field then
      // looks as if the user had typed the 7.
      field->setModified(true);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      Stamp(&enter);
      QCoreApplication::sendEvent(field, &enter);
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
      Stamp(&escape);
      // Sent while the field still has the keyboard, so this Escape must not become Cancel. If it
      // did, the dialog would end here and a second command could appear in the log.
      QCoreApplication::sendEvent(window, &escape);
      // Takes the keyboard away from the field, so that the key sent below is read as one for the
      // dialog.
      window->setFocus();
      field->clearFocus();
    }
    QKeyEvent key(QEvent::KeyPress, gModal.key->key(), Qt::NoModifier, gModal.key->text());
    Stamp(&key);
    QCoreApplication::sendEvent(window, &key);
  } else if (e->type == QK_EV_KEY_COMMAND) {
    gModal.commands.push_back(e->code);
    // 501 sets the result to 1 and other commands to 0. The result is set before the palette is
    // closed, and it is what DisplayPaletteQk returns.
    GetEnvironmentQk()->modalResult = e->code == 501 ? 1 : 0;
    ClosePaletteQk(e->window);
  } else if (e->type == QK_EV_KEY) {
    NoteKey(e);
  } else if (e->type == QK_EV_GADGET) {
    gModal.gadgets.push_back(e->code);
  }
  return 0;
}

TEST_F(Gadgets, EnterAndEscapeInAModalDialogAreOkayAndCancel) {
  struct Case {
    Qt::Key key;
    const char* text;
    LONG command;
    intptr_t result;
  } cases[] = {{Qt::Key_Return, "\r", 501, 1}, {Qt::Key_Enter, "\r", 501, 1}, {Qt::Key_Escape, "\x1b", 502, 0}};
  for (const Case& c : cases) {
    // Started afresh for each key, so the check below that exactly one command came in is not
    // upset by the case before.
    gModal = ModalLog();
    QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
    gModal.key = &key;
    InitPaletteQk();
    InitGroupQk();
    AddGadgetQk(5000, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "OK", nullptr);
    EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
    const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ModalCallback)}, {TAG_DONE, 0}};
    EndPaletteQk(31, "Dialog", end);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
    EXPECT_EQ(DisplayPaletteQk(show), c.result);
    EXPECT_EQ(gModal.commands, std::vector<LONG>({c.command}));
  }
}

TEST_F(Gadgets, EnterInAFocusedTextFieldCommitsTheFieldInstead) {
  gModal = ModalLog();
  gModal.focusField = true;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  gModal.key = &key;
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_INTEGER, 0, "Video Safe:", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ModalCallback)}, {TAG_DONE, 0}};
  EndPaletteQk(32, "Dialog", end);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  // The last key is an Escape, command 502, for which ModalCallback leaves a result of 0.
  EXPECT_EQ(DisplayPaletteQk(show), 0);
  EXPECT_EQ(gModal.gadgets, std::vector<LONG>({1})) << "Enter committed the field";
  EXPECT_EQ(gModal.commands, std::vector<LONG>({502})) << "only the Escape after the field lost the keyboard";
  ASSERT_FALSE(gModal.keyQualifiers.empty()) << "the keys typed into the field arrive as plain keys";
  // The qualifier marks a key as belonging to a text field with the keyboard, so that a program
  // can keep its own shortcuts from acting on it.
  for (ULONG q : gModal.keyQualifiers) EXPECT_TRUE(q & QK_QUAL_TEXT_HERE);
}

// ---------------------------------------------------------------------------------------
// Custom gadgets

struct HookLog {
  std::vector<UWORD> messages;
  // dx and qualifiers get one entry for each press, move and release, and so run in step with each
  // other but not with messages, which notes the other kinds as well.
  std::vector<LONG> dx;
  std::vector<ULONG> qualifiers;
  std::vector<std::pair<LONG, LONG>> sizes;
  LONG command = 0, argument = 0;
};
HookLog gHook;

// Notes what it is sent and answers in three ways: by changing the item during layout, by
// returning a value to the sender of a command, and by filling the result fields on a press, which
// makes the library send a gadget event.
intptr_t LoggingHook(QkHookMessage* m) {
  gHook.messages.push_back(m->message);
  if (m->message == QK_MSG_MOVE || m->message == QK_MSG_RELEASE || m->message == QK_MSG_PRESS) {
    gHook.dx.push_back(m->dx);
    gHook.qualifiers.push_back(m->qualifier);
  }
  // Width is set only when the layout message carries an argument other than 0; otherwise the item
  // is left as it is.
  if (m->message == QK_MSG_LAYOUT && m->argument) m->item->width = 33;
  if (m->message == QK_MSG_RESIZE) gHook.sizes.emplace_back(m->item->width, m->item->height);
  if (m->message == QK_MSG_COMMAND) {
    gHook.command = m->command;
    gHook.argument = m->argument;
    return 77;
  }
  if (m->message == QK_MSG_PRESS) {
    // resultEvent names the event to send and resultCode becomes its qualifier, as the test below
    // sees: code 4, the gadget's id, with QK_QUAL_PRESSED.
    m->resultEvent = QK_EV_GADGET;
    m->resultCode = QK_QUAL_PRESSED;
  }
  return 1;
}

TEST_F(Gadgets, CustomGadgetMouseMessagesCarryMovementAndReportEvents) {
  gHook = HookLog();
  InitPaletteQk();
  InitGroupQk();
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&LoggingHook)}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(4, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, tags);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(69);
  EXPECT_EQ(item->width, 33) << "message 114 let the hook set its own width";
  EXPECT_EQ(item->height, StandardGadgetHeightQk());
  EXPECT_EQ(std::vector<UWORD>(gHook.messages.begin(), gHook.messages.begin() + 4),
            std::vector<UWORD>({QK_MSG_CREATE, QK_MSG_LAYOUT, QK_MSG_RESIZE, QK_MSG_DRAW}));
  // Drops the messages from creating and showing the gadget, so the mouse messages can be compared
  // from the first entry on.
  gHook.messages.clear();
  QkSimulateMouseQk(item, QK_MSG_MOVE, 5, 5, 0);      // hovering: not a drag
  QkSimulateMouseQk(item, QK_MSG_PRESS, 10, 5, QK_QUAL_SHIFT);
  QkSimulateMouseQk(item, QK_MSG_MOVE, 14, 6, 0);
  QkSimulateMouseQk(item, QK_MSG_MOVE, 11, 6, 0);
  QkSimulateMouseQk(item, QK_MSG_RELEASE, 11, 6, 0);
  QkSimulateMouseQk(item, QK_MSG_PRESS, 20, 5, 0);
  QkSimulateMouseQk(item, QK_MSG_RELEASE, 20, 5, 0);  // a click without movement
  EXPECT_TRUE(gHook.messages.empty()) << "hook messages go through the queue";
  QkRunPendingQk(50);
  // dx is the distance from the message before, not from the press: 14 - 10 = 4, then 11 - 14 =
  // -3. The move before the press gives 0, as there is no drag to measure.
  EXPECT_EQ(gHook.dx, std::vector<LONG>({0, 0, 4, -3, 0, 0, 0}));
  // The drag qualifier appears with the first move after a press and stays for the release, so a
  // hook can tell the end of a drag from a click: the second release, without movement, has 0.
  EXPECT_EQ(gHook.qualifiers, std::vector<ULONG>({0, QK_QUAL_SHIFT, QK_QUAL_DRAG, QK_QUAL_DRAG, QK_QUAL_DRAG, 0, 0}));
  ASSERT_EQ(gSeen.size(), 2u) << "each press reported a gadget event through the result fields";
  EXPECT_EQ(gSeen[0].code, 4);
  EXPECT_EQ(gSeen[0].qualifier, QK_QUAL_PRESSED);
  ASSERT_EQ(SetCurrentPaletteQk(69), 1);
  // Sent, not posted: the hook runs inside this call and its 77 comes back as the result, with no
  // need to run the queue.
  EXPECT_EQ(SendGadgetMessageQk(4, QK_MSG_COMMAND, 12, 34, 0), 77);
  EXPECT_EQ(gHook.command, 12);
  EXPECT_EQ(gHook.argument, 34);
  gSeen.clear();
  PostGadgetEventQk(item, QK_QUAL_RELEASED);
  QkRunPendingQk(5);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].qualifier, QK_QUAL_RELEASED);
}

TEST_F(Gadgets, RealMouseOnACustomGadgetReachesItsHook) {
  gHook = HookLog();
  InitPaletteQk();
  InitGroupQk();
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&LoggingHook)}, {QK_TAG_WIDTH, 50}, {QK_TAG_HEIGHT, 20}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(4, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, tags);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  Show(70);
  gHook.messages.clear();
  QWidget* w = QkGadgetWidgetQk(item);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 5), w->mapToGlobal(QPointF(10, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::ControlModifier);
  // Qt gives a move no button of its own, so the held left button is passed in the buttons state
  // alone; that is how the gadget can tell a drag from hovering.
  QMouseEvent move(QEvent::MouseMove, QPointF(17, 5), w->mapToGlobal(QPointF(17, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(17, 5), w->mapToGlobal(QPointF(17, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &move);
  QCoreApplication::sendEvent(w, &release);
  QkRunPendingQk(20);
  EXPECT_EQ(gHook.messages, std::vector<UWORD>({QK_MSG_PRESS, QK_MSG_MOVE, QK_MSG_RELEASE}));
  // Each message has the modifiers of its own event: Control was held for the press alone, so the
  // move and the release carry just the drag mark.
  EXPECT_EQ(gHook.qualifiers, std::vector<ULONG>({QK_QUAL_CTRL, QK_QUAL_DRAG, QK_QUAL_DRAG}));
  EXPECT_EQ(gHook.dx, std::vector<LONG>({0, 7, 0}));
}

TEST_F(Gadgets, GrowingGadgetsTakeTheWindowsGrowth) {
  gHook = HookLog();
  InitPaletteQk();
  InitGroupQk();
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&LoggingHook)}, {QK_TAG_WIDTH, 100}, {QK_TAG_HEIGHT, 80},
                          {QK_TAG_GROW_X, 100}, {QK_TAG_GROW_Y, 50}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, tags);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&Recorder)}, {TAG_DONE, 0}};
  QkPalette* p = EndPaletteQk(1, "Untitled-1", end);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_DOCUMENT}, {QK_TAG_MARGIN, 0}, {QK_TAG_MIN_WIDTH, 64},
                          {QK_TAG_MIN_HEIGHT, 64}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // Forgets the size given when the window was first shown, so that the resize below must account
  // for the only entry.
  gHook.sizes.clear();
  ResizePaletteQk(p, 300, 180);
  EXPECT_EQ(item->width, 300);
  // The growth tags are percentages of what the window gains. From 100 x 80 to 300 x 180 it gains
  // 200 and 100 pixels: all of the 200 makes the width 300, and half of the 100 makes the height
  // 130.
  EXPECT_EQ(item->height, 80 + 50);
  EXPECT_EQ(gHook.sizes, (std::vector<std::pair<LONG, LONG>>{{300, 130}}));
  // Reads the last pixel of the enlarged gadget, which lies outside its old 100 x 80. It must hold
  // the palette colour, not whatever new memory contains.
  EXPECT_EQ(QkGadgetPixelQk(item, 299, 129), (LONG)env->colorTable[13]) << "the backing store grew with it";
  EXPECT_GE(QkPaletteWidgetQk(p)->minimumWidth(), 64);
}

// ---------------------------------------------------------------------------------------
// Activation, placement, scroll bars

TEST_F(Gadgets, ActivationMovesBetweenPalettesWithEvents11And12) {
  InitPaletteQk();
  // No group is opened here: a gadget added straight after InitPaletteQk is still taken and
  // placed.
  Box(1, QK_POS_FIRST, 0);
  QkPalette* a = Show(71);
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0);
  QkPalette* b = Show(72);
  // Showing the palettes can bring activation events of its own. They are run and dropped here, so
  // that only the three calls below count.
  QkRunPendingQk(20);
  gSeen.clear();
  ActivatePaletteQk(a, 1);
  ActivatePaletteQk(a, 1);
  ActivatePaletteQk(b, 1);
  // The first call activates a and the second adds nothing. The third takes a's activation away
  // before b gets its own, so the program never has two active palettes in between.
  QkRunPendingQk(20);
  std::vector<UWORD> types;
  for (auto& s : gSeen) types.push_back(s.type);
  EXPECT_EQ(types, std::vector<UWORD>({QK_EV_ACTIVATED, QK_EV_DEACTIVATED, QK_EV_ACTIVATED}))
      << "activating the active palette again says nothing";
  SetPaletteNameQk(b, "Renamed");
  EXPECT_EQ(QkPaletteWidgetQk(b)->windowTitle().toStdString(), "Renamed");
}

// With the palette it belongs with: below it, their right edges in line.
TEST_F(Gadgets, APaletteShownAgainstAnotherStandsBelowItInItsColumn) {
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 100, 50);
  EndPaletteQk(3, "Coordinates", nullptr);
  const TagItem at[] = {{QK_TAG_X, 40}, {QK_TAG_Y, 60}, {TAG_DONE, 0}};
  DisplayPaletteQk(at);
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 30, 30);
  QkPalette* options = EndPaletteQk(11, "Tool Options", nullptr);
  const TagItem beside[] = {{QK_TAG_AGAINST_PALETTE, 3}, {TAG_DONE, 0}};
  DisplayPaletteQk(beside);
  // frameGeometry takes in the window's title bar and borders. Comparing the inner rectangles
  // instead would miss a title bar lying over the window above.
  QRect other = QkPaletteWidgetQk(FindPaletteQk(3))->frameGeometry();
  QRect mine = QkPaletteWidgetQk(options)->frameGeometry();
  EXPECT_GT(mine.top(), other.bottom()) << "below it";
  EXPECT_EQ(mine.right(), other.right()) << "in its column";
  // A third against the second: below both, clear of each.
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 60, 40);
  QkPalette* modes = EndPaletteQk(5, "Modes", nullptr);
  // Placed against palette 11, not 3. It still has to keep clear of the first, so the last check
  // looks at both.
  const TagItem besideOptions[] = {{QK_TAG_AGAINST_PALETTE, 11}, {TAG_DONE, 0}};
  DisplayPaletteQk(besideOptions);
  const QRect third = QkPaletteWidgetQk(modes)->frameGeometry();
  EXPECT_GT(third.top(), mine.bottom());
  EXPECT_EQ(third.right(), mine.right());
  EXPECT_FALSE(third.intersects(other));
}

// With no room left below the palette it belongs with: to its left, tops in line, and never
// past the foot of the area.
TEST_F(Gadgets, APaletteWithNoRoomBelowTheOneItBelongsWithStandsToItsLeft) {
  LONG sw = 0, sh = 0;
  GetDisplayFormatQk(&sw, &sh, nullptr);
  ASSERT_GT(sh, 200);
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 100, 50);
  EndPaletteQk(6, "Swatches", nullptr);
  // The numbers leave too little room below: 50 of gadget with the default margins of 6 makes 62,
  // so from 120 above the foot of the screen at most 58 pixels remain, while the picker needs 90
  // for its gadget alone.
  const TagItem at[] = {{QK_TAG_X, (uintptr_t)(sw - 150)}, {QK_TAG_Y, (uintptr_t)(sh - 120)}, {TAG_DONE, 0}};
  DisplayPaletteQk(at);
  const QRect other = QkPaletteWidgetQk(FindPaletteQk(6))->frameGeometry();
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 80, 90);
  QkPalette* picker = EndPaletteQk(8, "Picker", nullptr);
  const TagItem beside[] = {{QK_TAG_AGAINST_PALETTE, 6}, {TAG_DONE, 0}};
  DisplayPaletteQk(beside);
  const QRect mine = QkPaletteWidgetQk(picker)->frameGeometry();
  EXPECT_LT(mine.right(), other.left()) << "to its left";
  EXPECT_EQ(mine.top(), other.top());
  EXPECT_LT(mine.bottom(), sh) << "inside the screen";
  // One too tall for the room below either and with the second in the way at its side
  // comes up as low as ends inside the area, clear of both.
  InitPaletteQk();
  // 150 is more than the 120 between the other windows' tops and the foot of the screen, so lining
  // up the tops, as the picker does, would run past the foot. The window has to start higher.
  Box(1, QK_POS_FIRST, 0, 60, 150);
  QkPalette* mixer = EndPaletteQk(9, "Mixer", nullptr);
  const TagItem besidePicker[] = {{QK_TAG_AGAINST_PALETTE, 8}, {TAG_DONE, 0}};
  DisplayPaletteQk(besidePicker);
  const QRect third = QkPaletteWidgetQk(mixer)->frameGeometry();
  EXPECT_LT(third.bottom(), sh);
  EXPECT_FALSE(third.intersects(mine));
  EXPECT_FALSE(third.intersects(other));
}

TEST_F(Gadgets, WindowScrollBarsReportTheirNewPosition) {
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0, 100, 100);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&Recorder)}, {TAG_DONE, 0}};
  QkPalette* p = EndPaletteQk(1, "Doc", end);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_DOCUMENT}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  const TagItem bars[] = {{0x904, 0}, {0x905, 1000}, {0x906, 100}, {0x907, 250}, {TAG_DONE, 0}};
  SetScrollPosQk(p, bars);
  ASSERT_TRUE(p->vScroll);
  auto* bar = qobject_cast<QScrollBar*>(p->vScroll.data());
  EXPECT_EQ(bar->value(), 250);
  // A document window has both bars from the start, outside its inner size.
  ASSERT_TRUE(p->hScroll);
  QkItem* box = p->items[0];
  EXPECT_EQ(box->width, 100);
  // The bar is added to the window's natural width instead of taking space from the gadgets, which
  // is why the box is still 100 wide.
  EXPECT_EQ(QkPaletteWidgetQk(p)->width(), p->naturalWidth + p->vScroll->width());
  QkRunPendingQk(20);
  gSeen.clear();
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QkRunPendingQk(20);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_VSCROLL);
  // One page step of 100 from the position of 250 set above. Exactly one event comes for it, with
  // the bar's new position as its number.
  EXPECT_EQ(gSeen[0].number, 350.0);
}

// ---------------------------------------------------------------------------------------
// Window positions

TEST_F(Gadgets, WindowPositionsSurviveARestart) {
  // Builds a palette and ends it but does not show it, so each use below can choose the place, or
  // give none and let the saved one apply.
  auto build = [](LONG id) {
    InitPaletteQk();
    Box(1, QK_POS_FIRST, 0, 60, 40);
    EndPaletteQk(id, nullptr, nullptr);
  };
  build(18);
  const TagItem at[] = {{QK_TAG_X, 123}, {QK_TAG_Y, 77}, {TAG_DONE, 0}};
  DisplayPaletteQk(at);
  build(1);  // a document window: never kept
  DisplayPaletteQk(at);
  build(4);
  const TagItem at2[] = {{QK_TAG_X, 300}, {QK_TAG_Y, 10}, {TAG_DONE, 0}};
  DisplayPaletteQk(at2);
  // Closed before saving, so its line has to keep the place it last had and end in 0 for not
  // shown, where palette 18 ends in 1.
  ClosePaletteByIdQk(4);

  // The preferences writer's own keys first, then the window lines.
  QkFileInfo* file = CreateFileQk(env->preferencesFile, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'));
  ASSERT_NE(file, nullptr);
  FPutStringQk(file, "UndoLevels=8");
  // Written by hand under a window's key to put a line without numbers in the file; like the short
  // and the overlong line below, it must be passed over without harm to the good ones.
  FPutStringQk(file, "QkWindow9=bad line");
  EXPECT_EQ(SaveWindowPositionsQk(file), 1);
  FPutStringQk(file, "QkWindow7=1 2 3");           // too few numbers: passed over on reading
  FPutStringQk(file, "QkWindow8=1 2 3 4 1 extra");
  ASSERT_EQ(CloseFileQk(file), 1);
  std::string text = velmotest::ReadWholeFile(FileSpecToDosQk(env->preferencesFile));
  // 60 x 40 of gadget inside the default margin of 6 on each side.
  EXPECT_NE(text.find("QkWindow4=300 10 72 52 0\n"), std::string::npos) << text;
  // A line holds x, y, width, height and whether the window was shown. The size is the gadget's
  // plus the margins: 60 + 12 = 72 and 40 + 12 = 52.
  EXPECT_NE(text.find("QkWindow18=123 77 72 52 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("QkWindow1="), std::string::npos) << "document windows are not kept";

  // Stands in for quitting and starting again: the environment is taken down and built anew in the
  // same temporary home, so what is known afterwards comes from the file. env is set again because
  // the old one is gone.
  CleanUpQk();
  env = InitQk(MainCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
  ASSERT_NE(env, nullptr);
  LONG x = 0, y = 0, w = 0, h = 0, shown = 0;
  ASSERT_EQ(QkSavedWindowPositionQk(18, &x, &y, &w, &h, &shown), 1);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(QkSavedWindowPositionQk(7, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QkSavedWindowPositionQk(8, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QkSavedWindowPositionQk(9, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  build(18);
  // Without tags there is no place given, so the saved 123, 77 is used.
  DisplayPaletteQk(nullptr);
  QWidget* again = QkPaletteWidgetQk(FindPaletteQk(18));
  EXPECT_EQ(again->x(), 123);
  EXPECT_EQ(again->y(), 77);
  build(4);
  // Only x is given. It replaces the saved 300, while y still comes from the file: the two are
  // settled separately.
  const TagItem onlyX[] = {{QK_TAG_X, 5}, {TAG_DONE, 0}};
  DisplayPaletteQk(onlyX);
  EXPECT_EQ(QkPaletteWidgetQk(FindPaletteQk(4))->x(), 5) << "a given place wins";
  EXPECT_EQ(QkPaletteWidgetQk(FindPaletteQk(4))->y(), 10);
}

// ---------------------------------------------------------------------------------------
// Drawing additions

TEST_F(Gadgets, BevelsAndTheDisabledLook) {
  InitPaletteQk();
  QkItem* item = Box(1, QK_POS_FIRST, 0, 20, 20);
  Show(73);
  // Colours of the test's own are put into the table, so the pixel values below are known whatever
  // the style. The environment goes in TearDown and the changed table with it.
  env->colorTable[9] = 0xFFFFFF;
  env->colorTable[19] = 0x202020;
  env->colorTable[13] = 0x808080;
  QkDrawInfo* info = DrawBeginQk(item);
  DrawShineBorderQk(info, 0, 0, 10, 10);
  DrawIShineBorderQk(info, 10, 10, 10, 10);
  DrawEndQk(info);
  // Border and inset border use the same two colours the other way round: light at the top left
  // and dark at the bottom right for the first, the reverse for the second. Their 10 x 10 squares
  // touch at a corner and do not overlap.
  EXPECT_EQ(QkGadgetPixelQk(item, 0, 0), 0xFFFFFF) << "raised: lit from the top left";
  EXPECT_EQ(QkGadgetPixelQk(item, 9, 9), 0x202020);
  EXPECT_EQ(QkGadgetPixelQk(item, 1, 1), 0x808080) << "the inner ring in the palette colour";
  EXPECT_EQ(QkGadgetPixelQk(item, 10, 10), 0x202020) << "inset: dark at the top left";
  EXPECT_EQ(QkGadgetPixelQk(item, 19, 19), 0xFFFFFF);
  info = DrawBeginQk(item);
  // Called before the pen is set, so the colour given next is the one that gets dimmed.
  DisableColorQk(info);
  SetPenQk(info, QK_PEN_RGB | 0x000000);
  FillRectQk(info, 0, 0, 4, 4);
  DrawEndQk(info);
  // The pen is black and the palette colour 0x808080, so halfway is 0x40 in each channel. Unmixed
  // black would read 0.
  EXPECT_EQ(QkGadgetPixelQk(item, 2, 2), 0x404040) << "disabled: halfway to the palette colour";
  info = DrawBeginQk(item);
  QkRect box{0, 0, 20, 20};
  // Started at -1 so that a position that was never filled in does not pass for one at 0.
  LONG x = -1, y = -1;
  CenterTextQk(info, "i", &box, &x, &y);
  DrawEndQk(info);
  EXPECT_EQ(x, (20 - TextWidthQk(nullptr, "i")) / 2);
  EXPECT_EQ(y, (20 - TextHeightQk(nullptr)) / 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Closing windows: what a callback leaves unanswered

namespace {

// Type and code of the closing events in the order they came, for checking what is told first.
// CloseLog fills it and the tests empty it before each case.
std::vector<std::pair<UWORD, LONG>> gClose;
// What CloseLog returns to a close request: 0 leaves it unanswered, and the library goes on to
// close the window; anything else keeps the window open. Other events get 0 whatever this holds.
intptr_t gCloseAnswer = 0;
intptr_t CloseLog(QkEvent* e) {
  if (e->type == QK_EV_CLOSE_REQUEST || e->type == QK_EV_KEY_COMMAND || e->type == QK_EV_CLOSED)
    gClose.emplace_back(e->type, e->code);
  return e->type == QK_EV_CLOSE_REQUEST ? gCloseAnswer : 0;
}

void PostTo(QkPalette* p, UWORD type, LONG code) {
  QkEvent e{};
  e.type = type;
  e.code = code;
  e.window = p;
  QkPostEventQk(&e);
}

}  // namespace

// A modal window holds the test inside Show until it ends, so the request cannot be posted
// afterwards. The palette watch posts it as soon as the window is shown; floating windows return
// at once and get theirs directly.
TEST_F(Gadgets, AnUnansweredCloseBoxOrCancelClosesTheWindowAsTheUserMeantIt) {
  using Seen = std::vector<std::pair<UWORD, LONG>>;
  // A modal dialog: the close box is Cancel, told to the callback first, then the dialog ends.
  gClose.clear();
  gCloseAnswer = 0;
  QkSetPaletteWatchQk([](void*, QkPalette* p, int event) { if (event == QK_EV_SHOWN) PostTo(p, QK_EV_CLOSE_REQUEST, 0); }, nullptr);
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0);
  Show(40, QK_WIN_MODAL, 0, CloseLog);
  EXPECT_EQ(env->modalResult, 0);
  // The order matters to a program: it hears of the request, then of Cancel as if the button had
  // been used, and last that the window is closed.
  EXPECT_EQ(gClose, (Seen{{QK_EV_CLOSE_REQUEST, 0}, {QK_EV_KEY_COMMAND, QK_CMD_CANCEL}, {QK_EV_CLOSED, 0}}));
  // An unanswered Cancel (Escape in a dialog without keys of its own) ends it too.
  gClose.clear();
  // Any value other than 0 would do: it shows that ending the dialog by Cancel really sets the
  // result and does not just leave the 0 of the case before.
  env->modalResult = 5;
  QkSetPaletteWatchQk([](void*, QkPalette* p, int event) { if (event == QK_EV_SHOWN) PostTo(p, QK_EV_KEY_COMMAND, QK_CMD_CANCEL); }, nullptr);
  InitPaletteQk();
  Box(1, QK_POS_FIRST, 0);
  Show(41, QK_WIN_MODAL, 0, CloseLog);
  EXPECT_EQ(env->modalResult, 0);
  EXPECT_EQ(gClose, (Seen{{QK_EV_KEY_COMMAND, QK_CMD_CANCEL}, {QK_EV_CLOSED, 0}}));
  // Left in place, the watch would post a Cancel to the floating palettes below as well and spoil
  // their logs.
  QkSetPaletteWatchQk(nullptr, nullptr);
  // A floating palette closes; one whose callback answers the request stays open.
  for (intptr_t answer : {0, 1}) {
    gClose.clear();
    gCloseAnswer = answer;
    InitPaletteQk();
    Box(1, QK_POS_FIRST, 0);
    QkPalette* p = Show(42, QK_WIN_FLOATING, 0, CloseLog);
    PostTo(p, QK_EV_CLOSE_REQUEST, 0);
    QkRunPendingQk(100);
    EXPECT_EQ(FindPaletteQk(42) == nullptr, answer == 0) << answer;
    // p is used only if the palette can still be found by its id. After the unanswered request the
    // window is closed and the pointer must not be touched.
    if (FindPaletteQk(42)) ClosePaletteQk(p);
  }
}

// ---------------------------------------------------------------------------------------
// The layout as the platform style lays out forms

TEST_F(Gadgets, FormsShareALabelColumnAndRowsLineUpOnTheirMiddles) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* undo = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, "Undo Levels:", nullptr);
  QkItem* cache = AddGadgetQk(2, QK_POS_BELOW, 1, QK_GK_INTEGER, 3, "Render Cache Size:", nullptr);
  AddTextQk(QK_POS_RIGHT_OF, 2, "MBytes");
  QkItem* time = AddGadgetQk(3, QK_POS_BELOW, 2, QK_GK_POPUP, 3, "Display Time As:", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, "Settings", nullptr);
  QkPalette* p = Show(80);
  // The text was added without an id, so it is fetched by its place in the palette's items: third,
  // after the two number fields.
  QkItem* unit = p->items[2];
  // One column of controls, one of labels beginning together.
  EXPECT_EQ(undo->x, cache->x);
  EXPECT_EQ(cache->x, time->x);
  QWidget* first = QkItemPrivOf(undo)->labelWidget;
  QWidget* second = QkItemPrivOf(cache)->labelWidget;
  EXPECT_EQ(first->x(), second->x());
  // "Undo Levels:" is shorter than "Render Cache Size:", yet its label widget is as wide, since
  // the labels of a form share one column.
  EXPECT_EQ(first->width(), second->width()) << "the widest label sets the column";
  // The unit beside its field sits on the field's middle, not on its top.
  EXPECT_EQ(unit->y + unit->height / 2, cache->y + cache->height / 2);
  // Inside the titled group's frame, with the style's margins all round.
  QWidget* frame = p->groups[0].frame;
  ASSERT_NE(frame, nullptr);
  // The frame's insets come from the style and the title, so they are asked for and not written as
  // numbers. The left one leads to the labels, the leftmost things in the group, and the top one
  // to the first field.
  const QMargins insets = QkTitledGroupInsetsQk("Settings");
  EXPECT_GT(insets.left(), 2);
  EXPECT_EQ(frame->x() + insets.left(), first->x());
  EXPECT_EQ(frame->y() + insets.top(), undo->y);
  char report[2000];
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
}

TEST_F(Gadgets, TitledGroupsInOneColumnTakeOneWidthAndTitlesFitTheirWindow) {
  InitPaletteQk();
  InitGroupQk();
  Box(1, QK_POS_FIRST, 0, 40, 20);
  EndGroupQk(1, QK_POS_FIRST, 0, "Narrow", nullptr);
  InitGroupQk();
  Box(2, QK_POS_FIRST, 0, 300, 20);
  EndGroupQk(2, QK_POS_BELOW, 1, "Wide", nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&Recorder)}, {TAG_DONE, 0}};
  const char* title = "A Title Longer Than Anything Inside This Window";
  QkPalette* p = EndPaletteQk(81, title, end);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // The boxes are 40 and 300 wide, so equal frames mean the narrow group was widened to its
  // neighbour and not that both simply fit their contents.
  EXPECT_EQ(p->groups[0].frame->width(), p->groups[1].frame->width());
  // Measured in bold, which is usually wider than the plain font, so the width is enough even
  // where title bars are drawn bold.
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GT(p->width, QFontMetrics(bold).horizontalAdvance(title)) << "the window manager can show the whole title";
}

// What the layout check finds, one fault a line, and how many.
std::string CheckLayout(QkPalette* p, LONG* faults) {
  char report[4000];
  *faults = QkCheckPaletteLayoutQk(p, report, sizeof report);
  // The text is copied into the returned string, so it stays valid after the local buffer is gone.
  return report;
}

TEST_F(Gadgets, TheLayoutCheckFindsClippedTouchingAndOverlappingGadgets) {
  InitPaletteQk();
  InitGroupQk();
  // A number wider than its two-character field.
  double big = 22455;
  const TagItem narrow[] = {{QK_TAG_CHARS_WIDE, 2}, {QK_TAG_VALUE, QkTagValue(&big)}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, nullptr, narrow);
  // A check box laid over the field.
  const TagItem over[] = {{QK_TAG_IN_PLACE_OF, 0}, {TAG_DONE, 0}};
  // Takes the text field's place by the tag, although its position says below gadget 1.
  AddGadgetQk(2, QK_POS_BELOW, 1, QK_GK_CHECKBOX, 3, "Use this setting", over);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(82);
  // Squeeze the check box onto the field, as a bad layout would.
  QWidget* check = QkGadgetWidgetQk(p->items[1]);
  // Moves the Qt widget directly, past the palette's own layout, which would not make this fault.
  // The check box also shrinks to the size of the two-character field, so its label is cut off as
  // well as lying on top.
  check->setGeometry(QkGadgetWidgetQk(p->items[0])->geometry().translated(2, 2));
  LONG faults = 0;
  const std::string text = CheckLayout(p, &faults);
  // The three faults looked for are the number too wide for its field, the cut-off label and the
  // overlap. More are allowed, as the same squeeze may be reported in other ways too.
  EXPECT_GE(faults, 3) << text;
  EXPECT_NE(text.find("gadget 1: its text needs"), std::string::npos) << text;
  EXPECT_NE(text.find("gadget 2 \"Use this setting\": its text needs"), std::string::npos) << text;
  EXPECT_NE(text.find("overlaps"), std::string::npos) << text;
}

TEST_F(Gadgets, TheLayoutCheckFindsANameCutShortAndAGadgetOnTheWindowsEdge) {
  InitPaletteQk();
  InitGroupQk();
  // An object's name in a field too narrow for it; a folder's path scrolls, as in any field.
  const TagItem name[] = {{QK_TAG_CHARS_WIDE, 6}, {QK_TAG_TEXT_VALUE, QkTagValue("Brush Stroke 2")}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_TEXT, 3, "Name", name);
  const TagItem path[] = {{QK_TAG_CHARS_WIDE, 6},
                          {QK_TAG_TEXT_VALUE, QkTagValue("/home/artist/projects/client/episode_04/scratch")},
                          {TAG_DONE, 0}};
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_TEXT, 3, "Folder", path);
  AddGadgetQk(3, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, "Keep", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = Show(83, QK_WIN_FLOATING, 6);
  // The check box pushed onto the window's left edge.
  QWidget* check = QkGadgetWidgetQk(p->items[2]);
  // x = 0 is inside the margin of 6 this palette was shown with, right on the window's edge. y
  // stays, so the box touches nothing else.
  check->move(0, check->y());
  LONG faults = 0;
  const std::string text = CheckLayout(p, &faults);
  // An exact count here, because the folder field is as narrow as the name field and its text is
  // longer still. A third fault would mean that the path was reported too.
  EXPECT_EQ(faults, 2) << text;
  EXPECT_NE(text.find("gadget 1 \"Name\": its text needs"), std::string::npos) << text;
  EXPECT_EQ(text.find("gadget 2"), std::string::npos) << text;
  EXPECT_NE(text.find("gadget 3 \"Keep\": touches the window's edge"), std::string::npos) << text;
}
