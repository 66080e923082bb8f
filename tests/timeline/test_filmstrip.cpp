// The Film Strip palette over footage of coloured bands: its thumbnail sizes and step units,
// the command that opens it, the job that draws a cell a step and the cache it keeps, what
// each cell shows (compared with the footage's frames worked out on their own), the scroll
// bar, scrubbing and clicking at the ends of the document, the edit range widened with the
// constrain key, the step menu, Show Edits rendering the objects (an effect and a rub-through
// over footage of non-square pixels too) over the thumbnails, the current frame's cell after an
// object edit, and the cells and scrubbing of an active RAM window.
#include "render/render_scene.h"
#include "core/resample.h"
#include "document/undo.h"
#include "engine/clonesource.h"
#include "engine/drawmodes.h"
#include "effects/effectop.h"
#include "effects/effects.h"
#include "effects/pluginlist.h"
#include "app/commands.h"
#include "timeline/filmstrip.h"
#include "timeline/transport.h"

using namespace rendertest;

namespace {

constexpr LONG kWidth = 320, kHeight = 240, kBands = 4;

// Frame k's band b: red and green tell the frame, blue the band.
ULONG BandColour(LONG k, LONG band) {
  UBYTE r, g, b;
  FrameColour(k, &r, &g, &b);
  return ((ULONG)r << 16) | ((ULONG)g << 8) | (ULONG)(40 + 60 * band);
}

bool Near(LONG pixel, ULONG expected, LONG tolerance = 2) {
  if (pixel < 0) return false;
  for (int shift : {0, 8, 16})
    if (std::abs((LONG)((pixel >> shift) & 0xFF) - (LONG)((expected >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

class FilmStrip : public RenderScene {
 protected:
  void SetUp() override {
    RenderScene::SetUp();
    savedFilmOptions = FilmstripOptions, savedScale = FilmstripScale, savedFrames = FilmstripFrames;
    savedZoom = FilmstripZoom, savedVisibility = PaletteVisibility;
    FilmstripOptions = FS_OPT_VERTICAL | FS_OPT_SHOW_EDITS | FS_OPT_SHOW_TIME;
    FilmstripScale = 5.0;
    FilmstripFrames = 4;
    FilmstripZoom = 1;
  }
  void TearDown() override {
    ClosePaletteByIdQk(PALETTE_FILM_STRIP_ID);
    FilmstripOptions = savedFilmOptions, FilmstripScale = savedScale, FilmstripFrames = savedFrames;
    FilmstripZoom = savedZoom, PaletteVisibility = savedVisibility;
    RenderScene::TearDown();
  }

  // Pictures of four vertical bands each, opened as a 24 fps document with a window.
  Document* Bands(LONG frames) {
    Document* d = PatternFootage(frames, kWidth, kHeight, [](LONG k, LONG x, LONG) { return BandColour(k, x * kBands / kWidth); });
    if (!d) return nullptr;
    EXPECT_EQ(OpenDocumentWindow(d), 1);
    CurrentDocument = d;
    return d;
  }

  void OpenStrip() {
    DoCommand(101, 101);
    ASSERT_NE(FindPaletteQk(PALETTE_FILM_STRIP_ID), nullptr);
    Finish();
  }
  // Delivers what is queued and lets the thumbnail job run to its end.
  void Finish() {
    QkRunPendingQk(1000);
    for (int i = 0; i < 100 && Status().jobRunning; ++i) QkStepJobsQk();
  }
  FilmStripStatus Status() {
    FilmStripStatus s{};
    GetFilmStripStatus(&s);
    return s;
  }
  QkPalette* Palette() { return FindPaletteQk(PALETTE_FILM_STRIP_ID); }
  QkItem* Cells() {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(Palette());
    QkItem* item = FindItemQk(FS_GADGET_CELLS);
    SetCurrentPaletteObjQk(saved);
    return item;
  }
  // Whether cell i shows footage frame k: the middle of every band, as the gadget holds it.
  bool CellShows(LONG i, LONG k) {
    const FilmStripStatus s = Status();
    for (LONG band = 0; band < kBands; ++band) {
      const LONG x = (2 * band + 1) * s.thumbWidth / (2 * kBands), y = i * s.cellLength + s.thumbHeight / 2;
      if (!Near(QkGadgetPixelQk(Cells(), x, y), BandColour(k, band))) return false;
    }
    return true;
  }
  // A mouse message to the strip at the middle of cell i (moved by dy pixels along it).
  void Mouse(UWORD message, LONG cell, LONG dy = 0, ULONG qualifier = 0) {
    const FilmStripStatus s = Status();
    QkSimulateMouseQk(Cells(), message, s.thumbWidth / 2, cell * s.cellLength + s.cellLength / 2 + dy, qualifier);
    QkRunPendingQk(1000);
  }
  bool MenuChecked(LONG menuItem) {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(Palette());
    QkItem* button = FindItemQk(FS_GADGET_MENU);
    SetCurrentPaletteObjQk(saved);
    return QkPopupItemCheckedQk(QkGadgetPopupMenuQk(button), menuItem) != 0;
  }
  void Choose(LONG menuItem) {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(Palette());
    QkItem* button = FindItemQk(FS_GADGET_MENU);
    SetCurrentPaletteObjQk(saved);
    ASSERT_TRUE(QkSimulatePopupQk(QkGadgetPopupMenuQk(button), button, menuItem));
    Finish();
  }

  // The document's full-size render of frame k (its frame buffer, valid until the next).
  const QkBitmap* FullRender(Document* d, LONG k) {
    d->currentTime = k, d->currentFrame = k;
    if (d->currentFrameBuffer) d->currentFrameBuffer->backgroundTime = -1;
    d->flags |= DOC_FULL_RENDER;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  }

  ULONG savedFilmOptions = 0, savedVisibility = 0;
  double savedScale = 0;
  LONG savedFrames = 0, savedZoom = 0;
};

}  // namespace

TEST(FilmStripSizes, ThumbnailsScaleFromA640WideFrame) {
  struct Case {
    LONG w, h;
    double divisor;
    LONG tw, th;
  } cases[] = {
      {320, 240, 6.666666666666667, 96, 72},   // Small
      {720, 486, 5.0, 128, 86},                // Medium
      {640, 480, 4.0251572327044025, 159, 119}, // Large
      {1920, 1080, 8.0, 80, 45},               // Mini
  };
  for (const Case& c : cases) {
    Document d{};
    d.width = c.w, d.height = c.h;
    LONG w = 0, h = 0;
    FilmStripThumbnailSize(&d, c.divisor, &w, &h);
    EXPECT_EQ(w, c.tw) << c.w << "x" << c.h << " / " << c.divisor;
    EXPECT_EQ(h, c.th) << c.w << "x" << c.h << " / " << c.divisor;
  }
  LONG w = 0, h = 0;
  FilmStripThumbnailSize(nullptr, 5.0, &w, &h);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 96);
}

TEST(FilmStripUnits, SecondsCountWholeSecondsAndDropFrameMinutes) {
  struct Case {
    double rate;
    bool seconds;
    LONG frames, units;      // units(frames)
    LONG unitsIn, framesOut;  // frames(unitsIn)
  } cases[] = {
      {25, false, 37, 37, 37, 37},     // frames mode: the identity
      {25, true, 49, 1, 2, 50},        // a unit is 25 frames, truncated
      {23.976, true, 48, 2, 3, 72},    // round(rate) frames a second
      {29.97, true, 1800, 60, 60, 1800},  // the first minute: no frames dropped yet
      {29.97, true, 3598, 120, 61, 1828}, // two frames a minute: 3598 + 2 = 3600; 61 s = 1830 - 2
      {29.97, true, 18000, 600, 601, 18012},  // ten minutes: 9 dropped pairs, the tenth kept
      {30, true, 1800, 60, 61, 1830},  // true 30: nothing dropped
      {0.4, true, 10, 0, 10, 0},       // a rate that rounds to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilmStripUnits(c.frames, c.rate, c.seconds), c.units) << c.rate << " fps, " << c.frames << " frames";
    EXPECT_EQ(FilmStripFrames(c.unitsIn, c.rate, c.seconds), c.framesOut) << c.rate << " fps, " << c.unitsIn << " units";
  }
}

TEST_F(FilmStrip, TheCommandOpensItAndTheJobDrawsACellAStepThenKeepsExactlyTheShownThumbnails) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  DoCommand(101, 101);
  ASSERT_NE(Palette(), nullptr);
  EXPECT_STREQ(QkPaletteTitleQk(Palette()), "Film Strip");
  EXPECT_TRUE(PaletteVisibility & 0x800);
  FilmStripStatus s = Status();
  EXPECT_EQ(s.cells, 4);
  EXPECT_EQ(s.thumbWidth, 128);
  EXPECT_EQ(s.thumbHeight, 96);
  EXPECT_EQ(s.cellLength, 96 + 12) << "the label band under each thumbnail";
  // One cell a step, and the job ends after the last.
  ASSERT_TRUE(Status().jobRunning);
  const LONG before = Status().cellsDrawn;
  QkStepJobsQk();
  EXPECT_EQ(Status().cellsDrawn, before + 1);
  Finish();
  s = Status();
  EXPECT_FALSE(s.jobRunning);
  EXPECT_EQ(s.cellsDrawn, 4);
  EXPECT_EQ(s.cached, 3) << "the current frame comes from the document's own frame";
  for (LONG i = 0; i < 4; ++i) EXPECT_TRUE(CellShows(i, i)) << "cell " << i;
  // The current frame's label is inset and coloured apart from the others.
  const LONG labelY = s.thumbHeight + 6;
  EXPECT_NE(QkGadgetPixelQk(Cells(), 3, labelY), QkGadgetPixelQk(Cells(), 3, s.cellLength + labelY));

  // Scrolled two steps on: frames 2-5, and the cache holds those four alone.
  QkSimulateGadgetQk(Palette(), FS_GADGET_SCROLL, 2, 0);
  Finish();
  s = Status();
  EXPECT_EQ(s.position, 2);
  EXPECT_EQ(d->filmStripFirst, 2) << "the document keeps its place";
  EXPECT_EQ(s.cached, 4) << "frames 2-5; frame 1 let go";
  for (LONG i = 0; i < 4; ++i) EXPECT_TRUE(CellShows(i, i + 2)) << "cell " << i;

  DoCommand(101, 101);
  EXPECT_EQ(Palette(), nullptr);
  EXPECT_FALSE(PaletteVisibility & 0x800);
}

TEST_F(FilmStrip, ScrollRangeGoToCurrentAndScrubbingKeepToTheDocumentsFrames) {
  Document* d = Bands(10);
  ASSERT_NE(d, nullptr);
  OpenStrip();
  EXPECT_EQ(Status().scrollRange, 10) << "ten frames, one a step";
  // The scroll bar ends where the last cell shows the last frame.
  QkSimulateGadgetQk(Palette(), FS_GADGET_SCROLL, 9, 0);
  Finish();
  EXPECT_EQ(Status().position, 6);
  EXPECT_TRUE(CellShows(3, 9));

  // Go To Current Frame centres the frame, held at both ends.
  struct Case {
    double time;
    LONG position;
  } cases[] = {{0, 0}, {1, 0}, {5, 4}, {8, 6}, {9, 6}};
  for (const Case& c : cases) {
    d->currentTime = c.time;
    d->currentFrame = (LONG)c.time;
    Choose(FS_MENU_GO_TO_CURRENT);
    EXPECT_EQ(Status().position, c.position) << "at frame " << c.time;
  }

  // Scrubbing the last cell past the end holds it on the last frame; the release goes there.
  SeekDocumentTime(2, 0);
  Finish();
  QkSimulateGadgetQk(Palette(), FS_GADGET_SCROLL, 6, 0);
  Finish();
  Mouse(QK_MSG_PRESS, 3);
  EXPECT_EQ(Status().pressedCell, 3);
  Mouse(QK_MSG_MOVE, 3, 5, QK_QUAL_DRAG);
  EXPECT_EQ(Status().position, 6);
  Mouse(QK_MSG_RELEASE, 3, 5);
  EXPECT_DOUBLE_EQ(d->currentTime, 9);
  EXPECT_EQ(d->selectedFirst, 9);
  EXPECT_EQ(d->selectedLast, 9);

  // The first cell scrubbed before the start stays on frame 0.
  QkSimulateGadgetQk(Palette(), FS_GADGET_SCROLL, 0, 0);
  Finish();
  Mouse(QK_MSG_PRESS, 0);
  Mouse(QK_MSG_MOVE, 0, -3, QK_QUAL_DRAG);
  EXPECT_EQ(Status().position, 0);
  Mouse(QK_MSG_RELEASE, 0, -3);
  EXPECT_DOUBLE_EQ(d->currentTime, 0);

  // The first cell scrubbed the whole way: it reaches the last frame, no further; after the
  // release the strip scrolls back within its range.
  Mouse(QK_MSG_PRESS, 0);
  Mouse(QK_MSG_MOVE, 0, 4, QK_QUAL_DRAG);
  EXPECT_EQ(Status().position, 4);
  EXPECT_TRUE(CellShows(0, 4)) << "the pressed cell shows the frame it scrubs to";
  Mouse(QK_MSG_MOVE, 0, 30, QK_QUAL_DRAG);
  EXPECT_EQ(Status().position, 9);
  Mouse(QK_MSG_RELEASE, 0, 30);
  EXPECT_DOUBLE_EQ(d->currentTime, 9);
  Finish();
  EXPECT_EQ(Status().position, 6);
  EXPECT_EQ(Status().pressedCell, -1);
}

TEST_F(FilmStrip, AClickGoesToTheFrameAndTheConstrainKeyWidensTheEditRange) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  OpenStrip();
  Mouse(QK_MSG_PRESS, 2);
  Mouse(QK_MSG_RELEASE, 2);
  EXPECT_DOUBLE_EQ(d->currentTime, 2);
  EXPECT_EQ(d->selectedFirst, 2);
  EXPECT_EQ(d->selectedLast, 2);
  Finish();
  // The outline stays on the range's cell after the job has redrawn the cells.
  EXPECT_EQ(QkGadgetPixelQk(Cells(), 0, 2 * Status().cellLength + 1), 0xFFFFFF);
  EXPECT_NE(QkGadgetPixelQk(Cells(), 0, Status().cellLength + 1), 0xFFFFFF);
  Mouse(QK_MSG_PRESS, 0, 0, QK_QUAL_SHIFT);
  Mouse(QK_MSG_RELEASE, 0, 0, QK_QUAL_SHIFT);
  EXPECT_DOUBLE_EQ(d->currentTime, 2) << "the time stays";
  EXPECT_EQ(d->selectedFirst, 0);
  EXPECT_EQ(d->selectedLast, 2);
  Mouse(QK_MSG_PRESS, 3, 0, QK_QUAL_SHIFT);
  Mouse(QK_MSG_RELEASE, 3, 0, QK_QUAL_SHIFT);
  EXPECT_EQ(d->selectedFirst, 0);
  EXPECT_EQ(d->selectedLast, 3);
  // The range's cells are outlined with dashes: white and black on the strip's edge, the
  // cell beyond it not.
  const FilmStripStatus s = Status();
  const LONG first = QkGadgetPixelQk(Cells(), 0, 1), dash = QkGadgetPixelQk(Cells(), 0, 5);
  EXPECT_EQ(first, 0xFFFFFF);
  EXPECT_EQ(dash, 0x000000);
  EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), 0, 3 * s.cellLength + s.thumbHeight / 2), 0xFFFFFF, 0) ||
              Near(QkGadgetPixelQk(Cells(), 0, 3 * s.cellLength + s.thumbHeight / 2), 0x000000, 0));
}

TEST_F(FilmStrip, TheStepMenuShowsEveryNthFrameInFramesOrSeconds) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  OpenStrip();
  Choose(18);  // 2 Frames
  EXPECT_EQ(FilmstripZoom, 2);
  EXPECT_EQ(Status().scrollRange, 6);
  for (LONG i = 0; i < 4; ++i) EXPECT_TRUE(CellShows(i, 2 * i)) << "cell " << i;
  EXPECT_TRUE(MenuChecked(18));
  EXPECT_FALSE(MenuChecked(17));
  // "+" takes a frame off the step.
  QkSimulateClickQk(Palette(), FS_GADGET_ZOOM_IN);
  Finish();
  EXPECT_EQ(FilmstripZoom, 1);
  // A second at 24 fps: frame 0, then nothing of these 12 frames.
  Choose(21);
  EXPECT_TRUE(FilmstripOptions & FS_OPT_SECONDS);
  EXPECT_EQ(FilmStripCellFrame(0), 0);
  EXPECT_EQ(FilmStripCellFrame(1), -1);
  EXPECT_TRUE(CellShows(0, 0));
  EXPECT_EQ(QkGadgetPixelQk(Cells(), 20, Status().cellLength + 20), (LONG)GetEnvironmentQk()->colorTable[13])
      << "an empty cell";
  Choose(17);  // back to 1 Frame
  EXPECT_FALSE(FilmstripOptions & FS_OPT_SECONDS);
  EXPECT_TRUE(CellShows(1, 1));
}

TEST_F(FilmStrip, ShowEditsRendersTheObjectsOverEachThumbnailAndGivesThemBack) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  // A broad white stroke across the picture's middle, on every frame.
  ForegroundColor = {1, 1, 1, 1};
  Brush* wide = CreateBrush(BRUSH_ELLIPTICAL, 31, 1.0);
  CurrentBrush = wide;
  ObjectNode* o = velmotest::DrawStroke({{20, 120}, {160, 120}, {300, 120}});
  CurrentBrush = brush;
  FreeBrush(wide);
  ASSERT_NE(o, nullptr);
  SeekDocumentTime(0, 0);
  OpenStrip();
  const FilmStripStatus s = Status();
  const LONG strokeY = s.thumbHeight / 2, bandY = s.thumbHeight / 6;
  for (LONG i = 1; i < 4; ++i) {
    const LONG y = i * s.cellLength;
    EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), s.thumbWidth / 2, y + strokeY), 0xFFFFFF, 8)) << "stroke on frame " << i;
    EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), s.thumbWidth / 8, y + bandY), BandColour(i, 0))) << "band on frame " << i;
  }
  // Borrowed and given back: the document's object, at the document's time.
  EXPECT_EQ(FirstInList(&d->objects), o);
  EXPECT_EQ(CurrentDocument, d);
  // Without Show Edits the footage alone.
  Choose(FS_MENU_SHOW_EDITS);
  EXPECT_FALSE(FilmstripOptions & FS_OPT_SHOW_EDITS);
  for (LONG i = 1; i < 4; ++i) {
    const LONG y = i * Status().cellLength;
    EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), s.thumbWidth * 5 / 8, y + strokeY), BandColour(i, 2))) << "frame " << i;
  }
}

TEST_F(FilmStrip, WithARamWindowActiveTheCellsShowItsFramesAndDraggingScrubsIt) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  d->ramRange.first = 2, d->ramRange.last = 9;
  Render(1);
  RamPlayerWindow* w = nullptr;
  for (RamPlayerWindow* n = RamPlayer::NextWindow(nullptr); n; n = RamPlayer::NextWindow(n)) w = n;
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->frameCount, 8);
  // Repaint the clip's frames so that they are told from the document's: frame j's band b in
  // the colour of footage frame j + 5's band 3 - b.
  auto ramColour = [](LONG j, LONG band) { return BandColour(j + 5, kBands - 1 - band); };
  for (LONG j = 0; j < w->frameCount; ++j) {
    QkNativeBitmap* b = w->frames[j]->bitmap;
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->width; ++x) {
        const ULONG c = ramColour(j, x * kBands / b->width);
        UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
        p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      }
  }
  OpenStrip();
  // The window made active, as activating it does: no document is current then.
  RamPlayerActive = w;
  CurrentDocument = nullptr;
  RamPlayer::SetTime(0);
  RefreshFilmStrip(1);
  Finish();
  auto cellShowsRam = [&](LONG i, LONG j) {
    const FilmStripStatus s = Status();
    for (LONG band = 0; band < kBands; ++band) {
      const LONG x = (2 * band + 1) * s.thumbWidth / (2 * kBands), y = i * s.cellLength + s.thumbHeight / 2;
      if (!Near(QkGadgetPixelQk(Cells(), x, y), ramColour(j, band))) return false;
    }
    return true;
  };
  EXPECT_EQ(Status().scrollRange, 8) << "the clip's frames, not the document's";
  for (LONG i = 0; i < 4; ++i) EXPECT_TRUE(cellShowsRam(i, i)) << "cell " << i;

  // Dragging the second cell scrubs the window: its time follows the frame the cell shows.
  Mouse(QK_MSG_PRESS, 1);
  Mouse(QK_MSG_MOVE, 1, 3, QK_QUAL_DRAG);
  EXPECT_EQ(Status().position, 3);
  EXPECT_DOUBLE_EQ(RamPlayer::GetTime(), 4);
  EXPECT_TRUE(cellShowsRam(1, 4)) << "the pressed cell shows the frame it scrubs to";
  Mouse(QK_MSG_MOVE, 1, 20, QK_QUAL_DRAG);
  EXPECT_DOUBLE_EQ(RamPlayer::GetTime(), 7) << "held on the clip's last frame";
  Mouse(QK_MSG_RELEASE, 1, 20);
  EXPECT_DOUBLE_EQ(RamPlayer::GetTime(), 7) << "the release goes to the frame the drag showed";
  Finish();
  EXPECT_EQ(Status().position, 4) << "scrolled back within its range";
  EXPECT_EQ(Status().pressedCell, -1);
  for (LONG i = 0; i < 4; ++i) EXPECT_TRUE(cellShowsRam(i, i + 4)) << "cell " << i;
  EXPECT_DOUBLE_EQ(d->currentTime, 0) << "the document's time stays";
  RamPlayerActive = nullptr;
  CurrentDocument = d;
}

TEST_F(FilmStrip, ShowEditsThumbnailsOfAnEffectMatchTheDocumentsFullRenderScaled) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  InstallEffectsServices();
  AddMenuQk(EFFECTS_MENU_ID, "Effec&ts", nullptr);
  NewList(&PluginList);
  PluginScanRecord record{};
  record.pluginList = &PluginList;
  record.effectsMenuId = EFFECTS_MENU_ID;
  record.nextMenuItemId = 167;
  QkFileSpec spec = MakeFileSpecQk((std::string(VELMO_TEST_PLUGINS) + "/effects").c_str());
  ScanEffectModules(spec, &record);
  FreeFileSpecQk(spec);
  PluginEntry* entry = nullptr;
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (strcmp(reinterpret_cast<PluginEntry*>(n)->name, "Color Matrix") == 0) entry = reinterpret_cast<PluginEntry*>(n);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->menuItem, nullptr);
  ApplyEffectToSelection(static_cast<PluginEntry*>(entry->menuItem->userData));
  ObjectNode* o = FirstInList(&d->objects);
  ASSERT_NE(o, nullptr);
  EffectOp* op = AsEffectOp(o->operation);
  ASSERT_NE(op, nullptr);
  Channel* brightness = nullptr;
  ForEachEffectChannel(op->instance, [&](Channel* c) {
    if (!brightness && c->name && strcmp(c->name, "Brightness") == 0) brightness = c;
  });
  ASSERT_NE(brightness, nullptr);
  // Brighter from frame to frame, so that each thumbnail has its own frame's render.
  FreeChannelKeys(brightness);
  brightness->flags &= ~CHANNEL_STATIC;
  for (auto [frame, v] : {std::pair<LONG, double>{0, 0.1}, {4, 0.5}}) {
    double value = v;
    if (Keypoint* k = SetChannelKey(brightness, frame, KEY_TAG_VALUE, &value, KEY_TAG_FLAGS, KEY_FORCE, 0)) k->kind = KEY_LINEAR;
  }
  RecomputeChannel(brightness);

  // The document's full-size renders of frames 1-3, band by band at the middle row.
  std::vector<std::vector<ULONG>> full(4);
  for (LONG k = 1; k < 4; ++k) {
    const QkBitmap* f = FullRender(d, k);
    for (LONG band = 0; band < kBands; ++band) {
      const UBYTE* p = f->base + (size_t)(kHeight / 2) * f->rowBytes + (size_t)((2 * band + 1) * kWidth / (2 * kBands)) * 4;
      full[k].push_back(((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | p[3]);
    }
    EXPECT_FALSE(Near((LONG)full[k][0], BandColour(k, 0), 8)) << "the effect changes frame " << k;
  }
  SeekDocumentTime(0, 0);
  OpenStrip();
  const FilmStripStatus s = Status();
  for (LONG i = 1; i < 4; ++i)
    for (LONG band = 0; band < kBands; ++band) {
      const LONG x = (2 * band + 1) * s.thumbWidth / (2 * kBands), y = i * s.cellLength + s.thumbHeight / 2;
      EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), x, y), full[i][band], 1))
          << "frame " << i << " band " << band << ": " << std::hex << QkGadgetPixelQk(Cells(), x, y) << " vs " << full[i][band];
    }
  EXPECT_EQ(FirstInList(&d->objects), o) << "given back";
  // The objects and undo steps (and so the instances) go before the list their entries live in.
  while (!IsListEmpty(&d->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(d->objects.lh_Head));
  ClearDocumentUndo(d);
  FreePluginList(&PluginList);
}

TEST_F(FilmStrip, ShowEditsThumbnailsOfARubThroughMatchTheDocumentsFullRenderScaled) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  // Pixels twice as wide as high: the brush's dabs are drawn for that aspect.
  d->clip->pixelAspect = 2.0;
  // A broad rub-through stroke showing frame 8 of the document's own footage on every frame.
  CurrentCloneSettings.sourceDocument = d;
  CurrentCloneSettings.sourceTime = 8;
  CurrentCloneSettings.flags = 0;
  SetPaintSource(PAINT_RUBTHROUGH);
  Brush* wide = CreateBrush(BRUSH_ELLIPTICAL, 101, 1.0);
  CurrentBrush = wide;
  ObjectNode* o = velmotest::DrawStroke({{150, 120}, {170, 120}});
  CurrentBrush = brush;
  FreeBrush(wide);
  SetPaintSource(PAINT_SOLID);
  ASSERT_NE(o, nullptr);
  OpenStrip();
  const FilmStripStatus s = Status();
  // Thumbnail pixels that differ from the full render scaled down by more than the edges'
  // antialiasing can.
  auto mismatches = [&](LONG cell, const QkBitmap* scaled, LONG* rubbed) {
    LONG bad = 0;
    *rubbed = 0;
    for (LONG y = 0; y < s.thumbHeight; ++y)
      for (LONG x = 0; x < s.thumbWidth; ++x) {
        const UBYTE* p = scaled->base + (size_t)y * scaled->rowBytes + (size_t)x * 4;
        const ULONG expected = ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | p[3];
        if (!Near(QkGadgetPixelQk(Cells(), x, cell * s.cellLength + y), expected, 24)) ++bad;
        if (Near((LONG)expected, BandColour(8, x * kBands / s.thumbWidth), 2)) ++*rubbed;
      }
    return bad;
  };
  for (LONG k = 1; k < 4; ++k) {
    QkBitmap* scaled = AllocBitmapQk(s.thumbWidth, s.thumbHeight, 32);
    ASSERT_NE(scaled, nullptr);
    SeekDocumentTime(0, 0);
    ResampleBitmap(const_cast<QkBitmap*>(FullRender(d, k)), scaled, 0);
    SeekDocumentTime(0, 0);
    RefreshFilmStrip(1);
    Finish();
    LONG rubbed = 0;
    const LONG bad = mismatches(k, scaled, &rubbed);
    EXPECT_GT(rubbed, 100) << "frame 8 shows through on frame " << k;
    EXPECT_LT(bad, 40) << "frame " << k << ": " << bad << " pixels differ";
    FreeBitmapQk(scaled);
  }
  EXPECT_EQ(FirstInList(&d->objects), o) << "given back";
  EXPECT_EQ(d->clip->pixelAspect, 2.0);
  while (!IsListEmpty(&d->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(d->objects.lh_Head));
  CurrentCloneSettings.sourceDocument = nullptr;
}

TEST_F(FilmStrip, AnObjectEditRedrawsTheCurrentFramesCellUnlessTheLastEventCarriedTheLastQualifier) {
  Document* d = Bands(12);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(velmotest::DrawStroke({{20, 120}, {160, 120}}), nullptr);
  FilmstripOptions &= ~FS_OPT_SHOW_EDITS;  // the job then stays out of it
  SeekDocumentTime(2, 0);
  OpenStrip();
  ASSERT_TRUE(CellShows(2, 2));
  const struct {
    ULONG qualifier;
    bool redrawn;
  } cases[] = {{0, true}, {QK_QUAL_SHIFT, true}, {QK_QUAL_LAST, false}, {QK_QUAL_LAST | QK_QUAL_SHIFT, false}};
  for (const auto& c : cases) {
    // The current frame's cell and the one after it painted over.
    QkDrawInfo* info = DrawBeginQk(Cells());
    ASSERT_NE(info, nullptr);
    SetPenQk(info, QK_PEN_RGB | 0xFF00FF);
    FillRectQk(info, 0, 2 * Status().cellLength, Status().thumbWidth, 2 * Status().cellLength);
    DrawEndQk(info);
    // A key delivered through the library, then an object edit it led to.
    QkEvent key{};
    key.type = QK_EV_KEY;
    key.value = 'a';
    key.qualifier = c.qualifier;
    QkPostEventQk(&key);
    QkRunPendingQk(1000);
    ASSERT_EQ(LastEventQualifierQk(), c.qualifier);
    SelectAllObjects();
    EXPECT_FALSE(Status().jobRunning);
    EXPECT_EQ(CellShows(2, 2), c.redrawn) << "qualifier " << std::hex << c.qualifier;
    EXPECT_TRUE(Near(QkGadgetPixelQk(Cells(), Status().thumbWidth / 2, 3 * Status().cellLength + 5), 0xFF00FF, 0))
        << "only the current frame's cell is redrawn";
  }
}
