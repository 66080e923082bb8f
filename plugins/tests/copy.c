/* Copy: the destination becomes the source, tile by tile. What the pass engine itself
 * costs over copying the frame. */
#include <stdint.h>

#include "module_common.h"

VELMO_DECLARE_MODULE();

static intptr_t Render(VelmoRecord* r, int32_t selector) {
  if (selector != VELMO_RENDER) return 1;
  const VelmoRect t = r->tile;
  for (int y = t.y; y < t.y + t.height; ++y)
    memcpy(r->destination->base + (size_t)y * (size_t)r->destination->rowBytes + (size_t)t.x * 4u,
           r->source->base + (size_t)y * (size_t)r->source->rowBytes + (size_t)t.x * 4u, (size_t)t.width * 4u);
  return 1;
}

static intptr_t Close(VelmoRecord* r, int32_t selector) { return 1; }

VELMO_EXPORT intptr_t VelmoEffectMain(VelmoRecord* r, int32_t selector) {
  if (selector == VELMO_DESCRIBE) {
    DescribeEffect(r, "Copy", "Velmo Tests", 1, 0, 0);
    return 1;
  }
  if (selector != VELMO_OPEN) return 0;
  r->closeProc = Close;
  r->renderProc = Render;
  return 1;
}
