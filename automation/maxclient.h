// The calls into a document's 3D client: the callback object a client attached to the
// document with Open or New, told when the texture (the document's frame) changed, when the
// document's time changed and when the document closes. Each call goes out once the event
// being handled is done; a call that fails (an error, a negative status, no answer in time)
// sounds the alert, says so once and forgets the client, as does a client that leaves the bus.
#pragma once

#include <string>

#include "qklib.h"

struct Document;

// A client's callback object: the peer on the bus and the object's path there.
struct MaxClient {
  LONG id = 0;  // answers that come back after the record went find nothing under it
  std::string peer;
  std::string path;
  Document* document = nullptr;
};

// The message a failed call shows.
extern const char kMaxClientLost[];

// Attaches the client to the document (which keeps it until it closes, the client is let go
// or it leaves the bus); an empty path attaches none. 1 when attached.
LONG AttachMaxClient(Document* document, const std::string& peer, const std::string& path);
// Forgets the document's client without telling it.
void ForgetMaxClient(Document* document);
// Forgets the clients of a peer that left the bus.
void ForgetMaxClientsOf(const std::string& peer);

// Texture changed: not while a project is being read or a frame job runs. Several before the
// event being handled is done go out as one.
void NotifyMaxTextureChanged(Document* document);
// Set time: the document's current frame over its clip's rate, in seconds.
void NotifyMaxTime(Document* document);
// The closing notice, then the client is let go.
void DisconnectMaxClient(Document* document);
// The client's current time in seconds (asked and waited for); 0.0 without a client or when
// the call fails.
double GetMaxClientTime(Document* document);
// File name: the document's project file path, when it has one.
void NotifyMaxFileName(Document* document);
