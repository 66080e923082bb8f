#include "engine.h"

#include <initializer_list>

#include "core/globals.h"

Gradient CurrentGradient;
CloneRecord CurrentCloneSettings;
QkBitmap* CloneSourceBitmap = nullptr;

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
