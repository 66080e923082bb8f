/* Separable Blur: a blur of reach Radius (0..64 pixels) made of three box blurs one after
 * another (box radii Radius / 3 each, the remainder on the first ones, so the three reach
 * exactly Radius), first along the rows, then along the columns, of premultiplied colour.
 * Each box average is rounded to a byte: (sum + width / 2) / width. Pixels beyond the work
 * area repeat its edge pixels; straight colour comes back as (c * 255 + a / 2) / a.
 *
 * Passes "hv": pass 0 blurs bands of rows of the source into the module's own buffer,
 * pass 1 blurs bands of columns of that buffer into the destination. Each box runs as a
 * sliding sum, so a pixel costs the same at every radius. */
#include <stdint.h>

#include "module_common.h"

VELMO_DECLARE_MODULE();

typedef struct {
  double radius;          /* the parameter's value, kept current by the host */
  int box[3];             /* this frame's box radii */
  VelmoRect area;         /* this frame's work area */
  uint8_t* rows;          /* pass 0's result: the area's pixels, premultiplied */
} Blur;

/* (c * 255 + a / 2) / a for every a of 1..255, as a multiply: exact for every c <= a. */
static uint64_t gUnpremultiply[256];

__attribute__((constructor)) static void MakeTables(void) {
  for (uint64_t a = 1; a < 256; ++a) gUnpremultiply[a] = ((1ull << 32) + a - 1) / a;
}

static void BoxRadii(int radius, int box[3]) {
  for (int i = 0; i < 3; ++i) box[i] = radius / 3 + (i < radius % 3 ? 1 : 0);
}

static inline int ClampIndex(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

/* The sliding sums vectorise best with the wider registers, where the machine has them. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS
#endif

/* One box of radius b along a line of n items of `lanes` bytes each (a multiple of 8), from
 * `in` to `out`, edges repeated. Every lane is summed on its own; the sums live in `sums`
 * (lanes words). */
static inline void BoxStep(const uint8_t* restrict add, const uint8_t* restrict sub, uint8_t* restrict out,
                           uint32_t* restrict sums, int lanes, uint32_t half, uint32_t inv) {
  for (int k = 0; k < lanes; k += 8) {
    uint32_t* s8 = sums + k;
    const uint8_t* a8 = add + k;
    const uint8_t* b8 = sub + k;
    uint8_t* o8 = out + k;
    for (int j = 0; j < 8; ++j) {
      o8[j] = (uint8_t)(((s8[j] + half) * inv) >> 20);
      s8[j] += (uint32_t)a8[j] - (uint32_t)b8[j];
    }
  }
}

WIDE_VECTORS static void BoxLine(const uint8_t* restrict in, uint8_t* restrict out, int n, int lanes, int b,
                                 uint32_t* restrict sums) {
  const uint32_t w = 2u * (uint32_t)b + 1u, half = w / 2u;
  /* (sum + w / 2) * inv >> 20 equals (sum + w / 2) / w for every sum a line can reach. */
  const uint32_t inv = ((1u << 20) + w - 1u) / w;
  for (int k = 0; k < lanes; ++k) sums[k] = 0;
  for (int i = -b; i <= b; ++i) {
    const uint8_t* p = in + (size_t)ClampIndex(i, n) * (size_t)lanes;
    for (int k = 0; k < lanes; ++k) sums[k] += p[k];
  }
  /* Near the ends an index is clamped; in the middle none is. */
  const int middleEnd = n - b - 1;
  int x = 0;
  for (; x < n && (x - b < 0 || x >= middleEnd); ++x)
    BoxStep(in + (size_t)ClampIndex(x + b + 1, n) * (size_t)lanes, in + (size_t)ClampIndex(x - b, n) * (size_t)lanes,
            out + (size_t)x * (size_t)lanes, sums, lanes, half, inv);
  for (; x < middleEnd; ++x)
    BoxStep(in + (size_t)(x + b + 1) * (size_t)lanes, in + (size_t)(x - b) * (size_t)lanes, out + (size_t)x * (size_t)lanes,
            sums, lanes, half, inv);
  for (; x < n; ++x)
    BoxStep(in + (size_t)ClampIndex(x + b + 1, n) * (size_t)lanes, in + (size_t)ClampIndex(x - b, n) * (size_t)lanes,
            out + (size_t)x * (size_t)lanes, sums, lanes, half, inv);
}

/* The three boxes over a line held in a, b as scratch; the line where the result ends. */
static uint8_t* BoxesAlong(uint8_t* a, uint8_t* b, int n, int lanes, const int box[3], uint32_t* sums) {
  uint8_t* from = a;
  uint8_t* to = b;
  for (int i = 0; i < 3; ++i) {
    if (box[i] == 0) continue;
    BoxLine(from, to, n, lanes, box[i], sums);
    uint8_t* t = from;
    from = to;
    to = t;
  }
  return from;
}

static inline void Premultiply(const uint8_t* restrict s, uint8_t* restrict p) {
  const uint32_t al = s[0];
  p[0] = (uint8_t)al;
  if (al == 255) {
    p[1] = s[1], p[2] = s[2], p[3] = s[3];
  } else {
    for (int c = 1; c < 4; ++c) p[c] = (uint8_t)((s[c] * al + 127u) / 255u);
  }
}

static inline void Unpremultiply(const uint8_t* restrict p, uint8_t* restrict d) {
  const uint32_t al = p[0];
  d[0] = (uint8_t)al;
  if (al == 255) {
    d[1] = p[1], d[2] = p[2], d[3] = p[3];
  } else if (al == 0) {
    d[1] = d[2] = d[3] = 0;
  } else {
    for (int c = 1; c < 4; ++c) {
      const uint32_t v = (uint32_t)(((uint64_t)(p[c] * 255u + al / 2u) * gUnpremultiply[al]) >> 32);
      d[c] = (uint8_t)(v > 255 ? 255 : v);
    }
  }
}

/* Whether every pixel of a run is opaque (its colour is then its premultiplied colour). */
static inline int Opaque(const uint8_t* p, int pixels) {
  uint32_t all = 255;
  for (int x = 0; x < pixels; ++x) all &= p[4 * x];
  return all == 255;
}

static inline void CopyPixel(uint8_t* restrict to, const uint8_t* restrict from) {
  uint32_t v;
  memcpy(&v, from, 4);
  memcpy(to, &v, 4);
}

/* A band of rows: its pixels premultiplied and interleaved, the band's pixels of one column
 * one item, so the boxes run along all its rows at once. */
static void RenderRows(Blur* blur, const VelmoRecord* r) {
  const VelmoRect a = blur->area, t = r->tile;
  const VelmoBitmap* src = r->source;
  const int n = a.width, used = t.height * 4, lanes = (used + 7) & ~7;
  /* Lanes past the rows' own are padding, zeroed so that nothing in them is undefined. */
  uint8_t* block = (uint8_t*)r->host->AllocMemory((size_t)n * (size_t)lanes * 2u + 8u, 1);
  uint32_t* sums = (uint32_t*)r->host->AllocMemory((size_t)lanes * sizeof(uint32_t) + 8u, 0);
  if (block && sums) {
    for (int j = 0; j < t.height; ++j) {
      const uint8_t* s = src->base + (size_t)(t.y + j) * (size_t)src->rowBytes + (size_t)a.x * 4u;
      uint8_t* to = block + 4 * j;
      if (Opaque(s, n)) {
        for (int x = 0; x < n; ++x) CopyPixel(to + (size_t)x * (size_t)lanes, s + 4 * x);
      } else {
        for (int x = 0; x < n; ++x) Premultiply(s + 4 * x, to + (size_t)x * (size_t)lanes);
      }
    }
    const uint8_t* done = BoxesAlong(block, block + (size_t)n * (size_t)lanes, n, lanes, blur->box, sums);
    for (int j = 0; j < t.height; ++j) {
      uint8_t* out = blur->rows + (size_t)(t.y + j - a.y) * (size_t)n * 4u;
      for (int x = 0; x < n; ++x) CopyPixel(out + 4 * x, done + (size_t)x * (size_t)lanes + 4 * j);
    }
  }
  r->host->FreeMemory(block);
  r->host->FreeMemory(sums);
}

/* A band of columns: its rows one after another, each a short line, so the boxes run down
 * all its columns at once. */
static void RenderColumns(Blur* blur, const VelmoRecord* r) {
  const VelmoRect a = blur->area, t = r->tile;
  VelmoBitmap* dst = r->destination;
  const int n = a.height, used = t.width * 4, lanes = (used + 7) & ~7;
  uint8_t* block = (uint8_t*)r->host->AllocMemory((size_t)n * (size_t)lanes * 2u + 8u, 1);
  uint32_t* sums = (uint32_t*)r->host->AllocMemory((size_t)lanes * sizeof(uint32_t) + 8u, 0);
  if (block && sums) {
    for (int y = 0; y < n; ++y) {
      const uint8_t* from = blur->rows + ((size_t)y * (size_t)a.width + (size_t)(t.x - a.x)) * 4u;
      uint8_t* to = block + (size_t)y * (size_t)lanes;
      for (int x = 0; x < t.width; ++x) CopyPixel(to + 4 * x, from + 4 * x);
    }
    const uint8_t* done = BoxesAlong(block, block + (size_t)n * (size_t)lanes, n, lanes, blur->box, sums);
    for (int y = 0; y < n; ++y) {
      const uint8_t* p = done + (size_t)y * (size_t)lanes;
      uint8_t* d = dst->base + (size_t)(a.y + y) * (size_t)dst->rowBytes + (size_t)t.x * 4u;
      if (Opaque(p, t.width)) {
        for (int x = 0; x < t.width; ++x) CopyPixel(d + 4 * x, p + 4 * x);
      } else {
        for (int x = 0; x < t.width; ++x) Unpremultiply(p + 4 * x, d + 4 * x);
      }
    }
  }
  r->host->FreeMemory(block);
  r->host->FreeMemory(sums);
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
    case VELMO_RENDER:
      if (!blur->rows) return 0;
      if (r->passNumber == 0) RenderRows(blur, r);
      else RenderColumns(blur, r);
      return 1;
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
