/*
 * Frees the clone source bitmap and forgets its source frame.
 */
#include "engine.h"

void FreeCloneSourceBitmap() {
  FreeBitmapQk(CloneSourceBitmap);
  CloneSourceBitmap = nullptr;
  ForgetCloneSourceFrame(nullptr);
}
