// The video output device: the current document's frame mirrored on a video frame buffer
// for a broadcast monitor, with the pointer's position shown as a small cross.
#pragma once

#include "qklib.h"

struct VideoOutputDevice {
  virtual ~VideoOutputDevice() = default;
  // Nonzero when the device could not be found or opened (its owner then deletes it).
  virtual LONG Error() const = 0;
  // Puts a rectangle (null: all) of a 32-bit frame bitmap on the output, centred.
  virtual void PutImage(const QkBitmap* frame, const QkRect* rect) = 0;
  // Takes the picture and the cross off the output.
  virtual void Clear() = 0;
  // The cross at a document pixel; putting back what it covered.
  virtual void DrawCursor(LONG x, LONG y) = 0;
  virtual void RestoreCursor() = 0;
};

// The one kind: a DigiSuite-style frame buffer board, mapped and written directly.
struct DigiSuiteOutput : VideoOutputDevice {
  DigiSuiteOutput();
  ~DigiSuiteOutput() override;
  LONG Error() const override { return failed; }
  void PutImage(const QkBitmap* frame, const QkRect* rect) override;
  void Clear() override;
  void DrawCursor(LONG x, LONG y) override;
  void RestoreCursor() override;

  LONG failed = 0;
  LONG cursorX = -1, cursorY = 0;  // the cross's centre on the device; x -1: none shown
  QkVideoBoardMapping mapping{};
  QkVideoBoard* device = nullptr;
  ULONG saved[50] = {};            // the device pixels under the cross, in drawing order
  LONG imageX = 0, imageY = 0;     // where the last image's origin was put
  bool crossShown = false;         // a centre may itself lie at -1

 private:
  ULONG* Pixel(LONG x, LONG y) const;
  void Show(LONG x, LONG y, LONG width, LONG height);
};

// The path of the board (1), or 0 when none is known.
int FindDigiSuiteDevice(char* path, LONG size);
// The device the preferences name (a DigiSuiteOutput), never null; its Error() says whether
// it can be used.
VideoOutputDevice* CreateVideoOutputDevice();
// The device in use, or null.
extern VideoOutputDevice* VideoOutput;
// Puts the current document's frame on the device in use.
void ShowCurrentFrameOnVideoOutput();
