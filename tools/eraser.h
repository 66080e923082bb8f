// The Eraser tool paints an eraser stroke with the current brush, segment by segment as the
// pointer moves: an editable object that paints the background colour, makes the frame
// transparent, or reverts it to the untouched footage. The pen's eraser end switches to it.
#pragma once

#include "tools/freehand.h"

// The settings for the program run.
struct EraserOptions {
  LONG mode;            // ERASER_PAINT (BG Color), ERASER_ERASE (Transparent), ERASER_REVERT
  ULONG pressureFlags;  // 0x10000 size and 0x20000 opacity follow the pen
};
extern EraserOptions EraserSettings;

enum : LONG {
  ERASER_MODE_POPUP = 951,
  ERASER_PRESSURE_SIZE = 952,
  ERASER_PRESSURE_OPACITY = 953,
  ERASER_PRESSURE_TEXT = 954,
};
enum : LONG { ERASER_CURSOR = 1160 };

struct EraserTool : StrokeTool {
  EraserTool();
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

 protected:
  void AddStrokePoint(double x, double y, LONG pressure, LONG* painted) override;
};
