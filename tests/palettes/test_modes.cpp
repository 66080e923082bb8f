// The Modes palette through its gadgets: the draw modes the view and the tool allow, the
// colour wells (as the channel mode paints them, opening the Color Picker on the right
// channel), opacity, pressure, Preserve Transparency and the paint source for the next
// stroke or, under the Edit Objects tool, for the selected objects with one undo step; the
// clone settings; the brush well.
#include "palettes_fixture.h"

#include <algorithm>

#include "core/textutil.h"
#include "document/objectcommands.h"
#include "engine/compositor.h"
#include "engine/drawmodenames.h"
#include "palettes/brushthumbnail.h"
#include "palettes/editbrush.h"
#include "palettes/editgradient.h"
#include "tools/freehand.h"

namespace {

using namespace palettetest;

// The draw modes by name, rows 1-38, and those that need the colour channels, as the user
// reads them in the list.
const char* const kModes[] = {"Paint", "Additive", "Subtractive", "Brightness", "Contrast", "Tint", "Colorise",
                              "Negative", "Sharpen", "Smooth", "Blur", "Posterise", "Emboss", "Color Emboss", "Gray",
                              "Mosaic", "Luminance", "Multiply", "Screen", "Dodge Shadows", "Dodge MidTones",
                              "Dodge Hilights", "Burn Shadows", "Burn MidTones", "Burn Hilights", "Saturate",
                              "Desaturate", "Lighten", "Darken", "Difference", "Soft Light", "Hard Light", "Overlay",
                              "Erase", "Revert", "Smear", "SmearIn", "Behind"};
// Offered compares these as strings, so each must be spelt exactly as in kModes. They are 18 of
// the 38 modes.
const std::vector<std::string> kNeedColour = {"Tint", "Colorise", "Color Emboss", "Gray", "Luminance", "Dodge Shadows",
                                              "Dodge MidTones", "Dodge Hilights", "Burn Shadows", "Burn MidTones",
                                              "Burn Hilights", "Saturate", "Desaturate", "Soft Light", "Hard Light",
                                              "Overlay", "Erase", "Behind"};

// Keeps the order of kModes, because the tests compare the whole list in sequence. Without colour
// 20 modes remain; with colour but without smear, 36.
std::vector<std::string> Offered(bool colour, bool smear) {
  std::vector<std::string> out;
  for (const char* m : kModes) {
    const std::string s = m;
    if (!colour && std::count(kNeedColour.begin(), kNeedColour.end(), s)) continue;
    if (!smear && (s == "Smear" || s == "SmearIn")) continue;
    out.push_back(s);
  }
  return out;
}

// Rows count from 1: "Paint" is 1 and "Tint" is 6. A name not in the table gives 0, which is no
// row. The bound 38 must stay the length of kModes.
LONG RowOf(const char* name) {
  for (LONG i = 0; i < 38; ++i)
    if (std::string(kModes[i]) == name) return i + 1;
  return 0;
}

class ModesPalette : public PaletteTest {
 protected:
  // A level stroke from x = 10 to x = 30, returned as the front object. Tests that need two
  // strokes give a second y, so that they lie apart.
  ObjectNode* Stroke(double y = 10) {
    Drag({{10, y}, {30, y}});
    return Front();
  }
  QkItem* Well(LONG id) { return Gadget(Modes(), id); }
  // The default point (4, 28) is in the lower left of a well, the part of the background well that
  // the foreground well does not cover.
  LONG WellPixel(LONG id, LONG x = 4, LONG y = 28) { return QkGadgetPixelQk(Well(id), x, y); }
};

TEST_F(ModesPalette, TheModeListOffersWhatTheViewAndTheToolAllow) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* m = Modes();
  ASSERT_NE(m, nullptr);
  // The cases run in order and build on each other: the two views after Red set no tool and rely
  // on Freehand still being current. Tool 21 is chosen after another tool because the list follows
  // the one it was chosen over.
  struct Case {
    const char* what;
    std::function<void()> set;
    bool colour, smear;
  };
  const Case cases[] = {
      {"Freehand", [] { SetCurrentTool(TOOL_FREEHAND); }, true, true},
      {"Filled Rectangle", [] { SetCurrentTool(5); }, true, false},
      {"Fill", [] { SetCurrentTool(11); }, true, false},
      {"Magnifier over Freehand", [] { SetCurrentTool(TOOL_FREEHAND), SetCurrentTool(21); }, true, true},
      {"Magnifier over Filled Rectangle", [] { SetCurrentTool(5), SetCurrentTool(21); }, true, false},
      {"Magnifier alone", [] { SetCurrentTool(0), SetCurrentTool(21); }, true, false},
      {"Red view", [this] { SetCurrentTool(TOOL_FREEHAND), window->viewMode = VIEW_RED, PostChange(CHANGE_VIEW), DispatchChanges(); },
       false, true},
      {"Alpha Overlay view", [this] { window->viewMode = VIEW_ALPHA_OVERLAY, PostChange(CHANGE_VIEW), DispatchChanges(); }, false,
       true},
      {"Color Only view", [this] { window->viewMode = VIEW_COLOR_ONLY, PostChange(CHANGE_VIEW), DispatchChanges(); }, true, true},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(PopupTexts(m, MODES_MODE), Offered(c.colour, c.smear)) << c.what;
    QkItem* list = Gadget(m, MODES_MODE);
    // An item's value is its row in the full list, not its place in the popup. In Red view,
    // "Negative" is the sixth item but carries 8, as "Tint" and "Colorise" are left out before it.
    for (LONG n = 1; n <= QkPopupItemCountQk(list); ++n)
      EXPECT_EQ(QkPopupItemValueQk(list, n), RowOf(QkPopupItemTextQk(list, n))) << c.what << ": each item carries its row";
  }
  // A mode that is not offered any more gives way to Paint.
  window->viewMode = VIEW_NORMAL;
  // The view mode is written straight into the window, so the palette learns of it only when the
  // change is posted and dispatched.
  PostChange(CHANGE_VIEW);
  DispatchChanges();
  ASSERT_NE(PickValue(m, MODES_MODE, RowOf("Tint")), 0);
  EXPECT_EQ(CurrentDrawMode, RowOf("Tint"));
  // "Tint" needs the colour channels, so Red view cannot offer it. Both the global and the gadget
  // must fall back, or the next stroke would use a mode the list does not show.
  window->viewMode = VIEW_RED;
  PostChange(CHANGE_VIEW);
  DispatchChanges();
  EXPECT_EQ(CurrentDrawMode, DRAWMODE_PAINT);
  EXPECT_EQ(Value(m, MODES_MODE), DRAWMODE_PAINT);
  window->viewMode = VIEW_NORMAL;
}

TEST_F(ModesPalette, UnderEditObjectsTheListFollowsTheEditedShape) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ObjectNode* o = Stroke();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  QkPalette* m = Modes();
  EXPECT_EQ(PopupTexts(m, MODES_MODE), Offered(true, true)) << "a stroke smears";
  // The shape is changed behind the palette's back; the selection change posted below makes the
  // palette look at it again.
  ShapeOf(o)->flags |= SHAPE_FILLED;
  ShapeOf(o)->SetDrawMode(RowOf("SmearIn"));
  PostChange(CHANGE_OBJECT_SELECTION);
  DispatchChanges();
  EXPECT_EQ(PopupTexts(m, MODES_MODE), Offered(true, false)) << "a filled shape does not";
  // The fallback is written into the shape itself, not just shown in the list.
  EXPECT_EQ(ShapeOf(o)->GetDrawMode(), DRAWMODE_PAINT) << "its smear mode gave way to Paint";
  EXPECT_EQ(CurrentDrawMode, DRAWMODE_PAINT);
}

TEST_F(ModesPalette, TheWellsShowTheColoursAsTheChannelModePaintsThem) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Modes();
  // Red over blue: the foreground well, the L of the background well.
  EXPECT_EQ(WellPixel(MODES_FOREGROUND, 16, 16), 0xFF0000);
  EXPECT_EQ(WellPixel(MODES_BACKGROUND, 4, 28), 0x0000FF);
  const double green[4] = {0, 1, 0, 1};
  SetForegroundColor(green, 0);
  EXPECT_EQ(WellPixel(MODES_FOREGROUND, 16, 16), 0x00FF00) << "a colour change redraws the well";
  struct Case {
    LONG view;
    // The alpha views paint the mean of the three parts: (0, 1, 0) and (0, 0, 1) both give 1/3,
    // which is 85 of 255 or 0x55. Inverted Alpha paints the same grey. Red view finds no red in
    // either colour, so both wells are black.
    LONG fore, back;  // (0, 1, 0) and (0, 0, 1) as the channel mode paints them
  };
  const Case cases[] = {
      {VIEW_RED, 0x000000, 0x000000},   {VIEW_GREEN, 0x00FF00, 0x000000}, {VIEW_BLUE, 0x000000, 0x0000FF},
      {VIEW_ALPHA, 0x555555, 0x555555}, {VIEW_INVERTED_ALPHA, 0x555555, 0x555555},
      {VIEW_COLOR_ONLY, 0x00FF00, 0x0000FF},
  };
  for (const Case& c : cases) {
    window->viewMode = c.view;
    PostChange(CHANGE_VIEW);
    DispatchChanges();
    EXPECT_EQ(WellPixel(MODES_FOREGROUND, 16, 16), c.fore) << c.view;
    EXPECT_EQ(WellPixel(MODES_BACKGROUND, 4, 28), c.back) << c.view;
  }
  // Hovering shows the well's colour in the Coordinates palette, blank where nothing paints.
  Coordinates();
  // No change is posted here, so the readout has to take the view from the window at the moment
  // the pointer moves.
  window->viewMode = VIEW_ALPHA;
  PaletteTest::Mouse(Well(MODES_FOREGROUND), QK_MSG_MOVE, 10, 10);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), "R:");
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), "A: 33% (85)");
  window->viewMode = VIEW_NORMAL;
  PaletteTest::Mouse(Well(MODES_BACKGROUND), QK_MSG_MOVE, 4, 28);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_BLUE), "B: 100% (255)");
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), "A:");
  // The pointer leaving the well blanks the readout, so no old colour stays in the Coordinates
  // palette.
  PaletteTest::Mouse(Well(MODES_BACKGROUND), QK_MSG_LEFT, 0, 0);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_BLUE), "B:");
}

TEST_F(ModesPalette, ClickingAWellPicksItsColourOnTheChannelPainted) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Modes();
  // RGBA: the whole picker on the foreground; OK sets it.
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) {
                                  EXPECT_NE(Gadget(p, PICKER_FIELD), nullptr);
                                  EXPECT_EQ(Value(p, PICKER_RED), 100.0);
                                  // The picker's gadgets count in percent and the colours from 0
                                  // to 1, so 50 arrives as 0.5. Red is not touched and keeps its
                                  // 1.0.
                                  QkSimulateGadgetQk(p, PICKER_GREEN, 50, QK_QUAL_RELEASED);
                                },
                                PressOk});
  // The steps given to Expect must be in place before the click, since they answer the picker that
  // the click opens.
  Click(Well(MODES_FOREGROUND), 16, 16);
  EXPECT_EQ(script.shownCount, 1);
  EXPECT_EQ(ForegroundColor.red, 1.0);
  EXPECT_EQ(ForegroundColor.green, 0.5);
  // The background well's top right corner is the foreground well's.
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) { EXPECT_EQ(Value(p, PICKER_GREEN), 50.0) << "the foreground"; }, PressCancel});
  Click(Well(MODES_BACKGROUND), 25, 5);
  EXPECT_EQ(script.shownCount, 1);
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) {
                                  EXPECT_EQ(Value(p, PICKER_BLUE), 100.0) << "the background";
                                  QkSimulateGadgetQk(p, PICKER_RED, 20, QK_QUAL_RELEASED);
                                },
                                PressOk});
  Click(Well(MODES_BACKGROUND), 4, 28);
  // Red came from the picker as 20 percent; blue was left alone and must survive the edit.
  EXPECT_EQ(BackgroundColor.red, 0.2);
  EXPECT_EQ(BackgroundColor.blue, 1.0);
  // Alpha view: the Alpha channel, the well's grey as its value; the answer becomes a grey.
  window->viewMode = VIEW_ALPHA;
  // The mean of 0.9, 0.0 and 0.3 is 0.4, which the picker shows as 40. It is compared with a
  // tolerance, as the division need not come out exact.
  const double red[4] = {0.9, 0.0, 0.3, 1};
  SetForegroundColor(red, 0);
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) {
                                  // In a channel view the picker opens without the field that the
                                  // full one has.
                                  EXPECT_EQ(Gadget(p, PICKER_FIELD), nullptr);
                                  EXPECT_NEAR(Value(p, PICKER_ALPHA), 40.0, 1e-9);
                                  QkSimulateGadgetQk(p, PICKER_ALPHA, 60, QK_QUAL_RELEASED);
                                },
                                PressOk});
  Click(Well(MODES_FOREGROUND), 16, 16);
  // All three parts take the value 0.6. The old red tint is gone: a grey has no room for it.
  EXPECT_EQ(ForegroundColor.red, 0.6);
  EXPECT_EQ(ForegroundColor.green, 0.6);
  EXPECT_EQ(ForegroundColor.blue, 0.6);
  // Inverted Alpha shows 1 - grey; Red edits only red.
  window->viewMode = VIEW_INVERTED_ALPHA;
  // The grey is now 0.6, so the inverted value is 1 - 0.6 = 0.4, shown as 40. Cancel leaves the
  // colour at 0.6 for the Red step that follows.
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) { EXPECT_NEAR(Value(p, PICKER_INVERTED_ALPHA), 40.0, 1e-9); }, PressCancel});
  Click(Well(MODES_FOREGROUND), 16, 16);
  window->viewMode = VIEW_RED;
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) { QkSimulateGadgetQk(p, PICKER_RED, 10, QK_QUAL_RELEASED); }, PressOk});
  Click(Well(MODES_FOREGROUND), 16, 16);
  EXPECT_EQ(ForegroundColor.red, 0.1);
  EXPECT_EQ(ForegroundColor.green, 0.6);
  window->viewMode = VIEW_NORMAL;
}

TEST_F(ModesPalette, TheSourceShowsTheGadgetsItNeeds) {
  QkPalette* m = Modes();
  // One row for each source: which gadgets are shown while it is picked. Whether they can be used
  // is a separate matter, tested against the document.
  struct Case {
    LONG source;
    bool edit, document, lock, frame, set;
  };
  const Case cases[] = {
      {PAINT_SOLID, false, false, false, false, false},   {PAINT_GRADIENT, true, false, false, false, false},
      {PAINT_RUBTHROUGH, false, true, true, true, false}, {PAINT_CLONE, false, false, true, true, true},
      {PAINT_CLONE_ALIGNED, false, false, true, true, true},
  };
  // The first pass has no document: the gadgets still come and go with the source but are
  // disabled. The second opens a canvas and expects the same gadgets, now enabled.
  for (int withDocument = 0; withDocument < 2; ++withDocument) {
    if (withDocument) OpenCanvas(TOOL_FREEHAND);
    for (const Case& c : cases) {
      ASSERT_NE(PickValue(m, MODES_SOURCE, c.source), 0);
      EXPECT_EQ(PaintSource, c.source);
      EXPECT_EQ(Shown(m, MODES_EDIT_GRADIENT), c.edit) << c.source;
      EXPECT_EQ(Shown(m, MODES_DOCUMENT), c.document) << c.source;
      EXPECT_EQ(Shown(m, MODES_LOCK), c.lock) << c.source;
      EXPECT_EQ(Shown(m, MODES_FRAME), c.frame) << c.source;
      EXPECT_EQ(Shown(m, MODES_SET_CLONE), c.set) << c.source;
      // Hidden gadgets are asked too, as being enabled depends on the document alone and not on
      // the source picked.
      for (LONG id : {MODES_DOCUMENT, MODES_SET_CLONE, MODES_LOCK, MODES_FRAME})
        EXPECT_EQ(Enabled(m, id), withDocument == 1) << id << " needs a current document";
    }
  }
  // With a document the first listed one becomes the source, at its time.
  EXPECT_EQ(CurrentCloneSettings.sourceDocument, CurrentDocument);
  PickValue(m, MODES_SOURCE, PAINT_GRADIENT);
  // The button is shown for the gradient source only, so that source is picked first.
  QkSimulateClickQk(m, MODES_EDIT_GRADIENT);
  QkRunPendingQk(100);
  QkPalette* edit = FindPaletteQk(PALETTE_EDIT_GRADIENT);
  EXPECT_NE(edit, nullptr);
  if (edit) ClosePaletteQk(edit);
}

TEST_F(ModesPalette, WhatThePalettePicksReachesTheNextStroke) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Taken before anything is painted: the blend expected at the end is worked out over this
  // colour.
  const Px bg = At(Frame(), 0, 0);
  QkPalette* m = Modes();
  {
    // The log has a block of its own, so that the changes made after the drag are not looked at
    // here.
    ChangeLog log;
    // A slider drag: the value follows at once, the change is told when it is let go.
    Change(m, MODES_OPACITY, 80, QK_QUAL_PRESSED);
    Change(m, MODES_OPACITY, 60, QK_QUAL_DRAGGING);
    EXPECT_EQ(PaintOpacity, 0.6);
    EXPECT_TRUE(log.flags.empty());
    Change(m, MODES_OPACITY, 50, QK_QUAL_RELEASED);
    EXPECT_EQ(log.flags, std::vector<ULONG>{CHANGE_OPACITY});
  }
  Change(m, MODES_PRESSURE, 40);
  EXPECT_EQ(DrawModeStrength, 0.4);
  Change(m, MODES_PRESERVE_TRANSPARENCY, 1);
  EXPECT_EQ(PreserveTransparency, 1);
  // Set back, so that the stroke painted below is not limited by it.
  Change(m, MODES_PRESERVE_TRANSPARENCY, 0);
  ASSERT_NE(PickValue(m, MODES_MODE, RowOf("Additive")), 0);
  EXPECT_EQ(CurrentDrawMode, RowOf("Additive"));
  EXPECT_TRUE(Enabled(m, MODES_PRESSURE)) << "Additive takes a strength";
  ASSERT_NE(PickValue(m, MODES_MODE, RowOf("Paint")), 0);
  EXPECT_FALSE(Enabled(m, MODES_PRESSURE)) << "Paint takes none";
  // A colour from the picker through the well; the stroke paints it at half opacity.
  Expect(PALETTE_COLOR_PICKER, {[](QkPalette* p) {
                                  QkSimulateGadgetQk(p, PICKER_RED, 0, QK_QUAL_RELEASED);
                                  QkSimulateGadgetQk(p, PICKER_GREEN, 100, QK_QUAL_RELEASED);
                                },
                                PressOk});
  Click(Gadget(m, MODES_FOREGROUND), 16, 16);
  Drag({{10, 10}, {30, 10}});
  // (20, 10) is the middle of the stroke. Green at opacity 0.5 gives half green and half the
  // colour that was there.
  EXPECT_EQ(At(Frame(), 20, 10), Over(bg, 0, 1, 0, 0.5));
  Shape* s = ShapeOf(Front());
  EXPECT_EQ(s->opacity, 0.5);
  // The strength is stored in the shape even though Paint makes no use of it.
  EXPECT_EQ(s->drawModePressure, 0.4);
  EXPECT_EQ(s->GetDrawMode(), DRAWMODE_PAINT);
  EXPECT_EQ(s->foreColor[1], 1.0);
}

TEST_F(ModesPalette, UnderEditObjectsEachEditIsOneUndoStepOfTheObjectsItChanges) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ObjectNode* a = Stroke(10);
  ObjectNode* b = Stroke(20);
  // Both strokes must be selected before the tool changes, as the edits below are expected to
  // reach the two of them.
  SelectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  QkPalette* m = Modes();
  auto undoCount = [] { return CountListQk(&CurrentDocument->undoList); };
  // The lambda that fills this captures nothing, so the vector is static. It is cleared first
  // because a static keeps its contents if the test is run again.
  static std::vector<Channel*> shown;
  shown.clear();
  EngineServices.ShowTimelineChannels = [](Channel* const* c, LONG n) { shown.insert(shown.end(), c, c + n); };
  // The strokes may have left steps of their own, so the counts below are relative: 1 for opacity,
  // 2 with pressure, 3 with the draw mode, 5 after Preserve Transparency and the source.
  const LONG steps = undoCount();
  {
    ChangeLog log;
    Change(m, MODES_OPACITY, 70, QK_QUAL_PRESSED);
    Change(m, MODES_OPACITY, 40, QK_QUAL_DRAGGING);
    Change(m, MODES_OPACITY, 30, QK_QUAL_RELEASED);
    // Press, drag and release make up one step, so a single undo takes back the whole movement of
    // the slider.
    EXPECT_EQ(undoCount(), steps + 1);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Opacity Change");
    std::vector<ULONG> told;
    // The document state bit is masked out so that the sequence holds only the changes this test
    // is about. What remains is three pairs, and only the last ends in 0x2000 instead of 0x4000.
    for (ULONG f : log.flags) told.push_back(f & ~(ULONG)CHANGE_DOCUMENT_STATE);
    EXPECT_EQ(told, (std::vector<ULONG>{0x1000, 0x4000, 0x1000, 0x4000, 0x1000, 0x2000}));
  }
  EXPECT_EQ(ShapeOf(a)->opacity, 0.3);
  EXPECT_EQ(ShapeOf(b)->opacity, 0.3);
  EXPECT_EQ(PaintOpacity, 1.0) << "the global stays";
  ASSERT_FALSE(shown.empty());
  // The channel told first belongs to b, the stroke painted last and so the one in front.
  EXPECT_EQ(shown.front(), &ShapeOf(b)->opacityChannel);
  // A change without a press (a key, a click on the track) is a step of its own too.
  Change(m, MODES_PRESSURE, 20, QK_QUAL_RELEASED);
  EXPECT_EQ(undoCount(), steps + 2);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "DrawMode Change");
  EXPECT_EQ(ShapeOf(a)->drawModePressure, 0.2);
  // The draw mode changes where it differs; a pick that changes nothing records nothing.
  ShapeOf(a)->SetDrawMode(RowOf("Screen"));
  // The first stroke already has Screen, so this pick changes only the second, and that alone is
  // worth one step.
  ASSERT_NE(PickValue(m, MODES_MODE, RowOf("Screen")), 0);
  EXPECT_EQ(undoCount(), steps + 3);
  EXPECT_EQ(ShapeOf(b)->GetDrawMode(), RowOf("Screen"));
  // As with the opacity, the mode for the next stroke is not touched while objects are being
  // edited.
  EXPECT_EQ(CurrentDrawMode, DRAWMODE_PAINT);
  // Now both strokes have Screen, so the same choice again finds nothing to change and the count
  // stays.
  Change(m, MODES_MODE, RowOf("Screen"));
  EXPECT_EQ(undoCount(), steps + 3);
  // Preserve Transparency and the source, each with its own step.
  Change(m, MODES_PRESERVE_TRANSPARENCY, 1);
  EXPECT_TRUE(ShapeOf(a)->flags & SHAPE_PRESERVE_TRANSPARENCY);
  EXPECT_TRUE(ShapeOf(b)->flags & SHAPE_PRESERVE_TRANSPARENCY);
  EXPECT_EQ(PreserveTransparency, 0);
  ASSERT_NE(PickValue(m, MODES_SOURCE, PAINT_GRADIENT), 0);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Color Source Change");
  EXPECT_EQ(ShapeOf(a)->paintSource, PAINT_GRADIENT);
  // Picking the gradient source also gives the object a gradient, so there is something for the
  // edit button to open.
  EXPECT_NE(ShapeOf(b)->gradient, nullptr);
  // The global source stays solid while the gadgets follow the object, so the palette and the
  // global differ here on purpose.
  EXPECT_EQ(PaintSource, PAINT_SOLID);
  EXPECT_TRUE(Shown(m, MODES_EDIT_GRADIENT)) << "the palette shows the object's source";
  EXPECT_EQ(undoCount(), steps + 5);
  // Undo takes the source back off both.
  UndoLastStep();
  EXPECT_EQ(ShapeOf(FindObjectById(ObjectId(a)))->paintSource, PAINT_SOLID);
  EXPECT_EQ(ShapeOf(FindObjectById(ObjectId(b)))->paintSource, PAINT_SOLID);
}

TEST_F(ModesPalette, TheCloneSettingsFollowTheLockTheFrameAndTheDocument) {
  // With frames as the unit, the Frame text is a plain number such as "5". The unit is a global
  // and is set back at the end.
  TimeUnits = TIME_UNITS_FRAMES;
  Document* d = OpenCanvas(TOOL_FREEHAND);
  ASSERT_NE(d, nullptr);
  QkPalette* m = Modes();
  ASSERT_NE(PickValue(m, MODES_SOURCE, PAINT_CLONE), 0);
  CloneRecord* r = &CurrentCloneSettings;
  EXPECT_EQ(r->sourceDocument, d);
  // The Frame text: typed, it is the source frame.
  d->currentTime = 2;
  QkSimulateTypingQk(m, MODES_FRAME, "5");
  QkRunPendingQk(100);
  EXPECT_EQ(r->sourceTime, 5.0);
  // GetGadgetTextQk takes only a gadget id and reads from the current palette, so the palette is
  // made current before each reading.
  SetCurrentPaletteObjQk(m);
  EXPECT_STREQ(GetGadgetTextQk(MODES_FRAME), "5");
  // Locked, the frame follows the time once painting took a start time.
  Change(m, MODES_LOCK, 1);
  EXPECT_TRUE(r->flags & CLONE_FOLLOWS_TIME);
  // Locking notes the current time, 2, as the point from which later movement is counted.
  EXPECT_EQ(r->anchorTime, 2.0);
  r->flags |= CLONE_ANCHOR_TIMED;  // as the first dab takes it
  d->currentTime = 4;
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  SetCurrentPaletteObjQk(m);
  EXPECT_STREQ(GetGadgetTextQk(MODES_FRAME), "7") << "5 + (4 - 2)";
  // Unlocking keeps the frame the user saw.
  Change(m, MODES_LOCK, 0);
  // The frame shown, 5 + (4 - 2) = 7, is written into the settings before the lock goes. Otherwise
  // the text would jump back to 5. Both flags are cleared, so the next lock starts afresh.
  EXPECT_EQ(r->sourceTime, 7.0);
  EXPECT_FALSE(r->flags & (CLONE_FOLLOWS_TIME | CLONE_ANCHOR_TIMED));
  SetCurrentPaletteObjQk(m);
  EXPECT_STREQ(GetGadgetTextQk(MODES_FRAME), "7");
  // Locking and unlocking before painting took a start time moves nothing.
  Change(m, MODES_LOCK, 1);
  // The lock was set at time 4 and the time is now 6. Were the shift counted, unlocking would give
  // 7 + 2 = 9, but without CLONE_ANCHOR_TIMED the frame stays 7.
  d->currentTime = 6;
  Change(m, MODES_LOCK, 0);
  EXPECT_EQ(r->sourceTime, 7.0);
  // Past the source's last frame (9) the text is the placeholder.
  QkSimulateTypingQk(m, MODES_FRAME, "400");
  QkRunPendingQk(100);
  // The number typed is kept as it is; only its display gives way to the placeholder.
  EXPECT_EQ(r->sourceTime, 400.0);
  SetCurrentPaletteObjQk(m);
  EXPECT_STREQ(GetGadgetTextQk(MODES_FRAME), "-");
  // RubThrough from another open document.
  Document* other = velmotest::MakeDocument("plate", 1.0, 0, 64, 48);
  ASSERT_NE(other, nullptr);
  other->flags &= ~DOC_FROM_SETTINGS;
  other->currentTime = 3;
  // The canvas is made current again, so that the source picked next is a document other than the
  // one painted on.
  CurrentDocument = d;
  ASSERT_NE(PickValue(m, MODES_SOURCE, PAINT_RUBTHROUGH), 0);
  EXPECT_EQ(PopupTexts(m, MODES_DOCUMENT), (std::vector<std::string>{"shot", "plate"}));
  // Popup items count from 1, so 2 is "plate", the second in the list checked above.
  QkSimulatePopupQk(m, MODES_DOCUMENT, 2);
  QkRunPendingQk(100);
  EXPECT_EQ(r->sourceDocument, other);
  // The source time is taken from the chosen document's own current time and replaces the 400
  // typed before.
  EXPECT_EQ(r->sourceTime, 3.0);
  TimeUnits = TIME_UNITS_TIMECODE;
}

TEST_F(ModesPalette, SetArmsTheClonePickAndTheClickEndsIt) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  QkPalette* m = Modes();
  // The Set gadget is shown only for the two clone sources, so one of them has to be picked first.
  ASSERT_NE(PickValue(m, MODES_SOURCE, PAINT_CLONE), 0);
  QkSimulateClickQk(m, MODES_SET_CLONE);
  QkRunPendingQk(100);
  // Arming sets two globals, and the end of the pick must clear both: the mode that makes the next
  // canvas click a pick, and the hold on window activation.
  EXPECT_EQ(ClonePickMode, 1);
  EXPECT_EQ(DocumentWindowActivationSuppressed, 1);
  // Counted before the click, since a click with the Freehand tool would otherwise be expected to
  // add an object.
  const LONG objects = CountListQk(&d->objects);
  // Mouse exists for gadgets and for the canvas, and the qualifier chooses the canvas one. The
  // pick is checked after both press and release have been sent.
  tooltest::ToolTest::Mouse(QK_MSG_PRESS, 12, 9);
  tooltest::ToolTest::Mouse(QK_MSG_RELEASE, 12, 9);
  EXPECT_EQ(CountListQk(&d->objects), objects) << "the click picks, it paints nothing";
  EXPECT_EQ(ClonePickMode, 0);
  EXPECT_EQ(DocumentWindowActivationSuppressed, 0);
  EXPECT_EQ(CurrentCloneSettings.sourceX, 12.0);
  EXPECT_EQ(CurrentCloneSettings.sourceY, 9.0);
  EXPECT_EQ(Value(m, MODES_SET_CLONE), 0.0) << "the toggle is released";
}

TEST_F(ModesPalette, TheBrushWellShowsTheEditedBrushAndADoubleClickEditsIt) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* m = Modes();
  QkItem* well = Gadget(m, MODES_BRUSH);
  // The hard brush, centred: black where it covers fully, the palette's background around.
  const LONG mw = brush->maskWidth, mh = brush->maskHeight, ox = (32 - mw) / 2, oy = (32 - mh) / 2;
  const LONG back = (LONG)GetEnvironmentQk()->colorTable[13];
  LONG wrong = 0;
  for (LONG y = 0; y < 32; ++y)
    for (LONG x = 0; x < 32; ++x) {
      const bool inside = x >= ox && x < ox + mw && y >= oy && y < oy + mh;
      const UBYTE cover = inside ? brush->sourceMask[(size_t)(y - oy) * mw + (x - ox)] : 0;
      // Partly covered pixels are a blend of black and background and are left out; only full and
      // empty cover have a colour known beforehand.
      if (cover != 0 && cover != 255) continue;
      // Mismatches are added up and checked once, so a wrong drawing gives one failure instead of
      // up to 1024.
      wrong += QkGadgetPixelQk(well, x, y) != (cover ? 0 : back);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(QkGadgetPixelQk(well, 16, 16), 0x000000);
  EXPECT_EQ(QkGadgetPixelQk(well, 0, 0), back);
  // A brush larger than the well is shown reduced, marked with its factor in red.
  auto marked = [well] {
    // Counts the reddish pixels in the top right 16 x 12 of the well. Limits are used instead of
    // one exact red, so that softened edges of the figures count as well.
    LONG red = 0;
    for (LONG y = 0; y < 12; ++y)
      for (LONG x = 16; x < 32; ++x) {
        const LONG p = QkGadgetPixelQk(well, x, y);
        red += ((p >> 16) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70;
      }
    return red;
  };
  EXPECT_EQ(marked(), 0);
  Brush* big = CreateBrush(BRUSH_ELLIPTICAL, 200, 1.0);
  ASSERT_NE(big, nullptr);
  CurrentBrush = big;
  PostChange(CHANGE_BRUSH);
  DispatchChanges();
  EXPECT_GT(marked(), 5) << "x7 in the corner";
  // The global goes back to the fixture's brush before the big one is freed, so that the redraw
  // below does not reach freed memory.
  CurrentBrush = brush;
  FreeBrush(big);
  PostChange(CHANGE_BRUSH);
  DispatchChanges();
  EXPECT_EQ(marked(), 0);
  // A single click must open nothing; only the click with the double qualifier brings up the brush
  // editor.
  Click(well, 10, 10);
  EXPECT_EQ(FindPaletteQk(PALETTE_EDIT_BRUSH), nullptr);
  Click(well, 10, 10, QK_QUAL_DOUBLE);
  QkPalette* edit = FindPaletteQk(PALETTE_EDIT_BRUSH);
  EXPECT_NE(edit, nullptr);
  if (edit) ClosePaletteQk(edit);
}

TEST_F(ModesPalette, BrushThumbnailsAreReducedToFitTheirCell) {
  QkNativeBitmap* cell = AllocNativeBitmapQk(32, 32, 32);
  ASSERT_NE(cell, nullptr);
  // Native bitmaps keep blue in byte 0, then green and red. The result is put together as
  // 0xRRGGBB, so it compares with ordinary colour numbers.
  auto pixel = [cell](LONG x, LONG y) {
    const UBYTE* p = cell->base + (size_t)y * cell->rowBytes + (size_t)x * 4;
    return (ULONG)((p[2] << 16) | (p[1] << 8) | p[0]);
  };
  // The sizes lie on both sides of the cell's edge. For a mask as wide as the diameter, 16 and 32
  // are drawn whole, 33 is halved, 100 is reduced by 4 and 200 by 7.
  for (LONG diameter : {16, 32, 33, 100, 200}) {
    Brush* b = CreateBrush(BRUSH_RECTANGULAR, diameter, 1.0);
    ASSERT_NE(b, nullptr);
    // Without antialiasing no partial cover softens the mask. The brush is built again because
    // changing the flag alone does not change a mask already made.
    b->flags &= ~BRUSH_ANTIALIAS;
    BuildBrush(b, 0);
    // Division rounded up: the factor goes by the longer side, so that the whole mask fits into 32
    // pixels.
    const LONG expected = (std::max(b->maskWidth, b->maskHeight) + 31) / 32;
    EXPECT_EQ(DrawBrushThumbnail(cell, b, 0, 0, 0xC0C0C0), expected) << diameter;
    EXPECT_EQ(pixel(16, 16), 0x000000u) << "full coverage is black";
    // The corner shows background only if the mask leaves a margin around itself. A 32 pixel mask
    // fills the cell to its edge.
    if (expected == 1 && b->maskWidth < 30) { EXPECT_EQ(pixel(0, 0), 0xC0C0C0u); }
    FreeBrush(b);
  }
  // The Part's own case: a mask 200 pixels wide is shown at a seventh.
  EXPECT_EQ((200 + 31) / 32, 7);
  // Framed: a white border; a drop target: white corner marks two pixels long.
  Brush* small = CreateBrush(BRUSH_ELLIPTICAL, 8, 1.0);
  ASSERT_NE(small, nullptr);
  FreeBrushMask(small);  // a brush not built yet is built for the drawing and freed again
  DrawBrushThumbnail(cell, small, 1, 0, 0x808080);
  EXPECT_EQ(small->sourceMask, nullptr);
  // The start, middle and end of the top, left and right edges; the frame must be unbroken, unlike
  // the corner marks tested next.
  for (LONG k : {0, 15, 31}) {
    EXPECT_EQ(pixel(k, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(0, k), 0xFFFFFFu);
    EXPECT_EQ(pixel(31, k), 0xFFFFFFu);
  }
  EXPECT_NE(pixel(16, 16), 0x808080u) << "the brush was drawn";
  // The same cell is used again, so the drawing has to paint over the old frame: (15, 0) was white
  // a moment ago and must now be background.
  DrawBrushThumbnail(cell, small, 0, 1, 0x808080);
  EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pixel(1, 0), 0xFFFFFFu);
  EXPECT_EQ(pixel(0, 1), 0xFFFFFFu);
  // The first pixel past the mark: its arms cover 0 and 1 and stop there.
  EXPECT_EQ(pixel(2, 0), 0x808080u);
  EXPECT_EQ(pixel(30, 31), 0xFFFFFFu);
  EXPECT_EQ(pixel(15, 0), 0x808080u);
  FreeBrush(small);
  FreeNativeBitmapQk(cell);
}

TEST_F(ModesPalette, ThePaletteWaitsOutPlaybackAndFollowsTheWindowMenu) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Cleared first, so that the palette's bit 0x100 can only have been set by opening it.
  PaletteVisibility = 0;
  QkPalette* m = Modes();
  EXPECT_EQ(PaletteVisibility & 0x100u, 0x100u);
  EXPECT_STREQ(QkPaletteTitleQk(m), "Modes");
  // A running frame job, with the option to update the interface during play turned off, is the
  // state in which the palette lets changes pass.
  FrameJobRunning = 1;
  OptionFlags &= ~OPT_PLAY_UPDATE_UI;
  const double green[4] = {0, 1, 0, 1};
  SetForegroundColor(green, 0);
  EXPECT_EQ(WellPixel(MODES_FOREGROUND, 16, 16), 0xFF0000) << "left alone during playback";
  FrameJobRunning = 0;
  // The palette ignored the first change, so it is posted again once the job has ended; only then
  // does the well turn green.
  PostChange(CHANGE_FOREGROUND_SET);
  DispatchChanges();
  EXPECT_EQ(WellPixel(MODES_FOREGROUND, 16, 16), 0x00FF00);
  ToggleModesPalette();
  EXPECT_EQ(FindPaletteQk(PALETTE_MODES), nullptr);
  // Closing clears the bit again, so the stored visibility agrees with what is open.
  EXPECT_EQ(PaletteVisibility & 0x100u, 0u);
  // Its listener went with it.
  SetForegroundColor(green, 0);
}

}  // namespace
