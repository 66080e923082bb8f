// Tracked parts, analysis runs and applying the tracks: the choice of what the parents follow
// becomes one tracker per parent (position) or a pair (scale, rotation); a run steps the
// selected trackers frame by frame; after each frame the tracked points become keys of the
// parents' position, scale and rotation, relative to the parents' own values or absolute.
#include <cmath>

#include "document/document.h"
#include "tracker.h"
#include "trackermanager.h"

namespace {

// Exec lists end in a sentinel whose mln_Succ is null, so the sentinel, an empty list's head and a
// null pointer all come back as null, and loops can test the result alone. The cast needs node to
// be the first member of Tracker.
Tracker* AsTracker(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Tracker*>(n) : nullptr; }
TrackerParentEntry* AsEntry(MinNode* n) {
  return (n && n->mln_Succ) ? reinterpret_cast<TrackerParentEntry*>(n) : nullptr;
}

// Position alone needs one point; scale or rotation needs two, with or without position.
// TRACK_POSITION | TRACK_SCALE gives 2.
LONG TrackersPerParent(TrackerPartsFlags parts) {
  if (parts == 0) return 0;
  return (parts & (TRACK_SCALE | TRACK_ROTATION)) ? 2 : 1;
}

// The two pointers must stay mutual: whoever deletes one tracker has to clear the other's partner,
// as step 6 does.
void Link(Tracker* a, Tracker* b) {
  a->partner = b;
  b->partner = a;
}

}  // namespace

LONG TrackerManager::SetTrackedParts(TrackerPartsFlags parts) {
  // 1.
  TrackerSet* set = currentSet;
  if (!set) return 0;
  // The two counts pick the path: 0 to 1 or 2 creates trackers, 2 to 1 thins the pairs, 1 to 2
  // completes them, and any count to 0 clears the set.
  const LONG before = TrackersPerParent(set->parts), after = TrackersPerParent(parts);
  // 2.
  if (before == 0) {
    set->window = GetCurrentView();
    flags |= TRACKER_SHOW_BOXES;
  }
  // 3.
  if (before == after) {
    // Going from scale to rotation, for instance, keeps two trackers per parent, so the existing
    // ones stay with their keys and only the choice changes.
    set->parts = parts;
    return 1;
  }
  // 4.
  set->currentTracker = nullptr;
  if (after == 0) {
    ClearTrackers();
    return 1;
  }
  // 5.
  if (IsListEmpty(&set->parents)) {
    LONG kind = 0;
    for (TrackerParentRecord* r = NextParent(nullptr, &kind); r; r = NextParent(r, &kind)) {
      auto* e = static_cast<TrackerParentEntry*>(AllocMemoryQk(sizeof(TrackerParentEntry), 1));
      if (!e) {
        // The record has no entry to hold it, so it is released here. Parents entered before the
        // failure stay and still get trackers.
        FreeParent(r, nullptr);
        break;
      }
      e->record = r;
      e->cursor = r;
      // Read before step 11 can hide the parent, so it keeps the earlier state.
      e->hiddenBefore = IsParentHidden(r, r->kind);
      AddTail(&set->parents, &e->node);
    }
  }
  QkBitmap* source = GetSourceClip();
  Document* d = CurrentDocument;
  const LONG width = source ? source->width : d ? d->width : 0;
  const LONG height = source ? source->height : d ? d->height : 0;
  ChannelGroup* root = GetChannelRoot();
  const LONG frame = (LONG)std::trunc(time);
  auto count = [set] {
    LONG n = 0;
    for (MinNode* m = set->trackers.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) ++n;
    return n;
  };
  // Stores the parent's own values at the current time. Unless the tracker is absolute,
  // ApplyResultsOf adds or multiplies the tracked change onto them.
  auto takeBase = [this](Tracker* t, TrackerParentEntry* e) {
    TrackerParentRecord* r = e->record;
    GetParentValues(r, r->kind, time, &t->baseX, &t->baseY, &t->baseScaleX, &t->baseScaleY, &t->baseRotation);
    t->keepSnapshots = (flags & TRACKER_SHOW_MATCH) ? 1 : 0;
  };
  if (after < before) {
    // 6. Every second tracker (the second of each pair) goes.
    bool second = false;
    // Relies on the members of a pair being neighbours in the list, which steps 7 and 8 ensure:
    // trackers 1, 2, 3, 4 leave 1 and 3, which step 9 renumbers 1 and 2. The successor is fetched
    // first because t may be deleted.
    for (Tracker* t = AsTracker(set->trackers.mlh_Head); t;) {
      Tracker* next = AsTracker(t->node.mln_Succ);
      if (second) {
        // The survivor would otherwise keep a pointer to the deleted tracker, and ApplyResultsOf
        // would follow it.
        if (t->partner) t->partner->partner = nullptr;
        if (analysedTracker == t) analysedTracker = nullptr;
        Remove(&t->node);
        delete t;
      }
      second = !second;
      t = next;
    }
  } else if (before == 0) {
    // 7.
    for (TrackerParentEntry* e = AsEntry(set->parents.mlh_Head); e; e = AsEntry(e->node.mln_Succ)) {
      TrackerParentRecord* r = e->record;
      double x = 0, y = 0;
      GetParentValues(r, r->kind, time, &x, &y, nullptr, nullptr, nullptr);
      Tracker* first = nullptr;
      for (LONG i = 0; i < after; ++i) {
        Tracker* t = new Tracker(count() + 1, time, width, height, e, x, y, root);
        if (!t) break;
        if (i == 1) {
          // One box size down and to the right of the first.
          KeyTrackerChannel(&t->referenceXChannel, frame, x + t->referenceWidth, KEY_CONSTANT);
          KeyTrackerChannel(&t->referenceYChannel, frame, y + t->referenceHeight, KEY_CONSTANT);
        }
        takeBase(t, e);
        AddTail(&set->trackers, &t->node);
        if (first) Link(first, t);
        first = t;
      }
    }
  } else {
    // 8. Each tracker gets its partner one box size down and to the right.
    for (Tracker* t = AsTracker(set->trackers.mlh_Head); t; t = AsTracker(t->node.mln_Succ)) {
      // Uses the box as keyed at the current time: a reference x of 100 with a width of 20 puts
      // the partner at 120.
      const double x = EvaluateChannel(&t->referenceXChannel, time) + EvaluateChannel(&t->referenceWidthChannel, time);
      const double y = EvaluateChannel(&t->referenceYChannel, time) + EvaluateChannel(&t->referenceHeightChannel, time);
      Tracker* p = new Tracker(count() + 1, time, width, height, t->parentEntry, x, y, nullptr);
      if (!p) break;
      // The partner copies the base instead of reading the parent again, since the parent may
      // already carry tracked keys. Both members need the same base because either can be the one
      // whose results are applied.
      p->baseX = t->baseX, p->baseY = t->baseY;
      p->baseScaleX = t->baseScaleX, p->baseScaleY = t->baseScaleY, p->baseRotation = t->baseRotation;
      p->keepSnapshots = (flags & TRACKER_SHOW_MATCH) ? 1 : 0;
      // Directly behind t, to keep the pair adjacent for step 6.
      Insert(&set->trackers, &p->node, &t->node);
      if (ChannelGroup* parent = t->group.parent) {
        // The new tracker was built without a channel group, so its group is linked by hand to
        // follow t's among the same children.
        p->group.parent = parent;
        Insert(&parent->children, &p->group.node, &t->group.node);
      }
      Link(t, p);
      // Steps over the partner just inserted; without this the loop would give it a partner too
      // and never end.
      t = p;
    }
  }
  // 9.
  LONG n = 1;
  // Numbers must follow list order, as ApplyTrackerResults compares them to find the first of a
  // pair.
  for (Tracker* t = AsTracker(set->trackers.mlh_Head); t; t = AsTracker(t->node.mln_Succ)) t->SetNumber(n++);
  // 10.
  for (Tracker* t = AsTracker(set->trackers.mlh_Head); t; t = AsTracker(t->node.mln_Succ)) t->selected = 0;
  // If the first tracker is disabled, nothing is selected and currentTracker stays null from step
  // 4.
  if (Tracker* first = AsTracker(set->trackers.mlh_Head); first && first->enabled) {
    first->selected = 1;
    set->currentTracker = first;
  }
  // 11.
  if ((flags & TRACKER_HIDE_OBJECTS) && !(flags & TRACKER_PARENTS_HIDDEN)) {
    for (Tracker* t = AsTracker(set->trackers.mlh_Head); t; t = AsTracker(t->node.mln_Succ))
      if (t->parentEntry && t->parentEntry->record) SetParentHidden(t->parentEntry->record, t->parentEntry->record->kind, 1);
    flags |= TRACKER_PARENTS_HIDDEN;
    RequestRedraw(1);
  }
  // 12.
  PostDataChange();
  set->parts = parts;
  return 1;
}

// Does nothing without a selected tracker. A negative last frame makes the run end after its first
// frame.
void TrackerManager::StartAnalysisRun(double runStep, double first, double last, LONG recordUndo) {
  Tracker* t = NextSelectedTracker(nullptr);
  if (!t) return;
  step = runStep;
  runFrame = first;
  runLastFrame = last;
  phase = 1;
  analysedTracker = t;
  // Every tracker of the run reads its results in the run's direction.
  for (Tracker* s = t; s; s = NextSelectedTracker(s)) s->direction = runStep >= 0 ? 1.0 : -1.0;
  flags |= TRACKER_ANALYSIS_RUNNING;
  if (recordUndo) RecordSelectedUndo("Tracker Analyze");
  // The run fields must be set by now, since AnalyzeStep works from them. This first call has no
  // picture; the time it returns is where the job starts.
  const double t0 = AnalyzeStep(nullptr, -1.0);
  StartTracking(t0);
  // A run whose first frame lies outside the document never starts its job: it is over.
  if (!job) StopAnalysis();
}

// Resumable: analysedTracker, phase and runFrame hold the position between calls. It returns the
// time of the picture it needs next, or -1 when the run is over, and keeps looping while the
// picture at t is enough.
double TrackerManager::AnalyzeStep(QkBitmap* source, double t) {
  // 1.
  if (!analysedTracker) return -1.0;
  // 2.
  flags |= TRACKER_ANALYSIS_RUNNING;
  TrackerDocumentInfo info{};
  const LONG fieldOrder = GetDocumentInfo(&info) ? info.fieldOrder : 0;
  // 3.
  for (;;) {
    Tracker* tracker = analysedTracker;
    time = t;
    tracker->matcher.SetField(fieldOrder, t);
    tracker->direction = step >= 0 ? 1.0 : -1.0;
    const double next = tracker->Step(source, runFrame, phase, t);
    if (next != t) return next;
    // A step that returns t itself has finished its phase. Phases 1 to 4 run in turn, then the
    // next selected tracker starts at phase 1 on the same run frame.
    if (++phase < 5) continue;
    phase = 1;
    if ((analysedTracker = NextSelectedTracker(tracker))) continue;
    // 6. Every selected tracker has finished the run frame.
    ApplyTrackerResults(runFrame);
    RequestRedraw((flags & TRACKER_ANALYSIS_RUNNING) && !(flags & TRACKER_PARENTS_HIDDEN) ? 1 : 0);
    // 7.
    if (runFrame == runLastFrame || runLastFrame < 0) {
      // The end is found by exact equality, so the last frame must be reachable in whole steps:
      // from 10 by 5, the frames 10, 15, 20 end at 20.
      flags &= ~TRACKER_ANALYSIS_RUNNING;
      RequestRedraw(1);
      UpdatePalette();
      return -1.0;
    }
    // 8.
    analysedTracker = NextSelectedTracker(nullptr);
    if (!analysedTracker) return -1.0;
    // When called again with that time, t equals runFrame, so the pass over the trackers ends at
    // the increment below.
    if (t != runFrame) return runFrame;  // nothing needed the run frame: show it first
    runFrame += step;
  }
}

namespace {

// One tracker's results at t written into its parent.
void ApplyResultsOf(TrackerManager* m, Tracker* T, double t) {
  TrackerSet* set = m->currentSet;
  TrackerParentEntry* e = T->parentEntry;
  TrackerParentRecord* r = e ? e->record : nullptr;
  if (!set || !r) return;
  const TrackerPartsFlags parts = set->parts;
  const LONG kind = r->kind;
  const bool pairParts = (parts & (TRACK_SCALE | TRACK_ROTATION)) != 0;
  double ax = 0, ay = 0, bx = 0, by = 0, angle0 = 0, dist0 = 0, midX = 0, midY = 0, angle = 0, dist = 0;
  Tracker* Q = T->partner;
  if (Q) {
    // 1. The pair as it stood at the reference frame, and as it stands at t.
    const double base = T->ReferenceKeyTime(t);
    double a0x, a0y, b0x, b0y;
    T->GetTrackedPoint(base, &a0x, &a0y);
    Q->GetTrackedPoint(base, &b0x, &b0y);
    // Scale and rotation are measured against this angle and distance, position against the
    // midpoint.
    PairAngleAndDistance(a0x, a0y, b0x, b0y, &angle0, &dist0);
    midX = (a0x + b0x) / 2, midY = (a0y + b0y) / 2;
    const LONG haveA = T->GetTrackedPoint(t, &ax, &ay), haveB = Q->GetTrackedPoint(t, &bx, &by);
    if (!haveA || !haveB) {
      // With either point missing, keys left at t by an earlier run would be stale, so they go for
      // each tracked part.
      if (parts & TRACK_POSITION) m->DeleteParentKeys(r, kind, t, TRACK_POSITION);
      if (parts & TRACK_SCALE) m->DeleteParentKeys(r, kind, t, TRACK_SCALE);
      if (parts & TRACK_ROTATION) m->DeleteParentKeys(r, kind, t, TRACK_ROTATION);
      return;
    }
    PairAngleAndDistance(ax, ay, bx, by, &angle, &dist);
  } else if (pairParts) {
    return;  // scale and rotation need the pair
  }
  // 2.
  if (parts & TRACK_POSITION) {
    bool keyed = true;
    double x = 0, y = 0;
    if (!pairParts) {
      double px, py;
      if (!T->GetTrackedPoint(t, &px, &py)) {
        m->DeleteParentKeys(r, kind, t, TRACK_POSITION);
        keyed = false;
      } else if (T->absolute) {
        T->GetShiftedOrigin(t, &x, &y);
      } else {
        // The shift is subtracted: a base of 100 and a shift of -12 give 112.
        x = T->baseX - EvaluateChannel(&T->shiftXChannel, t);
        y = T->baseY - EvaluateChannel(&T->shiftYChannel, t);
      }
    } else if (T->absolute) {
      x = (ax + bx) / 2, y = (ay + by) / 2;
    } else {
      // The parent moves as far as the midpoint did: from 150 to 160 with a base of 300 gives 310.
      x = (ax + bx) / 2 - midX + T->baseX;
      y = (ay + by) / 2 - midY + T->baseY;
    }
    if (keyed) {
      // The locked axis takes the base value even for an absolute tracker.
      if (T->xOnly) y = T->baseY;
      if (T->yOnly) x = T->baseX;
      m->SetParentKeys(r, kind, t, &x, &y, nullptr, nullptr, nullptr);
    }
  }
  // 3. Points that coincided at the reference frame give no ratio: the scale stays.
  if ((parts & TRACK_SCALE) && Q && dist0 > 0) {
    // A distance of 60 against 40 at the reference gives 1.5: a base scale of 80 becomes 120,
    // while an absolute tracker writes 1.5 itself.
    const double s = dist / dist0;
    const double sx = T->absolute ? s : T->baseScaleX * s, sy = T->absolute ? s : T->baseScaleY * s;
    m->SetParentKeys(r, kind, t, nullptr, nullptr, &sx, &sy, nullptr);
  }
  // 4.
  if ((parts & TRACK_ROTATION) && Q) {
    // The sign is reversed: a pair angle falling from 30 to 20 adds 10 to the base rotation.
    const double rotation = angle0 - angle + (T->absolute ? 0.0 : T->baseRotation);
    m->SetParentKeys(r, kind, t, nullptr, nullptr, nullptr, nullptr, &rotation);
  }
}

}  // namespace

void TrackerManager::ApplyTrackerResults(double t) {
  // If only the second of a pair is selected, it applies the pair itself, with the first as its
  // partner.
  for (Tracker* T = NextSelectedTracker(nullptr); T; T = NextSelectedTracker(T)) {
    if (!T->parentEntry) continue;
    // A pair is applied once, through its first selected member.
    if (Tracker* Q = T->partner; Q && Q->number < T->number && Q->selected) continue;
    ApplyResultsOf(this, T, t);
  }
}

void TrackerManager::ReapplyTrackerResults(Tracker* tracker) {
  // An empty list's head is the sentinel, not a Keypoint, so it must not reach the casts below.
  if (!tracker || IsListEmpty(&tracker->shiftXChannel.keys)) return;
  // Head and tail serve as the earliest and latest frame, which needs the keys in frame order.
  // Frames between keys are applied too.
  const auto* first = reinterpret_cast<const Keypoint*>(tracker->shiftXChannel.keys.mlh_Head);
  const auto* last = reinterpret_cast<const Keypoint*>(tracker->shiftXChannel.keys.mlh_TailPred);
  // Every analysed frame, the last one's included.
  for (LONG f = first->frame; f <= last->frame; ++f) ApplyResultsOf(this, tracker, f);
  RequestRedraw(1);
}
