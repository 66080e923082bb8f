/* What the test modules share: their resource block (one "QFX " resource) and small helpers.
 * Each module is a file of its own; this header only saves writing the same lines twice. */
#ifndef VELMO_TEST_MODULE_COMMON_H
#define VELMO_TEST_MODULE_COMMON_H

#include <string.h>

#include "effects/module_interface.h"

#define VELMO_EXPORT __attribute__((visibility("default")))

/* The resource section of a module of this interface with the default entry procedure. */
#define VELMO_DECLARE_MODULE()                                                          \
  static const struct {                                                                 \
    VelmoResourceHeader header;                                                         \
    VelmoResourceRecord record;                                                         \
    VelmoModuleResource module;                                                         \
  } velmo_resources VELMO_RESOURCES = {                                                 \
      {VELMO_RESOURCE_MAGIC, 1, 1}, {{'Q', 'F', 'X', ' '}, 1, sizeof(VelmoModuleResource)}, {1, ""}}

/* Fills the describe fields. */
static inline void DescribeEffect(VelmoRecord* r, const char* name, const char* category, int major, int minor,
                                  int priority) {
  r->name = (char*)name;
  r->category = (char*)category;
  r->versionMajor = major;
  r->versionMinor = minor;
  r->priority = priority;
  r->interfaceVersion = 1;
}

static inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

#endif
