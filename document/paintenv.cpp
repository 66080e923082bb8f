#include "paintenv.h"

#include <cstring>

void FillPaintEnvironment(PaintEnvironment* env) {
  if (!env) return;
  memset(env, 0, sizeof(*env));
  // The documents subsystem fills the owner, clip, time range and size from the current document.
  env->owner = nullptr;
  env->background = BackgroundColor;
  env->foreground = ForegroundColor;
  env->timeUnits = TimeUnits;
}
