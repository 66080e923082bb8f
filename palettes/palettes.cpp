#include "palettes.h"

void FreeSetNameLists() {
  FreeSwatchSetNames();
  FreeMixingAreaNames();
}
