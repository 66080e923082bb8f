// Every dialog and palette the program builds, opened inside the running program and looked
// at as a user sees it: each text fits its gadget, no gadget overlaps another, every gadget
// stays inside its window and inside its group's frame, and each label keeps its distance
// from its control. Headless the program is driven; on a desktop (VELMO_DESKTOP, see
// tests/support/with_desktop.sh) its windows are real, and with VELMO_SCREENSHOTS set to a
// folder each window is saved there as a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/editgrid.h"
#include "app/gadgethooks.h"
#include "app/globals.h"
#include "app/menubar.h"
#include "app/prefdialogs.h"
#include "app/prefs.h"
#include "app/settingsdialogs.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/grid.h"
#include "core/changes.h"
#include "document/edittarget.h"
#include "document/objects.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/modes.h"
#include "qk_drive.h"
#include "qklib.h"
#include "render/outputsettings.h"
#include "render/renderjob.h"
#include "support/strokes.h"
#include "support/testenv.h"

namespace {

using Step = std::function<void(QkPalette*)>;

struct Tour {
  std::function<void()> run;  // the visits, run once inside the program's event loop
  QkJob* tourJob = nullptr;
  bool touring = false;
  // The dialog being visited.
  LONG id = 0;
  std::vector<Step> steps;
  size_t next = 0;
  QkPalette* shown = nullptr;
  QkJob* answerJob = nullptr;
  // While the menus are toured: every modal dialog is looked at under this name and cancelled.
  bool anyModal = false;
  std::string modalName;
  // What was found.
  std::vector<std::string> visited, faults;
  std::string screenshots;
};
Tour* gTour = nullptr;

bool OnDesktop() { return getenv("VELMO_DESKTOP") != nullptr; }

void Inspect(QkPalette* p, const std::string& name) {
  char report[8192];
  const LONG faults = QkCheckPaletteLayoutQk(p, report, sizeof report);
  gTour->visited.push_back(name);
  if (faults != 0) gTour->faults.push_back(name + ":\n" + report);
  if (!gTour->screenshots.empty()) {
    EXPECT_EQ(QkSavePaletteImageQk(p, (gTour->screenshots + "/" + name + ".png").c_str()), 1) << name;
  }
}

void Cancel(QkPalette* p) { velmotest::PostKeyCommand(p, QK_CMD_CANCEL); }
void Okay(QkPalette* p) { velmotest::PostKeyCommand(p, QK_CMD_OKAY); }

// One step of the visit per job step: a job runs only when the dialog's loop has nothing
// else to deliver, so each step sees what the one before it caused.
intptr_t AnswerStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP) return 1;
  if (gTour->next >= gTour->steps.size()) {
    AbortJobQk(job);
    return 1;
  }
  SetCurrentPaletteObjQk(gTour->shown);
  gTour->steps[gTour->next++](gTour->shown);
  return 1;
}

intptr_t TourStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP || gTour->touring) return 1;
  gTour->touring = true;
  gTour->run();
  AbortJobQk(job);
  ExitQk();
  return 1;
}

void Watch(void*, QkPalette* palette, int event) {
  if (event != QK_EV_SHOWN) return;
  if (PaletteIdQk(palette) == PALETTE_SPLASH && !gTour->tourJob) {
    // The tour starts once the program's loop runs.
    gTour->tourJob = AddJobQk(TourStep, nullptr);
    StartJobQk(gTour->tourJob, nullptr);
    return;
  }
  if (gTour->anyModal && PaletteKindQk(palette) == QK_WIN_MODAL && !gTour->answerJob) {
    std::string name = gTour->modalName + "-";
    for (const char* c = QkPaletteTitleQk(palette); *c; ++c)
      name += isalnum((unsigned char)*c) ? (char)tolower((unsigned char)*c) : '-';
    gTour->steps = {[name](QkPalette* p) { Inspect(p, name); }, Cancel};
    gTour->next = 0;
    gTour->shown = palette;
    gTour->answerJob = AddJobQk(AnswerStep, nullptr);
    StartJobQk(gTour->answerJob, nullptr);
    return;
  }
  if (PaletteIdQk(palette) != gTour->id || gTour->answerJob) return;
  gTour->shown = palette;
  gTour->answerJob = AddJobQk(AnswerStep, nullptr);
  StartJobQk(gTour->answerJob, nullptr);
}

// Opens a modal dialog with open(); when it shows, the steps run one after another.
void Visit(LONG id, std::vector<Step> steps, const std::function<void()>& open) {
  gTour->id = id;
  gTour->steps = std::move(steps);
  gTour->next = 0;
  gTour->shown = nullptr;
  open();
  if (gTour->answerJob) RemoveJobQk(gTour->answerJob);
  gTour->answerJob = nullptr;
  EXPECT_EQ(FindPaletteQk(id), nullptr) << "dialog " << id << " was left open";
  gTour->id = 0;
}

void LookAndCancel(LONG id, const std::string& name, const std::function<void()>& open) {
  Visit(id, {[name](QkPalette* p) { Inspect(p, name); }, Cancel}, open);
}

// A palette that stays open: looked at, then closed. Start-up may have opened it already.
void VisitPalette(LONG id, const std::string& name, const std::function<void()>& open) {
  if (!FindPaletteQk(id)) open();
  QkPalette* p = FindPaletteQk(id);
  ASSERT_NE(p, nullptr) << name;
  Inspect(p, name);
  ClosePaletteQk(p);
}

void Driver(void*, int) {}

class DialogLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    gTour = &tour;
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      tour.screenshots = std::string(dir) + "/" + (OnDesktop() ? getenv("VELMO_DESKTOP") : "headless");
      std::filesystem::create_directories(tour.screenshots);
    }
    // On a desktop the program's own loop serves real windows; headless it is driven.
    if (!OnDesktop()) QkSetDriverQk(Driver, nullptr);
    QkSetPaletteWatchQk(Watch, nullptr);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    gTour = nullptr;
  }
  velmotest::TempHome home;
  Tour tour;
};

bool MakeMovie(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 4 -c:v mjpeg '" +
                          path + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The text of a line of an information box, and whether it fits the box.
std::string InfoLine(LONG id, LONG line) {
  QkItem* box = FindItemQk(id);
  auto* record = box ? static_cast<InfoBoxRecord*>(*GetCustomStructQk(box)) : nullptr;
  return record && record->text[line] ? record->text[line] : "";
}

LONG InfoLineWidth(LONG id, const std::string& text) {
  QkDrawInfo* info = DrawBeginQk(FindItemQk(id));
  const LONG w = info ? TextWidthQk(info, text.c_str()) : -1;
  DrawEndQk(info);
  return w;
}

}  // namespace

TEST_F(DialogLayout, EveryDialogShowsAllItsTextWithNothingClippedOrOverlapping) {
  // Footage deep in folders, with a long name of its own: the Footage Settings dialog must
  // show the name whole.
  const std::string name = "shot_042_plate_h264_v03.mov";
  const std::string movie = home.file("projects/client/episode_04/footage/plates/" + name);
  ASSERT_TRUE(MakeMovie(movie));
  std::string fileLine;
  LONG fileLineWidth = -1, infoWidth = 0;

  tour.run = [&] {
    Document* footage = CurrentDocument;
    ASSERT_NE(footage, nullptr) << "the movie opened from the command line";
    LookAndCancel(PALETTE_SPLASH, "about", [] { DoCommand(12, 0); });
    LookAndCancel(PALETTE_GENERAL_PREFS, "general-preferences", RunGeneralPrefsDialog);
    LookAndCancel(PALETTE_TRANSPARENCY_PREFS, "transparency-preferences", RunTransparencyPrefsDialog);
    LookAndCancel(PALETTE_SAFE_ZONE_PREFS, "safe-zone-preferences", RunSafeZonePrefsDialog);
    LookAndCancel(PALETTE_ANIMATION_PREFS, "animation-preferences", RunAnimationPrefsDialog);
    LookAndCancel(PALETTE_RAM_PLAYER_PREFS, "ram-player-preferences", RunRamPlayerPrefsDialog);
    LookAndCancel(PALETTE_MESH_PREFS, "unwrap-mesh-preferences", RunMeshPrefsDialog);
    // New Document as the command shows it, with a preset and with Custom's fields.
    Visit(PALETTE_NEW_DOCUMENT,
          {[](QkPalette* p) { Inspect(p, "new-document"); },
           [](QkPalette* p) { QkSimulatePopupQk(p, 111, 11); },
           [](QkPalette* p) { Inspect(p, "new-document-custom"); }, Okay},
          [] { DoCommand(2, 0); });
    Document* made = CurrentDocument;
    ASSERT_NE(made, footage) << "OK made a new document";
    // Every optional part of New Document at once.
    Visit(PALETTE_NEW_DOCUMENT,
          {[](QkPalette* p) { QkSimulatePopupQk(p, 111, 11); }, [](QkPalette* p) { Inspect(p, "new-document-every-part"); }, Cancel},
          [] {
            NewDocumentSettings s;
            GetNewDocumentTemplate(&s);
            RunNewDocumentDialog(&s, NEWDOC_COMPOSITION | NEWDOC_SQUARE | NEWDOC_TRANSPARENT | NEWDOC_FIELDS,
                                 SETTINGS_TAG_TITLE, "New Document", 0);
          });
    LookAndCancel(PALETTE_DOCUMENT_SETTINGS, "document-settings-new", [made] { RunDocumentSettingsCommand(made); });
    LookAndCancel(PALETTE_DOCUMENT_SETTINGS, "document-settings-footage", [footage] { RunDocumentSettingsCommand(footage); });
    Visit(PALETTE_FOOTAGE_SETTINGS,
          {[&](QkPalette* p) {
             Inspect(p, "footage-settings");
             fileLine = InfoLine(100, 0);
             fileLineWidth = InfoLineWidth(100, fileLine);
             infoWidth = FindItemQk(100)->width;
           },
           Cancel},
          [footage] { RunFootageSettingsCommand(footage); });
    LookAndCancel(PALETTE_FOOTAGE_SETTINGS, "footage-settings-layer",
                  [footage] { RunFootageSettingsDialog(footage->clip, SETTINGS_TAG_LABEL, "Layer 1", 0); });
    LookAndCancel(29, "save-changes-question", [made] { AskSaveChanges(made); });
    // Rendering: both dialogs, Output Settings in its two forms (the render dialog's with the
    // frame size and the pull-down pop-up, with Custom's fields shown; the plain one), Save
    // Image's options and a movie format's own options.
    LookAndCancel(PALETTE_RENDER, "render-movie", [] { DoCommand(131, 0); });
    LookAndCancel(PALETTE_RENDER, "render-to-ram", [] { DoCommand(132, 0); });
    Visit(0,
          {[](QkPalette* p) { Inspect(p, "output-settings"); }, [](QkPalette* p) { QkSimulatePopupQk(p, 105, 5); },
           [](QkPalette* p) { Inspect(p, "output-settings-custom"); }, Cancel},
          [footage] {
            const TagItem tags[] = {{OUTPUT_TAG_FRAME_SIZE, 1}, {OUTPUT_TAG_PULLDOWN_POPUP, 1}, {TAG_DONE, 0}};
            RunOutputSettings(footage->outputSettings, tags);
          });
    LookAndCancel(0, "output-settings-plain", [footage] {
      const TagItem tags[] = {{TAG_DONE, 0}};
      RunOutputSettings(footage->outputSettings, tags);
    });
    LookAndCancel(0, "image-output-options", [] { DoCommand(8, 0); });
    LookAndCancel(0, "quicktime-options", [footage] {
      footage->outputSettings->format = FindFormatQk("QuickTime");
      ClipOptionsQk(footage->outputSettings);
    });
    VisitPalette(PALETTE_PROCESSORS, "processors", OpenProcessorsPalette);
    VisitPalette(PALETTE_EDIT_GRID, "edit-grid", OpenEditGridPalette);
    // The paint palettes: Coordinates with a pixel and with a drag's vector, Modes with
    // each paint source's gadgets, the Color Picker whole (both slider sets) and on one
    // channel.
    if (!FindPaletteQk(PALETTE_COORDINATES)) ToggleCoordinatesPalette();
    const double pixel[4] = {0.5, 0.25, 1.0, 1.0};
    ShowCoordinatesXY(-3, 1234);
    ShowCoordinatesPixel(pixel);
    VisitPalette(PALETTE_COORDINATES, "coordinates-pixel", ToggleCoordinatesPalette);
    ToggleCoordinatesPalette();
    ShowCoordinatesXY(640, 480);
    ShowCoordinatesVector(-300, 400);
    VisitPalette(PALETTE_COORDINATES, "coordinates-vector", ToggleCoordinatesPalette);
    for (LONG source = 1; source <= 5; ++source) {
      if (!FindPaletteQk(PALETTE_MODES)) ToggleModesPalette();
      QkSimulatePopupQk(FindPaletteQk(PALETTE_MODES), MODES_SOURCE, source);
      QkRunPendingQk(100);
      VisitPalette(PALETTE_MODES, "modes-source-" + std::to_string(source), ToggleModesPalette);
    }
    const LONG fieldMode = ColorPickerFieldMode, sliders = ColorPickerSliderSet;
    auto picker = [](LONG channel) {
      return [channel] {
        double c[4] = {0.8, 0.4, 0.2, 0.6};
        RunColorPickerDialog(c, channel);
      };
    };
    LookAndCancel(PALETTE_COLOR_PICKER, "color-picker", picker(COLOR_PICKER_ALL));
    Visit(PALETTE_COLOR_PICKER,
          {[](QkPalette* p) { QkSimulatePopupQk(p, PICKER_SLIDER_SET, 2); },
           [](QkPalette* p) { QkSimulatePopupQk(p, PICKER_FIELD_MODE, 3); },
           [](QkPalette* p) { Inspect(p, "color-picker-hsv"); }, Cancel},
          picker(COLOR_PICKER_ALL));
    ColorPickerFieldMode = fieldMode, ColorPickerSliderSet = sliders;
    LookAndCancel(PALETTE_COLOR_PICKER, "color-picker-inverted-alpha", picker(COLOR_PICKER_INVERTED_ALPHA));
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);

  EXPECT_EQ(tour.visited.size(), 34u) << "every dialog was shown";
  for (const std::string& f : tour.faults) ADD_FAILURE() << f;
  // The file's own name shows whole; the folders give way in the middle.
  EXPECT_EQ(fileLine.rfind("File Name: ", 0), 0u) << fileLine;
  EXPECT_NE(fileLine.find(name), std::string::npos) << fileLine;
  EXPECT_NE(fileLine.find("..."), std::string::npos) << fileLine;
  EXPECT_LE(fileLineWidth, infoWidth - 12) << fileLine;
}

namespace {

// A name fit for a file: lower case, words joined by '-'.
std::string FileName(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') continue;  // a mnemonic's mark
    if (isalnum((unsigned char)c)) out += (char)tolower((unsigned char)c);
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The palettes open now that are no document windows.
std::vector<QkPalette*> OpenPalettes() {
  std::vector<QkPalette*> open;
  for (QkPalette* p = NextPaletteQk(nullptr); p; p = NextPaletteQk(p))
    if (PaletteKindQk(p) != QK_WIN_DOCUMENT) open.push_back(p);
  return open;
}

bool Among(const std::vector<QkPalette*>& list, QkPalette* p) { return std::find(list.begin(), list.end(), p) != list.end(); }

// The menu items that open a dialog, a requester or a palette: those marked so, and the
// Palettes submenu's.
void ItemsThatOpenWindows(LONG menu, bool palettes, std::vector<LONG>* items) {
  for (LONG i = 0; QkMenuItem* e = MenuEntryQk(menu, i); ++i) {
    if (QkMenu* sub = MenuEntrySubMenuQk(e)) {
      ItemsThatOpenWindows(MenuIdQk(sub), MenuIdQk(sub) == MENU_PALETTES, items);
      continue;
    }
    if (MenuItemIsSeparatorQk(e) || e->code == CMD_HELP) continue;  // Help opens the desktop's browser
    if (palettes || ((MenuItemTagsQk(e->id) >> (QK_TAG_OPENS_DIALOG - 0x700)) & 1u)) items->push_back(e->id);
  }
}

}  // namespace

// Every palette and dialog the menus open, as the user finds them with a painted stroke
// current (a numbered name, its drop shadow on), a selection, the Edit Objects tool: each is
// looked at as a user sees it. The menus are walked, not listed, so a palette a coming part
// of the program adds is looked at too.
TEST_F(DialogLayout, EveryPaletteAndDialogTheMenusOpenIsLaidOutCleanly) {
  const std::string movie = home.file("footage/plate.mov");
  ASSERT_TRUE(MakeMovie(movie));
  std::vector<std::string> opened;
  tour.run = [&] {
    Document* d = CurrentDocument;
    ASSERT_NE(d, nullptr);
    // The palettes start-up opened.
    for (QkPalette* p : OpenPalettes()) Inspect(p, "start-" + FileName(QkPaletteTitleQk(p)));
    // Two strokes (the second "Brush Stroke 2", current), a selection, the Edit Objects tool
    // and the stroke's drop shadow on.
    velmotest::DrawStroke({{10, 10}, {40, 20}});
    ObjectNode* stroke = velmotest::DrawStroke({{12, 30}, {50, 36}});
    ASSERT_NE(stroke, nullptr);
    ASSERT_STREQ(stroke->name, "Brush Stroke 2");
    auto current = [stroke] {
      SelectObjectOnly(stroke);
      PostChange(CHANGE_OBJECT_SELECTION);
      DispatchChanges();
    };
    current();
    SetEditTarget(&DocumentEditTarget);  // as a click in the document window makes it
    DoCommand(23, 23);                    // Select > All
    ASSERT_NE(d->activeMask, nullptr) << "a selection to feather";
    current();  // the selection is an object of its own: the stroke is made current again
    DoCommand(73, 73);  // EditTool
    DoCommand(42, 42);  // Drop Shadow
    ASSERT_NE(FindPaletteQk(17), nullptr);
    QkSimulateClickQk(FindPaletteQk(17), 9);  // Enable Drop Shadow
    QkRunPendingQk(100);
    ASSERT_TRUE(stroke->flags & OBJECT_SHADOW_ON);
    ClosePaletteByIdQk(17);
    std::vector<LONG> items;
    for (LONG m = 0; LONG menu = MenuBarMenuIdQk(m); ++m) ItemsThatOpenWindows(menu, false, &items);
    for (LONG item : items) {
      current();
      const std::string name = "menu-" + std::to_string(item) + "-" + FileName(MenuItemTextQk(item));
      const std::vector<QkPalette*> before = OpenPalettes();
      for (int i = 0; i < 3; ++i) QkScriptRequesterQk(nullptr);  // a requester is cancelled
      tour.anyModal = true;
      tour.modalName = name;
      if (QkSimulateMenuQk(item)) QkRunPendingQk(1000);
      tour.anyModal = false;
      if (tour.answerJob) RemoveJobQk(tour.answerJob);
      tour.answerJob = nullptr;
      QkClearRequesterScriptQk();
      // An item that closed a palette open already (a Show/Hide item) opens it again.
      bool closedOne = false;
      for (QkPalette* p : before) closedOne = closedOne || !Among(OpenPalettes(), p);
      if (closedOne && QkSimulateMenuQk(item)) QkRunPendingQk(1000);
      for (QkPalette* p : OpenPalettes()) {
        if (Among(before, p)) continue;
        EXPECT_NE(PaletteKindQk(p), QK_WIN_MODAL) << name << ": a dialog was left open";
        Inspect(p, name + "-" + FileName(QkPaletteTitleQk(p)));
        opened.push_back(QkPaletteTitleQk(p));
        ClosePaletteQk(p);
      }
    }
    d->flags &= ~DOC_CHANGED;
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  for (const std::string& f : tour.faults) ADD_FAILURE() << f;
  // The tour reached what it is about: the object palettes with their stroke, the dialogs.
  auto seen = [&](const std::string& part) {
    for (const std::string& v : tour.visited)
      if (v.find(part) != std::string::npos) return true;
    return false;
  };
  for (const char* part : {"object-options", "shadow-options", "onion-skin-settings", "new-document", "feather",
                           "general-preferences", "tool-options"})
    EXPECT_TRUE(seen(part)) << part << " was looked at";
  std::string all;
  for (const std::string& v : tour.visited) all += v + "\n";
  EXPECT_GT(tour.visited.size(), 20u) << all;
}
