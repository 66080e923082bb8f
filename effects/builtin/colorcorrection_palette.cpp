// The Color Correction palettes: built, brought up to date and fed the frame's histograms.
#include "effects/builtin/colorcorrection.h"

intptr_t ColorCorrectionPalette(VelmoRecord* r, int32_t selector) {
  auto* d = r ? static_cast<ColorCorrectionData*>(r->data) : nullptr;
  if (!d) return 1;
  // The frame's source is at hand: Levels recounts what its histogram shows.
  if (selector == VELMO_PREVIEW_DUE && r->index == CC_LEVELS) CountLevelsHistograms(d, r->source);
  return 1;
}
