// The program's custom-gadget hooks driven through the library as a user would.
#include <gtest/gtest.h>

#include <vector>

#include "app/startup.h"
#include "app/gadgethooks.h"
#include "app/globals.h"
#include "core/stringids.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Drives the program's gadget hooks the way a user would and checks the values, pixels and events
// that result. A test opens a palette and a group, adds hooked gadgets and calls Show, which
// closes both and makes the palette current so that calls by gadget id reach it. Drag then sends
// the mouse messages and runs the loop, and the events come back through Recorder into gReported.
// That list is shared: SetUp empties it, and a test that wants the count of one drag among several
// clears it first.
struct Reported {
  LONG code;
  double number;
  ULONG qualifier;
};
// Global because Recorder is a plain function and has no way to reach the fixture.
std::vector<Reported> gReported;

// Registered with InitQk and again as the palette's callback in Show; the exact counts in the
// tests hold only while a gadget event arrives here once.
intptr_t Recorder(QkEvent* e) {
  if (e->type == QK_EV_GADGET) gReported.push_back({e->code, e->number, e->qualifier});
  return 0;
}

class GadgetHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    gReported.clear();
    QkSetDriverQk([](void*, int) {}, nullptr);
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    LibraryEnvironment = InitQk(Recorder, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(LibraryEnvironment, nullptr);
    savedUnits = TimeUnits;
  }
  void TearDown() override {
    CleanUpQk();
    QkSetDriverQk(nullptr, nullptr);
    LibraryEnvironment = nullptr;
    TimeUnits = savedUnits;
  }
  // Shows the palette being built and makes it current.
  QkPalette* Show(LONG id) {
    // Needs InitPaletteQk and InitGroupQk to have been called and the gadgets added. The group is
    // closed before the palette that holds it, and the palette is made current last, since
    // SetInfoBoxLine and its like name a gadget by id alone.
    EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
    const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&Recorder)}, {TAG_DONE, 0}};
    QkPalette* p = EndPaletteQk(id, "Hooks", end);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
    SetCurrentPaletteObjQk(p);
    return p;
  }
  // Press, optional moves, release; then the loop delivers everything.
  void Drag(QkItem* item, LONG from, std::vector<LONG> moves, ULONG qualifier = 0) {
    QkSimulateMouseQk(item, QK_MSG_PRESS, from, 5, qualifier);
    // Remembers the last position, so the release happens where the movement ended. With no moves,
    // press and release share one x, which makes a click.
    LONG at = from;
    for (LONG x : moves) {
      QkSimulateMouseQk(item, QK_MSG_MOVE, x, 5, qualifier);
      at = x;
    }
    QkSimulateMouseQk(item, QK_MSG_RELEASE, at, 5, qualifier);
    QkRunPendingQk(100);
  }
  velmotest::TempHome home;
  LONG savedUnits = 1;
};

QkItem* AddHooked(LONG id, QkHook hook, LONG width, LONG height, void* user = nullptr, LONG lines = 0) {
  // A width, height or line count of 0 turns its tag into TAG_IGNORE, which a tag reader skips,
  // leaving that size to the hook's own layout. Id 1 starts the column and any other id goes below
  // the gadget added before it, so id 1 is added first.
  TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(hook)},
                    {QK_TAG_USER_DATA, QkTagValue(user)},
                    {width ? QK_TAG_WIDTH : (uint32_t)TAG_IGNORE, (uintptr_t)width},
                    {height ? QK_TAG_HEIGHT : (uint32_t)TAG_IGNORE, (uintptr_t)height},
                    {lines ? QK_TAG_INFO_LINES : (uint32_t)TAG_IGNORE, (uintptr_t)lines},
                    {TAG_DONE, 0}};
  return AddGadgetQk(id, id == 1 ? QK_POS_FIRST : QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, tags);
}

// ---------------------------------------------------------------------------------------

TEST_F(GadgetHooks, InfoBoxRedrawsALineOnlyWhenItsTextChanged) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* box = AddHooked(1, HandleInfoBox, 240, 0, nullptr, 3);
  Show(80);
  EXPECT_EQ(box->height, 3 * AverageCharHeightQk() + 8) << "the layout message sizes the box by its lines";
  auto* r = static_cast<InfoBoxRecord*>(box->custom);
  ASSERT_NE(r, nullptr);

  // Half of the 8 extra pixels lie above the first row, which covers y from 4 to 4 + row - 1.
  const LONG row = AverageCharHeightQk(), top = 4;
  const LONG background = (LONG)LibraryEnvironment->colorTable[13];
  SetInfoBoxLine(1, 0, 0, "Frames: %d", 12);
  EXPECT_STREQ(r->text[0], "Frames: 12");
  EXPECT_EQ(r->flags[0], 0u) << "drawn, so no longer marked";
  bool inked = false;
  for (LONG x = 6; x < 120; ++x)
    for (LONG y = top; y < top + row; ++y) inked |= QkGadgetPixelQk(box, x, y) != background;
  EXPECT_TRUE(inked) << "the text is on the first row";

  // Paint over the row; the same text again must leave it alone.
  QkDrawInfo* info = DrawBeginQk(box);
  // Red works as a marker: x 200 lies right of the short text, so a redraw of the line would turn
  // that pixel back to the background.
  SetPenQk(info, QK_PEN_RGB | 0xFF0000);
  FillRectQk(info, 6, top, 200, row);
  DrawEndQk(info);
  SetInfoBoxLine(1, 0, 0x80, "Frames: %d", 12);
  EXPECT_EQ(QkGadgetPixelQk(box, 200, top + 1), 0xFF0000);
  EXPECT_EQ(r->flags[0], 0x80u) << "the flags are the given ones, without the changed mark";
  SetInfoBoxLine(1, 0, 0, "Frames: %d", 13);
  EXPECT_EQ(QkGadgetPixelQk(box, 200, top + 1), background) << "a new text clears and redraws the line";

  SetInfoBoxLine(1, 0, 0, nullptr);
  EXPECT_EQ(r->text[0], nullptr);
  // Line numbers outside the array and an unknown gadget id must store nothing, which the loop
  // over every text slot confirms.
  SetInfoBoxLine(1, 40, 0, "out of range");
  SetInfoBoxLine(1, -1, 0, "out of range");
  SetInfoBoxLine(9, 0, 0, "no such gadget");
  for (char* t : r->text) EXPECT_EQ(t, nullptr);
}

TEST_F(GadgetHooks, InfoBoxLinesBesideTheirLabelShareTheRow) {
  InitPaletteQk();
  InitGroupQk();
  // Column 1 after 10 characters, column 2 after 10 more.
  QkItem* box = AddHooked(1, HandleInfoBox, 300, 0, (void*)(uintptr_t)(10 | (10 << 8)), 2);
  Show(81);
  const LONG row = AverageCharHeightQk(), top = 4, avg = AverageCharWidthQk();
  const LONG background = (LONG)LibraryEnvironment->colorTable[13];
  const LONG column1 = 10 * avg + 6;
  // Three lines fit a box of two rows, because the second carries INFO_LINE_AFTER1 and so sits
  // beside the first.
  SetInfoBoxLine(1, 0, INFO_LINE_COLUMN1 | INFO_LINE_RIGHT, "Size:");
  SetInfoBoxLine(1, 1, INFO_LINE_AFTER1, "WWWW");
  SetInfoBoxLine(1, 2, 0, "WWWW");
  // True at the first pixel that differs from the background. The scan ends 2 pixels above the
  // bottom edge so that the border does not count as ink.
  auto inkIn = [&](LONG x0, LONG x1, LONG y0) {
    for (LONG x = x0; x < x1; ++x)
      for (LONG y = y0; y < y0 + row && y < box->height - 2; ++y)
        if (QkGadgetPixelQk(box, x, y) != background) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(column1, column1 + 3 * avg, top)) << "the value sits on its label's row, from column 1";
  EXPECT_FALSE(inkIn(6, column1 / 2, top)) << "a right-aligned label leaves the left of its range empty";
  EXPECT_TRUE(inkIn(6, 6 + 3 * avg, top + row)) << "the next plain line takes the second row";
}

TEST_F(GadgetHooks, ColorSwatchStoresThePackedColourAndReportsWhenAsked) {
  InitPaletteQk();
  InitGroupQk();
  QkItem* swatch = AddHooked(1, HandleColorSwatch, 40, 40);
  QkItem* plain = AddHooked(2, HandleColorSwatch, 40, 40);
  swatch->flags |= 0x20;
  Show(82);
  auto* r = static_cast<ColorSwatchRecord*>(swatch->custom);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bevelled, 1);
  const double orange[3] = {1.0, 0.5, 0.0};
  SetColorGadgetRgb(1, orange);
  EXPECT_EQ(r->color, 0xFF8000u) << "trunc(0.5 + 255 x 0.5) = 128";
  EXPECT_EQ(QkGadgetPixelQk(swatch, 20, 20), 0xFF8000) << "the inside shows it";
  EXPECT_EQ(SendGadgetMessageQk(1, QK_MSG_VALUE_SET, 0, QK_VALUE_RGB, (intptr_t)orange), 0) << "unchanged";
  EXPECT_EQ(SendGadgetMessageQk(1, QK_MSG_VALUE_SET, 0, QK_VALUE_PACKED, 0x123456), 1);
  EXPECT_EQ(r->color, 0x123456u);
  EXPECT_EQ(SendGadgetMessageQk(1, QK_MSG_VALUE_SET, 0, QK_VALUE_RGB, 0), 1) << "no record means black";
  EXPECT_EQ(r->color, 0u);
  // 0x33 is 51; 51 / 255 = 0.2 and trunc(0.5 + 255 x 0.2) = 51, so the added half absorbs rounding
  // errors of the division.
  SetColorGadgetPacked(1, 0x336699);
  EXPECT_EQ(r->color, 0x336699u) << "bytes / 255 and back";
  SetColorGadgetPacked(7, 0xFFFFFF);  // no such gadget: nothing happens

  Drag(swatch, 5, {});
  Drag(plain, 5, {});
  ASSERT_EQ(gReported.size(), 1u) << "only the swatch with flag 0x20 reports its release";
  EXPECT_EQ(gReported[0].code, 1);
  EXPECT_EQ(gReported[0].qualifier, QK_QUAL_RELEASED);
  EXPECT_EQ(swatch->pressed, 0);
}

TEST_F(GadgetHooks, NudgeArrowsStepTheirPartner) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem range[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 1000}, {TAG_DONE, 0}};
  QkItem* number = AddGadgetQk(5, QK_POS_FIRST, 0, QK_GK_INTEGER, 0, nullptr, range);
  // The arrows name no partner: the gadget they were placed against is it.
  const TagItem arrowTags[] = {{QK_TAG_HOOK, QkTagValue(&HandleNudgeArrows)}, {QK_TAG_WIDTH, 20}, {QK_TAG_HEIGHT, 22},
                               {TAG_DONE, 0}};
  QkItem* arrows = AddGadgetQk(6, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, arrowTags);
  const TagItem realRange[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 10}, {TAG_DONE, 0}};
  QkItem* real = AddGadgetQk(7, QK_POS_BELOW, 5, QK_GK_REAL, 0, nullptr, realRange);
  // These arrows are placed below gadget 6, so placement would make that their partner; the user
  // data names gadget 7 instead.
  const TagItem realArrowTags[] = {{QK_TAG_HOOK, QkTagValue(&HandleNudgeArrows)}, {QK_TAG_USER_DATA, 7},
                                   {QK_TAG_WIDTH, 20}, {QK_TAG_HEIGHT, 22}, {TAG_DONE, 0}};
  QkItem* realArrows = AddGadgetQk(8, QK_POS_BELOW, 6, QK_GK_CUSTOM, 0, nullptr, realArrowTags);
  Show(83);
  SetGadgetStateQk(5, 150);

  // The clicks build on each other from 150. The arrows are 20 wide: x 2 and 3 step down, x 15
  // steps up. Both qualifiers together multiply, 1 + 100 x 10 = 1001, held at 1000; adding them
  // would give 111.
  struct Case {
    LONG x;
    ULONG qualifier;
    double expect;
  } clicks[] = {
      {2, QK_QUAL_X100, 50}, {2, QK_QUAL_X100, 0},  // stops at the minimum
      {15, 0, 1},            {15, QK_QUAL_X10, 11}, {3, QK_QUAL_X10, 1}, {15, QK_QUAL_X100 | QK_QUAL_X10, 1000},
  };
  for (const Case& c : clicks) {
    gReported.clear();
    Drag(arrows, c.x, {}, c.qualifier);
    EXPECT_EQ(number->value, c.expect) << "click at " << c.x;
    ASSERT_EQ(gReported.size(), 2u);
    EXPECT_EQ(gReported[0].code, 5) << "reported on the partner";
    EXPECT_EQ(gReported[0].qualifier, QK_QUAL_PRESSED);
    EXPECT_EQ(gReported[1].qualifier, QK_QUAL_RELEASED);
    EXPECT_EQ(gReported[1].number, c.expect);
  }
  EXPECT_STREQ(GetGadgetTextQk(5), "1000") << "the partner shows its new value";

  // Dragging: 0.5 per pixel for integers (truncated copy), 0.2 for reals, x10 with 0x4;
  // a release after movement does not step.
  SetGadgetStateQk(5, 100);
  gReported.clear();
  // From 100, 5 pixels right give 102.5, then 3 back give 101. With the press and the release that
  // makes four reports.
  Drag(arrows, 10, {15, 12});
  EXPECT_EQ(number->value, 101.0);
  EXPECT_EQ(number->intValue, 101);
  ASSERT_EQ(gReported.size(), 4u);
  EXPECT_EQ(gReported[1].qualifier, QK_QUAL_DRAGGING);
  EXPECT_EQ(gReported[1].number, 102.5);
  Drag(arrows, 10, {14}, QK_QUAL_X10);
  EXPECT_EQ(number->value, 121.0);
  Drag(realArrows, 10, {20});
  EXPECT_DOUBLE_EQ(real->value, 2.0);
  Drag(realArrows, 10, {200});
  EXPECT_DOUBLE_EQ(real->value, 10.0) << "clamped to the real maximum";
}

TEST_F(GadgetHooks, NudgeArrowsTakeAWidthFromTheCharacterHeightWhenGivenNone) {
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(5, QK_POS_FIRST, 0, QK_GK_INTEGER, 0, nullptr, nullptr);
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&HandleNudgeArrows)}, {TAG_DONE, 0}};
  QkItem* arrows = AddGadgetQk(6, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, tags);
  Show(84);
  // Rounds a third of the height up to an even number: height 16 gives 16 / 3 = 5, then (5 + 1) /
  // 2 x 2 = 6; height 13 gives 4 and stays 4.
  EXPECT_EQ(arrows->width, (AverageCharHeightQk() / 3 + 1) / 2 * 2);
}

TEST_F(GadgetHooks, ValueDragBoxAddsTheMovementWithinItsBounds) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&HandleValueDragBox)}, {QK_TAG_WIDTH, 80}, {QK_TAG_HEIGHT, 22},
                          {QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 20}, {TAG_DONE, 0}};
  QkItem* box = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, "X: ", tags);
  Show(85);
  Drag(box, 10, {15, 18});
  EXPECT_EQ(box->value, 8.0);
  ASSERT_EQ(gReported.size(), 4u);
  EXPECT_EQ(gReported[0].qualifier, QK_QUAL_PRESSED);
  EXPECT_EQ(gReported[1].qualifier, QK_QUAL_DRAGGING);
  EXPECT_EQ(gReported[3].qualifier, QK_QUAL_RELEASED);
  Drag(box, 10, {100});
  EXPECT_EQ(box->value, 20.0) << "clamped to the maximum";
  gReported.clear();
  Drag(box, 10, {});  // a click: the numerical input dialog, cancelled
  EXPECT_EQ(box->value, 20.0);
  ASSERT_EQ(gReported.size(), 2u);
  EXPECT_EQ(gReported[1].qualifier, QK_QUAL_RELEASED);
}

class TimeRange : public GadgetHooks {
 protected:
  // A bar over count frames with the range start..end.
  QkItem* Build(LONG count, LONG start, LONG end, double largest) {
    TimeUnits = 2;  // frames: short labels
    InitPaletteQk();
    InitGroupQk();
    // The bar is given the address of rate, a fixture member that outlives the palette.
    QkItem* bar = AddHooked(1, HandleTimeRangeBar, 400, 30, &rate);
    Show(86);
    // The value tag holds the address of Build's own parameter, so the number has to be taken over
    // before Build returns. The tests that pass 0 see no limit on the length.
    const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)start}, {QK_TAG_MAXIMUM, (uintptr_t)end},
                            {QK_TAG_VALUE, QkTagValue(&largest)}, {QK_TAG_LIST_COUNT, (uintptr_t)count}, {TAG_DONE, 0}};
    ModifyItemQk(1, tags);
    SendGadgetMessageQk(1, QK_MSG_RESIZE, 0, 0, 0);
    return bar;
  }
  // The gadget x of frame f: p(f) = 9 + W f / L in the handle bitmap, drawn at half the
  // label width - 9.
  LONG XOf(QkItem* bar, LONG frame) {
    // Needs a bar with more than one frame, since count - 1 is the divisor. The two 9s cancel:
    // with width 400, halfLabel 20 and 101 frames, frame 50 lies at 360 x 50 / 100 + 20 = 200. The
    // division truncates to whole pixels.
    auto* r = static_cast<TimeRangeRecord*>(bar->custom);
    LONG last = bar->count - 1, w = bar->width - 2 * r->halfLabel;
    return 9 + w * frame / last + r->halfLabel - 9;
  }
  double rate = 25.0;
};

TEST_F(TimeRange, StartHandleDraggedPastTheEndStopsThere) {
  QkItem* bar = Build(101, 10, 20, 0);
  Drag(bar, XOf(bar, 10), {XOf(bar, 30), XOf(bar, 50)});
  EXPECT_EQ(bar->min, 20);
  EXPECT_EQ(bar->max, 20);
  ASSERT_FALSE(gReported.empty());
  EXPECT_EQ(gReported.back().qualifier, QK_QUAL_RELEASED);
  // The bar reports no press, unlike the arrows and the drag box: its first event is a drag.
  EXPECT_EQ(gReported.front().qualifier, QK_QUAL_DRAGGING);
}

TEST_F(TimeRange, EndHandleStopsAtTheLargestLength) {
  QkItem* bar = Build(301, 0, 50, 100);
  // Both ends count as part of the range, so 0 to 99 is 100 frames.
  Drag(bar, XOf(bar, 50) + 1, {XOf(bar, 250)});
  EXPECT_EQ(bar->min, 0);
  EXPECT_EQ(bar->max, 99) << "start + 100 - 1";
}

TEST_F(TimeRange, MovingTheRangeKeepsItsLengthInsideTheFrames) {
  QkItem* bar = Build(101, 40, 60, 0);
  // Frame 50 lies midway between the handles, so the press takes hold of the whole range. 20
  // frames of movement aim at 60; the bounds 58 to 61 allow for the whole pixels XOf returns.
  Drag(bar, XOf(bar, 50), {XOf(bar, 70)});
  EXPECT_EQ(bar->max - bar->min, 20);
  EXPECT_GE(bar->min, 58);
  EXPECT_LE(bar->min, 61);
  Drag(bar, XOf(bar, 70), {XOf(bar, 100) + 50});
  EXPECT_EQ(bar->max, 100) << "shifted back inside";
  EXPECT_EQ(bar->min, 80);
  Drag(bar, XOf(bar, 90), {XOf(bar, 0) - 50});
  EXPECT_EQ(bar->min, 0);
  EXPECT_EQ(bar->max, 20);
}

TEST_F(TimeRange, ADisabledBarIgnoresThePress) {
  QkItem* bar = Build(101, 10, 20, 0);
  const TagItem off[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
  ModifyItemQk(1, off);
  Drag(bar, XOf(bar, 10), {XOf(bar, 5)});
  EXPECT_EQ(bar->min, 10);
  EXPECT_EQ(bar->max, 20);
}

}  // namespace
