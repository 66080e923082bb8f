// qk_video.h - video output boards (qk_video.cpp).
#pragma once

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Video output boards (qk_video.cpp)
// ---------------------------------------------------------------------------------------
// A board's frame buffer feeds a video monitor; the program maps it and writes 32-bit
// pixels (bytes blue, green, red, alpha) straight into it. On this system a board is
//   "screen:N"   a full-screen window of its own on screen N (from 0) of the desktop;
//   "shm:NAME"   a board simulated in POSIX shared memory (made by QkCreateSimulatedBoardQk
//                or by another process with the same layout), for tests and for tools that
//                take the picture elsewhere.
struct QkVideoBoard;
struct QkVideoBoardMapping {
  UBYTE* address;  // the frame buffer, null when the board gave none
  ULONG width, height;
  ULONG reserved;
  ULONG pitch;     // pixels per row
};
// The path of the board to use, written into path (size bytes): the VELMO_VIDEO_DEVICE
// environment variable when it names one in the forms above, else a screen other than the
// one the program's windows are on. 0 when there is none.
int FindVideoBoardQk(char* path, LONG size);
// Opens the board the path names; null when it cannot be opened.
QkVideoBoard* OpenVideoBoardQk(const char* path);
// Maps the frame buffer into the program's memory (the mapping's fields are filled); 0 when
// the board refuses.
int MapVideoBoardQk(QkVideoBoard* board, QkVideoBoardMapping* mapping);
void UnmapVideoBoardQk(QkVideoBoard* board, QkVideoBoardMapping* mapping);
// Clears buffer 0 or 1 of the board (black) from (0, 0) to (lastX, lastY).
void ClearVideoBoardQk(QkVideoBoard* board, LONG buffer, LONG lastX, LONG lastY);
// What was written into the rectangle of the frame buffer shows on the monitor.
void ShowVideoBoardQk(QkVideoBoard* board, LONG x, LONG y, LONG width, LONG height);
void CloseVideoBoardQk(QkVideoBoard* board);
