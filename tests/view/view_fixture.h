// Document windows for the view's tests: the library started headless with a pinned screen
// of 1280 x 980 (so windows may take 1100 x 800), every layer's calls in, the display
// preferences at their defaults, and documents from settings with a window on them. The
// expected pixels come from the formulas written out below from the view modes' definitions,
// not from the display's code.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testdocs.h"
#include "support/view_modes.h"
#include "support/testenv.h"
#include "tools/tools.h"
#include "view/view.h"

namespace viewtest {

// The display bitmap's pixel as 0xRRGGBB (32-bit B, G, R, x).
inline ULONG Shown(const QkNativeBitmap* b, LONG x, LONG y) {
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return Pack(p[2], p[1], p[0]);
}

inline void SetPixel(QkBitmap* b, LONG x, LONG y, Argb p) {
  UBYTE* q = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  q[0] = (UBYTE)p.a, q[1] = (UBYTE)p.r, q[2] = (UBYTE)p.g, q[3] = (UBYTE)p.b;
}

inline Argb GetPixel(const QkBitmap* b, LONG x, LONG y) {
  const UBYTE* q = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return Argb{q[0], q[1], q[2], q[3]};
}

// A tool that writes down what reached it.
struct RecordingTool : Tool {
  struct Call {
    std::string what;
    Document* document;
    double x, y;
    ULONG qualifier;
  };
  explicit RecordingTool(LONG n = TOOL_FREEHAND, ULONG toolFlags = 0x1 | 0x2) : Tool(n) { flags = toolFlags; cursorId = 1010; }
  void MouseDown(Document* d, double x, double y, ULONG q) override { calls.push_back({"down", d, x, y, q}); }
  void MouseMove(Document* d, double x, double y, ULONG q) override { calls.push_back({"move", d, x, y, q}); }
  void MouseUp(Document* d, double x, double y, ULONG q) override { calls.push_back({"up", d, x, y, q}); }
  void Idle(Document* d, double x, double y, ULONG q) override { calls.push_back({"idle", d, x, y, q}); }
  std::vector<Call> calls;
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDocument = DocumentServices;
    savedEngine = EngineServices;
    savedView = ViewServices;
    savedObject = ObjectServices;
    InstallProgramServices();
    LibraryEnvironment = velmotest::StartLibrary(ProgramStringTable());
    ASSERT_NE(LibraryEnvironment, nullptr);
    InitChangeHub();
    InitDocumentList();
    QkSetDisplayQk(1280, 980);
    QkSetMessageSinkQk([](void* user, const char* text, int) { static_cast<ViewTest*>(user)->messages.push_back(text); },
                       this, 0);
    savedOptions = OptionFlags;
    PatternSize = 8;
    TitleSafeSize = 80;
    VideoSafeSize = 90;
    SafeZoneColor = {0.5, 0.5, 1.0, 1.0};
    OptionFlags = OPT_BRUSH_OUTLINE | OPT_CROSS_HAIRS;
  }
  void TearDown() override {
    CurrentTool = nullptr;
    velmotest::CloseEveryDocument();
    CurrentDocumentWindow = nullptr;
    delete VideoOutput;
    VideoOutput = nullptr;
    QkSetDisplayQk(0, 0);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    RemoveAllChangeListeners();
    CleanUpQk();
    LibraryEnvironment = nullptr;
    OptionFlags = savedOptions;
    DocumentServices = savedDocument;
    EngineServices = savedEngine;
    ViewServices = savedView;
    ObjectServices = savedObject;
  }

  // A document of the size with a window on it, current.
  Document* Open(LONG width, LONG height, const char* name = "shot", double pixelAspect = 1.0, LONG fieldOrder = 0) {
    Document* d = velmotest::MakeDocument(name, pixelAspect, fieldOrder, width, height);
    EXPECT_NE(d, nullptr);
    if (!d) return nullptr;
    EXPECT_EQ(OpenDocumentWindow(d), 1);
    EXPECT_EQ(CurrentDocument, d) << "opening a window activates it";
    return d;
  }
  static QkBitmap* Frame(Document* d) { return d->currentFrameBuffer->frame; }
  // The frame filled by f, and shown in the document's windows.
  static void Fill(Document* d, const std::function<Argb(LONG, LONG)>& f) {
    QkBitmap* b = Frame(d);
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->width; ++x) SetPixel(b, x, y, f(x, y));
    RedrawDocumentRect(d, nullptr);
  }

  DocumentServiceCalls savedDocument{};
  EngineServiceCalls savedEngine{};
  ViewServiceCalls savedView{};
  ObjectServiceCalls savedObject{};
  ULONG savedOptions = 0;
  std::vector<std::string> messages;
  velmotest::TempHome home;
};

// A frame with every kind of alpha: 0, 255 and values between, and colours that vary.
inline Argb Pattern(LONG x, LONG y) {
  const int a = (int)((x * 53 + y * 29) % 9 == 0 ? 0 : (x + y) % 7 == 0 ? 255 : (x * 37 + y * 11) % 256);
  return Argb{a, (int)((x * 41 + 7) % 256), (int)((y * 67 + x * 3) % 256), (int)((x * y * 13 + 91) % 256)};
}

}  // namespace viewtest
