// Least bodies of the colour calls until the colour palettes are built: they set the
// current colours and post the colour changes, without the Edit Objects tool's object
// colours or colour hooks. Weak, so the real ones replace them.
#include "commands_pending.h"

#include "core/changes.h"
#include "core/globals.h"

#define PENDING [[gnu::weak]]

PENDING void SetForegroundColor(const double* rgb, LONG dragging) {
  ForegroundColor = {rgb[0], rgb[1], rgb[2], 1.0};
  PostChange((dragging ? CHANGE_FOREGROUND_DRAGGED : CHANGE_FOREGROUND_SET) | (dragging ? CHANGE_OUTLINES_ONLY : CHANGE_APPEARANCE));
}
PENDING void SetBackgroundColor(const double* rgb, LONG dragging) {
  BackgroundColor = {rgb[0], rgb[1], rgb[2], 1.0};
  PostChange((dragging ? CHANGE_BACKGROUND_DRAGGED : CHANGE_BACKGROUND_SET) | (dragging ? CHANGE_OUTLINES_ONLY : CHANGE_APPEARANCE));
}
PENDING void GetForegroundColor(double* rgb) {
  rgb[0] = ForegroundColor.red;
  rgb[1] = ForegroundColor.green;
  rgb[2] = ForegroundColor.blue;
}
PENDING void GetBackgroundColor(double* rgb) {
  rgb[0] = BackgroundColor.red;
  rgb[1] = BackgroundColor.green;
  rgb[2] = BackgroundColor.blue;
}

// Nothing to show until the Coordinates palette is built.
PENDING void ShowCoordinatesVector(LONG dx, LONG dy) {
  DebugTraceQk("pending: ShowCoordinatesVector %d %d", (int)dx, (int)dy);
}
