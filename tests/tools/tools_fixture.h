// A document window to paint on with the real tools through its display gadget: the view's
// test windows, the paint state the program starts with (red on an opaque background, the
// Paint mode, full opacity) and a hard 4 x 4 brush, whose dab at (x, y) covers x - 2 .. x + 1
// and y - 2 .. y + 1. The frame compositor listens, as in the program.
#pragma once

#include <string>
#include <vector>

#include "document/undo.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/drawmodes.h"
#include "engine/kernels.h"
#include "objects/fill.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "tools/eraser.h"
#include "tools/floodfill.h"
#include "tools/freehand.h"
#include "tools/lasso.h"
#include "tools/polygon.h"
#include "tools/rectangle.h"
#include "view/view_fixture.h"

namespace tooltest {

// The pixel helpers and the Paint formula of the paint objects' tests.
using paintscene::At;
using paintscene::Bytes;
using paintscene::Over;
using paintscene::Px;
using paintscene::ToByte;

// The current and the parked tool go; Freehand is the number chosen, as at a first start.
inline void ForgetTools() {
  delete CurrentTool;
  CurrentTool = nullptr;
  delete SavedDrawingTool;
  SavedDrawingTool = nullptr;
  SavedDrawingToolIndex = 0;
  CurrentToolIndex = TOOL_FREEHAND;
}

class ToolTest : public viewtest::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    BuildSqrtTable();
    InstallChannelModeWatcher();
    InstallFrameRenderWatcher();
    savedFore = ForegroundColor, savedBrush = CurrentBrush, savedOpacity = PaintOpacity;
    savedStrength = DrawModeStrength, savedMode = CurrentDrawMode, savedSource = PaintSource;
    savedFreehand = FreehandSettings, savedSketch = SketchAntiAlias;
    ResetToolSettings();
    ForegroundColor = {1, 0, 0, 1};
    PaintOpacity = 1, DrawModeStrength = 1, ChannelMode = 1, PaintSource = 1, PreserveTransparency = 0;
    SetDrawMode(DRAWMODE_PAINT);
    FreehandSettings = {0, 0};
    brush = CreateBrush(BRUSH_RECTANGULAR, 4, 1.0);
    brush->flags &= ~BRUSH_ANTIALIAS;
    BuildBrush(brush, 0);
    CurrentBrush = brush;
    CurrentTool = nullptr;
  }
  void TearDown() override {
    ForgetTools();
    if (CurrentDocument)
      while (!IsListEmpty(&CurrentDocument->objects))
        FreeObjectNode(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head));
    ViewTest::TearDown();
    if (SpareBrush && SpareBrush != brush) FreeBrush(SpareBrush);
    SpareBrush = nullptr;
    FreeBrush(brush);
    ForegroundColor = savedFore, CurrentBrush = savedBrush, PaintOpacity = savedOpacity;
    DrawModeStrength = savedStrength, CurrentDrawMode = savedMode, PaintSource = savedSource;
    FreehandSettings = savedFreehand, SketchAntiAlias = savedSketch;
    ResetToolSettings();
    PickDrawModeKernel();
  }

  // Every drawing tool's options as at a first start.
  static void ResetToolSettings() {
    for (auto* set : {RectangleSettings, EllipseSettings})
      for (int i = 0; i < 3; ++i) set[i] = DefaultShapeToolOptions;
    for (auto& p : PolygonSettings) p.antiAlias = 1;
    FilledFreehandSettings = LassoSettings = DefaultLassoOptions;
    FillSettings = MagicWandSettings = DefaultFloodFillOptions;
    EraserSettings = {ERASER_PAINT, 0};
  }

  // A document with a window at zoom 1, its frame rendered, and the tool chosen.
  Document* OpenCanvas(LONG tool, LONG width = 64, LONG height = 48, double pixelAspect = 1.0) {
    Document* d = Open(width, height, "shot", pixelAspect);
    if (!d) return nullptr;
    window = CurrentDocumentWindow;
    SetZoom(window, ZOOM_ONE, 1);
    Render();
    SetCurrentTool(tool);
    return d;
  }
  // The full render a time change asks for.
  static void Render() {
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  // A mouse message at a document point, delivered as the loop delivers it.
  void Mouse(UWORD message, double x, double y, ULONG qualifier = 0) {
    const LONG mx = window->offsetX + (LONG)(x - window->visible.x), my = window->offsetY + (LONG)(y - window->visible.y);
    QkSimulateMouseQk(window->displayGadget, message, mx, my, qualifier);
    QkRunPendingQk(100);
  }
  // A drag through the points: press at the first, moves, release at the last, every message
  // with the qualifiers (keys held).
  void Drag(const std::vector<std::array<double, 2>>& points, ULONG qualifier = 0) {
    Mouse(QK_MSG_PRESS, points[0][0], points[0][1], qualifier);
    for (size_t i = 1; i < points.size(); ++i) Mouse(QK_MSG_MOVE, points[i][0], points[i][1], qualifier);
    Mouse(QK_MSG_RELEASE, points.back()[0], points.back()[1], qualifier);
  }
  // The Tool Options palette opened and made the current palette; null when it did not open.
  static QkPalette* OpenToolOptions() {
    ToggleToolOptionsPalette();
    QkPalette* p = FindPaletteQk(TOOL_OPTIONS_PALETTE);
    if (p) SetCurrentPaletteObjQk(p);
    return p;
  }
  // A click: press and release at the point.
  void Click(double x, double y, ULONG qualifier = 0) {
    Mouse(QK_MSG_MOVE, x, y, qualifier);
    Mouse(QK_MSG_PRESS, x, y, qualifier);
    Mouse(QK_MSG_RELEASE, x, y, qualifier);
  }
  // The window shows the frame's pixel (a pixel of no coverage or full coverage).
  bool ShownAsFrame(LONG x, LONG y) const {
    const Px p = At(Frame(), x, y);
    return viewtest::Shown(window->displayBitmap, window->offsetX + x, window->offsetY + y) ==
           (ULONG)((p[1] << 16) | (p[2] << 8) | p[3]);
  }
  static QkBitmap* Frame() { return CurrentDocument->currentFrameBuffer->frame; }
  // The number of pixels the window's tool-feedback overlay holds.
  LONG FeedbackPixels() const {
    LONG n = 0;
    for (MinNode* m = window->overlays.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) {
      auto* r = reinterpret_cast<OverlayRecord*>(m);
      if (r->id == OVERLAY_TOOL_FEEDBACK) n += r->count;
    }
    return n;
  }
  static ObjectNode* Front() {
    return IsListEmpty(&CurrentDocument->objects) ? nullptr : reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head);
  }

  DocumentWindow* window = nullptr;
  Brush* brush = nullptr;

 private:
  ColorRGBA savedFore{};
  Brush* savedBrush = nullptr;
  double savedOpacity = 1, savedStrength = 1;
  LONG savedMode = 1, savedSource = 1, savedSketch = 0;
  FreehandOptions savedFreehand{};
};

}  // namespace tooltest
