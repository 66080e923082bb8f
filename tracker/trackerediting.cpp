// Trackers edited on the canvas of the window they were made in: a click selects a tracker,
// a drag moves its reference box (the pattern) or its track box (the area searched) or
// resizes either by one of its eight handles, or moves a point of the motion path to
// correct the track at that frame; while a reference box is held or dragged the magnifier
// shows it enlarged. The keys pick trackers by number, nudge reference boxes, delete the
// result at the current frame and change the magnification while the magnifier is shown.
// The window's display gadget and the program's key handling ask the manager first: what it
// takes, the tool never sees.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "document/document.h"
#include "engine/engine_services.h"
#include "tracker.h"
#include "trackergadgets.h"
#include "trackermanager.h"

namespace {

// Rounds toward zero, so frame 12.7 becomes 12 and -0.5 becomes 0. Key frames and the magnifier's
// pixel rectangle both go through it.
LONG Trunc(double v) { return (LONG)std::trunc(v); }

// The drag codes of a box's handles in the order top-left, top, top-right, left, right,
// bottom-left, bottom, bottom-right, after the code of its inside.
constexpr LONG kReferenceHandles = 3, kTrackHandles = 12;

// The pointer each drag code shows, from code 2.
const LONG kPointers[19] = {
    TRACKER_POINTER_MOVE,
    TRACKER_POINTER_FALLING_DIAGONAL, TRACKER_POINTER_VERTICAL, TRACKER_POINTER_RISING_DIAGONAL,
    TRACKER_POINTER_HORIZONTAL, TRACKER_POINTER_HORIZONTAL,
    TRACKER_POINTER_RISING_DIAGONAL, TRACKER_POINTER_VERTICAL, TRACKER_POINTER_FALLING_DIAGONAL,
    TRACKER_POINTER_MOVE,
    TRACKER_POINTER_FALLING_DIAGONAL, TRACKER_POINTER_VERTICAL, TRACKER_POINTER_RISING_DIAGONAL,
    TRACKER_POINTER_HORIZONTAL, TRACKER_POINTER_HORIZONTAL,
    TRACKER_POINTER_RISING_DIAGONAL, TRACKER_POINTER_VERTICAL, TRACKER_POINTER_FALLING_DIAGONAL,
    TRACKER_POINTER_MOVE,
};

// The handle of the box under (x, y): the corners first, the first one hit winning; only
// without a corner the edge midpoints, a later one winning. The code, or 0.
LONG HandleHit(const double* c, double x, double y, LONG first) {
  // Handle codes from the first: 0 top-left, 1 top, 2 top-right, 3 left, 4 right,
  // 5 bottom-left, 6 bottom, 7 bottom-right.
  const LONG cornerCodes[4] = {0, 2, 7, 5};
  // The corners arrive as x, y pairs running top-left, top-right, bottom-right, bottom-left, which
  // is why the codes are not in rising order. With first = 3, a hit on the third corner gives 3 +
  // 7 = 10, the bottom-right handle of the reference box.
  for (int i = 0; i < 4; ++i)
    if (HitTrackerHandle(x, y, c[2 * i], c[2 * i + 1])) return first + cornerCodes[i];
  // The midpoints of the top, right, bottom and left edges.
  const LONG edgeCodes[4] = {1, 4, 6, 3};
  LONG hit = 0;
  for (int i = 0; i < 4; ++i) {
    // The wrap closes the outline: edge 3 runs from the bottom-left corner back to the top-left
    // one, so its midpoint is the left handle.
    const int j = (i + 1) % 4;
    if (HitTrackerHandle(x, y, (c[2 * i] + c[2 * j]) / 2, (c[2 * i + 1] + c[2 * j + 1]) / 2)) hit = first + edgeCodes[i];
  }
  return hit;
}

// The reference box as it shows at t: centre and size.
void ReferenceAt(Tracker* t, double time, double* box) {
  // Reads the channels at the given time instead of the live fields such as referenceX, so a key
  // set earlier in the same drag counts at once.
  box[0] = EvaluateChannel(&t->referenceXChannel, time);
  box[1] = EvaluateChannel(&t->referenceYChannel, time);
  box[2] = EvaluateChannel(&t->referenceWidthChannel, time);
  box[3] = EvaluateChannel(&t->referenceHeightChannel, time);
}
void TrackAt(Tracker* t, double time, double* box) {
  // The centre has fallbacks (keyed track, keyed reference, tracked point), so the box can follow
  // the feature without a key of its own. The size comes straight from its channels.
  t->GetTrackCentre(time, &box[0], &box[1]);
  box[2] = EvaluateChannel(&t->trackWidthChannel, time);
  box[3] = EvaluateChannel(&t->trackHeightChannel, time);
}

// A rectangle shifted back inside the frame: past the left or top edge it moves right or
// down, past the right or bottom edge left or up.
void ShiftInside(double* l, double* t, double* r, double* b, double width, double height) {
  // The opposite edge must move before this one is set to 0, since the overshoot is read from it:
  // l = -5, r = 15 becomes r = 20, then l = 0, and the width stays 20. A box wider than the frame
  // ends flush with the right edge and keeps a negative left edge.
  if (*l < 0) *r -= *l, *l = 0;
  if (*t < 0) *b -= *t, *t = 0;
  if (*r > width) *l -= *r - width, *r = width;
  if (*b > height) *t -= *b - height, *b = height;
}

// The timeline service is optional; without it the call does nothing.
void ShowInTimeline(Channel* a, Channel* b) {
  Channel* const shown[2] = {a, b};
  if (EngineServices.ShowTimelineChannels) EngineServices.ShowTimelineChannels(shown, 2);
}

// A channel keyed at the frame with its value at the time, keeping its interpolation.
void KeyAsItIs(Channel* c, LONG frame, double time, LONG kind) { KeyTrackerChannel(c, frame, EvaluateChannel(c, time), kind); }

TrackerParentRecord* ParentOf(Tracker* t) { return t->parentEntry ? t->parentEntry->record : nullptr; }

}  // namespace

// --- Geometry ---------------------------------------------------------------------------------

bool HitTrackerHandle(double x, double y, double hx, double hy) {
  // The handle is a square reaching 5 units each way, borders included. The callers pass pointer
  // and handle after MapPoint or MapTrackerBox, so both are in the same coordinates.
  return x - hx >= -5 && x - hx <= 5 && y - hy >= -5 && y - hy <= 5;
}

// Cuts the quad along the diagonal between its second and fourth corners and tests the two
// triangles, so boxes that a parent has rotated or skewed work too. Only the second triangle
// counts points on the diagonal as its own.
bool PointInQuad(double x, double y, const double* c) {
  // (x, y) - o = a (p - o) + b (q - o), solved by its determinant.
  auto in = [x, y](const double* o, const double* p, const double* q, bool closed) {
    const double ux = p[0] - o[0], uy = p[1] - o[1], vx = q[0] - o[0], vy = q[1] - o[1];
    const double det = ux * vy - uy * vx;
    // A triangle with practically no area contains nothing, and dividing by its determinant would
    // give meaningless weights.
    if (std::fabs(det) < 1e-12) return false;
    const double wx = x - o[0], wy = y - o[1];
    // Cramer's rule. With o = (0, 0), p = (10, 0), q = (0, 10) and the point (3, 4), det is 100, a
    // = 30 / 100 = 0.3 and b = 40 / 100 = 0.4; their sum 0.7 is below 1, so the point is inside.
    const double a = (wx * vy - wy * vx) / det, b = (ux * wy - uy * wx) / det;
    return a >= 0 && b >= 0 && (closed ? a + b <= 1 : a + b < 1);
  };
  return in(&c[0], &c[2], &c[6], false) || in(&c[4], &c[2], &c[6], true);
}

// Grows the box at its right and bottom, then shifts it by the change in size times (fx, fy): 0
// keeps the left or top edge still, 1 the right or bottom, 0.5 the centre. Pulling the left handle
// out by 10 on a box from 100 to 140 gives dw = 10 and fx = 1: the right edge goes to 150, the
// shift is (40 - 50) * 1 = -10, and the box ends at 90 to 140. The minimum size comes before the
// shift, so the fixed edge holds even when the drag crosses it.
void ResizeTrackerBox(double* l, double* t, double* r, double* b, double dw, double dh, double fx, double fy,
                      bool widthFollowsHeight, bool heightFollowsWidth, ULONG q) {
  // 1.
  if (q & 0x200) fx = fy = 0.5;
  // Taken before any change, because the final shift is measured against the original size.
  const double oldW = *r - *l, oldH = *b - *t;
  // 2.
  *r += dw, *b += dh;
  // 3.
  if (q & 0x400) {
    // Makes the box square. An edge handle lets the other dimension follow the one dragged; a
    // corner handle raises the shorter side to the longer, so 30 by 50 becomes 50 by 50.
    if (widthFollowsHeight) *r = *l + (*b - *t);
    else if (heightFollowsWidth) *b = *t + (*r - *l);
    else if (*r - *l <= *b - *t) *r = *l + (*b - *t);
    else *b = *t + (*r - *l);
  }
  // 4.
  *r = std::fmax(*r, *l + TRACKER_MINIMUM_BOX);
  *b = std::fmax(*b, *t + TRACKER_MINIMUM_BOX);
  // 5.
  const double sx = (oldW - (*r - *l)) * fx, sy = (oldH - (*b - *t)) * fy;
  *l += sx, *r += sx, *t += sy, *b += sy;
}

// Snaps the movement from (ax, ay) to horizontal, vertical or diagonal. An axis with less than
// half the movement of the other is dropped: (10, 3) becomes (10, 0). Otherwise the shorter one is
// stretched to the longer with its sign kept: (10, -7) becomes (10, -10).
void ConstrainDragDelta(double ax, double ay, double* dx, double* dy) {
  const double ex = std::fabs(*dx - ax), ey = std::fabs(*dy - ay);
  if (2 * ey < ex) *dy = ay;
  else if (2 * ex < ey) *dx = ax;
  else if (ex <= ey) *dx = ax + (*dx - ax < 0 ? -ey : ey);
  else *dy = ay + (*dy - ay < 0 ? -ex : ex);
}

// --- Hit testing ------------------------------------------------------------------------------

LONG TrackerManager::HitTestTracker(Tracker* t, DocumentWindow* view, double x, double y) {
  // Everything below is compared in view coordinates; x and y are copies, so the caller's pointer
  // position stays as it was. The result is also left in hitCode, and a hit on a path stores its
  // tracker and frame for the drag.
  MapPoint(view, &x, &y);
  double ref[4], track[4], rc[8], tc[8];
  ReferenceAt(t, time, ref);
  TrackAt(t, time, track);
  MapTrackerBox(this, view, ref[0], ref[1], ref[2], ref[3], rc);
  MapTrackerBox(this, view, track[0], track[1], track[2], track[3], tc);
  // Cleared for each tracker tested, so that a miss does not report the code of the one before.
  hitCode = 0;
  dragCursor = TRACKER_POINTER_DEFAULT;
  // 1.
  if (flags & TRACKER_SHOW_BOXES) {
    hitCode = HandleHit(rc, x, y, kReferenceHandles);
    // Where handles of both boxes lie under the pointer, the track box's wins.
    if (LONG trackHit = HandleHit(tc, x, y, kTrackHandles)) hitCode = trackHit;
  }
  // 2. Only the paths drawn can be grabbed: those of selected trackers.
  if ((flags & TRACKER_SHOW_PATHS) && !hitCode && t->selected) {
    Keypoint* first = reinterpret_cast<Keypoint*>(t->shiftXChannel.keys.mlh_Head);
    // A path needs at least two keys. In an Exec list the tail node has no successor: the first
    // test fails on an empty list, the second when the first key is followed directly by the tail.
    if (first->node.mln_Succ && first->node.mln_Succ->mln_Succ) {
      // The search runs on after a hit, so where path points overlap the latest key in the list is
      // grabbed.
      for (MinNode* n = t->shiftXChannel.keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
        const auto* k = reinterpret_cast<Keypoint*>(n);
        double px, py;
        t->GetShiftedOrigin(k->frame, &px, &py);
        MapPoint(view, &px, &py);
        if (HitTrackerHandle(x, y, px, py)) {
          hitCode = TRACKER_GRAB_PATH;
          pathTracker = t;
          pathFrame = k->frame;
        }
      }
    }
  }
  // 3.
  if ((flags & TRACKER_SHOW_BOXES) && !hitCode) {
    // The reference is tested first: where the track box surrounds it, the other order would leave
    // its inside out of reach.
    if (PointInQuad(x, y, rc)) hitCode = TRACKER_GRAB_REFERENCE;
    else if (PointInQuad(x, y, tc)) hitCode = TRACKER_GRAB_TRACK;
  }
  // 4.
  if (hitCode) {
    // The table starts at code 2, hence the offset; it must stay in step with the grab codes.
    dragCursor = kPointers[hitCode - 2];
    SetViewCursor(view, dragCursor);
  }
  return hitCode;
}

// --- The mouse --------------------------------------------------------------------------------

LONG TrackerManager::MouseDown(DocumentWindow* view, double x, double y, ULONG q) {
  // 1.
  mouseX = x, mouseY = y;
  // The press position is the origin for all later drag deltas. Undo is recorded only while
  // dragStarted is 0, so a click without movement leaves no undo step.
  dragStarted = 0;
  dragMode = 0;
  TrackerSet* set = currentSet;
  if (!set || !view || view != set->window || !NextTracker(nullptr)) return 0;
  // 2.
  for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t))
    if (HitTestTracker(t, view, x, y)) {
      // Trackers already selected are asked first, with their handles and path points, so they win
      // over an unselected tracker lying on top.
      set->currentTracker = t;
      dragMode = hitCode;
      break;
    }
  // 3.
  if (!dragMode) {
    bool changed = false;
    // With 0x400 held the old selection stays and the clicked tracker joins it.
    if (!(q & 0x400)) {
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) t->selected = 0, changed = true;
      if (set->currentTracker) changed = true;
      set->currentTracker = nullptr;
    }
    for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) {
      if (!t->enabled || !HitTestTracker(t, view, x, y)) continue;
      if (!t->selected || set->currentTracker != t) changed = true;
      t->selected = 1;
      set->currentTracker = t;
      // A click on a tracker not selected moves a whole box, never a handle.
      dragMode = hitCode > 10 ? TRACKER_GRAB_TRACK : TRACKER_GRAB_REFERENCE;
      break;
    }
    // A click on empty canvas with nothing selected changes nothing and costs no redraw.
    if (changed) {
      UpdatePalette();
      RedrawOverlays();
    }
  }
  // 4.
  if (!dragMode) return 0;
  // 5.
  for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
    // Stored for every selected tracker, not just the current one, since a drag moves or resizes
    // them all by the same pointer movement.
    ReferenceAt(t, time, t->pressReference);
    TrackAt(t, time, t->pressTrack);
  }
  idleCount = 0;
  // 6.
  if (Tracker* t = set->currentTracker) {
    // The comparisons rely on the order of the codes: reference inside, reference handles, track
    // inside, track handles, path.
    if (dragMode == TRACKER_GRAB_REFERENCE) ShowInTimeline(&t->referenceXChannel, &t->referenceYChannel);
    else if (dragMode < TRACKER_GRAB_TRACK) ShowInTimeline(&t->referenceWidthChannel, &t->referenceHeightChannel);
    else if (dragMode == TRACKER_GRAB_TRACK) ShowInTimeline(&t->trackXChannel, &t->trackYChannel);
    else if (dragMode < TRACKER_GRAB_PATH) ShowInTimeline(&t->trackWidthChannel, &t->trackHeightChannel);
    else ShowInTimeline(&t->shiftXChannel, &t->shiftYChannel);
  }
  return 1;
}

// The frame is rendered afresh before the magnifier is drawn into the view's bitmap, so the
// previous magnifier does not remain under it. The flag set here makes MouseUp restore the view
// and lets HandleCommand accept the zoom keys.
void TrackerManager::ShowMagnifierAt(DocumentWindow* view, double l, double t, double r, double b) {
  EraseViewOverlay(view);
  RenderView(view);
  const QkRect box{Trunc(l), Trunc(t), Trunc(r - l), Trunc(b - t)};
  RenderMagnifier(view, GetSourceClip(), GetViewBitmap(view), box);
  PresentView(view);
  flags |= TRACKER_MAGNIFIER_SHOWN;
  dragCursor = TRACKER_POINTER_HIDDEN;
  SetViewCursor(view, dragCursor);
}

LONG TrackerManager::MouseDrag(DocumentWindow* view, double x, double y, ULONG q) {
  // 1.
  TrackerSet* set = currentSet;
  if (!set || !view || view != set->window) return 0;
  // 2. Hovering: the pointer shows what a press would grab. The moves of a gesture the
  // tracker did not take belong to the tool.
  if (dragMode == 0) {
    if (q & 0x80) return 0;
    hitCode = 0;
    // Only selected trackers are tried, as only they can be grabbed by a handle or path point.
    for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t))
      if (HitTestTracker(t, view, x, y)) return 1;
    return 0;
  }
  // 3.
  if ((dragMode == TRACKER_GRAB_REFERENCE || dragMode == TRACKER_GRAB_TRACK) && !(q & 0x80)) return 0;
  const LONG frame = Trunc(time);
  QkBitmap* source = GetSourceClip();
  // 4.
  if (dragMode == TRACKER_GRAB_PATH && pathTracker) {
    Tracker* t = pathTracker;
    if (!dragStarted) {
      // The first record of the gesture passes 1 and the rest 0. With a parent, its record comes
      // first, because applying the corrected result changes the parent as well.
      if (TrackerParentRecord* r = ParentOf(t)) {
        RecordParentUndo("Tracker Keypoint Change", r, r->kind, set->parts, 1);
        RecordChannelUndo("Tracker Keypoint Change", &t->shiftXChannel, 0);
      } else {
        RecordChannelUndo("Tracker Keypoint Change", &t->shiftXChannel, 1);
      }
      RecordChannelUndo("Tracker Keypoint Change", &t->shiftYChannel, 0);
      RecordChannelUndo("Tracker Keypoint Change", &t->confidenceChannel, 0);
    }
    // Read before the point is keyed, so that the correction keeps the confidence the match had.
    const double confidence = EvaluateChannel(&t->confidenceChannel, pathFrame);
    // The point goes to the pointer itself, in the unmapped coordinates, not by the distance from
    // the press.
    t->SetPathPoint(pathFrame, x, y, confidence);
    if (source)
      t->CaptureSnapshot(pathFrame, source, x, y, Trunc(EvaluateChannel(&t->referenceWidthChannel, pathFrame)),
                         Trunc(EvaluateChannel(&t->referenceHeightChannel, pathFrame)));
    // Must follow SetPathPoint, so that the result passed on is the corrected one.
    ApplyTrackerResults(pathFrame);
    RequestRedraw(0);
  }
  // 5.
  bool magnified = false;
  // Counts across all selected trackers, so only the very first record passes 1 and the whole drag
  // is one undo step.
  LONG recorded = 0;
  for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
    if (dragMode < TRACKER_GRAB_REFERENCE || dragMode >= TRACKER_GRAB_PATH) break;
    // Fresh for each tracker, because constraining alters them. They span the whole way from the
    // press and are added to the press boxes, so rounding and clamping do not build up from step
    // to step.
    double dx = x - mouseX, dy = y - mouseY;
    const double* sr = t->pressReference;
    const double* st = t->pressTrack;
    double rl = sr[0] - sr[2] / 2, rt = sr[1] - sr[3] / 2, rr = sr[0] + sr[2] / 2, rb = sr[1] + sr[3] / 2;
    double tl = st[0] - st[2] / 2, tt = st[1] - st[3] / 2, tr = st[0] + st[2] / 2, tb = st[1] + st[3] / 2;
    const double fw = t->frameWidth, fh = t->frameHeight;
    if (dragMode == TRACKER_GRAB_REFERENCE) {
      if (q & 0x400) ConstrainDragDelta(0, 0, &dx, &dy);
      rl += dx, rr += dx, rt += dy, rb += dy;
      ShiftInside(&rl, &rt, &rr, &rb, fw, fh);
      // The zoom is compared in units of 1/65536: a magnification of 4 is 262144, so a view at
      // 131072 gets the magnifier and one at 262144 or above does not. Only the current tracker is
      // shown in it.
      if (magnifierMode != MAGNIFIER_NONE && GetViewZoom(view) < magnification * 65536 && t == set->currentTracker) {
        ShowMagnifierAt(view, rl, rt, rr, rb);
        magnified = true;
      }
    } else if (dragMode != TRACKER_GRAB_TRACK) {
      const bool reference = dragMode < TRACKER_GRAB_TRACK;
      double* l = reference ? &rl : &tl;
      double* tp = reference ? &rt : &tt;
      double* r = reference ? &rr : &tr;
      double* b = reference ? &rb : &tb;
      // Subtracting the first handle code leaves 0 to 7 in the order used by HandleHit.
      switch (dragMode - (reference ? kReferenceHandles : kTrackHandles)) {
        // Left and top handles negate the delta, since moving outward there is negative: dx = -8
        // widens the box by 8. Their anchor of 1 holds the opposite edge still.
        case 0: ResizeTrackerBox(l, tp, r, b, -dx, -dy, 1, 1, false, false, q); break;
        // Edge handles use 0.5 across, so a width that follows the height grows evenly on both
        // sides.
        case 1: ResizeTrackerBox(l, tp, r, b, 0, -dy, 0.5, 1, true, false, q); break;
        case 2: ResizeTrackerBox(l, tp, r, b, dx, -dy, 0, 1, false, false, q); break;
        case 3: ResizeTrackerBox(l, tp, r, b, -dx, 0, 1, 0.5, false, true, q); break;
        case 4: ResizeTrackerBox(l, tp, r, b, dx, 0, 0, 0.5, false, true, q); break;
        case 5: ResizeTrackerBox(l, tp, r, b, -dx, dy, 1, 0, false, false, q); break;
        case 6: ResizeTrackerBox(l, tp, r, b, 0, dy, 0.5, 0, true, false, q); break;
        default: ResizeTrackerBox(l, tp, r, b, dx, dy, 0, 0, false, false, q); break;
      }
    } else {
      if (q & 0x400) ConstrainDragDelta(0, 0, &dx, &dy);
      tl += dx, tr += dx, tt += dy, tb += dy;
    }
    // Resizing can push the reference past the frame, so its edges are cut here, which may change
    // its size. The track box is not cut and may reach outside.
    rl = std::fmax(rl, 0), rt = std::fmax(rt, 0), rr = std::fmin(rr, fw), rb = std::fmin(rb, fh);
    if (dragMode < TRACKER_GRAB_TRACK) {
      Channel* channels[6] = {&t->referenceXChannel,     &t->referenceYChannel,  &t->referenceWidthChannel,
                              &t->referenceHeightChannel, &t->referenceDxChannel, &t->referenceDyChannel};
      if (!dragStarted)
        for (int i = 0; i < 6; ++i) RecordChannelUndo("Reference Region Change", channels[i], recorded++ == 0 ? 1 : 0);
      // Constant keys hold the reference unchanged until its next key.
      KeyTrackerChannel(&t->referenceXChannel, frame, (rl + rr) / 2, KEY_CONSTANT);
      KeyTrackerChannel(&t->referenceYChannel, frame, (rt + rb) / 2, KEY_CONSTANT);
      KeyTrackerChannel(&t->referenceWidthChannel, frame, rr - rl, KEY_CONSTANT);
      KeyTrackerChannel(&t->referenceHeightChannel, frame, rb - rt, KEY_CONSTANT);
      // The offsets are keyed with the values they already have, so the reference has a complete
      // set of position, size and offset keys at this frame.
      KeyAsItIs(&t->referenceDxChannel, frame, time, KEY_CONSTANT);
      KeyAsItIs(&t->referenceDyChannel, frame, time, KEY_CONSTANT);
      if (source) t->CaptureSnapshot(time, source, (rl + rr) / 2, (rt + rb) / 2, Trunc(rr - rl), Trunc(rb - rt));
      SetResultViewTime(this, time);
    } else {
      Channel* channels[4] = {&t->trackXChannel, &t->trackYChannel, &t->trackWidthChannel, &t->trackHeightChannel};
      if (!dragStarted)
        for (int i = 0; i < 4; ++i) RecordChannelUndo("Track Region Change", channels[i], recorded++ == 0 ? 1 : 0);
      double cx, cy;
      // Compared with the centre in force now, which may be a fallback. A key is set only when
      // either coordinate differs by at least 0.01 (0.01 squared is 0.0001), so a resize that
      // leaves the centre in place does not pin the box there.
      t->GetTrackCentre(time, &cx, &cy);
      const double nx = (tl + tr) / 2, ny = (tt + tb) / 2;
      if ((nx - cx) * (nx - cx) >= 0.0001 || (ny - cy) * (ny - cy) >= 0.0001) {
        KeyTrackerChannel(&t->trackXChannel, frame, nx, KEY_LINEAR);
        KeyTrackerChannel(&t->trackYChannel, frame, ny, KEY_LINEAR);
      }
      const double w = EvaluateChannel(&t->trackWidthChannel, time), h = EvaluateChannel(&t->trackHeightChannel, time);
      const double nw = tr - tl, nh = tb - tt;
      // The same test for the size, so merely moving the box sets no size keys.
      if ((nw - w) * (nw - w) >= 0.0001 || (nh - h) * (nh - h) >= 0.0001) {
        KeyTrackerChannel(&t->trackWidthChannel, frame, nw, KEY_CONSTANT);
        KeyTrackerChannel(&t->trackHeightChannel, frame, nh, KEY_CONSTANT);
      }
    }
  }
  // 6.
  dragStarted = 1;
  // 7.
  if (!magnified) RedrawOverlays();
  PostDataChange();
  return 1;
}

LONG TrackerManager::MouseUp(DocumentWindow* view) {
  (void)view;
  // 1.
  if (dragMode == 0) return 0;
  // 2.
  DocumentWindow* window = currentSet ? currentSet->window : nullptr;
  // The view is rendered without the magnifier before the flag is cleared and the overlays are
  // drawn on top again.
  if ((flags & TRACKER_MAGNIFIER_SHOWN) && window) {
    RenderView(window);
    PresentView(window);
  }
  // 3.
  flags &= ~TRACKER_MAGNIFIER_SHOWN;
  RedrawOverlays();
  // 4.
  if (dragStarted && dragMode == TRACKER_GRAB_PATH) RequestRedraw(1);
  // 5.
  dragMode = 0;
  // Dropped with the gesture, so that a later drag cannot use a tracker left from this one.
  pathTracker = nullptr;
  dragCursor = TRACKER_POINTER_DEFAULT;
  if (window) SetViewCursor(window, dragCursor);
  UpdatePalette();
  return 1;
}

// Shows the magnifier for a reference box that is pressed but not yet moved. It works from the box
// MouseDown stored, and does nothing once the magnifier is up, so it can be called repeatedly
// during a hold.
void TrackerManager::MagnifyHeldReference() {
  TrackerSet* set = currentSet;
  if ((flags & TRACKER_MAGNIFIER_SHOWN) || !set || dragMode != TRACKER_GRAB_REFERENCE ||
      magnifierMode == MAGNIFIER_NONE || !set->window)
    return;
  Tracker* t = set->currentTracker;
  if (!t || GetViewZoom(set->window) >= magnification * 65536) return;
  const double* s = t->pressReference;
  double l = s[0] - s[2] / 2, tp = s[1] - s[3] / 2, r = s[0] + s[2] / 2, b = s[1] + s[3] / 2;
  ShiftInside(&l, &tp, &r, &b, t->frameWidth, t->frameHeight);
  ShowMagnifierAt(set->window, l, tp, r, b);
}

// --- Keys -------------------------------------------------------------------------------------

LONG TrackerManager::HandleCommand(LONG, LONG code, ULONG q) {
  // 1.
  if (q & 0x4000) return 0;
  TrackerSet* set = currentSet;
  // 2.
  if ((q & 0x1000) && (code == '+' || code == '=' || code == '-')) {
    // Without the magnifier these keys are left to the rest of the program.
    if (!(flags & TRACKER_MAGNIFIER_SHOWN)) return 0;
    const LONG before = magnification;
    // The range is 2 to 8. At either end the value stays, nothing is redrawn, and the key still
    // counts as taken.
    if (code == '-') magnification = magnification > 2 ? magnification - 1 : 2;
    else magnification = magnification < 8 ? magnification + 1 : 8;
    Tracker* t = set ? set->currentTracker : nullptr;
    if (magnification != before && t && set->window) {
      double box[4];
      // Evaluated anew instead of using the press box, since the drag may have keyed a new
      // position by now.
      ReferenceAt(t, time, box);
      double l = box[0] - box[2] / 2, tp = box[1] - box[3] / 2, r = box[0] + box[2] / 2, b = box[1] + box[3] / 2;
      ShiftInside(&l, &tp, &r, &b, t->frameWidth, t->frameHeight);
      EraseViewOverlay(set->window);
      RenderView(set->window);
      RenderMagnifier(set->window, GetSourceClip(), GetViewBitmap(set->window),
                      QkRect{Trunc(l), Trunc(tp), Trunc(r - l), Trunc(b - tp)});
      PresentView(set->window);
    }
    return 1;
  }
  // 3.
  if (q & 0x5e00) return 0;
  if (!set) return 0;
  const LONG frame = Trunc(time);
  bool handled = false;
  if (code >= '1' && code <= '9') {
    // 4.
    LONG count = 0;
    for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) ++count;
    const LONG n = code - '0';
    // Tested before the selection is cleared, so a number beyond the last tracker leaves it alone.
    if (n > count) return 0;
    for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) t->selected = 0;
    for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t))
      if (t->number == n && t->enabled) {
        t->selected = 1;
        set->currentTracker = t;
        handled = true;
      }
  } else if (code >= QK_KEY_LEFT && code <= QK_KEY_DOWN) {
    // 5.
    LONG recorded = 0;
    for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
      double box[4];
      ReferenceAt(t, time, box);
      const double l = box[0] - box[2] / 2, tp = box[1] - box[3] / 2, r = box[0] + box[2] / 2, b = box[1] + box[3] / 2;
      double mx = 0, my = 0;
      // Each tracker is judged by its own box: one already at the frame's edge is skipped without
      // an undo record while the others still move.
      if (code == QK_KEY_LEFT && l > 0) mx = -1;
      else if (code == QK_KEY_RIGHT && r < t->frameWidth) mx = 1;
      else if (code == QK_KEY_UP && tp > 0) my = -1;
      else if (code == QK_KEY_DOWN && b < t->frameHeight) my = 1;
      else continue;
      RecordChannelUndo("Reference Region Change", &t->referenceXChannel, recorded++ == 0 ? 1 : 0);
      RecordChannelUndo("Reference Region Change", &t->referenceYChannel, 0);
      // Both coordinates are keyed though only one changes, so the position at this frame does not
      // mix a new key with an older one.
      KeyTrackerChannel(&t->referenceXChannel, frame, box[0] + mx, KEY_CONSTANT);
      KeyTrackerChannel(&t->referenceYChannel, frame, box[1] + my, KEY_CONSTANT);
      ShowInTimeline(&t->referenceXChannel, &t->referenceYChannel);
      handled = true;
    }
  } else if (code == QK_KEY_DELETE || code == QK_KEY_BACKSPACE) {
    // 6.
    if (!NextSelectedTracker(nullptr)) return 0;
    // The key is taken as soon as a tracker is selected, even if none has a result at this frame.
    handled = true;
    double target = time;
    LONG recorded = 0;
    for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
      // Shift x stands for the whole result: without its key here the tracker is passed over.
      if (!FindChannelKey(&t->shiftXChannel, frame)) continue;
      TrackerParentRecord* r = ParentOf(t);
      if (r && set->parts) RecordParentUndo("Reference Region Change", r, r->kind, set->parts, recorded++ == 0 ? 1 : 0);
      // The confidence of the result goes with it.
      for (Channel* c : {&t->shiftXChannel, &t->shiftYChannel, &t->confidenceChannel})
        RecordChannelUndo("Reference Region Change", c, recorded++ == 0 ? 1 : 0);
      ShowInTimeline(&t->shiftXChannel, &t->shiftYChannel);
      RemoveTrackerKey(&t->shiftXChannel, frame);
      RemoveTrackerKey(&t->shiftYChannel, frame);
      RemoveTrackerKey(&t->confidenceChannel, frame);
      t->RemoveSnapshotAt(time);
      // The parent's keys at this time go too, or it would keep the movement of a result that no
      // longer exists.
      if (r && set->parts) DeleteParentKeys(r, r->kind, time, set->parts);
      // Searched after the removal. With keys at 10, 20 and 30, deleting 20 leads to 10, and
      // deleting 10 leads to 20; with no key left the target is unchanged. Among several trackers
      // the last one with a remaining key decides.
      if (Keypoint* k = LastKeyBefore(&t->shiftXChannel, frame)) target = k->frame;
      else if (Keypoint* k2 = FirstKeyAfter(&t->shiftXChannel, frame)) target = k2->frame;
    }
    // Done after the loop, because every tracker must be handled at the frame where the key was
    // pressed.
    SetDocumentTime(target);
  } else {
    return 0;
  }
  // 7.
  if (!handled) return 0;
  RedrawOverlays();
  PostDataChange();
  return 1;
}
