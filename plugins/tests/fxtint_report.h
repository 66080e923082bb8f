/* What the "Tint Mix" test module reports of the calls it gets (its symbol
 * VelmoTestFxReport), shared by the module and the tests that read it. */
#ifndef VELMO_TEST_FXTINT_REPORT_H
#define VELMO_TEST_FXTINT_REPORT_H

#include <stddef.h>

#include "effects/effect_module_interface.h"

typedef struct {
  int selectors[16];
  int16_t versionMajor, versionMinor;
  int32_t width, height, timeStep, timeScale, totalTime, currentTime, quality, numParams;
  int32_t downsampleXNum, downsampleXDen;
  /* At render: the values in the array, and Amount checked out. */
  int32_t amount, checkedOutAmount, checkedOutAt;
  FxFixed gain, turn, centre[2];
  int32_t invert, mode;
  FxPixel tint;
  int32_t inputWidth, inputHeight, outputWidth, outputHeight;
  int32_t layerWidth;
  /* Utility results. */
  FxPixel sampled, sampledOutside;
  FxFixed hls[3], yiq[3];
  FxPixel fromHls, fromYiq;
  int32_t luminance, hue, lightness, saturation;
  int nullCallbackIds, callbackIdsAnswered;
  size_t handleSize;
  double sqrtTwo;
  char printed[32];
  int newWorldAnswer, newWorldFilled;
  /* Events. */
  int draws, clicks, drags, lastTimeClicks;
  int32_t eventIndex, eventArea;
  FxLRect eventFrame;
  uint32_t contextSignature[2];
  int32_t lastX, lastY;
  /* Set-downs: whether the state words came back. */
  int globalBack, sequenceBack;
} FxReport;

#endif
