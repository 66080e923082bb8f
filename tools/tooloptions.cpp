// The Tool Options palette: one group of gadgets per tool, built by a temporary instance of
// each tool, with only the current tool's group shown; its events go to the current tool.
#include <initializer_list>

#include "core/globals.h"
#include "document/document_services.h"
#include "palettes/coordinates.h"
#include "tools/tools.h"
#include "tools/tools_strings.h"
#include "view/view_services.h"

namespace {

enum : LONG {
  PALETTE_TOOLS = 2,
  PALETTE_FRAME_CONTROLS = 4,
  SPACER_GROUP = 35,
  SPACER_GADGET = 1000,
  SPACER_WIDTH = 156,
  MENU_ITEM_TOOL_OPTIONS = 206,
  STR_SHOW_TOOL_OPTIONS = 371,
  STR_HIDE_TOOL_OPTIONS = 372,
};
constexpr ULONG kToolOptionsBit = 0x40;

// The spacer that fixes the palette's width: it answers every message and draws nothing.
intptr_t SpacerHook(QkHookMessage*) { return 1; }

}  // namespace

void ToggleToolOptionsPalette() {
  if (QkPalette* open = FindPaletteQk(TOOL_OPTIONS_PALETTE)) {
    ClosePaletteQk(open);
    return;
  }
  BuildToolOptionsPalette();
}

void BuildToolOptionsPalette() {
  // 1. Each tool builds its own group; tool n's is group n + 1.
  InitPaletteQk();
  QkPalette* palette = GetCurrentPaletteQk();
  // The tools made here only build their groups: the current tool keeps the live state.
  ++BuildingToolOptions;
  for (LONG n = 0; n <= TOOL_COUNT; ++n) {
    Tool* tool = CreateTool(n);
    if (!tool) continue;
    SetCurrentPaletteObjQk(palette);
    InitGroupQk();
    tool->BuildOptions();
    const TagItem tags[] = {{QK_TAG_HEIGHT, 0}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
    EndGroupQk(n + 1, QK_POS_FIRST, 0, nullptr, tags);
    delete tool;
  }
  --BuildingToolOptions;
  // 2.
  SetCurrentPaletteObjQk(palette);
  InitGroupQk();
  const TagItem spacer[] = {{QK_TAG_WIDTH, SPACER_WIDTH}, {QK_TAG_HOOK, QkTagValue(&SpacerHook)}, {TAG_DONE, 0}};
  AddGadgetQk(SPACER_GADGET, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, spacer);
  EndGroupQk(SPACER_GROUP, QK_POS_FIRST, 0, nullptr, nullptr);
  // 3.
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ToolOptionsCallback)}, {TAG_DONE, 0}};
  EndPaletteQk(TOOL_OPTIONS_PALETTE, QK_STR(STR_TOOL_OPTIONS_TITLE), end);
  // Only the current tool's group before it is shown (the palette just built is the current
  // one): placed at the size it shows.
  for (LONG g = 1; g <= TOOL_COUNT + 1; ++g) ShowGroupQk(g, g == CurrentToolIndex + 1);
  // 4. Beside the Coordinates palette, else Frame Controls, else Tools.
  LONG against = 0;
  for (LONG id : {(LONG)PALETTE_COORDINATES, (LONG)PALETTE_FRAME_CONTROLS, (LONG)PALETTE_TOOLS})
    if (FindPaletteQk(id)) {
      against = id;
      break;
    }
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {QkTagIf(against != 0, QK_TAG_AGAINST_PALETTE), (uintptr_t)against},
                          {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  ShowToolOptionsGroup(CurrentToolIndex);
}

void ShowToolOptionsGroup(LONG number) {
  QkPalette* palette = FindPaletteQk(TOOL_OPTIONS_PALETTE);
  if (!palette) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) {
    for (LONG g = 1; g <= TOOL_COUNT + 1; ++g) ShowGroupQk(g, g == number + 1);
    RebuildPaletteQk();
  }
  SetCurrentPaletteObjQk(saved);
}

intptr_t ToolOptionsCallback(QkEvent* event) {
  switch (event->type) {
    case QK_EV_GADGET:
      DocumentServices.StopTransport();
      ViewServices.TrackerStopAnalysis();
      break;
    case QK_EV_SHOWN:
      SetMenuItemTextQk(MENU_ITEM_TOOL_OPTIONS, QK_STR(STR_HIDE_TOOL_OPTIONS));
      PaletteVisibility |= kToolOptionsBit;
      break;
    case QK_EV_CLOSED:
      SetMenuItemTextQk(MENU_ITEM_TOOL_OPTIONS, QK_STR(STR_SHOW_TOOL_OPTIONS));
      PaletteVisibility &= ~kToolOptionsBit;
      break;
    default: break;
  }
  if (CurrentTool) CurrentTool->OptionsEvent(event);
  return 0;
}
