/*
 * Links the palettes to the layers below by storing function pointers in their service tables, so
 * those layers can reach the palettes without calling them by name. It also holds the playback
 * checks that the paint palettes share.
 */
#include "palettes/palette_services.h"

#include "core/globals.h"
#include "core/stringids.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/modes.h"
#include "palettes/palettes_strings.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace {

// Leaves both outputs untouched, so a caller must test the result before reading them.
LONG NoParkedTool(LONG*, ULONG*) { return 0; }

void ShowPixel(const QkFloatRGB* p) {
  const double rgba[4] = {p->red, p->green, p->blue, p->alpha};
  ShowCoordinatesPixel(rgba);
}

// The clone-source pick is over: the Set toggle is released and the Frame text shows the
// source time of the record that took the point.
void EndClonePick(const char* sourceTime) {
  ClonePickMode = 0;
  SuppressDocumentWindowActivation(0);
  // The gadget calls act on the library's current palette, so it is saved and put back. If the
  // Modes palette cannot be made current, the pick mode has still ended.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_MODES)) {
    SetGadgetStateQk(MODES_SET_CLONE, 0);
    // A null source time leaves the Frame text unchanged.
    if (sourceTime) {
      const TagItem tags[] = {{QK_TAG_TEXT_VALUE, QkTagValue(sourceTime)}, {TAG_DONE, 0}};
      ModifyItemQk(MODES_FRAME, tags);
    }
  }
  SetCurrentPaletteObjQk(saved);
}

}  // namespace

PaletteServiceCalls PaletteServices = {
    NoParkedTool,  // ParkedToolInfo
};

void InstallPalettesServices() {
  RegisterStringBlock(&PalettesStrings);
  ViewServices.ShowCoordinatesXY = ShowCoordinatesXY;
  ViewServices.ShowCoordinatesPixel = ShowPixel;
  ViewServices.ClearCoordinatesReadout = ClearCoordinatesReadout;
  ObjectServices.RunColorPickerDialog = RunColorPickerDialog;
  EngineServices.EndClonePick = EndClonePick;
}

void StopPlaybackAndTracking() {
  DocumentServices.StopTransport();
  ViewServices.TrackerStopAnalysis();
}

// Both conditions are needed: without a running frame job the option has no effect.
bool PaletteUpdatesHeld() { return FrameJobRunning && !(OptionFlags & OPT_PLAY_UPDATE_UI); }
