/*
 * Lets the user edit the shared Grid through a floating palette of four whole-number fields.
 * OpenEditGridPalette fills the fields from Grid and registers EditGridCallback, which writes each
 * gadget event straight back and updates a spacing's inverse along with it.
 */
#include "editgrid.h"

#include <cmath>

#include "core/stringids.h"
#include "globals.h"

namespace {

// The gadgets of the Edit Grid palette.
enum : LONG { GADGET_ORIGIN_X = 0, GADGET_ORIGIN_Y = 1, GADGET_WIDTH = 2, GADGET_HEIGHT = 3 };

}  // namespace

intptr_t EditGridCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_GADGET: {
      // The gadget's own integer comes first; the event's value serves only when no item is
      // attached.
      LONG v = e->item ? e->item->intValue : (LONG)(intptr_t)e->value;
      switch (e->code) {
        case GADGET_ORIGIN_X: Grid.originX = v; break;
        case GADGET_ORIGIN_Y: Grid.originY = v; break;
        case GADGET_WIDTH:
          // A zero width is stored as 1.0 because the next line divides by it; a width of 4 gives
          // an inverse of 0.25.
          Grid.spacingX = v == 0 ? 1.0 : v;
          Grid.inverseX = 1.0 / Grid.spacingX;
          break;
        case GADGET_HEIGHT:
          Grid.spacingY = v == 0 ? 1.0 : v;
          Grid.inverseY = 1.0 / Grid.spacingY;
          break;
        default: break;
      }
      break;
    }
    case QK_EV_CLOSE_REQUEST: ClosePaletteQk(e->window); break;
    default: break;
  }
  return 0;
}

void OpenEditGridPalette() {
  if (QkPalette* open = FindPaletteQk(PALETTE_EDIT_GRID)) {
    ActivatePaletteQk(open, 1);
    return;
  }
  struct Field {
    LONG id;
    ULONG label;
    double value;
    LONG minimum;
  };
  // The gadgets hold integers, so a spacing of 7.5 is shown as 7, while Grid keeps 7.5 until an
  // event replaces it.
  const Field fields[] = {
      {GADGET_ORIGIN_X, STR_GRID_X_POSITION, std::trunc(Grid.originX), 0},
      {GADGET_ORIGIN_Y, STR_GRID_Y_POSITION, std::trunc(Grid.originY), 0},
      {GADGET_WIDTH, STR_GRID_WIDTH, std::trunc(Grid.spacingX), 1},
      {GADGET_HEIGHT, STR_GRID_HEIGHT, std::trunc(Grid.spacingY), 1},
  };
  InitPaletteQk();
  InitGroupQk();
  for (const Field& f : fields) {
    const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(ULONG)f.minimum}, {QK_TAG_VALUE, QkTagValue(&f.value)}, {TAG_DONE, 0}};
    AddGadgetQk(f.id, f.id == GADGET_ORIGIN_X ? QK_POS_FIRST : QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_INTEGER, 3,
                QK_STR(f.label), tags);
  }
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&EditGridCallback)}, {TAG_DONE, 0}};
  EndPaletteQk(PALETTE_EDIT_GRID, QK_STR(STR_GRID_TITLE), end);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}
