/* "Tile Invert": a flat-image filter that XORs red, green and blue with the key of its
 * parameter block (16-bit fields: key at 0, "skip green" at 2, an angle at 4, a choice at
 * 6), sixteen rows at a time through start and continue. Choice 9 asks for bands 4 pixels
 * larger on every side than the image; choice 5 reads its input at half the rate, each
 * output pixel taking the input sample nearest above and left of it. At prepare it calls
 * every callback and suite procedure of the host once and keeps the answers in its report. */
#include "filter_common.h"
#include "filter_reports.h"

/* Registers a single filter and runs it as a request loop: a call leaves the rectangles it wants
   in the record, and the next continue works on the buffers served for them. Prepare fills the
   report, start asks for the first band, and each successful continue handles one band and then
   asks for the next. Band ends the loop with empty rectangles once the image is used up. Settings
   are read from the parameter block through Field at each use, so the block has to stay the same
   during a run. */
DECLARE_ONE_FILTER(
    FILTER_PIPL("\x0b" "Tile Invert", "TileInvertMain", CASE_ON, CASE_OFF, CASE_OFF));


VELMO_EXPORT TileReport VelmoTestTileReport;
#define R VelmoTestTileReport

/* Passes the count of bands finished before this one, so the first call sends 0 of 100. Prepare
   resets R.bands but not this counter, which runs on from one run to the next. */
static void Progress(FilterHostRecord* r) {
  r->progressProc(R.progress, 100);
  ++R.progress;
}

/* Runs from prepare, before any pixels are requested. Everything it creates is local to the call;
   answers go to the report, and blocks the host hands over are copied before they are disposed. */
static void CallEverything(FilterHostRecord* r) {
  /* The same variable carries the question in and the answer out, so it has to be loaded again
     before each call. */
  intptr_t code = PIPL_KEY('v', 'e', 'r', 's');
  r->hostProc(1, &code);
  R.handshake[0] = (uint32_t)code;
  code = PIPL_KEY('m', 'a', 'x', 's');
  r->hostProc(1, &code);
  R.handshake[1] = (uint32_t)code;
  code = 0x12345678;
  r->hostProc(1, &code);
  R.handshake[2] = (uint32_t)code;
  R.abortAnswer = r->abortProc();
  R.suiteVersions[0] = r->bufferProcs->version, R.suiteVersions[1] = r->bufferProcs->count;
  R.suiteVersions[2] = r->handleProcs->version, R.suiteVersions[3] = r->handleProcs->count;
  R.suiteVersions[4] = r->resourceProcs->version, R.suiteVersions[5] = r->resourceProcs->count;
  R.suiteVersions[6] = r->propertyProcs->version, R.suiteVersions[7] = r->propertyProcs->count;
  R.suiteVersions[8] = r->imageServicesProcs->version, R.suiteVersions[9] = r->imageServicesProcs->count;

  /* buffers */
  R.bufferSpace = r->bufferProcs->space();
  void* scratch = 0;
  R.allocResult = r->bufferProcs->allocate(4096, &scratch);
  /* Expects locking to give back the very address allocate returned; a failed allocation records
     0. */
  R.scratchLocked = scratch && r->bufferProcs->lock(scratch, 1) == scratch;
  if (scratch) memset(scratch, 0x42, 4096);
  r->bufferProcs->unlock(scratch);
  r->bufferProcs->release(scratch);

  /* handles */
  FilterHandle h = r->handleProcs->create(10);
  R.handleSize = r->handleProcs->getSize(h);
  memset(r->handleProcs->lock(h, 0), 7, 10);
  R.setSizeResult = r->handleProcs->setSize(h, 40);
  R.grownSize = r->handleProcs->getSize(h);
  {
    /* Reads the data pointer again through the handle, because growing the block may have moved
       it. Bytes 0 to 9 were filled with 7, so p[9] checks that the old content survived, while
       p[10] and p[39] check both ends of the 30 new bytes for zero. */
    uint8_t* p = (uint8_t*)*(void**)h;
    R.grownZero = p[9] == 7 && p[10] == 0 && p[39] == 0;
    p[39] = 1; /* the new size is the filter's to write */
  }
  R.handleLocked = r->handleProcs->lock(h, 1) == h->data && memcmp(h->mark, "OTOF", 4) == 0;
  r->handleProcs->unlock(h);
  r->handleProcs->recoverSpace(1000);
  r->handleProcs->dispose(h);

  /* resources */
  R.resourceCount = r->resourceProcs->countResources(PIPL_KEY('t', 'e', 's', 't'));
  R.resourceNone = r->resourceProcs->getResource(PIPL_KEY('t', 'e', 's', 't'), 1) == 0;
  r->resourceProcs->deleteResource(PIPL_KEY('t', 'e', 's', 't'), 1);
  R.resourceAdd = r->resourceProcs->addResource(PIPL_KEY('t', 'e', 's', 't'), 0);

  /* properties */
  static const uint32_t keys[10] = {FILTER_PROP_BIG_NUDGE_H, FILTER_PROP_BIG_NUDGE_V, FILTER_PROP_CLIPPING_PATH,
                                    FILTER_PROP_TARGET_PATH,  FILTER_PROP_WORK_PATH,   FILTER_PROP_INTERPOLATION,
                                    FILTER_PROP_MODE,         FILTER_PROP_CHANNELS,    FILTER_PROP_PATHS,
                                    PIPL_KEY('z', 'z', 'z', 'z')};
  for (int i = 0; i < 10; ++i) {
    /* Preset to 99 so that a key the host leaves unanswered can be told from one answered with 0. */
    R.properties[i] = 99;
    r->propertyProcs->getProperty(PIPL_KEY('8', 'B', 'I', 'M'), keys[i], 0, &R.properties[i], 0);
  }
  FilterHandle color = 0;
  /* This property comes back as a handle instead of a number. It is the filter's to dispose, and
     its 8 bytes have to be copied out first. */
  r->propertyProcs->getProperty(PIPL_KEY('8', 'B', 'I', 'M'), FILTER_PROP_INTERFACE_COLOR, 3, 0, &color);
  if (color) {
    R.interfaceColorSize = r->handleProcs->getSize(color);
    memcpy(R.interfaceColor, r->handleProcs->lock(color, 0), 8);
    r->handleProcs->dispose(color);
  }
  color = 0;
  r->propertyProcs->getProperty(PIPL_KEY('8', 'B', 'I', 'M'), FILTER_PROP_INTERFACE_COLOR, 16, 0, &color);
  if (color) {
    memcpy(R.outOfRangeColor, r->handleProcs->lock(color, 0), 8);
    r->handleProcs->dispose(color);
  }
  R.setProperty = r->propertyProcs->setProperty(PIPL_KEY('8', 'B', 'I', 'M'), FILTER_PROP_MODE, 0, 1, 0);
  r->getPropertyObsolete(PIPL_KEY('8', 'B', 'I', 'M'), FILTER_PROP_MODE, 0, &R.obsoleteMode, 0);
  R.colorServices = r->colorServices(0);
  R.processEvent = r->processEvent(0);

  /* display pixels into a native bitmap of 16 and of 32 bits */
  {
    /* Two interleaved RGB pixels in one row: 6 bytes per row, 3 per pixel, 1 between planes. The
       targets need 2 * 2 = 4 bytes at 16 bits and 2 * 4 = 8 at 32 bits, which is what the report
       arrays hold. */
    uint8_t rgb[6] = {255, 128, 8, 16, 32, 64};
    FilterPixelMap map = {1, {0, 0, 1, 2}, FILTER_MODE_RGB, 6, 3, 1, rgb};
    FilterRect all = {0, 0, 1, 2};
    FilterDrawContext c16 = {2, 1, 16, 4, R.display16}, c32 = {2, 1, 32, 8, R.display32};
    r->displayPixels(&map, &all, 0, 0, &c16);
    r->displayPixels(&map, &all, 0, 0, &c32);
  }

  /* image services, directly and through the host procedure */
  {
    uint8_t src[4] = {10, 20, 30, 40};
    FilterImagePlane from = {src, {0, 0, 2, 2}, 2, 1};
    FilterRect area = {0, 0, 2, 2};
    /* One coordinate for each of the four output samples; 0x18000 and 0x8000 fall halfway between
       whole steps of 0x10000. The second table has two per sample, and its negative one lies
       outside the source, which starts at 0. */
    const FilterFixed one[4] = {0x10000, 0, 0x18000, 0x8000};
    const FilterFixed two[8] = {0x10000, 0, 0, 0x10000, -0x10000, 0, 0x10000, 0x10000};
    FilterImagePlane to1 = {R.interpolated1D, {0, 0, 2, 2}, 2, 1}, to2 = {R.interpolated2D, {0, 0, 2, 2}, 2, 1};
    r->imageServicesProcs->interpolate1D(&from, &to1, &area, one, 0);
    r->imageServicesProcs->interpolate2D(&from, &to2, &area, two, 0);
    FilterImagePlane h1 = {R.host1D, {0, 0, 2, 2}, 2, 1}, h2 = {R.host2D, {0, 0, 2, 2}, 2, 1};
    /* Both results start at -1, so a pair the host never touches adds up to -2 in hostResult. */
    FilterResampleRequest q1 = {&from, &h1, &area, one, 0, -1}, q2 = {&from, &h2, &area, two, 0, -1};
    r->hostProc(15, (intptr_t*)&q1);
    r->hostProc(16, (intptr_t*)&q2);
    R.hostResult = q1.result + q2.result;
  }

  /* the record */
  R.planes = r->planes, R.filterCase = r->filterCase, R.imageMode = r->imageMode;
  R.maxSpace = r->maxSpace, R.bufferSpaceField = r->bufferSpace, R.hostSignature = r->hostSignature;
  R.filterRect = r->filterRect, R.imageSize = r->imageSize, R.wholeSize = r->wholeSize;
  memcpy(R.backColor, r->backColor, 4);
  memcpy(R.foreColor, r->foreColor, 4);
  R.background = r->background, R.foreground = r->foreground;
  R.resolution = r->imageHRes, R.gamma = r->monitor.gamma, R.whiteX = r->monitor.whiteX, R.inputRate = r->inputRate;
  R.nonLayerPlanes[0] = r->inNonLayerPlanes, R.nonLayerPlanes[1] = r->outNonLayerPlanes, R.nonLayerPlanes[2] = r->absNonLayerPlanes;
  R.layerPlanes[0] = r->inLayerPlanes, R.layerPlanes[1] = r->outLayerPlanes, R.layerPlanes[2] = r->absLayerPlanes;
}

/* Reads 16-bit field i at byte 2 * i. Without a block, or with one too short to hold the field,
   the key falls back to 255, which inverts fully, and the others to 0. Field 3 therefore needs a
   block of at least 8 bytes. */
static int16_t Field(FilterHostRecord* r, int i) {
  if (!r->parameters || r->handleProcs->getSize(r->parameters) < (i + 1) * 2) return i == 0 ? 255 : 0;
  int16_t v;
  memcpy(&v, (uint8_t*)r->parameters->data + 2 * i, 2);
  return v;
}

/* Values of field 3; any other value gives plain bands at full rate. */
enum { PADDED = 9, HALF_RATE = 5 };

/* Requests up to 16 rows from top, cut at the image's end: 40 rows give 0-16, 16-32 and 32-40, and
   a top of 40 then ends the run. The input rate is set back to one first, so only half-rate bands
   change it. */
static void Band(FilterHostRecord* r, int32_t top) {
  const int mode = Field(r, 3);
  const int32_t bottom = top + 16 < r->filterRect.bottom ? top + 16 : r->filterRect.bottom;
  r->inputRate = FILTER_FIXED_ONE;
  if (top >= r->filterRect.bottom) {
    RequestNothing(r);
    return;
  }
  Request(r, top, bottom, 2, 2);
  if (mode == PADDED) {
    /* Both rectangles grow by 4, so band 0-16 is served as -4 to 20. The continue step has to take
       the 4 off again to find the next top. */
    r->inRect.top = r->outRect.top = top - 4;
    r->inRect.bottom = r->outRect.bottom = bottom + 4;
    r->inRect.left = r->outRect.left = r->filterRect.left - 4;
    r->inRect.right = r->outRect.right = r->filterRect.right + 4;
  } else if (mode == HALF_RATE) {
    r->inputRate = 2 * FILTER_FIXED_ONE;
    /* The start rounds down and the end rounds up, so an odd last row still has its sample: output
       rows 32 to 37 ask for input rows 16 to 19, and row 36 reads row 18. */
    r->inRect.top = top / 2, r->inRect.bottom = (bottom + 1) / 2;
    r->inRect.left = r->filterRect.left / 2, r->inRect.right = (r->filterRect.right + 1) / 2;
  }
}

VELMO_EXPORT void TileInvertMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  *result = FILTER_NO_ERROR;
  /* The bounds match the six counters. Only the report is touched here, since an about call passes
     a different structure as the record. */
  if (selector >= 0 && selector <= 5) ++R.selectors[selector];
  switch (selector) {
    case FILTER_ABOUT:
      /* the record is the platform data here */
      R.aboutSawPlatform = 1;
      R.mainWindow = ((FilterPlatformData*)r)->mainWindow;
      break;
    case FILTER_PARAMETERS:
      /* Only a new block gets the default key; one that already exists keeps its values. The
         remaining fields stay zero, so green is not skipped and bands are plain. */
      if (!r->parameters && NewBlock(r, 8)) {
        int16_t key = 0xC3;
        memcpy(r->parameters->data, &key, 2);
      }
      if (!r->parameters) *result = FILTER_OUT_OF_MEMORY;
      break;
    case FILTER_PREPARE:
      CallEverything(r);
      for (int i = 0; i < 4; ++i) R.fields[i] = Field(r, i);
      R.blockSize = r->parameters ? r->handleProcs->getSize(r->parameters) : -1;
      R.bands = 0;
      *data = 0;
      break;
    case FILTER_START:
      Band(r, r->filterRect.top);
      break;
    case FILTER_CONTINUE: {
      if (!r->outData || !r->inData) {
        *result = -1;
        break;
      }
      R.rowBytes = r->outRowBytes, R.columnBytes = r->outColumnBytes, R.planeBytes = r->outPlaneBytes;
      const uint8_t key = (uint8_t)Field(r, 0);
      const int skipGreen = Field(r, 1) != 0, half = Field(r, 3) == HALF_RATE;
      void* scratch = 0;
      const int32_t width = r->outRect.right - r->outRect.left;
      /* A nonzero answer means failure. The scratch buffer holds one output row of three bytes per
         pixel. */
      if (r->bufferProcs->allocate(width * 3, &scratch)) {
        *result = FILTER_OUT_OF_MEMORY;
        break;
      }
      uint8_t* row = (uint8_t*)r->bufferProcs->lock(scratch, 0);
      for (int32_t y = r->outRect.top; y < r->outRect.bottom; ++y) {
        for (int32_t x = 0; x < width; ++x)
          for (int p = 0; p < 3; ++p) {
            const int32_t column = r->outRect.left + x;
            /* Halving the output position finds the sample above and left: rows 6 and 7 both read
               input row 3. */
            const uint8_t v = *InSample(r, half ? y / 2 : y, half ? column / 2 : column, p);
            row[x * 3 + p] = (p == 1 && skipGreen) ? v : (uint8_t)(v ^ key);
          }
        /* Copies the row in one piece, which relies on output planes 0 to 2 being interleaved, 3
           bytes per pixel. */
        memcpy(OutSample(r, y, r->outRect.left, 0), row, (size_t)width * 3);
      }
      r->bufferProcs->release(scratch);
      ++R.bands;
      Progress(r);
      /* Has to come last, because Band overwrites the rectangles that the loop and OutSample use.
         The next top is the served bottom without its padding: 20 - 4 = 16. */
      Band(r, r->outRect.bottom - (Field(r, 3) == PADDED ? 4 : 0));
      break;
    }
    case FILTER_FINISH:
      RequestNothing(r);
      break;
    default: break;
  }
}
