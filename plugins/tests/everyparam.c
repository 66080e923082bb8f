/* Every Parameter: declares one parameter of each of the sixteen types (with a group
 * holding a member, a heading and a parameter it declares and removes again), and paints
 * each pixel towards its Color by Amount times Mix, so the values the host keeps reach the
 * frame. It saves tagged data (a number, its Fine value and a text) and reports what it gets
 * back.
 * The module holds two effects; the second one's menu name ends in "...".
 *
 * The report is what the module saw, for the tests. */
#include <stdint.h>
#include <stdio.h>

#include "module_common.h"

VELMO_DECLARE_MODULE();

typedef struct {
  double angle, amount, balance, count, fine, inner, check, mode, layer, color[3], where[2], pick, mix, scratch;
  char note[256];
} Every;

VELMO_EXPORT struct {
  int opens, closes;
  VelmoChannel* channels[20];
  int layerChoices;           /* MakeLayerChoiceList answered a list */
  int previewPending;         /* IsPreviewPending at open */
  double countAtZero;         /* GetParameterValueAt(4, 0) at open */
  int frameImageWidth;        /* GetFrameImage(1, 4) at frame set-up */
  uint8_t frameImagePixel[4]; /* GetFrameImage(1, 3) of the frame's top-left quarter, 8 x 8, pixel 0 */
  int saves, restores;
  int32_t restoredLong;
  double restoredDouble;
  char restoredText[64];
  int restoredSize;
} VelmoTestEveryReport;

static intptr_t Render(VelmoRecord* r, int32_t selector) {
  Every* e = (Every*)r->data;
  switch (selector) {
    case VELMO_FRAME_SETUP: {
      VelmoBitmap* frame = r->host->GetFrameImage(1, 4, 0, 0);
      VelmoTestEveryReport.frameImageWidth = frame ? frame->width : -1;
      if (frame) {
        VelmoRect quarter = {0, 0, frame->width / 2, frame->height / 2};
        int32_t size[2] = {8, 8};
        VelmoBitmap* small = r->host->GetFrameImage(1, 3, &quarter, size);
        if (small) {
          memcpy(VelmoTestEveryReport.frameImagePixel, small->base, 4);
          r->host->FreeBitmap(small);
        }
      }
      return 1;
    }
    case VELMO_RENDER: {
      const VelmoRect t = r->tile;
      const double a = e->amount * e->mix;
      for (int y = t.y; y < t.y + t.height; ++y) {
        const uint8_t* s = r->source->base + (size_t)y * (size_t)r->source->rowBytes;
        uint8_t* d = r->destination->base + (size_t)y * (size_t)r->destination->rowBytes;
        for (int x = t.x; x < t.x + t.width; ++x) {
          d[4 * x] = s[4 * x];
          for (int c = 0; c < 3; ++c) {
            const double v = s[4 * x + 1 + c] + (e->color[c] * 255.0 - s[4 * x + 1 + c]) * a;
            d[4 * x + 1 + c] = (uint8_t)Clamp255((int)(v + 0.5));
          }
        }
      }
      return 1;
    }
    case VELMO_FRAME_SETDOWN:
    case VELMO_QUERY:
      return 1;
  }
  return 0;
}

static intptr_t Palette(VelmoRecord* r, int32_t selector) {
  Every* e = (Every*)r->data;
  if (selector == VELMO_SAVE_DATA) {
    ++VelmoTestEveryReport.saves;
    return r->host2->WriteData(r, VELMO_TAG(VELMO_DATA_LONG, 42), VELMO_TAG(VELMO_DATA_DOUBLE, &e->fine),
                               VELMO_TAG(VELMO_DATA_TEXT, "kept by Every Parameter"), (uintptr_t)0);
  }
  if (selector == VELMO_RESTORE_DATA) {
    const uint8_t* p = (const uint8_t*)r->host2->restoredData;
    const int n = r->host2->restoredSize;
    VelmoTestEveryReport.restoredSize = n;
    /* Only its own chunk: a 42, a double, a text. */
    if (p && n >= 12) {
      int32_t v;
      memcpy(&v, p, 4);
      if (v == 42) {
        ++VelmoTestEveryReport.restores;
        VelmoTestEveryReport.restoredLong = v;
        memcpy(&VelmoTestEveryReport.restoredDouble, p + 4, 8);
        snprintf(VelmoTestEveryReport.restoredText, sizeof VelmoTestEveryReport.restoredText, "%.*s", n - 12,
                 (const char*)(p + 12));
      }
    }
    return 1;
  }
  return 0;
}

static intptr_t Close(VelmoRecord* r, int32_t selector) {
  ++VelmoTestEveryReport.closes;
  r->host->FreeMemory(r->data);
  r->data = 0;
  return 1;
}

VELMO_EXPORT intptr_t VelmoEffectMain(VelmoRecord* r, int32_t selector) {
  if (selector == VELMO_DESCRIBE) {
    r->count = 2;
    if (r->index == 0) DescribeEffect(r, "Every Parameter", "Velmo Tests", 1, 0, 0);
    else DescribeEffect(r, "Every Parameter Too...", "Velmo Tests", 1, 1, 0);
    return 1;
  }
  if (selector != VELMO_OPEN) return 0;
  Every* e = (Every*)r->host->AllocMemory(sizeof(Every), 1);
  if (!e) return 0;
  r->data = e;
  r->closeProc = Close;
  r->renderProc = Render;
  r->paletteProc = Palette;
  ++VelmoTestEveryReport.opens;
  snprintf(e->note, sizeof e->note, "%s", "hello");
  e->color[0] = 0.25, e->color[1] = 0.5, e->color[2] = 1.0;
  VelmoChannel** c = VelmoTestEveryReport.channels;
  VelmoChannel* (*add)(VelmoRecord*, int32_t, double*, const char*, ...) = r->host->AddParameter;
  const uintptr_t end = 0;
  double initialCount = 16;
  c[0] = add(r, VELMO_PARAM_ANGLE, &e->angle, "Angle", VELMO_TAG(VELMO_TAG_ID, 1), end);
  c[1] = add(r, VELMO_PARAM_PERCENT, &e->amount, "Amount", VELMO_TAG(VELMO_TAG_ID, 2), end);
  c[2] = add(r, VELMO_PARAM_SIGNED_PERCENT, &e->balance, "Balance", VELMO_TAG(VELMO_TAG_ID, 3), end);
  c[3] = add(r, VELMO_PARAM_NUMBER, &e->count, "Count", VELMO_TAG(VELMO_TAG_ID, 4), VELMO_TAG(VELMO_TAG_MIN_INT, 0),
             VELMO_TAG(VELMO_TAG_MAX_INT, 255), VELMO_TAG(VELMO_TAG_INITIAL, &initialCount),
             VELMO_TAG(VELMO_TAG_INTEGER_FIELD, 0), end);
  c[4] = add(r, VELMO_PARAM_FINE_NUMBER, &e->fine, "Fine", VELMO_TAG(VELMO_TAG_ID, 5), VELMO_TAG(VELMO_TAG_KEYFRAMED, 0),
             end);
  c[5] = add(r, VELMO_PARAM_GROUP, 0, "Group", VELMO_TAG(VELMO_TAG_ID, 6), end);
  c[6] = add(r, VELMO_PARAM_NUMBER, &e->inner, "Inner", VELMO_TAG(VELMO_TAG_PARENT, c[5]), end);
  c[7] = add(r, VELMO_PARAM_GROUP, 0, "Heading", VELMO_TAG(VELMO_TAG_GROUP_KIND, 2), end);
  c[8] = add(r, VELMO_PARAM_CHECKBOX, &e->check, "Check", VELMO_TAG(VELMO_TAG_ID, 8), end);
  c[9] = add(r, VELMO_PARAM_POPUP, &e->mode, "Mode", VELMO_TAG(VELMO_TAG_ID, 9),
             VELMO_TAG(VELMO_TAG_CHOICES, "Replace,Add,Subtract,Intersect"), end);
  c[10] = add(r, VELMO_PARAM_LAYER, &e->layer, "Layer", end);
  c[11] = add(r, VELMO_PARAM_COLOR, &e->color[0], "Color", VELMO_TAG(VELMO_TAG_VALUE2, &e->color[1]),
              VELMO_TAG(VELMO_TAG_VALUE3, &e->color[2]), end);
  c[12] = add(r, VELMO_PARAM_POINT, &e->where[0], "Where", VELMO_TAG(VELMO_TAG_VALUE2, &e->where[1]), end);
  c[13] = add(r, VELMO_PARAM_PREVIEW, 0, "Preview", end);
  c[14] = add(r, VELMO_PARAM_BUTTON, 0, "Press", end);
  c[15] = add(r, VELMO_PARAM_CUSTOM, 0, "Area", VELMO_TAG(VELMO_TAG_WIDTH, 80), VELMO_TAG(VELMO_TAG_HEIGHT, 40), end);
  c[16] = add(r, VELMO_PARAM_TEXT, (double*)(void*)e->note, "Note", end);
  c[17] = add(r, VELMO_PARAM_PICK_NUMBER, &e->pick, "Object ID", VELMO_TAG(VELMO_TAG_PICK_CHANNEL, 4), end);
  /* How much of Amount applies: a real field, 0 to 1 in hundredths. */
  double mixLow = 0, mixHigh = 1, mixInitial = 1;
  c[18] = add(r, VELMO_PARAM_FINE_NUMBER, &e->mix, "Mix", VELMO_TAG(VELMO_TAG_ID, 12), VELMO_TAG(VELMO_TAG_MIN, &mixLow),
              VELMO_TAG(VELMO_TAG_MAX, &mixHigh), VELMO_TAG(VELMO_TAG_DECIMALS, 2), VELMO_TAG(VELMO_TAG_INITIAL, &mixInitial),
              VELMO_TAG(VELMO_TAG_REAL_FIELD, 0), end);
  /* Declared and removed again: it leaves nothing behind. */
  VelmoChannel* scratch = add(r, VELMO_PARAM_NUMBER, &e->scratch, "Scratch", end);
  if (scratch) r->host->RemoveChannel(r, scratch);
  void* list = r->host2->MakeLayerChoiceList();
  VelmoTestEveryReport.layerChoices = list != 0;
  if (list) r->host2->FreeLayerChoiceList(list);
  VelmoTestEveryReport.previewPending = r->host2->IsPreviewPending(r);
  VelmoTestEveryReport.countAtZero = r->host->GetParameterValueAt(r, 4, 0.0);
  return 1;
}
