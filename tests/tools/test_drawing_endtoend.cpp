// The drawing tools from start to end, as a user works: the program started with a movie of
// pixel aspect 0.9 on its command line; each tool chosen by its key, its object made with the
// mouse, checked against the geometry the tool's rules give, undone and redone in one step;
// the project saved, the program quit and started again with it, every object and the frame
// and the selection the same. Headless through the driving API, and on a real desktop
// (tests/support/with_desktop.sh) with the X server's pointer and keys from xdotool, a
// picture of the window after each tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/prefs.h"
#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/paint_scene.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "tools/eraser.h"
#include "tools/polygon.h"
#include "tools/rectangle.h"
#include "tools/tools.h"
#include "view/docwindow.h"

namespace {

using paintscene::At;
using paintscene::Bytes;
using paintscene::Px;

using velmotest::Sh;

// Opaque test bars whose pixels are 0.9 as wide as high.
bool MakeMovie(const std::string& path) { return velmotest::MakeTestMovie(path, "9/10"); }

// Each tool's key in the user's keymap.
const char kKeys[] =
    "LineTool=N\nRectangleTool=R\nFilledRectangleTool=Shift+R\nEllipseTool=O\nFilledEllipseTool=Shift+O\n"
    "PolygonTool=P\nFilledPolygonTool=Shift+P\nFilledFreehandTool=Shift+L\nLassoTool=L\nMagicWandTool=W\n"
    "RectangleSelectTool=M\nEllipseSelectTool=Shift+M\nPolygonSelectTool=Y\nEraserTool=E\nPaintBucketTool=G\n";

QkBitmap* Frame() { return CurrentDocument->currentFrameBuffer->frame; }

// The selection mask's bytes (empty without one).
std::vector<UBYTE> MaskBytes() {
  const Document* d = CurrentDocument;
  if (!d->activeMask || !d->activeMask->mask) return {};
  const QkBitmap* m = d->activeMask->mask;
  std::vector<UBYTE> out;
  for (LONG y = 0; y < m->height; ++y) out.insert(out.end(), m->base + (size_t)y * m->rowBytes, m->base + (size_t)y * m->rowBytes + m->width);
  return out;
}

// Where two frames differ: the count and the box of the pixels.
std::string Differences(const std::vector<UBYTE>& a, const std::vector<UBYTE>& b) {
  if (a.size() != b.size()) return "sizes differ";
  LONG n = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (size_t i = 0; i < a.size(); i += 4)
    if (memcmp(&a[i], &b[i], 4) != 0) {
      const LONG x = (LONG)((i / 4) % 160), y = (LONG)((i / 4) / 160);
      ++n, x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  return std::to_string(n) + " pixels in " + std::to_string(x0) + "," + std::to_string(y0) + " .. " + std::to_string(x1) +
         "," + std::to_string(y1);
}

// What the input of a user does, headless or through the X server.
struct Input {
  virtual ~Input() = default;
  virtual void Choose(LONG tool, const char* key) = 0;
  virtual void Hold(ULONG keys) = 0;  // 0x400 Shift, 0x1000 Ctrl; 0 lets go
  virtual void Move(double x, double y) = 0;
  virtual void Press() = 0;
  virtual void Release() = 0;
  // A key the document window gets; done says it has acted.
  virtual void Key(const char* name, LONG code, std::function<bool()> done) = 0;

  void Drag(const std::vector<std::array<double, 2>>& points, ULONG keys = 0) {
    Move(points[0][0], points[0][1]);
    Hold(keys);
    Press();
    for (size_t i = 1; i < points.size(); ++i) Move(points[i][0], points[i][1]);
    Release();
    Hold(0);
  }
  void Click(double x, double y, ULONG keys = 0) { Drag({{x, y}}, keys); }
};

using velmotest::ToGadget;

struct HeadlessInput : Input {
  ULONG held = 0;
  bool down = false;
  LONG gx = 0, gy = 0;
  void Choose(LONG tool, const char* key) override {
    QkSimulateKeySequenceQk(key);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentToolIndex, tool) << key;
  }
  void Hold(ULONG keys) override { held = keys; }
  void Send(UWORD message) {
    QkSimulateMouseQk(CurrentDocumentWindow->displayGadget, message, gx, gy, held);
    QkRunPendingQk(100);
  }
  void Move(double x, double y) override {
    ToGadget(CurrentDocumentWindow, x, y, &gx, &gy);
    Send(QK_MSG_MOVE);
  }
  void Press() override {
    down = true;
    Send(QK_MSG_PRESS);
  }
  void Release() override {
    down = false;
    Send(QK_MSG_RELEASE);
  }
  void Key(const char*, LONG code, std::function<bool()> done) override {
    QkSimulateKeyQk(0, code, held);
    QkRunPendingQk(100);
    EXPECT_TRUE(done());
  }
};

using velmotest::Until;
using velmotest::XDo;

struct DesktopInput : Input {
  LONG gx = -1, gy = -1;
  ULONG held = 0;
  QkItem* Gadget() const { return CurrentDocumentWindow->displayGadget; }
  // Waits until the gadget's hook has had the message where the pointer is.
  void Wait(UWORD message, ULONG before, const char* what) {
    QkItem* g = Gadget();
    const LONG x = gx, y = gy;
    EXPECT_TRUE(Until([&] {
      UWORD m = 0;
      LONG lx = 0, ly = 0;
      const ULONG n = QkGadgetLastMouseQk(g, &m, &lx, &ly, nullptr);
      return n > before && m == message && lx == x && ly == y;
    })) << what << " at " << x << "," << y;
  }
  ULONG Count() const { return QkGadgetLastMouseQk(Gadget(), nullptr, nullptr, nullptr, nullptr); }
  void Choose(LONG tool, const char* key) override {
    // The keys go to the document window, whatever palette was used last.
    QkPalette* p = CurrentDocumentWindow->palette;
    ActivatePaletteQk(p, 1);
    static ULONG wanted;
    // A window inside the main window's workspace has the keyboard with the main window.
    wanted = QkPaletteInWorkspaceQk(p) ? QkMenuBarWindowIdQk() : QkPaletteWindowIdQk(p);
    if (std::string(getenv("VELMO_DESKTOP")) != "none") {
      EXPECT_TRUE(Until([] { return velmotest::ActiveWindowIs(wanted); })) << "the window has the keyboard";
    }
    std::string k = key;
    for (auto& c : k) c = (char)tolower(c);
    if (k.rfind("shift+", 0) == 0) k = "shift+" + k.substr(6);
    XDo("key " + k);
    EXPECT_TRUE(Until([tool] { return CurrentToolIndex == tool; })) << "chosen by " << key;
  }
  void Hold(ULONG keys) override {
    auto key = [](ULONG bit) { return bit == 0x400 ? "shift" : "ctrl"; };
    for (ULONG bit : {0x400u, 0x1000u}) {
      if ((keys & bit) && !(held & bit)) XDo(std::string("keydown ") + key(bit));
      if (!(keys & bit) && (held & bit)) XDo(std::string("keyup ") + key(bit));
    }
    held = keys;
  }
  void Move(double x, double y) override {
    LONG nx, ny;
    ToGadget(CurrentDocumentWindow, x, y, &nx, &ny);
    if (nx == gx && ny == gy) return;  // the pointer is there: no motion comes
    gx = nx, gy = ny;
    LONG sx = 0, sy = 0;
    EXPECT_EQ(QkGadgetScreenPointQk(Gadget(), gx, gy, &sx, &sy), 1);
    const ULONG before = Count();
    XDo("mousemove " + std::to_string(sx) + " " + std::to_string(sy));
    Wait(QK_MSG_MOVE, before, "the move");
  }
  void Press() override {
    const ULONG before = Count();
    XDo("mousedown 1");
    Wait(QK_MSG_PRESS, before, "the press");
  }
  void Release() override {
    const ULONG before = Count();
    XDo("mouseup 1");
    Wait(QK_MSG_RELEASE, before, "the release");
  }
  void Key(const char* name, LONG, std::function<bool()> done) override {
    XDo(std::string("key ") + name);
    EXPECT_TRUE(Until(done)) << name;
  }
};

// --- The tour: every drawing tool once ------------------------------------------------------

struct Drawn {
  std::vector<UBYTE> frame, mask;
  std::vector<std::string> names;
};

std::vector<std::string> ObjectNames() {
  std::vector<std::string> names;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) names.push_back(o->name);
  return names;
}

ObjectNode* Front() { return FirstInList(&CurrentDocument->objects); }

const Px kRed{255, 255, 0, 0}, kBlue{255, 0, 0, 255}, kGreen{255, 0, 255, 0}, kYellow{255, 255, 255, 0};

void SetPaint(const Px& p) { ForegroundColor = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, 1}; }

void UseSmallBrush() { ASSERT_TRUE(velmotest::UseHardBrush(4)); }

// A named step: the tool's gesture, then what its object must be.
struct Step {
  const char* name;
  LONG tool;
  const char* key;
  std::function<void(Input&)> setup;
  std::function<void(Input&)> gesture;
  std::function<void(const std::vector<UBYTE>& footage)> check;
  bool selection;
};

// A picture of the window (the document window unless told) on a desktop.
void Picture(const std::string& name, QkPalette* palette = nullptr) {
  const char* dir = getenv("VELMO_SCREENSHOTS");
  if (!dir || !getenv("VELMO_DESKTOP")) return;
  Sh(std::string("mkdir -p '") + dir + "'");
  QkSavePaletteImageQk(palette ? palette : CurrentDocumentWindow->palette, (std::string(dir) + "/tool-" + name + ".png").c_str());
}

double Ellipse(double x, double y, double x0, double y0, double rx, double ry) {
  const double u = (x + 0.5 - x0) / rx, v = (y + 0.5 - y0) / ry;
  return std::sqrt(u * u + v * v);
}

std::vector<Step> Steps() {
  auto old = [](const std::vector<UBYTE>& footage, LONG x, LONG y) {
    const UBYTE* p = &footage[((size_t)y * 160 + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  };
  return {
      {"constrained-rectangle", TOOL_FILLED_RECTANGLE, "Shift+R",
       [](Input&) {
         SetPaint(kBlue);
         // The Mode pop-up and the W field of the Tool Options, as the user sets them.
         QkPalette* p = FindPaletteQk(11);
         ASSERT_NE(p, nullptr);
         QkSimulatePopupQk(p, 251, 2);
         QkSimulateTypingQk(p, 253, "2");
         QkSimulateClickQk(p, 252);  // Anti-Alias off: hard edges
         QkRunPendingQk(100);
         ASSERT_EQ(RectangleSettings[1].antiAlias, 0);
         ASSERT_EQ(RectangleSettings[1].mode, SHAPE_MODE_CONSTRAINED);
         ASSERT_EQ(RectangleSettings[1].ratioWidth, 2.0);
       },
       [](Input& in) { in.Drag({{10, 10}, {25, 40}, {40, 60}}); },
       [old](const std::vector<UBYTE>& footage) {
         // |dx| 30 < |dy| 50: height 30 x 0.9 x 1 / 2 = 13.5; shown 27 wide by 13.5.
         auto* s = static_cast<CurveShape*>(Front()->shape);
         double x, y;
         s->GetPoint(2, &x, &y);
         EXPECT_DOUBLE_EQ(x, 40);
         EXPECT_DOUBLE_EQ(y, 23.5);
         EXPECT_EQ(At(Frame(), 25, 17), kBlue);
         EXPECT_EQ(At(Frame(), 39, 22), kBlue);
         EXPECT_EQ(At(Frame(), 25, 26), old(footage, 25, 26));
         EXPECT_EQ(At(Frame(), 25, 40), old(footage, 25, 40)) << "not where the pointer went";
       },
       false},
      {"circle-at-0.9", TOOL_FILLED_ELLIPSE, "Shift+O", [](Input&) { SetPaint(kRed); },
       [](Input& in) { in.Drag({{100, 40}, {115, 42}, {130, 45}}, 0x400); },
       [old](const std::vector<UBYTE>& footage) {
         // (+30, +5) with Shift: radii 30 and 0.9 x 30 = 27.
         for (LONG y = 5; y < 75; ++y)
           for (LONG x = 60; x < 140; ++x) {
             const double r = Ellipse(x, y, 100, 40, 30, 27);
             if (r < 0.95) {
               ASSERT_EQ(At(Frame(), x, y), kRed) << x << "," << y;
             }
             if (r > 1.06) {
               ASSERT_EQ(At(Frame(), x, y), old(footage, x, y)) << x << "," << y;
             }
           }
       },
       false},
      {"polygon-with-handles", TOOL_POLYGON, "P", [](Input&) { SetPaint(kGreen); },
       [](Input& in) {
         in.Click(20, 100);
         // A drag right after the click pulls the handles: (80, 80) and its mirror (40, 80).
         in.Drag({{60, 80}, {70, 80}, {80, 80}});
         in.Click(100, 100);
         in.Move(80, 80);
         Picture("polygon-building");  // the outline with the points and the selected one's handles
         in.Key("Return", QK_KEY_RETURN, [] { return !IsListEmpty(&CurrentDocument->objects) &&
                                                    std::string(Front()->name) == "Polygon"; });
       },
       [old](const std::vector<UBYTE>& footage) {
         auto* s = static_cast<CurveShape*>(Front()->shape);
         ASSERT_EQ(s->GetPointCount(), 3);
         double h[4];
         s->GetTangents(1, &h[0], &h[1], &h[2], &h[3]);
         EXPECT_DOUBLE_EQ(h[0], 40);
         EXPECT_DOUBLE_EQ(h[2], 80);
         // A (20, 100) to B (60, 80): controls A and B - 4/3 (20, 0); at t = 1/2 the stroke
         // passes (30, 90), ten pixels left of the straight chord.
         EXPECT_EQ(At(Frame(), 30, 90), kGreen);
         EXPECT_EQ(At(Frame(), 40, 90), old(footage, 40, 90));
         // B to C (100, 100): controls B + 4/3 (20, 0) and C; at t = 1/2, (90, 90).
         EXPECT_EQ(At(Frame(), 90, 90), kGreen) << "the mirrored handle's segment";
         EXPECT_EQ(At(Frame(), 80, 90), old(footage, 80, 90));
       },
       false},
      {"line", TOOL_LINE, "N", [](Input&) { SetPaint(kYellow); },
       [](Input& in) { in.Drag({{10, 112}, {30, 113}, {50, 115}}, 0x400); },
       [old](const std::vector<UBYTE>& footage) {
         EXPECT_EQ(At(Frame(), 30, 112), kYellow) << "held horizontal";
         EXPECT_EQ(At(Frame(), 50, 115), old(footage, 50, 115));
       },
       false},
      {"rectangle", TOOL_RECTANGLE, "R", [](Input&) { SetPaint(kRed); },
       [](Input& in) { in.Drag({{140, 5}, {150, 10}, {155, 25}}); },
       [old](const std::vector<UBYTE>& footage) {
         EXPECT_EQ(At(Frame(), 148, 5), kRed);
         EXPECT_EQ(At(Frame(), 148, 15), old(footage, 148, 15)) << "hollow";
       },
       false},
      {"ellipse", TOOL_ELLIPSE, "O", [](Input&) {},
       [](Input& in) { in.Drag({{140, 60}, {145, 65}, {150, 70}}); },
       [old](const std::vector<UBYTE>& footage) {
         EXPECT_EQ(At(Frame(), 150, 60), kRed) << "its right point";
         EXPECT_EQ(At(Frame(), 140, 60), old(footage, 140, 60)) << "hollow";
       },
       false},
      {"filled-freehand", TOOL_FILLED_FREEHAND, "Shift+L", [](Input&) { SetPaint(kGreen); },
       [](Input& in) { in.Drag({{120, 90}, {150, 90}, {150, 110}, {120, 110}, {120, 91}}); },
       [](const std::vector<UBYTE>&) { EXPECT_EQ(At(Frame(), 135, 100), kGreen); },
       false},
      {"eraser", TOOL_ERASER, "E",
       [](Input&) {
         QkPalette* p = FindPaletteQk(11);
         ASSERT_NE(p, nullptr);
         QkSimulatePopupQk(p, ERASER_MODE_POPUP, 2);
         QkRunPendingQk(100);
         ASSERT_EQ(EraserSettings.mode, ERASER_ERASE);
       },
       [](Input& in) { in.Drag({{90, 40}, {100, 40}, {110, 40}}); },
       [](const std::vector<UBYTE>&) {
         EXPECT_EQ(At(Frame(), 100, 40)[0], 0) << "transparent through the circle";
         EXPECT_EQ(At(Frame(), 100, 45), kRed);
       },
       false},
      {"fill", TOOL_FILL, "G",
       [](Input&) {
         SetPaint(kYellow);
         QkPalette* p = FindPaletteQk(11);
         ASSERT_NE(p, nullptr);
         QkSimulateClickQk(p, TOOL_FILL * 50 + 1);  // Anti-Alias off: the region's own edges
         QkRunPendingQk(100);
       },
       [](Input& in) { in.Click(20, 15); },
       [old](const std::vector<UBYTE>& footage) {
         EXPECT_EQ(At(Frame(), 20, 15), kYellow);
         EXPECT_EQ(At(Frame(), 39, 22), kYellow) << "the whole blue rectangle";
         EXPECT_EQ(At(Frame(), 20, 27), old(footage, 20, 27));
       },
       false},
      {"rectangle-select", TOOL_RECTANGLE_SELECT, "M", [](Input&) {},
       [](Input& in) { in.Drag({{60, 60}, {100, 80}, {150, 115}}); },
       [](const std::vector<UBYTE>&) {
         EXPECT_EQ(SelectionMaskByteAt(80, 100), 255);
         EXPECT_EQ(SelectionMaskByteAt(50, 100), 0);
       },
       true},
      {"lasso-subtracts", TOOL_LASSO, "L", [](Input&) {},
       [](Input& in) { in.Drag({{100, 50}, {130, 50}, {160, 50}, {160, 90}, {100, 90}, {100, 51}}, 0x1000); },
       [](const std::vector<UBYTE>&) {
         EXPECT_STREQ(Front()->name, "Lasso (-)");
         EXPECT_EQ(SelectionMaskByteAt(80, 100), 255);
         EXPECT_EQ(SelectionMaskByteAt(130, 70), 0) << "taken away";
         EXPECT_EQ(SelectionMaskByteAt(130, 105), 255);
       },
       true},
      {"wand-adds", TOOL_MAGIC_WAND, "W", [](Input&) {}, [](Input& in) { in.Click(25, 17, 0x400); },
       [](const std::vector<UBYTE>&) {
         EXPECT_STREQ(Front()->name, "Magic Wand (+)");
         EXPECT_EQ(SelectionMaskByteAt(25, 17), 255) << "the yellow rectangle added";
         EXPECT_EQ(SelectionMaskByteAt(80, 100), 255) << "kept";
         EXPECT_EQ(SelectionMaskByteAt(25, 30), 0);
       },
       true},
      {"ellipse-select-adds", TOOL_ELLIPSE_SELECT, "Shift+M", [](Input&) {},
       [](Input& in) { in.Drag({{20, 80}, {25, 85}, {30, 90}}, 0x400); },
       [](const std::vector<UBYTE>&) {
         EXPECT_EQ(SelectionMaskByteAt(20, 80), 255);
         EXPECT_EQ(SelectionMaskByteAt(25, 17), 255) << "kept";
       },
       true},
      {"polygon-select-intersects", TOOL_POLYGON_SELECT, "Y", [](Input&) {},
       [](Input& in) {
         in.Click(0, 0, 0x1400);
         in.Click(159, 0);
         in.Click(159, 60);
         in.Click(0, 60);
         in.Click(0, 0);
       },
       [](const std::vector<UBYTE>&) {
         EXPECT_EQ(SelectionMaskByteAt(25, 17), 255) << "inside both";
         EXPECT_EQ(SelectionMaskByteAt(80, 100), 0) << "outside the intersecting polygon";
       },
       true},
  };
}

// Pictures of each tool's options, the palette raised above the palettes beside it.
void PictureToolOptions() {
  QkPalette* options = FindPaletteQk(11);
  if (!options || !getenv("VELMO_SCREENSHOTS")) return;
  static ULONG id;
  id = QkPaletteWindowIdQk(options);
  for (const Step& s : Steps()) {
    SetCurrentTool(s.tool);
    ActivatePaletteQk(options, 1);
    if (std::string(getenv("VELMO_DESKTOP")) != "none") Until([] { return velmotest::ActiveWindowIs(id); });
    Picture(std::string("options-") + s.name, options);
  }
}

// Runs every step on the program's document window; drawn receives the result.
void RunTour(Input& in, Drawn* drawn) {
  DocumentWindow* w = CurrentDocumentWindow;
  ASSERT_NE(w, nullptr) << "the movie opened in a window";
  ASSERT_NEAR(CurrentPixelAspect(), 0.9, 1e-9);
  UseSmallBrush();
  if (!FindPaletteQk(11)) {
    QkSimulateKeySequenceQk("F3");  // Window > Show Tool Options
    QkRunPendingQk(100);
  }
  ASSERT_NE(FindPaletteQk(11), nullptr);
  const std::vector<UBYTE> footage = Bytes(Frame());
  for (const Step& s : Steps()) {
    SCOPED_TRACE(s.name);
    in.Choose(s.tool, s.key);
    s.setup(in);
    {
      char report[4000];
      EXPECT_EQ(QkCheckPaletteLayoutQk(FindPaletteQk(11), report, sizeof report), 0) << "the Tool Options:\n" << report;
    }
    const std::vector<UBYTE> before = Bytes(Frame()), maskBefore = MaskBytes();
    const LONG count = CountListQk(&CurrentDocument->objects);
    s.gesture(in);
    ASSERT_EQ(CountListQk(&CurrentDocument->objects), count + 1) << "one object";
    EXPECT_FALSE(CurrentDocument->flags & DOC_POLYGON_GESTURE);
    s.check(footage);
    Picture(s.name);
    const std::vector<UBYTE> after = Bytes(Frame()), maskAfter = MaskBytes();
    if (s.selection) EXPECT_NE(maskAfter, maskBefore) << "the selection changed";
    else EXPECT_NE(after, before) << "the frame changed";
    // One step each way.
    DoCommand(CMD_UNDO, 0);
    EXPECT_EQ(CountListQk(&CurrentDocument->objects), count);
    EXPECT_TRUE(Bytes(Frame()) == before) << "undone " << Differences(Bytes(Frame()), before) << " objects " << CountListQk(&CurrentDocument->objects);
    if (s.selection) {
      EXPECT_EQ(MaskBytes(), maskBefore) << "undone";
    }
    DoCommand(CMD_REDO, 0);
    EXPECT_EQ(CountListQk(&CurrentDocument->objects), count + 1);
    EXPECT_TRUE(Bytes(Frame()) == after) << "redone " << Differences(Bytes(Frame()), after);
    if (s.selection) {
      EXPECT_EQ(MaskBytes(), maskAfter) << "redone";
    }
  }
  drawn->frame = Bytes(Frame());
  drawn->mask = MaskBytes();
  // What the objects render afresh is what the tools drew.
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  EXPECT_TRUE(Bytes(Frame()) == drawn->frame) << "a fresh render: " << Differences(Bytes(Frame()), drawn->frame);
  drawn->names = ObjectNames();
  EXPECT_EQ(drawn->names.size(), Steps().size());
}

// The reopened project holds what was drawn.
void ExpectReopened(const Drawn& drawn) {
  ASSERT_NE(CurrentDocument, nullptr) << "the project opened";
  EXPECT_EQ(ObjectNames(), drawn.names);
  EXPECT_TRUE(Bytes(Frame()) == drawn.frame) << "the reopened frame is the drawn one: " << Differences(Bytes(Frame()), drawn.frame);
  EXPECT_EQ(MaskBytes(), drawn.mask) << "and the selection";
}

// --- Headless ---------------------------------------------------------------------------------

// The movie and the user's keymap giving each tool its key.
template <class Base>
class DrawingProgramTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = this->home.file("shot.mov");
    project = this->home.file("drawn.vlm");
    ASSERT_TRUE(MakeMovie(movie));
    velmotest::WriteWholeFile(this->home.file("velmo-keys.ini"), kKeys);
  }
  std::string movie, project;
};
using DrawingHeadless = DrawingProgramTest<velmotest::HeadlessProgramTest>;

TEST_F(DrawingHeadless, EveryToolDrawsItsObjectUndoesAndReopensTheSame) {
  static Drawn drawn;
  static std::string path;
  static int reached;
  path = project, reached = 0;
  EXPECT_EQ(Run(movie, [] {
    HeadlessInput in;
    RunTour(in, &drawn);
    if (::testing::Test::HasFatalFailure()) return;
    QkScriptRequesterQk(path.c_str());
    DoCommand(CMD_SAVE_PROJECT_AS, 0);
    QkRunPendingQk(100);
    EXPECT_FALSE(CurrentDocument->flags & DOC_CHANGED) << "saved";
    reached = 1;
  }), 0);
  ASSERT_EQ(reached, 1);
  EXPECT_EQ(Run(project, [] {
    ExpectReopened(drawn);
    reached = 2;
  }), 0);
  EXPECT_EQ(reached, 2);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// The pen's eraser end takes the Eraser while it is near and gives the tool back after; Delete
// and Backspace take a polygon's selected points, not the objects.
TEST_F(DrawingHeadless, ThePensEraserEndAndThePolygonsDeleteKey) {
  static int reached;
  reached = 0;
  EXPECT_EQ(Run(movie, [] {
    HeadlessInput in;
    UseSmallBrush();
    in.Choose(TOOL_LINE, "N");
    in.Drag({{10, 10}, {100, 10}});
    ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
    QkSimulateTabletQk(1, 1, 65535);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentToolIndex, TOOL_ERASER) << "the eraser end came near";
    EraserSettings.mode = ERASER_ERASE;
    in.Drag({{50, 5}, {50, 15}});
    EXPECT_EQ(Front()->shape->kind, SHAPE_KIND_ERASER);
    EXPECT_EQ(At(Frame(), 50, 10)[0], 0);
    QkSimulateTabletQk(1, 0, 65535);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentToolIndex, TOOL_LINE) << "the tip: the tool before it";
    QkSimulateTabletQk(0, 0, 0);
    QkRunPendingQk(100);

    // The line is selected (the current object); Delete while a polygon is built takes the
    // polygon's point instead.
    in.Choose(TOOL_POLYGON, "P");
    in.Click(20, 60);
    in.Click(60, 60);
    in.Click(100, 60);
    ASSERT_NE(static_cast<PolygonTool*>(CurrentTool)->shape, nullptr);
    in.Key("Delete", QK_KEY_DELETE, [] { return static_cast<PolygonTool*>(CurrentTool)->shape->GetPointCount() == 2; });
    in.Key("BackSpace", QK_KEY_BACKSPACE,
           [] { return static_cast<PolygonTool*>(CurrentTool)->shape->GetPointCount() == 1; });
    EXPECT_EQ(CountListQk(&CurrentDocument->objects), 2) << "the line and the eraser stay";
    in.Key("Escape", QK_KEY_ESCAPE, [] { return static_cast<PolygonTool*>(CurrentTool)->shape == nullptr; });
    EXPECT_EQ(CountListQk(&CurrentDocument->objects), 2) << "one point leaves nothing";
    CurrentDocument->flags &= ~DOC_CHANGED;  // quit without the save question
    reached = 1;
  }), 0);
  EXPECT_EQ(reached, 1);
}

// --- On a desktop -------------------------------------------------------------------------------

using DesktopDrawing = DrawingProgramTest<velmotest::DesktopProgramTest>;

TEST_F(DesktopDrawing, EveryToolDrawsWithTheRealPointerAndReopensTheSame) {
  static Drawn drawn;
  static std::string path;
  path = project;
  int reached = 0;
  EXPECT_EQ(Run(movie, [&] {
    // The document window has the keyboard before the first key.
    ActivatePaletteQk(CurrentDocumentWindow->palette, 1);
    DesktopInput in;
    RunTour(in, &drawn);
    if (::testing::Test::HasFatalFailure()) return;
    QkScriptRequesterQk(path.c_str());
    DoCommand(CMD_SAVE_PROJECT_AS, 0);
    EXPECT_FALSE(CurrentDocument->flags & DOC_CHANGED) << "saved";
    PictureToolOptions();
    reached = 1;
  }), 0);
  ASSERT_EQ(reached, 1);
  EXPECT_EQ(Run(project, [&] {
    ExpectReopened(drawn);
    Picture("reopened");
    reached = 2;
  }), 0);
  EXPECT_EQ(reached, 2);
}

}  // namespace
