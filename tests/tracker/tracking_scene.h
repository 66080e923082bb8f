// A document over a clip made for the tracker's tests (a Targa sequence written into the
// test's folder), the frame compositor listening, a tracker manager with the document's set
// current, and an object to drive; the trackers go before the documents close.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "document/document_services.h"
#include "document/objects.h"
#include "document/undo.h"
#include "objects/shape.h"
#include "support/paint_scene.h"
#include "support/strokes.h"
#include "support/track_scene.h"
#include "tracker/tracker.h"
#include "tracker/trackermanager.h"

namespace tracktest {

struct Point {
  double x, y;
};

class TrackingScene : public paintscene::PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    savedDocumentServices = DocumentServices;
    InstallTrackerServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    TrackerManagerInstance = new TrackerManager();
    m = TrackerManagerInstance;
  }
  void TearDown() override {
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      m->FreeTrackerSet(&reinterpret_cast<Document*>(n)->trackers);
    delete m;
    TrackerManagerInstance = nullptr;
    PaintScene::TearDown();
    DocumentServices = savedDocumentServices;
  }

  // A clip of the frames, each drawn by draw(frame number, frame), as the current document
  // with its tracker set current at frame 0; false when it cannot be made.
  bool MakeClip(LONG width, LONG height, LONG frames, const std::function<void(LONG, trackscene::Frame*)>& draw) {
    std::string first;
    for (LONG f = 0; f < frames; ++f) {
      trackscene::Frame frame(width, height);
      draw(f, &frame);
      char name[32];
      snprintf(name, sizeof name, "clip%04d.tga", (int)f);
      const std::string path = home.file(name);
      if (!trackscene::WriteTarga(path, frame)) return false;
      if (f == 0) first = path;
    }
    if (!OpenFootage(first, 1)) return false;
    EXPECT_EQ(doc->timeRange.last, frames - 1);
    m->SetCurrentSet(&doc->trackers, 0.0);
    return true;
  }

  // The footage frame as the tracker reads it.
  trackscene::Frame FootageFrame(LONG f) {
    trackscene::Frame out(doc->width, doc->height);
    QkTime t{(double)f, doc->clip->rate}, one{1.0, doc->clip->rate};
    EXPECT_TRUE(GetFrameQk(doc->clip, &out.bm, &t, &one));
    return out;
  }

  // A selected object whose position is the point at frame 0.
  ObjectNode* ObjectAt(Point p, const char* name = "Driven") {
    ObjectNode* o = velmotest::DrawStroke({{p.x - 3, p.y}, {p.x + 3, p.y}}, false, SHAPE_TRANSFORM_BRUSH, name);
    EXPECT_NE(o, nullptr);
    if (!o) return nullptr;
    Shape* s = ShapeOf(o);
    s->SetTime(0);
    s->SetPosition(p.x, p.y);
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, 0), p.x, 1e-9);
    return o;
  }

  // The object's position keyed at a frame.
  void KeyObjectAt(ObjectNode* o, LONG f, Point p) {
    Shape* s = ShapeOf(o);
    s->positionX = p.x, s->positionY = p.y;
    SetChannelKey(&s->xPosition, f);
    SetChannelKey(&s->yPosition, f);
    s->SetTime(doc->currentTime);
  }

  void GoTo(double t) {
    doc->currentTime = t;
    doc->currentFrame = (LONG)t;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    m->SetTime(t);
  }

  // Steps the tracking job until it has ended.
  void RunToEnd() {
    for (int i = 0; i < 100 && m->job; ++i) QkRunPendingQk(1000);
    EXPECT_EQ(m->job, nullptr) << "the run ended";
  }

  Tracker* TrackerNumber(LONG n) {
    for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t))
      if (t->number == n) return t;
    return nullptr;
  }
  LONG TrackerCount() {
    LONG n = 0;
    for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t)) ++n;
    return n;
  }

  // Places the tracker's reference (and so its track) on a point from frame 0 on.
  static void PlaceReference(Tracker* t, Point p, LONG frame = 0) {
    KeyTrackerChannel(&t->referenceXChannel, frame, p.x, KEY_CONSTANT);
    KeyTrackerChannel(&t->referenceYChannel, frame, p.y, KEY_CONSTANT);
  }

  TrackerManager* m = nullptr;
  DocumentServiceCalls savedDocumentServices{};
};

// What the Part predicts of a match: 1 / (1 + 32 x the least mean squared luminance
// difference between the reference pattern and a pattern-sized window of the frame, over
// the whole-pixel placements near the feature.
inline double PredictedConfidence(const trackscene::Frame& ref, Point refCentre, const trackscene::Frame& frame,
                                  Point near, LONG size = 20) {
  const LONG rl = (LONG)std::lround(refCentre.x) - size / 2, rt = (LONG)std::lround(refCentre.y) - size / 2;
  double best = 1e30;
  for (LONG dy = -3; dy <= 3; ++dy)
    for (LONG dx = -3; dx <= 3; ++dx) {
      const LONG fl = (LONG)std::lround(near.x) - size / 2 + dx, ft = (LONG)std::lround(near.y) - size / 2 + dy;
      double sum = 0;
      for (LONG j = 0; j < size; ++j)
        for (LONG i = 0; i < size; ++i) {
          const double d = (ref.Grey(rl + i, rt + j) - frame.Grey(fl + i, ft + j)) / 255.0;
          sum += d * d;
        }
      best = std::fmin(best, sum / (size * size));
    }
  return 1.0 / (1.0 + 32.0 * best);
}

}  // namespace tracktest
