// A document to paint on for the engine's and the paint objects' tests: the library started
// with the program's texts, a document made from settings over an opaque grey background,
// the frame compositor listening, and the paint state put back after each test. The
// expected pixels of the tests come from the formulas below, written out from the draw-mode
// definitions, not from the engine's code.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/kernels.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "support/testenv.h"

namespace paintscene {

typedef std::array<UBYTE, 4> Px;  // A, R, G, B

inline Px At(const QkBitmap* b, LONG x, LONG y) {
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return Px{p[0], p[1], p[2], p[3]};
}

inline std::vector<UBYTE> Bytes(const QkBitmap* b) {
  std::vector<UBYTE> out;
  for (LONG y = 0; y < b->height; ++y) {
    const UBYTE* row = b->base + (size_t)y * b->rowBytes;
    out.insert(out.end(), row, row + (size_t)b->width * b->bytesPerPixel);
  }
  return out;
}

// trunc(v x 255 + 0.5), as every colour becomes a byte.
inline UBYTE ToByte(double v) {
  const double t = std::trunc(v * 255.0 + 0.5);
  return (UBYTE)(t < 0 ? 0 : t > 255 ? 255 : t);
}

// Paint: an opaque colour over the old pixel with coverage c.
inline Px Over(Px old, double r, double g, double b, double c) {
  const double u = old[0] / 255.0 * (1 - c), a2 = u + c;
  return Px{ToByte(a2), ToByte((c * r + u * old[1] / 255.0) / a2), ToByte((c * g + u * old[2] / 255.0) / a2),
            ToByte((c * b + u * old[3] / 255.0) / a2)};
}

// A per-channel mode: f(old channel) blended over the old pixel with coverage c; the
// alpha stays.
template <class F>
inline Px Blend(Px old, double c, F f) {
  const double u = old[0] / 255.0 * (1 - c), a2 = u + c;
  Px out = old;
  for (int i = 1; i < 4; ++i) out[i] = ToByte((c * f(i, old[i] / 255.0) + u * old[i] / 255.0) / a2);
  return out;
}

// The messages the library shows the user, pushed onto the list until StopKeepingMessages.
inline std::vector<std::string>* gKeptMessages = nullptr;
inline void KeepMessages(std::vector<std::string>& list) {
  gKeptMessages = &list;
  QkSetMessageSinkQk([](void*, const char* text, int) { if (gKeptMessages) gKeptMessages->push_back(text); }, nullptr, 0);
}
inline void StopKeepingMessages() {
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  gKeptMessages = nullptr;
}

// The document's frame at the time rendered in full by the compositor, its background read
// again, with the document current while it renders.
inline void RenderInFull(Document* d, double t) {
  Document* saved = CurrentDocument;
  CurrentDocument = d;
  d->currentTime = t;
  d->currentFrame = (LONG)t;
  if (d->currentFrameBuffer) d->currentFrameBuffer->backgroundTime = -1;
  d->flags |= DOC_FULL_RENDER;
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  CurrentDocument = saved;
}

class PaintScene : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEngineServices();
    InstallObjectsServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    // The fixtures are small: split their passes into as many parts as a frame's would be.
    QkSetForkWorkPerPartQk(1);
    InitChangeHub();
    InitDocumentList();
    BuildSqrtTable();
    savedFore = ForegroundColor, savedBack = BackgroundColor;
    savedOpacity = PaintOpacity, savedStrength = DrawModeStrength;
    savedMode = CurrentDrawMode, savedChannel = ChannelMode, savedSource = PaintSource;
    savedPreserve = PreserveTransparency, savedKeys = KeyframeDefaults, savedCache = RenderCacheSize;
    savedBrush = CurrentBrush, savedOptions = OptionFlags, savedServices = EngineServices;
    ForegroundColor = {1, 0, 0, 1};
    BackgroundColor = {0, 0, 1, 1};
    PaintOpacity = 1, DrawModeStrength = 1, ChannelMode = CHANNEL_RGBA, PaintSource = PAINT_SOLID;
    PreserveTransparency = 0, PressureFlags = 0, KeyframeDefaults = 0x7f, RenderCacheSize = 64;
    OptionFlags &= ~OPT_READING_PROJECT;
    InstallChannelModeWatcher();
    InstallFrameRenderWatcher();
    SetDrawMode(DRAWMODE_PAINT);
    MakeDocument(64, 48, 100);
  }

  void TearDown() override {
    if (doc) {
      while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
      doc->flags &= ~DOC_CHANGED;
      CloseDocument(doc);
    }
    CurrentDocument = nullptr;
    for (Brush* b : brushes) FreeBrush(b);
    RemoveAllChangeListeners();
    ForegroundColor = savedFore, BackgroundColor = savedBack;
    PaintOpacity = savedOpacity, DrawModeStrength = savedStrength;
    CurrentDrawMode = savedMode, ChannelMode = savedChannel, PaintSource = savedSource;
    PreserveTransparency = savedPreserve, KeyframeDefaults = savedKeys, RenderCacheSize = savedCache;
    CurrentBrush = savedBrush, OptionFlags = savedOptions, PressureFlags = 0, EngineServices = savedServices;
    PickDrawModeKernel();
    QkSetForkModeQk(QK_FORK_PARALLEL);
    CleanUpQk();
  }

  // A document of the size over an opaque grey background (the colour clip read into the
  // current buffer's background copy), current, with work buffers and the frame snapshot.
  Document* MakeDocument(LONG w, LONG h, UBYTE grey, LONG frames = 30) {
    NewDocumentSettings s{};
    s.width = w, s.height = h, s.frames = frames, s.frameRate = 25, s.pixelAspect = 1;
    s.backgroundColor[0] = s.backgroundColor[1] = s.backgroundColor[2] = grey / 255.0;
    snprintf(s.name, sizeof s.name, "scene");
    doc = CreateDocument(&s);
    EXPECT_NE(doc, nullptr);
    if (!doc) return nullptr;
    CurrentDocument = doc;
    doc->selectedFirst = 0, doc->selectedLast = frames - 1;
    FrameBuffer* b = doc->currentFrameBuffer;
    b->background = AllocBitmapQk(w, h, 32);
    ReadBackgroundFrame(doc, b->background, 0);
    doc->coverageBuffer = AllocBitmapQk(w, h, 8);
    doc->pressureBuffer = AllocBitmapQk(w, h, 8);
    ClearBuffers();
    FillFrameBackground();
    return doc;
  }

  // A document over footage (a movie, still or sequence) in place of the scene's document,
  // current, with the work buffers painting needs.
  Document* OpenFootage(const std::string& path, LONG isSequence) {
    if (doc) {
      while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
      doc->flags &= ~DOC_CHANGED;
      CloseDocument(doc);
    }
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    doc = OpenDocumentFile(spec, isSequence);
    FreeFileSpecQk(spec);
    EXPECT_NE(doc, nullptr);
    if (!doc) return nullptr;
    CurrentDocument = doc;
    doc->selectedFirst = doc->timeRange.first, doc->selectedLast = doc->timeRange.last;
    doc->coverageBuffer = AllocBitmapQk(doc->width, doc->height, 8);
    doc->pressureBuffer = AllocBitmapQk(doc->width, doc->height, 8);
    ClearBuffers();
    FillFrameBackground();
    return doc;
  }

  void ClearBuffers() {
    doc->coverageCleared = doc->pressureCleared = 0;
    ClearCoverageBuffer(doc);
    ClearPressureBuffer(doc);
  }

  // Every open document but the scene's own closed, its changes let go; the scene's current.
  void CloseOtherDocuments() {
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ;) {
      Node* next = n->ln_Succ;
      auto* d = reinterpret_cast<Document*>(n);
      if (d != doc) {
        d->flags &= ~DOC_CHANGED;
        CloseDocument(d);
      }
      n = next;
    }
    CurrentDocument = doc;
  }

  // A built brush made current; freed after the test.
  Brush* UseBrush(UWORD type, LONG diameter, bool antialias = false) {
    Brush* b = CreateBrush(type, diameter, 1.0);
    EXPECT_NE(b, nullptr);
    if (!antialias) b->flags &= ~BRUSH_ANTIALIAS;
    BuildBrush(b, 0);
    brushes.push_back(b);
    CurrentBrush = b;
    return b;
  }

  // The change hub's time change: every object re-evaluated and the frame rendered.
  void GoToTime(double t) {
    doc->currentTime = t;
    doc->currentFrame = (LONG)t;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }

  QkBitmap* Frame() const { return doc->currentFrameBuffer->frame; }
  Px Grey() const { return Px{255, greyLevel, greyLevel, greyLevel}; }

  Document* doc = nullptr;
  UBYTE greyLevel = 100;
  std::vector<Brush*> brushes;
  velmotest::TempHome home;

 private:
  ColorRGBA savedFore{}, savedBack{};
  double savedOpacity = 1, savedStrength = 1;
  LONG savedMode = 1, savedChannel = 1, savedSource = 1, savedPreserve = 0, savedCache = 0;
  ULONG savedKeys = 0, savedOptions = 0;
  Brush* savedBrush = nullptr;
  EngineServiceCalls savedServices{};
};

}  // namespace paintscene
