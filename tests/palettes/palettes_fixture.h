// The paint palettes on a document window, driven through their gadgets as a user drives
// them: the tools' canvas (red on an opaque background, Paint, full opacity, a hard 4 x 4
// brush), the paint state and the palettes' kept modes put back after each test, and modal
// dialogs (the Color Picker) answered from their own loop.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/changes.h"
#include "document/undo.h"
#include "engine/clonesource.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/modes.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes.h"
#include "qk_drive.h"
#include "tools/tools_fixture.h"

namespace palettetest {

using tooltest::At;
using tooltest::Bytes;
using tooltest::Over;
using tooltest::Px;
using tooltest::ToByte;

// What a modal dialog does when it shows: one step a job step of its own loop, so that each
// step sees what the one before it caused; the dialog is current during each.
struct DialogScript {
  LONG id = 0;
  std::vector<std::function<void(QkPalette*)>> steps;
  size_t next = 0;
  QkPalette* shown = nullptr;
  QkJob* job = nullptr;
  int shownCount = 0;
};
inline DialogScript* gScript = nullptr;

inline intptr_t ScriptStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP || !gScript) return 1;
  if (gScript->next >= gScript->steps.size()) {
    AbortJobQk(job);
    return 1;
  }
  SetCurrentPaletteObjQk(gScript->shown);
  gScript->steps[gScript->next++](gScript->shown);
  return 1;
}

inline void WatchDialogs(void*, QkPalette* palette, int event) {
  if (!gScript || event != QK_EV_SHOWN || PaletteIdQk(palette) != gScript->id) return;
  ++gScript->shownCount;
  gScript->shown = palette;
  gScript->next = 0;
  if (gScript->job) RemoveJobQk(gScript->job);
  gScript->job = AddJobQk(ScriptStep, nullptr);
  StartJobQk(gScript->job, nullptr);
}

// The dialog's steps: OK and Cancel as its buttons, the close box as the window system
// sends it.
inline void PressOk(QkPalette* p) { QkSimulateClickQk(p, PICKER_OK); }
inline void PressCancel(QkPalette* p) { QkSimulateClickQk(p, PICKER_CANCEL); }
inline void CloseBox(QkPalette* p) {
  QkEvent e{};
  e.type = QK_EV_CLOSE_REQUEST;
  e.window = p;
  QkPostEventQk(&e);
}

class PaletteTest : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    savedPalettes = PaletteServices;
    savedBack = BackgroundColor, savedPreserve = PreserveTransparency;
    savedField = ColorPickerFieldMode, savedSliders = ColorPickerSliderSet;
    savedClone = CurrentCloneSettings;
    savedVisibility = PaletteVisibility;
    BackgroundColor = {0, 0, 1, 1};
    gScript = &script;
    QkSetPaletteWatchQk(WatchDialogs, nullptr);
  }
  void TearDown() override {
    // The palettes go before their listeners do.
    for (LONG id : {(LONG)PALETTE_MODES, (LONG)PALETTE_COORDINATES, (LONG)PALETTE_SWATCHES, (LONG)PALETTE_MIXER,
                    (LONG)PALETTE_PICKER, (LONG)PALETTE_SLIDERS})
      if (QkPalette* p = FindPaletteQk(id)) ClosePaletteQk(p);
    ClearSwatchList();
    FreeSetNameLists();
    FreeMixingBitmap();
    snprintf(SwatchSetName, sizeof SwatchSetName, "Default");
    snprintf(MixerName, sizeof MixerName, "Default");
    MixEnabled = 1;
    SlidersPaletteSet = 1;
    QkSetPaletteWatchQk(nullptr, nullptr);
    if (script.job) RemoveJobQk(script.job);
    gScript = nullptr;
    ColorSetRedirect = ColorGetRedirect = nullptr;
    ClonePickMode = 0;
    SuppressDocumentWindowActivation(0);
    ToolTest::TearDown();
    PaletteServices = savedPalettes;
    BackgroundColor = savedBack, PreserveTransparency = savedPreserve;
    ColorPickerFieldMode = savedField, ColorPickerSliderSet = savedSliders;
    CurrentCloneSettings.sourceDocument = savedClone.sourceDocument;
    CurrentCloneSettings.sourceTime = savedClone.sourceTime, CurrentCloneSettings.anchorTime = savedClone.anchorTime;
    CurrentCloneSettings.flags = savedClone.flags;
    PaletteVisibility = savedVisibility;
  }

  // Runs the Color Picker with the steps answering it; its result.
  LONG Pick(double* color, LONG channel, std::vector<std::function<void(QkPalette*)>> steps) {
    Expect(PALETTE_COLOR_PICKER, std::move(steps));
    return RunColorPickerDialog(color, channel);
  }
  // The steps the next showing of the dialog takes.
  void Expect(LONG id, std::vector<std::function<void(QkPalette*)>> steps) {
    script.id = id;
    script.steps = std::move(steps);
    script.next = 0;
    script.shownCount = 0;
  }

  // The Modes palette, open.
  QkPalette* Modes() {
    if (!FindPaletteQk(PALETTE_MODES)) ToggleModesPalette();
    return FindPaletteQk(PALETTE_MODES);
  }
  QkPalette* Coordinates() {
    if (!FindPaletteQk(PALETTE_COORDINATES)) ToggleCoordinatesPalette();
    return FindPaletteQk(PALETTE_COORDINATES);
  }
  static QkItem* Gadget(QkPalette* p, LONG id) {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(p);
    QkItem* item = FindItemQk(id);
    SetCurrentPaletteObjQk(saved);
    return item;
  }
  static double Value(QkPalette* p, LONG id) {
    QkItem* item = Gadget(p, id);
    return item ? item->value : -1;
  }
  static bool Shown(QkPalette* p, LONG id) { return QkGadgetShownQk(Gadget(p, id)) == 1; }
  static bool Enabled(QkPalette* p, LONG id) {
    QkItem* item = Gadget(p, id);
    return item && !item->disabled;
  }
  // A user's change of a gadget, delivered as the loop delivers it.
  static void Change(QkPalette* p, LONG id, double value, ULONG qualifier = QK_QUAL_RELEASED) {
    QkSimulateGadgetQk(p, id, value, qualifier);
    QkRunPendingQk(100);
  }
  // The pop-up item standing for the value, picked as the user picks it (0 when it is not
  // offered).
  static LONG PickValue(QkPalette* p, LONG id, LONG value) {
    QkItem* item = Gadget(p, id);
    for (LONG n = 1; n <= QkPopupItemCountQk(item); ++n)
      if (QkPopupItemValueQk(item, n) == value) {
        QkSimulatePopupQk(p, id, n);
        QkRunPendingQk(100);
        return n;
      }
    return 0;
  }
  static std::vector<std::string> PopupTexts(QkPalette* p, LONG id) {
    QkItem* item = Gadget(p, id);
    std::vector<std::string> out;
    for (LONG n = 1; n <= QkPopupItemCountQk(item); ++n) out.push_back(QkPopupItemTextQk(item, n));
    return out;
  }
  // A mouse message to a custom gadget, delivered.
  static void Mouse(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier = 0) {
    QkSimulateMouseQk(item, message, x, y, qualifier);
    QkRunPendingQk(100);
  }
  static void Click(QkItem* item, LONG x, LONG y, ULONG qualifier = 0) {
    Mouse(item, QK_MSG_PRESS, x, y, qualifier);
    Mouse(item, QK_MSG_RELEASE, x, y, qualifier);
  }

  // An item of a menu button's pop-up, chosen as the user chooses it.
  static void ChooseFromMenu(QkPalette* p, LONG button, LONG item) {
    QkItem* gadget = Gadget(p, button);
    ASSERT_EQ(QkSimulatePopupQk(QkGadgetPopupMenuQk(gadget), gadget, item), 1) << item;
    QkRunPendingQk(200);
  }
  // The folder of a kind of set in the user's folder ("Swatches", "Mixers").
  static std::string UserFolder(const char* kind) {
    return std::string(FileSpecToDosQk(GetEnvironmentQk()->userFolder)) + "/" + kind;
  }

  DialogScript script;

 private:
  PaletteServiceCalls savedPalettes{};
  ColorRGBA savedBack{};
  LONG savedPreserve = 0, savedField = 1, savedSliders = 1;
  CloneRecord savedClone{};
  ULONG savedVisibility = 0;
};

// The flags of every dispatch, in order, while it lives.
struct ChangeLog {
  ChangeLog() { listener = AddChangeListener([](ULONG f, void* self) { static_cast<ChangeLog*>(self)->flags.push_back(f); }, this, 1000); }
  ~ChangeLog() { RemoveChangeListener(listener); }
  std::vector<ULONG> flags;
  ChangeListener* listener;
};

}  // namespace palettetest
