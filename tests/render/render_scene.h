// The render tests' scene: the library started headless with every layer's calls in and the
// loop driven (a modal dialog left with nothing to do closes, as one nobody answers), the
// frame compositor listening, the messages and the information boxes' lines written down,
// and a palette watch that runs the test's answer when a dialog shows. Footage is made here:
// numbered pictures whose every frame is one known colour (so the frame behind each field
// of an output can be told), or a movie from ffmpeg's test source.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/compositor.h"
#include "engine/engine_services.h"
#include "qk_drive.h"
#include "render/fields.h"
#include "render/outputsettings.h"
#include "render/ramplayer.h"
#include "render/renderjob.h"
#include "support/frames.h"
#include "support/strokes.h"
#include "support/testdocs.h"
#include "support/testenv.h"
#include "timeline/timeline_services.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace rendertest {

namespace fs = std::filesystem;
using Bytes = std::vector<UBYTE>;

inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
inline bool HaveTool(const char* tool) { return Sh(std::string("command -v ") + tool); }

using velmotest::BitmapBytes;

// The colour of footage frame k: every frame its own, red and green telling it apart.
inline void FrameColour(LONG k, UBYTE* r, UBYTE* g, UBYTE* b) {
  *r = (UBYTE)(20 + 9 * k);
  *g = (UBYTE)(240 - 7 * k);
  *b = (UBYTE)(k * 37);
}
// The footage frame a pixel's colour says it came from, -1 for none.
inline LONG FrameOfColour(const UBYTE* argb, LONG frames) {
  for (LONG k = 0; k < frames; ++k) {
    UBYTE r, g, b;
    FrameColour(k, &r, &g, &b);
    if (argb[1] == r && argb[2] == g && argb[3] == b) return k;
  }
  return -1;
}

class RenderScene : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDocument = DocumentServices, savedEngine = EngineServices, savedView = ViewServices;
    savedTimeline = TimelineServices;
    savedOptions = OptionFlags, savedUnits = TimeUnits, savedMax = MaxRamPlayerSize, savedRam = RamPlayerOptions;
    InstallProgramServices();
    LibraryEnvironment = velmotest::StartLibrary(ProgramStringTable());
    ASSERT_NE(LibraryEnvironment, nullptr);
    InitFormatModulesQk(nullptr);
    InitChangeHub();
    InitDocumentList();
    QkSetDisplayQk(1280, 980);
    QkSetDriverQk([](void*, int) {}, nullptr);
    gScene = this;
    QkSetMessageSinkQk([](void*, const char* text, int) { gScene->messages.push_back(text); }, nullptr, 0);
    QkSetPaletteWatchQk(
        [](void*, QkPalette* p, int event) {
          if (event == QK_EV_SHOWN && GetEnvironmentQk()->modalDepth > 0) {
            gScene->shown.push_back(QkPaletteTitleQk(p));
            if (gScene->answer) {
              auto answer = gScene->answer;
              answer(p);
            }
          }
        },
        nullptr);
    lineSink = DocumentServices.SetInfoBoxLine;
    DocumentServices.SetInfoBoxLine = [](LONG id, LONG line, ULONG flags, const char* text) {
      if (text) gScene->lines[line] = text;
      gScene->lineSink(id, line, flags, text);
    };
    InstallFrameRenderWatcher();
    AddRamPlayerListener();
    TimeUnits = TIME_UNITS_FRAMES;
    MaxRamPlayerSize = 2147483647;
    brush = CreateBrush(BRUSH_ELLIPTICAL, 5, 1.0);
    CurrentBrush = brush;
    dir = home.file("renders");
    fs::create_directories(dir);
  }

  void TearDown() override {
    answer = nullptr;
    RamPlayer::CloseAll();
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetDriverQk(nullptr, nullptr);
    QkClearRequesterScriptQk();
    QkClearScriptQk();
    velmotest::CloseEveryDocument();
    CurrentDocumentWindow = nullptr;
    CurrentBrush = nullptr;
    FreeBrush(brush);
    QkSetDisplayQk(0, 0);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    RemoveAllChangeListeners();
    CleanUpQk();
    LibraryEnvironment = nullptr;
    OptionFlags = savedOptions, TimeUnits = savedUnits, MaxRamPlayerSize = savedMax, RamPlayerOptions = savedRam;
    DocumentServices = savedDocument, EngineServices = savedEngine, ViewServices = savedView;
    TimelineServices = savedTimeline;
    gScene = nullptr;
  }

  std::string P(const std::string& name) const { return dir + "/" + name; }

  // Numbered pictures src0000.png ... of one colour each (FrameColour), written through the
  // library, opened as a document and made current.
  Document* ColourFootage(LONG frames, LONG w = 32, LONG h = 16, LONG fieldOrder = QK_FIELDS_NONE) {
    return PatternFootage(frames, w, h, [](LONG k, LONG, LONG) {
      UBYTE r, g, b;
      FrameColour(k, &r, &g, &b);
      return ((ULONG)r << 16) | ((ULONG)g << 8) | b;
    }, fieldOrder);
  }

  // The same with every pixel of frame k at (x, y) coloured 0xRRGGBB by colourAt.
  Document* PatternFootage(LONG frames, LONG w, LONG h, const std::function<ULONG(LONG, LONG, LONG)>& colourAt,
                           LONG fieldOrder = QK_FIELDS_NONE) {
    for (const auto& e : fs::directory_iterator(home.path()))
      if (e.path().filename().string().compare(0, 3, "src") == 0) fs::remove(e.path());
    const double colour[4] = {0, 0, 0, 1};
    // Counted as a sequence even for one picture, so that it is numbered.
    QkClip* c = NewClipQk(w, h, 32, std::max<LONG>(frames, 2), 24, colour, 0, 0);
    c->format = FindFormatQk("PNG");
    c->frameStart = 0;
    c->fileSpec = MakeFileSpecQk(home.file("src.png").c_str());
    QkBitmap* b = AllocBitmapQk(w, h, 32);
    bool ok = CreateClipQk(c, 0) && BeginClipIOQk(c, nullptr);
    for (LONG k = 0; ok && k < frames; ++k) {
      for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
          const ULONG rgb = colourAt(k, x, y);
          UBYTE* p = b->base + (size_t)y * b->rowBytes + 4 * x;
          p[0] = 255, p[1] = (UBYTE)(rgb >> 16), p[2] = (UBYTE)(rgb >> 8), p[3] = (UBYTE)rgb;
        }
      QkTime t{(double)k, 24}, d{1, 24};
      ok = AddFrameQk(c, b, &t, &d);
    }
    ok = ok && EndClipIOQk(c, nullptr);
    FreeBitmapQk(b);
    FreeClipQk(c);
    EXPECT_TRUE(ok);
    Document* d = Open(home.file("src0000.png"), 1);
    if (d) {
      d->clip->rate = d->clip->videoRate = d->clip->outputRate = 24;
      d->clip->fieldOrder = fieldOrder;
      d->outputSettings->rate = d->outputSettings->videoRate = d->outputSettings->outputRate = 24;
    }
    return d;
  }

  // A movie from ffmpeg's test source, opened as a document, current.
  Document* Movie(LONG w, LONG h, LONG frames, double rate = 25) {
    const std::string path = home.file("plate.avi");
    char size[64];
    snprintf(size, sizeof size, "%dx%d:rate=%g", (int)w, (int)h, rate);
    if (!Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=" + std::string(size) + " -frames:v " +
            std::to_string(frames) + " -c:v ffv1 -pix_fmt bgr0 '" + path + "'"))
      return nullptr;
    return Open(path, 0);
  }

  Document* Open(const std::string& path, LONG sequence) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    Document* d = OpenDocumentFile(spec, sequence);
    FreeFileSpecQk(spec);
    EXPECT_NE(d, nullptr);
    if (!d) return nullptr;
    CurrentDocument = d;
    d->selectedFirst = d->timeRange.first, d->selectedLast = d->timeRange.last;
    if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
    if (!d->pressureBuffer) d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
    return d;
  }

  // The output of the document set to write the format (and codec) to the file.
  void OutputTo(Document* d, const char* format, const std::string& file, LONG codec = QK_CODEC_DEFAULT) {
    QkClip* o = d->outputSettings;
    o->format = FindFormatQk(format);
    FreeMemoryQk(o->formatOptions);
    o->formatOptions = nullptr;
    o->formatOptionsSize = 0;
    if (codec) {
      EXPECT_TRUE(SetClipCodecQk(o, codec, 90));
    }
    FreeFileSpecQk(o->fileSpec);
    o->fileSpec = MakeFileSpecQk(file.c_str());
  }

  // Runs the render dialog; click: what the test's answer does once the dialog shows (by
  // default the Render button). The loop then steps the job until it ends.
  void Render(LONG toRam, std::function<void(QkPalette*)> click = nullptr) {
    answer = [click](QkPalette* p) {
      gScene->answer = nullptr;  // dialogs the render opens are answered by their own defaults
      if (click) click(p);
      else QkSimulateClickQk(p, 3);
    };
    RunRenderDialog(toRam);
    answer = nullptr;
  }

  // The frames of a file as the library reads them.
  std::vector<Bytes> Decode(const std::string& path, LONG sequence = 0) {
    std::vector<Bytes> frames;
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    const TagItem tags[] = {{sequence ? (uint32_t)QK_TAG_CLIP_SEQUENCE : (uint32_t)QK_TAG_CLIP_SINGLE, 0}, {TAG_DONE, 0}};
    QkClip* c = OpenClipQk(spec, tags);
    FreeFileSpecQk(spec);
    if (!c) return frames;
    QkBitmap* b = AllocBitmapQk(c->width, c->height, 32);
    for (LONG f = 0; f < c->frameCount; ++f) {
      QkTime t{(double)f, c->rate}, d{1.0, c->rate};
      if (!GetFrameQk(c, b, &t, &d)) break;
      frames.push_back(BitmapBytes(b));
    }
    FreeBitmapQk(b);
    FreeClipQk(c);
    return frames;
  }

  // The document's frame at the time as the compositor renders it.
  Bytes Composed(Document* d, double t) {
    CurrentDocument = d;
    d->currentTime = t;
    d->currentFrame = (LONG)t;
    d->flags |= DOC_FULL_RENDER;
    if (d->currentFrameBuffer) d->currentFrameBuffer->backgroundTime = -1;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    return BitmapBytes(d->currentFrameBuffer->frame);
  }

  std::string Probe(const std::string& path, const std::string& entry) {
    return velmotest::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entry +
                            " -of default=nw=1:nk=1 '" + path + "'");
  }

  bool Said(const std::string& part) const {
    for (const std::string& m : messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

 public:
  // What the scene's callbacks (static, through gScene) reach.
  std::function<void(QkPalette*)> answer;
  std::vector<std::string> messages, shown;
  std::map<LONG, std::string> lines;
  void (*lineSink)(LONG, LONG, ULONG, const char*) = nullptr;
  Brush* brush = nullptr;
  velmotest::TempHome home;
  std::string dir;
  static inline RenderScene* gScene = nullptr;

 private:
  DocumentServiceCalls savedDocument{};
  EngineServiceCalls savedEngine{};
  ViewServiceCalls savedView{};
  TimelineServiceCalls savedTimeline{};
  ULONG savedOptions = 0, savedRam = 0;
  LONG savedUnits = 0, savedMax = 0;
};

}  // namespace rendertest
