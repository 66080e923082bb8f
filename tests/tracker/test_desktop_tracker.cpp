// The tracker on a real desktop (an X server with a window manager, see
// tests/support/with_desktop.sh), driven by pointer events from outside as a user's hand
// would: a tracker made from the palette on a moving object, its track box resized and its
// reference held on the canvas (the magnifier on the screen), the run forward from the
// palette, the path on the screen and the object following the feature. Skipped elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "support/track_scene.h"
#include "tracker/tracker.h"
#include "tracker/trackermanager.h"
#include "view/docwindow.h"
#include "view/view.h"

namespace {

using velmotest::OnDesktop;
using velmotest::Screen;
using velmotest::Until;
using velmotest::XDo;

constexpr LONG kFrames = 10;
double BlobX(LONG f) { return 60 + 1.5 * f; }
double BlobY(LONG f) { return 60 - 1.0 * f; }

std::function<void()>& gTour = velmotest::Tour().tour;

// The moving feature as exact frames, then a movie of them.
class DesktopTracking : public velmotest::BlobMovieDesktopTest {
 protected:
  DesktopTracking() : BlobMovieDesktopTest("blob", 160, 120, kFrames, BlobX, BlobY) {}
};

QkItem* TrackerGadget(LONG id) {
  QkPalette* saved = GetCurrentPaletteQk();
  SetCurrentPaletteQk(PALETTE_TRACKER_ID);
  QkItem* item = FindItemQk(id);
  SetCurrentPaletteObjQk(saved);
  return item;
}
LONG ScreenAt(DocumentWindow* w, double x, double y) {
  return QkGadgetScreenPixelQk(w->displayGadget, (LONG)std::trunc(x), (LONG)std::trunc(y));
}

TEST_F(DesktopTracking, ATrackerMadeFromThePaletteFollowsTheMovingObject) {
  bool reached = false;
  gTour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    Document* d = w->document;
    velmotest::QuitUnchanged unchanged{d};
    ASSERT_EQ(d->timeRange.last, kFrames - 1);
    TrackerManager* m = TrackerManagerInstance;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(FindPaletteQk(PALETTE_TRACKER_ID), nullptr) << "the Tracker palette is open at start";
    // The object on the feature, selected.
    ObjectNode* o = velmotest::DrawStroke({{BlobX(0) - 3, BlobY(0)}, {BlobX(0) + 3, BlobY(0)}}, false,
                                          SHAPE_TRANSFORM_BRUSH, "Driven");
    ASSERT_NE(o, nullptr);
    Shape* s = ShapeOf(o);
    s->SetTime(0);
    s->SetPosition(BlobX(0), BlobY(0));
    o->flags |= OBJECT_SELECTED;
    m->RefreshParentList();
    EXPECT_STREQ(static_cast<const char*>(TrackerGadget(TRACKER_SUMMARY)->userData), "Track 1 Object");

    // Position in the palette makes the tracker.
    XDo("mousemove " + Screen(TrackerGadget(TRACKER_POSITION_PART)) + " click 1");
    ASSERT_TRUE(Until([&] { return m->NextTracker(nullptr) != nullptr; })) << "a click on Position";
    Tracker* t = m->NextTracker(nullptr);
    ASSERT_EQ(t->selected, 1);
    const double rx = EvaluateChannel(&t->referenceXChannel, 0), ry = EvaluateChannel(&t->referenceYChannel, 0);
    EXPECT_NEAR(rx, BlobX(0), 1e-9);

    // The track box's bottom-right handle dragged 6 pixels out each way.
    const double tw = EvaluateChannel(&t->trackWidthChannel, 0), th = EvaluateChannel(&t->trackHeightChannel, 0);
    XDo("mousemove " + Screen(w, rx + tw / 2, ry + th / 2) + " mousedown 1");
    XDo("mousemove " + Screen(w, rx + tw / 2 + 3, ry + th / 2 + 3));
    XDo("mousemove " + Screen(w, rx + tw / 2 + 6, ry + th / 2 + 6) + " mouseup 1");
    ASSERT_TRUE(Until([&] { return m->dragMode == 0 && EvaluateChannel(&t->trackWidthChannel, 0) == tw + 6; }))
        << "the track box resized: " << EvaluateChannel(&t->trackWidthChannel, 0);
    EXPECT_EQ(EvaluateChannel(&t->trackHeightChannel, 0), th + 6);

    // The reference held: the magnifier shows it on the screen, framed in red.
    XDo("mousemove " + Screen(w, rx, ry) + " mousedown 1");
    ASSERT_TRUE(Until([&] { return m->dragMode == TRACKER_GRAB_REFERENCE; })) << "the press on the reference";
    // The tour runs as a job, which keeps the loop from idling: the idle ticks come from here.
    QkIdleQk(1);
    EXPECT_FALSE(m->flags & TRACKER_MAGNIFIER_SHOWN);
    QkIdleQk(1);
    ASSERT_TRUE(m->flags & TRACKER_MAGNIFIER_SHOWN) << "the magnifier on the second tick";
    double cx = rx, cy = ry;
    ViewTransformPoint(w, &cx, &cy);
    const double half = m->magnification * 20 * 0.5;
    EXPECT_TRUE(Until([&] { return ScreenAt(w, std::floor(cx - half), cy + 3) == 0xFF0000; })) << "its red frame";
    XDo("mouseup 1");
    ASSERT_TRUE(Until([&] { return (m->flags & TRACKER_MAGNIFIER_SHOWN) == 0 && m->dragMode == 0; }));
    EXPECT_NEAR(EvaluateChannel(&t->referenceXChannel, 0), rx, 1e-9) << "held, not moved";

    // Run forward from the palette to the end of the movie.
    XDo("mousemove " + Screen(TrackerGadget(TRACKER_RUN_FORWARD)) + " click 1");
    ASSERT_TRUE(Until([&] { return m->job == nullptr && d->currentTime == kFrames - 1; })) << "the run to the end";
    for (LONG f = 1; f < kFrames; ++f) {
      double x, y;
      ASSERT_EQ(t->GetTrackedPoint(f, &x, &y), 1) << f;
      EXPECT_NEAR(x, BlobX(f), 0.1) << f;
      EXPECT_NEAR(y, BlobY(f), 0.1) << f;
      EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), BlobX(f), 0.1) << "the object follows at " << f;
      EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), BlobY(f), 0.1) << f;
    }
    // The path on the screen: each marker's corner tinted toward green.
    double px, py;
    t->GetShiftedOrigin(0, &px, &py);
    ViewTransformPoint(w, &px, &py);
    EXPECT_TRUE(Until([&] {
      const LONG c = ScreenAt(w, px - 2, py - 2);
      return c >= 0 && ((c >> 8) & 255) > ((c >> 16) & 255) + 8;
    })) << "the path's first marker";
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      velmotest::Shell("mkdir -p '" + std::string(dir) + "'");
      QkSavePaletteImageQk(w->palette, (std::string(dir) + "/tracker-path.png").c_str());
    }
    reached = true;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(reached);
}

}  // namespace
