// The RAM player and its windows.
#pragma once

#include "qklib.h"

struct Document;
struct PaintEnvironment;
struct RamPlayerWindow;

extern RamPlayerWindow* RamPlayerActive;

struct RamPlayer {
  // Releases the RAM player's edit target and closes every RAM player window.
  static void CloseAll();
  // The active RAM player window's commands (Close, Save, Save As, zoom, full screen).
  static void CloseActive();
  static void SaveClip();
  static void SaveClipAs();
  static void ZoomIn(double centreX, double centreY, LONG resize);
  static void ZoomOut(double centreX, double centreY, LONG resize);
  static void ZoomToFit();
  static void FitWindow();
  static void EnterFullScreen();
  static void LeaveFullScreen();
  // Nonzero when the active RAM player window is full screen.
  static LONG ActiveIsFullScreen();
  // The first RAM player window (after null) or the next one; null at the end.
  static RamPlayerWindow* NextWindow(RamPlayerWindow* window);
  // Brings a RAM player window to the front.
  static void ActivateWindow(RamPlayerWindow* window);
  // The active window's time (0 without one); setting it (clamped to the clip) posts 0x2.
  static double GetTime();
  static void SetTime(double time);
  // The environment filled from the active window: the window, its clip, range and time.
  static void DescribeActive(PaintEnvironment* env);
  // The active clip's playback rate, 0 when none.
  static double GetFrameRate();
  static void SetFrameRate(double rate);
  // Flags the cached frames of the document in the range as stale.
  static void MarkFramesStale(Document* document, double first, double last);
};

// Puts the RAM player's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallRenderServices();

void AddRamPlayerListener();
// The modal Load into RAM dialog for a document.
void RunLoadIntoRamDialog(Document* document);
