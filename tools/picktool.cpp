/*
 * Lets the user choose a point on the canvas and passes it to a client. The mouse handlers and
 * SetPoint go through Report, which writes the bound targets, redraws the cross-hair from them and
 * calls back last, so the client finds the new values already in place. A flag held from press to
 * release keeps plain hovering from reporting.
 */
#include "tools/picktool.h"

#include <cmath>

#include "document/channels.h"
#include "view/docwindow.h"
#include "view/overlay.h"

namespace {

// From mouse-down to mouse-up.
LONG gPicking = 0;
constexpr double kArm = 50.0;  // window pixels each way from the point

}  // namespace

PickTool::PickTool() : Tool(TOOL_PICK) {
  flags = ToolTable[TOOL_PICK].flags;
  SetCursor(ToolTable[TOOL_PICK].cursor);
  // Paired with the call in the destructor; both are skipped while options are being built, so the
  // two stay balanced.
  if (!BuildingToolOptions) SuppressDocumentWindowActivation(1);
}

PickTool::~PickTool() {
  if (BuildingToolOptions) return;
  SuppressDocumentWindowActivation(0);
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  gPicking = 0;
}

void PickTool::DrawCrossHair(bool erase) {
  DocumentWindow* w = CurrentDocumentWindow;
  // A cross-hair needs both coordinates, so with only one target bound none is drawn.
  if (!xTarget || !yTarget || !w || !w->displayBitmap) return;
  if (erase) OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  double x = *xTarget, y = *yTarget;
  // Transformed first, so the arms have a fixed length in the window: a point at 200, 100 gets
  // lines from 150 to 250 across and from 50 to 150 down.
  ViewTransformPoint(w, &x, &y);
  if (!OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 210, nullptr)) return;
  OverlayLineContrast(x - kArm, y, x + kArm, y, 0);
  OverlayLineContrast(x, y - kArm, x, y + kArm, 0);
  OverlayEnd();
}

void PickTool::Report(double x, double y, LONG dragging, LONG starting) {
  if (xTarget) *xTarget = x;
  if (yTarget) *yTarget = y;
  DrawCrossHair(true);
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
  if (PickCallback callback = Callback()) callback(x, y, dragging, starting);
}

void PickTool::Bind(LONG value, Channel* x, Channel* y) {
  clientValue = value;
  xChannel = x, yChannel = y;
  xTarget = x ? x->value : nullptr;
  yTarget = y ? y->value : nullptr;
  DrawCrossHair(true);
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
}

void PickTool::SetPoint(double x, double y) { Report(x, y, 0, 1); }

void PickTool::GetPoint(double* x, double* y) const {
  *x = xTarget ? *xTarget : 0.0;
  *y = yTarget ? *yTarget : 0.0;
}

void PickTool::MouseDown(Document*, double x, double y, ULONG) {
  Report(x, y, 1, 1);
  gPicking = 1;
}

void PickTool::MouseMove(Document*, double x, double y, ULONG) {
  if (gPicking) Report(x, y, 1, 0);
}

void PickTool::MouseUp(Document*, double x, double y, ULONG) {
  if (!gPicking) return;
  Report(x, y, 0, 0);
  gPicking = 0;
}

void PickTool::Finish(LONG) { DrawCrossHair(false); }
