/* What the image-filter test modules report to the tests, as both see it. */
#ifndef VELMO_TEST_FILTER_REPORTS_H
#define VELMO_TEST_FILTER_REPORTS_H

#include <stdint.h>

#include "effects/filter_interface.h"

/* filter_tiles.so's VelmoTestTileReport: calls per selector, and what every callback and
 * suite entry answered at the last prepare, with the record as it was then. */
typedef struct {
  int selectors[6];
  int aboutSawPlatform;
  void* mainWindow;
  uint32_t handshake[3]; /* 'vers', 'maxs', an unknown code */
  int32_t abortAnswer;
  int16_t suiteVersions[10]; /* version and count of the buffer, handle, resource, property, image suites */
  int32_t bufferSpace, allocResult, scratchLocked;
  int32_t handleSize, grownSize, setSizeResult, grownZero, handleLocked;
  int32_t resourceCount, resourceNone, resourceAdd;
  intptr_t properties[10]; /* bndH bndV clpa tgpa wkpa intp mode nuch nupa and an unknown key */
  uint32_t interfaceColor[2];
  int32_t interfaceColorSize;
  uint32_t outOfRangeColor[2];
  int32_t setProperty;
  intptr_t obsoleteMode;
  int32_t colorServices, processEvent;
  uint8_t display16[4], display32[8];
  uint8_t interpolated1D[4], interpolated2D[4], host1D[4], host2D[4];
  int32_t hostResult;
  /* the record as the filter found it at prepare */
  int32_t planes, filterCase, imageMode, maxSpace, bufferSpaceField;
  uint32_t hostSignature;
  FilterRect filterRect;
  FilterPoint imageSize, wholeSize;
  uint8_t backColor[4], foreColor[4];
  FilterColor16 background, foreground;
  FilterFixed resolution, gamma, whiteX, inputRate;
  int32_t nonLayerPlanes[3], layerPlanes[3];
  int32_t rowBytes, columnBytes, planeBytes;
  int bands;
  int16_t fields[4];
  int32_t blockSize;
  int progress;
} TileReport;

/* filter_layers.so's VelmoTestLayerReport: the record of each filter (0 Layer Shift, 1 Over
 * Background) at prepare, and the calls Layer Shift saw. */
typedef struct {
  int32_t planes[2], filterCase[2];
  int32_t inLayerPlanes[2], inTransparencyMask[2], outLayerPlanes[2], outNonLayerPlanes[2];
  int advances, starts, continues;
} LayerReport;

#endif
