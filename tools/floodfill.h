// The Fill tool flood-fills the region round the clicked pixel whose colours lie within a
// tolerance; the Magic Wand makes the same region a selection that replaces, adds to,
// subtracts from or intersects the selection. Both make a flood-region object whose seed and
// tolerance stay editable; the whole gesture is the press.
#pragma once

#include "tools/tools.h"

// One record per tool, for the program run.
struct FloodFillOptions {
  double tolerance;  // 0..1
  LONG antiAlias;
};
extern const FloodFillOptions DefaultFloodFillOptions;
extern FloodFillOptions FillSettings;
extern FloodFillOptions MagicWandSettings;

enum : LONG { FLOOD_OPTION_ANTI_ALIAS = 1, FLOOD_OPTION_TOLERANCE = 2, FLOOD_OPTION_TOLERANCE_TEXT = 3 };

struct FillTool : Tool {
  FillTool();
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  FloodFillOptions* settings() const { return static_cast<FloodFillOptions*>(options); }

 protected:
  FillTool(LONG n, ULONG toolFlags, FloodFillOptions* settings, ULONG nameId, LONG selection);

 private:
  ULONG nameId;
  LONG selection;
};

struct MagicWandTool : FillTool {
  MagicWandTool();
};
