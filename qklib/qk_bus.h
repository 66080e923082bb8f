// qk_bus.h - the session bus (D-Bus), through which other programs of the user drive the
// program and the program calls them back (qk_bus.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------
// One argument or result of a bus call, by its D-Bus type: 'i' int32, 'u' uint32, 'x' int64,
// 'b' boolean, 'd' double, 's' string (UTF-8), 'o' object path. Values of other types
// arrive with type '?'.
struct QkBusValue {
  char type = 'i';
  int64_t integer = 0;  // 'i', 'u', 'x', 'b'
  double real = 0.0;    // 'd'
  std::string text;     // 's', 'o'

  static QkBusValue Int(int32_t v) { return QkBusValue{'i', v, 0.0, {}}; }
  static QkBusValue UInt(uint32_t v) { return QkBusValue{'u', (int64_t)v, 0.0, {}}; }
  static QkBusValue Real(double v) { return QkBusValue{'d', 0, v, {}}; }
  static QkBusValue Text(std::string v) { return QkBusValue{'s', 0, 0.0, std::move(v)}; }
  static QkBusValue Path(std::string v) { return QkBusValue{'o', 0, 0.0, std::move(v)}; }
};
typedef std::vector<QkBusValue> QkBusValues;

// ---------------------------------------------------------------------------------------
// The connection
// ---------------------------------------------------------------------------------------
// Connects to the user's session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus socket
// in XDG_RUNTIME_DIR; no bus is ever started for it); 1 when connected, 0 when there is no
// bus. Calling it again while connected changes nothing.
int QkBusConnectQk();
// Sends what is still queued, gives up the names and objects and leaves the bus. Clean-up
// (CleanUpQk) does it too.
void QkBusDisconnectQk();
int QkBusConnectedQk();
// The connection's own unique name (":1.42"), "" when not connected.
const char* QkBusUniqueNameQk();
// Takes the well-known name for this connection; 1 when it is ours, 0 when another
// connection holds it (no queueing, no replacement) or there is no bus.
int QkBusOwnNameQk(const char* name);

// ---------------------------------------------------------------------------------------
// Objects the program offers
// ---------------------------------------------------------------------------------------
// A method call that came in: who sent it (its unique name), the object path, the interface
// (may be empty: the caller named none), the method, the arguments' signature and values.
struct QkBusCall {
  const char* sender;
  const char* path;
  const char* interface;
  const char* member;
  const char* signature;
  const QkBusValues* arguments;
};
// What the handler answers: the reply's values, or an error (its D-Bus error name and a
// text), which wins when named.
struct QkBusReply {
  QkBusValues values;
  std::string errorName;
  std::string errorText;
};
typedef void (*QkBusHandler)(void* user, const QkBusCall* call, QkBusReply* reply);
// The interfaces of the object at path as introspection XML (the <interface> and child
// <node> elements, without the enclosing node); "" when there is no object there.
typedef std::string (*QkBusIntrospect)(void* user, const char* path);
// Offers the object at path and every path below it: their method calls reach handler on
// the user-interface thread, one at a time and in order, and each is answered with the reply
// the handler filled in. Calls that come while the program is still starting (before its
// event loop first runs) wait, and are handled in order once it runs. 1 when offered.
int QkBusExportQk(const char* path, QkBusHandler handler, QkBusIntrospect introspect, void* user);
void QkBusUnexportQk(const char* path);

// Called on the user-interface thread when a peer leaves the bus (its unique name), after
// every call it sent has been handled.
typedef void (*QkBusPeerGone)(void* user, const char* uniqueName);
void QkBusWatchPeersQk(QkBusPeerGone gone, void* user);

// ---------------------------------------------------------------------------------------
// Calling other programs
// ---------------------------------------------------------------------------------------
// The answer to a call: ok 1 with the reply's values, or 0 with the error's name (a reply
// that never came within the time is "org.freedesktop.DBus.Error.NoReply").
typedef void (*QkBusAnswer)(void* user, int ok, const QkBusValues* values, const char* error);
enum : ULONG {
  // A call equal to one still waiting to be sent (same peer, object, method and arguments)
  // is not queued a second time.
  QK_BUS_COALESCE = 0x1,
};
// Queues a method call to the peer's object; the calls are sent in order once the event
// being handled is done (after the reply to a call being handled, so a peer that waits for
// that reply is never called before it), and each answer reaches answer (when not null) on
// the user-interface thread. timeoutMs 0: QkBusTimeoutQk's. 1 when queued.
int QkBusCallQk(const char* destination, const char* path, const char* interface, const char* member,
                const QkBusValues& arguments, LONG timeoutMs, ULONG flags, QkBusAnswer answer, void* user);
// Sends the queued calls now.
void QkBusFlushQk();
// Calls and waits for the answer (at most timeoutMs; 0: QkBusTimeoutQk's); 1 with the
// values in *reply, 0 on an error or time-out. Not from inside a handler: the answer could
// not come in before the time is out.
int QkBusCallAndWaitQk(const char* destination, const char* path, const char* interface, const char* member,
                       const QkBusValues& arguments, LONG timeoutMs, QkBusValues* reply);
// How long a call waits for its answer when told 0: 10 seconds, or what VELMO_BUS_TIMEOUT_MS
// (or the driving call QkSetBusTimeoutQk of qk_drive.h) says.
LONG QkBusTimeoutQk();

// ---------------------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------------------
// Writes the service file through which the bus starts this program for the name, running
// the program's own file with the arguments ("<user data>/dbus-1/services/<name>.service",
// the user data folder being $XDG_DATA_HOME or ~/.local/share, or $VELMO_HOME/share when
// VELMO_HOME is set); 1 when written. Nothing is written for a name or program path the file
// cannot hold.
int QkBusWriteServiceFileQk(const char* name, const char* arguments);
