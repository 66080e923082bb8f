/*
 * Answers outside clients that drive the program's open documents: opening them, reading their
 * properties, setting the time, feeding a UVW mesh and working the current tool. Clients hold
 * integer handles, and a method that acts on a document turns its handle into a pointer through
 * HandleDocument, which checks the open list afresh at each call. The handle table, the shared
 * frame buffer and the set of held clips serve all server objects together; the last object to go
 * releases the buffer and the clips, while the handles stay. SetTime and the mouse methods
 * dispatch pending changes before they return.
 */
#include "automation/server.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "automation/automation.h"
#include "automation/automation_services.h"
#include "automation/maxclient.h"
#include "automation/uvwmesh.h"
#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/grid.h"
#include "document/project.h"
#include "engine/clonesource.h"
#include "engine/dabs.h"
#include "engine/engine_services.h"
#include "palettes/coordinates.h"
#include "timeline/transport.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"
#include "view/docwindow.h"
#include "view/videoout.h"

namespace {

const char kBufferName[] = "Trevanix Velmo Buffer %d";
// Names tried past one that another program holds, before giving up.
constexpr int kBufferNameTries = 1000;
// A pointer position far outside any document still reaches the tool as a number.
constexpr double kFarthestPointer = 1e6;
enum : LONG { COMMAND_NEW = 2 };

LONG gLiving = 0;
// One buffer serves every document; its size follows the frame GetBufferName copied last.
QkBitmap* gSharedBuffer = nullptr;

// A pointer here may outlive its document, so it is compared with the open list before anything is
// read through it.
std::map<int32_t, Document*> gHandles;
// Counts up only, so the number of a closed document is not handed to another one.
int32_t gNextHandle = 1;

// Documents whose footage a client sets the time of: their clips stay open, reads begun, until
// the last server object goes or the document closes, so each new time reads on from the open
// decoder instead of opening the movie again.
std::set<Document*> gHeldClips;

// Compares addresses and never reads through d, so a pointer to a closed document may be asked
// about. The list ends in a sentinel node whose ln_Succ is null, which is why the loop tests
// ln_Succ and not just n.
bool IsOpen(const Document* d) {
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (reinterpret_cast<Document*>(n) == d) return true;
  return false;
}

// The document's first window comes to the front, and with it the document becomes current,
// as a click on that window makes it: what the client asks of a document it names, the
// program shows and renders there.
void BringToFront(Document* d) {
  if (d == CurrentDocument && CurrentDocumentWindow && CurrentDocumentWindow->document == d) return;
  // A document without windows stays where it is, since activation goes through a window's
  // palette.
  if (IsListEmpty(&d->windows)) return;
  auto* w = reinterpret_cast<DocumentWindow*>(d->windows.lh_Head);
  if (w->palette) ActivatePaletteQk(w->palette, 1);
}

// Opens the clip if need be and begins reading once per document. The flag and the set entry come
// last, so after a failure the next SetTime tries again. A document that already carries the flag
// without being in the set is not added, and ReleaseHeldClips then leaves it alone.
void HoldClip(Document* d) {
  if (gHeldClips.count(d) || (d->flags & DOC_CLIP_HELD_OPEN) || !d->clip) return;
  if (!d->clip->open && !OpenClipQk(d->clip, nullptr)) return;
  if (!BeginClipIOQk(d->clip, nullptr)) return;
  d->flags |= DOC_CLIP_HELD_OPEN;
  gHeldClips.insert(d);
}

void ReleaseHeldClips() {
  for (Document* d : gHeldClips) {
    // IsOpen must come first: the tests after it read through the pointer.
    if (!IsOpen(d) || !(d->flags & DOC_CLIP_HELD_OPEN) || !d->clip) continue;
    EndClipIOQk(d->clip, nullptr);
    // With edited frames the reads end but the clip stays open.
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(d->clip);
    d->flags &= ~DOC_CLIP_HELD_OPEN;
  }
  gHeldClips.clear();
}

bool HasClientObject(const ClientObject& c) { return !c.peer.empty() && !c.path.empty() && c.path != "/"; }

void Keep(Document* d, const ClientObject& client) {
  if (HasClientObject(client)) AttachMaxClient(d, client.peer, client.path);
}

// A missing clip and a rate that is zero, negative or not finite all come out as 0, so callers
// have one value to test before dividing.
double RateOf(const Document* d) {
  const double rate = d && d->clip ? d->clip->rate : 0.0;
  return std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

// A pointer position as the tools can take it: 0 for none that is a number.
bool PointerPosition(double* x, double* y) {
  // Infinities are refused along with NaN, while a finite value is pulled into range: 5e9 becomes
  // 1e6.
  if (!std::isfinite(*x) || !std::isfinite(*y)) return false;
  *x = std::clamp(*x, -kFarthestPointer, kFarthestPointer);
  *y = std::clamp(*y, -kFarthestPointer, kFarthestPointer);
  // Snapping follows the clamp, and a tool can opt out of it by its flag.
  if (CurrentTool && !(CurrentTool->flags & TOOLF_NO_GRID_SNAP)) SnapToGrid(x, y);
  return true;
}

QkBitmap* FrameOf(Document* d) { return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }

}  // namespace

LONG LivingAutomationServers() { return gLiving; }

// Searches by document first, so asking twice gives the same handle. 0 is never issued, as
// numbering starts at 1.
int32_t DocumentHandle(Document* d) {
  if (!d) return 0;
  for (const auto& [handle, document] : gHandles)
    if (document == d) return handle;
  if (gNextHandle <= 0) return 0;  // every handle handed out
  const int32_t handle = gNextHandle++;
  gHandles[handle] = d;
  return handle;
}

Document* HandleDocument(int32_t handle) {
  auto found = gHandles.find(handle);
  if (found == gHandles.end()) return nullptr;
  if (!IsOpen(found->second)) {
    // The entry is stale; dropping it here spares later lookups the walk through the open list.
    gHandles.erase(found);
    return nullptr;
  }
  return found->second;
}

// Needed when a document closes, because IsOpen knows documents by address only: a new document
// placed at the same address would otherwise answer to the old handle.
void ForgetDocumentHandle(Document* d) {
  gHeldClips.erase(d);  // its clip went with it
  for (auto it = gHandles.begin(); it != gHandles.end();) it = it->second == d ? gHandles.erase(it) : std::next(it);
}

QkBitmap* AutomationSharedBuffer() { return gSharedBuffer; }

void FreeAutomationSharedBuffer() {
  FreeBitmapQk(gSharedBuffer);
  gSharedBuffer = nullptr;
}

AutomationServer::AutomationServer() {
  LockAutomationServer();
  ++gLiving;
}

AutomationServer::~AutomationServer() {
  if (--gLiving == 0) {
    FreeAutomationSharedBuffer();
    ReleaseHeldClips();
  }
  // The lock from the constructor is given back last, after the shared state is released.
  UnlockAutomationServer();
}

// The count starts at 0, so an owner must call AddRef before its Release can delete anything; a
// Release at 0 changes nothing. The count is copied because the member is gone after the delete.
ULONG AutomationServer::Release() {
  if (references == 0) return 0;
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

int32_t AutomationServer::Beep(int32_t, int32_t) { return AUTOMATION_OK; }

int32_t AutomationServer::Test(const std::string&, int32_t* value) {
  *value = 0x12345678;
  return AUTOMATION_OK;
}

int32_t AutomationServer::StartupLive() {
  live = 1;
  return AUTOMATION_OK;
}

int32_t AutomationServer::DisconnectLive(int32_t doc) {
  live = 0;
  ForgetMaxClient(HandleDocument(doc));
  return AUTOMATION_OK;
}

// Tries three ways in turn: a project already open, the file as a project, the file as an ordinary
// document. AUTOMATION_OK can come with handle 0, so a client has to look at the handle as well as
// the status.
int32_t AutomationServer::Open(const ClientObject& client, const std::string& fileName, int32_t* doc) {
  *doc = 0;
  // The server's folder is not the client's: only a whole path names a file.
  if (fileName.empty() || fileName[0] != '/' || fileName.find('\0') != std::string::npos) return AUTOMATION_OPEN_FAILED;
  QkFileSpec spec = MakeFileSpecQk(fileName.c_str());
  if (!spec) return AUTOMATION_OPEN_FAILED;
  // Each return from here on goes through this, so the file spec is freed once on every path.
  auto done = [spec](int32_t status) {
    FreeFileSpecQk(spec);
    return status;
  };
  // A project open already is the document asked for, unless a client has it.
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* d = reinterpret_cast<Document*>(n);
    if (!d->projectFile || !FileSpecCompareQk(d->projectFile, spec)) continue;
    // The project belongs to another client already: the status is good but the handle stays 0.
    if (d->maxClient) return done(AUTOMATION_OK);
    BringToFront(d);
    *doc = DocumentHandle(d);
    Keep(d, client);
    return done(AUTOMATION_OK);
  }
  LONG isProject = 0;
  if (OpenProjectFile(spec, &isProject)) {
    Document* d = CurrentDocument;
    if (d) {
      // The document keeps its own copy, since done frees the spec.
      FreeFileSpecQk(d->projectFile);
      d->projectFile = CopyFileSpecQk(spec);
      PostChange(CHANGE_DOCUMENT_STATE);
      DispatchChanges();
      *doc = DocumentHandle(d);
      Keep(d, client);
    }
    return done(AUTOMATION_OK);
  }
  // A file recognised as a project that failed to load is not tried again as an ordinary document.
  if (isProject) return done(AUTOMATION_OPEN_FAILED);
  Document* d = OpenDocumentFile(spec, 0);
  // A document that gets no window is closed again, so no windowless document is left in the list.
  if (d && !OpenDocumentWindow(d)) {
    CloseDocument(d);
    return done(AUTOMATION_OPEN_FAILED);
  }
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
  if (d) {
    *doc = DocumentHandle(d);
    Keep(d, client);
  }
  return done(AUTOMATION_OK);
}

// The command returns no document, so the new one is recognised by CurrentDocument having changed;
// if it has not, the handle stays 0.
int32_t AutomationServer::New(const ClientObject& client, int32_t* doc) {
  *doc = 0;
  Document* before = CurrentDocument;
  AutomationServices.RunCommand(COMMAND_NEW, 0);
  Document* d = CurrentDocument;
  if (d && d != before && IsOpen(d)) {
    *doc = DocumentHandle(d);
    Keep(d, client);
  }
  return AUTOMATION_OK;
}

int32_t AutomationServer::Save(int32_t) { return AUTOMATION_OK; }

int32_t AutomationServer::GetWidth(int32_t doc, int32_t* width) {
  Document* d = HandleDocument(doc);
  *width = d ? d->width : 0;
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetHeight(int32_t doc, int32_t* height) {
  Document* d = HandleDocument(doc);
  *height = d ? d->height : 0;
  return AUTOMATION_OK;
}

// The range's last frame is an inclusive index from 0: a last of 99 gives 100 frames.
int32_t AutomationServer::GetFrames(int32_t doc, int32_t* frames) {
  Document* d = HandleDocument(doc);
  *frames = d ? d->timeRange.last + 1 : 0;
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetFrameRate(int32_t doc, double* rate) {
  Document* d = HandleDocument(doc);
  *rate = d && d->clip ? d->clip->rate : 0.0;
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetName(int32_t doc, std::string* name) {
  name->clear();
  Document* d = HandleDocument(doc);
  if (!d || !d->name) return AUTOMATION_OK;
  // At most 255 characters, never part of one.
  const char* s = d->name;
  size_t bytes = 0, characters = 0;
  // Each pass takes one UTF-8 character: its first byte and the continuation bytes (10xxxxxx)
  // behind it. For "aé", bytes 61 C3 A9, the passes take 1 and 2 bytes, giving 3 bytes and 2
  // characters.
  while (s[bytes] && characters < 255) {
    size_t n = 1;
    while (s[bytes + n] && ((unsigned char)s[bytes + n] & 0xC0) == 0x80) ++n;
    bytes += n;
    ++characters;
  }
  name->assign(s, bytes);
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetBackgroundColor(int32_t doc, double* red, double* green, double* blue) {
  *red = *green = *blue = 0.0;
  if (Document* d = HandleDocument(doc)) {
    *red = d->backgroundColor[0];
    *green = d->backgroundColor[1];
    *blue = d->backgroundColor[2];
  }
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetBufferName(int32_t doc, std::string* name) {
  name->clear();
  Document* d = HandleDocument(doc);
  QkBitmap* frame = d ? FrameOf(d) : nullptr;
  if (!frame) return AUTOMATION_OK;
  // A frame of the same size reuses the buffer, so its name stays the same from call to call.
  if (gSharedBuffer && (gSharedBuffer->width != frame->width || gSharedBuffer->height != frame->height))
    FreeAutomationSharedBuffer();
  // The counter moves on with each try, so a taken name is followed by a new one. A failure for
  // any other reason ends the loop at once, as another name would not help.
  for (int i = 0; !gSharedBuffer && i < kBufferNameTries; ++i) {
    char text[64];
    snprintf(text, sizeof text, kBufferName, (int)FrameBufferCounter++);
    LONG taken = 0;
    gSharedBuffer = AllocExportedBitmapQk(frame->width, frame->height, text, &taken);
    if (!gSharedBuffer && !taken) break;
  }
  if (!gSharedBuffer) return AUTOMATION_OK;
  // The pixels are copied at each call; a client that wants a later frame has to ask for the name
  // again.
  CopyBitmapPixels(frame, gSharedBuffer);
  *name = gSharedBuffer->sharedName;
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetBufferSize(int32_t doc, int32_t* size) {
  Document* d = HandleDocument(doc);
  const QkBitmap* frame = d ? FrameOf(d) : nullptr;
  // Multiplied in 64 bits so that a product past 32 bits is noticed: 65536 bytes a row by 32768
  // rows is 2147483648, one above INT32_MAX, and is answered as 0.
  const int64_t bytes = frame ? (int64_t)frame->rowBytes * frame->height : 0;
  *size = bytes <= INT32_MAX ? (int32_t)bytes : 0;
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetFirstDocument(int32_t* doc) {
  Node* n = OpenDocumentList.lh_Head;
  *doc = n && n->ln_Succ ? DocumentHandle(reinterpret_cast<Document*>(n)) : 0;
  return AUTOMATION_OK;
}

// The handle goes in and the next one comes out, with 0 at the end of the list. If the document
// has closed since the last call, the walk ends there too.
int32_t AutomationServer::GetNextDocument(int32_t* doc) {
  Document* d = HandleDocument(*doc);
  *doc = 0;
  if (!d) return AUTOMATION_OK;
  Node* next = d->node.ln_Succ;
  if (next && next->ln_Succ) *doc = DocumentHandle(reinterpret_cast<Document*>(next));
  return AUTOMATION_OK;
}

int32_t AutomationServer::GetFrame(int32_t, double, int32_t) { return AUTOMATION_OK; }

int32_t AutomationServer::GetTime(int32_t doc, double* time) {
  Document* d = HandleDocument(doc);
  const double rate = RateOf(d);
  *time = d && rate > 0 ? d->currentFrame / rate : 0.0;
  return AUTOMATION_OK;
}

int32_t AutomationServer::SetTime(int32_t doc, double time, int32_t dynamic) {
  Document* d = HandleDocument(doc);
  if (!d || std::isnan(time)) return AUTOMATION_OK;
  // Never below 0, because std::clamp needs its upper bound to be no less than its lower one.
  const double last = std::max<LONG>(0, d->timeRange.last);
  // The small addition keeps a time computed as frame / rate on its frame: a product of 2.99999
  // becomes 3.00009 and truncates to 3, not 2.
  const double wanted = RateOf(d) * time + 0.0001;
  // An infinite time at rate 0 multiplies to NaN, taken as frame 0; an infinite time at a real
  // rate clamps to the first or last frame.
  const LONG frame = (LONG)std::trunc(std::clamp(std::isnan(wanted) ? 0.0 : wanted, 0.0, last));
  // The frame is rendered for the current document: a time set on another would leave its
  // buffer showing the old one.
  BringToFront(d);
  HoldClip(d);
  d->currentFrame = frame;
  d->currentTime = frame;
  PostChange(dynamic ? CHANGE_TIME_FROM_3D_LINK : CHANGE_CURRENT_TIME);
  DispatchChanges();
  return AUTOMATION_OK;
}

int32_t AutomationServer::SetTextureInterface() { return AUTOMATION_OK; }

int32_t AutomationServer::ClearUVWList(int32_t doc) {
  if (Document* d = HandleDocument(doc)) ClearUvwMesh(d);
  return AUTOMATION_OK;
}

// Gathers the triangle's three sides; they become visible lines only at UVWTransferDone. The face
// number plays no part.
int32_t AutomationServer::SetUVWFace(int32_t doc, int32_t, double v1x, double v1y, double v2x, double v2y, double v3x,
                                     double v3y) {
  Document* d = HandleDocument(doc);
  if (!d) return AUTOMATION_OK;
  const double given[6] = {v1x, v1y, v2x, v2y, v3x, v3y};
  float f[6];
  // The six numbers are checked before any side is added, so a bad one drops the whole face and
  // not part of it.
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(given[i])) return AUTOMATION_OK;
    f[i] = (float)std::clamp(given[i], -1e6, 1e6);
  }
  AddUvwMeshEdge(d, f[0], f[1], f[2], f[3]);
  AddUvwMeshEdge(d, f[2], f[3], f[4], f[5]);
  AddUvwMeshEdge(d, f[4], f[5], f[0], f[1]);
  return AUTOMATION_OK;
}

// The reader finishes the mesh itself, so no UVWTransferDone has to follow.
int32_t AutomationServer::SetUVWMesh(int32_t doc, int32_t faces, const std::string& bufferName) {
  if (Document* d = HandleDocument(doc)) ReadUvwMeshFromSharedMemory(d, faces, bufferName.c_str());
  return AUTOMATION_OK;
}

int32_t AutomationServer::UVWTransferDone(int32_t doc) {
  if (Document* d = HandleDocument(doc)) FinishUvwMesh(d);
  return AUTOMATION_OK;
}

int32_t AutomationServer::MouseDown(int32_t doc, double x, double y) {
  Document* d = HandleDocument(doc);
  if (!d || !PointerPosition(&x, &y)) return AUTOMATION_OK;
  // Playback and tracker analysis stop before the tool sees the press, so neither moves on during
  // the stroke.
  RunTransportCommand(TRANSPORT_STOP);
  if (TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
  // The tool paints on the current document.
  BringToFront(d);
  ResetBrushDabPosition();
  if (CurrentTool) CurrentTool->MouseDown(d, x, y, 0);
  // The window's idle ticks leave the tool alone until the button comes up.
  ToolGestureActive = 1;
  DispatchChanges();
  return AUTOMATION_OK;
}

int32_t AutomationServer::MouseMove(int32_t doc, double x, double y) {
  Document* d = HandleDocument(doc);
  if (!d || !PointerPosition(&x, &y)) return AUTOMATION_OK;
  ShowCoordinatesXY((LONG)std::trunc(x), (LONG)std::trunc(y));
  if (VideoOutput) VideoOutput->RestoreCursor();
  if (CurrentTool) {
    // Moves are always passed as drags; whether a MouseDown came before is not checked here.
    CurrentTool->MouseMove(d, x, y, QK_QUAL_DRAG);
    DrawCloneSourceMarker(x, y, 1);
  }
  DispatchChanges();
  return AUTOMATION_OK;
}

int32_t AutomationServer::MouseUp(int32_t doc, double x, double y) {
  Document* d = HandleDocument(doc);
  if (!d || !PointerPosition(&x, &y)) return AUTOMATION_OK;
  if (CurrentTool) {
    // Read before the tool runs, so the test below judges the tool that got the release even if
    // that call switches tools.
    const LONG index = CurrentToolIndex;
    CurrentTool->MouseUp(d, x, y, 0);
    if (index < TOOL_FIRST_TEMPORARY) {
      NotifyMaxTextureChanged(d);
      EngineServices.RamPlayerRefreshFrame(d, FrameOf(d), d->currentTime);
    }
  }
  ToolGestureActive = 0;
  DispatchChanges();
  return AUTOMATION_OK;
}
