// An effect instance of no plug-in kind: it records what the host asks of it, and its render
// adds 1 to every byte of its tile (from the source), so the tests can see which pixels each
// call reached. Its flags, pass string and mask answer are the test's to set.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "effects/plugininstance.h"

namespace effectscene {

struct RecordedTile {
  QkRect tile;
  LONG pass;
  std::thread::id thread;
};

class RecordingInstance : public PluginInstance {
 public:
  std::vector<std::string> calls;  // "setup", "setdown", "close"
  std::vector<RecordedTile> tiles;
  std::mutex mutex;
  QkBitmap* setupSource = nullptr;
  QkBitmap* setupDestination = nullptr;
  QkBitmap* setupMask = nullptr;
  QkRect setupWork{};
  ULONG maskAnswer = 1;    // Query(2)
  ULONG gbufferNeeds = 0;  // Query(1)
  LONG writeMask = -1;     // a G-buffer effect's mask answer inside its tiles (-1: none)
  ULONG flagsAtRender = 0;

  LONG Open(void*) override { return 1; }
  LONG Close() override {
    calls.push_back("close");
    return 1;
  }
  LONG FrameSetup(QkBitmap* source, QkBitmap* destination, QkBitmap* mask, QkGBuffer**, const QkRect* work) override {
    calls.push_back("setup");
    setupSource = source, setupDestination = destination, setupMask = mask, setupWork = *work;
    return 1;
  }
  LONG Render(const QkRect* t) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tiles.push_back({*t, passNumber, std::this_thread::get_id()});
      flagsAtRender = flags;
    }
    for (LONG y = t->y; y < t->y + t->height; ++y)
      for (LONG x = t->x; x < t->x + t->width; ++x) {
        const UBYTE* s = setupSource->base + (size_t)y * setupSource->rowBytes + (size_t)x * 4;
        UBYTE* d = setupDestination->base + (size_t)y * setupDestination->rowBytes + (size_t)x * 4;
        for (int i = 0; i < 4; ++i) d[i] = (UBYTE)(s[i] + 1);
        if (writeMask >= 0 && setupMask) setupMask->base[(size_t)y * setupMask->rowBytes + x] = (UBYTE)writeMask;
      }
    return 1;
  }
  LONG FrameSetdown(LONG) override {
    calls.push_back("setdown");
    return 1;
  }
  LONG Query(LONG what, ULONG* answer) override {
    if (what == 1) *answer = gbufferNeeds;
    if (what == 2) *answer = maskAnswer;
    return 1;
  }
};

}  // namespace effectscene
