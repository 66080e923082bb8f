// The library on a real desktop: an X server with a window manager (openbox), real input
// sent from outside with xdotool, as a user's would reach the windows. Run by
// tests/support/with_desktop.sh (VELMO_DESKTOP is set there); elsewhere they are skipped.
//
// Nothing here sleeps to let things happen: a script of steps runs from a timer inside
// whatever event loop is running (the library's, a modal dialog's, Qt's own dialogs'), each
// step waiting for its condition with a deadline.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

bool OnDesktop() { return getenv("VELMO_DESKTOP") != nullptr; }
// What only a window manager does (closing on Alt+F4, frames, allowed actions).
bool WithWindowManager() {
  const char* d = getenv("VELMO_DESKTOP");
  return d && strcmp(d, "openbox") == 0;
}
#define NEEDS_WINDOW_MANAGER() \
  if (!WithWindowManager()) GTEST_SKIP() << "needs the window manager"

std::string Sh(const std::string& cmd) { return velmotest::Shell(cmd); }

// Real input through the X server (XTest), as the keyboard and mouse give it.
void XDo(const std::string& args) { Sh("timeout 10 xdotool " + args + " 2>&1"); }

std::string Hex(ULONG id) { return std::to_string(id); }

// A script of steps run from a timer: each step waits (polled) for its condition, then acts.
// A step that never comes true before the deadline fails the test and runs the rescue, so a
// fault ends as a failure, never as a hang.
class Script {
 public:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  Script(std::vector<Step> steps, std::function<void()> rescue, int deadlineMs = 8000)
      : steps_(std::move(steps)), rescue_(std::move(rescue)), deadline_(deadlineMs) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(15);
  }
  bool done() const { return next_ >= steps_.size(); }
  bool failed() const { return failed_; }

 private:
  void Tick() {
    if (done() || failed_) return;
    Step& s = steps_[next_];
    if (s.ready && !s.ready()) {
      if (clock_.elapsed() > deadline_) {
        failed_ = true;
        ADD_FAILURE() << "timed out waiting: " << s.what;
        timer_.stop();
        if (rescue_) rescue_();
      }
      return;
    }
    ++next_;
    clock_.restart();
    if (s.act) s.act();
  }
  std::vector<Step> steps_;
  std::function<void()> rescue_;
  int deadline_;
  size_t next_ = 0;
  bool failed_ = false;
  QElapsedTimer clock_;
  QTimer timer_;
};

bool ActiveIs(QWidget* w) { return w && QApplication::activeWindow() == w; }

struct Seen {
  UWORD type;
  LONG code;
  double number;
};
std::vector<Seen> gSeen;

intptr_t Recorder(QkEvent* e) {
  if (e->type == QK_EV_GADGET || e->type == QK_EV_KEY_COMMAND || e->type == QK_EV_CLOSED || e->type == QK_EV_CLOSE_REQUEST)
    gSeen.push_back({e->type, e->code, e->number});
  return 0;
}

// A dialog that answers OK and Cancel itself, as the program's dialogs do.
intptr_t OkCancelDialog(QkEvent* e) {
  Recorder(e);
  if (e->type == QK_EV_KEY_COMMAND && (e->code == QK_CMD_OKAY || e->code == QK_CMD_CANCEL)) {
    GetEnvironmentQk()->modalResult = e->code == QK_CMD_OKAY ? 1 : 0;
    ClosePaletteQk(e->window);
  }
  return 0;
}

bool Saw(UWORD type, LONG code) {
  for (const Seen& s : gSeen)
    if (s.type == type && s.code == code) return true;
  return false;
}

intptr_t MainCallback(QkEvent*) { return 0; }

// The "Requesters" keyboard group, bound by the shipped keymap: Return is Okay, Escape Cancel.
const QkCommandPair kRequesters[] = {{11001, QK_CMD_OKAY}, {11002, QK_CMD_CANCEL}, {0, 0}};
QkKeyGroup gRequesters = {nullptr, 0, 11000, 0, kRequesters, 0};
const ULONG kIds[] = {11000, 11001, 11002};
const LONG kOffsets[] = {0, 11, 16};
const char kText[] = "Requesters\0Okay\0Cancel";
const QkStringTable kStrings = {3, kIds, kOffsets, kText};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    gSeen.clear();
    const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(&gRequesters)}, {QK_TAG_STRING_TABLE, QkTagValue(&kStrings)}, {TAG_DONE, 0}};
    env = InitQk(MainCallback, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }
  void TearDown() override {
    if (!OnDesktop()) return;
    QkSetPaletteWatchQk(nullptr, nullptr);
    CleanUpQk();
  }
  // A small palette with OK and a pop-up, built and ended (not shown).
  QkPalette* Build(LONG id, const char* title, QkEventCallback callback, bool keys) {
    InitPaletteQk();
    InitGroupQk();
    const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue("One,Two,Three")}, {TAG_DONE, 0}};
    AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_POPUP, 3, "Pick", popup);
    AddGadgetQk(2, QK_POS_BELOW, 1, QK_GK_BUTTON, 3, "OK", nullptr);
    EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
    const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                           {keys ? QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(&gRequesters)},
                           {TAG_DONE, 0}};
    return EndPaletteQk(id, title, end);
  }
  intptr_t ShowModal() {
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
    return DisplayPaletteQk(show);
  }
  velmotest::TempHome home;
  QkEnvironment* env = nullptr;
};

// The palette shown last (the one a script acts on), found from inside the loop.
QkPalette* gShown = nullptr;
void NoteShown(void*, QkPalette* p, int event) {
  if (event == QK_EV_SHOWN) gShown = p;
}

QWidget* ShownWidget() { return gShown && PaletteOpenQk(gShown) ? QkPaletteWidgetQk(gShown) : nullptr; }

void RescueModal() {
  if (gShown && PaletteOpenQk(gShown)) ClosePaletteQk(gShown);
}

// The last step of a script on a modal dialog: it must end, or the rescue ends it.
Script::Step DialogEnds() {
  return {"the dialog ended", [] { return !PaletteOpenQk(gShown); }, nullptr};
}
// The same for Qt's own dialogs (requesters, message boxes).
Script::Step BoxEnds() {
  return {"the box ended", [] { return QApplication::activeModalWidget() == nullptr; }, nullptr};
}
void RescueBox() {
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  RescueModal();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Closing windows

TEST_F(Desktop, AltF4OnADialogIsCancelAndOnAPaletteClosesIt) {
  NEEDS_WINDOW_MANAGER();
  QkSetPaletteWatchQk(NoteShown, nullptr);
  // A dialog that answers Cancel itself, and one that answers nothing (as the About
  // window): both end as Cancel.
  for (QkEventCallback callback : {OkCancelDialog, Recorder}) {
    gSeen.clear();
    Build(70, "Close Me", callback, true);
    Script script({{"the dialog is the active window", [] { return ActiveIs(ShownWidget()); },
                    [] { XDo("key alt+F4"); }},
                   DialogEnds()},
                  RescueModal);
    env->modalResult = 7;
    EXPECT_EQ(ShowModal(), 0) << "closing the window is Cancel";
    EXPECT_FALSE(script.failed());
    EXPECT_TRUE(Saw(QK_EV_CLOSE_REQUEST, 0)) << "the callback heard the close box first";
    EXPECT_TRUE(Saw(QK_EV_KEY_COMMAND, QK_CMD_CANCEL)) << "then the Cancel every dialog answers";
  }
  // A floating palette closes, as its menu item would close it.
  gSeen.clear();
  QkPalette* p = Build(71, "Palette", Recorder, false);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  ASSERT_TRUE(PaletteOpenQk(p));
  QWidget* w = QkPaletteWidgetQk(p);
  Script script({{"the palette is active", [w] { return ActiveIs(w); }, [] { XDo("key alt+F4"); }}}, nullptr);
  EXPECT_EQ(QkRunUntilQk([](void*) { return FindPaletteQk(71) ? 0 : 1; }, 10000, nullptr), 1);
  EXPECT_TRUE(Saw(QK_EV_CLOSED, 0)) << "its callback was told it closed";
}

TEST_F(Desktop, EscapeCancelsADialogThatAnswersNoKeys) {
  QkSetPaletteWatchQk(NoteShown, nullptr);
  Build(72, "No Keys", Recorder, false);
  Script script({{"the dialog is the active window", [] { return ActiveIs(ShownWidget()); }, [] { XDo("key Escape"); }},
                 DialogEnds()},
                RescueModal);
  env->modalResult = 7;
  EXPECT_EQ(ShowModal(), 0);
  EXPECT_FALSE(script.failed());
  EXPECT_TRUE(Saw(QK_EV_KEY_COMMAND, QK_CMD_CANCEL));
}

namespace {

// What the window manager lets the window do, and what the window asked for: Motif
// functions resize, move and close (0x26) have no minimise (0x8) or maximise (0x10), and
// every window manager that honours them shows no such buttons.
void ExpectFixedWindow(QkPalette* p, bool fixed) {
  const std::string id = Hex(QkPaletteWindowIdQk(p));
  const std::string actions = Sh("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_EQ(actions.find("MAXIMIZE") == std::string::npos, fixed) << actions;
  const std::string motif = Sh("xprop -id " + id + " _MOTIF_WM_HINTS");
  EXPECT_EQ(motif.find("= 0x3, 0x26,") != std::string::npos, fixed) << motif;
}

}  // namespace

TEST_F(Desktop, FixedSizeWindowsOfferNeitherMinimiseNorMaximise) {
  NEEDS_WINDOW_MANAGER();
  // A modal dialog, looked at while it is up.
  Build(76, "Dialog", Recorder, false);
  QkSetPaletteWatchQk(
      [](void*, QkPalette* shown, int event) {
        if (event != QK_EV_SHOWN) return;
        ExpectFixedWindow(shown, true);
        ClosePaletteQk(shown);
      },
      nullptr);
  ShowModal();
  QkSetPaletteWatchQk(nullptr, nullptr);
  // A floating palette keeps only its close box too; a document window is the user's to
  // resize, maximise and minimise.
  for (LONG kind : {QK_WIN_FLOATING, QK_WIN_DOCUMENT}) {
    SCOPED_TRACE(kind);
    QkPalette* p = Build(77, "Window", Recorder, false);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, (uintptr_t)kind}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
    ExpectFixedWindow(p, kind != QK_WIN_DOCUMENT);
    ClosePaletteQk(p);
  }
}

TEST_F(Desktop, ClosingTheMenuBarWindowIsAQuitRequest) {
  NEEDS_WINDOW_MANAGER();
  AddMenuQk(1, "&File", nullptr);
  AddMenuItemQk(1, 100, "E&xit", 13, nullptr);
  MakeMenuBarQk();
  const ULONG id = QkMenuBarWindowIdQk();
  ASSERT_NE(id, 0u);
  QWidget* bar = QkMenuBarWindowQk();
  Script script({{"the menu bar is the active window", [bar] { return ActiveIs(bar); }, [] { XDo("key alt+F4"); }}}, nullptr);
  EXPECT_EQ(QkRunUntilQk([](void*) { return QkQuitRequestedQk(); }, 10000, nullptr), 1) << "closing it asks to quit";
  EXPECT_TRUE(bar->isVisible()) << "the window stays until the quit goes through";
}

// ---------------------------------------------------------------------------------------
// Keys

TEST_F(Desktop, ReturnInAnOpenDropDownPicksTheItemAndPressesNothingElse) {
  QkSetPaletteWatchQk(NoteShown, nullptr);
  Build(73, "Drop-Down", OkCancelDialog, true);
  auto popupOpen = [] { return QApplication::activePopupWidget() != nullptr; };
  auto comboAt = [] {
    QWidget* combo = QkGadgetWidgetQk(FindItemQk(1));
    const QPoint c = combo->mapTo(combo->window(), QPoint(combo->width() / 2, combo->height() / 2));
    return std::to_string(c.x()) + " " + std::to_string(c.y());
  };
  std::string at;
  bool stillOpen = false;
  Script script(
      {{"the dialog is the active window",
        [&] {
          if (!ActiveIs(ShownWidget())) return false;
          SetCurrentPaletteObjQk(gShown);
          at = comboAt();
          return true;
        },
        [&] { XDo("mousemove --window " + Hex(QkPaletteWindowIdQk(gShown)) + " " + at + " click 1"); }},
       {"the list is open", popupOpen, [] { XDo("key Down Return"); }},
       {"the list closed on the picked item", [&] { return !popupOpen() && Saw(QK_EV_GADGET, 1); },
        [&] {
          stillOpen = PaletteOpenQk(gShown);
          XDo("key Return");  // now Return is the dialog's Okay
        }},
       DialogEnds()},
      RescueModal);
  EXPECT_EQ(ShowModal(), 1);
  EXPECT_FALSE(script.failed());
  EXPECT_TRUE(stillOpen) << "picking from the list did not press OK";
  ASSERT_FALSE(gSeen.empty());
  for (const Seen& s : gSeen)
    if (s.type == QK_EV_GADGET && s.code == 1) { EXPECT_EQ(s.number, 2.0) << "Down and Return picked the second item"; }
  int okays = 0;
  for (const Seen& s : gSeen) okays += s.type == QK_EV_KEY_COMMAND && s.code == QK_CMD_OKAY;
  EXPECT_EQ(okays, 1) << "only the second Return was Okay";
}

// Message boxes answer Return and Escape themselves, also when they come up over a dialog
// whose keyboard group binds both keys.
TEST_F(Desktop, ReturnAndEscapeAnswerMessageBoxes) {
  struct Case {
    const char* key;
    bool question;
    int answer;
  };
  for (Case c : {Case{"Return", false, 0}, Case{"Escape", false, 0}, Case{"Return", true, 1}, Case{"Escape", true, 0}}) {
    SCOPED_TRACE(std::string(c.key) + (c.question ? " question" : " message"));
    gSeen.clear();
    auto boxUp = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr &&
                             QApplication::activeWindow() == QApplication::activeModalWidget(); };
    Script script({{"the message box is the active window", boxUp, [c] { XDo(std::string("key ") + c.key); }}, BoxEnds()},
                  RescueBox);
    int answer = 0;
    if (c.question) answer = AskUserQk("Replace the file?");
    else UserMessageQk("Something happened.");
    EXPECT_FALSE(script.failed());
    EXPECT_EQ(answer, c.answer);
  }
  // A box that a click in a dialog brings up comes to the front with the keyboard, above its
  // dialog, and takes Return there.
  QkSetPaletteWatchQk(NoteShown, nullptr);
  gSeen.clear();
  static bool told = false;
  told = false;
  Build(78, "Click Here", [](QkEvent* e) -> intptr_t {
    if (e->type == QK_EV_GADGET && e->code == 2) {
      UserMessageQk("You clicked.");
      told = true;
    }
    return OkCancelDialog(e);
  }, true);
  std::string button;
  Script clicked({{"the dialog is the active window",
                   [&] {
                     if (!ActiveIs(ShownWidget())) return false;
                     QWidget* b = QkGadgetWidgetQk(FindItemQk(2));
                     const QPoint c = b->mapTo(b->window(), QPoint(b->width() / 2, b->height() / 2));
                     button = std::to_string(c.x()) + " " + std::to_string(c.y());
                     return true;
                   },
                   [&] { XDo("mousemove --window " + Hex(QkPaletteWindowIdQk(gShown)) + " " + button + " click 1"); }},
                  {"the box is the active window", [] { return qobject_cast<QMessageBox*>(QApplication::activeWindow()) != nullptr; },
                   [] { XDo("key Return"); }},
                  {"the box was answered", [] { return told; }, [] { XDo("key Escape"); }},
                  DialogEnds()},
                 RescueBox);
  EXPECT_EQ(ShowModal(), 0);
  EXPECT_FALSE(clicked.failed());
  EXPECT_FALSE(Saw(QK_EV_KEY_COMMAND, QK_CMD_OKAY));
  // Over a modal dialog with the Requesters keys: the box takes Return, the dialog stays.
  QkSetPaletteWatchQk(NoteShown, nullptr);
  gSeen.clear();
  Build(74, "Under A Box", OkCancelDialog, true);
  bool boxClosed = false, dialogOpenAfter = false;
  Script script({{"the dialog is the active window", [] { return ActiveIs(ShownWidget()); },
                  [&] {
                    Script inner({{"the box is active", [] { return qobject_cast<QMessageBox*>(QApplication::activeWindow()) != nullptr; },
                                   [] { XDo("key Return"); }},
                                  {"the box ended", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr; }, nullptr}},
                                 [] {
                                   if (QWidget* box = QApplication::activeModalWidget()) box->close();
                                 });
                    UserMessageQk("A message over a dialog.");
                    boxClosed = !inner.failed();
                    dialogOpenAfter = PaletteOpenQk(gShown);
                  }},
                 {"the dialog is active again", [] { return ActiveIs(ShownWidget()); }, [] { XDo("key Escape"); }},
                 DialogEnds()},
                RescueModal);
  EXPECT_EQ(ShowModal(), 0);
  EXPECT_FALSE(script.failed());
  EXPECT_TRUE(boxClosed);
  EXPECT_TRUE(dialogOpenAfter) << "the Return went to the box, not to the dialog's Okay";
  EXPECT_FALSE(Saw(QK_EV_KEY_COMMAND, QK_CMD_OKAY));
}

// ---------------------------------------------------------------------------------------
// Quit signals

TEST_F(Desktop, AQuitSignalCancelsRequestersMessageBoxesAndDialogsAndGoesOnQuitting) {
  struct Case {
    const char* what;
    int signal;
  };
  for (Case c : {Case{"file requester", SIGTERM}, Case{"message box", SIGINT}, Case{"question", SIGHUP}, Case{"dialog", SIGTERM}}) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    const int sig = c.signal;
    QkSetPaletteWatchQk(NoteShown, nullptr);
    gShown = nullptr;
    auto up = [what] {
      if (what == "dialog") return ActiveIs(ShownWidget());
      QWidget* modal = QApplication::activeModalWidget();
      return modal && modal->isVisible() && modal->windowHandle() && modal->windowHandle()->isExposed();
    };
    Script script({{"the " + what + " is up", up, [sig] { raise(sig); }},
                   what == "dialog" ? DialogEnds() : BoxEnds()},
                  RescueBox);
    if (what == "file requester") {
      const TagItem tags[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {TAG_DONE, 0}};
      EXPECT_EQ(AskFileNameQk(tags), nullptr) << "cancelled";
    } else if (what == "message box") {
      UserMessageQk("Still here?");
    } else if (what == "question") {
      EXPECT_EQ(AskUserQk("Overwrite?"), 0) << "a cancelled question is No";
    } else {
      Build(75, "Dialog", OkCancelDialog, true);
      env->modalResult = 7;
      EXPECT_EQ(ShowModal(), 0);
    }
    EXPECT_FALSE(script.failed());
    EXPECT_EQ(QkRunUntilQk([](void*) { return QkQuitRequestedQk(); }, 5000, nullptr), 1) << "the quit goes on";
    // The next case starts from a library that has no quit pending.
    QkSetPaletteWatchQk(nullptr, nullptr);
    CleanUpQk();
    const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(&gRequesters)}, {QK_TAG_STRING_TABLE, QkTagValue(&kStrings)}, {TAG_DONE, 0}};
    env = InitQk(MainCallback, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(env, nullptr);
  }
}

// ---------------------------------------------------------------------------------------
// Where windows stand

namespace {

struct XPlace {
  int x = 0, y = 0;       // the window's inside on the screen
  int left = 0, top = 0;  // the window manager's frame
};

XPlace PlaceOf(ULONG id) {
  XPlace p;
  std::istringstream info(Sh("xwininfo -id " + Hex(id)));
  std::string line;
  while (std::getline(info, line)) {
    if (line.find("Absolute upper-left X:") != std::string::npos) p.x = std::stoi(line.substr(line.find(':') + 1));
    if (line.find("Absolute upper-left Y:") != std::string::npos) p.y = std::stoi(line.substr(line.find(':') + 1));
  }
  const std::string extents = Sh("xprop -id " + Hex(id) + " _NET_FRAME_EXTENTS");
  int l = 0, r = 0, t = 0, b = 0;
  if (sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &l, &r, &t, &b) == 4) {
    p.left = l;
    p.top = t;
  }
  return p;
}

QkPalette* ShowKept(LONG id, ULONG style, LONG w, LONG h) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem g[] = {{QK_TAG_WIDTH, (uintptr_t)w}, {QK_TAG_HEIGHT, (uintptr_t)h}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, g);
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* p = EndPaletteQk(id, style ? nullptr : "Kept", nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR}, {QK_TAG_WINDOW_STYLE, style}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  return p;
}

}  // namespace

TEST_F(Desktop, WindowsAreKeptWhereTheWindowManagerPutThemAndReopenThere) {
  LONG sw = 0, sh = 0;
  GetDisplayFormatQk(&sw, &sh, nullptr);
  // A frameless window (the splash) and a framed one, a few times over: what the window
  // manager does meanwhile comes at its own pace.
  for (ULONG style : {(ULONG)QK_STYLE_BORDERLESS, (ULONG)0, (ULONG)QK_STYLE_BORDERLESS, (ULONG)QK_STYLE_BORDERLESS}) {
    SCOPED_TRACE(style);
    const LONG id = style ? 39 : 60;
    QkResetWindowPositionsQk();
    QkPalette* p = ShowKept(id, style, 400, 250);
    // The window stays up a while with the program running, as the splash does during
    // start-up: the window manager's messages about it come and are served.
    QkRunUntilQk([](void*) { return 0; }, 300, nullptr);
    const XPlace first = PlaceOf(QkPaletteWindowIdQk(p));
    // Nothing was saved: the splash centred on the screen; a palette (no main window here)
    // beside the screen's right edge, at its top. (A framed window keeps its gadget off its
    // edges: it is that much larger.)
    if (style) {
      EXPECT_NEAR(first.x - first.left + (p->width + 2 * first.left) / 2, sw / 2, 2);
      EXPECT_NEAR(first.y - first.top, (sh - p->height) / 2, first.top + 2);
    } else {
      EXPECT_NEAR(first.x + p->width + first.left, sw, 12);
      EXPECT_NEAR(first.y - first.top, 0, 12);
    }
    ClosePaletteQk(p);
    LONG x = -1, y = -1;
    ASSERT_EQ(QkSavedWindowPositionQk(id, &x, &y, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, first.x - first.left) << "the frame's corner, where the window manager put it";
    EXPECT_EQ(y, first.y - first.top);
    p = ShowKept(id, style, 400, 250);
    QkRunUntilQk([](void*) { return 0; }, 300, nullptr);
    const XPlace again = PlaceOf(QkPaletteWindowIdQk(p));
    EXPECT_EQ(again.x, first.x) << "reopened where it stood";
    EXPECT_EQ(again.y, first.y);
    ClosePaletteQk(p);
  }
  // Moved where the user wants it (the window manager moves it): kept there.
  for (ULONG style : {(ULONG)QK_STYLE_BORDERLESS, (ULONG)0}) {
    SCOPED_TRACE(style);
    const LONG id = style ? 39 : 60;
    QkPalette* p = ShowKept(id, style, 400, 250);
    const ULONG window = QkPaletteWindowIdQk(p);
    XDo("windowmove " + Hex(window) + " 123 77");
    struct Moved {
      ULONG window;
    } moved{window};
    EXPECT_EQ(QkRunUntilQk(
                  [](void* m) {
                    const XPlace at = PlaceOf(static_cast<Moved*>(m)->window);
                    return at.x - at.left == 123 && at.y - at.top == 77 ? 1 : 0;
                  },
                  5000, &moved),
              1);
    ClosePaletteQk(p);
    LONG x = -1, y = -1;
    ASSERT_EQ(QkSavedWindowPositionQk(id, &x, &y, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 77);
  }
  // A saved place off every screen is not used: the window comes up centred.
  QkFileInfo* f = CreateFileQk(env->preferencesFile, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'));
  ASSERT_NE(f, nullptr);
  FPutStringQk(f, "QkWindow61=5000 4000 400 250 1");
  ASSERT_EQ(CloseFileQk(f), 1);
  CleanUpQk();
  env = InitQk(MainCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
  ASSERT_NE(env, nullptr);
  QkPalette* p = ShowKept(61, QK_STYLE_BORDERLESS, 400, 250);
  const XPlace centred = PlaceOf(QkPaletteWindowIdQk(p));
  EXPECT_NEAR(centred.x, (sw - 400) / 2, 2);
  EXPECT_NEAR(centred.y, (sh - 250) / 2, 2);
  ClosePaletteQk(p);
}

// ---------------------------------------------------------------------------------------
// Painting while the program is busy

namespace {

intptr_t RedHook(QkHookMessage* m) {
  if (m->message == QK_MSG_DRAW || m->message == QK_MSG_REDRAW) {
    QkDrawInfo* d = DrawBeginQk(m->item);
    SetPenQk(d, QK_PEN_RGB | 0xC00000);
    FillRectQk(d, 0, 0, m->item->width, m->item->height);
    DrawEndQk(d);
  }
  return 1;
}

// What the X server shows at a point of the window: its own copy, not the program's.
QRgb ScreenPixel(QWidget* w, int x, int y) {
  return QGuiApplication::primaryScreen()->grabWindow(w->winId(), x, y, 1, 1).toImage().pixel(0, 0) & 0xFFFFFF;
}

// Damages the window from another client, as a window passing over it would: its pixels are
// painted black and the server sends it an expose for them.
void Damage(ULONG window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const uint32_t black[] = {0};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, black);
  const xcb_rectangle_t all = {0, 0, 400, 250};
  xcb_poly_fill_rectangle(c, window, gc, 1, &all);
  xcb_clear_area(c, 1, window, 0, 0, 0, 0);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has done it
  xcb_disconnect(c);
}

}  // namespace

TEST_F(Desktop, AWindowShownBeforeLongWorkIsPaintedAndStaysPainted) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    InitPaletteQk();
    InitGroupQk();
    const TagItem g[] = {{QK_TAG_WIDTH, 400}, {QK_TAG_HEIGHT, 250}, {QK_TAG_HOOK, QkTagValue(&RedHook)}, {TAG_DONE, 0}};
    AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, g);
    EndGroupQk(0, QK_POS_FIRST, 0, nullptr, nullptr);
    QkPalette* p = EndPaletteQk(39, nullptr, nullptr);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR}, {QK_TAG_WINDOW_STYLE, QK_STYLE_BORDERLESS}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
    QWidget* w = QkPaletteWidgetQk(p);
    // The work begins at once and serves no events: the window is on the screen already.
    EXPECT_EQ(ScreenPixel(w, 200, 125), 0xC00000u);
    // Something passes over it while the work runs; the work's next status line (a drawing
    // on the window) serves the exposes with it.
    Damage(QkPaletteWindowIdQk(p));
    QElapsedTimer work;
    work.start();
    while (ScreenPixel(w, 200, 200) != 0xC00000u && work.elapsed() < 3000) {
      ASSERT_EQ(SetCurrentPaletteObjQk(p), 1);
      QkDrawInfo* status = DrawBeginQk(FindItemQk(1));
      SetPenQk(status, QK_PEN_RGB | 0xC00000);
      FillRectQk(status, 20, 20, 10, 10);
      DrawEndQk(status);
    }
    EXPECT_EQ(ScreenPixel(w, 200, 200), 0xC00000u) << "repainted where it was uncovered";
    ClosePaletteQk(p);
  }
}

// ---------------------------------------------------------------------------------------
// File requesters

TEST_F(Desktop, OpenOffersProjectsAndFootageTogetherWithRoomForTheColumns) {
  const QkFileFilter projects = {"Velmo Project", "qzp", QK_FOURCC('Q', 'Z', 'P', 'j')};
  QkScanDesc scan{};
  InitFormatModulesQk(&scan);
  QStringList offered;
  int nameColumn = 0, dialogWidth = 0;
  Script script({{"the requester is up",
                  [] {
                    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                    return d && d->windowHandle() && d->windowHandle()->isExposed();
                  },
                  [&] {
                    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                    offered = d->nameFilters();
                    if (auto* details = d->findChild<QTreeView*>()) nameColumn = details->header()->sectionSize(0);
                    dialogWidth = d->width();
                    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
                      const QString folder = QString(dir) + "/" + getenv("VELMO_DESKTOP");
                      QDir().mkpath(folder);
                      QGuiApplication::primaryScreen()->grabWindow(d->winId()).save(folder + "/open-requester.png");
                    }
                    XDo("key Escape");
                  }},
                 BoxEnds()},
                RescueBox);
  const TagItem tags[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {QK_TAG_REQ_FILTER, QkTagValue(&projects)}, {QK_TAG_REQ_FOOTAGE, 1}, {TAG_DONE, 0}};
  EXPECT_EQ(AskFileNameQk(tags), nullptr) << "Escape cancels";
  EXPECT_FALSE(script.failed());
  ASSERT_EQ(offered.size(), 5);
  EXPECT_TRUE(offered[0].startsWith("Projects and Footage (*.qzp")) << offered[0].toStdString();
  for (const char* ext : {"*.mov", "*.mp4", "*.png", "*.exr", "*.MOV"}) EXPECT_TRUE(offered[0].contains(ext)) << ext;
  EXPECT_TRUE(offered[1].startsWith("Velmo Project (*.qzp")) << offered[1].toStdString();
  EXPECT_TRUE(offered[2].startsWith("Movies (")) << offered[2].toStdString();
  EXPECT_TRUE(offered[3].startsWith("Image Sequences (")) << offered[3].toStdString();
  EXPECT_EQ(offered[4], "All Files (*)");
  EXPECT_GE(dialogWidth, 800) << "room for names, sizes, kinds and dates";
  EXPECT_GE(nameColumn, dialogWidth * 2 / 5);
}

// ---------------------------------------------------------------------------------------
// Clicks after a dialog

namespace {

std::vector<int> gPresses;  // the ids of the custom gadgets that heard a press
intptr_t PressHook(QkHookMessage* m) {
  if (m->message == QK_MSG_PRESS) gPresses.push_back((int)m->item->id);
  return 1;
}

// Runs the library's loop, real input included, until the condition holds or the
// milliseconds have passed.
bool Within(std::function<bool()> condition, LONG ms) {
  return QkRunUntilQk([](void* c) { return (*static_cast<std::function<bool()>*>(c))() ? 1 : 0; }, ms, &condition) == 1;
}

// A dialog that ends when its OK button is clicked.
intptr_t OkButtonDialog(QkEvent* e) {
  if (e->type == QK_EV_GADGET && e->code == 2) {
    GetEnvironmentQk()->modalResult = 1;
    ClosePaletteQk(e->window);
  }
  return OkCancelDialog(e);
}

// The program's state behind the tool palette's check box, and what opens a dialog from it.
bool gOn = false;
std::function<void()> gOpenFromPalette;
QkPalette* gTools = nullptr;

// The palettes show the program's state again whenever a document window becomes the
// active one, as the program's palettes do.
void ShowState() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(gTools)) SetGadgetStateQk(6, gOn ? 1.0 : 0.0);
  SetCurrentPaletteObjQk(saved);
}
intptr_t DocumentCallback(QkEvent* e) {
  if (e->type == QK_EV_ACTIVATED) ShowState();
  return 0;
}
intptr_t ToolsCallback(QkEvent* e) {
  if (e->type == QK_EV_GADGET && e->code == 6) gOn = e->item->value != 0.0;
  if (e->type == QK_EV_GADGET && e->code == 7 && gOpenFromPalette) gOpenFromPalette();
  return Recorder(e);
}

}  // namespace

// The first click on a palette after a dialog closed is the palette's: the gadget hears it
// and the program gets the gadget's new state, also when the window manager gives the
// keyboard back to the main window (whose document window then becomes the active one and
// the palettes show the program's state again) just before the click is handled.
TEST_F(Desktop, TheFirstClickOnAPaletteAfterADialogReachesItsGadget) {
  // The main window with a document window in its workspace; palettes and dialogs are the
  // main window's.
  AddMenuQk(1, "&File", nullptr);
  AddMenuItemQk(1, 100, "E&xit", 13, nullptr);
  MakeMenuBarQk();
  InitPaletteQk();
  InitGroupQk();
  const TagItem picture[] = {{QK_TAG_WIDTH, 200}, {QK_TAG_HEIGHT, 150}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, picture);
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem docEnd[] = {{QK_TAG_CALLBACK, QkTagValue(&DocumentCallback)}, {TAG_DONE, 0}};
  QkPalette* doc = EndPaletteQk(80, "Document", docEnd);
  const TagItem document[] = {{QK_TAG_WINDOW_KIND, QK_WIN_DOCUMENT}, {TAG_DONE, 0}};
  DisplayPaletteQk(document);
  ActivatePaletteQk(doc, 1);
  // A tool palette: a custom gadget (as the program's grids and wells), a check box, and a
  // button that opens the dialog.
  InitPaletteQk();
  InitGroupQk();
  const TagItem area[] = {{QK_TAG_WIDTH, 120}, {QK_TAG_HEIGHT, 60}, {QK_TAG_HOOK, QkTagValue(&PressHook)}, {TAG_DONE, 0}};
  AddGadgetQk(5, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, area);
  AddGadgetQk(6, QK_POS_BELOW, 5, QK_GK_CHECKBOX, 3, "Keep", nullptr);
  AddGadgetQk(7, QK_POS_BELOW, 6, QK_GK_BUTTON, 3, "Open", nullptr);
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ToolsCallback)}, {TAG_DONE, 0}};
  gTools = EndPaletteQk(81, "Tools", end);
  const TagItem floating[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(floating);
  ASSERT_TRUE(PaletteOpenQk(gTools));
  QkSetPaletteWatchQk(NoteShown, nullptr);
  gOn = false;
  auto click = [](LONG id) {
    SetCurrentPaletteObjQk(gTools);
    LONG x = 0, y = 0;
    ASSERT_EQ(QkGadgetScreenPointQk(FindItemQk(id), 8, 8, &x, &y), 1);
    XDo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  };

  struct Case {
    const char* dialog;  // what comes up and how it is answered
    bool fromPalette;    // a click on the palette opened it, else the program
    bool onCheckBox;     // the click after it: on the check box, else on the custom gadget
  };
  for (Case c : {Case{"OK clicked", true, true}, Case{"OK clicked", true, false}, Case{"OK clicked", false, true},
                 Case{"Return", true, true}, Case{"message box", true, true}, Case{"message box", false, true},
                 Case{"message box", true, false}}) {
    const std::string how = c.dialog;
    SCOPED_TRACE(how + (c.fromPalette ? " opened from the palette" : "") +
                 (c.onCheckBox ? ", then the check box" : ", then the custom gadget"));
    std::string ok;
    std::unique_ptr<Script> script;
    bool answered = false;
    if (how == "message box") {
      script = std::make_unique<Script>(
          std::vector<Script::Step>{{"the message box is the active window",
                                     [] {
                                       auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                                       return box && QApplication::activeWindow() == box;
                                     },
                                     [] { XDo("key Return"); }},
                                    BoxEnds()},
          RescueBox);
      gOpenFromPalette = [&] {
        UserMessageQk("Done.");
        answered = true;
      };
    } else {
      script = std::make_unique<Script>(
          std::vector<Script::Step>{{"the dialog is the active window",
                                     [&] {
                                       if (!ActiveIs(ShownWidget())) return false;
                                       SetCurrentPaletteObjQk(gShown);
                                       LONG x = 0, y = 0;
                                       QkGadgetScreenPointQk(FindItemQk(2), 8, 8, &x, &y);
                                       ok = std::to_string(x) + " " + std::to_string(y);
                                       return true;
                                     },
                                     [&] { XDo(how == "Return" ? std::string("key Return") : "mousemove " + ok + " click 1"); }},
                                    DialogEnds()},
          RescueModal);
      gOpenFromPalette = [&] {
        QkPalette* saved = GetCurrentPaletteQk();
        Build(82, "Dialog", OkButtonDialog, true);
        answered = ShowModal() == 1;
        SetCurrentPaletteObjQk(saved);
      };
    }
    if (c.fromPalette) {
      click(7);
      EXPECT_TRUE(Within([&] { return answered; }, 10000)) << "the dialog came up and was answered";
    } else {
      gOpenFromPalette();
    }
    gOpenFromPalette = nullptr;
    EXPECT_TRUE(answered);
    EXPECT_FALSE(script->failed());
    // One click on the palette, straight away, as a user picks the next tool.
    gPresses.clear();
    gSeen.clear();
    const bool before = gOn;
    click(c.onCheckBox ? 6 : 5);
    if (c.onCheckBox) {
      EXPECT_TRUE(Within([] { return Saw(QK_EV_GADGET, 6); }, 3000)) << "the check box was clicked";
      EXPECT_NE(gOn, before) << "the program has the check box's new state";
      // Whatever the window manager does next, the palette shows it.
      Within([] { return false; }, 300);
      SetCurrentPaletteObjQk(gTools);
      EXPECT_EQ(GetGadgetValueQk(6), gOn ? 1.0 : 0.0);
    } else {
      EXPECT_TRUE(Within([] { return !gPresses.empty(); }, 3000)) << "the gadget heard the press";
      EXPECT_EQ(gPresses, std::vector<int>({5}));
    }
  }
  ClosePaletteQk(gTools);
  gTools = nullptr;
}
