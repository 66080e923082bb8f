#include "palettes.h"

List SwatchSets;
List SwatchList;
List MixingAreas;
QkBitmap* MixingBitmap = nullptr;

// These palettes and the swatch and mixer files come with the paint palettes; until then
// each call does the least its callers rely on.
void ToggleSwatchesPalette() {}
void TogglePickerPalette() {}
void ToggleMixerPalette() {}
void ToggleSlidersPalette() {}

void ScanSwatchSets() {}
int LoadSwatchSet(const char*) { return 0; }
void LoadDefaultSwatchSet() {}
int SaveSwatchSet(const char*) { return 1; }
void ClearSwatchList() {}

void ScanMixingAreas() {}
int LoadMixingArea(const char*) { return 0; }
void CreateDefaultMixingArea() {}
int SaveMixingArea(const char*) { return 1; }
void FreeMixingBitmap() {
  FreeBitmapQk(MixingBitmap);
  MixingBitmap = nullptr;
}
void FreeSetNameLists() {}
