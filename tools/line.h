// The Line tool drags a straight line from the press to the pointer, stroked with the brush:
// an open two-point curve, reshaped and animated later like any curve. It shows live while
// dragged, or as an outline.
#pragma once

#include "tools/tools.h"

struct LineTool : Tool {
  LineTool();
  ~LineTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;

  LivePreview preview;

 private:
  void Commit();
};
