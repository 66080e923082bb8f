// The Pick tool: another part of the program asks the user for a point on the canvas. The
// client binds the tool to an x and a y channel and puts its callback in; a press and drag
// on the canvas writes the pointer's position into the channels, shows a cross-hair there
// and calls the client back as the drag starts, goes on and ends. The nudge commands move the
// bound point the same way.
#pragma once

#include "tools/tools.h"

struct Channel;

// Called with the point in document pixels; starting is 1 at the gesture's first call (the
// client records its undo step then), dragging 0 for a final value.
typedef void (*PickCallback)(double x, double y, LONG dragging, LONG starting);

struct PickTool : Tool {
  PickTool();
  ~PickTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override {}
  void Finish(LONG redraw) override;

  // The client's callback, kept in the options field; null calls nothing.
  void SetCallback(PickCallback callback) { options = reinterpret_cast<void*>(callback); }
  PickCallback Callback() const { return reinterpret_cast<PickCallback>(options); }
  // The channels' live values become the targets; the cross-hair shows at the point.
  void Bind(LONG clientValue, Channel* x, Channel* y);
  // Writes the point into the targets bound, shows it and calls back (dragging 0, starting 1).
  void SetPoint(double x, double y);
  // The targets' values; 0 for one not bound.
  void GetPoint(double* x, double* y) const;

  double* xTarget = nullptr;
  double* yTarget = nullptr;
  Channel* xChannel = nullptr;
  Channel* yChannel = nullptr;
  LONG clientValue = 0;

 private:
  void DrawCrossHair(bool erase);
  void Report(double x, double y, LONG dragging, LONG starting);
};
