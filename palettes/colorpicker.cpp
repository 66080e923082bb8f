#include "colorpicker.h"

// Will show the Color Picker and let the user choose; until it is built the user cancels.
LONG RunColorPickerDialog(double*, LONG channel) {
  DebugTraceQk("color picker not available yet (channel %d)", (int)channel);
  return 0;
}
