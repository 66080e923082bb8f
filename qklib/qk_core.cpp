// The environment, the event loop, jobs, the busy cursor and quit signals.
//
// Every Qt input event is turned into an entry of the library's own queue and handled by
// the loop, never inside a Qt handler: so program code runs only between events, the
// queue can be inspected (AnyMsgsWaitingQk) and tests can drive the loop exactly.
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QMdiArea>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <semaphore.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "qk_footage.h"
#include "qk_drive.h"
#include "qk_internal.h"
#include "qk_private_base.h"

namespace {

QkState gState;

// Quit signals: the handler only sets a flag and wakes the loop through a pipe.
std::atomic<int> gQuitSignal{0};
int gSignalPipe[2] = {-1, -1};
QSocketNotifier* gSignalNotifier = nullptr;

// Qt dialogs of the library's own running now (requesters, message boxes), innermost last.
std::vector<QPointer<QDialog>> gOpenDialogs;

// A quit signal ends the requesters and message boxes open now as Cancel: their own event
// loops never reach the library's, so the request would wait behind them for ever.
void CancelOpenDialogs() {
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  for (auto it = gOpenDialogs.rbegin(); it != gOpenDialogs.rend(); ++it)
    if (QDialog* d = it->data()) d->reject();
}

// Still decodes under way (QkDecodeWatch), and the watch that ends the program when a quit
// signal finds one that does not return. The watch is a thread of its own, started with the
// first decode (again in a forked child, which has none), woken through a semaphore: all a
// signal handler may do.
std::atomic<int> gDecodes{0};
std::atomic<int> gLastQuitSignal{SIGTERM};
sem_t gDecodeWake;
std::atomic<pid_t> gWatchProcess{0};
constexpr auto kDecodeGrace = std::chrono::milliseconds(500);

void WakeDecodeWatch() {
  if (gWatchProcess.load() == getpid()) sem_post(&gDecodeWake);
}

[[noreturn]] void EndStuckDecode(int signal) {
  static const char kLine[] = "velmo: a still is still being decoded; the quit signal ends the program\n";
  ssize_t r = write(2, kLine, sizeof kLine - 1);
  (void)r;
  ::signal(signal, SIG_DFL);
  raise(signal);
  _exit(128 + signal);
}

void WatchDecodes() {
  for (;;) {
    if (sem_wait(&gDecodeWake) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!gQuitSignal.load() || gDecodes.load() == 0) continue;
    const auto until = std::chrono::steady_clock::now() + kDecodeGrace;
    bool returned = false;
    while (!returned && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      returned = gDecodes.load() == 0;
    }
    if (!returned && gQuitSignal.load()) EndStuckDecode(gLastQuitSignal.load());
  }
}

void StartDecodeWatch() {
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  const pid_t self = getpid();
  if (gWatchProcess.load() == self) return;
  if (sem_init(&gDecodeWake, 0, 0) != 0) return;
  try {
    std::thread(WatchDecodes).detach();
  } catch (...) {
    return;  // no watch: a stuck decode then waits as before
  }
  gWatchProcess.store(self);
}

void OnQuitSignal(int signal) {
  gLastQuitSignal.store(signal);
  gQuitSignal.store(1);
  if (gSignalPipe[1] >= 0) {
    char c = 'q';
    ssize_t r = write(gSignalPipe[1], &c, 1);
    (void)r;
  }
  if (gDecodes.load() > 0) WakeDecodeWatch();
}

// The handlers go in as the library is loaded, before main: a quit signal that comes while
// the program is still starting (long before its event loop runs) is held until the loop
// takes it, never the default abrupt exit. A write past the file-size limit must fail like
// any other write, so the save reports it, instead of ending the program.
void InstallProcessSignals() {
  if (gSignalPipe[0] < 0) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) is a quit request like the others: the program still asks
  // about changed documents and saves its settings.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

[[gnu::constructor]] void InstallSignalsAtLoad() { InstallProcessSignals(); }

void InstallSignalHandlers() {
  InstallProcessSignals();
  if (gSignalPipe[0] >= 0 && !gSignalNotifier) {
    gSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(gSignalNotifier, &QSocketNotifier::activated, [] {
      char buf[16];
      while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
      }
      if (gQuitSignal.load()) CancelOpenDialogs();
    });
  }
}

// A quit signal becomes a quit request in the queue, after what is already waiting.
// The dialogs open at that moment are cancelled first, so the quit attempt (which may still
// ask about changed documents) is not held up behind a dialog nobody is looking at.
void TakeQuitSignal() {
  if (gQuitSignal.exchange(0)) {
    DebugTraceQk("quit requested by signal");
    if (gState.env.modalDepth > 0) gState.cancelModals = true;
    ExitQk();
  }
}

enum : UWORD { QK_EV_INTERNAL_QUIT = 0xFFFF, QK_EV_INTERNAL_REPORT = 0xFFFC };

// Reports waiting to be shown, oldest first.
std::deque<std::string> gReports;

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string ExecutableFolder() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
}

std::string HomeFolder() { return EnvOr("HOME", "/tmp"); }

// Why the program cannot keep what it writes in the folder, or "" when it can: the folder is
// made when missing, then a file is made and removed again.
std::string FolderWriteProblem(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) return ec ? ec.message() : strerror(ENOTDIR);
  std::string probe = JoinPath(folder, ".velmo-write-test-XXXXXX");
  int fd = mkstemp(probe.data());
  if (fd < 0) return strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return std::string();
}

// The preferences file may have been written in another case; take the one that exists.
std::string ResolvePreferencesFile(const std::string& folder, const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = (char)tolower((unsigned char)c);
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string n = entry.path().filename().string();
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return JoinPath(folder, n);
  }
  return JoinPath(folder, lower);
}

struct QkJobPriv {
  QkJobStep step = nullptr;
  bool started = false;
  bool inStep = false;
  bool abortPending = false;
  bool removePending = false;
};

QkJobPriv* JobPriv(QkJob* job) { return static_cast<QkJobPriv*>(job->priv); }

void FreeJob(QkJob* job) {
  auto& jobs = gState.jobs;
  for (auto it = jobs.begin(); it != jobs.end(); ++it) {
    if (*it == job) {
      jobs.erase(it);
      break;
    }
  }
  delete JobPriv(job);
  delete job;
}

void EndJob(QkJob* job) {
  QkJobPriv* p = JobPriv(job);
  if (!p->started) return;
  p->started = false;
  p->inStep = true;
  p->step(job, QK_JOB_END);
  p->inStep = false;
}

// Runs one message of a job and carries out an abort or removal asked for inside it.
void RunJobStep(QkJob* job, int message) {
  QkJobPriv* p = JobPriv(job);
  p->inStep = true;
  p->step(job, message);
  p->inStep = false;
  if (p->abortPending || p->removePending) {
    bool remove = p->removePending;
    p->abortPending = p->removePending = false;
    EndJob(job);
    if (remove) FreeJob(job);
  }
}

bool StepJobs() {
  QkEnvironment& env = gState.env;
  if (env.modalDepth > 0 && env.noJobsInModal) return false;
  std::vector<QkJob*> running;
  for (QkJob* j : gState.jobs)
    if (JobPriv(j)->started) running.push_back(j);
  bool stepped = false;
  for (QkJob* j : running) {
    // An earlier step may have removed or stopped this one.
    bool alive = false;
    for (QkJob* k : gState.jobs) alive |= (k == j);
    if (!alive || !JobPriv(j)->started) continue;
    RunJobStep(j, QK_JOB_STEP);
    stepped = true;
  }
  return stepped;
}

bool HasRunningJobs() {
  if (gState.env.modalDepth > 0 && gState.env.noJobsInModal) return false;
  for (QkJob* j : gState.jobs)
    if (JobPriv(j)->started) return true;
  return false;
}

QApplication* EnsureApplication() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "velmo";
  static char* argv[] = {name, nullptr};
  QApplication::setApplicationName("Velmo");
  QApplication::setOrganizationName("Velmo");
  // The library lays out its own windows; a scaled desktop must not change gadget pixels.
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
  auto* app = new QApplication(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  return app;
}

bool HaveDisplayPlatform() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

QkDecodeWatch::QkDecodeWatch() {
  gDecodes.fetch_add(1);
  StartDecodeWatch();
  // A request that came just before, while the program was already too busy to take it.
  if (gQuitSignal.load()) WakeDecodeWatch();
}

QkDecodeWatch::~QkDecodeWatch() { gDecodes.fetch_sub(1); }

// Resets the state, keeping what a test set up before starting the library.
static void ResetStateKeepingDriving() {
  bool pinned = gState.displayPinned;
  LONG pw = gState.pinnedWidth, ph = gState.pinnedHeight;
  QkDriver driver = gState.driver;
  void* driverUser = gState.driverUser;
  gState = QkState();
  gState.displayPinned = pinned;
  gState.pinnedWidth = pw;
  gState.pinnedHeight = ph;
  gState.driver = driver;
  gState.driverUser = driverUser;
}

QkState& QkLib() { return gState; }

bool QkDrivenQk() { return gState.driver != nullptr; }

void QkDefaultColorsQk(ULONG* t) {
  for (int i = 0; i < 32; ++i) t[i] = 0xC0C0C0;
  t[0] = 0x000000;
  t[1] = 0xFFFFFF;
  t[9] = 0xFFFFFF;   // shine
  t[10] = 0x808080;  // shadow
  t[11] = 0x000000;  // text
  t[12] = 0x3060C0;  // highlight
  t[13] = 0xD4D0C8;  // palette background
  t[17] = 0x1A1E2A;  // status background
  t[18] = 0xC8D0E0;  // status text
  t[19] = 0x404040;  // dark shadow
  t[20] = 0xA0A0A0;  // the timeline's panes, slider tracks
  t[21] = 0xFFFFFF;  // text over pictures
}

QkEnvironment* InitQk(QkEventCallback callback, const char* preferencesName, const char* stringFileName,
                      void* instance, const TagItem* tags) {
  if (gState.initialised) return &gState.env;
  if (!HaveDisplayPlatform()) {
    fprintf(stderr, "velmo: no display to open windows on (set DISPLAY, or run under xvfb-run)\n");
    return nullptr;
  }
  EnsureApplication();

  ResetStateKeepingDriving();
  QkEnvironment& env = gState.env;
  gState.callback = callback;
  gState.preferencesName = preferencesName ? preferencesName : "";
  gState.stringFileName = stringFileName ? stringFileName : "";
  env.instance = instance;
  env.exitCode = 0;
  env.processorUse = GetProcessorsQk();
  QkDefaultColorsQk(env.colorTable);

  // Read-only data sits beside the executable (or where VELMO_DATA says); what the program
  // writes lives in the user's folders.
  std::string data = EnvOr("VELMO_DATA", ExecutableFolder());
  std::string home = EnvOr("VELMO_HOME", "");
  std::string user = !home.empty() ? home : JoinPath(EnvOr("XDG_CONFIG_HOME", JoinPath(HomeFolder(), ".config")), "velmo");
  std::string scratch =
      !home.empty() ? JoinPath(home, "scratch") : JoinPath(EnvOr("XDG_CACHE_HOME", JoinPath(HomeFolder(), ".cache")), "velmo");
  env.programFolder = MakeFileSpecQk(data.c_str());
  env.userFolder = MakeFileSpecQk(user.c_str());
  env.scratchFolder = MakeFileSpecQk(scratch.c_str());
  const std::string userFolderProblem = FolderWriteProblem(user);
  CreateDirQk(env.scratchFolder);
  // Saves killed part way leave their temporary files beside what they were saving.
  QkRemoveStaleTempFilesQk(env.userFolder, 2);
  std::string prefs = ResolvePreferencesFile(user, gState.preferencesName.empty() ? "velmo.ini" : gState.preferencesName);
  env.preferencesFile = MakeFileSpecQk(prefs.c_str());
  QkReadWindowPositionsQk(env.preferencesFile);

  const TagItem* cursor = tags;
  const QkStringTable* table = nullptr;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_KEY_GROUPS: gState.keyGroups = reinterpret_cast<const QkKeyGroup*>(t->ti_Data); break;
      case QK_TAG_STRING_TABLE: table = reinterpret_cast<const QkStringTable*>(t->ti_Data); break;
      case QK_TAG_COMMAND_LINE: {
        const char* line = reinterpret_cast<const char*>(t->ti_Data);
        if (line && *line) env.commandLineFile = strdup(line);
        break;
      }
      default: break;
    }
  }
  std::string stringFile;
  if (!gState.stringFileName.empty()) stringFile = JoinPath(data, gState.stringFileName);
  QkLoadStringsQk(table, stringFile.empty() ? nullptr : stringFile.c_str());

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect g = screen->geometry();
    if (g.width() > 0 && g.height() > 0 && QGuiApplication::platformName() != "offscreen") {
      env.hasDisplay = 1;
      env.displayWidth = g.width();
      env.displayHeight = g.height();
    }
  }
  if (gState.displayPinned) {
    env.hasDisplay = 1;
    env.displayWidth = gState.pinnedWidth;
    env.displayHeight = gState.pinnedHeight;
  }

  InstallSignalHandlers();
  gState.initialised = true;
  // Key bindings need the command names, so they come after the string table.
  QkInstallKeyBindingsQk();
  DebugTraceQk("library started: data %s, user folder %s", data.c_str(), user.c_str());
  // Said once, now: every save at quit would fail, and the user should know before working.
  if (!userFolderProblem.empty())
    UserMessageQk("Velmo cannot save its settings in the folder\n%s\n(%s).\n\n"
                  "Preferences, brush sets, swatches and mixing areas changed now will not be kept.",
                  user.c_str(), userFolderProblem.c_str());
  return &env;
}

QkEnvironment* GetEnvironmentQk() { return gState.initialised ? &gState.env : nullptr; }

const char* ProgramPathQk() {
  static std::string path;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  path = ec ? std::string() : p.string();
  return path.c_str();
}

void BeepQk(LONG frequency, LONG milliseconds) {
  DebugTraceQk("beep %ld Hz %ld ms", (long)frequency, (long)milliseconds);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void QkReportLaterQk(const std::string& text) {
  gReports.push_back(text);
  QkEvent e{};
  e.type = QK_EV_INTERNAL_REPORT;
  gState.queue.push_back(e);
}

void QkDeliverEventQk(QkEvent* event) {
  if (event->type == QK_EV_INTERNAL_QUIT) {
    gState.exitRequested = true;
    return;
  }
  if (event->type == QK_EV_INTERNAL_REPORT) {
    if (gReports.empty()) return;
    const std::string text = gReports.front();
    gReports.pop_front();
    UserMessageQk("%s", text.c_str());
    return;
  }
  if (event->window) {
    if (QkPaletteAliveQk(event->window)) QkDeliverToPaletteQk(event->window, event);
    return;
  }
  if (event->type != QK_EV_IDLE) gState.lastQualifier = event->qualifier;
  if (gState.callback) event->result = gState.callback(event);
  // The file spec of an open-file event belongs to the library.
  if (event->type == QK_EV_OPEN_FILE) FreeFileSpecQk(reinterpret_cast<QkFileSpec>(event->value));
}

namespace {

void DeliverIdle() {
  QkEvent e{};
  e.type = QK_EV_IDLE;
  if (gState.callback) gState.callback(&e);
  QkDeliverIdleToPalettesQk();
}

}  // namespace

bool QkLoopOnceQk(bool mayBlock) {
  bool haveQt = QCoreApplication::instance() != nullptr;
  if (haveQt && !QkDrivenQk()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The desktop's input method hears when typing on the canvas begins or ends.
  static LONG seenTextEntry = 0;
  if (gState.env.textEntry != seenTextEntry) {
    seenTextEntry = gState.env.textEntry;
    if (!gState.env.textEntry) gState.env.textComposing = 0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
  }
  TakeQuitSignal();
  if (!gState.queue.empty()) {
    QkEvent e = gState.queue.front();
    gState.queue.pop_front();
    QkDeliverEventQk(&e);
    return true;
  }
  if (StepJobs()) return true;
  if (!mayBlock) return false;
  DeliverIdle();
  if (haveQt && gState.queue.empty() && !HasRunningJobs() && !gState.exitRequested) {
    // Idle time comes back every 30 ms while nothing else happens.
    QTimer::singleShot(30, [] {});
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void HandleGUIQk() {
  gState.exitRequested = false;
  ++gState.handleEntries;
  QkBusLoopStartedQk();
  if (gState.driver) {
    gState.driver(gState.driverUser, gState.handleEntries);
    if (!gState.exitRequested) QkRunPendingQk(1000000);
    // A script that asked to quit more than once has been answered by the first request.
    auto& q = gState.queue;
    q.erase(std::remove_if(q.begin(), q.end(), [](const QkEvent& e) { return e.type == QK_EV_INTERNAL_QUIT; }), q.end());
    gState.exitRequested = false;
    return;
  }
  DebugTraceQk("event loop running");
  ++gState.loopDepth;
  while (!gState.exitRequested) QkLoopOnceQk(true);
  --gState.loopDepth;
  gState.exitRequested = false;
}

void ExitQk() {
  QkEvent e{};
  e.type = QK_EV_INTERNAL_QUIT;
  gState.queue.push_back(e);
}

int AnyMsgsWaitingQk() {
  if (gState.inputPending >= 0) return gState.inputPending;
  for (const QkEvent& e : gState.queue)
    if (e.type != QK_EV_IDLE) return 1;
  return 0;
}

ULONG LastEventQualifierQk() { return gState.lastQualifier; }

namespace {
std::atomic<LONG> gMouseQueueCalls[2];
}  // namespace

// The widgets queue their mouse messages as Qt delivers them, so there is nothing to take
// here; the call only has to come from the thread that owns the queue.
void DequeueMouseQueueQk() {
  QCoreApplication* app = QCoreApplication::instance();
  const bool ui = !app || QThread::currentThread() == app->thread();
  gMouseQueueCalls[ui ? 0 : 1].fetch_add(1, std::memory_order_relaxed);
}

LONG QkMouseQueueCallsQk(int otherThreads) { return gMouseQueueCalls[otherThreads ? 1 : 0].load(); }

namespace {
LONG gMouseTracked = 0;
}  // namespace

// Qt merges pointer and pen moves that come faster than the loop takes them; a stroke wants
// every one of them.
void TrackMouseQk(LONG on) {
  gMouseTracked = on ? 1 : 0;
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, !on);
  QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, !on);
}

LONG QkMouseTrackedQk() { return gMouseTracked; }

void DrainWindowEventsQk() {
  if (QCoreApplication::instance() && !QkDrivenQk()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ServeWindowEventsQk(LONG ms) {
  if (QkDrivenQk()) return;
  if (!QkOnRealDisplayQk()) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (ms <= 0) {
    DrainWindowEventsQk();
    return;
  }
  QEventLoop wait;
  QTimer::singleShot((int)ms, &wait, &QEventLoop::quit);
  wait.exec(QEventLoop::ExcludeUserInputEvents);
}

bool QkOnRealDisplayQk() {
  if (QkDrivenQk() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void QkShowOnScreenQk(QWidget* window) {
  if (!window) return;
  window->show();
  if (!QkOnRealDisplayQk()) return;
  // Under a window manager a window reaches the screen a moment after show(): it is framed,
  // mapped and exposed first. Waiting for that here means a window shown just before long
  // work (the splash, the menu bar during start-up) is painted, never left blank.
  QWindow* handle = window->windowHandle();
  DebugTraceQk("window shown: \"%s\" %lu", window->windowTitle().toUtf8().constData(), (unsigned long)window->winId());
  QElapsedTimer waited;
  waited.start();
  while (handle && !handle->isExposed() && waited.elapsed() < 2000) {
    QTimer::singleShot(10, handle, [] {});
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  if (handle && handle->isExposed()) {
    window->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void QkServeWindowEventsQk(bool force) {
  // Inside an event loop the loop serves the window system itself.
  if (gState.loopDepth > 0 || !QkOnRealDisplayQk()) return;
  static std::chrono::steady_clock::time_point last;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last < std::chrono::milliseconds(15)) return;
  last = now;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int QkExecDialogQk(QDialog* dialog) {
  if (!dialog) return QDialog::Rejected;
  // A quit signal that came before the dialog could open cancels it at once.
  if (gQuitSignal.load()) return QDialog::Rejected;
  QkEnvironment& env = gState.env;
  gOpenDialogs.emplace_back(dialog);
  ++env.modalDepth;
  ++gState.loopDepth;
  // It comes up in front with the keyboard, over whatever window of ours asked for it.
  QTimer::singleShot(0, dialog, [dialog] {
    DebugTraceQk("dialog shown: \"%s\"", dialog->windowTitle().toUtf8().constData());
    dialog->raise();
    dialog->activateWindow();
  });
  const int result = dialog->exec();
  --gState.loopDepth;
  --env.modalDepth;
  gOpenDialogs.erase(std::remove_if(gOpenDialogs.begin(), gOpenDialogs.end(),
                                    [dialog](const QPointer<QDialog>& d) { return d.isNull() || d.data() == dialog; }),
                     gOpenDialogs.end());
  return result;
}

void CleanUpWindowsQk() { QkCloseAllPalettesQk(); }

namespace {
bool gEndProcessWithCleanUp = false;

// The sanitizer's leak check, now rather than at exit: it takes a while over a program this
// size, and the process is to end as soon as its last window goes.
void CheckLeaksNow() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  __lsan_do_leak_check();
#endif
#endif
}
}  // namespace

void QkEndProcessWithCleanUpQk() { gEndProcessWithCleanUp = true; }

void CleanUpQk() {
  if (!gState.initialised) return;
  QkCloseAllPalettesQk();
  // The main window (and its menu bar) go with the process when it ends with this run.
  if (!gEndProcessWithCleanUp) QkFreeMenusQk();
  while (!gState.jobs.empty()) RemoveJobQk(gState.jobs.back());
  QkCloseAllClipsQk();
  QkBusShutdownQk();
  QkUnlinkSharedBitmapsQk();
  while (gState.busyDepth > 0) NotBusyQk();
  QkShutdownPoolQk();
  QkEnvironment& env = gState.env;
  FreeFileSpecQk(env.programFolder);
  FreeFileSpecQk(env.userFolder);
  FreeFileSpecQk(env.scratchFolder);
  FreeFileSpecQk(env.preferencesFile);
  free(const_cast<char*>(env.commandLineFile));
  QkResetStringsQk();
  QkResetPaletteStateQk();
  QkResetBaseStateQk();
  QkResetTabletQk();
  if (gMouseTracked) TrackMouseQk(0);
  ResetStateKeepingDriving();
  gQuitSignal.store(0);
  if (gEndProcessWithCleanUp) CheckLeaksNow();
}

// ---------------------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------------------

QkJob* AddJobQk(QkJobStep step, const TagItem*) {
  if (!step) return nullptr;
  auto* job = new (std::nothrow) QkJob{};
  if (!job) return nullptr;
  job->priv = new (std::nothrow) QkJobPriv{};
  if (!job->priv) {
    delete job;
    return nullptr;
  }
  JobPriv(job)->step = step;
  gState.jobs.push_back(job);
  return job;
}

void StartJobQk(QkJob* job, const TagItem*) {
  if (!job) return;
  QkJobPriv* p = JobPriv(job);
  if (p->started) return;
  p->started = true;
  p->abortPending = false;
  RunJobStep(job, QK_JOB_START);
}

void AbortJobQk(QkJob* job) {
  if (!job) return;
  QkJobPriv* p = JobPriv(job);
  if (p->inStep) {
    p->abortPending = true;
    return;
  }
  EndJob(job);
}

void RemoveJobQk(QkJob* job) {
  if (!job) return;
  QkJobPriv* p = JobPriv(job);
  if (p->inStep) {
    p->removePending = true;
    return;
  }
  EndJob(job);
  FreeJob(job);
}

int JobRunningQk(QkJob* job) { return job && JobPriv(job)->started ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// Busy cursor, display
// ---------------------------------------------------------------------------------------

namespace {
ULONG gBeeps = 0;
}  // namespace

void BeepQk() {
  ++gBeeps;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

ULONG QkBeepCountQk() { return gBeeps; }

void BusyQk() {
  if (gState.busyDepth++ == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void NotBusyQk() {
  if (gState.busyDepth <= 0) return;
  if (--gState.busyDepth == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::restoreOverrideCursor();
}

LONG BusyDepthQk() { return gState.busyDepth; }

int GetDisplayFormatQk(LONG* width, LONG* height, const TagItem*) {
  LONG w = 1280, h = 1024;
  if (gState.displayPinned) {
    w = gState.pinnedWidth;
    h = gState.pinnedHeight;
  } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      w = s->geometry().width();
      h = s->geometry().height();
    }
  }
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int GetDocumentAreaQk(LONG* width, LONG* height) {
  if (QMdiArea* area = QkWorkspaceQk()) {
    const QSize size = area->viewport()->size();
    if (width) *width = size.width();
    if (height) *height = size.height();
    return 1;
  }
  return GetDisplayFormatQk(width, height, nullptr);
}

// ---------------------------------------------------------------------------------------
// Driving
// ---------------------------------------------------------------------------------------

void QkPostEventQk(const QkEvent* event) {
  if (event) gState.queue.push_back(*event);
}

LONG QkRunPendingQk(LONG max) {
  LONG n = 0;
  while (n < max) {
    TakeQuitSignal();
    if (gState.exitRequested) break;
    if (!gState.queue.empty()) {
      QkEvent e = gState.queue.front();
      gState.queue.pop_front();
      QkDeliverEventQk(&e);
    } else if (!StepJobs()) {
      break;
    }
    ++n;
  }
  return n;
}

LONG QkStepJobsQk() { return StepJobs() ? 1 : 0; }

void QkIdleQk(LONG n) {
  for (LONG i = 0; i < n; ++i) {
    TakeQuitSignal();
    DeliverIdle();
  }
}

void QkSetDriverQk(QkDriver driver, void* user) {
  gState.driver = driver;
  gState.driverUser = user;
}

int QkQuitRequestedQk() {
  if (gState.exitRequested) return 1;
  for (const QkEvent& e : gState.queue)
    if (e.type == QK_EV_INTERNAL_QUIT) return 1;
  return 0;
}

int QkRunUntilQk(int (*done)(void* user), LONG timeoutMs, void* user) {
  QElapsedTimer waited;
  waited.start();
  ++gState.loopDepth;
  QkBusLoopStartedQk();
  bool met = false;
  for (;;) {
    if (done && done(user)) {
      met = true;
      break;
    }
    if (waited.elapsed() >= timeoutMs) break;
    QkLoopOnceQk(true);
  }
  --gState.loopDepth;
  return met ? 1 : 0;
}

void QkSetInputPendingQk(int state) { gState.inputPending = state < 0 ? -1 : (state ? 1 : 0); }

void QkSetDisplayQk(LONG width, LONG height) {
  gState.displayPinned = width > 0 && height > 0;
  gState.pinnedWidth = width;
  gState.pinnedHeight = height;
  if (gState.initialised && gState.displayPinned) {
    gState.env.hasDisplay = 1;
    gState.env.displayWidth = width;
    gState.env.displayHeight = height;
  }
}
