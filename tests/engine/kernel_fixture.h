// A small document for the pixel-kernel tests: a frame buffer, its backup frame and its
// background copy, installed as the current document, with the paint state put back after.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/drawmodes.h"
#include "engine/kernels.h"

namespace kerneltest {

// Gives pixel-kernel tests a tiny in-memory document whose pixels they can write and read
// directly. A Bitmap owns zeroed 32-bit storage and shows it as a QkBitmap; KernelCanvas makes
// three of them, wires them into a FrameBuffer and a Document, and installs that as
// CurrentDocument. Paint settings are globals, so SetUp saves and fixes them before a test and
// TearDown puts them back.
typedef std::array<UBYTE, 4> Px;  // A, R, G, B

struct Bitmap {
  std::vector<UBYTE> bytes;
  QkBitmap bm{};
  Bitmap(LONG w, LONG h) : bytes((size_t)w * h * 4, 0) {
    bm.width = w, bm.height = h, bm.depth = 32, bm.rowBytes = w * 4, bm.bytesPerPixel = 4;
    // base points into the vector's own block, so bytes must keep its size for as long as bm is in
    // use.
    bm.base = bytes.data();
  }
  void Set(LONG x, LONG y, Px p) {
    // Rows are packed without padding: in a 5-wide bitmap, (2, 1) starts at byte (1 * 5 + 2) * 4 =
    // 28. x and y must lie inside the bitmap.
    for (int i = 0; i < 4; ++i) bytes[(size_t)(y * bm.width + x) * 4 + i] = p[i];
  }
  Px Get(LONG x, LONG y) const {
    Px p;
    for (int i = 0; i < 4; ++i) p[i] = bytes[(size_t)(y * bm.width + x) * 4 + i];
    return p;
  }
  void Fill(Px p) {
    for (LONG y = 0; y < bm.height; ++y)
      for (LONG x = 0; x < bm.width; ++x) Set(x, y, p);
  }
};

class KernelCanvas : public ::testing::Test {
 protected:
  void Make(LONG w, LONG h) {
    frame = std::make_unique<Bitmap>(w, h);
    backup = std::make_unique<Bitmap>(w, h);
    background = std::make_unique<Bitmap>(w, h);
    doc = std::make_unique<Document>();
    buffer = std::make_unique<FrameBuffer>();
    buffer->width = w, buffer->height = h;
    buffer->frame = &frame->bm;
    buffer->background = &background->bm;
    doc->currentFrameBuffer = buffer.get();
    doc->backupFrame = &backup->bm;
    doc->width = w, doc->height = h;
    // The document holds raw pointers to objects the fixture owns, so it is installed once they
    // are all in place.
    CurrentDocument = doc.get();
  }
  // The same pixels in the frame and its backup.
  void Both(LONG x, LONG y, Px p) {
    frame->Set(x, y, p);
    backup->Set(x, y, p);
  }
  void SetUp() override {
    savedOpacity = PaintOpacity, savedStrength = DrawModeStrength, savedChannel = ChannelMode;
    savedPreserve = PreserveTransparency, savedMode = CurrentDrawMode, savedSource = PaintSource;
    savedBrush = CurrentBrush, savedDoc = CurrentDocument, savedParity = FieldParity;
    PaintOpacity = 1.0, DrawModeStrength = 1.0, ChannelMode = 1, PreserveTransparency = 0;
    PaintSource = 1, CurrentBrush = nullptr, FieldParity = 0;
    BuildSqrtTable();
    InstallChannelAccessors();
    Make(5, 5);
  }
  void TearDown() override {
    PaintOpacity = savedOpacity, DrawModeStrength = savedStrength, ChannelMode = savedChannel;
    PreserveTransparency = savedPreserve, CurrentDrawMode = savedMode, PaintSource = savedSource;
    CurrentBrush = savedBrush, CurrentDocument = savedDoc, FieldParity = savedParity;
    // Runs after ChannelMode has its old value back, the same order as in SetUp.
    InstallChannelAccessors();
  }
  std::unique_ptr<Bitmap> frame, backup, background;
  std::unique_ptr<Document> doc;
  std::unique_ptr<FrameBuffer> buffer;

 private:
  double savedOpacity, savedStrength;
  LONG savedChannel, savedPreserve, savedMode, savedSource;
  Brush* savedBrush;
  Document* savedDoc;
  ULONG savedParity;
};

}  // namespace kerneltest
