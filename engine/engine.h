// The painting engine's state that start-up and quit set up and tear down.
#pragma once

#include "document/channels.h"
#include "qklib.h"

// The current gradient: its colour and opacity tags and its channels.
struct Gradient {
  List colorTags;
  List opacityTags;
  ChannelGroup channels;
};

// The current clone source.
struct CloneRecord {
  ChannelGroup channels;
  void* sourceDocument;
};

extern Gradient CurrentGradient;
extern CloneRecord CurrentCloneSettings;
extern QkBitmap* CloneSourceBitmap;

extern List BrushList;
extern List BrushSetNames;

void BuildSqrtTable();
// Installs a draw mode and its pixel kernel; posts 0x10.
void SetDrawMode(LONG mode);
void InstallChannelModeWatcher();
void InstallFrameRenderWatcher();

void ScanBrushSets();
// Loads the named brush set (null: the preferences' set); 0 when no set file was found.
int LoadBrushSet(const char* name);
void MakeDefaultBrushes();
int SaveBrushSet(const char* name);
void FreeBrushList();
void FreeCloneSourceBitmap();
void FreeGradientTags(Gradient* gradient);
