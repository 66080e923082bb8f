/*
 * Runs the program from entry to exit. WinMain fills the layers' service hooks, starts the
 * library, runs RunStartup under the splash, opens the saved palettes and then alternates between
 * the event loop and QuitApplication until a quit goes through. Library events come in through
 * EventCallback, which turns them into commands, tool switches, transport stops or opened files.
 * Both sides share StartupIdleCountdown and StartupActionPending: WinMain sets them and idle
 * events use them up. Order matters in start-up: hooks before the library, lists before what fills
 * them, defaults before the preferences.
 */
#include "startup.h"

#include <cstdio>
#include <cstring>

#include "appstrings.h"
#include "automation/automation.h"
#include "automation/automation_services.h"
#include "commands.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/edittarget.h"
#include "document/project.h"
#include "effects/builtin/colorcorrection.h"
#include "effects/builtin/stabilize.h"
#include "effects/effects.h"
#include "effects/gadgets.h"
#include "effects/pluginlist.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/framebuffers.h"
#include "objects/object_services.h"
#include "objects/shape.h"
#include "gadgethooks.h"
#include "globals.h"
#include "keygroups.h"
#include "menubar.h"
#include "palettes/coordinates.h"
#include "palettes/palette_services.h"
#include "palettes/palettes.h"
#include "prefs.h"
#include "render/ramjobs.h"
#include "render/ramplayer.h"
#include "render/render_services.h"
#include "splash.h"
#include "timeline/timeline.h"
#include "timeline/timeline_services.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"
#include "view/docwindow.h"
#include "view/view.h"

namespace {

// The palettes start-up opens from the saved visibility bits, in this order.
struct PaletteToggle {
  // A mask tested against PaletteVisibility, not a bit number: 0x400 is bit 10.
  ULONG bit;
  void (*toggle)();
};
const PaletteToggle kStartupPalettes[] = {
    {0x1, ToggleToolsPalette},        {0x400, ToggleFrameControlsPalette}, {0x2, ToggleCoordinatesPalette},
    {0x40, ToggleToolOptionsPalette}, {0x80, ToggleBrushesPalette},        {0x100, ToggleModesPalette},
    {0x4, ToggleSwatchesPalette},     {0x10, TogglePickerPalette},         {0x8, ToggleMixerPalette},
    {0x20, ToggleSlidersPalette},     {0x200, ToggleTimelinePalette},      {0x800, ToggleFilmStripPalette},
};
// Kept out of the table because this palette is opened through TrackerManagerInstance, which has
// to exist, and its menu text must follow. The twelve masks of the table make 0xFFF; with this one
// they make 0x1FFF, the default of PaletteVisibility.
const ULONG kTrackerPaletteBit = 0x1000;

// Counted from the start of RunStartup, work included. If 1485 ms have passed, 15 are left and the
// last wait is 15 instead of 20; work that took longer than 1500 ms adds no wait.
const LONG kSplashMinimumMs = 1500;
const LONG kStatusX = 20, kStatusY = 221, kStatusWidth = 360, kStatusHeight = 15;

// Commands arriving before the start-up countdown has run out are dropped, unless the
// start-up action is to do nothing.
bool CommandsBlocked() { return AtStartupAction != 1 && StartupIdleCountdown > 0; }

// Both ends count: 103 and 115 pass, 102 and 116 do not. EventCallback leaves playback running for
// these codes, so a transport command numbered outside the range would stop playback before it
// runs.
bool IsTransportCommand(LONG code) { return code >= 103 && code <= 115; }

// The transport is stopped on every call, the analysis only on request. The manager is null until
// InitializeGlobals makes it and again after QuitApplication, hence the test.
void StopTransportAndTracking(bool stopTracking) {
  RunTransportCommand(TRANSPORT_STOP);
  if (stopTracking && TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
}

// The splash's drawing context with the status box clipped, or null when the splash is
// not up. The current palette is left as it was.
QkDrawInfo* BeginSplashDrawing() {
  // Selecting the splash changes the current palette, so the earlier one is remembered and put
  // back as soon as the drawing context is taken. The caller ends the drawing with DrawEndQk.
  QkPalette* saved = GetCurrentPaletteQk();
  QkDrawInfo* info = nullptr;
  if (SetCurrentPaletteQk(PALETTE_SPLASH)) {
    info = DrawBeginQk(FindItemQk(1));
    if (info) ClipRectQk(info, kStatusX, kStatusY, kStatusWidth, kStatusHeight);
    SetCurrentPaletteObjQk(saved);
  }
  return info;
}

// Has to run before the font, brush, swatch and plug-in scans add entries, and before
// QuitApplication walks or frees these lists.
void InitGlobalLists() {
  InitDocumentList();
  NewList(&BrushList);
  InitChangeHub();
  NewList(&BrushSetNames);
  NewList(&SwatchSetList);
  NewList(&SwatchList);
  NewList(&MixingAreaList);
  NewList(&PluginList);
  NewList(&CurrentGradient.colorTags);
  NewList(&CurrentGradient.opacityTags);
  NewList(&FontList);
}

// Writes the plain variables only; nothing is redrawn. InitializeGlobals calls it before
// ReadPreferences, since the other way round it would overwrite what the user saved.
void SetDefaults() {
  PaintOpacity = 1.0;
  CurrentToolIndex = TOOL_FREEHAND;
  CurrentDrawMode = 1;
  DrawModeStrength = 1.0;
  PreserveTransparency = 0;
  ChannelMode = 1;
  PaintSource = 1;
  ForegroundColor = {1, 1, 1, 1};
  BackgroundColor = {0, 0, 0, 1};
  FullScaleColorValue = 255.0;
  TimeUnits = 1;
  UndoLevels = 10;
  RenderCacheSize = 2;
  OptionFlags = OPT_BRUSH_OUTLINE | OPT_CROSS_HAIRS | OPT_MULTI_PROCESSING | OPT_FILE_BROWSER;
  // 1 opens nothing, 2 runs New Document and 3 Open Document, as the idle branch of EventCallback
  // reads it. With 1, CommandsBlocked lets commands through at once.
  AtStartupAction = 1;
  FrameBufferDevice = 1;
  PaletteVisibility = 0x1FFF;
  KeyframeDefaults = 0xFFFFFFFF;
  NewDocumentSettingsDefault = {640, 480, 1, 30, 29.97, 1.0, {0.0, 0.0, 0.0}, 0};
  Grid = {0.0, 0.0, 16.0, 16.0, 0.0625, 0.0625};
  RamPlayerOptions = 7;
  MaxRamPlayerSize = 0x7FFFFFFF;
  FilmstripOptions = 7;
  GridEnabled = 0;
  SafeZoneColor = {0.5, 0.5, 1.0, 1.0};
  VideoSafeSize = 90;
  TitleSafeSize = 80;
  TransparencyColor1[0] = TransparencyColor1[1] = TransparencyColor1[2] = 0.8;
  TransparencyColor2[0] = TransparencyColor2[1] = TransparencyColor2[2] = 1.0;
  PatternSize = 8;
  FilmstripScale = 5.0;
  FilmstripFrames = 4;
  FilmstripZoom = 1;
  MeshOptions = 2;
  MeshColor[0] = 0.0;
  MeshColor[1] = 1.0;
  MeshColor[2] = 0.0;
  SetPreferenceDefaults();
}

// Text that is too long is cut to size - 1 characters and still ends in a zero. Passing it through
// "%s" keeps a percent sign in a folder name from being read as a format.
void CopyName(char* target, size_t size, const char* text) {
  snprintf(target, size, "%s", text);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void ShowBusy() { BusyQk(); }
void ShowNotBusy() { NotBusyQk(); }

// UpdateGadgetQk takes just a gadget id and works on the current palette, so the palette is made
// current for the call. The earlier one is put back on both paths, also when the selection fails.
void UpdatePaletteGadget(QkPalette* palette, LONG gadgetId) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteObjQk(palette)) {
    SetCurrentPaletteObjQk(saved);
    return;
  }
  UpdateGadgetQk(gadgetId);
  SetCurrentPaletteObjQk(saved);
}

// When the id cannot be selected the call ends without a redraw, so callers need not check first
// whether the palette is up.
void UpdatePaletteGadgetById(LONG paletteId, LONG gadgetId) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteQk(paletteId)) return;
  UpdateGadgetQk(gadgetId);
  SetCurrentPaletteObjQk(saved);
}

// ---------------------------------------------------------------------------------------

namespace {

// The document windows as a project keeps them: the first window's modes, flags and onion
// skin, and a new window in the modes a project gives.
void WindowOnion(Document* d, const ProjectWindowState* s) {
  // Acts only when the current window belongs to d; for another document's window, or none, the
  // state is dropped.
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w || w->document != d) return;
  OnionSettings& o = w->onion;
  o.preceding = s->preceding, o.successive = s->successive;
  o.currentOpacity = s->currentOpacity;
  o.precedingStart = s->precedingStart, o.precedingFade = s->precedingFade;
  o.successiveStart = s->successiveStart, o.successiveFade = s->successiveFade;
  UpdateFrameBuffers(d);
  // Reaches to the largest LONG, so the whole window is rendered without asking for its size.
  const QkRect all = {0, 0, 0x7fffffff, 0x7fffffff};
  RenderWindowRect(w, &all);
  if (w->palette) UpdatePaletteGadget(w->palette, 1);
}

void InfoBoxLine(LONG id, LONG line, ULONG flags, const char* text) {
  // The text is an argument, not the format, so percent signs in it stay as they are. Null goes on
  // as a null format, because printing null through "%s" is undefined.
  if (text) SetInfoBoxLine(id, line, flags, "%s", text);
  else SetInfoBoxLine(id, line, flags, nullptr);
}

}  // namespace

// Runs in WinMain before InitQk, which is handed the key groups and the string table, and again
// from InitializeGlobals. The layers install their own services first; the assignments after them
// tie in functions of the program, so they belong below those calls.
void InstallProgramServices() {
  InstallDocumentServices();
  InstallEngineServices();
  InstallObjectsServices();
  InstallViewServices();
  InstallPalettesServices();
  InstallToolsServices();
  InstallTimelineServices();
  InstallTrackerServices();
  InstallEffectsServices();
  InstallRenderServices();
  InstallAutomationServices();
  for (const StringBlock* block : {&MenuStrings, &CommandStrings, &PreferenceStrings, &GadgetStrings})
    RegisterStringBlock(block);
  // The wrapper supplies DoCommand's second argument, which the caller of this hook does not give.
  DocumentServices.SaveProjectCommand = [] { DoCommand(CMD_SAVE_PROJECT, 0); };
  TimelineServices.DoCommand = [](LONG code) { DoCommand(code, 0); };
  AutomationServices.RunCommand = DoCommand;
  // The effect palettes' colour boxes are the program's colour swatches.
  ColorBoxHook = HandleColorSwatch;
  DocumentServices.RebuildWindowMenu = RebuildWindowMenu;
  DocumentServices.SetWindowOnion = WindowOnion;
  DocumentServices.ForgetCurrentWindow = [] { CurrentDocumentWindow = nullptr; };
  DocumentServices.ActivateCurrentWindow = [] {
    if (CurrentDocumentWindow && CurrentDocumentWindow->palette) ActivatePaletteQk(CurrentDocumentWindow->palette, 1);
  };
  DocumentServices.InfoBoxHook = HandleInfoBox;
  DocumentServices.SetInfoBoxLine = InfoBoxLine;
  RenderServices.TimeRangeBarHook = HandleTimeRangeBar;
  EngineServices.RequestersKeyGroup = RequestersKeyGroup;
  ObjectServices.ColorSwatchHook = HandleColorSwatch;
}

// The steps build on each other: lists before the scans that fill them, defaults and set names
// before ReadPreferences, and the preferences before the processor count, the start-up sets and
// the video device, which depend on them.
void InitializeGlobals() {
  InstallProgramServices();
  InitGlobalLists();
  InitChannelGroupById(&CurrentGradient.channels, STR_GRADIENT);
  InitChannelGroup(&CurrentCloneSettings.channels);
  SetDefaults();

  // Start at zero so that both are defined even if the format query writes nothing.
  LONG width = 0, height = 0;
  if (LibraryEnvironment->hasDisplay) {
    width = LibraryEnvironment->displayWidth;
    height = LibraryEnvironment->displayHeight;
  } else {
    GetDisplayFormatQk(&width, &height, nullptr);
  }
  // With a 1920 x 1080 display the seven values are 0, 1920, 1080, 180, 900, 1920 and 180.
  const LONG layout[7] = {0, width, height, 180, height - 180, width, 180};
  memcpy(ScreenLayout, layout, sizeof layout);

  BuildSqrtTable();
  InstallChannelModeWatcher();
  InstallFrameRenderWatcher();
  RegisterEffectPaletteListener();
  InitDocumentEditTarget();
  AddRamPlayerListener();

  GetAvailableFontsQk(&FontList);

  ScanBrushSets();
  ScanSwatchSets();
  ScanMixingAreas();

  // Temporary files go to the user's scratch folder: the install tree is never written.
  if (LibraryEnvironment->scratchFolder) {
    SetScratchDirQk(LibraryEnvironment->scratchFolder);
    CopyName(ScratchDirPath, sizeof ScratchDirPath, FileSpecToDosQk(LibraryEnvironment->scratchFolder));
  }

  TrackerManagerInstance = new TrackerManager();
  // These names stand before the preferences are read. QuitApplication saves the three sets under
  // whatever names are held then.
  CopyName(BrushSetName, sizeof BrushSetName, "Default");
  CopyName(SwatchSetName, sizeof SwatchSetName, "Default");
  CopyName(MixerName, sizeof MixerName, "Default");

  ReadPreferences();
  // WinMain set processorUse to 1, and it is raised only here because OptionFlags is not final
  // before ReadPreferences. With eight processors and the option off it stays 1.
  if (OptionFlags & OPT_MULTI_PROCESSING) LibraryEnvironment->processorUse = ProcessorCount;

  // Each of the three sets falls back to a built-in one when its load reports failure.
  if (!LoadStartupBrushSet()) MakeDefaultBrushes();
  if (!LoadStartupSwatchSet()) LoadDefaultSwatchSet();
  if (!LoadStartupMixingArea()) {
    // Drops whatever a failed load may have left before the default area is made.
    FreeMixingBitmap();
    CreateDefaultMixingArea();
  }

  // After this block FrameBufferDevice is 2 only when VideoOutput holds a device without an error;
  // a device that reports one is deleted and the setting goes back to 1.
  if (FrameBufferDevice == 2) {
    VideoOutput = CreateVideoOutputDevice();
    if (VideoOutput && VideoOutput->Error()) {
      delete VideoOutput;
      VideoOutput = nullptr;
    }
    if (!VideoOutput) FrameBufferDevice = 1;
  }
}

void ScanPluginFolder() {
  PluginScanRecord record{};
  record.pluginList = &PluginList;
  record.effectsMenuId = 7;
  record.nextMenuItemId = 167;
  // Null without a splash; the status box fields then keep the zeros of the initializer.
  record.splashInfo = BeginSplashDrawing();
  if (record.splashInfo) {
    record.statusX = kStatusX;
    record.statusY = kStatusY;
    record.statusWidth = kStatusWidth;
    record.statusHeight = kStatusHeight;
  }

  // The program's plug-in folder, then the user's.
  QkFileSpec program = LibraryEnvironment->programFolder ? MakeFileSpecInQk(LibraryEnvironment->programFolder, "plugins")
                                                          : nullptr;
  QkFileSpec user = LibraryEnvironment->userFolder ? MakeFileSpecInQk(LibraryEnvironment->userFolder, "plugins") : nullptr;
  ScanEffectModules(program, &record);
  // The user's folder is skipped when it is the program's folder too, or the same modules would be
  // scanned twice into one list.
  if (user && !(program && FileSpecCompareQk(program, user))) ScanEffectModules(user, &record);
  FreeFileSpecQk(program);
  FreeFileSpecQk(user);
  // The built-in effects go through the same record as the scanned modules, so they land in the
  // same list and menu.
  RegisterInfoProcEffects(ColorCorrectionEntry, &record, 0);
  RegisterInfoProcEffects(StabilizeEffectEntry, &record, 0);

  DrawEndQk(record.splashInfo);
  ReadPsInfoFile(&PluginList);
  // Sorted last, once the scanned and the built-in effects are all in the menu.
  SortEffectsMenu(record.effectsMenuId);
}

// The timer starts before any work so that the splash's minimum time includes it.
void RunStartup() {
  StartTimerQk(&StartupTimer);
  ShowSplashStatus("Initializing...");
  // Between the steps the window system is served (never user input), so the splash and
  // the menu bar stay painted while the work runs.
  InitializeGlobals();
  DrainWindowEventsQk();
  BuildMenuBar();
  DrainWindowEventsQk();

  // This drawing context is ended before ScanPluginFolder begins its own on the same status box.
  QkDrawInfo* info = BeginSplashDrawing();
  QkScanDesc desc{info, kStatusX, kStatusY, kStatusWidth, kStatusHeight};
  InitFormatModulesQk(&desc);
  DrawEndQk(info);
  DrainWindowEventsQk();

  ScanPluginFolder();
  DrainWindowEventsQk();

  PostChange(CHANGE_CURRENT_DOCUMENT | CHANGE_DOCUMENT_STATE);
  DispatchChanges();

  // The splash stays up for a moment even on a fast machine; no user input is served
  // meanwhile, only what keeps the windows painted.
  for (LONG left; (left = kSplashMinimumMs - ElapsedTimeQk(&StartupTimer)) > 0;)
    ServeWindowEventsQk(left < 20 ? left : 20);
}

// ---------------------------------------------------------------------------------------

void OpenFileFromOutside(QkFileSpec spec) {
  // The spec stays the caller's: it is neither kept nor freed here.
  if (!spec) return;
  LONG isProject = 0;
  if (OpenProjectFile(spec, &isProject)) {
    if (CurrentDocument) {
      // The document owns its projectFile, so the old one is freed and a copy is stored; WinMain
      // frees its own spec right after the call.
      FreeFileSpecQk(CurrentDocument->projectFile);
      CurrentDocument->projectFile = CopyFileSpecQk(spec);
    }
    return;
  }
  // A file the project reader recognised but could not load is not retried as footage.
  if (isProject) return;
  Document* document = OpenDocumentFile(spec, 0);
  if (!document) return;
  // Bit 0x8 is off by default: RamPlayerOptions starts as 7, and 7 & 8 is 0.
  if (RamPlayerOptions & 0x8) RunLoadIntoRamDialog(document);
  if (!OpenDocumentWindow(document)) {
    // Without a window the user could not reach the document, so it is closed again before the
    // failure is reported.
    CloseDocument(document);
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return;
  }
}

intptr_t EventCallback(QkEvent* event) {
  // Kept in a global for code that runs below this call and does not get the event.
  EventQualifier = event->qualifier;
  switch (event->type) {
    case QK_EV_KEY: {
      event->result = 0;
      // The tracker is asked first; a result of 0 means the key was not used, and only then does
      // the current tool get it.
      if (TrackerManagerInstance)
        event->result = TrackerManagerInstance->HandleCommand((LONG)event->value, event->code, event->qualifier);
      if (event->result == 0 && CurrentTool)
        event->result = CurrentTool->Key((LONG)event->value, event->code, event->qualifier);
      return event->result;
    }
    case QK_EV_PROXIMITY:
      if (event->qualifier & QK_QUAL_ERASER) {
        // Repeated events do not overwrite ToolBeforeEraser, because the eraser is then already
        // current. If the user had chosen the eraser, EraserEndActive stays 0 and turning the pen
        // back changes no tool.
        if (CurrentToolIndex != TOOL_ERASER) {
          ToolBeforeEraser = CurrentToolIndex;
          SetCurrentTool(TOOL_ERASER);
          EraserEndActive = 1;
        }
      } else if (EraserEndActive) {
        SetCurrentTool(ToolBeforeEraser);
        ToolBeforeEraser = 0;
        EraserEndActive = 0;
      }
      return 0;
    case QK_EV_STOP:
      StopTransportAndTracking(true);
      return 0;
    case QK_EV_IDLE:
      // WinMain sets the countdown to 5, so five idle events only count down and the sixth can run
      // the start-up action.
      if (StartupIdleCountdown > 0) {
        --StartupIdleCountdown;
        return 0;
      }
      if (StartupActionPending) {
        // Cleared before the command runs, so idle events that arrive while its dialog is open
        // cannot start it again. A document opened meanwhile, such as one from the command line,
        // cancels the action.
        StartupActionPending = 0;
        if (!CurrentDocument && IsListEmpty(&OpenDocumentList)) {
          if (AtStartupAction == 2) DoCommand(CMD_NEW_DOCUMENT, 0);
          else if (AtStartupAction == 3) DoCommand(CMD_OPEN_DOCUMENT, 0);
        }
      }
      return 0;
    case QK_EV_MENU:
      if (CommandsBlocked()) return 0;
      // The Movie menu's transport items, as their keys, keep playback running: Play while
      // playing stops, and the other direction turns.
      if (IsTransportCommand(event->code)) {
        if (TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
      } else {
        StopTransportAndTracking(true);
      }
      DoCommand(event->code, event->value);
      return 0;
    case QK_EV_MENU_SHOW:
      PrepareMenus();
      return 0;
    case QK_EV_OPEN_FILE:
      StopTransportAndTracking(true);
      OpenFileFromOutside(reinterpret_cast<QkFileSpec>(event->value));
      return 0;
    case QK_EV_KEY_COMMAND:
      if (CommandsBlocked()) return 0;
      // Playback keeps running for the transport keys.
      if (!IsTransportCommand(event->code)) RunTransportCommand(TRANSPORT_STOP);
      // Play Forwards by key leaves a running analysis alone; other key commands end it, transport
      // keys included. The menu branch ends it for Play as well.
      if (event->code != CMD_PLAY_FORWARDS && TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
      DoCommand(event->code, (uintptr_t)event->code);
      return 0;
    default:
      return 0;
  }
}

// A refusal returns before anything is saved or freed, so the program can go on, though documents
// closed up to then stay closed.
LONG QuitApplication() {
  RamPlayer::CloseAll();
  // The loop ends only because a successful CloseDocument moves CurrentDocument on, to another
  // document or to null.
  while (CurrentDocument) {
    if (!CloseDocument(CurrentDocument)) return 0;
  }
  // Documents without a window are not current but still open.
  while (!IsListEmpty(&OpenDocumentList)) {
    auto* d = reinterpret_cast<Document*>(OpenDocumentList.lh_Head);
    CurrentDocument = d;
    if (!CloseDocument(d)) return 0;
  }
  // From here on nothing can refuse. Each set is saved before its list or bitmap is freed; the
  // other order would save it empty.
  SaveBrushSet(BrushSetName);
  SavePreferences();
  FreeBrushList();
  OverlayErase(CurrentDocumentWindow, 0, 0);
  FreeClipboard();
  SaveSwatchSet(SwatchSetName);
  ClearSwatchList();
  SaveMixingArea(MixerName);
  FreeMixingBitmap();
  FreeGradientTags(&CurrentGradient);
  delete CurrentTool;
  // EventCallback tests this pointer and TrackerManagerInstance before use, so an event that comes
  // during the window clean-up must find null, not a deleted object.
  CurrentTool = nullptr;
  delete SavedDrawingTool;
  SavedDrawingTool = nullptr;
  FreeCloneSourceBitmap();
  ClearTimelineRows(TimelinePaletteGadget);
  ResetTimeline(TimelinePaletteGadget);
  FreeFontListQk(&FontList);
  FreePluginList(&PluginList);
  FreeBrushSetNames();
  FreeSetNameLists();
  delete VideoOutput;
  VideoOutput = nullptr;
  delete TrackerManagerInstance;
  TrackerManagerInstance = nullptr;
  return 1;
}

int WinMain(void* instance, void* previousInstance, const char* commandLine, int) {
  if (previousInstance) return 0;
  InstallProgramServices();
  // Started by the session bus for a client: no file to open.
  if (commandLine && strcmp(commandLine, AUTOMATION_COMMAND_LINE) == 0) commandLine = "";
  const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(ProgramKeyGroups())},
                          {QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())},
                          {QK_TAG_COMMAND_LINE, QkTagValue(commandLine)},
                          {TAG_DONE, 0}};
  LibraryEnvironment = InitQk(EventCallback, "Velmo.ini", "StrFile.txt", instance, tags);
  if (!LibraryEnvironment) return 0;
  // Copied now because LibraryEnvironment is gone by the time WinMain returns.
  int exitCode = LibraryEnvironment->exitCode;

  ProcessorCount = GetProcessorsQk();
  LibraryEnvironment->processorUse = 1;
  StartupIdleCountdown = 5;
  // Stays 0 until the command line's file has been opened, so idle events during start-up cannot
  // run the start-up action too early.
  StartupActionPending = 0;
  QuitInProgress = 0;
  EraserEndActive = 0;
  ToolBeforeEraser = 0;

  RegisterAutomationServer();
  RunUnderSplash(RunStartup);

  for (const PaletteToggle& p : kStartupPalettes)
    if (PaletteVisibility & p.bit) p.toggle();
  SetMenuItemTextById(MENU_ITEM_TRACKER, QK_STR(STR_SHOW_TRACKER));
  if ((PaletteVisibility & kTrackerPaletteBit) && TrackerManagerInstance) {
    TrackerManagerInstance->OpenPalette();
    // The item offers to hide only a palette that is really shown.
    if (FindPaletteQk(PALETTE_TRACKER)) SetMenuItemTextById(MENU_ITEM_TRACKER, QK_STR(STR_HIDE_TRACKER));
  }

  // Until now the mode and tool were plain values from the defaults or the preferences; the
  // setters put them into effect once the palettes are open.
  SetDrawMode(CurrentDrawMode);
  SetCurrentTool(CurrentToolIndex);
  DrainWindowEventsQk();

  if (LibraryEnvironment->commandLineFile) {
    if (QkFileSpec spec = MakeFileSpecQk(LibraryEnvironment->commandLineFile)) {
      OpenFileFromOutside(spec);
      FreeFileSpecQk(spec);
    }
  }

  StartupActionPending = 1;
  do {
    HandleGUIQk();
    QuitInProgress = 1;
    // Holds change messages back while documents and lists are taken down. They are resumed only
    // after a refusal; the post that follows lets listeners catch up with documents that did
    // close.
    SuspendChanges();
    if (!QuitApplication()) {
      ResumeChanges();
      QuitInProgress = 0;
      PostChange(CHANGE_CURRENT_DOCUMENT);
      DispatchChanges();
    }
  } while (QuitInProgress == 0);

  CleanUpWindowsQk();
  RemoveAllChangeListeners();
  RevokeAutomationServer();
  CleanUpQk();
  LibraryEnvironment = nullptr;
  return exitCode;
}
