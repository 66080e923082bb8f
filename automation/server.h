// The automation server object a client makes through the factory, and its 28 methods. Each
// method answers with its status (AUTOMATION_OK unless said) and sets its outputs to 0 (or
// empty) first; documents are named by handles the server hands out, 0 naming none, and a
// handle that names no open document is taken as 0.
#pragma once

#include <string>

#include "qklib.h"

struct Document;

// The client's callback object as a method names it: the peer's unique bus name and the
// object's path there; an empty path (or "/") names none.
struct ClientObject {
  std::string peer;
  std::string path;
};

class AutomationServer {
 public:
  // Holds a server lock while it lives.
  AutomationServer();
  // The last object to go frees the shared frame buffer.
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  ULONG AddRef() { return ++references; }
  // One reference fewer; at none the object is deleted. The new count.
  ULONG Release();

  int32_t Beep(int32_t frequency, int32_t duration);
  int32_t Test(const std::string& text, int32_t* value);
  int32_t StartupLive();
  int32_t DisconnectLive(int32_t doc);
  int32_t Open(const ClientObject& client, const std::string& fileName, int32_t* doc);
  int32_t New(const ClientObject& client, int32_t* doc);
  int32_t Save(int32_t doc);
  int32_t GetWidth(int32_t doc, int32_t* width);
  int32_t GetHeight(int32_t doc, int32_t* height);
  int32_t GetFrames(int32_t doc, int32_t* frames);
  int32_t GetFrameRate(int32_t doc, double* rate);
  int32_t GetName(int32_t doc, std::string* name);
  int32_t GetBackgroundColor(int32_t doc, double* red, double* green, double* blue);
  int32_t GetBufferName(int32_t doc, std::string* name);
  int32_t GetBufferSize(int32_t doc, int32_t* size);
  int32_t GetFirstDocument(int32_t* doc);
  int32_t GetNextDocument(int32_t* doc);
  int32_t GetFrame(int32_t doc, double time, int32_t quality);
  int32_t GetTime(int32_t doc, double* time);
  int32_t SetTime(int32_t doc, double time, int32_t dynamic);
  int32_t SetTextureInterface();
  int32_t ClearUVWList(int32_t doc);
  int32_t SetUVWFace(int32_t doc, int32_t faceNum, double v1x, double v1y, double v2x, double v2y, double v3x,
                     double v3y);
  int32_t SetUVWMesh(int32_t doc, int32_t faces, const std::string& bufferName);
  int32_t UVWTransferDone(int32_t doc);
  int32_t MouseDown(int32_t doc, double x, double y);
  int32_t MouseMove(int32_t doc, double x, double y);
  int32_t MouseUp(int32_t doc, double x, double y);

  ULONG references = 0;
  LONG live = 0;
};

// The server objects living now.
LONG LivingAutomationServers();

// Document handles: the handle of a document (made at its first use), and the open document
// a handle names (null for 0 or a handle of a document that went).
int32_t DocumentHandle(Document* document);
Document* HandleDocument(int32_t handle);
// The document goes: its handle names nothing from now on.
void ForgetDocumentHandle(Document* document);

// The shared frame buffer every server object copies frames into (null until one is asked
// for), and freeing it.
QkBitmap* AutomationSharedBuffer();
void FreeAutomationSharedBuffer();
