// The program's shared state: the library environment, the quit state, the screen layout,
// the current paint settings and the preferences. The program sets the defaults at start-up.
#pragma once

#include "qklib.h"

extern QkEnvironment* LibraryEnvironment;
extern LONG ProcessorCount;
extern LONG QuitInProgress;  // set while the program tries to quit
extern LONG ScreenLayout[7];
// The qualifier word (modifier keys, pen end) of the last event the program received; the
// document windows' display sets it too, and tools and palettes read it.
extern ULONG EventQualifier;

// The current paint settings.
struct ColorRGBA {
  double red, green, blue, alpha;
};
extern ColorRGBA ForegroundColor;
extern ColorRGBA BackgroundColor;
extern double PaintOpacity;
extern LONG CurrentDrawMode;
extern double DrawModeStrength;
extern LONG PreserveTransparency;
extern LONG ChannelMode;
extern LONG PaintSource;
extern ULONG PressureFlags;
extern double FullScaleColorValue;

// Preferences (keys of the preferences file).
extern LONG TimeUnits;        // 1 Timecode, 2 Frames, 3 FramesBias1
extern LONG UndoLevels;
extern LONG RenderCacheSize;
extern ULONG OptionFlags;     // 0x1 BrushOutline, 0x2 CrossHairs, 0x10 MultiProcessing, 0x20 FileBrowser
extern LONG AtStartupAction;  // 1 DoNothing, 2 NewDocument, 3 OpenDocument
extern LONG FrameBufferDevice;  // 1 None, 2 DigiSuite
extern ULONG PaletteVisibility;
extern ULONG KeyframeDefaults;
extern LONG TimelineAutoMode;  // the Timeline palette follows channels edited elsewhere
extern LONG TimelineViewMode;  // 0 Overview, 1 Graph
extern ULONG RamPlayerOptions;
extern LONG MaxRamPlayerSize;
extern ULONG FilmstripOptions;
extern LONG GridEnabled;
extern double FilmstripScale;
extern LONG FilmstripFrames;
extern LONG FilmstripZoom;
extern ULONG MeshOptions;
extern double MeshColor[3];
extern ColorRGBA SafeZoneColor;
extern LONG VideoSafeSize, TitleSafeSize;
extern double TransparencyColor1[3], TransparencyColor2[3];
extern LONG PatternSize;

// What the preferences keep of the New command's starting settings.
struct NewDocumentDefaults {
  LONG width, height, preset, duration;
  double frameRate, pixelAspect;
  double backgroundColor[3];  // red, green, blue 0..1
  LONG fieldOrder;            // 0 No Fields, 1 Upper First, 2 Lower First
};
extern NewDocumentDefaults NewDocumentSettingsDefault;

struct GridSettings {
  double originX, originY;
  double spacingX, spacingY;
  double inverseX, inverseY;
};
extern GridSettings Grid;

extern char ScratchDirPath[1024];
extern char BrushSetName[256];
extern char SwatchSetName[256];
extern char MixerName[256];

// Option flag bits.
enum : ULONG {
  OPT_BRUSH_OUTLINE = 0x1,
  OPT_CROSS_HAIRS = 0x2,
  OPT_MULTI_PROCESSING = 0x10,
  OPT_FILE_BROWSER = 0x20,
  OPT_LOOP_PLAY = 0x4,
  OPT_PLAY_UPDATE_UI = 0x8,
  OPT_READING_PROJECT = 0x8000,
};

// Set while a job renders frames one after another (playback, rendering, loading into and
// updating RAM, tracking, Commit Edits): palettes and listeners skip their updates unless
// PlayUpdateUI is on, and renders leave out what only the display needs.
extern LONG FrameJobRunning;
// Nonzero while such a job (or an off-screen render) runs: object render caches are neither
// read nor captured.
extern LONG ObjectCacheSuspended;

// The installed fonts (text shapes look faces up in it).
extern List FontList;
