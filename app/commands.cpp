/*
 * Turns a command code into its action and then runs one shared tail. DoCommand sends single codes
 * through a switch; codes that form a range reach the default branch, where the distance from the
 * first code of the range becomes a table index or a mode value. The actions work on the program's
 * current document, window, edit target and RAM player, and they post change bits for others to
 * pick up. A command that picks a tool or needs a full redraw only notes it in CommandState;
 * CommandTail then carries it out and dispatches the posted changes. Open, Save As, Import and
 * Revert also manage who owns the file specs and objects they handle.
 */
#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "app/dialogs_pending.h"
#include "core/changes.h"
#include "core/reports.h"
#include "core/stringids.h"
#include "document/commit.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "document/project.h"
#include "effects/effectop.h"
#include "effects/pluginlist.h"
#include "engine/dirtyrect.h"
#include "engine/framebuffers.h"
#include "globals.h"
#include "menubar.h"
#include "objects/commands.h"
#include "objects/objectoptions.h"
#include "objects/text.h"
#include "palettes/coordinates.h"
#include "palettes/paintcolors.h"
#include "palettes/palettes.h"
#include "prefdialogs.h"
#include "prefs.h"
#include "render/ramjobs.h"
#include "render/outputsettings.h"
#include "render/renderjob.h"
#include "render/ramplayer.h"
#include "splash.h"
#include "startup.h"
#include "timeline/timeline.h"
#include "tools/commands_pending.h"
#include "tools/picktool.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"
#include "view/view.h"

const char* const CreditsText =
    "Velmo 2.0\n"
    "\n"
    "Paint and rotoscoping\n"
    "for film and video\n"
    "\n"
    "Built on Qt, FFmpeg,\n"
    "OpenImageIO, FreeType\n"
    "and fontconfig\n"
    "\n"
    "Thank you to every artist\n"
    "who painted a frame with it\n"
    "\n";

// The extension is stored without a dot because ProjectFileName puts the dot in front itself.
const QkFileFilter ProjectFileFilter = {"Velmo Project", "qzp", QK_FOURCC('Q', 'Z', 'P', 'j')};


namespace {

// Bits of the document's flags word, which the commands flip with ^= or set with |=.
enum : ULONG {
  DOC_LOCK_AT_FRAME = 0x2,
  DOC_AUTO_DURATIONS = 0x20,
  DOC_COMMIT_ON_FRAME_CHANGE = 0x40,
  DOC_MARQUEE_HIDDEN = 0x80,
  DOC_MADE_BY_NEW = 0x400,
  DOC_FIELD_RENDER = 0x4000,
  // Two bits at once: 0x200 and the 0x40000 of DOC_PER_COMMAND. CommandTail clears the second at
  // the end of the command, so of 0x40200 only 0x200 outlives it.
  DOC_FRAMES_CHANGED = 0x40200,
  DOC_PER_COMMAND = 0x40000,
};

// Means that no tool was chosen. The value must stay different from every tool number a command
// can pick; kToolOfCommand goes up to 23.
const LONG kNoTool = 25;
// Undo texts of the edit commands.
const ULONG kStepCut = 8120, kStepPaste = 8121, kStepDelete = 8124, kStepDeleteAll = 8125;
const ULONG kTitleTag = 0x10000;

// What one command leaves for the common tail.
struct CommandState {
  // CommandTail switches tools only when this differs from kNoTool, so a command that leaves it
  // alone keeps the user's tool.
  LONG tool = kNoTool;
  // Set by commands that change how the window shows its document, after they have stored the new
  // mode; the tail then redraws once.
  bool redraw = false;
};

// The tools the tool commands 52-73 choose.
const LONG kToolOfCommand[] = {1, 8, 3, 4, 5, 6, 7, 9, 10, 12, 14, 18, 15, 16, 17, 20, 19, 11, 22, 21, 23, 13};
}  // namespace

// Command 52 gives index 0 and tool 1, command 73 gives index 21 and tool 13. Zero can stand for
// "not a tool command" only because the table holds no 0, and the default branch of DoCommand
// relies on that.
LONG ToolOfCommand(LONG code) { return code >= 52 && code <= 73 ? kToolOfCommand[code - 52] : 0; }

namespace {
// Transport commands of 103-108.
const LONG kTransportOfCommand[] = {0, 8, 7, 1, 11, 10};
// RAM player rates of 178-186; -1 asks for a custom rate.
const double kRamRates[] = {10.0, 15.0, 24.0, 25.0, 29.97, 30.0, 60.0, 1000.0, -1.0};

// One row for each of the commands 90-101, in code order: TogglePaletteCommand indexes with code -
// 90, so a row put in the middle would shift all the commands after it.
struct PaletteCommand {
  void (*toggle)();
  LONG paletteId;
};
const PaletteCommand kPaletteCommands[] = {
    {ToggleToolsPalette, PALETTE_TOOLS},           {ToggleCoordinatesPalette, PALETTE_COORDINATES},
    {ToggleSwatchesPalette, PALETTE_SWATCHES},     {ToggleMixerPalette, PALETTE_MIXER},
    {TogglePickerPalette, PALETTE_PICKER},         {ToggleSlidersPalette, PALETTE_SLIDERS},
    {ToggleToolOptionsPalette, PALETTE_TOOL_OPTIONS}, {ToggleBrushesPalette, PALETTE_BRUSHES},
    {ToggleModesPalette, PALETTE_MODES},           {ToggleTimelinePalette, PALETTE_TIMELINE},
    {ToggleFrameControlsPalette, PALETTE_FRAME_CONTROLS}, {ToggleFilmStripPalette, PALETTE_FILM_STRIP},
};

// Indexed with code - 161 for commands 161-166; the order of the dialogs is the order of the
// codes.
void (*const kPrefDialogs[])() = {RunGeneralPrefsDialog, RunTransparencyPrefsDialog, RunSafeZonePrefsDialog,
                                  RunAnimationPrefsDialog, RunRamPlayerPrefsDialog, RunMeshPrefsDialog};

// True while either text bit is set in the library's state word. Commands 109, 110, 111, 114 and
// 115 then do nothing, while the other transport commands run regardless. Without an environment
// nothing is blocked.
bool PlaybackKeysBlocked() {
  return LibraryEnvironment && (LibraryEnvironment->stateWord & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE)) != 0;
}

// Takes the transport's own numbers, not command codes: command 104, for example, arrives here as
// 8 through kTransportOfCommand.
void Transport(LONG command) {
  DebugTraceQk("transport %d", (int)command);
  RunTransportCommand(command);
}

void StopTrackerAnalysis() {
  if (TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
}

// Must be tested before NamedStep or an edit function is used, since those read CurrentEditTarget
// without a check of their own. Select All and Select None test the target alone and so also run
// without a document.
bool EditReady() { return CurrentEditTarget && CurrentDocument; }
// The one argument passed to each function of the edit target, whichever target is current.
void* EditArgument() { return TimelinePaletteGadget; }

// An edit target may lack a namedStep function, and the edit then goes ahead without a name. The
// callers name the step before they run the edit it belongs to.
void NamedStep(ULONG stringId) {
  if (CurrentEditTarget->namedStep) CurrentEditTarget->namedStep(GetStringQk(stringId));
}

// Asks for a file to open or import as Open does; the options word of the browser goes
// back into BrowserOptions. Null when nothing was chosen.
QkFileSpec AskForFileIn(char* folder, double* trimStart, double* trimEnd, LONG saveForm, bool footage,
                        const char* offeredName) {
  const ULONG form = saveForm ? QK_TAG_REQ_SAVE_FORM : QK_TAG_REQ_OPEN_FORM;
  // Open takes footage as well as projects: the requester offers both, together first.
  const uint32_t footageTag = footage ? QK_TAG_REQ_FOOTAGE : (uint32_t)TAG_IGNORE;
  // Without a name to offer the tag is switched off rather than left out, so both tag lists below
  // keep a fixed shape.
  const uint32_t nameTag = QkTagIf(offeredName != nullptr, QK_TAG_REQ_FILE_NAME);
  // Only the browser gets the trim pointers and the options word. The plain requester below never
  // sees them, so the caller's trim values stay at what they were set to.
  if (OptionFlags & OPT_FILE_BROWSER) {
    // The request works on a copy, so cancelling leaves BrowserOptions as it was.
    ULONG options = (ULONG)BrowserOptions;
    const TagItem tags[] = {{form, 0},
                            {footageTag, 1},
                            {nameTag, QkTagValue(offeredName)},
                            {QK_TAG_REQ_FILTER, QkTagValue(&ProjectFileFilter)},
                            {QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                            {QK_TAG_REQ_TRIM_START, QkTagValue(trimStart)},
                            {QK_TAG_REQ_TRIM_END, QkTagValue(trimEnd)},
                            {QK_TAG_REQ_OPTIONS, QkTagValue(&options)},
                            {TAG_DONE, 0}};
    QkFileSpec spec = RequestFileSpecQk(tags);
    if (spec) BrowserOptions = (LONG)options;
    return spec;
  }
  const TagItem tags[] = {{form, 0},
                          {footageTag, 1},
                          {nameTag, QkTagValue(offeredName)},
                          {QK_TAG_REQ_FILTER, QkTagValue(&ProjectFileFilter)},
                          {QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                          {TAG_DONE, 0}};
  return AskFileNameQk(tags);
}

// The requester's folder buffer holds 1024 characters; the preference keeps what fits. Saving,
// it offers a name (and, while the folder preference is empty, starts in a folder of the
// document's own).
QkFileSpec AskForFile(LONG folderKind, double* trimStart, double* trimEnd, LONG saveForm, const char* offeredName = nullptr,
                      QkFileSpec documentFolder = nullptr) {
  char folder[1024];
  snprintf(folder, sizeof folder, "%s", FolderPreferences[folderKind]);
  // The document's own folder is only a fallback: once the preference holds a folder, that one
  // wins.
  if (!folder[0] && documentFolder) {
    GetPathQk(documentFolder, folder);
    // Drops the closing slash, so "/shots/a/" becomes "/shots/a". The n > 1 test keeps the root
    // "/" from turning into an empty path.
    if (const size_t n = strlen(folder); n > 1 && folder[n - 1] == '/') folder[n - 1] = 0;
  }
  // Footage is offered only when opening with the load folder; Import and Save As ask for projects
  // alone.
  QkFileSpec spec =
      AskForFileIn(folder, trimStart, trimEnd, saveForm, folderKind == FOLDER_LOAD && !saveForm, offeredName);
  // The preference changes only after a file was chosen; a cancelled request leaves it alone. The
  // spec returned belongs to the caller, who must free it or hand it on.
  if (spec) {
    // One byte is held back for the terminator written below, so a folder too long for the
    // preference is cut short and still ends properly.
    const size_t keep = std::min(strlen(folder), sizeof FolderPreferences[folderKind] - 1);
    memcpy(FolderPreferences[folderKind], folder, keep);
    FolderPreferences[folderKind][keep] = 0;
  }
  return spec;
}

// Tries the file as a project first and as footage second. The spec has to be either handed to the
// document or freed on each way out.
void OpenCommand() {
  // Negative values mean that no trim was chosen; both must come back at 0 or above to count as a
  // range.
  double trimStart = -1.0, trimEnd = -1.0;
  QkFileSpec spec = AskForFile(FOLDER_LOAD, &trimStart, &trimEnd, 0);
  if (!spec) return;
  LONG isProject = 0;
  if (OpenProjectFile(spec, &isProject)) {
    // The document takes over the spec, so its previous one is freed first. With no current
    // document nobody can keep the spec, and it is freed here.
    if (CurrentDocument) {
      FreeFileSpecQk(CurrentDocument->projectFile);
      CurrentDocument->projectFile = spec;
    } else {
      FreeFileSpecQk(spec);
    }
    PostChange(CHANGE_DOCUMENT_STATE);
    return;
  }
  // The file was recognised as a project but did not open. Stopping here keeps it from being tried
  // as footage.
  if (isProject) {
    FreeFileSpecQk(spec);
    return;
  }
  Document* document = OpenDocumentFile(spec, 0);
  // From here on the document stands by itself; the spec was needed only to open it.
  FreeFileSpecQk(spec);
  if (!document) return;
  // A trim range from the browser shortens the document to it; the document's time ranges
  // take it when the footage record carries them.
  const bool trimmed = trimStart >= 0.0 && trimEnd >= 0.0;
  if (trimmed) PostChange(CHANGE_CURRENT_TIME | CHANGE_CURRENT_DOCUMENT);
  if (RamPlayerOptions & 0x8) RunLoadIntoRamDialog(document);
  // A document that gets no window is closed again, or it would stay open with nothing on screen
  // to reach it by.
  if (!OpenDocumentWindow(document)) {
    CloseDocument(document);
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return;
  }
  if (trimmed) PostChange(CHANGE_CURRENT_TIME | CHANGE_CURRENT_DOCUMENT);
  PostChange(CHANGE_DOCUMENT_STATE);
}

void NewDocumentCommand() { RunNewDocumentCommand(); }

// The name Save As offers: the document's, as a project file.
std::string ProjectFileName(const Document* d) {
  // A document without a name counts as having an empty one, and the name offered is then the bare
  // extension.
  std::string name = d->node.ln_Name ? d->node.ln_Name : "";
  const std::string ext = std::string(".") + ProjectFileFilter.extension;
  // Compares only the tail and ignores case: "Shot.QZP" stays as it is, while "shot.mov" becomes
  // "shot.mov.qzp". The length test comes first because the pointer arithmetic after it would
  // otherwise start before the text.
  const bool has = name.size() > ext.size() && strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0;
  return has ? name : name + ext;
}

void SaveAsCommand() {
  Document* d = CurrentDocument;
  if (!d) return;
  const std::string name = ProjectFileName(d);
  // The folder to start in comes from the project file if there is one, else from the clip's file,
  // else from nowhere.
  QkFileSpec own = d->projectFile ? d->projectFile : (d->clip ? d->clip->fileSpec : nullptr);
  QkFileSpec spec = AskForFile(FOLDER_SAVE, nullptr, nullptr, 1, name.c_str(), own);
  if (!spec) return;
  // Only a save that worked changes the document's project file, so after a failure a later Save
  // still writes to the old one.
  if (SaveProject(CurrentDocument, spec)) {
    FreeFileSpecQk(CurrentDocument->projectFile);
    CurrentDocument->projectFile = spec;
  } else {
    FreeFileSpecQk(spec);
  }
}

void ImportCommand() {
  double trimStart = -1.0, trimEnd = -1.0;
  QkFileSpec spec = AskForFile(FOLDER_IMPORT, &trimStart, &trimEnd, 0);
  if (!spec) return;
  // The spec stays the command's own and is freed below; the document's projectFile is left alone
  // here, so Save does not start writing to the imported file.
  ImportProjectFile(spec, 1);
  FreeFileSpecQk(spec);
}

// Revert's mark on the objects the document held before the project was read again.
constexpr LONG kOldObjectMark = 1;

void MarkEveryObject(LONG mark) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->undoMark = mark;
}

void RevertCommand() {
  Document* document = CurrentDocument;
  if (!document || !document->projectFile) return;
  // The marks must be set before the import, because afterwards the old objects and those read
  // from the file sit in the same walk. RevertReplaceObjects tells them apart by this mark alone.
  MarkEveryObject(kOldObjectMark);
  // Changes are held back while both sets of objects are present. Both ways out below must call
  // ResumeChanges to match.
  SuspendChanges();
  if (!ImportProjectFile(document->projectFile, 0)) {
    ResumeChanges();
    // The document keeps its objects when the read fails, so their marks are cleared; a mark left
    // behind would make an object look old to a later step.
    MarkEveryObject(0);
    return;
  }
  RevertReplaceObjects(document);
  // Runs after the replacement, when the old objects are gone from the document.
  RecomputeNextObjectId(document);
  ResumeChanges();
  document->flags |= DOC_FRAMES_CHANGED;
  PostChange(CHANGE_CURRENT_TIME | CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER);
  RefreshFilmStrip(1);
  InvalidateOnionBuffers();
  // Any frame may look different after the objects are replaced, so the whole range from 0 to the
  // last frame is marked.
  RamPlayer::MarkFramesStale(document, 0.0, (double)document->timeRange.last);
}

// Go to In Point and Go to Out Point: the current object's start or end frame becomes the
// time, through the transport's seek, when it lies within the document.
void GoToObjectPoint(Document* document, bool end) {
  ObjectNode* object = document ? document->currentObject : nullptr;
  if (!object) return;
  const LONG frame = end ? ObjectEndFrame(object) : ObjectStartFrame(object);
  // The last frame itself is still inside. With a last frame of 99, an object ending at 99 seeks
  // there, while one ending at 120 leaves the time alone and only posts the change.
  if (frame >= 0 && frame <= document->timeRange.last) SeekDocumentTime(frame, 0);
  else PostChange(CHANGE_CURRENT_TIME);
}

void ToggleDocumentFlag(ULONG flag) {
  if (CurrentDocument) CurrentDocument->flags ^= flag;
}

// One screen pixel in document pixels at the window's zoom.
void Nudge(LONG code) {
  DocumentWindow* window = CurrentDocumentWindow;
  if (!window) return;
  // The zoom is a fixed-point number with 65536 as 1:1. At 131072 the step is 0.5 document pixels,
  // at 32768 it is 2. A zoom of 0 would divide by zero and gets a step of 1.
  double step = window->zoom ? 65536.0 / window->zoom : 1.0;
  // Codes 82-85 move one step along -x, +x, -y and +y; codes 86-89 do the same ten times as far.
  // Code 87 gives n = 5, so the step is multiplied by 10 and n becomes 1, which is +x.
  LONG n = code - 82;
  if (n >= 4) {
    step *= 10.0;
    n -= 4;
  }
  const double dx[] = {-step, step, 0.0, 0.0};
  const double dy[] = {0.0, 0.0, -step, step};
  // With the pick tool current the nudge moves the tool's point and not the objects. Should the
  // current tool not really be a PickTool, the cast gives null and the selected objects move.
  auto* pick = CurrentToolIndex == TOOL_PICK ? dynamic_cast<PickTool*>(CurrentTool) : nullptr;
  if (pick) {
    double x = 0.0, y = 0.0;
    pick->GetPoint(&x, &y);
    pick->SetPoint(x + dx[n], y + dy[n]);
  } else {
    NudgeSelectedObjects(dx[n], dy[n]);
  }
}

// Redraws the window at once: its overlays go, the whole frame is recomposed and shown.
void RedrawWindowNow(DocumentWindow* window) {
  OverlayFreeAll(window);
  // Reaches to the largest 32-bit value on both axes, so the size of the frame need not be known
  // here.
  const QkRect all = {0, 0, 0x7fffffff, 0x7fffffff};
  RenderWindowRect(window, &all);
  if (window->palette) UpdatePaletteGadget(window->palette, 1);
}

// The n-th window (from 0) over every window of every open document, in list order.
DocumentWindow* NthDocumentWindow(LONG n) {
  // The list ends at a tail node whose ln_Succ is null, which is not a document, hence the test on
  // ln_Succ. The casts rely on the node being the first thing in a document and in a window.
  for (Node* d = OpenDocumentList.lh_Head; d && d->ln_Succ; d = d->ln_Succ) {
    auto* document = reinterpret_cast<Document*>(d);
    for (Node* w = document->windows.lh_Head; w && w->ln_Succ; w = w->ln_Succ)
      if (n-- == 0) return reinterpret_cast<DocumentWindow*>(w);
  }
  return nullptr;
}

// Accepts null, so callers can pass on a window without testing it.
void BringWindowToFront(DocumentWindow* window) {
  if (window && window->palette) ActivatePaletteQk(window->palette, 1);
}

// Window n counts the document windows first, then the RAM player windows.
void SelectView(LONG n) {
  if (DocumentWindow* w = NthDocumentWindow(n)) {
    BringWindowToFront(w);
    return;
  }
  // Takes the document windows off the number. With 3 of them, command 139 gives n = 4 and k = 1,
  // the second RAM player window. A number past the last window does nothing.
  LONG documentWindows = 0;
  for (Node* d = OpenDocumentList.lh_Head; d && d->ln_Succ; d = d->ln_Succ)
    documentWindows += CountListQk(&reinterpret_cast<Document*>(d)->windows);
  LONG k = n - documentWindows;
  for (RamPlayerWindow* r = RamPlayer::NextWindow(nullptr); r; r = RamPlayer::NextWindow(r)) {
    if (k-- == 0) {
      RamPlayer::ActivateWindow(r);
      return;
    }
  }
}

// The code must lie in 90-101, which DoCommand has checked; 95, for example, is row 5, the
// sliders.
void TogglePaletteCommand(LONG code) {
  const PaletteCommand& p = kPaletteCommands[code - 90];
  DebugTraceQk("toggle palette %d", (int)p.paletteId);
  p.toggle();
  ActivatePaletteByIdQk(p.paletteId, 1);
}

void TrackerPaletteCommand() {
  if (!TrackerManagerInstance) return;
  // The tracker palette is run by its manager, so it has no row in kPaletteCommands, and the
  // visibility bit decides between opening and closing. It is activated only when it opens.
  if (!(PaletteVisibility & 0x1000)) {
    TrackerManagerInstance->OpenPalette();
    ActivatePaletteByIdQk(PALETTE_TRACKER, 1);
  } else {
    TrackerManagerInstance->ClosePalette();
  }
}

// Reads the current window and document afresh, since the command may have closed or replaced the
// ones it started with. The redraw comes first because it posts changes of its own, which the
// dispatch below then sends out with the rest.
void CommandTail(const CommandState& state) {
  if (state.redraw && CurrentDocumentWindow) {
    RedrawWindowNow(CurrentDocumentWindow);
    UpdateWindowTitle(CurrentDocumentWindow);
    PostChange(CHANGE_DOCUMENT_STATE | CHANGE_VIEW);
  }
  if (state.tool != kNoTool) SetCurrentTool(state.tool);
  DispatchChanges();
  // Cleared after the dispatch, so whoever handles the changes can still see the flag.
  if (CurrentDocument) CurrentDocument->flags &= ~DOC_PER_COMMAND;
}

}  // namespace

void RevertReplaceObjects(Document* document) {
  // The object walks work on the current document, which Revert reads into.
  if (!document || document != CurrentDocument) return;
  // Both sides go into this one record: old objects as changed, re-read ones as created.
  UndoRecord* record = NewUndoRecord(UNDO_OBJECTS);
  // One undo step holds both sides: undo brings the old objects back and removes the
  // re-read ones. A side that cannot be recorded drops the whole step.
  DeselectAllObjects();
  // Turns false at the first failure and stays so. The loop still runs to its end, because each
  // mark has to be cleared and each old object selected whatever happens to the record.
  bool complete = record != nullptr;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    // The mark is read before the next line clears it.
    const bool old = o->undoMark == kOldObjectMark;
    o->undoMark = 0;
    // An id already in the record is not added a second time.
    if (complete && !FindSnapshotById(&record->snapshots, ObjectId(o)) &&
        !AddObjectSnapshot(&record->snapshots, o, old ? SNAPSHOT_CHANGED : SNAPSHOT_CREATED))
      complete = false;
    // The selection serves as the list of objects to free at the end. This is why everything was
    // deselected first: a re-read object left selected would be freed along with the old ones.
    if (old) o->flags |= OBJECT_SELECTED;
  }
  if (!complete) {
    FreeUndoRecord(record);
    ReportOutOfMemoryText("Revert");
  } else if (IsListEmpty(&record->snapshots)) {
    FreeUndoRecord(record);
  } else {
    PushUndoRecord(record, "Revert");
  }
  // The old objects go whether or not the step could be recorded: the file's objects
  // replace them, never join them.
  while (ObjectNode* old = NextSelectedObject(nullptr)) FreeObjectNode(old);
}

void DoCommand(LONG code, uintptr_t argument) {
  CommandState state;
  // While a RAM player is active, Close, Save, Save As, Save Image, the zooms, the fits and full
  // screen act on it and not on the document window.
  const bool ram = RamPlayerActive != nullptr;
  // These are the document and window as the command found them. They may be gone once it has run,
  // so CommandTail does not use them.
  Document* document = CurrentDocument;
  DocumentWindow* window = CurrentDocumentWindow;
  DebugTraceQk("command %d", (int)code);

  switch (code) {
    case 1: OpenCommand(); break;
    case 2: NewDocumentCommand(); break;
    case 3:
      if (ram) RamPlayer::CloseActive();
      else if (window) CloseDocumentWindow(window);
      break;
    case 4: CloseAllDocuments(window); break;
    case 5: RevertCommand(); break;
    case 6:
      if (ram) RamPlayer::SaveClip();
      else if (document && document->projectFile) SaveProject(document, document->projectFile);
      else SaveAsCommand();
      break;
    case 7:
      if (ram) RamPlayer::SaveClipAs();
      else SaveAsCommand();
      break;
    case 8:
      if (ram) RunSaveImageDialog(nullptr);
      else if (document) RunSaveImageDialog(document);
      break;
    case 9: ImportCommand(); break;
    case 10:
      CommitEdits(-1);
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 11:
      if (!document) break;
      // The flag is flipped first and then tested, so the commit happens only when the option is
      // switched on, not when it is switched off.
      document->flags ^= DOC_COMMIT_ON_FRAME_CHANGE;
      if (document->flags & DOC_COMMIT_ON_FRAME_CHANGE) CommitEdits(-1);
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 12: OpenAboutWindow(CreditsText); break;
    case 13: ExitQk(); break;
    // Does nothing of its own, but like every code it still goes through the tail.
    case 14: break;
    case 15: UndoLastStep(); break;
    case 16: RedoLastStep(); break;
    case 17:
      if (!EditReady()) break;
      NamedStep(kStepCut);
      if (CurrentEditTarget->cut) CurrentEditTarget->cut(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 18:
      if (!EditReady()) break;
      if (CurrentEditTarget->copy) CurrentEditTarget->copy(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 19:
      if (!EditReady()) break;
      // Here paste differs from Cut and Delete: the step is named only when the target is not the
      // document's and the timeline gadget exists.
      if (CurrentEditTarget != &DocumentEditTarget && CurrentEditTarget != nullptr && TimelinePaletteGadget) NamedStep(kStepPaste);
      if (CurrentEditTarget->paste) CurrentEditTarget->paste(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 20: CreateFillObject(); break;
    case 21:
      PasteInto();
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 22:
      PasteFitInto();
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 23:
      if (!CurrentEditTarget) break;
      if (CurrentEditTarget->selectAll) CurrentEditTarget->selectAll(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 24:
      if (!CurrentEditTarget) break;
      if (CurrentEditTarget->selectNone) CurrentEditTarget->selectNone(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 25: CreateOperationObject(1); break;
    case 26: case 27: break;
    case 28: CreateOperationObject(9); break;
    case 29: CreateOperationObject(2); break;
    case 30: CreateOperationObject(7); break;
    case 31: CreateOperationObject(8); break;
    case 32: ToggleDocumentFlag(DOC_MARQUEE_HIDDEN); break;
    case 33: ObjectsToFront(); break;
    case 34: ObjectsForward(); break;
    case 35: ObjectsToBack(); break;
    case 36: ObjectsBackward(); break;
    case 37: MakeGroup(); break;
    case 38: UngroupSelected(); break;
    case 39: MakeOutline(); break;
    case 40: MakeCurve(); break;
    case 41: OpenObjectOptions(); break;
    case 42: OpenShadowOptions(); break;
    case 43:
      if (!document) break;
      document->flags ^= DOC_AUTO_DURATIONS;
      // Off: no object keeps a duration of its own making, group members included.
      if (!(document->flags & DOC_AUTO_DURATIONS))
        for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->flags &= ~OBJECT_AUTO_DURATION;
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 44:
      // A polygon being built takes its own Delete: its selected points go.
      if (document && (document->flags & DOC_POLYGON_GESTURE) && CurrentTool && CurrentTool->Key(0, QK_KEY_DELETE, 0))
        break;
      if (!EditReady()) break;
      NamedStep(kStepDelete);
      if (CurrentEditTarget->clear) CurrentEditTarget->clear(EditArgument());
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 45:
      if (!EditReady()) break;
      // The document deletes its objects directly. Any other target has everything selected first
      // and then cleared, so the clear works on the whole content.
      if (CurrentEditTarget == &DocumentEditTarget) {
        DeleteAllObjects(&document->objects);
      } else {
        if (CurrentEditTarget->selectAll) CurrentEditTarget->selectAll(EditArgument());
        NamedStep(kStepDeleteAll);
        if (CurrentEditTarget->clear) CurrentEditTarget->clear(EditArgument());
        PostChange(CHANGE_DOCUMENT_STATE);
      }
      break;
    case 46:
      DuplicateCommand();
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 47:
      if (document) OpenDocumentWindow(document);
      break;
    case 48:
    case 49:
      if (window) {
        window->flags ^= code == 48 ? WINDOW_SAFE_ZONES : WINDOW_MESH;
        if (code == 49) {
          // The mask is freed on each toggle, both on and off. The pointer must be null before the
          // redraw below, which could otherwise reach the freed bitmap.
          FreeBitmapQk(window->meshMask);
          window->meshMask = nullptr;
        }
        RedrawWindowNow(window);
      }
      PostChange(CHANGE_DOCUMENT_STATE);
      break;
    case 50:
      if (!window) break;
      window->flags ^= WINDOW_ONION_SKIN;
      // The buffers are brought in line with the new flag before the tail recomposes the window
      // from them.
      UpdateFrameBuffers(document);
      SnapshotFrameBuffers();
      state.redraw = true;
      break;
    case 51:
      if (window) OpenOnionSkinSettings(window);
      break;
    case 74: case 75: case 76: case 77: {
      // Even codes zoom in and odd ones out; 74 and 75 pass 1 for resize, 76 and 77 pass 0. Code
      // 77 therefore zooms out with resize 0.
      const bool in = code == 74 || code == 76;
      const LONG resize = code <= 75 ? 1 : 0;
      if (ram) (in ? RamPlayer::ZoomIn : RamPlayer::ZoomOut)(-1.0, -1.0, resize);
      else if (window) (in ? ZoomIn : ZoomOut)(window, -1, -1, resize);
      break;
    }
    case 78: break;
    case 79:
      if (ram) RamPlayer::ZoomToFit();
      else if (window) FitInWindow(window);
      break;
    case 80:
      if (ram) RamPlayer::FitWindow();
      else if (window) ConformWindow(window);
      break;
    case 81:
      if (ram) {
        if (RamPlayer::ActiveIsFullScreen()) RamPlayer::LeaveFullScreen();
        else RamPlayer::EnterFullScreen();
      } else if (window) {
        if (window->flags & WINDOW_SCREEN_MODE) LeaveScreenMode(window);
        else EnterScreenMode(window);
      }
      break;
    case 102: TrackerPaletteCommand(); break;
    case 109:
      if (PlaybackKeysBlocked()) break;
      // While an analysis runs, this command stops it instead of starting playback; a second press
      // then plays.
      if (TrackerManagerInstance && (TrackerManagerInstance->flags & TRACKER_ANALYSIS_RUNNING)) StopTrackerAnalysis();
      else Transport(4);
      break;
    case 110: if (!PlaybackKeysBlocked()) Transport(2); break;
    case 111: if (!PlaybackKeysBlocked()) Transport(6); break;
    case 112: Transport(12); break;
    case 113: Transport(9); break;
    case 114: if (!PlaybackKeysBlocked()) Transport(5); break;
    case 115: if (!PlaybackKeysBlocked()) Transport(3); break;
    case 128:
      // Stops playback and the analysis together, and does so even while text entry blocks the
      // playback keys.
      Transport(6);
      StopTrackerAnalysis();
      break;
    case 129:
      if (!document) break;
      document->flags ^= DOC_LOCK_AT_FRAME;
      PostChange(CHANGE_DOCUMENT_STATE);
      RamPlayer::MarkFramesStale(document, 0.0, (double)document->timeRange.last);
      break;
    case 130:
      if (!document) break;
      document->flags ^= DOC_FIELD_RENDER;
      document->flags |= DOC_FRAMES_CHANGED;
      PostChange(CHANGE_DOCUMENT_STATE | CHANGE_STACKING_ORDER | CHANGE_CURRENT_TIME);
      RefreshFilmStrip(1);
      InvalidateOnionBuffers();
      break;
    case 131: RunRenderDialog(0); break;
    case 132: RunRenderDialog(1); break;
    case 133: RunUpdateRamJob(); break;
    case 134:
      // Any argument other than 0 is taken as a pointer to a menu item whose userData is the
      // window, so this code must come from such an item. Commands 145 and 167 read their argument
      // in the same way.
      if (argument) BringWindowToFront(static_cast<DocumentWindow*>(reinterpret_cast<QkMenuItem*>(argument)->userData));
      break;
    case 145:
      if (argument) {
        auto* ramWindow = static_cast<RamPlayerWindow*>(reinterpret_cast<QkMenuItem*>(argument)->userData);
        if (ramWindow) RamPlayer::ActivateWindow(ramWindow);
      }
      break;
    case 146: RunDocumentSettingsCommand(document); break;
    case 147: RunFootageSettingsCommand(document); break;
    case 167:
      if (argument) ApplyEffectToSelection(static_cast<PluginEntry*>(reinterpret_cast<QkMenuItem*>(argument)->userData));
      break;
    case 168: {
      const double white[4] = {1.0, 1.0, 1.0, 1.0}, black[4] = {0.0, 0.0, 0.0, 1.0};
      SetForegroundColor(white, 0);
      SetBackgroundColor(black, 0);
      break;
    }
    case 169: {
      // Both colours are read before either is set; setting one first would lose it and leave both
      // the same.
      double fg[4], bg[4];
      GetForegroundColor(fg);
      GetBackgroundColor(bg);
      SetForegroundColor(bg, 0);
      SetBackgroundColor(fg, 0);
      break;
    }
    case 170: break;
    case 171: SetObjectsInPoint(); break;
    case 172: SetObjectsOutPoint(); break;
    case 173: MoveObjectsToInPoint(); break;
    case 174: MoveObjectsToOutPoint(); break;
    case 177: ToggleTimelineGraph(); break;
    // The Sketch tool has no command of the tool range; it has one of its own.
    case CMD_SKETCH_TOOL: state.tool = TOOL_SKETCH; break;
    case 187: {
      const TagItem tags[] = {{0x4000, 0}, {TAG_DONE, 0}};
      HelpQk("Velmo_help.hlp", tags);
      break;
    }
    default:
      // The ranges do not overlap, so the order of the tests does not matter. The view and field
      // modes also need a window; without one their codes match nothing further down and only the
      // tail runs.
      if (ToolOfCommand(code)) state.tool = ToolOfCommand(code);
      else if (code >= 82 && code <= 89) Nudge(code);
      else if (code >= 90 && code <= 101) TogglePaletteCommand(code);
      else if (code >= 103 && code <= 108) Transport(kTransportOfCommand[code - 103]);
      else if (code >= 116 && code <= 121) AlignObjectsHorizontally(code - 116 + 2);
      else if (code >= 122 && code <= 127) AlignObjectsVertically(code - 122 + 2);
      else if (code >= 135 && code <= 144) SelectView(code - 135);
      else if (code >= 148 && code <= 156 && window) {
        // Codes 148-156 become view modes 0-8, and 157-160 below become field modes 0-3. Only the
        // number is stored here; the tail does the redraw.
        window->viewMode = code - 148;
        state.redraw = true;
      } else if (code >= 157 && code <= 160 && window) {
        window->fieldMode = code - 157;
        state.redraw = true;
      } else if (code >= 161 && code <= 166) kPrefDialogs[code - 161]();
      else if (code >= 175 && code <= 176) GoToObjectPoint(document, code == 176);
      else if (code >= 178 && code <= 186) {
        // Command 182 picks 29.97 and 185 picks 1000; 186 passes on the -1 that asks for a custom
        // rate.
        RamPlayer::SetFrameRate(kRamRates[code - 178]);
        PostChange(CHANGE_DOCUMENT_STATE);
      }
      break;
  }
  CommandTail(state);
}
