// Observers the driving API offers tests: shown and closed palettes.
#include "qk_internal.h"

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
  QkPalette* saved = QkLib().current;
  QkLib().current = palette;
  gWatch(gWatchUser, palette, event);
  if (QkPaletteAliveQk(saved)) QkLib().current = saved;
  else if (!QkPaletteAliveQk(QkLib().current)) QkLib().current = nullptr;
}

void QkResetDrivingQk() {
  gWatch = nullptr;
  gWatchUser = nullptr;
  QkResetMessageScriptQk();
}
