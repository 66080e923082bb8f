// Observers the driving API offers tests: shown and closed palettes.
#include "qk_internal.h"
#include "qk_drive.h"

namespace {
QkPaletteWatch gWatch = nullptr;
void* gWatchUser = nullptr;
}  // namespace

void QkSetPaletteWatchQk(QkPaletteWatch watch, void* user) {
  gWatch = watch;
  gWatchUser = user;
}

void QkNotifyPaletteWatchQk(QkPalette* palette, int event) {
  if (!gWatch) return;
  QkCurrentPaletteScope scope(palette);
  gWatch(gWatchUser, palette, event);
}

void QkResetDrivingQk() {
  gWatch = nullptr;
  gWatchUser = nullptr;
  QkResetMessageScriptQk();
}
