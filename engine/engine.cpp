#include "engine.h"

#include <initializer_list>

#include "globals.h"

Gradient CurrentGradient;
CloneRecord CurrentCloneSettings;
QkBitmap* CloneSourceBitmap = nullptr;
List BrushList;
List BrushSetNames;

// The engine's Parts fill these in as they are built; until then each does the least that
// start-up and quit rely on.
void BuildSqrtTable() {}
void SetDrawMode(LONG mode) { CurrentDrawMode = mode; }
void InstallChannelModeWatcher() {}
void InstallFrameRenderWatcher() {}

void ScanBrushSets() {}
int LoadBrushSet(const char*) { return 0; }
void MakeDefaultBrushes() {}
int SaveBrushSet(const char*) { return 1; }
void FreeBrushList() {}

void FreeCloneSourceBitmap() {
  FreeBitmapQk(CloneSourceBitmap);
  CloneSourceBitmap = nullptr;
}

void FreeGradientTags(Gradient* gradient) {
  for (List* list : {&gradient->colorTags, &gradient->opacityTags}) {
    if (!list->lh_TailPred) continue;  // never set up
    while (Node* n = RemHead(list)) FreeMemoryQk(n);
  }
}
