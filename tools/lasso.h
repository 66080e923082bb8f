// The Filled Freehand tool draws a closed freehand outline that is filled when the button is
// released; the Lasso tool draws the same outline as a selection. While drawing only a
// contrasting rubber line follows the pointer: the fill is rendered once, at the end.
#pragma once

#include "tools/tools.h"

// One record per tool, for the program run.
struct LassoOptions {
  LONG makeCurve;  // the outline becomes a curve at once
  LONG antiAlias;
};
extern const LassoOptions DefaultLassoOptions;
extern LassoOptions FilledFreehandSettings;
extern LassoOptions LassoSettings;

enum : LONG { LASSO_OPTION_ANTI_ALIAS = 1, LASSO_OPTION_MAKE_CURVE = 2 };
// The moves kept between the press and the first drag move.
enum : LONG { LASSO_PENDING_POINTS = 10 };

struct FilledFreehandTool : Tool {
  FilledFreehandTool();
  ~FilledFreehandTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  LassoOptions* settings() const { return static_cast<LassoOptions*>(options); }

 protected:
  FilledFreehandTool(LONG n, ULONG toolFlags, LassoOptions* settings, ULONG nameId, LONG selection);

 private:
  bool MakeObject(double x, double y);
  void Commit();
  ULONG nameId;
  LONG selection;
};

struct LassoTool : FilledFreehandTool {
  LassoTool();
};
