/* An older Photoshop filter's resources: two PiMI resources (each the filter's category)
 * titled by the 8BFM resources of the same number ("&" marks a mnemonic and is dropped).
 * Nothing here is loaded: the scan only registers what the resources declare. */
#include <stdint.h>

#include "effects/module_interface.h"

static const struct {
  VelmoResourceHeader header;
  VelmoResourceRecord r1;
  char title1[8];
  VelmoResourceRecord r2;
  char category1[8];
  VelmoResourceRecord r3;
  char title2[8];
  VelmoResourceRecord r4;
} resources VELMO_RESOURCES = {
    {VELMO_RESOURCE_MAGIC, 1, 4},
    {{'8', 'B', 'F', 'M'}, 1, 7}, "&Twirl",
    {{'P', 'i', 'M', 'I'}, 1, 8}, "Distort",
    {{'8', 'B', 'F', 'M'}, 2, 6}, "Pinch",
    {{'P', 'i', 'M', 'I'}, 2, 0},
};
