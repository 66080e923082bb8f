// The paint scene with the effects: the effect hosts' calls installed, an Effects menu, and
// the test modules (plugins/tests) registered by the real scan of their folder. Effects are
// applied through the Effects menu's command and rendered by the compositor.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/project.h"
#include "document/undo.h"
#include "effects/effectop.h"
#include "effects/effects.h"
#include "effects/native.h"
#include "effects/pluginlist.h"
#include "core/changes.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/testenv.h"
#include "tools/tools.h"

namespace effectscene {

using namespace paintscene;

const std::string kModules = std::string(VELMO_TEST_PLUGINS) + "/effects";
const std::string kBrokenModules = std::string(VELMO_TEST_PLUGINS) + "/broken";

// Every trace line while kept.
inline std::vector<std::string>* gTrace = nullptr;
inline void KeepTrace(std::vector<std::string>& lines) {
  gTrace = &lines;
  QkSetTraceSinkQk([](void*, const char* line) { if (gTrace) gTrace->push_back(line); }, nullptr);
}
inline void StopKeepingTrace() {
  QkSetTraceSinkQk(nullptr, nullptr);
  gTrace = nullptr;
}
inline bool Traced(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The scan record the program fills at start-up, over the scene's Effects menu.
inline PluginScanRecord ScanRecord() {
  PluginScanRecord r{};
  r.pluginList = &PluginList;
  r.effectsMenuId = EFFECTS_MENU_ID;
  r.nextMenuItemId = 167;
  return r;
}

// The real scan of a folder of modules.
inline void ScanFolder(const std::string& folder) {
  PluginScanRecord record = ScanRecord();
  QkFileSpec spec = MakeFileSpecQk(folder.c_str());
  ScanEffectModules(spec, &record);
  FreeFileSpecQk(spec);
}

inline PluginEntry* EntryNamed(const char* name) {
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (strcmp(reinterpret_cast<PluginEntry*>(n)->name, name) == 0) return reinterpret_cast<PluginEntry*>(n);
  return nullptr;
}

// A data symbol of a module of the folder (its test report), loaded as the host loads it.
template <class T>
T* ModuleSymbol(const char* module, const char* symbol, const std::string& folder = kModules,
                ULONG loadFlags = QK_PLUGIN_OWN) {
  const std::string path = folder + "/" + module;
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  char name[128];
  snprintf(name, sizeof name, "%s", symbol);
  QkPlugin p{spec, loadFlags, name};
  void* at = LoadPluginQk(&p, 0);
  FreeFileSpecQk(spec);
  return static_cast<T*>(at);
}

// Keys the channel with the values at the frames, linear between them (a keyed channel from
// then on, whatever the preference made it).
inline void KeyLinear(Channel* c, const std::vector<std::pair<LONG, double>>& keys) {
  if (!c) return;
  FreeChannelKeys(c);
  c->flags &= ~CHANNEL_STATIC;
  for (auto [frame, v] : keys) {
    double value = v;
    if (Keypoint* k = SetChannelKey(c, frame, KEY_TAG_VALUE, &value, KEY_TAG_FLAGS, KEY_FORCE, 0)) k->kind = KEY_LINEAR;
  }
  RecomputeChannel(c);
}

// The blur test module's definition worked out pixel by pixel: three box blurs (radii r / 3,
// the remainder on the first) along the rows, then along the columns, of premultiplied
// colour, each average rounded, edges repeated; straight colour back as (c 255 + a / 2) / a.
inline std::vector<UBYTE> ReferenceBlur(const std::vector<UBYTE>& in, LONG w, LONG h, LONG radius) {
  int box[3];
  for (int i = 0; i < 3; ++i) box[i] = radius / 3 + (i < radius % 3 ? 1 : 0);
  std::vector<int> a(in.size()), b(in.size());
  for (size_t i = 0; i < in.size(); i += 4) {
    a[i] = in[i];
    for (int c = 1; c < 4; ++c) a[i + c] = (in[i + c] * in[i] + 127) / 255;
  }
  auto blur = [&](bool rows, int r) {
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int k = -r; k <= r; ++k) {
            const LONG xx = std::clamp<LONG>(rows ? x + k : x, 0, w - 1), yy = std::clamp<LONG>(rows ? y : y + k, 0, h - 1);
            sum += a[((size_t)yy * w + xx) * 4 + c];
          }
          b[((size_t)y * w + x) * 4 + c] = (sum + r) / (2 * r + 1);
        }
    a.swap(b);
  };
  for (bool rows : {true, false})
    for (int r : box)
      if (r) blur(rows, r);
  std::vector<UBYTE> out(in.size());
  for (size_t i = 0; i < in.size(); i += 4) {
    out[i] = (UBYTE)a[i];
    for (int c = 1; c < 4; ++c) out[i + c] = a[i] ? (UBYTE)std::min(255, (a[i + c] * 255 + a[i] / 2) / a[i]) : 0;
  }
  return out;
}

// The test modules' reports, as the modules declare them.
struct EveryReport {
  int opens, closes;
  void* channels[20];
  int layerChoices, previewPending;
  double countAtZero;
  int frameImageWidth;
  UBYTE frameImagePixel[4];
  int saves, restores;
  int32_t restoredLong;
  double restoredDouble;
  char restoredText[64];
  int restoredSize;
};
struct ColorMatrixReport {
  int frameSetups;
  double centerSource[2], centerBack[2], rotation;
  int32_t quality;
  double scale[2], pixelAspect, time, start, duration;
  QkRect area, sourceArea;
  int inPlace;
};
inline EveryReport* Every() { return ModuleSymbol<EveryReport>("everyparam.so", "VelmoTestEveryReport"); }
inline ColorMatrixReport* Matrix() { return ModuleSymbol<ColorMatrixReport>("colormatrix.so", "VelmoTestColorMatrixReport"); }

// The instance's value channel of that name (the first in tree order), or null.
inline Channel* ChannelNamed(PluginInstance* instance, const char* name) {
  Channel* found = nullptr;
  ForEachEffectChannel(instance, [&](Channel* c) {
    if (!found && c->name && strcmp(c->name, name) == 0) found = c;
  });
  return found;
}

// The document with its objects and undo steps (and so every instance) goes before the list
// their entries live in, as at quit.
inline void CloseDocumentAndPlugins(Document*& doc) {
  if (doc) {
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    doc->flags &= ~DOC_CHANGED;
    CloseDocument(doc);
    doc = nullptr;
  }
  FreePluginList(&PluginList);
}

// The running program: the body runs once it has started (its scan of the user's plug-in
// folder done), then the program quits. Trace lines and messages are kept.
struct ProgramSession {
  std::function<void()> body;
  std::vector<std::string> trace;
  std::vector<std::string> messages;
};

inline void ProgramDriver(void* user, int entry) {
  auto* s = static_cast<ProgramSession*>(user);
  if (entry == 1 && s->body) s->body();
  ExitQk();
}

class ProgramScene : public ::testing::Test {
 protected:
  void SetUp() override {
    QkSetDriverQk(ProgramDriver, &session);
    QkSetTraceSinkQk([](void* u, const char* l) { static_cast<ProgramSession*>(u)->trace.push_back(l); }, &session);
    QkSetMessageSinkQk([](void* u, const char* t, int) { static_cast<ProgramSession*>(u)->messages.push_back(t); },
                       &session, 0);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetTraceSinkQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
  }
  // The module files of the folder linked into the user's plug-in folder.
  void LinkModules(const std::string& from, const std::vector<std::string>& names) {
    const std::string folder = home.file("plugins");
    velmotest::Shell("mkdir -p '" + folder + "'");
    for (const std::string& m : names)
      ASSERT_EQ(symlink((from + "/" + m).c_str(), (folder + "/" + m).c_str()), 0) << m;
  }
  velmotest::TempHome home;
  ProgramSession session;
};

// The document shows the time, as the transport would set it.
inline void ShowDocumentTime(Document* d, double t) {
  d->currentTime = t;
  d->currentFrame = (LONG)t;
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
}

// The document saved as a project at the path and the project opened again, as the File
// menu does it: the document it opened (current), or null.
inline Document* SaveAndReopen(Document* d, const std::string& path) {
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  const int saved = SaveProject(d, spec);
  LONG isProject = 0;
  const int opened = saved ? OpenProjectFile(spec, &isProject) : 0;
  FreeFileSpecQk(spec);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(opened, 1);
  if (!opened || CurrentDocument == d) return nullptr;
  return CurrentDocument;
}

class EffectScene : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    InstallToolsServices();
    InstallEffectsServices();
    AddMenuQk(EFFECTS_MENU_ID, "Effec&ts", nullptr);
    NewList(&PluginList);
    KeepMessages(messages);
    savedTool = CurrentToolIndex, savedParked = SavedDrawingToolIndex;
    KeyframeDefaults |= 0x400;  // effects are keyed, as the program's defaults have it
    CurrentToolIndex = TOOL_FREEHAND, SavedDrawingToolIndex = 0;
    ScanFolder(kModules);
  }
  void TearDown() override {
    StopKeepingMessages();
    StopKeepingTrace();
    CloseOtherDocuments();
    ProjectFileVersion = CurrentProjectVersion;
    CurrentToolIndex = savedTool, SavedDrawingToolIndex = savedParked;
    CloseDocumentAndPlugins(doc);
    delete CurrentTool;
    CurrentTool = nullptr;
    PaintScene::TearDown();
  }

  // The scene's document over a short movie instead (as a project reopens it); false when
  // ffmpeg could not make it.
  bool UseFootage() {
    const std::string movie = home.file("plate.avi");
    if (velmotest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -c:v mjpeg '" +
                         movie + "' && echo made") != "made")
      return false;
    return OpenFootage(movie, 0) != nullptr;
  }

  // The effect applied from the Effects menu as its item's command.
  void ChooseEffect(const char* name) {
    PluginEntry* e = EntryNamed(name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_NE(e->menuItem, nullptr);
    ApplyEffectToSelection(static_cast<PluginEntry*>(e->menuItem->userData));
  }
  // The effect object the menu made last (at the front of the document).
  ObjectNode* Front() const { return FirstInList(&doc->objects); }
  EffectOp* EffectOf(ObjectNode* o) const { return o ? AsEffectOp(o->operation) : nullptr; }

  std::vector<std::string> messages;
  std::vector<std::string> trace;
  LONG savedTool = 0, savedParked = 0;
};

}  // namespace effectscene
