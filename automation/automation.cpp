// The automation endpoint on the session bus: the factory at /CoVelmo, the server objects it
// makes at /CoVelmo/<n>, the references and locks each caller holds (dropped when it leaves
// the bus), the server lock count, and the registration written at every start.
#include "automation/automation.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "automation/automation_services.h"
#include "automation/maxclient.h"
#include "automation/server.h"
#include "automation/uvwmesh.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "view/view_services.h"

// Raised and lowered by the two functions near the end of this file. RevokeAutomationServer and
// RegisterAutomationServer move it for the start-up lock, FactoryCall and PeerGone for the
// clients' own locks.
LONG AutomationLockCount = 0;

namespace {

const char kUnknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
const char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
const char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

bool gRegistered = false;       // the factory is offered: the last unlock asks to quit
// True while the start-up lock is still part of AutomationLockCount. Both places that drop that
// lock, LockServer and RevokeAutomationServer, clear the flag before they unlock, so it is given
// back once.
bool gStartupLockHeld = false;

// What one peer holds: its server locks and its references on each object.
struct Caller {
  // Locks taken through LockServer and not yet given back. PeerGone unlocks this many times, so
  // the number must move in step with LockAutomationServer and UnlockAutomationServer.
  LONG locks = 0;
  // Object number to this caller's own share of the object's count. An entry is erased when it
  // reaches zero, so its mere presence tells ObjectCall that the caller may release.
  std::map<LONG, ULONG> references;
};
// Keyed by the sender's bus name, the string PeerGone looks up too. FactoryCall and ObjectCall
// make an entry on first use; a reference to one stays valid while others are added, as std::map
// guarantees.
std::map<std::string, Caller> gCallers;
// A number is taken out before its object goes, so a path to an object that is gone resolves to -1
// and the call is answered with kUnknownObject.
std::map<LONG, AutomationServer*> gObjects;  // by number, /CoVelmo/<number>
// Starts at 1 because ObjectNumber returns 0 for the factory.
LONG gNextObject = 1;

std::string ObjectPath(LONG number) { return std::string(AUTOMATION_FACTORY_PATH) + "/" + std::to_string(number); }

// The object a path names: 0 for the factory, the number of a living object, -1 otherwise.
LONG ObjectNumber(const char* path) {
  const size_t root = strlen(AUTOMATION_FACTORY_PATH);
  if (strcmp(path, AUTOMATION_FACTORY_PATH) == 0) return 0;
  if (strncmp(path, AUTOMATION_FACTORY_PATH "/", root + 1) != 0) return -1;
  const char* digits = path + root + 1;
  const size_t n = strlen(digits);
  // One spelling only is accepted for each object: "/CoVelmo/7" can name object 7, while
  // "/CoVelmo/07", "/CoVelmo/0", "/CoVelmo/" and "/CoVelmo/7x" all give -1. At most nine digits
  // keep the value at 999999999 or below, which fits a 32-bit LONG.
  if (n == 0 || n > 9 || digits[0] == '0' || strspn(digits, "0123456789") != n) return -1;
  const LONG number = (LONG)strtol(digits, nullptr, 10);
  return gObjects.count(number) ? number : -1;
}

// One reference of the caller fewer on the object; the object goes with its last one.
void ReleaseReference(Caller& caller, LONG number, ULONG* left) {
  auto held = caller.references.find(number);
  auto object = gObjects.find(number);
  // When the caller holds nothing on the object, or the object is gone, no count changes and left
  // keeps the value it came in with.
  if (held == caller.references.end() || object == gObjects.end()) return;
  if (--held->second == 0) caller.references.erase(held);
  AutomationServer* server = object->second;
  // With one reference left, the Release below is the last one, so the number leaves gObjects
  // first and no later path lookup can reach the object. The pointer was copied out beforehand
  // because the erase invalidates the iterator.
  if (server->references == 1) gObjects.erase(object);
  const ULONG count = server->Release();
  if (left) *left = count;
}

// ---------------------------------------------------------------------------------------
// The methods

struct Arguments {
  // A reference to the call's own values, so an Arguments must not outlive the call. The accessors
  // check neither index nor type: they rely on Resolve having matched the call's signature with
  // the table's.
  const QkBusValues& v;
  int32_t I(size_t k) const { return (int32_t)v[k].integer; }
  double D(size_t k) const { return v[k].real; }
  const std::string& S(size_t k) const { return v[k].text; }
};

// The last parameter receives the reply's values. They have to follow the method's out string in
// number, order and type, status first; nothing here compares the two.
typedef std::function<void(AutomationServer*, const QkBusCall*, const Arguments&, QkBusValues*)> Body;

struct Method {
  const char* name;
  const char* in;        // the arguments' signature
  const char* out;       // the reply's, the status first
  const char* inNames;   // the arguments' names, one a character of in
  const char* outNames;
  // Null in the two small tables below, whose methods ObjectCall and FactoryCall carry out
  // themselves by name.
  Body body;
};

QkBusValue Status(int32_t s) { return QkBusValue::Int(s); }
QkBusValue Int(int32_t v) { return QkBusValue::Int(v); }
QkBusValue Real(double v) { return QkBusValue::Real(v); }
QkBusValue Text(const std::string& v) { return QkBusValue::Text(v); }

// Pairs the path a client passes with the bus name its call came from, so the callback object is
// always looked for at the caller itself.
ClientObject ClientOf(const QkBusCall* call, const std::string& path) { return ClientObject{call->sender, path}; }

// The in string of a row decides which accessor its body may use at each index: "idi" for GetFrame
// means I(0), D(1), I(2). Resolve checks calls against the same string and Introspect publishes
// it, so a changed signature needs its body and names changed with it.
const Method kMethods[] = {
    {"Beep", "ii", "i", "freq duration", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->Beep(a.I(0), a.I(1))));
     }},
    {"Test", "s", "ii", "stringin", "status lvalue",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       // Given a value before the call, here and in the rows below, because the reply carries the
       // result next to the status even when the status reports a failure.
       int32_t value = 0;
       const int32_t st = s->Test(a.S(0), &value);
       *r = {Status(st), Int(value)};
     }},
    {"StartupLive", "", "i", "", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments&, QkBusValues* r) { r->push_back(Status(s->StartupLive())); }},
    {"DisconnectLive", "i", "i", "doc", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->DisconnectLive(a.I(0))));
     }},
    {"Open", "os", "ii", "iunknown filename", "status doc",
     [](AutomationServer* s, const QkBusCall* c, const Arguments& a, QkBusValues* r) {
       int32_t doc = 0;
       // The first argument is of type o, an object path, which is read as text just like the file
       // name after it.
       const int32_t st = s->Open(ClientOf(c, a.S(0)), a.S(1), &doc);
       *r = {Status(st), Int(doc)};
     }},
    {"New", "o", "ii", "iunknown", "status doc",
     [](AutomationServer* s, const QkBusCall* c, const Arguments& a, QkBusValues* r) {
       int32_t doc = 0;
       const int32_t st = s->New(ClientOf(c, a.S(0)), &doc);
       *r = {Status(st), Int(doc)};
     }},
    {"Save", "i", "i", "doc", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) { r->push_back(Status(s->Save(a.I(0)))); }},
    {"GetWidth", "i", "ii", "doc", "status width",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       int32_t v = 0;
       const int32_t st = s->GetWidth(a.I(0), &v);
       *r = {Status(st), Int(v)};
     }},
    {"GetHeight", "i", "ii", "doc", "status height",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       int32_t v = 0;
       const int32_t st = s->GetHeight(a.I(0), &v);
       *r = {Status(st), Int(v)};
     }},
    {"GetFrames", "i", "ii", "doc", "status frames",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       int32_t v = 0;
       const int32_t st = s->GetFrames(a.I(0), &v);
       *r = {Status(st), Int(v)};
     }},
    {"GetFrameRate", "i", "id", "doc", "status rate",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       double v = 0;
       const int32_t st = s->GetFrameRate(a.I(0), &v);
       *r = {Status(st), Real(v)};
     }},
    {"GetName", "i", "is", "doc", "status name",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       std::string v;
       const int32_t st = s->GetName(a.I(0), &v);
       *r = {Status(st), Text(v)};
     }},
    {"GetBackgroundColor", "i", "iddd", "doc", "status r g b",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       double red = 0, green = 0, blue = 0;
       const int32_t st = s->GetBackgroundColor(a.I(0), &red, &green, &blue);
       *r = {Status(st), Real(red), Real(green), Real(blue)};
     }},
    {"GetBufferName", "i", "is", "doc", "status name",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       std::string v;
       const int32_t st = s->GetBufferName(a.I(0), &v);
       *r = {Status(st), Text(v)};
     }},
    {"GetBufferSize", "i", "ii", "doc", "status size",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       int32_t v = 0;
       const int32_t st = s->GetBufferSize(a.I(0), &v);
       *r = {Status(st), Int(v)};
     }},
    {"GetFirstDocument", "", "ii", "", "status doc",
     [](AutomationServer* s, const QkBusCall*, const Arguments&, QkBusValues* r) {
       int32_t v = 0;
       const int32_t st = s->GetFirstDocument(&v);
       *r = {Status(st), Int(v)};
     }},
    {"GetNextDocument", "i", "ii", "doc", "status doc",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       // One variable serves both ways: it goes in holding the document the client named and comes
       // back holding the one to reply with.
       int32_t v = a.I(0);
       const int32_t st = s->GetNextDocument(&v);
       *r = {Status(st), Int(v)};
     }},
    {"GetFrame", "idi", "i", "doc time quality", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->GetFrame(a.I(0), a.D(1), a.I(2))));
     }},
    {"GetTime", "i", "id", "doc", "status time",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       double v = 0;
       const int32_t st = s->GetTime(a.I(0), &v);
       *r = {Status(st), Real(v)};
     }},
    {"SetTime", "idi", "i", "doc time dynamic", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->SetTime(a.I(0), a.D(1), a.I(2))));
     }},
    {"SetTextureInterface", "o", "i", "iunknown", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments&, QkBusValues* r) {
       r->push_back(Status(s->SetTextureInterface()));
     }},
    {"ClearUVWList", "i", "i", "doc", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->ClearUVWList(a.I(0))));
     }},
    {"SetUVWFace", "iidddddd", "i", "doc faceNum v1x v1y v2x v2y v3x v3y", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       // Arguments 2 to 7 are three x, y pairs, passed on in the order in which inNames lists
       // them.
       r->push_back(Status(s->SetUVWFace(a.I(0), a.I(1), a.D(2), a.D(3), a.D(4), a.D(5), a.D(6), a.D(7))));
     }},
    {"SetUVWMesh", "iis", "i", "doc faces bufferName", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->SetUVWMesh(a.I(0), a.I(1), a.S(2))));
     }},
    {"UVWTransferDone", "i", "i", "doc", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->UVWTransferDone(a.I(0))));
     }},
    {"MouseDown", "idd", "i", "doc x y", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->MouseDown(a.I(0), a.D(1), a.D(2))));
     }},
    {"MouseMove", "idd", "i", "doc x y", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->MouseMove(a.I(0), a.D(1), a.D(2))));
     }},
    {"MouseUp", "idd", "i", "doc x y", "status",
     [](AutomationServer* s, const QkBusCall*, const Arguments& a, QkBusValues* r) {
       r->push_back(Status(s->MouseUp(a.I(0), a.D(1), a.D(2))));
     }},
};
// Catches a row added or dropped by accident; a deliberate change to the table has to change this
// number as well.
static_assert(sizeof kMethods / sizeof kMethods[0] == 28, "the interface has 28 methods");

// The reference counting of an object, and the factory.
const Method kUnknownMethods[] = {
    {"AddRef", "", "iu", "", "status count", nullptr},
    {"Release", "", "iu", "", "status count", nullptr},
};
// The size of this table, and of the one above, is passed as a literal 2 wherever they are
// searched or published, so a new row needs those calls changed too.
const Method kFactoryMethods[] = {
    {"CreateInstance", "", "io", "", "status instance", nullptr},
    {"LockServer", "i", "i", "lock", "status", nullptr},
};

const Method* Find(const Method* table, size_t count, const char* member) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(table[i].name, member) == 0) return &table[i];
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Introspection

void AppendInterface(std::string& xml, const char* name, const Method* table, size_t count) {
  xml += std::string("  <interface name=\"") + name + "\">\n";
  for (size_t i = 0; i < count; ++i) {
    const Method& m = table[i];
    xml += std::string("    <method name=\"") + m.name + "\">\n";
    // Walks the signature and the space-separated names side by side: "idi" with "doc time
    // quality" gives doc as i, time as d and quality as i. This holds only while every type is a
    // single character; an array such as "ai" would use up two names.
    auto args = [&xml](const char* types, const char* names, const char* direction) {
      const char* n = names;
      for (const char* t = types; *t; ++t) {
        while (*n == ' ') ++n;
        const char* end = n;
        while (*end && *end != ' ') ++end;
        xml += std::string("      <arg name=\"") + std::string(n, end) + "\" type=\"" + *t + "\" direction=\"" +
               direction + "\"/>\n";
        n = end;
      }
    };
    args(m.in, m.inNames, "in");
    args(m.out, m.outNames, "out");
    xml += "    </method>\n";
  }
  xml += "  </interface>\n";
}

// Returns only the inner elements, with no enclosing node element. The factory lists each living
// object as a child node, so a bus browser can walk from it to the objects; a path that names
// nothing gets an empty text.
std::string Introspect(void*, const char* path) {
  const LONG number = ObjectNumber(path);
  std::string xml;
  if (number == 0) {
    AppendInterface(xml, AUTOMATION_FACTORY_INTERFACE, kFactoryMethods, 2);
    for (const auto& entry : gObjects) xml += "  <node name=\"" + std::to_string(entry.first) + "\"/>\n";
  } else if (number > 0) {
    AppendInterface(xml, AUTOMATION_UNKNOWN_INTERFACE, kUnknownMethods, 2);
    AppendInterface(xml, AUTOMATION_APP_INTERFACE, kMethods, sizeof kMethods / sizeof kMethods[0]);
  }
  return xml;
}

// ---------------------------------------------------------------------------------------
// Calls

void Fail(QkBusReply* reply, const char* name, const std::string& text) {
  reply->errorName = name;
  reply->errorText = text;
}

// Finds the method of the table the call names; fails the call when there is none or the
// arguments are not of its signature.
const Method* Resolve(const Method* table, size_t count, const char* interface, const QkBusCall* call,
                      QkBusReply* reply) {
  const Method* m = Find(table, count, call->member);
  // An empty interface is accepted because D-Bus lets a caller leave it out; one that is given has
  // to be the table's own.
  if (!m || (*call->interface && strcmp(call->interface, interface) != 0)) {
    Fail(reply, kUnknownMethod, std::string("No method ") + call->member + " here");
    return nullptr;
  }
  // The signatures must be equal as a whole, which is what lets the bodies index their arguments
  // unchecked. Nothing is converted: GetFrame called with "iii" is refused, although an integer
  // could stand for the time.
  if (strcmp(call->signature, m->in) != 0) {
    Fail(reply, kInvalidArgs, std::string(m->name) + " takes (" + m->in + "), not (" + call->signature + ")");
    return nullptr;
  }
  return m;
}

// Whatever Resolve lets through that is not CreateInstance is handled as LockServer, so a third
// factory method would need a branch of its own.
void FactoryCall(const QkBusCall* call, QkBusReply* reply) {
  const Method* m = Resolve(kFactoryMethods, 2, AUTOMATION_FACTORY_INTERFACE, call, reply);
  if (!m) return;
  Caller& caller = gCallers[call->sender];
  if (strcmp(m->name, "CreateInstance") == 0) {
    auto* server = new (std::nothrow) AutomationServer;
    if (!server) {
      // The reply must still hold a path after the status, and D-Bus knows no empty object path,
      // so the root path fills the place.
      reply->values = {Status(AUTOMATION_E_OUTOFMEMORY), QkBusValue::Path("/")};
      return;
    }
    const LONG number = gNextObject++;
    gObjects[number] = server;
    // The object's count and the caller's share go up together, here and in AddRef, so that
    // PeerGone can later give back exactly what this caller took.
    server->AddRef();
    ++caller.references[number];
    reply->values = {Status(AUTOMATION_OK), QkBusValue::Path(ObjectPath(number))};
    return;
  }
  // LockServer: a caller's unlocks go past its own locks only to the start-up lock.
  if ((*call->arguments)[0].integer != 0) {
    ++caller.locks;
    LockAutomationServer();
  } else if (caller.locks > 0) {
    // While the start-up lock is held, a caller with one lock of its own can unlock twice: the
    // first call lowers its own count, the second drops the start-up lock. A third is answered
    // with AUTOMATION_E_UNEXPECTED.
    --caller.locks;
    UnlockAutomationServer();
  } else if (gStartupLockHeld) {
    gStartupLockHeld = false;
    // If no other lock remains, this asks the program to quit; the call still goes on to its
    // normal reply.
    UnlockAutomationServer();
  } else {
    reply->values = {Status(AUTOMATION_E_UNEXPECTED)};
    return;
  }
  reply->values = {Status(AUTOMATION_OK)};
}

void ObjectCall(LONG number, const QkBusCall* call, QkBusReply* reply) {
  // AddRef and Release are looked for first, and a name found there is held to the Unknown
  // interface. AddRef sent with the application interface is therefore refused as an unknown
  // method.
  const bool unknown = Find(kUnknownMethods, 2, call->member) != nullptr;
  const Method* m = unknown ? Resolve(kUnknownMethods, 2, AUTOMATION_UNKNOWN_INTERFACE, call, reply)
                            : Resolve(kMethods, sizeof kMethods / sizeof kMethods[0], AUTOMATION_APP_INTERFACE, call, reply);
  if (!m) return;
  // Handle took the number from ObjectNumber, which returns a positive one only when it is in
  // gObjects, so the subscript finds an entry and does not add a null one.
  AutomationServer* server = gObjects[number];
  if (unknown) {
    Caller& caller = gCallers[call->sender];
    if (strcmp(m->name, "AddRef") == 0) {
      ++caller.references[number];
      // The count replied is the object's own, over all callers, not the share this caller holds.
      reply->values = {Status(AUTOMATION_OK), QkBusValue::UInt(server->AddRef())};
    } else if (caller.references.count(number)) {
      ULONG left = 0;
      ReleaseReference(caller, number, &left);
      reply->values = {Status(AUTOMATION_OK), QkBusValue::UInt(left)};
    } else {
      // Only what the caller holds is the caller's to release.
      reply->values = {Status(AUTOMATION_E_UNEXPECTED), QkBusValue::UInt(server->references)};
    }
    return;
  }
  const Arguments arguments{*call->arguments};
  m->body(server, call, arguments, &reply->values);
}

// One handler serves the factory and every object below it, so the path alone decides where a call
// goes: -1 fails, 0 is the factory, and a positive number is a living object.
void Handle(void*, const QkBusCall* call, QkBusReply* reply) {
  const LONG number = ObjectNumber(call->path);
  if (number < 0) {
    Fail(reply, kUnknownObject, std::string("No object at ") + call->path);
    return;
  }
  if (number == 0) FactoryCall(call, reply);
  else ObjectCall(number, call, reply);
}

// A peer that leaves lets go of everything it held.
void PeerGone(void*, const char* name) {
  // The peer can no longer answer, so its callback objects are forgotten without a closing call.
  ForgetMaxClientsOf(name);
  auto found = gCallers.find(name);
  if (found == gCallers.end()) return;
  // Copied and taken out of gCallers first, so the record is already gone while the releases and
  // unlocks below run.
  Caller caller = found->second;
  gCallers.erase(found);
  // ReleaseReference erases entries from caller.references, which would invalidate a loop over
  // that map; the loop runs over this copy instead.
  const std::map<LONG, ULONG> held = caller.references;
  for (const auto& [number, count] : held)
    for (ULONG i = 0; i < count; ++i) ReleaseReference(caller, number, nullptr);
  // One of these may bring the count to zero. A client that had dropped the start-up lock and then
  // vanished with the last remaining lock thereby ends the program.
  for (LONG i = 0; i < caller.locks; ++i) UnlockAutomationServer();
}

// The registration settings file's text, a key a section, its value under "@".
std::string RegistryText() {
  const std::string program = ProgramPathQk();
  std::string folder;
  if (QkEnvironment* env = GetEnvironmentQk())
    if (env->programFolder) folder = FileSpecToDosQk(env->programFolder);
  // Makes sure of one closing slash: "/opt/velmo" becomes "/opt/velmo/", and the plugin entry
  // "/opt/velmo/plugins". Without an environment or a program folder the result is "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string lib = "{4D21C7E1-9F3B-4A62-8E15-2B7C90F3A6D4}";
  const std::string iface = "{4D21C7E2-9F3B-4A62-8E15-2B7C90F3A6D4}";
  const std::string clsid = "{4D21C7E0-9F3B-4A62-8E15-2B7C90F3A6D4}";
  const std::string classes = "HKEY_CLASSES_ROOT\\", machine = "HKEY_LOCAL_MACHINE\\";
  // The order here is the order in the file.
  const std::pair<std::string, std::string> entries[] = {
      {classes + "TypeLib\\" + lib + "\\1.0", "Trevanix Velmo Type Library"},
      {classes + "TypeLib\\" + lib + "\\1.0\\9\\win32", program},
      {classes + "TypeLib\\" + lib + "\\1.0\\0\\win32", program},
      {classes + "Interface\\" + iface, "ICVelmoApp"},
      {classes + "Interface\\" + iface + "\\TypeLib", lib},
      {classes + "Interface\\" + iface + "\\ProxyStubClsid32", "{00020424-0000-0000-C000-000000000046}"},
      {classes + "CLSID\\" + clsid, "Velmo Server"},
      {classes + "CLSID\\" + clsid + "\\ProgID", "Trevanix.Velmo.1"},
      {classes + "CLSID\\" + clsid + "\\VersionIndependentProgID", "Trevanix.Velmo"},
      {classes + "CLSID\\" + clsid + "\\LocalServer", program + " " AUTOMATION_COMMAND_LINE},
      {machine + "Software\\trevanix\\velmo\\Location", folder},
      {machine + "Software\\trevanix\\velmo\\PluginDir", folder + "plugins"},
  };
  std::string text = "; Where the automation server lives, written by Velmo at every start.\n";
  // Each pair becomes two lines: the Interface key in brackets, for example, is followed by
  // "@=ICVelmoApp". Nothing is escaped, so neither a key nor a value may contain a line break.
  for (const auto& [key, value] : entries) text += "[" + key + "]\n@=" + value + "\n";
  return text;
}

}  // namespace

void LockAutomationServer() { ++AutomationLockCount; }

void UnlockAutomationServer() {
  // The count stops at zero, yet an unlock that finds it there while the program is registered
  // still asks for the quit.
  if (AutomationLockCount > 0) --AutomationLockCount;
  if (AutomationLockCount == 0 && gRegistered) {
    DebugTraceQk("automation: no lock left: quit requested");
    ExitQk();
  }
}

void WriteAutomationRegistry() {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env || !env->userFolder) return;
  QkFileSpec spec = MakeFileSpecInQk(env->userFolder, AUTOMATION_REGISTRY_FILE);
  if (!spec) return;
  // A file that cannot be written is left as it is: nothing is reported.
  if (QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'))) {
    const std::string text = RegistryText();
    // An opened file ends in exactly one of these two calls: closed after a complete write,
    // discarded otherwise.
    if (WriteFileQk(f, text.data(), (LONG)text.size())) CloseFileQk(f);
    else DiscardFileQk(f);
  }
  // The specification belongs to this function and is freed whether or not the file could be
  // opened.
  FreeFileSpecQk(spec);
}

LONG RegisterAutomationServer() {
  // Objects are numbered from 1 for each run of the program.
  if (gObjects.empty()) gNextObject = 1;
  // Both files are written before the bus is tried, so they are renewed even on a run that finds
  // no bus.
  WriteAutomationRegistry();
  QkBusWriteServiceFileQk(AUTOMATION_BUS_NAME, AUTOMATION_COMMAND_LINE);
  // The flag keeps a repeated call from counting the lock twice. The lock also stays when 0 is
  // returned below.
  if (!gStartupLockHeld) {
    gStartupLockHeld = true;
    LockAutomationServer();
  }
  if (!QkBusConnectQk()) return 0;
  QkBusWatchPeersQk(PeerGone, nullptr);
  // The factory is exported before the name is taken, so a client that sees the name on the bus
  // already finds something to call.
  if (!QkBusExportQk(AUTOMATION_FACTORY_PATH, Handle, Introspect, nullptr) || !QkBusOwnNameQk(AUTOMATION_BUS_NAME)) {
    QkBusDisconnectQk();
    return 0;
  }
  gRegistered = true;
  DebugTraceQk("automation: offered on the session bus as %s", AUTOMATION_BUS_NAME);
  return 1;
}

void RevokeAutomationServer() {
  // Cleared before anything is unlocked; otherwise the count reaching zero below would ask for a
  // quit during the shut-down itself.
  gRegistered = false;
  // The objects clients still hold go with the program; what they were sent goes out first.
  gCallers.clear();
  // Objects are deleted outright, whatever their reference counts, since no client's share matters
  // any more. Each leaves the map before it is deleted, so the map never holds a dead pointer.
  while (!gObjects.empty()) {
    AutomationServer* server = gObjects.begin()->second;
    gObjects.erase(gObjects.begin());
    delete server;
  }
  FreeAutomationSharedBuffer();
  QkBusUnexportQk(AUTOMATION_FACTORY_PATH);
  QkBusDisconnectQk();
  if (gStartupLockHeld) {
    gStartupLockHeld = false;
    UnlockAutomationServer();
  }
}

void InstallAutomationServices() {
  // The document, engine and view layers reach the 3D link through these pointers, which spares
  // them from including its headers.
  DocumentServices.DisconnectMaxClient = DisconnectMaxClient;
  // CloseDocument empties the mesh of a document that goes; its handle goes with it.
  DocumentServices.ClearUvwMesh = [](Document* d) {
    FreeUvwMesh(d);
    ForgetDocumentHandle(d);
  };
  EngineServices.NotifyMaxTime = NotifyMaxTime;
  EngineServices.NotifyMaxTextureChanged = NotifyMaxTextureChanged;
  ViewServices.DrawMeshOverlay = DrawMeshOverlay;
}
