// Where palettes were: kept per palette id, written into the preferences file as
// "QkWindow<id>=x y w h shown" lines and read back at start-up. Document windows all share
// id 1 and are not kept.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "qk_internal.h"
#include "qk_widgets.h"

namespace {

struct Place {
  LONG x, y, w, h, shown;
};
std::map<LONG, Place> gPlaces;

const LONG kFar = 100000;  // a place beyond this is not a screen place

bool Kept(LONG id) { return id != QK_WIN_DOCUMENT && id != 0; }

// One line; false when it is not a sound window line.
bool ParseLine(const char* line, LONG* id, Place* place) {
  if (strncmp(line, "QkWindow", 8) != 0) return false;
  int i = 0, x = 0, y = 0, w = 0, h = 0, shown = 0, used = 0;
  if (sscanf(line + 8, "%d=%d %d %d %d %d%n", &i, &x, &y, &w, &h, &shown, &used) != 6) return false;
  const char* rest = line + 8 + used;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest) return false;
  if (!Kept(i) || w <= 0 || h <= 0 || w > kFar || h > kFar || x < -kFar || x > kFar || y < -kFar || y > kFar)
    return false;
  *id = i;
  *place = {x, y, w, h, shown ? 1 : 0};
  return true;
}

}  // namespace

void QkReadWindowPositionsQk(QkFileSpec preferencesFile) {
  gPlaces.clear();
  if (!preferencesFile) return;
  // The program's own reader of the file reports one it refuses.
  QkFileInfo* file = OpenSettingsFileQk(preferencesFile, QK_SETTINGS_FILE_LIMIT);
  if (!file) return;
  char line[1024];
  while (FGetStringQk(file, line, sizeof line)) {
    LONG id = 0;
    Place place{};
    // Lines of other keys, and window lines that do not parse, are passed over.
    if (ParseLine(line, &id, &place)) gPlaces[id] = place;
  }
  CloseFileQk(file);
}

int QkSavedWindowPositionQk(LONG id, LONG* x, LONG* y, LONG* w, LONG* h, LONG* shown) {
  auto it = gPlaces.find(id);
  if (it == gPlaces.end()) return 0;
  if (x) *x = it->second.x;
  if (y) *y = it->second.y;
  if (w) *w = it->second.w;
  if (h) *h = it->second.h;
  if (shown) *shown = it->second.shown;
  return 1;
}

void QkRememberWindowPositionQk(QkPalette* p, bool shown) {
  if (!p || !Kept(p->id) || !p->widget) return;
  QWidget* w = p->widget;
  gPlaces[p->id] = {w->x(), w->y(), std::max(1, w->width()), std::max(1, w->height()), shown ? 1 : 0};
}

void QkResetWindowPositionsQk() { gPlaces.clear(); }

int SaveWindowPositionsQk(QkFileInfo* file) {
  if (!file) return 0;
  for (QkPalette* p : QkLib().palettes)
    if (p->open) QkRememberWindowPositionQk(p, true);
  int ok = 1;
  for (auto& [id, place] : gPlaces) {
    char line[128];
    snprintf(line, sizeof line, "QkWindow%d=%d %d %d %d %d", (int)id, (int)place.x, (int)place.y, (int)place.w,
             (int)place.h, (int)place.shown);
    if (!FPutStringQk(file, line)) ok = 0;
  }
  return ok;
}
