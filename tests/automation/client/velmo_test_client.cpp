// A 3D client of the automation endpoint, for the tests and the benchmark: it talks to the
// program over the session bus as a client of its own would (QtDBus directly: this is no
// part of the program), exports the five callbacks at /Client and records them, and reads
// frames and writes meshes in shared memory. It is driven through its standard input, one
// command a line with tab-separated fields, and answers each with one line:
//   call IFACE PATH MEMBER SIG ARGS...  "reply" and the values, or "error" NAME TEXT
//                                        (IFACE "-": none; SIG the arguments' D-Bus types)
//   frame NAME BYTES FILE               the frame in "/NAME" into FILE: "frame" SIZE MODE
//   shm NAME FILE / unshm NAME          shared memory "/NAME" holding FILE's bytes
//   behave CALLBACK MODE                ok, fail (status -1), error, silent (no answer)
//   callbacks                           the counts and the last values received
//   wait CALLBACK COUNT MS              until CALLBACK came COUNT times: "callbacks" ...
//   env K=V...                          the environment programs the bus starts get
//   pid                                 the process of the name Trevanix.Velmo
//   bench PATH DOC FRAMES ROUNDS BYTES  SetTime, GetBufferName and reading the frame,
//                                        ROUNDS times: "bench" SECONDS
//   benchcall PATH ROUNDS               Test alone, ROUNDS times: "bench" SECONDS
//   quit                                leaves the bus and ends
// Line ends and tabs inside an answer's texts are written as \n and \t.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kServer[] = "Trevanix.Velmo";
const char kClientInterface[] = "Trevanix.Velmo.Client";

int CallTimeout() {
  const char* v = getenv("VELMO_CLIENT_TIMEOUT_MS");
  const int ms = v ? atoi(v) : 0;
  return ms > 0 ? ms : 120000;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

void Say(const std::string& line) {
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

// One answer, one line: line ends and tabs are written as \n and \t.
std::string Escape(const std::string& s) {
  std::string text;
  for (char ch : s) text += ch == '\n' ? std::string("\\n") : ch == '\t' ? std::string("\\t") : std::string(1, ch);
  return text;
}

std::string Format(const QVariant& v) {
  const int type = v.metaType().id();
  if (type == QMetaType::Double) {
    char text[64];
    snprintf(text, sizeof text, "%.17g", v.toDouble());
    return text;
  }
  if (type == qMetaTypeId<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path().toStdString();
  return Escape(v.toString().toStdString());
}

// One argument from its D-Bus type and text.
QVariant Parse(char type, const std::string& text) {
  switch (type) {
    case 'i': return QVariant((int)strtol(text.c_str(), nullptr, 0));
    case 'u': return QVariant((uint)strtoul(text.c_str(), nullptr, 0));
    case 'b': return QVariant(text == "true" || text == "1");
    case 'd': return QVariant(strtod(text.c_str(), nullptr));
    case 'o': return QVariant::fromValue(QDBusObjectPath(QString::fromStdString(text)));
    default: return QVariant(QString::fromUtf8(text.data(), (qsizetype)text.size()));
  }
}

struct Record {
  std::map<std::string, int> counts;
  std::map<std::string, std::string> modes;  // callback -> ok, fail, error, silent
  double lastTime = -1;
  std::string lastFile;
};
Record gRecord;

std::string CallbacksLine() {
  char time[64];
  snprintf(time, sizeof time, "%.17g", gRecord.lastTime);
  std::string line = "callbacks";
  for (const char* name : {"Closing", "TextureChanged", "FileName", "GetTime", "SetTime"})
    line += std::string("\t") + name + "=" + std::to_string(gRecord.counts[name]);
  return line + "\tlasttime=" + time + "\tlastfile=" + gRecord.lastFile;
}

// The five callbacks.
class ClientObject : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "  <interface name=\"Trevanix.Velmo.Client\">\n"
        "    <method name=\"Closing\"><arg name=\"status\" type=\"i\" direction=\"out\"/></method>\n"
        "    <method name=\"TextureChanged\"><arg name=\"status\" type=\"i\" direction=\"out\"/></method>\n"
        "    <method name=\"FileName\"><arg name=\"name\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"status\" type=\"i\" direction=\"out\"/></method>\n"
        "    <method name=\"GetTime\"><arg name=\"status\" type=\"i\" direction=\"out\"/>"
        "<arg name=\"time\" type=\"d\" direction=\"out\"/></method>\n"
        "    <method name=\"SetTime\"><arg name=\"time\" type=\"d\" direction=\"in\"/>"
        "<arg name=\"status\" type=\"i\" direction=\"out\"/></method>\n"
        "  </interface>\n");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kClientInterface) return false;
    const std::string member = message.member().toStdString();
    if (member != "Closing" && member != "TextureChanged" && member != "FileName" && member != "GetTime" &&
        member != "SetTime")
      return false;
    ++gRecord.counts[member];
    if (member == "SetTime" && !message.arguments().isEmpty()) gRecord.lastTime = message.arguments()[0].toDouble();
    if (member == "FileName" && !message.arguments().isEmpty())
      gRecord.lastFile = message.arguments()[0].toString().toStdString();
    const std::string mode = gRecord.modes.count(member) ? gRecord.modes[member] : "ok";
    if (mode == "silent") {
      message.setDelayedReply(true);  // and never answered
      return true;
    }
    if (mode == "error") {
      connection.send(message.createErrorReply(QStringLiteral("Trevanix.Velmo.Client.Error.Broken"),
                                               QStringLiteral("the client is broken")));
      return true;
    }
    QList<QVariant> values{QVariant(mode == "fail" ? -1 : 0)};
    if (member == "GetTime") values.append(QVariant(2.5));
    connection.send(message.createReply(values));
    return true;
  }
};

QDBusMessage Call(const std::string& interface, const std::string& path, const std::string& member,
                  const QList<QVariant>& arguments) {
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kServer), QString::fromStdString(path),
                                                  interface == "-" ? QString() : QString::fromStdString(interface),
                                                  QString::fromStdString(member));
  m.setArguments(arguments);
  // The program calls back while it answers: serve those calls while waiting. Not through
  // call()'s own waiting loop, which misses a reply that comes in just before it starts and
  // then waits for ever; the watcher is told of a reply that came already.
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(m, CallTimeout());
  QDBusPendingCallWatcher watcher(pending);
  QEventLoop loop;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
  if (!watcher.isFinished()) loop.exec();
  return pending.reply();
}

std::string ReplyLine(const QDBusMessage& r) {
  if (r.type() != QDBusMessage::ReplyMessage)
    return "error\t" + r.errorName().toStdString() + "\t" + Escape(r.errorMessage().toStdString());
  std::string line = "reply";
  for (const QVariant& v : r.arguments()) line.append("\t").append(Format(v));
  return line;
}

// The frame in shared memory: its size must be what was asked, and only its owner may open it.
std::string ReadFrame(const std::string& name, long bytes, std::vector<char>* out) {
  const std::string system = "/" + name;
  int fd = shm_open(system.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::string("error\tframe\t") + strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != bytes) {
    close(fd);
    return "error\tframe\tsize " + std::to_string((long)st.st_size);
  }
  out->resize((size_t)bytes);
  void* m = bytes > 0 ? mmap(nullptr, (size_t)bytes, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
  close(fd);
  if (bytes > 0 && m == MAP_FAILED) return "error\tframe\tmmap";
  if (bytes > 0) {
    memcpy(out->data(), m, (size_t)bytes);
    munmap(m, (size_t)bytes);
  }
  char mode[16];
  snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 0777));
  return "frame\t" + std::to_string((long)st.st_size) + "\t" + mode;
}

void Command(const std::string& line) {
  const std::vector<std::string> f = Split(line);
  if (f.empty()) return Say("error\tcommand\tempty");
  const std::string& c = f[0];
  if (c == "call" && f.size() >= 5) {
    const std::string& sig = f[4];
    if (f.size() != 5 + sig.size()) return Say("error\tcommand\targuments do not match the signature");
    QList<QVariant> arguments;
    for (size_t i = 0; i < sig.size(); ++i) arguments.append(Parse(sig[i], f[5 + i]));
    return Say(ReplyLine(Call(f[1], f[2], f[3], arguments)));
  }
  if (c == "frame" && f.size() == 4) {
    std::vector<char> bytes;
    const std::string answer = ReadFrame(f[1], atol(f[2].c_str()), &bytes);
    if (answer.rfind("frame", 0) == 0) std::ofstream(f[3], std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    return Say(answer);
  }
  if (c == "shm" && f.size() == 3) {
    std::ifstream in(f[2], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string system = "/" + f[1];
    shm_unlink(system.c_str());
    int fd = shm_open(system.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return Say("error\tshm\topen");
    bool ok = ftruncate(fd, (off_t)bytes.size()) == 0 &&
              (bytes.empty() || write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size());
    close(fd);
    return Say(ok ? "ok" : "error\tshm\twrite");
  }
  if (c == "unshm" && f.size() == 2) {
    shm_unlink(("/" + f[1]).c_str());
    return Say("ok");
  }
  if (c == "behave" && f.size() == 3) {
    gRecord.modes[f[1]] = f[2];
    return Say("ok");
  }
  if (c == "callbacks") return Say(CallbacksLine());
  if (c == "wait" && f.size() == 4) {
    const int count = atoi(f[2].c_str());
    QElapsedTimer timer;
    timer.start();
    while (gRecord.counts[f[1]] < count && timer.elapsed() < atoi(f[3].c_str())) {
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return Say(CallbacksLine());
  }
  if (c == "env") {
    QMap<QString, QString> environment;
    for (size_t i = 1; i < f.size(); ++i) {
      const size_t eq = f[i].find('=');
      if (eq != std::string::npos)
        environment[QString::fromStdString(f[i].substr(0, eq))] = QString::fromStdString(f[i].substr(eq + 1));
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("UpdateActivationEnvironment"));
    m.setArguments({QVariant::fromValue(environment)});
    return Say(ReplyLine(QDBusConnection::sessionBus().call(m, QDBus::Block, CallTimeout())));
  }
  if (c == "pid") {
    QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(QString::fromLatin1(kServer));
    return Say(pid.isValid() ? "reply\t" + std::to_string(pid.value()) : "error\tpid\tnone");
  }
  if (c == "bench" && f.size() == 6) {
    const std::string& path = f[1];
    const int doc = atoi(f[2].c_str()), frames = atoi(f[3].c_str()), rounds = atoi(f[4].c_str());
    const long bytes = atol(f[5].c_str());
    std::vector<char> frame;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      const double t = (i % (frames > 0 ? frames : 1)) / 25.0;
      QDBusMessage r = Call("Trevanix.Velmo.ICVelmoApp", path, "SetTime", {QVariant(doc), QVariant(t), QVariant(0)});
      if (r.type() != QDBusMessage::ReplyMessage) return Say(ReplyLine(r));
      r = Call("Trevanix.Velmo.ICVelmoApp", path, "GetBufferName", {QVariant(doc)});
      if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2) return Say(ReplyLine(r));
      const std::string answer = ReadFrame(r.arguments()[1].toString().toStdString(), bytes, &frame);
      if (answer.rfind("frame", 0) != 0) return Say(answer);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[64];
    snprintf(text, sizeof text, "bench\t%.9f", seconds);
    return Say(text);
  }
  if (c == "benchcall" && f.size() == 3) {
    const int rounds = atoi(f[2].c_str());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      const QDBusMessage r = Call("Trevanix.Velmo.ICVelmoApp", f[1], "Test", {QVariant(QStringLiteral("x"))});
      if (r.type() != QDBusMessage::ReplyMessage) return Say(ReplyLine(r));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[64];
    snprintf(text, sizeof text, "bench\t%.9f", seconds);
    return Say(text);
  }
  if (c == "quit") {
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/Client"));
    fflush(stdout);
    exit(0);
  }
  Say("error\tcommand\tunknown: " + c);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<QMap<QString, QString>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fprintf(stderr, "velmo_test_client: no session bus\n");
    return 2;
  }
  ClientObject callbacks;
  bus.registerVirtualObject(QStringLiteral("/Client"), &callbacks);
  Say("ready\t" + bus.baseService().toStdString());
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buffer, (size_t)n);
    size_t end;
    // A command that waits serves the loop; the lines behind it wait their turn.
    input.setEnabled(false);
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      Command(line);
    }
    input.setEnabled(true);
  });
  return app.exec();
}
