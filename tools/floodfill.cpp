/*
 * One press does the whole job: it creates a flood-region object at the clicked point, renders it
 * into the frame and records it for undo, so moves and releases need no handling. One class serves
 * both tools, and its constructor arguments choose the settings record, the object's name and
 * whether the result is a selection. The option gadgets write straight into that settings record,
 * which the next press reads.
 */
#include "tools/floodfill.h"

#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/dirtyrect.h"
#include "objects/fill.h"
#include "objects/objects_strings.h"
#include "tools/tools_strings.h"

const FloodFillOptions DefaultFloodFillOptions = {0.15, 1};
FloodFillOptions FillSettings = DefaultFloodFillOptions;
FloodFillOptions MagicWandSettings = DefaultFloodFillOptions;

namespace {

enum : LONG { SLIDER_WIDTH = 148 };

ShapeBody* MakeWand(ObjectNode* object, ULONG flags) { return new WandShape(object, flags); }

}  // namespace

FillTool::FillTool() : FillTool(TOOL_FILL, 0x10, &FillSettings, STR_FLOOD_FILL, 0) {}
FillTool::FillTool(LONG n, ULONG toolFlags, FloodFillOptions* s, ULONG name, LONG select)
    : Tool(n), nameId(name), selection(select) {
  flags = toolFlags;
  options = s;
}
MagicWandTool::MagicWandTool() : FillTool(TOOL_MAGIC_WAND, 0, &MagicWandSettings, STR_MAGIC_WAND, 1) {}

void FillTool::MouseDown(Document*, double x, double y, ULONG q) {
  Document* d = CurrentDocument;
  if (!d) return;
  // 1. The wand combines whether or not there is a selection yet.
  const LONG combine = selection ? SelectionCombineMode(q) : COMBINE_NONE;
  // 2.
  ObjectNode* made = CreateToolObject(ObjectsText(nameId), MakeWand, settings()->antiAlias ? 0x1 : 0, selection, combine);
  if (!made) return;
  // 3.
  start[0] = last[0] = x;
  start[1] = last[1] = y;
  auto* wand = static_cast<WandShape*>(made->shape);
  wand->gestureX = x, wand->gestureY = y;
  wand->SetSeedPoint(x, y);
  // Both the seed and the tolerance have to be in place before Render, which grows the region from
  // them.
  wand->SetTolerance(settings()->tolerance);
  // 4. Grown from the seed and painted, or written into the selection, at once.
  wand->Render(TOOL_NO_BUDGET, 0);
  // Only a selection object clears this flag; a paint fill leaves it as it was.
  if (made->flags & OBJECT_SELECTION) d->flags &= ~DOC_MARQUEE_OFF;
  FlushDirtyRects(d);
  // 5.
  InvalidateObjectCache(made);
  RefreshObjectNode(made, 1);
  RestoreFrameBuffers();
  RecordObjectUndo(made->name, made, SNAPSHOT_CREATED);
}

void FillTool::BuildOptions() {
  // Ids are the tool number times 50 plus the option, so the two tools get different gadgets from
  // the same code, and OptionsEvent subtracts the same base.
  const LONG base = number * 50;
  AddGadgetQk(base + FLOOD_OPTION_TOLERANCE_TEXT, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_TOLERANCE), nullptr);
  // The slider works in percent while the setting is a fraction: 0.15 shows as 15. The tag carries
  // this variable's address, so it must outlive the AddGadgetQk call.
  const double percent = settings()->tolerance * 100;
  const TagItem slider[] = {{QK_TAG_MINIMUM, 0},
                            {QK_TAG_MAXIMUM, 100},
                            {QK_TAG_WIDTH, SLIDER_WIDTH},
                            {QK_TAG_VALUE, QkTagValue(&percent)},
                            {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(base + FLOOD_OPTION_TOLERANCE, QK_POS_BELOW, base + FLOOD_OPTION_TOLERANCE_TEXT,
                                 QK_GK_SLIDER, 3, nullptr, slider))
    GetGadgetDisplayQk(item)->unit = '%';
  AddToolCheckBox(base + FLOOD_OPTION_ANTI_ALIAS, QK_POS_BELOW, base + FLOOD_OPTION_TOLERANCE, QK_STR(STR_ANTI_ALIAS),
                  settings()->antiAlias != 0);
}

void FillTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  const double value = ToolOptionValue(event);
  switch (event->code - number * 50) {
    case FLOOD_OPTION_ANTI_ALIAS: settings()->antiAlias = value != 0.0 ? 1 : 0; break;
    case FLOOD_OPTION_TOLERANCE: settings()->tolerance = value * 0.01; break;
    default: break;
  }
}
