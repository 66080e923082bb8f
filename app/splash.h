// The splash window shown during start-up, and the About window.
#pragma once

#include "qklib.h"

// Formats the status text and draws it in the splash's status box; nothing when the splash
// is not up.
void ShowSplashStatus(const char* format, ...);
// Shows the splash, runs the work, closes the splash. Without the splash picture the work
// runs without a window.
void RunUnderSplash(void (*work)());
intptr_t SplashGadgetHook(QkHookMessage* message);

// The About window, modal; credits: lines ended by a line feed.
void OpenAboutWindow(const char* credits);
intptr_t AboutWindowCallback(QkEvent* event);

// Fills a rectangle straight in a native bitmap's pixels with 0xRRGGBB.
void FillNativeBitmapRect(QkNativeBitmap* bitmap, LONG x, LONG y, LONG width, LONG height, ULONG color);

// The About record: the palette's user data.
struct AboutRecord {
  const char* credits;
  QkNativeBitmap* picture;
  QkNativeBitmap* savedArea;  // 400 x 120 copy of the picture's scroll band
  LONG scrolling;
};

// The scroll state of the credits.
extern LONG AboutScrollY;
extern LONG AboutIdleTicks;
extern char SplashText[1024];
