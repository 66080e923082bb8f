// The session bus through QtDBus: one connection of the program's own, its objects answered
// on the user-interface thread, calls to other programs queued until the event being handled
// is done, and the peers that leave the bus reported.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "qk_drive.h"
#include "qk_internal.h"

// Connects the program to the session bus and turns its asynchronous traffic into ordered work on
// the event loop. Incoming calls and departures of peers enter one held queue, which Drain empties
// one at a time once the loop runs; each call goes to its object's handler and is then answered.
// Outgoing calls wait in a second queue that Flush sends, and their answers arrive through
// callbacks. Both queues, the exported objects, the owned names and the posted flags live in gBus.
// Connecting comes first, since names, exports and calls are refused without it, and disconnecting
// resets that state.
class PeerWatcher;

namespace {

const char kConnection[] = "velmo-session-bus";
// Reported to the answer callback when a failed call carries no error name.
const char kNoReply[] = "org.freedesktop.DBus.Error.NoReply";
// Milliseconds, used when neither the override nor the environment gives a timeout.
constexpr LONG kDefaultTimeout = 10000;

// Finds the connection by name each time, so no handle has to be stored in gBus.
QDBusConnection Bus() { return QDBusConnection(QString::fromLatin1(kConnection)); }

class ExportedObject;

// A call that came before the program's loop ran, or behind one that did; or the news that
// a peer left, kept in order behind the calls it sent.
struct Held {
  QDBusMessage message;
  ExportedObject* object = nullptr;  // null: a peer left
  std::string gonePeer;
};

// Holds copies of all texts and arguments, so the caller's pointers may go as soon as QkBusCallQk
// returns. The answer's user pointer is only borrowed and must last until the answer comes.
struct Outgoing {
  std::string destination, path, interface, member;
  QkBusValues arguments;
  LONG timeout = 0;
  QkBusAnswer answer = nullptr;
  void* user = nullptr;
  bool coalesce = false;
};

struct BusState {
  bool connected = false;
  std::string uniqueName;
  std::vector<std::string> names;
  // Owns the objects; held entries point at them without owning them, so removing an object must
  // also remove its entries.
  std::vector<std::unique_ptr<ExportedObject>> objects;
  std::deque<Held> held;
  bool loopRunning = false;  // the program's event loop has run: calls are handled at once
  bool drainPosted = false;
  // A depth rather than a flag. While it is above 0, a loop nested in a handler starts no further
  // call.
  int handling = 0;          // a handler is running
  std::deque<Outgoing> outgoing;
  bool flushPosted = false;
  QkBusPeerGone peerGone = nullptr;
  void* peerUser = nullptr;
  PeerWatcher* watcher = nullptr;
};
BusState gBus;
// Kept outside gBus so that it survives the reset on disconnecting.
LONG gTimeoutOverride = 0;

// ---------------------------------------------------------------------------------------
// Values

QkBusValue FromVariant(const QVariant& v) {
  QkBusValue out;
  // Types not listed below, such as arrays, come out as '?', which lets a handler see that an
  // argument was there but couldn't be read.
  const int type = v.metaType().id();
  if (type == QMetaType::Int) out = QkBusValue::Int(v.toInt());
  else if (type == QMetaType::UInt) out = QkBusValue::UInt(v.toUInt());
  else if (type == QMetaType::LongLong) out = QkBusValue{'x', v.toLongLong(), 0.0, {}};
  else if (type == QMetaType::Bool) out = QkBusValue{'b', v.toBool() ? 1 : 0, 0.0, {}};
  else if (type == QMetaType::Double) out = QkBusValue::Real(v.toDouble());
  else if (type == QMetaType::QString) out = QkBusValue::Text(v.toString().toUtf8().toStdString());
  else if (type == qMetaTypeId<QDBusObjectPath>()) out = QkBusValue::Path(v.value<QDBusObjectPath>().path().toStdString());
  else out.type = '?';
  return out;
}

QVariant ToVariant(const QkBusValue& v) {
  switch (v.type) {
    case 'i': return QVariant((int)v.integer);
    case 'u': return QVariant((uint)v.integer);
    case 'x': return QVariant((qlonglong)v.integer);
    case 'b': return QVariant(v.integer != 0);
    case 'd': return QVariant(v.real);
    case 'o': return QVariant::fromValue(QDBusObjectPath(QString::fromStdString(v.text)));
    // Text is the fallback for every other type letter, '?' included.
    default: return QVariant(QString::fromUtf8(v.text.data(), (qsizetype)v.text.size()));
  }
}

QList<QVariant> ToVariants(const QkBusValues& values) {
  QList<QVariant> out;
  for (const QkBusValue& v : values) out.append(ToVariant(v));
  return out;
}

QkBusValues FromVariants(const QList<QVariant>& values) {
  QkBusValues out;
  for (const QVariant& v : values) out.push_back(FromVariant(v));
  return out;
}

void PostDrain();
void PostFlush();

// ---------------------------------------------------------------------------------------
// Objects

class ExportedObject : public QDBusVirtualObject {
 public:
  ExportedObject(std::string root, QkBusHandler handler, QkBusIntrospect introspect, void* user)
      : root_(std::move(root)), handler_(handler), introspect_(introspect), user_(user) {}

  const std::string& root() const { return root_; }

  QString introspect(const QString& path) const override {
    // Without an introspection callback the object describes itself with an empty text.
    if (!introspect_) return QString();
    return QString::fromStdString(introspect_(user_, path.toStdString().c_str()));
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // Introspection and properties are the binding's own.
    if (message.interface().startsWith(QLatin1String("org.freedesktop.DBus."))) return false;
    // Answered from the program's own loop, never from here: the bus's thread is held until
    // this returns, and a handler may run a dialog for as long as the user takes.
    message.setDelayedReply(true);
    // Queued even before the loop runs; QkBusLoopStartedQk then starts the draining. The message
    // is copied because the reply is made from it later.
    gBus.held.push_back(Held{message, this, {}});
    if (gBus.loopRunning) PostDrain();
    return true;
  }

  // Runs the handler and sends its reply.
  void Answer(const QDBusMessage& message) {
    // These strings back the raw pointers in call, so a handler must copy what it wants to keep
    // after it returns.
    const std::string sender = message.service().toStdString(), path = message.path().toStdString();
    const std::string interface = message.interface().toStdString(), member = message.member().toStdString();
    const std::string signature = message.signature().toStdString();
    const QkBusValues arguments = FromVariants(message.arguments());
    QkBusCall call{sender.c_str(), path.c_str(), interface.c_str(), member.c_str(), signature.c_str(), &arguments};
    QkBusReply reply;
    ++gBus.handling;
    handler_(user_, &call, &reply);
    --gBus.handling;
    if (gBus.connected && !message.isReplyRequired()) {
      // The caller asked for no reply.
    } else if (gBus.connected) {
      // An empty errorName is what marks success; the values are sent only then, and an error
      // carries just its name and text.
      QDBusMessage answer = reply.errorName.empty()
                                ? message.createReply(ToVariants(reply.values))
                                : message.createErrorReply(QString::fromStdString(reply.errorName),
                                                           QString::fromStdString(reply.errorText));
      Bus().send(answer);
    }
    // A flush that came up while the handler ran gave way to it, so the queue is posted again
    // here, after the reply has been sent.
    if (!gBus.outgoing.empty()) PostFlush();
    if (!gBus.held.empty()) PostDrain();
  }

 private:
  std::string root_;
  QkBusHandler handler_;
  QkBusIntrospect introspect_;
  void* user_;
};

void Drain() {
  // Cleared first, so that calls arriving while a handler runs can post a new drain.
  gBus.drainPosted = false;
  if (!gBus.loopRunning) return;
  // The handling test keeps calls strictly one after another: a dialog's own loop can get here
  // while the outer handler is still running.
  while (!gBus.held.empty() && gBus.handling == 0) {
    // Copied and removed before it runs, since a handler may change the queue, for instance by
    // unexporting a path.
    Held h = gBus.held.front();
    gBus.held.pop_front();
    if (h.object) {
      h.object->Answer(h.message);
    } else if (gBus.peerGone) {
      gBus.peerGone(gBus.peerUser, h.gonePeer.c_str());
    }
  }
  if (!gBus.held.empty()) PostDrain();
}

void PostDrain() {
  // One pending timer is enough, as a drain takes everything that is waiting. Without an
  // application object there is no loop to post to.
  if (gBus.drainPosted || !QCoreApplication::instance()) return;
  gBus.drainPosted = true;
  // The application as context makes the timer run on its thread, even when the post comes from
  // the bus's.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { Drain(); });
}

// ---------------------------------------------------------------------------------------
// Calls out

void Flush() {
  gBus.flushPosted = false;
  if (!gBus.connected) {
    // Without a connection the waiting calls are dropped and their answer callbacks don't run.
    gBus.outgoing.clear();
    return;
  }
  QDBusConnection bus = Bus();
  while (!gBus.outgoing.empty()) {
    // Taken off the queue before it is sent, so each entry goes out once.
    Outgoing o = std::move(gBus.outgoing.front());
    gBus.outgoing.pop_front();
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(o.destination), QString::fromStdString(o.path),
                                                    QString::fromStdString(o.interface), QString::fromStdString(o.member));
    m.setArguments(ToVariants(o.arguments));
    // A destination that isn't running gives an error instead of being started by the bus.
    m.setAutoStartService(false);
    QDBusPendingCall pending = bus.asyncCall(m, o.timeout > 0 ? o.timeout : QkBusTimeoutQk());
    // Must outlive this loop, so it belongs to the application and deletes itself once finished.
    auto* watcher = new QDBusPendingCallWatcher(pending, QCoreApplication::instance());
    // Copied out because o ends with this pass of the loop, long before the answer arrives.
    QkBusAnswer answer = o.answer;
    void* user = o.user;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [answer, user](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (!answer) return;
      const QDBusMessage reply = w->reply();
      if (reply.type() == QDBusMessage::ReplyMessage) {
        const QkBusValues values = FromVariants(reply.arguments());
        answer(user, 1, &values, "");
      } else {
        const std::string name = reply.errorName().isEmpty() ? kNoReply : reply.errorName().toStdString();
        const QkBusValues none;
        // On failure the values are an empty list, not null, so a callback can look at them in
        // both cases.
        answer(user, 0, &none, name.c_str());
      }
    });
  }
}

// Calls go out once the handler that made them has replied, never from a loop nested in it.
void PostFlush() {
  if (gBus.flushPosted || !QCoreApplication::instance()) return;
  gBus.flushPosted = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    // Reset before the test, or the handler's end could not post the flush again.
    gBus.flushPosted = false;
    if (gBus.handling > 0) return;  // the handler's end posts it again
    Flush();
  });
}

bool SameCall(const Outgoing& a, const Outgoing& b) {
  // The timeout isn't compared: two calls that differ only there count as the same, and the one
  // already queued keeps its own.
  if (a.destination != b.destination || a.path != b.path || a.interface != b.interface || a.member != b.member ||
      a.arguments.size() != b.arguments.size() || a.answer != b.answer || a.user != b.user)
    return false;
  for (size_t i = 0; i < a.arguments.size(); ++i) {
    const QkBusValue &x = a.arguments[i], &y = b.arguments[i];
    if (x.type != y.type || x.integer != y.integer || x.text != y.text) return false;
    // NaN differs even from itself, so two NaNs are matched explicitly; otherwise calls carrying
    // one would never be merged.
    if (x.real != y.real && !(x.real != x.real && y.real != y.real)) return false;
  }
  return true;
}

std::string EnvText(const char* name) {
  const char* v = getenv(name);
  // An unset variable and an empty one look the same to the callers.
  return v ? std::string(v) : std::string();
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// The peers' comings and goings, as the bus announces them.
class PeerWatcher : public QObject {
  Q_OBJECT
 public slots:
  void NameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // Only a connection that ended passes: it had an owner, has none now, and its name is a unique
    // one such as ":1.42". Well-known names that are released or change hands are ignored.
    if (!newOwner.isEmpty() || oldOwner.isEmpty() || !name.startsWith(QLatin1Char(':'))) return;
    Held h;
    h.gonePeer = name.toStdString();
    // Goes behind the calls that peer sent earlier, so its last requests are handled before the
    // news that it left.
    gBus.held.push_back(std::move(h));
    if (gBus.loopRunning) PostDrain();
  }
};

int QkBusConnectQk() {
  // A second call changes nothing and reports success.
  if (gBus.connected) return 1;
  if (!QCoreApplication::instance()) return 0;
  // Only a bus that is there: the bus library would otherwise start one of its own.
  std::string address = EnvText("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    const std::string runtime = EnvText("XDG_RUNTIME_DIR");
    const std::string socket = runtime.empty() ? std::string() : runtime + "/bus";
    // With no address given, the usual socket in the runtime folder is accepted only if it exists
    // and really is a socket.
    if (!IsSocket(socket)) return 0;
    address = "unix:path=" + socket;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromLatin1(kConnection));
  if (!bus.isConnected() || bus.baseService().isEmpty()) {
    // Removes the failed connection under its name, so a later attempt starts afresh.
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
    DebugTraceQk("session bus: none (%s)", address.c_str());
    return 0;
  }
  gBus.connected = true;
  gBus.uniqueName = bus.baseService().toStdString();
  gBus.watcher = new PeerWatcher;
  // The slot is matched by its text, so the three QString parameters must stay in step with
  // NameOwnerChanged's declaration.
  bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), gBus.watcher,
              SLOT(NameOwnerChanged(QString, QString, QString)));
  DebugTraceQk("session bus: connected as %s", gBus.uniqueName.c_str());
  return 1;
}

void QkBusDisconnectQk() {
  if (!gBus.connected) {
    gBus = BusState{};
    return;
  }
  Flush();
  QDBusConnection bus = Bus();
  // What was queued is written out before the connection goes: a round trip to the bus
  // comes back only after everything sent before it.
  QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  // Waits at most two seconds, so a bus that has stopped answering can't hold up the exit for
  // longer.
  bus.call(ping, QDBus::Block, 2000);
  // Paths must be taken off the connection while the objects still exist; the reset below destroys
  // them.
  for (const auto& o : gBus.objects) bus.unregisterObject(QString::fromStdString(o->root()), QDBusConnection::UnregisterTree);
  for (const std::string& name : gBus.names) bus.unregisterService(QString::fromStdString(name));
  if (gBus.watcher) {
    bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), gBus.watcher,
                   SLOT(NameOwnerChanged(QString, QString, QString)));
    delete gBus.watcher;
  }
  QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
  // The program's loop goes on after the bus is left, so this flag alone is carried over; after a
  // reconnect, calls are then handled at once. The peer callback is lost and has to be set again.
  const bool loopRunning = gBus.loopRunning;
  gBus = BusState{};
  gBus.loopRunning = loopRunning;
  DebugTraceQk("session bus: left");
}

int QkBusConnectedQk() { return gBus.connected ? 1 : 0; }

// Empty while disconnected; the pointer is good only until the state is next changed, so keep a
// copy.
const char* QkBusUniqueNameQk() { return gBus.uniqueName.c_str(); }

int QkBusOwnNameQk(const char* name) {
  if (!gBus.connected || !name || !*name) return 0;
  QDBusConnectionInterface* bus = Bus().interface();
  if (!bus) return 0;
  QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r =
      bus->registerService(QString::fromUtf8(name), QDBusConnectionInterface::DontQueueService,
                           QDBusConnectionInterface::DontAllowReplacement);
  if (!r.isValid() || r.value() != QDBusConnectionInterface::ServiceRegistered) {
    DebugTraceQk("session bus: the name %s is not ours (%s)", name,
                 r.isValid() ? "held by another program" : r.error().message().toUtf8().constData());
    return 0;
  }
  gBus.names.push_back(name);
  return 1;
}

int QkBusExportQk(const char* path, QkBusHandler handler, QkBusIntrospect introspect, void* user) {
  if (!gBus.connected || !path || !handler) return 0;
  auto object = std::make_unique<ExportedObject>(path, handler, introspect, user);
  // SubPath makes one object answer for its path and everything below it. On failure the
  // unique_ptr drops the object, so nothing half-registered stays.
  if (!Bus().registerVirtualObject(QString::fromUtf8(path), object.get(), QDBusConnection::SubPath)) return 0;
  // Moving the pointer leaves the object where it is, so the address given to the bus stays valid.
  gBus.objects.push_back(std::move(object));
  return 1;
}

void QkBusUnexportQk(const char* path) {
  if (!path) return;
  for (auto it = gBus.objects.begin(); it != gBus.objects.end(); ++it) {
    if ((*it)->root() != path) continue;
    if (gBus.connected) Bus().unregisterObject(QString::fromUtf8(path), QDBusConnection::UnregisterTree);
    ExportedObject* gone = it->get();
    // Drops the calls still waiting for this object, whose pointers would dangle after the erase.
    // Departures have a null object and stay in the queue.
    for (auto h = gBus.held.begin(); h != gBus.held.end();)
      h = h->object == gone ? gBus.held.erase(h) : h + 1;
    gBus.objects.erase(it);
    return;
  }
}

void QkBusWatchPeersQk(QkBusPeerGone gone, void* user) {
  // Replaces the earlier callback; with null, Drain removes departures without telling anyone.
  gBus.peerGone = gone;
  gBus.peerUser = user;
}

// Only queues: 1 means accepted, or already waiting, and says nothing about delivery, which the
// answer callback reports.
int QkBusCallQk(const char* destination, const char* path, const char* interface, const char* member,
                const QkBusValues& arguments, LONG timeoutMs, ULONG flags, QkBusAnswer answer, void* user) {
  if (!gBus.connected || !destination || !path || !member) return 0;
  Outgoing o{destination, path, interface ? interface : "", member, arguments, timeoutMs, answer, user,
             (flags & QK_BUS_COALESCE) != 0};
  if (o.coalesce)
    for (const Outgoing& waiting : gBus.outgoing)
      if (waiting.coalesce && SameCall(waiting, o)) return 1;
  gBus.outgoing.push_back(std::move(o));
  PostFlush();
  return 1;
}

// Sends right now, even from inside a handler, where PostFlush would wait for the handler's end.
void QkBusFlushQk() { Flush(); }

int QkBusCallAndWaitQk(const char* destination, const char* path, const char* interface, const char* member,
                       const QkBusValues& arguments, LONG timeoutMs, QkBusValues* reply) {
  if (reply) reply->clear();
  if (!gBus.connected || !destination || !path || !member) return 0;
  // Earlier queued calls go first, so the other side sees them in the order they were made.
  Flush();
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromUtf8(destination), QString::fromUtf8(path),
                                                  QString::fromUtf8(interface ? interface : ""), QString::fromUtf8(member));
  m.setArguments(ToVariants(arguments));
  m.setAutoStartService(false);
  // Blocks without running the event loop, so held calls and other answers wait until this
  // returns.
  const QDBusMessage r = Bus().call(m, QDBus::Block, timeoutMs > 0 ? timeoutMs : QkBusTimeoutQk());
  if (r.type() != QDBusMessage::ReplyMessage) return 0;
  if (reply) *reply = FromVariants(r.arguments());
  return 1;
}

LONG QkBusTimeoutQk() {
  // The override wins, then the environment, then the default. Text that isn't a number reads as 0
  // and falls through to 10000; 250 is taken as it is; an hour or more is refused.
  if (gTimeoutOverride > 0) return gTimeoutOverride;
  const long v = strtol(EnvText("VELMO_BUS_TIMEOUT_MS").c_str(), nullptr, 10);
  return v > 0 && v < 3600000 ? (LONG)v : kDefaultTimeout;
}

// Zero or a negative value removes the override.
void QkSetBusTimeoutQk(LONG ms) { gTimeoutOverride = ms > 0 ? ms : 0; }

int QkBusWriteServiceFileQk(const char* name, const char* arguments) {
  if (!name || !*name) return 0;
  // The name also becomes a file name, so a slash, which would lead to another folder, is refused
  // along with other special characters.
  for (const char* p = name; *p; ++p)
    if (!isalnum((unsigned char)*p) && *p != '.' && *p != '_' && *p != '-') return 0;
  const std::string program = ProgramPathQk();
  // A line break in the path would split the Exec line and end it early.
  if (program.empty() || program.find_first_of("\n\r") != std::string::npos) return 0;
  const std::string args = arguments ? arguments : "";
  if (args.find_first_of("\n\r") != std::string::npos) return 0;
  // The bus reads Exec as a shell would: the path goes in single quotes.
  std::string quoted = "'";
  // A quote can't stand inside single quotes, so it closes them, adds an escaped one and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";

  const std::string home = EnvText("VELMO_HOME");
  std::string data;
  if (!home.empty()) {
    data = home + "/share";
  } else {
    data = EnvText("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, just like an unset one.
    if (data.empty() || data[0] != '/') data = EnvText("HOME") + "/.local/share";
  }
  const std::string folder = data + "/dbus-1/services";
  QkFileSpec folderSpec = MakeFileSpecQk(folder.c_str());
  if (!folderSpec) return 0;
  CreateDirQk(folderSpec);
  const std::string fileName = std::string(name) + ".service";
  QkFileSpec spec = MakeFileSpecInQk(folderSpec, fileName.c_str());
  FreeFileSpecQk(folderSpec);
  if (!spec) return 0;
  // The arguments are appended as given, so the caller does any quoting they need.
  const std::string exec = "Exec=" + quoted + (args.empty() ? "" : " " + args);
  const std::string nameLine = std::string("Name=") + name;
  // The bus reads its service files again whenever one changes: one that says the same is
  // left as it is.
  {
    std::ifstream in(FileSpecToDosQk(spec), std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must match byte for byte what the three writes below produce; if one changes without the
    // other, the file is rewritten on every call.
    if (old == "[D-BUS Service]\n" + nameLine + "\n" + exec + "\n") {
      FreeFileSpecQk(spec);
      return 1;
    }
  }
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'));
  FreeFileSpecQk(spec);
  if (!f) return 0;
  bool ok = FPutStringQk(f, "[D-BUS Service]") && FPutStringQk(f, nameLine.c_str()) && FPutStringQk(f, exec.c_str());
  if (!ok) {
    DiscardFileQk(f);
    return 0;
  }
  return CloseFileQk(f) ? 1 : 0;
}

void QkBusLoopStartedQk() {
  // Later calls do nothing; the first one releases what was held while the program was starting.
  if (gBus.loopRunning) return;
  gBus.loopRunning = true;
  if (!gBus.held.empty()) PostDrain();
}

void QkBusShutdownQk() {
  QkBusDisconnectQk();
  // Cleared after the disconnect, which would otherwise carry the old value over; calls after a
  // new connect are then held until the loop starts again.
  gBus.loopRunning = false;
}

#include "qk_bus.moc"
