/* Separable Blur: a blur of reach Radius (0..64 pixels) made of three box blurs one after
 * another (box radii Radius / 3 each, the remainder on the first ones, so the three reach
 * exactly Radius), first along the rows, then along the columns, of premultiplied colour.
 * Each box average is rounded to a byte: (sum + width / 2) / width. Pixels beyond the work
 * area repeat its edge pixels.
 *
 * Passes "hv": pass 0 blurs bands of rows of the source into the module's own buffer,
 * pass 1 blurs bands of columns of that buffer into the destination. */
#include <stdint.h>

#include "module_common.h"

VELMO_DECLARE_MODULE();

typedef struct {
  double radius;          /* the parameter's value, kept current by the host */
  int box[3];             /* this frame's box radii */
  VelmoRect area;         /* this frame's work area */
  uint8_t* rows;          /* pass 0's result: the area's pixels, premultiplied */
} Blur;

static void BoxRadii(int radius, int box[3]) {
  for (int i = 0; i < 3; ++i) box[i] = radius / 3 + (i < radius % 3 ? 1 : 0);
}

/* One box blur of n pixels (4 channels) from in to out, edges repeated; b > 0. */
static void BoxLine(const uint8_t* in, uint8_t* out, int n, int stride, int b) {
  const uint32_t w = 2u * (uint32_t)b + 1u;
  /* (sum + w / 2) * inv >> 20 equals (sum + w / 2) / w for every sum a line can reach. */
  const uint32_t inv = ((1u << 20) + w - 1u) / w;
  for (int c = 0; c < 4; ++c) {
    uint32_t sum = 0;
    for (int k = -b; k <= b; ++k) {
      const int i = k < 0 ? 0 : k >= n ? n - 1 : k;
      sum += in[(size_t)i * (size_t)stride + (size_t)c];
    }
    for (int x = 0; x < n; ++x) {
      out[(size_t)x * (size_t)stride + (size_t)c] = (uint8_t)(((sum + w / 2u) * inv) >> 20);
      const int add = x + b + 1 >= n ? n - 1 : x + b + 1;
      const int sub = x - b < 0 ? 0 : x - b;
      sum += (uint32_t)in[(size_t)add * (size_t)stride + (size_t)c];
      sum -= (uint32_t)in[(size_t)sub * (size_t)stride + (size_t)c];
    }
  }
}

/* The three boxes over a line held in a (stride 4), b as scratch; the result ends in *result. */
static uint8_t* BoxesAlong(uint8_t* a, uint8_t* b, int n, const int box[3]) {
  uint8_t* from = a;
  uint8_t* to = b;
  for (int i = 0; i < 3; ++i) {
    if (box[i] == 0) continue;
    BoxLine(from, to, n, 4, box[i]);
    uint8_t* t = from;
    from = to;
    to = t;
  }
  return from;
}

static intptr_t Render(VelmoRecord* r, int32_t selector) {
  Blur* blur = (Blur*)r->data;
  switch (selector) {
    case VELMO_FRAME_SETUP: {
      int radius = (int)(blur->radius + 0.5);
      radius = radius < 0 ? 0 : radius > 64 ? 64 : radius;
      BoxRadii(radius, blur->box);
      blur->area = r->area;
      r->host->FreeMemory(blur->rows);
      blur->rows = (uint8_t*)r->host->AllocMemory((size_t)r->area.width * (size_t)r->area.height * 4u + 4u, 0);
      return blur->rows != 0;
    }
    case VELMO_RENDER: {
      if (!blur->rows) return 0;
      const VelmoRect a = blur->area, t = r->tile;
      const VelmoBitmap* src = r->source;
      VelmoBitmap* dst = r->destination;
      if (r->passNumber == 0) {
        uint8_t* line = (uint8_t*)r->host->AllocMemory((size_t)a.width * 8u + 8u, 0);
        if (!line) return 0;
        for (int y = t.y; y < t.y + t.height; ++y) {
          const uint8_t* s = src->base + (size_t)y * (size_t)src->rowBytes + (size_t)a.x * 4u;
          for (int x = 0; x < a.width; ++x) {
            const uint32_t al = s[4 * x];
            line[4 * x] = (uint8_t)al;
            for (int c = 1; c < 4; ++c) line[4 * x + c] = (uint8_t)((s[4 * x + c] * al + 127u) / 255u);
          }
          const uint8_t* done = BoxesAlong(line, line + (size_t)a.width * 4u, a.width, blur->box);
          memcpy(blur->rows + (size_t)(y - a.y) * (size_t)a.width * 4u, done, (size_t)a.width * 4u);
        }
        r->host->FreeMemory(line);
      } else {
        const int n = a.height;
        uint8_t* column = (uint8_t*)r->host->AllocMemory((size_t)n * 8u + 8u, 0);
        if (!column) return 0;
        for (int x = t.x; x < t.x + t.width; ++x) {
          for (int y = 0; y < n; ++y)
            memcpy(column + 4 * y, blur->rows + ((size_t)y * (size_t)a.width + (size_t)(x - a.x)) * 4u, 4);
          const uint8_t* done = BoxesAlong(column, column + (size_t)n * 4u, n, blur->box);
          for (int y = 0; y < n; ++y) {
            const uint8_t* p = done + 4 * y;
            uint8_t* d = dst->base + (size_t)(a.y + y) * (size_t)dst->rowBytes + (size_t)x * 4u;
            const uint32_t al = p[0];
            d[0] = (uint8_t)al;
            for (int c = 1; c < 4; ++c)
              d[c] = al ? (uint8_t)Clamp255((int)((p[c] * 255u + al / 2u) / al)) : 0;
          }
        }
        r->host->FreeMemory(column);
      }
      return 1;
    }
    case VELMO_FRAME_SETDOWN:
      r->host->FreeMemory(blur->rows);
      blur->rows = 0;
      return 1;
    case VELMO_QUERY:
      return 1;
  }
  return 0;
}

static intptr_t Close(VelmoRecord* r, int32_t selector) {
  Blur* blur = (Blur*)r->data;
  if (blur) {
    r->host->FreeMemory(blur->rows);
    r->host->FreeMemory(blur);
  }
  r->data = 0;
  return 1;
}

VELMO_EXPORT intptr_t VelmoEffectMain(VelmoRecord* r, int32_t selector) {
  if (selector == VELMO_DESCRIBE) {
    DescribeEffect(r, "Separable Blur", "Velmo Tests", 1, 2, 5);
    return 1;
  }
  if (selector != VELMO_OPEN) return 0;
  Blur* blur = (Blur*)r->host->AllocMemory(sizeof(Blur), 1);
  if (!blur) return 0;
  r->data = blur;
  r->passString = (char*)"hv";
  r->closeProc = Close;
  r->renderProc = Render;
  r->description = (char*)"Three box blurs, rows then columns.";
  double initial = 4;
  if (!r->host->AddParameter(r, VELMO_PARAM_NUMBER, &blur->radius, "Radius", VELMO_TAG(VELMO_TAG_ID, 1),
                             VELMO_TAG(VELMO_TAG_MIN_INT, 0), VELMO_TAG(VELMO_TAG_MAX_INT, 64),
                             VELMO_TAG(VELMO_TAG_INITIAL, &initial), VELMO_TAG(VELMO_TAG_INTEGER_FIELD, 0), (uintptr_t)0))
    return 0;
  return 1;
}
