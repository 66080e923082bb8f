// The RAM player's clips as the Render to Ram command leaves them: the time origin, the
// active window's time and rate, stale frames (their cross, marking by edits, the next stale
// time, refreshing by the compositor's renders), and the compositor's use of the cached
// frames while playing and scrubbing.
#include "render_scene.h"
#include "document/paintenv.h"
#include "tools/tool_services.h"
#include "render/ramstale.h"
#include "timeline/transport.h"

using namespace rendertest;

namespace {

enum : ULONG { USE_WHEN_SCRUBBING = 0x1, USE_WHEN_PLAYING = 0x2 };

class RamClips : public RenderScene {
 protected:
  // Render to Ram of the footage's frames first..last; the window it opened.
  RamPlayerWindow* RamRender(Document* d, LONG first, LONG last) {
    d->ramRange.first = first, d->ramRange.last = last;
    Render(1);
    RamPlayerWindow* w = nullptr;
    for (RamPlayerWindow* n = RamPlayer::NextWindow(nullptr); n; n = RamPlayer::NextWindow(n)) w = n;
    return w;
  }
  static UBYTE* Native(RamPlayerWindow* w, LONG index, LONG x, LONG y) {
    QkNativeBitmap* b = w->frames[index]->bitmap;
    return b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
  }
  static bool Stale(RamPlayerWindow* w, LONG index) { return (w->frames[index]->flags & QK_RAM_FRAME_STALE) != 0; }
};

}  // namespace

TEST_F(RamClips, DocumentTimesFindTheirFramesFromTheClipsOrigin) {
  Document* d = ColourFootage(24);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 10, 20);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameCount, 11);
  EXPECT_EQ(w->frameRange[0], 9);
  EXPECT_EQ(w->frameRange[2], 10);
  // Document time 15 is frame index 5: the footage's frame 15.
  QkBitmap* b = AllocBitmapQk(d->width, d->height, 32);
  ASSERT_TRUE(RamPlayer::CopyFrame(d, b, 15.4));
  EXPECT_EQ(FrameOfColour(b->base, 24), 15);
  // Another size is scaled from it.
  QkBitmap* small = AllocBitmapQk(8, 4, 32);
  ASSERT_TRUE(RamPlayer::CopyFrame(d, small, 12));
  EXPECT_EQ(FrameOfColour(small->base + small->rowBytes * 2 + 16, 24), 12);
  EXPECT_FALSE(RamPlayer::CopyFrame(d, b, 9.9)) << "before the origin";
  EXPECT_FALSE(RamPlayer::CopyFrame(d, b, 21));
  EXPECT_FALSE(RamPlayer::HasFrame(nullptr, 15));
  FreeBitmapQk(b);
  FreeBitmapQk(small);
}

TEST_F(RamClips, TheActiveWindowsTimeStaysInItsClipAndPostsWithoutDispatching) {
  Document* d = ColourFootage(25);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 0, 24);
  ASSERT_NE(w, nullptr);
  EXPECT_DOUBLE_EQ(RamPlayer::GetTime(), 0.0) << "none is active";
  // The window made active, as activating it does: no document is current then.
  RamPlayerActive = w;
  CurrentDocument = nullptr;
  struct Row {
    double to, after;
    bool posted;
  } rows[] = {{-3, 0, false}, {100, 24, true}, {24, 24, false}, {7.5, 7.5, true}};
  for (const Row& r : rows) {
    DispatchChanges();
    RamPlayer::SetTime(r.to);
    EXPECT_DOUBLE_EQ(RamPlayer::GetTime(), r.after) << r.to;
    EXPECT_EQ((PendingChanges & CHANGE_CURRENT_TIME) != 0, r.posted) << r.to;
  }
  // The transport and the time display work on it.
  EXPECT_DOUBLE_EQ(GetTransportTime(), 7.5);
  EXPECT_EQ(GetTransportLastFrame(), 24);
  RunTransportCommand(TRANSPORT_LAST_FRAME);
  EXPECT_DOUBLE_EQ(w->time, 24);
  EXPECT_DOUBLE_EQ(RamPlayer::GetFrameRate(), 24.0);
  EXPECT_EQ(RamPlayer::GetFrameCount(), 25);
  RamPlayer::SetFrameRate(29.97);
  EXPECT_DOUBLE_EQ(w->clip->rate, 29.97);
  EXPECT_DOUBLE_EQ(w->clip->outputRate, 29.97);
  // A custom rate is asked for; Cancel keeps it.
  answer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "12.5");
    QkSimulateClickQk(p, 120);
  };
  RamPlayer::SetFrameRate(0);
  EXPECT_EQ(shown.back(), "Enter Frame Rate");
  EXPECT_DOUBLE_EQ(w->clip->rate, 12.5);
  answer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "50");
    QkSimulateClickQk(p, 121);
  };
  RamPlayer::SetFrameRate(0);
  EXPECT_DOUBLE_EQ(w->clip->rate, 12.5);
  RamPlayerActive = nullptr;
}

// The Tools palette's zoom reset reaches the active RAM window only.
TEST_F(RamClips, TheZoomIsSetOnTheActiveWindow) {
  Document* d = ColourFootage(4);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 0, 3);
  ASSERT_NE(w, nullptr);
  w->zoom = 3.0;
  ToolServices.RamPlayerSetZoom(1.0);
  EXPECT_DOUBLE_EQ(w->zoom, 3.0) << "none is active";
  RamPlayerActive = w;
  ToolServices.RamPlayerSetZoom(1.0);
  EXPECT_DOUBLE_EQ(w->zoom, 1.0);
  RamPlayerActive = nullptr;
}

TEST_F(RamClips, StaleFramesCarryACrossAndAreFoundInTurn) {
  Document* d = ColourFootage(12, 16, 10);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 4, 11);
  ASSERT_NE(w, nullptr);
  // Document frames 3 to 5 with the origin at 4: indexes 0 and 1.
  RamPlayer::MarkFramesStale(d, 3, 5);
  for (LONG i = 0; i < w->frameCount; ++i) EXPECT_EQ(Stale(w, i), i <= 1) << i;
  // The cross of a 16 x 10 clip: s = 10, r = 4, lines through x = 6 .. 15, rows 0 .. 8.
  for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{6, 0}, {7, 0}, {6, 8}, {7, 8}, {14, 0}, {15, 0}, {14, 8}, {15, 8}, {10, 4}, {11, 4}}) {
    const UBYTE* p = Native(w, 0, x, y);
    EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0) << x << "," << y;
  }
  for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{5, 0}, {6, 9}, {8, 0}, {10, 0}, {6, 4}}) {
    const UBYTE* p = Native(w, 0, x, y);
    UBYTE r, g, b;
    FrameColour(4, &r, &g, &b);
    EXPECT_TRUE(p[0] == b && p[1] == g && p[2] == r) << "untouched at " << x << "," << y;
  }
  EXPECT_FALSE(RamPlayer::HasFrame(d, 4));
  EXPECT_TRUE(RamPlayer::HasFrame(d, 6));
  EXPECT_TRUE(HasStaleRamFrames());
  // The stale frames in turn, as document times.
  RamPlayer::MarkFramesStale(d, 9, 9);
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTime(d, -1.0), 4.0);
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTime(d, 4.0), 5.0);
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTime(d, 5.0), 9.0);
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTime(d, 9.0), -1.0);
  RamPlayerActive = w;
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTimeActive(4.5), 5.0);
  RamPlayerActive = nullptr;
  // A render of the document at a stale frame's time refreshes it (and the cross goes).
  Composed(d, 5);
  EXPECT_FALSE(Stale(w, 1));
  EXPECT_TRUE(Stale(w, 0));
  UBYTE r, g, b;
  FrameColour(5, &r, &g, &b);
  const UBYTE* p = Native(w, 1, 10, 4);
  EXPECT_TRUE(p[0] == b && p[1] == g && p[2] == r);
  EXPECT_DOUBLE_EQ(RamPlayer::NextStaleFrameTime(d, -1.0), 4.0);
}

TEST_F(RamClips, EditingAnObjectMarksItsFramesStale) {
  Document* d = ColourFootage(12);
  ASSERT_NE(d, nullptr);
  ObjectNode* o = velmotest::DrawStroke({{2, 2}, {20, 10}}, false);
  ASSERT_NE(o, nullptr);
  o->timeRange[1] = 5, o->timeRange[2] = 9;
  o->flags &= ~OBJECT_CHANGED;
  RamPlayerWindow* w = RamRender(d, 0, 11);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(HasStaleRamFrames());
  CurrentDocument = d;
  MarkObjectChanged(o);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  for (LONG i = 0; i < 12; ++i) EXPECT_EQ(Stale(w, i), i >= 5 && i <= 9) << i;
  EXPECT_TRUE(HasStaleRamFrames());
}

TEST_F(RamClips, PlaybackAndScrubbingShowTheCachedFramesWhenAsked) {
  Document* d = ColourFootage(6);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 0, 5);
  ASSERT_NE(w, nullptr);
  // Mark the cached frame 3 so that a copy of it can be told from a render.
  for (LONG y = 0; y < d->height; ++y)
    for (LONG x = 0; x < d->width; ++x) {
      UBYTE* p = Native(w, 3, x, y);
      p[0] = 1, p[1] = 2, p[2] = 3;
    }
  auto shownAt = [&](double t, ULONG change) {
    CurrentDocument = d;
    d->currentTime = t, d->currentFrame = (LONG)t;
    PostChange(change);
    DispatchChanges();
    return BitmapBytes(d->currentFrameBuffer->frame);
  };
  auto isCached = [](const Bytes& f) { return f[1] == 3 && f[2] == 2 && f[3] == 1; };
  // Playing (a frame job): with the preference the cache serves, without it the render.
  RamPlayerOptions = USE_WHEN_PLAYING;
  FrameJobRunning = ObjectCacheSuspended = 1;
  EXPECT_TRUE(isCached(shownAt(3, CHANGE_CURRENT_TIME)));
  RamPlayerOptions = 0;
  EXPECT_EQ(FrameOfColour(shownAt(3, CHANGE_CURRENT_TIME).data(), 6), 3);
  FrameJobRunning = ObjectCacheSuspended = 0;
  // Scrubbing: the cached frame at once, when the preference says so.
  RamPlayerOptions = USE_WHEN_SCRUBBING;
  EXPECT_TRUE(isCached(shownAt(3, CHANGE_TIME_SCRUBBED)));
  // A stale frame is not served.
  for (LONG y = 0; y < d->height; ++y)
    for (LONG x = 0; x < d->width; ++x) {
      UBYTE* p = Native(w, 4, x, y);
      p[0] = 1, p[1] = 2, p[2] = 3;
    }
  RamPlayer::MarkFramesStale(d, 4, 4);
  EXPECT_FALSE(isCached(shownAt(4, CHANGE_TIME_SCRUBBED)));
}

TEST_F(RamClips, AClosedDocumentsClipsStandForNoDocument) {
  Document* d = ColourFootage(4);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = RamRender(d, 0, 3);
  ASSERT_NE(w, nullptr);
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
  EXPECT_EQ(w->owner, nullptr);
  EXPECT_EQ(RamPlayer::NextWindow(nullptr), w) << "the clip stays in the player";
  Document* again = ColourFootage(4);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(RamPlayer::HasFrame(again, 1)) << "a new document at the same address is not served";
  RamPlayerActive = w;
  PaintEnvironment env{};
  FillPaintEnvironment(&env);
  EXPECT_EQ(env.owner, w);
  EXPECT_EQ(env.clip, w->clip);
  EXPECT_EQ(env.timeRange[2], 3);
  EXPECT_EQ(env.channelGroup, &w->channels);
  RamPlayer::CloseActive();
  EXPECT_EQ(RamPlayerActive, nullptr);
  EXPECT_EQ(RamPlayer::NextWindow(nullptr), nullptr);
}
