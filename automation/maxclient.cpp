/*
 * Keeps at most one 3D client for each document and sends it bus calls about texture, time, file
 * name and closing. The record hangs on the document and is also filed by number in gClients;
 * AttachMaxClient and ForgetMaxClient keep the two in step. A call that wants an answer carries
 * the number, not a pointer, so an answer that arrives after the client was let go finds no
 * document and is dropped.
 */
#include "automation/maxclient.h"

#include <cmath>
#include <map>
#include <new>

#include "automation/automation.h"
#include "core/globals.h"
#include "document/document.h"

const char kMaxClientLost[] = "Error communicating with 3D Studio Max\nConnection has been terminated";

namespace {

std::map<LONG, MaxClient*> gClients;
LONG gNextClientId = 1;

Document* DocumentOfClient(LONG id) {
  auto found = gClients.find(id);
  return found == gClients.end() ? nullptr : found->second->document;
}

// A call's answer: an error, no answer, or a negative status (the first value) fails.
bool Succeeded(int ok, const QkBusValues* values) {
  // The type is tested as well as the sign, so a reply that does not start with an integer counts
  // as a failure.
  if (!ok || !values || values->empty()) return false;
  const QkBusValue& status = values->front();
  return status.type == 'i' && status.integer >= 0;
}

void Failed(LONG id) {
  Document* d = DocumentOfClient(id);
  if (!d) return;  // let go already
  DebugTraceQk("automation: a call to the 3D client failed; the client is let go");
  // Let go before the message is shown, so further failed answers for the same client find no
  // document and raise no second message.
  ForgetMaxClient(d);
  BeepQk(2000, 200);
  UserMessageQk(kMaxClientLost);
}

void Answered(void* user, int ok, const QkBusValues* values, const char* error) {
  if (!Succeeded(ok, values)) Failed((LONG)(intptr_t)user);
}

void Call(Document* d, const char* member, const QkBusValues& arguments, ULONG flags, bool answer) {
  MaxClient* c = d ? d->maxClient : nullptr;
  if (!c) return;
  QkBusCallQk(c->peer.c_str(), c->path.c_str(), AUTOMATION_CLIENT_INTERFACE, member, arguments, 0, flags,
              answer ? Answered : nullptr, (void*)(intptr_t)c->id);
}

}  // namespace

LONG AttachMaxClient(Document* d, const std::string& peer, const std::string& path) {
  if (!d || peer.empty() || path.empty() || path == "/") return 0;
  // A refused peer or path returns above and leaves the present client attached; from here on it
  // is gone, even if the new record cannot be allocated.
  ForgetMaxClient(d);
  auto* c = new (std::nothrow) MaxClient;
  if (!c) return 0;
  c->id = gNextClientId++;
  c->peer = peer;
  c->path = path;
  c->document = d;
  gClients[c->id] = c;
  d->maxClient = c;
  return 1;
}

void ForgetMaxClient(Document* d) {
  if (!d || !d->maxClient) return;
  MaxClient* c = d->maxClient;
  d->maxClient = nullptr;
  gClients.erase(c->id);
  delete c;
}

void ForgetMaxClientsOf(const std::string& peer) {
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* d = reinterpret_cast<Document*>(n);
    if (d->maxClient && d->maxClient->peer == peer) ForgetMaxClient(d);
  }
}

void NotifyMaxTextureChanged(Document* d) {
  if (!d || !d->maxClient || (OptionFlags & OPT_READING_PROJECT) || FrameJobRunning) return;
  Call(d, "TextureChanged", {}, QK_BUS_COALESCE, true);
}

void NotifyMaxTime(Document* d) {
  if (!d || !d->maxClient) return;
  const double rate = d->clip ? d->clip->rate : 0.0;
  // Frame 60 at a rate of 25 gives 2.4 seconds. Without a clip, or with a rate that is zero,
  // negative or not finite, the client is told 0.0.
  const double seconds = rate > 0 && std::isfinite(rate) ? d->currentFrame / rate : 0.0;
  Call(d, "SetTime", {QkBusValue::Real(seconds)}, QK_BUS_COALESCE, true);
}

void DisconnectMaxClient(Document* d) {
  if (!d || !d->maxClient) return;
  // The last call a closing document makes; nobody is left to hear how it went.
  Call(d, "Closing", {}, 0, false);
  ForgetMaxClient(d);
}

double GetMaxClientTime(Document* d) {
  MaxClient* c = d ? d->maxClient : nullptr;
  if (!c) return 0.0;
  QkBusValues reply;
  const int ok = QkBusCallAndWaitQk(c->peer.c_str(), c->path.c_str(), AUTOMATION_CLIENT_INTERFACE, "GetTime", {}, 0,
                                    &reply);
  if (!Succeeded(ok, &reply) || reply.size() < 2 || reply[1].type != 'd' || !std::isfinite(reply[1].real)) {
    Failed(c->id);
    return 0.0;
  }
  return reply[1].real;
}

void NotifyMaxFileName(Document* d) {
  if (!d || !d->maxClient || !d->projectFile) return;
  Call(d, "FileName", {QkBusValue::Text(FileSpecToDosQk(d->projectFile))}, 0, true);
}
