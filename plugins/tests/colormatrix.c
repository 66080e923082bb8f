/* Color Matrix: each pixel's colour through one 3 x 4 matrix made from the parameters
 * (Brightness, Contrast, Saturation, Hue, the Tint multiplied in), weighted by the distance
 * from Center when Falloff is above 0. With Follow Rotation, the hue also turns by the
 * shape's rotation at the frame (the host's GetParameterValueAt with id 6). Works in place.
 *
 * The report is what the module saw at its last frame set-up, for the tests. */
#include <math.h>
#include <stdint.h>

#include "module_common.h"

/* Recolours pixels through an affine matrix that is rebuilt at frame set-up and then applied tile
   by tile. On open, VelmoEffectMain allocates a ColorMatrix, keeps it in r->data, installs Render
   and Close, and registers the struct's fields as the parameters' storage. At set-up Render turns
   those fields into matrix, cx and cy and fills the exported report. The render calls only read
   that state, so set-up has to come before the first tile of a frame. Close releases the instance. */
VELMO_DECLARE_MODULE();

typedef struct {
  /* hue is in radians, follow is a checkbox held as a number (on from 0.5), and falloff is a
     distance in source pixels. */
  double brightness, contrast, saturation, hue, follow, falloff;
  double tint[3];
  double center[2];
  double matrix[12];    /* rows r, g, b: columns r, g, b, constant */
  double cx, cy;        /* Center in the source's pixels */
} ColorMatrix;

/* One copy shared by all instances: each frame set-up overwrites it, and only frameSetups
   accumulates. */
VELMO_EXPORT struct {
  int frameSetups;
  double centerSource[2];   /* Center through ToSourceCoordinates */
  double centerBack[2];     /* and back through FromSourceCoordinates */
  double rotation;          /* what id 6 answered at the frame's time */
  int32_t quality;
  double scale[2], pixelAspect, time, start, duration;
  VelmoRect area, sourceArea;
  int inPlace;              /* the destination was the source */
} VelmoTestColorMatrixReport;

/* Composes two colour transforms so that out applies b first, then a. The product is built in t
   because callers pass the same array as out and b. */
static void Multiply(double out[12], const double a[12], const double b[12]) {
  double t[12];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      /* The unstored fourth row counts as 0 0 0 1, so only the constant column takes a's own
         constant. With a = 2v + 0.1 and b = 3v + 0.2 the result is 6v + 0.5. */
      double v = j == 3 ? a[i * 4 + 3] : 0;
      for (int k = 0; k < 3; ++k) v += a[i * 4 + k] * b[k * 4 + j];
      t[i * 4 + j] = v;
    }
  memcpy(out, t, sizeof t);
}

static void BuildMatrix(ColorMatrix* m, double angle) {
  const double lr = 0.2126, lg = 0.7152, lb = 0.0722;
  double id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  memcpy(m->matrix, id, sizeof id);
  /* Saturation: towards the luma. */
  const double s = m->saturation;
  /* Each row sums to 1, so greys stay put. Saturation 1 gives the identity, and 0 gives the luma
     in all three channels. */
  double sat[12] = {lr + (1 - lr) * s, lg - lg * s, lb - lb * s, 0, lr - lr * s, lg + (1 - lg) * s, lb - lb * s, 0,
                    lr - lr * s, lg - lg * s, lb + (1 - lb) * s, 0};
  Multiply(m->matrix, sat, m->matrix);
  /* Hue: a turn about the grey axis. */
  const double c = cos(angle), sn = sin(angle), k = 1.0 / 3.0, q = sqrt(k);
  /* These rows also sum to 1, which keeps greys fixed. At a third of a turn c is -0.5 and q * sn
     is 0.5, so pure red becomes pure green. */
  double hue[12] = {c + (1 - c) * k, k * (1 - c) - q * sn, k * (1 - c) + q * sn, 0,
                    k * (1 - c) + q * sn, c + k * (1 - c), k * (1 - c) - q * sn, 0,
                    k * (1 - c) - q * sn, k * (1 - c) + q * sn, c + k * (1 - c), 0};
  Multiply(m->matrix, hue, m->matrix);
  /* Contrast about mid grey, then brightness, then the tint. */
  const double g = 1 + m->contrast;
  /* The constant keeps 0.5 in place before brightness is added: contrast 0.5 gives g = 1.5 and
     -0.25, so 0.75 becomes 0.875. */
  double con[12] = {g, 0, 0, 0.5 * (1 - g) + m->brightness, 0, g, 0, 0.5 * (1 - g) + m->brightness,
                    0, 0, g, 0.5 * (1 - g) + m->brightness};
  Multiply(m->matrix, con, m->matrix);
  /* Being last, the tint scales the constants too, brightness included. Nothing is clamped between
     the stages, only when Render stores the bytes. */
  double tint[12] = {m->tint[0], 0, 0, 0, 0, m->tint[1], 0, 0, 0, 0, m->tint[2], 0};
  Multiply(m->matrix, tint, m->matrix);
}

static intptr_t Render(VelmoRecord* r, int32_t selector) {
  ColorMatrix* m = (ColorMatrix*)r->data;
  switch (selector) {
    case VELMO_FRAME_SETUP: {
      double angle = m->hue;
      /* Asked for even when Follow Rotation is off, because the report records it. */
      double rotation = r->host->GetParameterValueAt(r, 6, r->time);
      if (m->follow >= 0.5) angle += rotation;
      BuildMatrix(m, angle);
      double x = m->center[0], y = m->center[1];
      r->host->ToSourceCoordinates(r, &x, &y);
      /* Kept before the conversion back below overwrites x and y. */
      m->cx = x, m->cy = y;
      VelmoTestColorMatrixReport.centerSource[0] = x, VelmoTestColorMatrixReport.centerSource[1] = y;
      r->host->FromSourceCoordinates(r, &x, &y);
      VelmoTestColorMatrixReport.centerBack[0] = x, VelmoTestColorMatrixReport.centerBack[1] = y;
      VelmoTestColorMatrixReport.rotation = rotation;
      VelmoTestColorMatrixReport.quality = r->quality;
      VelmoTestColorMatrixReport.scale[0] = r->scaleX, VelmoTestColorMatrixReport.scale[1] = r->scaleY;
      VelmoTestColorMatrixReport.pixelAspect = r->pixelAspect;
      VelmoTestColorMatrixReport.time = r->time, VelmoTestColorMatrixReport.start = r->start;
      VelmoTestColorMatrixReport.duration = r->duration;
      VelmoTestColorMatrixReport.area = r->area, VelmoTestColorMatrixReport.sourceArea = r->sourceArea;
      VelmoTestColorMatrixReport.inPlace = r->destination == r->source;
      ++VelmoTestColorMatrixReport.frameSetups;
      return 1;
    }
    case VELMO_RENDER: {
      const VelmoRect t = r->tile;
      for (int y = t.y; y < t.y + t.height; ++y) {
        const uint8_t* s = r->source->base + (size_t)y * (size_t)r->source->rowBytes;
        uint8_t* d = r->destination->base + (size_t)y * (size_t)r->destination->rowBytes;
        for (int x = t.x; x < t.x + t.width; ++x) {
          const uint8_t* p = s + 4 * x;
          uint8_t* o = d + 4 * x;
          double w = 1;
          if (m->falloff > 0) {
            const double dx = x - m->cx, dy = y - m->cy, dist = sqrt(dx * dx + dy * dy);
            /* Falls linearly from 1 at the centre to 0 at the falloff distance: with falloff 10, a
               pixel 4 away gets 0.6. The test above also keeps a zero falloff out of the division. */
            w = dist >= m->falloff ? 0 : 1 - dist / m->falloff;
          }
          /* All three channels are copied before any is written, since o may be the same pixel as
             p and each output needs every input. */
          const double in[3] = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
          o[0] = p[0];
          for (int i = 0; i < 3; ++i) {
            const double* row = m->matrix + 4 * i;
            const double v = row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3];
            /* Weight 0 gives back the original colour, weight 1 the full matrix result. */
            const double mixed = in[i] + (v - in[i]) * w;
            o[i + 1] = (uint8_t)Clamp255((int)floor(mixed * 255 + 0.5));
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

static intptr_t Close(VelmoRecord* r, int32_t selector) {
  r->host->FreeMemory(r->data);
  r->data = 0;
  return 1;
}

VELMO_EXPORT intptr_t VelmoEffectMain(VelmoRecord* r, int32_t selector) {
  if (selector == VELMO_DESCRIBE) {
    DescribeEffect(r, "Color Matrix", "Velmo Tests", 2, 0, 1);
    return 1;
  }
  if (selector != VELMO_OPEN) return 0;
  ColorMatrix* m = (ColorMatrix*)r->host->AllocMemory(sizeof(ColorMatrix), 1);
  if (!m) return 0;
  r->data = m;
  r->flags = VELMO_FLAG_IN_PLACE;
  r->closeProc = Close;
  r->renderProc = Render;
  r->name = (char*)"Colour Matrix";
  /* With the other fields at zero, these values make BuildMatrix produce the identity, so the
     colours pass unchanged. */
  m->saturation = 1;
  m->tint[0] = m->tint[1] = m->tint[2] = 1;
  VelmoRecord* h = r;
  typedef VelmoChannel* (*Add)(VelmoRecord*, int32_t, double*, const char*, ...);
  Add add = r->host->AddParameter;
  /* Ends each variable argument list; a bare 0 would be passed as an int, not at the width of
     uintptr_t. */
  const uintptr_t end = 0;
  /* Stops at the first parameter that cannot be added. Id 6 is not used here because Render asks
     the host for the shape's rotation under it. */
  if (!add(h, VELMO_PARAM_SIGNED_PERCENT, &m->brightness, "Brightness", VELMO_TAG(VELMO_TAG_ID, 1), end) ||
      !add(h, VELMO_PARAM_SIGNED_PERCENT, &m->contrast, "Contrast", VELMO_TAG(VELMO_TAG_ID, 2), end) ||
      !add(h, VELMO_PARAM_PERCENT, &m->saturation, "Saturation", VELMO_TAG(VELMO_TAG_ID, 3), end) ||
      !add(h, VELMO_PARAM_ANGLE, &m->hue, "Hue", VELMO_TAG(VELMO_TAG_ID, 4), end) ||
      !add(h, VELMO_PARAM_CHECKBOX, &m->follow, "Follow Rotation", VELMO_TAG(VELMO_TAG_ID, 5), end) ||
      !add(h, VELMO_PARAM_COLOR, &m->tint[0], "Tint", VELMO_TAG(VELMO_TAG_ID, 7), VELMO_TAG(VELMO_TAG_VALUE2, &m->tint[1]),
           VELMO_TAG(VELMO_TAG_VALUE3, &m->tint[2]), end) ||
      !add(h, VELMO_PARAM_POINT, &m->center[0], "Center", VELMO_TAG(VELMO_TAG_VALUE2, &m->center[1]), end) ||
      !add(h, VELMO_PARAM_NUMBER, &m->falloff, "Falloff", VELMO_TAG(VELMO_TAG_ID, 9), VELMO_TAG(VELMO_TAG_MIN_INT, 0),
           end))
    return 0;
  return 1;
}
