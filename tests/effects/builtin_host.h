// A bare host for driving a built-in effect's procedures directly: memory, parameters
// recorded by name with their values' addresses, values at a time from a table, and the
// record's bitmaps over pixel vectors. For the effects' arithmetic, where the whole program
// around them would only hide which value went wrong.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/module_interface.h"

namespace builtinhost {

struct Declared {
  int32_t type;
  double* value;
  std::string name;
  int32_t id = 0;
  uintptr_t choices = 0;
};

inline std::vector<Declared>* gDeclared = nullptr;
inline std::function<double(int32_t, double)>* gValueAt = nullptr;

inline VelmoChannel* Add(VelmoRecord*, int32_t type, double* value, const char* name, ...) {
  Declared d{type, value, name ? name : ""};
  va_list args;
  va_start(args, name);
  for (int i = 0; i < 32; ++i) {
    const uintptr_t tag = va_arg(args, uintptr_t);
    if (!tag) break;
    const uintptr_t v = va_arg(args, uintptr_t);
    if (tag == VELMO_TAG_ID) d.id = (int32_t)v;
    if (tag == VELMO_TAG_CHOICES) d.choices = v;
  }
  va_end(args);
  if (gDeclared) gDeclared->push_back(d);
  static int channel;
  return reinterpret_cast<VelmoChannel*>(&channel);
}
inline void* Alloc(size_t n, int32_t) { return calloc(n ? n : 1, 1); }
inline void Free(void* p) { free(p); }
inline double ValueAt(VelmoRecord*, int32_t id, double t) { return gValueAt && *gValueAt ? (*gValueAt)(id, t) : 0.0; }
inline void Identity(VelmoRecord*, double*, double*) {}

// A 32-bit picture of bytes alpha, red, green, blue.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  VelmoBitmap bitmap{};
  Picture(int32_t w, int32_t h) : width(w), height(h), pixels((size_t)w * h * 4) { Bind(); }
  Picture(const Picture& o) : width(o.width), height(o.height), pixels(o.pixels) { Bind(); }
  void Bind() {
    bitmap = VelmoBitmap{};
    bitmap.width = width, bitmap.height = height, bitmap.depth = 32;
    bitmap.rowBytes = width * 4, bitmap.bytesPerPixel = 4, bitmap.base = pixels.data();
  }
  uint8_t* At(int32_t x, int32_t y) { return pixels.data() + ((size_t)y * width + x) * 4; }
  const uint8_t* At(int32_t x, int32_t y) const { return pixels.data() + ((size_t)y * width + x) * 4; }
};

// One instance of a built-in effect, opened at index with the bare host.
struct Instance {
  VelmoRecord record{};
  VelmoHostBlock1 host{};
  VelmoHostBlock2 host2{};
  VelmoGadgetHooks hooks{};
  std::vector<Declared> declared;
  std::function<double(int32_t, double)> valueAt;
  VelmoProc entry;

  Instance(VelmoProc entryProc, int32_t index, VelmoRect area = {0, 0, 0, 0}, double time = 0) : entry(entryProc) {
    host.signature = 0x12345678, host.one = 1, host.sixteen = 16;
    host.AddParameter = Add, host.AllocMemory = Alloc, host.FreeMemory = Free;
    host.GetParameterValueAt = ValueAt, host.ToSourceCoordinates = Identity, host.FromSourceCoordinates = Identity;
    record.host = &host, record.host2 = &host2, record.hooks = &hooks;
    record.index = index;
    record.scaleX = record.scaleY = record.previewScale = 1.0;
    record.pixelAspect = 1.0;
    record.area = record.sourceArea = area;
    record.time = time;
    gDeclared = &declared;
    opened = entry(&record, VELMO_OPEN);
    gDeclared = nullptr;
  }
  ~Instance() {
    if (record.closeProc) record.closeProc(&record, VELMO_CLOSE);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  double* Value(int32_t id) {
    for (const Declared& d : declared)
      if (d.id == id) return d.value;
    return nullptr;
  }
  // The frame: set-up, the tiles (rows of tileRows), set-down.
  void Render(Picture& source, Picture& destination, int32_t tileRows = 7) {
    record.source = &source.bitmap, record.destination = &destination.bitmap;
    gValueAt = &valueAt;
    record.renderProc(&record, VELMO_FRAME_SETUP);
    for (int32_t y = 0; y < destination.height; y += tileRows) {
      record.tile = VelmoRect{0, y, destination.width, std::min(tileRows, destination.height - y)};
      record.renderProc(&record, VELMO_RENDER);
    }
    record.renderProc(&record, VELMO_FRAME_SETDOWN);
    gValueAt = nullptr;
  }
  intptr_t opened = 0;
};

}  // namespace builtinhost
