// The preference dialogs, run inside the program and answered through the driving API:
// every change applies at once, OK keeps it, Cancel puts the old values back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/prefdialogs.h"
#include "app/prefs.h"
#include "app/startup.h"
#include "core/changes.h"
#include "document/document.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"
#include "palettes/colorpicker.h"
#include "palettes/editgradient.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"
#include "view/view.h"

namespace {

// Runs each preference dialog inside the started program and checks the global preferences while
// it is open and after it closes. Run starts WinMain, Driver runs the test's step, and Open calls
// a dialog that returns only when it is closed. Meanwhile Watch sees the palette appear and starts
// a job, whose AnswerStep runs the test's answer from the dialog's loop; the Color Picker is
// answered the same way through PickerStep. The callbacks are plain functions and share their
// state through gSession, so it must be set before the hooks are installed and cleared after they
// are removed.
struct Session {
  std::function<void()> step;
  // What the test does when its dialog shows; the palette is current meanwhile.
  LONG dialogId = 0;
  std::function<void(QkPalette*)> answer;
  // Tells Open that the answer really ran, and keeps AnswerStep from running it twice.
  bool answered = false;
  QkPalette* shown = nullptr;
  QkJob* job = nullptr;
  // What the Color Picker, opened from a dialog's colour well, answers (from its own loop).
  std::function<void(QkPalette*)> picker;
  QkPalette* pickerShown = nullptr;
  QkJob* pickerJob = nullptr;
  // Counts the pickers shown while an answer for them is set, so a test can tell that each press
  // on a colour well opened one.
  int pickerCount = 0;
  std::vector<std::string> messages, trace;
};
Session* gSession = nullptr;

void Driver(void*, int entry) {
  // Only the first entry runs the step; any later one just quits.
  if (entry == 1 && gSession->step) gSession->step();
  ExitQk();
}

// The answer runs from the dialog's own loop, as a user's would: a job stepped there.
intptr_t AnswerStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP || gSession->answered) return 1;
  // Set before the answer runs, because an answer may open the Color Picker, whose own loop could
  // step this job again.
  gSession->answered = true;
  // Gadget reads such as GetGadgetValueQk(6) name no palette, they go to the current one, so the
  // dialog has to be current before the answer starts.
  SetCurrentPaletteObjQk(gSession->shown);
  gSession->answer(gSession->shown);
  // The job only stops itself here. Open removes it once the dialog has returned.
  AbortJobQk(job);
  return 1;
}

intptr_t PickerStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP || !gSession->pickerShown) return 1;
  QkPalette* p = gSession->pickerShown;
  // Cleared before the answer runs, so one showing of the picker is answered once even if the job
  // is stepped again.
  gSession->pickerShown = nullptr;
  SetCurrentPaletteObjQk(p);
  gSession->picker(p);
  AbortJobQk(job);
  return 1;
}

// Called for palette events. A picker with an answer waiting gets a PickerStep job, the dialog
// Open asked for gets an AnswerStep job, and everything else is passed over.
void Watch(void*, QkPalette* palette, int event) {
  if (event == QK_EV_SHOWN && PaletteIdQk(palette) == PALETTE_COLOR_PICKER && gSession->picker) {
    ++gSession->pickerCount;
    gSession->pickerShown = palette;
    // The job of an earlier picker was aborted but not removed, so it is removed here before a new
    // one takes its place.
    if (gSession->pickerJob) RemoveJobQk(gSession->pickerJob);
    gSession->pickerJob = AddJobQk(PickerStep, nullptr);
    StartJobQk(gSession->pickerJob, nullptr);
    return;
  }
  // A job that already exists means the dialog was seen before: a second shown event must not
  // start a second answer.
  if (event != QK_EV_SHOWN || PaletteIdQk(palette) != gSession->dialogId || gSession->job) return;
  gSession->shown = palette;
  gSession->job = AddJobQk(AnswerStep, nullptr);
  StartJobQk(gSession->job, nullptr);
}

class PrefDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    gSession = &session;
    QkSetDriverQk(Driver, nullptr);
    QkSetPaletteWatchQk(Watch, nullptr);
    QkSetMessageSinkQk([](void*, const char* t, int) { gSession->messages.push_back(t); }, nullptr, 0);
    QkSetTraceSinkQk([](void*, const char* l) { gSession->trace.push_back(l); }, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  // The hooks go first and gSession last, because Watch and both sinks use gSession without
  // checking it for null.
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetTraceSinkQk(nullptr, nullptr);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    QkClearRequesterScriptQk();
    gSession = nullptr;
  }
  // Starts the program and, inside it, runs the step.
  void Run(std::function<void()> step) {
    session.step = std::move(step);
    // The preferences are globals of the process, so values left by an earlier test are put back
    // before the program starts.
    SetPreferenceDefaults();
    WinMain(nullptr, nullptr, "", 0);
  }
  // Opens a dialog; when it shows, answer runs.
  void Open(void (*dialog)(), LONG id, std::function<void(QkPalette*)> answer) {
    // The id and the answer must be in place before dialog() is called, since Watch compares the
    // id while that call is still running.
    session.dialogId = id;
    session.answer = std::move(answer);
    session.answered = false;
    dialog();
    // Removed and set to null so that Watch accepts the next dialog; a job left here would make it
    // ignore every later one.
    if (session.job) RemoveJobQk(session.job);
    session.job = nullptr;
    EXPECT_TRUE(session.answered) << "dialog " << id << " was shown";
    EXPECT_EQ(FindPaletteQk(id), nullptr) << "dialog " << id << " was closed";
  }
  // Compares whole lines, so a trace line that merely contains the text does not count.
  bool Traced(const std::string& line) {
    for (const auto& t : session.trace)
      if (t == line) return true;
    return false;
  }

  velmotest::TempHome home;
  Session session;
};

// The default qualifier marks a finished change, as when a button is released. Passing 0 instead
// stands for a value still being typed, which the safe zone test relies on.
void Press(QkPalette* p, LONG id, double value = 1.0, ULONG qualifier = QK_QUAL_RELEASED) {
  QkSimulateGadgetQk(p, id, value, qualifier);
}

// Sends a keyboard command of the "Requesters" group to the dialog.
void KeyCommand(QkPalette* p, LONG code) { velmotest::PostKeyCommand(p, code); }

// ---------------------------------------------------------------------------------------
// General Preferences

TEST_F(PrefDialogs, GeneralAppliesAtOnceAndCancelRestoresEveryRememberedValue) {
  Run([this] {
    strcpy(ScratchDirPath, "/old/scratch");
    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(6), 10.0);
      EXPECT_EQ(GetGadgetValueQk(9), 1.0);
      EXPECT_EQ(GetGadgetValueQk(1), 1.0) << "brush outlines on by default";
      EXPECT_EQ(GetGadgetValueQk(3), 0.0);
      // From the default 0x33, box 1 clears 0x1, box 3 sets 0x8 and box 4 clears 0x10, which
      // leaves the 0x2A checked below.
      Press(p, 1, 0);
      Press(p, 3, 1);
      Press(p, 4, 0);
      Press(p, 6, 20);
      Press(p, 7, 50);
      Press(p, 9, 2);
      Press(p, 10, 3);
      // Applied while the dialog is still open.
      EXPECT_EQ(OptionFlags, 0x2u | 0x8u | 0x20u);
      EXPECT_EQ(UndoLevels, 20);
      EXPECT_EQ(RenderCacheSize, 50);
      EXPECT_EQ(TimeUnits, 2);
      EXPECT_EQ(AtStartupAction, 3);
      EXPECT_EQ(GetEnvironmentQk()->processorUse, 1) << "multi-processing off: one processor at once";
      Press(p, 4, 1);
      EXPECT_EQ(GetEnvironmentQk()->processorUse, ProcessorCount) << "on: every processor at once";
      Press(p, 4, 0);
      // Changed directly rather than through a gadget, to show that Cancel also puts back a folder
      // that was altered while the dialog was open.
      strcpy(ScratchDirPath, "/changed");
      Press(p, GADGET_CANCEL);
    });
    EXPECT_EQ(OptionFlags, 0x33u);
    EXPECT_EQ(UndoLevels, 10);
    EXPECT_EQ(RenderCacheSize, 2);
    EXPECT_EQ(TimeUnits, 1);
    EXPECT_EQ(AtStartupAction, 1);
    EXPECT_STREQ(ScratchDirPath, "/old/scratch");
    EXPECT_EQ(GetEnvironmentQk()->processorUse, 1) << "what was done to the processor use stays";
    EXPECT_TRUE(Traced("object caches trimmed")) << "the caches follow the cache size after the dialog";
  });
}

// What the change listener saw, one element in each vector per call, so the same index in both
// belongs to the same call.
struct TimeDisplay {
  std::vector<ULONG> flags;
  std::vector<ULONG> documentFlags;
};
TimeDisplay* gTime = nullptr;

TEST_F(PrefDialogs, ChangedTimeUnitsRebuildEveryTimeDisplayOnlyAfterOk) {
  TimeDisplay record;
  gTime = &record;
  Run([this] {
    ASSERT_NE(CreateDocument(nullptr), nullptr);
    // The listener has no capture and writes through gTime. It is removed before the step ends,
    // because gTime points at a local variable of the test.
    ChangeListener* l = AddChangeListener(
        [](ULONG flags, void*) {
          gTime->flags.push_back(flags);
          gTime->documentFlags.push_back(CurrentDocument ? CurrentDocument->flags : 0);
        },
        nullptr, 0);
    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) {
      Press(p, 9, 3);
      Press(p, GADGET_CANCEL);
    });
    // The units went from 1 to 3 and back to 1 without a single call to the listener, so neither
    // the change nor its undoing was announced.
    EXPECT_EQ(TimeUnits, 1);
    EXPECT_TRUE(gTime->flags.empty()) << "Cancel rebuilds nothing";

    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) {
      Press(p, 9, 2);
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(TimeUnits, 2);
    ASSERT_EQ(gTime->flags.size(), 1u);
    EXPECT_EQ(gTime->flags[0], CHANGE_CURRENT_TIME);
    EXPECT_TRUE(gTime->documentFlags[0] & 0x40000) << "the per-command flag is set while it is dispatched";
    EXPECT_FALSE(CurrentDocument->flags & 0x40000) << "and cleared after";

    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) { Press(p, GADGET_OK); });
    EXPECT_EQ(gTime->flags.size(), 1u) << "unchanged units post nothing";
    RemoveChangeListener(l);
  });
  gTime = nullptr;
}

TEST_F(PrefDialogs, AFrameBufferThatCannotOpenFallsBackToNoneBeforeOk) {
  Run([this] {
    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(11), 1.0);
      // Row 2 is refused, so the gadget and FrameBufferDevice are both back at 1 before OK is
      // pressed, and OK keeps that 1.
      Press(p, 11, 2);
      EXPECT_EQ(GetGadgetValueQk(11), 1.0) << "the pop-up shows None at once";
      EXPECT_EQ(FrameBufferDevice, 1);
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(FrameBufferDevice, 1);
    EXPECT_EQ(VideoOutput, nullptr);
    EXPECT_TRUE(std::find(session.messages.begin(), session.messages.end(), "Can't locate the DigiSuite Framebuffer!") !=
                session.messages.end());
  });
}

TEST_F(PrefDialogs, AFrameBufferChosenShowsTheCurrentFrameOnIt) {
  // The process id in the name keeps test programs that run at the same time from sharing one
  // board.
  const std::string board = "velmotest-prefs-" + std::to_string(getpid());
  ASSERT_EQ(QkCreateSimulatedBoardQk(board.c_str(), 64, 48), 1);
  // Set before the program starts, because the device is opened from inside the dialog, and taken
  // away after the run so that later tests do not find the board.
  setenv("VELMO_VIDEO_DEVICE", ("shm:" + board).c_str(), 1);
  Run([this, &board] {
    Document* d = CreateDocument(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(OpenDocumentWindow(d), 1);
    // The frame's top-left pixel, as the board should show it (bytes B, G, R, A).
    QkBitmap* frame = d->currentFrameBuffer->frame;
    frame->base[0] = 0xFF, frame->base[1] = 0x12, frame->base[2] = 0x34, frame->base[3] = 0x56;
    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [](QkPalette* p) {
      Press(p, 11, 2);
      EXPECT_EQ(GetGadgetValueQk(11), 2.0);
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(FrameBufferDevice, 2);
    ASSERT_NE(VideoOutput, nullptr);
    // The frame is larger than the board: put from its corner.
    EXPECT_EQ(QkSimulatedBoardPixelQk(board.c_str(), 0, 0), 0xFF123456);
    // The changed bit is cleared because the document is still open when the step ends and Driver
    // quits the program.
    d->flags &= ~DOC_CHANGED;
  });
  unsetenv("VELMO_VIDEO_DEVICE");
  QkRemoveSimulatedBoardQk(board.c_str());
}

TEST_F(PrefDialogs, ScratchFolderButtonAsksShowsItShortenedAndWarns) {
  // The folder's own name has 43 characters, so the label must be shortened however short the home
  // path is.
  std::string folder = home.file("a-rather-long-folder-name-for-scratch-files");
  std::filesystem::create_directories(folder);
  Run([&] {
    Open(RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, [&](QkPalette* p) {
      // The requester's answer is queued before the button is pressed, because the requester runs
      // within that press. A null answer, used further down, stands for Cancel.
      QkScriptRequesterQk(folder.c_str());
      Press(p, 13);
      EXPECT_STREQ(ScratchDirPath, folder.c_str());
      std::string label = QkGadgetLabelQk(FindItemQk(13));
      EXPECT_TRUE(label.size() == 29u || label.size() == 30u) << "shortened to 29 (or one more): " << label;
      EXPECT_NE(label.find("..."), std::string::npos);
      EXPECT_EQ(label.substr(label.size() - 5), folder.substr(folder.size() - 5)) << "the end of the path is kept";
      ASSERT_EQ(gSession->messages.size(), 1u);
      EXPECT_EQ(gSession->messages[0], "Changes will not take effect until the\nnext time Velmo is opened.");
      QkScriptRequesterQk(nullptr);
      Press(p, 13);
      EXPECT_STREQ(ScratchDirPath, folder.c_str()) << "a cancelled requester changes nothing";
      EXPECT_EQ(gSession->messages.size(), 1u);
      Press(p, GADGET_OK);
    });
    EXPECT_STREQ(ScratchDirPath, folder.c_str());
  });
}

// ---------------------------------------------------------------------------------------
// OK and Cancel, by button and by key, in all six dialogs

struct DialogCase {
  const char* name;
  void (*run)();
  LONG id;
  LONG gadget;           // one gadget the test changes
  // Must differ from the gadget's default, or the check that the change was applied at once would
  // prove nothing.
  double value;
  std::function<bool()> changed;  // the preference shows the change
};

TEST_F(PrefDialogs, OkayAndCancelKeysActAsTheButtonsInEveryDialog) {
  // Each condition follows from the default and one gadget: check box 14 clears 0x1000 from
  // 0xFFFFFFFF, giving 0xFFFFEFFF; Ram Player box 8 adds 0x8 to 7, giving 0xF; mesh box 2 adds 0x1
  // to 2, giving 3; and pattern row 3 means 16 pixels.
  const DialogCase cases[] = {
      {"General", RunGeneralPrefsDialog, PALETTE_GENERAL_PREFS, 6, 5, [] { return UndoLevels == 5; }},
      {"Transparency", RunTransparencyPrefsDialog, PALETTE_TRANSPARENCY_PREFS, 1, 3, [] { return PatternSize == 16; }},
      {"Safe Zone", RunSafeZonePrefsDialog, PALETTE_SAFE_ZONE_PREFS, 1, 70, [] { return VideoSafeSize == 70; }},
      {"Animation", RunAnimationPrefsDialog, PALETTE_ANIMATION_PREFS, 14, 0,
       [] { return KeyframeDefaults == 0xFFFFEFFFu; }},
      {"Ram Player", RunRamPlayerPrefsDialog, PALETTE_RAM_PLAYER_PREFS, 8, 1, [] { return RamPlayerOptions == 0xFu; }},
      {"Mesh", RunMeshPrefsDialog, PALETTE_MESH_PREFS, 2, 1, [] { return MeshOptions == 3u; }},
  };
  Run([&] {
    for (const DialogCase& c : cases) {
      // Two outcomes by two means make four rounds for each dialog, 24 in all.
      for (LONG key : {KEY_CMD_CANCEL, KEY_CMD_OKAY}) {
        for (bool byKey : {true, false}) {
          Open(c.run, c.id, [&](QkPalette* p) {
            Press(p, c.gadget, c.value);
            EXPECT_TRUE(c.changed()) << c.name << ": applied at once";
            if (byKey) KeyCommand(p, key);
            else Press(p, key == KEY_CMD_OKAY ? GADGET_OK : GADGET_CANCEL);
          });
          // The change must survive exactly when the outcome was OK, whether it came from a key or
          // a button.
          EXPECT_EQ(c.changed(), key == KEY_CMD_OKAY) << c.name << (byKey ? " key " : " button ") << key;
          EXPECT_EQ(GetEnvironmentQk()->modalResult, key == KEY_CMD_OKAY ? 1 : 0);
          // Back to the defaults for the next round.
          UndoLevels = 10, PatternSize = 8, VideoSafeSize = 90, KeyframeDefaults = 0xFFFFFFFF;
          RamPlayerOptions = 7, MeshOptions = 2;
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------------------
// The other dialogs

TEST_F(PrefDialogs, TransparencyPreviewShowsTheCheckerboardOfThePatternSize) {
  Run([this] {
    PatternSize = 16;
    // An open Edit Gradient palette on a clear gradient shows the checkerboard too, and
    // follows every change.
    const LONG savedSource = PaintSource;
    PaintSource = PAINT_GRADIENT;
    // A null lh_TailPred marks a list that was never set up. It needs NewList before
    // FreeGradientTags walks it.
    if (!CurrentGradient.colorTags.lh_TailPred) NewList(&CurrentGradient.colorTags);
    if (!CurrentGradient.opacityTags.lh_TailPred) NewList(&CurrentGradient.opacityTags);
    FreeGradientTags(&CurrentGradient);
    // One opacity tag of zero makes the gradient clear, so the checkerboard shows through it.
    GradientAddOpacityTag(&CurrentGradient, 0, 0);
    OpenEditGradientPalette();
    QkPalette* editGradient = FindPaletteQk(PALETTE_EDIT_GRADIENT);
    ASSERT_NE(editGradient, nullptr);
    // FindItemQk searches the current palette, so Edit Gradient is made current for the lookup and
    // the former one is put back. Without that, the dialog's answer would go on with the wrong
    // palette.
    auto gradientPixel = [editGradient](LONG x) {
      QkPalette* saved = GetCurrentPaletteQk();
      SetCurrentPaletteObjQk(editGradient);
      QkItem* preview = FindItemQk(EDIT_GRADIENT_PREVIEW);
      SetCurrentPaletteObjQk(saved);
      return QkGadgetPixelQk(preview, x, 0);
    };
    // Pixel 4 tells the sizes apart: with 16-pixel squares it lies in the first square, 0xCCCCCC,
    // and with 4-pixel squares in the second, 0xFFFFFF.
    EXPECT_EQ(gradientPixel(4), 0xCCCCCC) << "16-pixel squares";
    Open(RunTransparencyPrefsDialog, PALETTE_TRANSPARENCY_PREFS, [&gradientPixel](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(1), 3.0) << "Large for 16";
      Press(p, 1, 1);
      EXPECT_EQ(PatternSize, 4);
      QkItem* preview = FindItemQk(4);
      ASSERT_NE(preview, nullptr);
      // 0.8 x 255 truncated is 204 (0xCC).
      struct Pixel {
        LONG x, y, rgb;
      } pixels[] = {{0, 0, 0xCCCCCC}, {3, 3, 0xCCCCCC}, {4, 0, 0xFFFFFF}, {0, 4, 0xFFFFFF},
                    {4, 4, 0xCCCCCC}, {7, 3, 0xFFFFFF}, {8, 0, 0xCCCCCC}, {95, 95, 0xCCCCCC}};
      // The colour follows the sum of the two square numbers: at 7,3 it is 1 + 0, odd, so the
      // second colour; at 95,95 it is 23 + 23, even, so the first.
      for (const Pixel& px : pixels) EXPECT_EQ(QkGadgetPixelQk(preview, px.x, px.y), px.rgb) << px.x << "," << px.y;
      EXPECT_EQ(gradientPixel(4), 0xFFFFFF) << "Edit Gradient redrawn in 4-pixel squares";
      // What the Color Picker would do to the first colour, then Cancel.
      TransparencyColor1[0] = 0.1;
      Press(p, GADGET_CANCEL);
    });
    EXPECT_EQ(PatternSize, 16);
    EXPECT_EQ(TransparencyColor1[0], 0.8);
    EXPECT_EQ(gradientPixel(4), 0xCCCCCC) << "Cancel redraws it as before";
    // The palette, the gradient's tags and PaintSource all outlive this dialog, so they are put
    // back by hand.
    ClosePaletteQk(editGradient);
    FreeGradientTags(&CurrentGradient);
    PaintSource = savedSource;
  });
}

TEST(Checkerboard, SquaresOfThePatternSizeStartingWithTheFirstColour) {
  // Nine rows are no multiple of 4, so the last row belongs to squares that the bitmap's edge cuts
  // off.
  QkNativeBitmap* b = AllocNativeBitmapQk(12, 9, 32);
  ASSERT_NE(b, nullptr);
  const double red[3] = {1, 0, 0}, blue[3] = {0, 0, 0.5};
  DrawCheckerboard(b, 4, red, blue);
  auto rgb = [b](LONG x, LONG y) {
    // Rows are rowBytes apart, which may be more than width times bytesPerPixel, so the offset
    // uses both fields.
    const UBYTE* p = b->base + y * b->rowBytes + x * b->bytesPerPixel;  // B, G, R, x
    return (p[2] << 16) | (p[1] << 8) | p[0];
  };
  const int kRed = 0xFF0000, kBlue = 0x00007F;  // 0.5 x 255 truncated is 127
  for (LONG y = 0; y < 9; ++y)
    for (LONG x = 0; x < 12; ++x)
      EXPECT_EQ(rgb(x, y), ((x / 4 + y / 4) % 2 == 0) ? kRed : kBlue) << x << "," << y;
  FreeNativeBitmapQk(b);
}

TEST_F(PrefDialogs, SafeZoneSizesAndColour) {
  Run([this] {
    Document* d = CreateDocument(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(OpenDocumentWindow(d), 1);
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr);
    w->flags |= WINDOW_SAFE_ZONES;
    // Draws the frames once at the default sizes, so that the pixel read later starts from a known
    // picture.
    RedrawDocumentRect(d, nullptr);
    // The left edge of the action frame at 86 %: 7 % in from the left, halfway down less a
    // few rows (the tick is at the middle).
    LONG edgeX = d->width * 7 / 100, edgeY = d->height / 2 - 3;
    ViewTransformPointInt(w, &edgeX, &edgeY);
    // Reads the window's bitmap afresh at each call, so it shows the state after the latest
    // redraw.
    auto edge = [w, edgeX, edgeY] {
      const UBYTE* px = w->displayBitmap->base + edgeY * w->displayBitmap->rowBytes + edgeX * 4;
      return (ULONG)((px[2] << 16) | (px[1] << 8) | px[0]);
    };
    Open(RunSafeZonePrefsDialog, PALETTE_SAFE_ZONE_PREFS, [this, edge](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(1), 90.0);
      EXPECT_EQ(GetGadgetValueQk(2), 80.0);
      // The well shows the colour: 0.5 becomes trunc(0.5 + 127.5) = 0x80.
      EXPECT_EQ(QkGadgetPixelQk(FindItemQk(3), 20, 20), 0x8080FF);
      gSession->trace.clear();
      Press(p, 1, 85, 0);
      EXPECT_EQ(VideoSafeSize, 85);
      // The frames take each channel as trunc(c x 255): 0.5 gives 0x7F.
      EXPECT_NE(edge(), 0x7F7FFFu) << "no redraw while the value is still being typed";
      Press(p, 1, 86, QK_QUAL_RELEASED);
      EXPECT_EQ(edge(), 0x7F7FFFu) << "a committed value redraws the documents";
      Press(p, 2, 75);
      // The colour well: the Color Picker, an edit cancelled, then one confirmed.
      gSession->picker = [](QkPalette* picker) {
        QkSimulateGadgetQk(picker, PICKER_BLUE, 0, QK_QUAL_RELEASED);
        QkSimulateClickQk(picker, PICKER_CANCEL);
      };
      Press(p, 3);
      EXPECT_EQ(SafeZoneColor.blue, 1.0) << "a cancelled picker leaves the colour";
      gSession->picker = [](QkPalette* picker) {
        QkSimulateGadgetQk(picker, PICKER_RED, 100, QK_QUAL_RELEASED);
        QkSimulateClickQk(picker, PICKER_OK);
      };
      Press(p, 3);
      EXPECT_EQ(SafeZoneColor.red, 1.0) << "OK keeps the colour chosen";
      // PickerStep made the picker the current palette, so the dialog is selected again before its
      // items are looked up.
      SetCurrentPaletteObjQk(p);
      // Red is now 1.0, which gives 0xFF, green stays at 0.5, which gives 0x80 in the well, and
      // blue stays at 1.0.
      EXPECT_EQ(QkGadgetPixelQk(FindItemQk(3), 20, 20), 0xFF80FF) << "the well shows it";
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(TitleSafeSize, 75);
    EXPECT_EQ(VideoSafeSize, 86);
    EXPECT_EQ(session.pickerCount, 2);
    // Watch removes a picker's job only when another picker shows, so the last one is removed
    // here.
    if (session.pickerJob) RemoveJobQk(session.pickerJob);
    session.pickerJob = nullptr;
    session.picker = nullptr;
  });
}

TEST_F(PrefDialogs, AnimationCheckBoxesAreTheKeyframeBits) {
  Run([this] {
    KeyframeDefaults = 0x0AAA;  // every other property
    Open(RunAnimationPrefsDialog, PALETTE_ANIMATION_PREFS, [](QkPalette* p) {
      // Check box n stands for bit n - 2: box 2 is 0x1, box 3 is 0x2, and so on up to box 14,
      // which is 0x1000.
      for (LONG n = 2; n <= 14; ++n)
        EXPECT_EQ(GetGadgetValueQk(n), (0x0AAAu >> (n - 2)) & 1 ? 1.0 : 0.0) << "check box " << n;
      Press(p, 2, 1);   // Translation 0x1
      Press(p, 14, 1);  // Drop Shadow 0x1000
      Press(p, 3, 1);   // Scale 0x2 was set: stays
      Press(p, 4, 0);   // Rotation 0x4 was clear: stays clear
      Press(p, 13, 0);  // Bezier Control Points 0x800
      Press(p, 12, 1);  // Effects 0x400
      // Step by step: 0x0AAA with 0x1 is 0x0AAB, with 0x1000 is 0x1AAB, without 0x800 is 0x12AB
      // and with 0x400 is 0x16AB.
      EXPECT_EQ(KeyframeDefaults, 0x16ABu);
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(KeyframeDefaults, 0x16ABu);
  });
}

TEST_F(PrefDialogs, RamPlayerMaximumAndTheAllRamRadio) {
  Run([this] {
    Open(RunRamPlayerPrefsDialog, PALETTE_RAM_PLAYER_PREFS, [](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(1), 1.0) << "all RAM by default";
      EXPECT_EQ(GetGadgetValueQk(2), 0.0);
      const double freeMb = (double)(AvailableMemoryQk(16) / 1048576);
      // Free memory moves between the dialog's reading and this one, so a fifth of it plus 64 MB
      // is allowed either way.
      EXPECT_NEAR(GetGadgetValueQk(3), freeMb, freeMb * 0.2 + 64) << "the free memory in MB";
      EXPECT_TRUE(FindItemQk(3)->disabled) << "the field waits for the second radio";
      for (LONG n : {5, 6, 7}) EXPECT_EQ(GetGadgetValueQk(n), 1.0);
      EXPECT_EQ(GetGadgetValueQk(8), 0.0);
      // The size is entered while the field is still disabled, and choosing the second radio then
      // puts it into force as the maximum.
      Press(p, 3, 64);
      Press(p, 2, 1);
      EXPECT_FALSE(FindItemQk(3)->disabled);
      EXPECT_EQ(MaxRamPlayerSize, 64);
      Press(p, 5, 0);
      Press(p, GADGET_OK);
    });
    EXPECT_EQ(MaxRamPlayerSize, 64);
    EXPECT_EQ(RamPlayerOptions, 6u);

    // The dialog must work out its radios from the stored number: 64 is a limit, so the second one
    // is set and the field shows 64.
    Open(RunRamPlayerPrefsDialog, PALETTE_RAM_PLAYER_PREFS, [](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(2), 1.0);
      EXPECT_EQ(GetGadgetValueQk(3), 64.0);
      Press(p, 1, 1);
      // All RAM is stored as the largest 32-bit number, not as a flag of its own. Cancel then
      // brings the 64 back.
      EXPECT_EQ(MaxRamPlayerSize, 0x7FFFFFFF);
      Press(p, 8, 1);
      Press(p, GADGET_CANCEL);
    });
    EXPECT_EQ(MaxRamPlayerSize, 64);
    EXPECT_EQ(RamPlayerOptions, 6u);
  });
}

TEST_F(PrefDialogs, MeshOptionsAndColourAreRestoredOnCancel) {
  Run([this] {
    Open(RunMeshPrefsDialog, PALETTE_MESH_PREFS, [](QkPalette* p) {
      EXPECT_EQ(GetGadgetValueQk(2), 0.0);
      EXPECT_EQ(GetGadgetValueQk(3), 1.0);
      Press(p, 2, 1);
      Press(p, 3, 0);
      // From the default 2, box 2 adds 0x1 and box 3 takes 0x2 away, which leaves 1.
      EXPECT_EQ(MeshOptions, 1u);
      MeshColor[0] = 0.5;  // as the Color Picker would
      Press(p, GADGET_CANCEL);
    });
    EXPECT_EQ(MeshOptions, 2u);
    EXPECT_EQ(MeshColor[0], 0.0);
  });
}

TEST_F(PrefDialogs, ProcessorsPaletteSetsTheProcessorUseOnly) {
  Run([this] {
    GetEnvironmentQk()->processorUse = 2;
    OpenProcessorsPalette();
    QkPalette* p = FindPaletteQk(PALETTE_PROCESSORS);
    ASSERT_NE(p, nullptr);
    // The palette is no modal dialog and has no answer job, so the test makes it current itself
    // before reading its gadgets.
    ASSERT_TRUE(SetCurrentPaletteObjQk(p));
    // Button n stands for n processors, so a use of 2 must light the second button alone.
    for (LONG n = 1; n <= 4; ++n) EXPECT_EQ(GetGadgetValueQk(n), n == 2 ? 1.0 : 0.0) << n;
    Press(p, 3, 1);
    EXPECT_EQ(GetEnvironmentQk()->processorUse, 3);
    EXPECT_EQ(GetGadgetValueQk(2), 0.0) << "one button at a time";
    EXPECT_EQ(OptionFlags, 0x33u) << "the MultiProcessing preference is untouched";
    OpenProcessorsPalette();
    EXPECT_EQ(FindPaletteQk(PALETTE_PROCESSORS), p) << "opening it again brings the same palette forward";
    ClosePaletteQk(p);
  });
}

TEST(StripFileExtension, CutsAtTheLastDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"shot.mov", "shot"}, {"shot.v2.mov", "shot.v2"}, {"shot", "shot"}, {".hidden", ""}, {"", ""}};
  for (const Case& c : cases) {
    // The extension is cut in place, so each literal is copied into a writable buffer first, large
    // enough for the longest case.
    char text[32];
    strcpy(text, c.in);
    // ".hidden" becomes empty because its only dot is the first character, and a name without a
    // dot stays whole.
    StripFileExtension(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

}  // namespace
