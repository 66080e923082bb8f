// The format presets and the New Document, Document Settings and Footage Settings dialogs,
// run inside the program through their commands and answered through the driving API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/formatpresets.h"
#include "app/gadgethooks.h"
#include "app/globals.h"
#include "app/prefs.h"
#include "app/settingsdialogs.h"
#include "app/startup.h"
#include "document/document.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/decoded_frames.h"
#include "support/testenv.h"

namespace {

// ---------------------------------------------------------------------------------------
// The preset table and the pop-up entries

TEST(FormatPresets, TableHoldsTheElevenRowsInOrder) {
  // The rows stand in table order, which is not id order: ids 12 and 13 sit between 5 and 8, and
  // no row has id 6. The dialog tests below pick by position, so entry 6 of the preset pop-up is
  // the sixth row, whose id is 12.
  const struct {
    const char* name;
    LONG id, width, height;
    double aspect, rate;
    LONG fields;
  } rows[] = {
      {"NTSC", 1, 640, 480, 1.0, 29.97, 1},
      {"Full NTSC", 2, 648, 486, 1.0, 29.97, 1},
      {"PAL", 3, 768, 576, 1.0, 25, 1},
      {"D-1 NTSC", 4, 720, 486, 0.9, 29.97, 1},
      {"D-1 PAL", 5, 720, 576, 1.0666666, 25, 1},
      {"Trevanix Kelpra D-1 NTSC", 12, 720, 486, 0.9, 29.97, 2},
      {"Trevanix Kelpra D-1 PAL", 13, 720, 576, 1.0666666, 25, 1},
      {"HDTV (1)", 8, 1280, 720, 1.0, 30, 1},
      {"HDTV (2)", 9, 1920, 1080, 1.0, 30, 1},
      {"Motion Picture (Anamorphic)", 10, 2048, 1536, 2.0, 24, 0},
      {"Custom", 11, 640, 480, 1.0, 25, 0},
  };
  // This must stop the test on a mismatch, because the loop indexes rows by FORMAT_PRESET_COUNT
  // and would read past a shorter array.
  ASSERT_EQ(sizeof rows / sizeof rows[0], (size_t)FORMAT_PRESET_COUNT);
  for (size_t i = 0; i < FORMAT_PRESET_COUNT; ++i) {
    const FormatPreset& p = FormatPresetTable[i];
    EXPECT_STREQ(p.name, rows[i].name);
    EXPECT_EQ(p.id, rows[i].id) << p.name;
    EXPECT_EQ(p.width, rows[i].width) << p.name;
    EXPECT_EQ(p.height, rows[i].height) << p.name;
    EXPECT_EQ(p.pixelAspect, rows[i].aspect) << p.name;
    EXPECT_EQ(p.frameRate, rows[i].rate) << p.name;
    EXPECT_EQ(p.fieldOrder, rows[i].fields) << p.name;
    // The lookup has to return the table's own entry, not an equal copy. Two rows sharing an id
    // would fail here as well, since one id can lead to only one address.
    EXPECT_EQ(FindFormatPreset(p.id), &p);
  }
  // Names match whatever their case; an id or a name without a row gives null.
  EXPECT_EQ(FindFormatPresetByName("hdtv (2)"), FindFormatPreset(9));
  EXPECT_EQ(FindFormatPreset(6), nullptr);
  EXPECT_EQ(FindFormatPresetByName("SECAM"), nullptr);
}

TEST(FormatPresets, SquareProjectionWidensAndCustomRemembersItsSize) {
  // The preset table is shared by the whole process and its Custom row can change, so the row is
  // copied here and put back at the end for the tests that follow.
  const FormatPreset customBefore = *FindFormatPreset(FORMAT_PRESET_CUSTOM);
  NewDocumentSettings s{};
  // Preset 4 is 720 x 486 with pixel aspect 0.9. With square projection the aspect goes into the
  // width, 720 x 0.9 = 648, and becomes 1.0, while height and rate stay as the row has them.
  s.presetId = 4;
  s.flags = NDS_SQUARE_PROJECTION;
  ApplyFormatPreset(&s);
  EXPECT_EQ(s.width, 648) << "720 x 0.9";
  EXPECT_EQ(s.height, 486);
  EXPECT_EQ(s.pixelAspect, 1.0);
  EXPECT_EQ(s.frameRate, 29.97);

  // Custom 700 x 500, to PAL and back.
  s = NewDocumentSettings{};
  s.presetId = FORMAT_PRESET_CUSTOM;
  s.width = 700;
  s.height = 500;
  s.frameRate = 12;
  s.pixelAspect = 1.5;
  // Leaving Custom must keep the four values typed above, since PAL overwrites them in s. Choosing
  // Custom again brings back 700 x 500 at 12 frames and aspect 1.5, not the table's 640 x 480.
  ChooseFormatPreset(&s, 3);
  EXPECT_EQ(s.width, 768);
  EXPECT_EQ(s.height, 576);
  EXPECT_EQ(s.frameRate, 25.0);
  ChooseFormatPreset(&s, FORMAT_PRESET_CUSTOM);
  EXPECT_EQ(s.width, 700);
  EXPECT_EQ(s.height, 500);
  EXPECT_EQ(s.frameRate, 12.0);
  EXPECT_EQ(s.pixelAspect, 1.5);
  *FindFormatPreset(FORMAT_PRESET_CUSTOM) = customBefore;
}

TEST(FormatPresets, PopupsShowTheNearestAspectAndOnlyExactRates) {
  const struct {
    double aspect;
    LONG entry;
  } aspects[] = {{1.0, 1}, {0.905, 2}, {0.91, 4}, {1.0666666, 3}, {16.0 / 15.0, 3}, {2.0, 4}, {0.995, 1}};
  // A listed aspect has a small tolerance: 0.905 is 0.005 from 0.9 and still takes entry 2, but
  // 0.91 is 0.01 away and falls to entry 4, the one 2.0 also gets. Both spellings of 16:15 give
  // entry 3.
  for (const auto& a : aspects) EXPECT_EQ(PixelAspectEntry(a.aspect), a.entry) << a.aspect;
  const struct {
    double rate;
    LONG entry;
  } rates[] = {{10, 1}, {15, 2}, {24, 3}, {25, 4}, {29.97, 5}, {30, 6}, {60, 7}, {29.970001, 8}, {23.976, 8}};
  // Rates have no such tolerance: 29.970001 misses entry 5 and lands on 8, the entry for a rate
  // that is not listed.
  for (const auto& r : rates) EXPECT_EQ(FrameRateEntry(r.rate), r.entry) << r.rate;
}

// ---------------------------------------------------------------------------------------
// The dialogs inside the program

struct Session {
  // Runs inside WinMain, called by Driver. A failed ASSERT in it leaves only this function, so
  // Driver still goes on to end the program.
  std::function<void()> step;
  LONG dialogId = 0;
  // What the test does when its dialog shows, one stage per step of the answering job, so
  // typed texts are delivered before the next stage.
  std::vector<std::function<void(QkPalette*)>> stages;
  // Index of the next stage to run. Once the dialog has been answered it equals the number of
  // stages that ran, which is how a test notices a dialog that closed early or never showed.
  size_t stage = 0;
  QkPalette* shown = nullptr;
  // Set only while a dialog is being answered; Watch uses it to tell whether a showing or a
  // closing concerns it.
  QkJob* job = nullptr;
  std::vector<std::string> messages;
};
// The library's callbacks are plain functions and cannot capture the fixture, so they reach the
// running test's session through this pointer. It is valid from SetUp to TearDown.
Session* gSession = nullptr;

// Runs the test's step on entry 1 only, but asks the program to exit on any entry, so WinMain
// returns even when there was nothing to do.
void Driver(void*, int entry) {
  if (entry == 1 && gSession->step) gSession->step();
  // Settings edits mark their documents changed; the save question at quit is not what
  // these tests are about.
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
  ExitQk();
}

// Runs one stage for each step message and lets other messages pass. The index moves on before the
// stage is called, so a stage that closes its own dialog is already counted. When no stage is left
// the job aborts itself.
intptr_t AnswerStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP) return 1;
  if (gSession->stage >= gSession->stages.size()) {
    AbortJobQk(job);
    return 1;
  }
  // The stages read gadgets by id alone, as in GetGadgetValueQk(111), and those calls look in the
  // current palette; it is therefore set again before each stage.
  SetCurrentPaletteObjQk(gSession->shown);
  gSession->stages[gSession->stage++](gSession->shown);
  return 1;
}

// Ties the answering job to the life of the dialog: it starts when the palette with dialogId shows
// and is removed when that palette closes. The job field is cleared before the removal, so a
// nested call would find nothing to remove a second time.
void Watch(void*, QkPalette* palette, int event) {
  if (event == QK_EV_CLOSED && gSession->job && palette == gSession->shown) {
    QkJob* job = gSession->job;
    gSession->job = nullptr;
    RemoveJobQk(job);
    return;
  }
  // Other palettes are ignored, and so is a further showing while a job is still at work.
  if (event != QK_EV_SHOWN || PaletteIdQk(palette) != gSession->dialogId || gSession->job) return;
  gSession->shown = palette;
  // Each showing starts from the first stage, so a step can load new stages and give the command
  // again.
  gSession->stage = 0;
  gSession->job = AddJobQk(AnswerStep, nullptr);
  StartJobQk(gSession->job, nullptr);
}

// Reads one line of an info box in the current palette. A missing box gives "?" and an unset line
// gives an empty string, so a test expecting an empty line cannot pass because the box was not
// found. The line index is not checked.
std::string InfoLine(LONG id, LONG line) {
  QkItem* box = FindItemQk(id);
  if (!box || !box->custom) return "?";
  auto* r = static_cast<InfoBoxRecord*>(box->custom);
  return r->text[line] ? r->text[line] : "";
}

class SettingsDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the callbacks are installed, because they use it without a null check.
    gSession = &session;
    customBefore = *FindFormatPreset(FORMAT_PRESET_CUSTOM);
    QkSetDriverQk(Driver, nullptr);
    QkSetPaletteWatchQk(Watch, nullptr);
    QkSetMessageSinkQk([](void*, const char* t, int) { gSession->messages.push_back(t); }, nullptr, 0);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
    dir = home.file("footage");
    std::filesystem::create_directories(dir);
  }
  // The driver, watch, sink and clock belong to the process, not to this fixture. They are reset
  // before gSession is cleared, so none of the callbacks is left to run without a session.
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    *FindFormatPreset(FORMAT_PRESET_CUSTOM) = customBefore;
    gSession = nullptr;
  }
  // Runs the whole program once and returns after Driver has ended it. Preferences are globals
  // that an earlier run in this process may have changed, so they go back to their defaults first;
  // a test's velmo.ini must be written before this call.
  void Run(std::function<void()> step) {
    session.step = std::move(step);
    SetPreferenceDefaults();
    WinMain(nullptr, nullptr, "", 0);
  }

  velmotest::TempHome home;
  Session session;
  FormatPreset customBefore;
  std::string dir;
};

// A preferences file whose new-document keys name no preset and no size: the dialog shows
// the default preset whole, and OK makes a document of its size, never 1 x 1.
TEST_F(SettingsDialogs, NewDocumentAfterBadPreferencesShowsAndMakesTheDefaultPreset) {
  // Betamax is no row of the preset table, and neither zero is a usable size, so the file offers
  // nothing the dialog could show.
  velmotest::WriteWholeFile(home.file("velmo.ini"), "// Trevanix Velmo Preferences\n// Version 1.0\n\n"
                                                    "NewDocPreset=Betamax\nNewDocWidth=0\nNewDocHeight=0\n");
  session.dialogId = PALETTE_NEW_DOCUMENT;
  session.stages = {
      [](QkPalette* p) {
        EXPECT_EQ(GetGadgetValueQk(111), 1.0) << "NTSC";
        EXPECT_EQ(InfoLine(125, 0), "Output Size: 640 x 480");
        EXPECT_EQ(InfoLine(125, 2), "Pixel Aspect Ratio: 1.000");
        QkSimulateClickQk(p, 150);
      },
  };
  Run([] {
    DoCommand(2, 0);
    // The answers come from a job's steps, so the document is looked at only after the pending
    // work has run.
    QkRunPendingQk(1000);
    ASSERT_NE(CurrentDocument, nullptr);
    EXPECT_EQ(CurrentDocument->width, 640);
    EXPECT_EQ(CurrentDocument->height, 480);
  });
}

TEST_F(SettingsDialogs, NewDocumentFromAPresetWithATypedDurationAndName) {
  session.dialogId = PALETTE_NEW_DOCUMENT;
  session.stages = {
      [](QkPalette* p) {
        EXPECT_EQ(GetGadgetValueQk(111), 1.0) << "the template's preset, NTSC";
        EXPECT_STREQ(GetGadgetTextQk(110), "Untitled-1");
        EXPECT_EQ(InfoLine(125, 0), "Output Size: 640 x 480");
        // The last argument is the entry's position in the pop-up, counted from 1.
        QkSimulatePopupQk(p, 111, 3);  // PAL
      },
      [](QkPalette* p) {
        EXPECT_EQ(InfoLine(125, 0), "Output Size: 768 x 576");
        EXPECT_EQ(InfoLine(125, 1), "Frame Aspect Ratio: 1.333  (4:3)");
        EXPECT_EQ(InfoLine(125, 2), "Pixel Aspect Ratio: 1.000");
        EXPECT_EQ(InfoLine(125, 3), "Frame Rate: 25.00 frames per second");
        EXPECT_EQ(InfoLine(125, 4), "Field Order: Upper First");
        EXPECT_EQ(InfoLine(125, 5), "");
        QkSimulateTypingQk(p, 122, "0");
      },
      [](QkPalette* p) { QkSimulateTypingQk(p, 110, "Shot A"); },
      [](QkPalette* p) {
        EXPECT_STREQ(GetGadgetTextQk(122), "00:00:00:01") << "a duration of 0 becomes one frame";
        QkSimulatePopupQk(p, 111, 6);  // Trevanix Kelpra D-1 NTSC
      },
      [](QkPalette* p) {
        EXPECT_EQ(InfoLine(125, 4), "Field Order: Lower First");
        EXPECT_NE(InfoLine(125, 5).find("*from trevanix"), std::string::npos);
        QkSimulatePopupQk(p, 111, 3);
      },
      [](QkPalette* p) { QkSimulateClickQk(p, 150); },
  };
  Run([] {
    DoCommand(2, 0);
    QkRunPendingQk(1000);
    Document* d = CurrentDocument;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gSession->stage, gSession->stages.size());
    EXPECT_STREQ(d->name, "Shot A");
    EXPECT_EQ(d->width, 768);
    EXPECT_EQ(d->height, 576);
    // The range holds the last frame's number, not a count: a duration of 1 runs from frame 0 to
    // frame 0.
    EXPECT_EQ(d->timeRange.last, 0);
    EXPECT_EQ(d->clip->rate, 25.0);
    EXPECT_EQ(d->clip->fieldOrder, 1);
    EXPECT_TRUE(d->flags & DOC_FROM_SETTINGS);
    EXPECT_EQ(d->backgroundColor[3], 0.0);
    EXPECT_EQ(NewDocumentSettingsDefault.preset, 3) << "the template follows an accepted dialog";
    EXPECT_EQ(NewDocumentSettingsDefault.duration, 1);
  });
}

// The preferences file keeps the new document's background colour and field order: New
// Document starts from them, and what the dialog accepted is written back at quit.
TEST_F(SettingsDialogs, NewDocumentStartsFromThePreferencesColourAndFieldOrder) {
  velmotest::WriteWholeFile(home.file("velmo.ini"),
                            "// Trevanix Velmo Preferences\n// Version 1.0\n\nNewDocPreset=Custom\nNewDocWidth=320\n"
                            "NewDocHeight=240\nNewDocBGColor=0.20 0.40 0.60\nNewDocFieldOrder=LowerFirst\n");
  session.dialogId = PALETTE_NEW_DOCUMENT;
  session.stages = {
      [](QkPalette*) {
        EXPECT_EQ(InfoLine(125, 4), "Field Order: Lower First");
        EXPECT_EQ(GetGadgetValueQk(402), 1.0);
      },
      [](QkPalette* p) { QkSimulateClickQk(p, 150); },
  };
  Run([this] {
    DoCommand(2, 0);
    QkRunPendingQk(1000);
    EXPECT_EQ(session.stage, 2u);
    Document* d = CurrentDocument;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->clip->fieldOrder, 2);
    EXPECT_EQ(d->backgroundColor[0], 0.2);
    EXPECT_EQ(d->backgroundColor[1], 0.4);
    EXPECT_EQ(d->backgroundColor[2], 0.6);
    EXPECT_EQ(d->backgroundColor[3], 0.0);
    // Each channel is scaled by 255 and packed with red highest: 0.2 gives 0x33, 0.4 gives 0x66
    // and 0.6 gives 0x99.
    EXPECT_EQ(d->packedColor, 0x336699u) << "51, 102, 153";

    // Upper First chosen in the dialog becomes the template's, and the preference.
    session.stages = {
        [](QkPalette* p) { QkSimulateClickQk(p, 401); },
        [](QkPalette* p) { QkSimulateClickQk(p, 150); },
    };
    DoCommand(2, 0);
    QkRunPendingQk(1000);
    // The first document is still open, so a dialog that made nothing would leave d current and
    // the checks below would read the old document.
    ASSERT_NE(CurrentDocument, d);
    EXPECT_EQ(CurrentDocument->clip->fieldOrder, 1);
    EXPECT_EQ(CurrentDocument->backgroundColor[2], 0.6);
  });
  // Read only after Run has returned, since the preferences are written at quit. The newlines
  // around each search text make it match a whole line, so a longer value would not pass.
  const std::string written = velmotest::ReadWholeFile(home.file("velmo.ini"));
  EXPECT_NE(written.find("\nNewDocFieldOrder=UpperFirst\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nNewDocBGColor=0.20 0.40 0.60\n"), std::string::npos) << written;
}

TEST_F(SettingsDialogs, CancelledNewDocumentMakesNothingAndKeepsTheTemplate) {
  session.dialogId = PALETTE_NEW_DOCUMENT;
  session.stages = {
      [](QkPalette* p) { QkSimulatePopupQk(p, 111, 3); },
      [](QkPalette*) { QkSimulateKeyQk('c', 'c', 0); },
  };
  Run([] {
    DoCommand(2, 0);
    QkRunPendingQk(1000);
    // Without this check the test would also pass if the dialog had never shown, as no document
    // would exist then either.
    EXPECT_EQ(gSession->stage, 2u);
    EXPECT_EQ(CurrentDocument, nullptr);
    EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
    EXPECT_EQ(NewDocumentSettingsDefault.preset, 1);
  });
}

TEST_F(SettingsDialogs, DocumentSettingsRetimeAndRenameADocument) {
  session.dialogId = PALETTE_DOCUMENT_SETTINGS;
  session.stages = {
      [](QkPalette* p) {
        EXPECT_STREQ(GetGadgetTextQk(0), "Untitled-1");
        EXPECT_EQ(GetGadgetValueQk(3), 5.0) << "29.97 is entry 5";
        QkSimulateTypingQk(p, 0, "Renamed");
        QkSimulatePopupQk(p, 3, 4);  // 25
        QkSimulateClickQk(p, 9);     // Lower First
      },
      [](QkPalette* p) { QkSimulateTypingQk(p, 10, "50"); },
      [](QkPalette* p) { QkSimulateClickQk(p, 5000); },
  };
  Run([] {
    // The typed "50" is read in the current time units; as frames it means a duration of 50, hence
    // a last frame of 49 and a count of 50 below.
    TimeUnits = 2;  // frames
    Document* d = CreateDocument(nullptr);
    ASSERT_NE(d, nullptr);
    // A time other than 0, so that a jump back to the start would be noticed.
    d->currentTime = 20.0;
    DoCommand(146, 0);
    QkRunPendingQk(1000);
    EXPECT_EQ(gSession->stage, gSession->stages.size());
    EXPECT_STREQ(d->name, "Renamed");
    EXPECT_STREQ(d->node.ln_Name, "Renamed");
    EXPECT_EQ(d->clip->rate, 25.0);
    EXPECT_EQ(d->clip->fieldOrder, 2);
    EXPECT_EQ(d->outputSettings->fieldOrder, 2);
    EXPECT_EQ(d->timeRange.last, 49);
    EXPECT_EQ(d->movieRange.last, 49);
    EXPECT_EQ(d->clip->frameCount, 50);
    EXPECT_EQ(d->outputSettings->frameCount, 50);
    EXPECT_EQ(d->footageRange.last, 49);
    EXPECT_EQ(d->currentTime, 20.0) << "inside the new range: unchanged";
  });
}

TEST_F(SettingsDialogs, FootageSettingsEditTheClipAndCancelPutsItBack) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string still = dir + "/plate.png";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x16 -frames:v 1 '" + still + "' >/dev/null 2>&1").c_str()), 0);
  static std::string gStill;
  gStill = still;
  session.dialogId = PALETTE_FOOTAGE_SETTINGS;
  // Used for both rounds, so the cancelled and the accepted dialog get the same edits and differ
  // only in the closing button: 117 cancels, 116 accepts.
  auto edit = [](QkPalette* p) {
    EXPECT_EQ(InfoLine(100, 1), "Frame Size: 32 x 16 (24 bit)");
    EXPECT_EQ(InfoLine(100, 4), "Format: PNG");
    QkSimulateClickQk(p, 111);      // Upper First
    QkSimulatePopupQk(p, 108, 2);   // D-1 (NTSC)
    QkSimulateClickQk(p, 101);      // Guess: an opaque picture has no alpha to find
  };
  session.stages = {edit, [](QkPalette* p) { QkSimulateClickQk(p, 117); }};
  Run([] {
    QkFileSpec spec = MakeFileSpecQk(gStill.c_str());
    Document* d = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    ASSERT_NE(d, nullptr);
    // The file is opened by a direct call here, so the test itself makes the document current for
    // the command that follows.
    CurrentDocument = d;
    DoCommand(147, 0);
    QkRunPendingQk(1000);
    EXPECT_EQ(gSession->stage, 2u);
    ASSERT_EQ(gSession->messages.size(), 1u);
    EXPECT_EQ(gSession->messages[0], "Sorry, couldn't determine channel settings from the footage");
    EXPECT_EQ(d->clip->fieldOrder, 0) << "cancelled";
    EXPECT_EQ(d->clip->pixelAspect, 1.0);

    // The new list copies stage 0 out of the old one before the assignment replaces it. The index
    // needs no reset, because Watch sets it to 0 at the next showing.
    gSession->stages = {gSession->stages[0], [](QkPalette* p) { QkSimulateClickQk(p, 116); }};
    gSession->messages.clear();
    DoCommand(147, 0);
    QkRunPendingQk(1000);
    EXPECT_EQ(d->clip->fieldOrder, 1);
    EXPECT_EQ(d->clip->pixelAspect, 0.9);
    EXPECT_EQ(d->renderContext.pixelAspect, 0.9);
    EXPECT_EQ(d->outputSettings->fieldOrder, 1);
    // The buffer was marked for a new read; the time change posted with it rendered the
    // frame again at once.
    EXPECT_EQ(d->currentFrameBuffer->frameTime, d->currentTime);
    EXPECT_EQ(d->currentFrameBuffer->renderedTime, d->currentTime);
  });
}

// ---------------------------------------------------------------------------------------
// Footage reaches documents from the command line and from the Open command

std::vector<UBYTE> FrameBytes(const QkBitmap* b) {
  std::vector<UBYTE> out;
  for (LONG y = 0; y < b->height; ++y)
    out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + b->width * 4);
  return out;
}

std::vector<UBYTE> FfmpegFrame0(const std::string& path) {
  const std::vector<std::vector<UBYTE>> frames = velmotest::DecodedFrames(path, 48, 32);
  return frames.empty() ? std::vector<UBYTE>{} : frames[0];
}

TEST_F(SettingsDialogs, FootageOpensFromTheCommandLineAndTheOpenCommand) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  static std::string gMovie, gSecond;
  gMovie = dir + "/take.mov";
  gSecond = dir + "/second.avi";
  for (const std::string* m : {&gMovie, &gSecond})
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -f lavfi -i testsrc=size=48x32:rate=25 -frames:v 6 -c:v mpeg4 '" + *m +
                           "' >/dev/null 2>&1").c_str()),
              0);
  static std::vector<UBYTE> gRef1, gRef2;
  gRef1 = FfmpegFrame0(gMovie);
  gRef2 = FfmpegFrame0(gSecond);
  // A failed decode gives an empty vector; the size check, 48 x 32 x 4 = 6144 bytes, keeps the
  // comparison below from being made against nothing.
  ASSERT_EQ(gRef1.size(), 48u * 32 * 4);
  // The step is set directly instead of through Run, because WinMain has to receive the movie's
  // path as its command line.
  session.step = [] {
    Document* d = CurrentDocument;
    ASSERT_NE(d, nullptr) << "the command line's movie is the current document";
    EXPECT_STREQ(d->name, "take.qzp");
    EXPECT_EQ(d->timeRange.last, 5);
    EXPECT_TRUE(velmotest::SameFrame(FrameBytes(d->currentFrameBuffer->frame), gRef1));
    // The requester's answer must be in place before the Open command asks for it.
    QkScriptRequesterQk(gSecond.c_str());
    DoCommand(1, 0);
    QkRunPendingQk(1000);
    // This has to stop the step on failure: the next line takes the list's last node for a
    // document, and on an empty list lh_TailPred points at the list header.
    ASSERT_EQ(CountListQk(&OpenDocumentList), 2);
    auto* second = reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred);
    EXPECT_STREQ(second->name, "second.qzp");
    EXPECT_TRUE(velmotest::SameFrame(FrameBytes(second->currentFrameBuffer->frame), gRef2));
  };
  SetPreferenceDefaults();
  WinMain(nullptr, nullptr, gMovie.c_str(), 0);
  // The streamed messages[0] is evaluated only when the check fails, which means the vector is not
  // empty.
  EXPECT_TRUE(session.messages.empty()) << session.messages[0];
}

}  // namespace
