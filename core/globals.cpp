/*
 * Defines the program's shared variables and gives each its starting value. They are plain globals
 * without locking or change notices, so code that sets one has to tell listeners itself.
 */
#include "core/globals.h"

QkEnvironment* LibraryEnvironment = nullptr;
LONG ProcessorCount = 1;
LONG QuitInProgress = 0;
LONG ScreenLayout[7] = {};
ULONG EventQualifier = 0;
LONG FrameJobRunning = 0;
LONG ObjectCacheSuspended = 0;

ColorRGBA ForegroundColor = {1, 1, 1, 1};
ColorRGBA BackgroundColor = {0, 0, 0, 1};
double PaintOpacity = 1.0;
LONG CurrentDrawMode = 1;
double DrawModeStrength = 1.0;
LONG PreserveTransparency = 0;
LONG ChannelMode = 1;
LONG PaintSource = 1;
ULONG PressureFlags = 0;
double FullScaleColorValue = 255.0;

LONG TimeUnits = 1;
LONG UndoLevels = 10;
LONG RenderCacheSize = 2;
// BrushOutline, CrossHairs, MultiProcessing and FileBrowser on: 0x1 + 0x2 + 0x10 + 0x20.
ULONG OptionFlags = 0x33;
LONG AtStartupAction = 1;
LONG FrameBufferDevice = 1;
ULONG PaletteVisibility = 0x1FFF;
ULONG KeyframeDefaults = 0xFFFFFFFF;
LONG TimelineAutoMode = 0;
LONG TimelineViewMode = 0;
ULONG RamPlayerOptions = 7;
LONG MaxRamPlayerSize = 0x7FFFFFFF;
ULONG FilmstripOptions = 7;
LONG GridEnabled = 0;
double FilmstripScale = 5.0;
LONG FilmstripFrames = 4;
LONG FilmstripZoom = 1;
ULONG MeshOptions = 2;
double MeshColor[3] = {0.0, 1.0, 0.0};
ColorRGBA SafeZoneColor = {0.5, 0.5, 1.0, 1.0};
LONG VideoSafeSize = 90, TitleSafeSize = 80;
double TransparencyColor1[3] = {0.8, 0.8, 0.8};
double TransparencyColor2[3] = {1.0, 1.0, 1.0};
LONG PatternSize = 8;

// In field order: 640 by 480, preset 1, duration 30, 29.97 frames a second, pixel aspect 1, black,
// No Fields.
NewDocumentDefaults NewDocumentSettingsDefault = {640, 480, 1, 30, 29.97, 1.0, {0.0, 0.0, 0.0}, 0};
// The last pair holds the reciprocals of the spacing (1 / 16 = 0.0625); change both together.
GridSettings Grid = {0.0, 0.0, 16.0, 16.0, 0.0625, 0.0625};

char ScratchDirPath[1024] = "";
char BrushSetName[256] = "Default";
char SwatchSetName[256] = "Default";
char MixerName[256] = "Default";

List FontList;

