// Paint palettes and their sets: brushes, modes, swatches, picker, mixer, sliders.
#pragma once

#include "palettes/modes.h"
#include "qklib.h"

extern List SwatchSets;
extern List SwatchList;
extern List MixingAreas;
extern QkBitmap* MixingBitmap;

void ToggleBrushesPalette();
void ToggleSwatchesPalette();
void TogglePickerPalette();
void ToggleMixerPalette();
void ToggleSlidersPalette();

void ScanSwatchSets();
// Loads the named set (null: the set the preferences name); 0 when no set file was found.
int LoadSwatchSet(const char* name);
void LoadDefaultSwatchSet();
int SaveSwatchSet(const char* name);
void ClearSwatchList();

void ScanMixingAreas();
int LoadMixingArea(const char* name);
void CreateDefaultMixingArea();
int SaveMixingArea(const char* name);
void FreeMixingBitmap();
void FreeSetNameLists();
