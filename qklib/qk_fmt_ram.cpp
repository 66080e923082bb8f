// "Ram" clips: frames held in memory as native bitmaps at the display's depth, each with its
// flags word (CreateClipQk and AddFrameQk make them, qk_output.cpp).
#include "qk_footage.h"

void QkFreeRamFramesQk(QkClip* clip) {
  if (!clip || !clip->ramFrames.mlh_Head) return;
  while (MinNode* n = RemHead(&clip->ramFrames)) {
    auto* frame = reinterpret_cast<QkRamFrame*>(n);
    FreeNativeBitmapQk(frame->bitmap);
    FreeMemoryQk(frame);
  }
}
