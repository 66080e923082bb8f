/*
 * Turns pointer strokes into eraser objects and runs the tool's option gadgets. The two halves
 * meet in EraserSettings: OptionsEvent writes it, BuildOptions shows it, and MouseDown reads it
 * once per press, so a changed option applies from the next stroke. The stroke handling itself is
 * left to StrokeTool, which gets the new object through BeginStroke.
 */
#include "tools/eraser.h"

#include "document/document.h"
#include "document/objects.h"
#include "objects/fill.h"
#include "objects/objects_strings.h"
#include "tools/tools_strings.h"

EraserOptions EraserSettings = {ERASER_PAINT, 0};

namespace {

constexpr ULONG kEraserPressure = 0x10000 | 0x20000;

ShapeBody* MakeEraser(ObjectNode* object, ULONG flags) { return new EraserShape(object, flags); }

}  // namespace

EraserTool::EraserTool() : StrokeTool(TOOL_ERASER) {
  flags = 0x09;
  SetCursor(ERASER_CURSOR);
  options = &EraserSettings;
}

void EraserTool::MouseDown(Document* document, double x, double y, ULONG) {
  Document* d = ToolDocument(document);
  if (!d) return;
  // Only the two pressure bits pass from the settings; 0x1 is set on every eraser object.
  ObjectNode* made = CreateToolObject(ObjectsText(STR_ERASER), MakeEraser,
                                      (EraserSettings.pressureFlags & kEraserPressure) | 0x1, 0, COMBINE_NONE);
  if (made) static_cast<EraserShape*>(made->shape)->SetMode(EraserSettings.mode);
  BeginStroke(d, made, x, y);
}

void EraserTool::AddStrokePoint(double x, double y, LONG pressure, LONG* painted) {
  // The cast relies on the stroke's object having come from MakeEraser.
  static_cast<EraserShape*>(object->shape)->AddPoint(x, y, pressure, painted);
}

void EraserTool::BuildOptions() {
  const bool tablet = TabletAvailableQk();
  // The popup counts from 1, the setting from 0: mode 2 shows as choice 3.
  const double mode = EraserSettings.mode + 1;
  const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(ToolsText(STR_ERASE_TO_CHOICES))},
                           {QK_TAG_VALUE, QkTagValue(&mode)},
                           {TAG_DONE, 0}};
  AddGadgetQk(ERASER_MODE_POPUP, QK_POS_FIRST, 0, QK_GK_POPUP, 3, ToolsText(STR_ERASE_TO), popup);
  const TagItem text[] = {{QK_TAG_DISABLED, tablet ? 0u : 1u}, {TAG_DONE, 0}};
  AddGadgetQk(ERASER_PRESSURE_TEXT, QK_POS_RIGHT_OF, ERASER_MODE_POPUP, QK_GK_STATIC, 0, QK_STR(STR_TABLET_PRESSURE),
              text);
  const ULONG f = EraserSettings.pressureFlags;
  // Without a tablet the boxes show unchecked and disabled, but the stored bits stay as they were.
  AddToolCheckBox(ERASER_PRESSURE_SIZE, QK_POS_BELOW, ERASER_PRESSURE_TEXT, QK_STR(STR_PRESSURE_SIZE),
                  tablet && (f & 0x10000), !tablet);
  AddToolCheckBox(ERASER_PRESSURE_OPACITY, QK_POS_BELOW, ERASER_PRESSURE_SIZE, QK_STR(STR_TOOL_OPACITY),
                  tablet && (f & 0x20000), !tablet);
}

void EraserTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  const double value = ToolOptionValue(event);
  auto flag = [&](ULONG bit) {
    if (value != 0.0) EraserSettings.pressureFlags |= bit;
    else EraserSettings.pressureFlags &= ~bit;
  };
  switch (event->code) {
    case ERASER_MODE_POPUP:
      // Values outside 1 to 3 leave the mode alone; 3 stores 2.
      if (value >= 1 && value <= 3) EraserSettings.mode = (LONG)value - 1;
      break;
    case ERASER_PRESSURE_SIZE: flag(0x10000); break;
    case ERASER_PRESSURE_OPACITY: flag(0x20000); break;
    default: break;
  }
}
