// A tracking scene with a document window on it: the clip's document shown at zoom 1 in a
// window of the program's own (every layer's calls in), a tool that writes down what reached
// it, and the mouse sent to the window's display gadget as the library sends it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "core/globals.h"
#include "qk_drive.h"
#include "tools/tools.h"
#include "tracking_scene.h"
#include "objects/object_services.h"
#include "view/docwindow.h"
#include "view/view.h"
#include "view/view_services.h"

namespace tracktest {

// The display bitmap's pixel as 0xRRGGBB (32-bit B, G, R, x).
inline ULONG ShownAt(const QkNativeBitmap* b, LONG x, LONG y) {
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return ((ULONG)p[2] << 16) | ((ULONG)p[1] << 8) | p[0];
}

struct RecordingTool : Tool {
  // Not a brush tool: a modifier that sizes the brush reaches the tracker.
  RecordingTool() : Tool(TOOL_FREEHAND) { flags = 0; }
  void MouseDown(Document*, double, double, ULONG) override { calls.push_back("down"); }
  void MouseMove(Document*, double, double, ULONG) override { calls.push_back("move"); }
  void MouseUp(Document*, double, double, ULONG) override { calls.push_back("up"); }
  LONG Key(LONG, LONG, ULONG) override {
    calls.push_back("key");
    return 0;
  }
  std::vector<std::string> calls;
};

class CanvasScene : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    savedView = ViewServices;
    savedEngine = EngineServices;
    savedObjects = ObjectServices;
    savedEnvironment = LibraryEnvironment;
    InstallProgramServices();
    LibraryEnvironment = GetEnvironmentQk();
    QkSetDisplayQk(1280, 980);
    savedTool = CurrentTool;
    CurrentTool = &tool;
  }
  void TearDown() override {
    m->ClosePalette();
    QkRunPendingQk(100);
    CurrentTool = savedTool;
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      m->FreeTrackerSet(&reinterpret_cast<Document*>(n)->trackers);
    if (doc) doc->flags &= ~DOC_CHANGED;
    CurrentDocumentWindow = nullptr;
    QkSetDisplayQk(0, 0);
    TrackingScene::TearDown();
    ViewServices = savedView;
    ObjectServices = savedObjects;
    LibraryEnvironment = savedEnvironment;
  }

  // The clip in a window of its own at zoom 1, current.
  bool ShowClip(LONG width, LONG height, LONG frames, const std::function<void(LONG, trackscene::Frame*)>& draw) {
    if (!MakeClip(width, height, frames, draw)) return false;
    if (!OpenDocumentWindow(doc)) return false;
    w = CurrentDocumentWindow;
    EXPECT_NE(w, nullptr);
    if (!w) return false;
    EXPECT_EQ(m->GetViewZoom(w), 0x10000);
    m->SetCurrentSet(&doc->trackers, 0.0);
    return true;
  }

  // One tracker on an object at p, its reference box w x h there and its track box tw x th,
  // the only tracker selected and current.
  Tracker* TrackerAt(Point p, double rw = 20, double rh = 20, double tw = 40, double th = 40) {
    ObjectNode* o = ObjectAt(p);
    if (!o) return nullptr;
    for (ObjectNode* other = reinterpret_cast<ObjectNode*>(doc->objects.lh_Head); other->node.ln_Succ;
         other = reinterpret_cast<ObjectNode*>(other->node.ln_Succ))
      if (other != o) other->flags &= ~OBJECT_SELECTED;
    o->flags |= OBJECT_SELECTED;
    EXPECT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
    Tracker* t = TrackerNumber(TrackerCount());
    if (!t) return nullptr;
    Size(t, rw, rh, tw, th);
    return t;
  }
  // Trackers by number on objects, their references placed on the points in that order.
  std::vector<Tracker*> TrackersAt(const std::vector<Point>& points) {
    std::vector<ObjectNode*> objects;
    for (Point p : points) objects.push_back(ObjectAt(p));
    for (ObjectNode* o : objects) {
      EXPECT_NE(o, nullptr);
      if (!o) return {};
      o->flags |= OBJECT_SELECTED;
    }
    EXPECT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
    std::vector<Tracker*> out;
    for (size_t i = 0; i < points.size(); ++i) {
      Tracker* t = TrackerNumber((LONG)i + 1);
      EXPECT_NE(t, nullptr);
      if (!t) return {};
      PlaceReference(t, points[i]);
      Size(t, 20, 20, 40, 40);
      out.push_back(t);
    }
    return out;
  }
  static void Size(Tracker* t, double rw, double rh, double tw, double th) {
    KeyTrackerChannel(&t->referenceWidthChannel, 0, rw, KEY_CONSTANT);
    KeyTrackerChannel(&t->referenceHeightChannel, 0, rh, KEY_CONSTANT);
    KeyTrackerChannel(&t->trackWidthChannel, 0, tw, KEY_CONSTANT);
    KeyTrackerChannel(&t->trackHeightChannel, 0, th, KEY_CONSTANT);
  }

  // A document point in view pixels.
  Point View(Point p) {
    m->MapPoint(w, &p.x, &p.y);
    return p;
  }
  // A mouse message at a document point to the display gadget, delivered as the loop does.
  void Mouse(UWORD message, Point doc, ULONG qualifier = 0) {
    const Point v = View(doc);
    QkSimulateMouseQk(w->displayGadget, message, (LONG)std::lround(v.x), (LONG)std::lround(v.y), qualifier);
    QkRunPendingQk(100);
  }
  // A key as the program's event callback gets it; the event's result.
  intptr_t Key(LONG code, ULONG qualifier = 0) {
    QkEvent e{};
    e.type = QK_EV_KEY;
    e.code = code;
    e.qualifier = qualifier;
    EventCallback(&e);
    return e.result;
  }

  std::vector<ULONG> Snapshot() {
    std::vector<ULONG> out;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      for (LONG x = 0; x < w->displayBitmap->width; ++x) out.push_back(ShownAt(w->displayBitmap, x, y));
    return out;
  }
  ULONG Shown(LONG x, LONG y) { return ShownAt(w->displayBitmap, x, y); }

  DocumentWindow* w = nullptr;
  RecordingTool tool;
  Tool* savedTool = nullptr;
  ViewServiceCalls savedView{};
  EngineServiceCalls savedEngine{};
  ObjectServiceCalls savedObjects{};
  QkEnvironment* savedEnvironment = nullptr;
};

}  // namespace tracktest
