// The Tools palette (palette 2): eighteen buttons in three columns, one per tool or tool
// pair, the current tool's pressed. Four split buttons hold an outline and a filled variant:
// a click in the bottom-right half of an unpressed one picks the filled variant, a click on a
// pressed one the other variant. The palette follows the current tool however it was chosen.
#pragma once

#include "tools/tools.h"

enum : LONG { TOOLS_PALETTE = 2, TOOLS_BUTTON_COUNT = 18, TOOLS_BUTTON_MAGNIFIER = 16 };

// The button showing the tool and its state (0 for a tool without a button: the Pick tool
// releases every button; Sketch and the rest show the Freehand button's first state).
void ToolButtonOfTool(LONG tool, LONG* button, LONG* state);
// The tool of a button in a state (1 or 2; a plain button has state 1 only); 0 for none.
LONG ToolOfButton(LONG button, LONG state);
// 1 for the split buttons.
LONG IsSplitToolButton(LONG button);
// The picture a button shows: base + state for a split button, else up (0) or down.
LONG ToolButtonImage(LONG button, LONG state);

void BuildToolsPalette();
intptr_t ToolsPaletteCallback(QkEvent* event);
// The change listener: with a tool change the buttons show the current tool.
void UpdateToolsPalette(ULONG flags);
// The custom-gadget hook of the split buttons.
intptr_t SplitToolButtonHook(QkHookMessage* message);
