/*
 * Follows a point through frames by matching a pattern around a reference position, and stores
 * settings and results as keys in channels. Step handles one frame in four phases: it prepares the
 * matcher's reference, predicts the point, searches and keys the result, and its return value
 * names the frame it needs. Results are kept as shifts, the point being reference plus offset
 * minus shift, so SetPathPoint and GetTrackedPoint must keep to the same formula. The fields
 * beginning with prepared describe the pattern the matcher holds and must change together with it.
 * Accepted results can also leave a match image in a list sorted by time.
 */
#include "tracker.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Ranges: positions and offsets unbounded, box sizes at least 8, the tolerance 0..1, the
// type 1 Fixed or 2 Roaming.
ChannelRange kTrackerCoordinate = {0, -1e30, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};
ChannelRange kTrackerSize = {0, 8, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};
ChannelRange kTrackerUnit = {RANGE_LIMITED, 0, 1, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};
ChannelRange kTrackerType = {0, 1, 2, 0, 0, 1, 0, 1, 1, 1, 1, nullptr};

constexpr ULONG kPairFlag = CHANNEL_SELECTED;  // an x and y keyed together
constexpr ULONG kOffsetFlags = 0x200000;
constexpr ULONG kSnapFlags = 0x240000;
constexpr ULONG kShiftFlags = 0x220000;
constexpr ULONG kTrackerGroupFlag = 0x100;

// An empty list's head is its end node, whose successor is null, so both an empty and a zeroed
// list give null. The cast needs the node to be the first member of Keypoint.
Keypoint* FirstKey(const Channel* c) {
  MinNode* n = c->keys.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
Keypoint* NextKey(const Keypoint* k) {
  MinNode* n = k->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}

// Rounds towards zero: 12.9 gives 12 and -0.5 gives 0, so a fractional time is keyed on its whole
// frame.
LONG Trunc(double t) { return (LONG)std::trunc(t); }
// A squared difference below 0.0001 means less than 0.01 apart; IsReferencePrepared compares pixel
// positions with it too.
bool SameTime(double a, double b) { return (a - b) * (a - b) < 0.0001; }

// With keyed false the channel is left without keys, and that state carries meaning: SetPathPoint
// takes an empty shift channel for a track that has not begun.
void MakeChannel(Channel* c, ChannelGroup* parent, const char* name, double* value, ChannelRange* range, LONG kind,
                 bool keyed, LONG frame, ULONG flags) {
  InitChannel(c, parent, name, value, range, 1, frame);
  c->defaultInterpolation = (UWORD)kind;
  c->flags |= flags;
  if (!keyed) FreeChannelKeys(c);
  else if (Keypoint* k = FirstKey(c)) k->kind = kind;
}

double Eval(Channel* c, double t) { return EvaluateChannel(c, t); }

}  // namespace

// --- Channel helpers ------------------------------------------------------------------------

Keypoint* LastKeyBefore(Channel* channel, double t) {
  // The comparison is strict, so a key at t itself is not found; ReferenceKeyTime passes t + 0.1
  // to include it. The last match in the list wins, which is the nearest key as long as the keys
  // stand in ascending order.
  Keypoint* found = nullptr;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k))
    if (k->frame < t) found = k;
  return found;
}

Keypoint* FirstKeyAfter(Channel* channel, double t) {
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k))
    if (k->frame > t) return k;
  return nullptr;
}

void RemoveTrackerKey(Channel* channel, LONG frame) {
  Keypoint* k = FindChannelKey(channel, frame);
  if (!k) return;
  Remove(&k->node);
  FreeMemoryQk(k);
  // The keys on either side of the removed one are now neighbours, so the channel is recomputed.
  RecomputeChannel(channel);
}

Keypoint* KeyTrackerChannel(Channel* channel, LONG frame, double value, LONG kind) {
  *channel->value = value;
  // The value is not passed along, so it has to be in the channel's field before this call. The
  // field keeps it afterwards, and the key may be null on failure.
  Keypoint* k = SetChannelKey(channel, frame);
  if (k && k->kind != kind) {
    k->kind = kind;
    RecomputeChannel(channel);
  }
  return k;
}

// --- Life -----------------------------------------------------------------------------------

void* Tracker::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void Tracker::operator delete(void* memory) { FreeMemoryQk(memory); }

// Since operator new is noexcept, a failed allocation yields a null pointer and this constructor
// does not run. Reference, type and tolerance channels start with a key at the frame of t; the
// snap, track and shift channels start empty.
Tracker::Tracker(LONG n, double t, LONG width, LONG height, TrackerParentEntry* parent, double x, double y,
                 ChannelGroup* root) {
  matcher.Init();
  NewList(&snapshots);
  active = enabled = 1;
  tolerance = 1.0;
  direction = 1.0;
  frameWidth = width, frameHeight = height;
  lastFrame = -1.0;
  lastConfidence = 1.0;
  baseX = x, baseY = y;
  baseScaleX = baseScaleY = 1.0;
  preparedTime = -1.0;
  parentEntry = parent;
  referenceX = x, referenceY = y;
  referenceWidth = referenceHeight = 20.0;
  type = TRACKER_FIXED;
  trackX = x, trackY = y;
  trackWidth = trackHeight = 30.0;

  const LONG f = Trunc(t);
  InitChannelGroup(&group, root, nullptr);
  group.flags |= kTrackerGroupFlag;
  // The group was initialised without a name; this supplies it.
  SetNumber(n);
  MakeChannel(&toleranceChannel, &group, "Tolerance", &tolerance, &kTrackerUnit, KEY_CONSTANT, true, f, 0);
  InitChannelGroup(&referenceGroup, &group, "Reference");
  MakeChannel(&referenceXChannel, &referenceGroup, "x", &referenceX, &kTrackerCoordinate, KEY_CONSTANT, true, f, kPairFlag);
  MakeChannel(&referenceYChannel, &referenceGroup, "y", &referenceY, &kTrackerCoordinate, KEY_CONSTANT, true, f, kPairFlag);
  MakeChannel(&referenceWidthChannel, &referenceGroup, "Width", &referenceWidth, &kTrackerSize, KEY_CONSTANT, true, f, 0);
  MakeChannel(&referenceHeightChannel, &referenceGroup, "Height", &referenceHeight, &kTrackerSize, KEY_CONSTANT, true, f,
              0);
  MakeChannel(&referenceDxChannel, &referenceGroup, "dx", &referenceDx, &kTrackerCoordinate, KEY_CONSTANT, true, f,
              kOffsetFlags);
  MakeChannel(&referenceDyChannel, &referenceGroup, "dy", &referenceDy, &kTrackerCoordinate, KEY_CONSTANT, true, f,
              kOffsetFlags);
  MakeChannel(&snapChannel, &referenceGroup, "Snap", &snap, &kTrackerCoordinate, KEY_CONSTANT, false, f, kSnapFlags);
  MakeChannel(&typeChannel, &referenceGroup, "Type", &type, &kTrackerType, KEY_CONSTANT, true, f, 0);
  InitChannelGroup(&trackGroup, &group, "Track");
  MakeChannel(&trackXChannel, &trackGroup, "x", &trackX, &kTrackerCoordinate, KEY_LINEAR, false, f, kPairFlag);
  MakeChannel(&trackYChannel, &trackGroup, "y", &trackY, &kTrackerCoordinate, KEY_LINEAR, false, f, kPairFlag);
  MakeChannel(&trackWidthChannel, &trackGroup, "Width", &trackWidth, &kTrackerSize, KEY_CONSTANT, false, f, 0);
  MakeChannel(&trackHeightChannel, &trackGroup, "Height", &trackHeight, &kTrackerSize, KEY_CONSTANT, false, f, 0);
  InitChannelGroup(&shiftGroup, &group, "Shift");
  MakeChannel(&shiftXChannel, &shiftGroup, "x", &shiftX, &kTrackerCoordinate, KEY_LINEAR, false, f, kShiftFlags);
  MakeChannel(&shiftYChannel, &shiftGroup, "y", &shiftY, &kTrackerCoordinate, KEY_LINEAR, false, f, kShiftFlags);
  MakeChannel(&confidenceChannel, &shiftGroup, "Confidence", &confidence, &kTrackerUnit, KEY_LINEAR, false, f,
              kOffsetFlags);
  // Runs last so that the whole tree, with all channels attached, gets its owner.
  SetChannelOwnerTree(&group, this, OWNER_TRACKER);
}

Tracker::~Tracker() {
  FreeSnapshots();
  // The channels are this record's own: the tree is unlinked and its keys freed.
  FreeChannelTree(&group);
  matcher.Free();
}

// Numbers count from 1 and list indices from 0: n = 3 gives "Tracker3" at index 2. The group
// points at this record's own name buffer, so the record must stay at its address while the group
// is in use.
void Tracker::SetNumber(LONG n) {
  number = n;
  listIndex = n - 1;
  snprintf(name, sizeof name, "Tracker%d", (int)n);
  group.name = name;
}

Channel* Tracker::ChannelAt(int i) {
  Channel* list[] = {&toleranceChannel,   &referenceXChannel,     &referenceYChannel,  &referenceWidthChannel,
                     &referenceHeightChannel, &referenceDxChannel, &referenceDyChannel, &snapChannel,
                     &typeChannel,        &trackXChannel,         &trackYChannel,      &trackWidthChannel,
                     &trackHeightChannel, &shiftXChannel,         &shiftYChannel,      &confidenceChannel};
  // Null past the end is what stops the loop in Reset, so the list must hold no null entry.
  return i >= 0 && i < (int)(sizeof list / sizeof list[0]) ? list[i] : nullptr;
}

void Tracker::Reset(double t) {
  active = enabled = 1;
  absolute = yOnly = xOnly = 0;
  tolerance = 1.0;
  direction = 1.0;
  type = TRACKER_FIXED;
  referenceX = baseX, referenceY = baseY;
  referenceWidth = referenceHeight = 20.0;
  referenceDx = referenceDy = 0;
  lastFrame = -1.0;
  for (int i = 0; Channel* c = ChannelAt(i); ++i) c->flags &= ~CHANNEL_STATIC;
  const LONG f = Trunc(t);
  Channel* keyed[] = {&referenceXChannel,      &referenceYChannel,  &referenceWidthChannel, &referenceHeightChannel,
                      &referenceDxChannel,     &referenceDyChannel, &typeChannel,           &toleranceChannel};
  // Each key takes its value from the field behind the channel, so the defaults above must be
  // assigned before this loop.
  for (Channel* c : keyed) {
    FreeChannelKeys(c);
    KeyTrackerChannel(c, f, *c->value, KEY_CONSTANT);
  }
  FreeChannelKeys(&snapChannel);
  trackX = baseX, trackY = baseY;
  trackWidth = trackHeight = 30.0;
  // Without track keys GetTrackCentre falls back to the reference or the tracked point, and phase
  // 4 of Step goes back to predicting.
  for (Channel* c : {&trackXChannel, &trackYChannel, &trackWidthChannel, &trackHeightChannel}) FreeChannelKeys(c);
  ResetShift();
}

// Emptying the shift channels makes the next SetPathPoint start a new track from the reference
// key. The match images go too, as they belong to the dropped results.
void Tracker::ResetShift() {
  shiftX = shiftY = 0;
  confidence = 0;
  FreeChannelKeys(&shiftXChannel);
  FreeChannelKeys(&shiftYChannel);
  FreeChannelKeys(&confidenceChannel);
  FreeSnapshots();
}

// --- Points ---------------------------------------------------------------------------------

double Tracker::ReferenceKeyTime(double t) {
  // The reference in force is the nearest key behind t in the tracking direction, a key at t
  // included. With keys at 0 and 10, time 9 gives 0 going forward and 10 going backward. If
  // nothing lies behind, the nearest key on the other side serves; without keys the result is 0.
  Channel* c = &referenceXChannel;
  Keypoint* k = nullptr;
  if (direction >= 0) {
    k = LastKeyBefore(c, t + 0.1);
    if (!k) k = FirstKeyAfter(c, t);
  } else {
    k = FirstKeyAfter(c, t - 0.1);
    if (!k) k = LastKeyBefore(c, t);
  }
  return k ? (double)k->frame : 0.0;
}

LONG Tracker::GetTrackedPoint(double t, double* x, double* y) {
  // The reference is read one step back, as SetPathPoint does when it computes the shift. Reading
  // it at t would bring in a new reference keyed there and move the point.
  const double before = t - direction;
  const double rx = Eval(&referenceXChannel, before) + Eval(&referenceDxChannel, before);
  const double ry = Eval(&referenceYChannel, before) + Eval(&referenceDyChannel, before);
  *x = rx - Eval(&shiftXChannel, t);
  *y = ry - Eval(&shiftYChannel, t);
  Channel* sx = &shiftXChannel;
  if (FindChannelKey(sx, Trunc(t))) return 1;
  Keypoint* below = LastKeyBefore(sx, t);
  Keypoint* above = FirstKeyAfter(sx, t);
  // Between two results the interpolated shift already stored in x and y stands; 0 tells the
  // caller that t itself has no result.
  if (below && above) return 0;
  Keypoint *k1 = nullptr, *k2 = nullptr;
  if (below) {
    k1 = below;
    k2 = LastKeyBefore(sx, k1->frame);
  } else if (above) {
    k1 = above;
    k2 = FirstKeyAfter(sx, k1->frame);
  }
  // Two different results are needed for a rate of movement; with fewer, the point from the plain
  // shift is kept.
  if (!k1 || !k2 || k1->frame == k2->frame) return 0;
  // Past the results, the shift runs on as the two nearest results move.
  auto extend = [&](Channel* c) {
    const double s1 = Eval(c, k1->frame), s2 = Eval(c, k2->frame);
    // With shifts -6 at frame 10 and -4 at frame 9, time 12 gives -6 + (-2 / 1) x 2 = -10, so the
    // point lies 10 pixels beyond the reference.
    return s1 + (s1 - s2) / (double)(k1->frame - k2->frame) * (t - k1->frame);
  };
  *x = rx - extend(&shiftXChannel);
  *y = ry - extend(&shiftYChannel);
  return 0;
}

// The reference is read at time 0 whatever t is, and its offset is left out. Later references do
// not enter, because their offsets keep the shift counted from the earlier one.
void Tracker::GetShiftedOrigin(double t, double* x, double* y) {
  *x = Eval(&referenceXChannel, 0) - Eval(&shiftXChannel, t);
  *y = Eval(&referenceYChannel, 0) - Eval(&shiftYChannel, t);
}

// A keyed track position comes first, then a reference keyed at the frame, then the result or its
// extension. Only the x channels are tested, so x and y are expected to be keyed together.
void Tracker::GetTrackCentre(double t, double* x, double* y) {
  const LONG f = Trunc(t);
  if (FindChannelKey(&trackXChannel, f)) {
    *x = Eval(&trackXChannel, t);
    *y = Eval(&trackYChannel, t);
  } else if (FindChannelKey(&referenceXChannel, f)) {
    *x = Eval(&referenceXChannel, t);
    *y = Eval(&referenceYChannel, t);
  } else {
    GetTrackedPoint(t, x, y);
  }
}

void Tracker::SetPathPoint(double t, double x, double y, double c) {
  // 1. A track begins at its reference with no shift.
  if (IsListEmpty(&shiftXChannel.keys)) {
    // The opening key sits at the reference's own frame, so that the shift has a zero to start
    // from. If that is also frame f, the keys written below take its place.
    const LONG at = Trunc(ReferenceKeyTime(t));
    KeyTrackerChannel(&shiftXChannel, at, 0.0, KEY_LINEAR);
    KeyTrackerChannel(&shiftYChannel, at, 0.0, KEY_LINEAR);
    KeyTrackerChannel(&confidenceChannel, at, 1.0, KEY_LINEAR);
  }
  // 2.
  const double before = t - direction;
  const LONG f = Trunc(t);
  // The shift is where the reference counts from minus where the point is: reference 100, offset 0
  // and a point at 103 give -3.
  const double sx = Eval(&referenceXChannel, before) + Eval(&referenceDxChannel, before) - x;
  const double sy = Eval(&referenceYChannel, before) + Eval(&referenceDyChannel, before) - y;
  shiftX = sx, shiftY = sy;
  KeyTrackerChannel(&shiftXChannel, f, sx, KEY_LINEAR);
  KeyTrackerChannel(&shiftYChannel, f, sy, KEY_LINEAR);
  KeyTrackerChannel(&confidenceChannel, f, c, KEY_LINEAR);
}

void Tracker::PredictPoint(double t, double w, double* x, double* y) {
  // The two results nearest behind t in the direction.
  auto behind = [this](double at) {
    return direction >= 0 ? LastKeyBefore(&shiftXChannel, at) : FirstKeyAfter(&shiftXChannel, at);
  };
  // These defaults cover a track without results: b equals t, so the movement term is zero, and a
  // differs from b, so the division stays defined.
  double a = t - direction, b = t;
  if (Keypoint* kb = behind(t)) {
    b = kb->frame;
    Keypoint* ka = behind(b);
    // With a single result the second time is taken one step behind it, which keeps b - a from
    // being zero.
    a = ka ? ka->frame : b - direction;
  }
  // The weight decides only when the reference is read: 1 reads it at t, 0 one step earlier, and
  // 0.5 halfway between.
  const double at = t - (1 - w) * direction;
  auto motion = [&](Channel* c) {
    const double sb = Eval(c, b), sa = Eval(c, a);
    // The last movement is carried on: shifts -2 at frame 8 and -3 at frame 9 give -4 at frame 10.
    return sb + (sb - sa) / (b - a) * (t - b);
  };
  *x = Eval(&referenceXChannel, at) + preparedDx - motion(&shiftXChannel);
  *y = Eval(&referenceYChannel, at) + preparedDy - motion(&shiftYChannel);
}

// Makes the result at t a new reference without breaking the track. If the reference was 100 and
// the point is 103, the shift is -3; the new reference is 103 with offset -3, and their sum is
// still 100, so later shifts run on from -3.
Keypoint* Tracker::SnapReference(double t) {
  const LONG f = Trunc(t);
  if (!FindChannelKey(&shiftXChannel, f)) return nullptr;
  double x, y;
  GetTrackedPoint(t, &x, &y);
  const double sx = Eval(&shiftXChannel, t), sy = Eval(&shiftYChannel, t);
  // Step looks only at whether this key exists, not at its value.
  Keypoint* key = KeyTrackerChannel(&snapChannel, f, snap, KEY_CONSTANT);
  KeyTrackerChannel(&referenceXChannel, f, x, KEY_CONSTANT);
  KeyTrackerChannel(&referenceYChannel, f, y, KEY_CONSTANT);
  KeyTrackerChannel(&referenceDxChannel, f, sx, KEY_CONSTANT);
  KeyTrackerChannel(&referenceDyChannel, f, sy, KEY_CONSTANT);
  return key;
}

// --- The reference --------------------------------------------------------------------------

LONG Tracker::IsReferencePrepared(double t) {
  // The held pattern counts only if time, position and box sizes all still agree, so moving a
  // reference key or resizing a box forces a new one. Sizes are cut to whole pixels exactly as in
  // PrepareReference.
  if (!SameTime(preparedTime, t)) return 0;
  double x, y;
  if ((LONG)Eval(&typeChannel, t) == TRACKER_FIXED) {
    x = Eval(&referenceXChannel, t);
    y = Eval(&referenceYChannel, t);
  } else {
    GetTrackedPoint(t, &x, &y);
  }
  if (!SameTime(preparedX, x) || !SameTime(preparedY, y)) return 0;
  return matcher.IsPreparedFor((LONG)Eval(&referenceWidthChannel, t), (LONG)Eval(&referenceHeightChannel, t),
                               (LONG)Eval(&trackWidthChannel, t), (LONG)Eval(&trackHeightChannel, t));
}

// Fills in the time and place to take the reference from, and returns 1 if it must be taken, 0 if
// the held one will do. Mode 1 accepts a roaming pattern already held for t without checking its
// position.
LONG Tracker::GetReferencePoint(double t, LONG mode, double* time, double* x, double* y) {
  const double k = ReferenceKeyTime(t);
  if ((LONG)Eval(&typeChannel, k) == TRACKER_FIXED) {
    *time = k;
    *x = Eval(&referenceXChannel, k);
    *y = Eval(&referenceYChannel, k);
  } else {
    if (mode == 1 && std::fabs(preparedTime - t) <= 0.01) {
      *time = preparedTime;
      *x = preparedX;
      *y = preparedY;
      return 0;
    }
    if (FindChannelKey(&shiftXChannel, Trunc(t))) {
      *time = t;
      GetTrackedPoint(t, x, y);
    } else {
      Keypoint* result = direction >= 0 ? LastKeyBefore(&shiftXChannel, t) : FirstKeyAfter(&shiftXChannel, t);
      Keypoint* key = direction >= 0 ? LastKeyBefore(&referenceXChannel, t) : FirstKeyAfter(&referenceXChannel, t);
      // Of the latest result and the latest reference key the nearer one is used: for t = 10, a
      // result at 9 beats a key at 5. On a tie the key wins.
      if (result && (!key || std::fabs(result->frame - t) < std::fabs(key->frame - t))) {
        *time = result->frame;
        GetTrackedPoint(*time, x, y);
      } else {
        *time = k;
        *x = Eval(&referenceXChannel, k);
        *y = Eval(&referenceYChannel, k);
      }
    }
    // A roaming reference of another time than the one held is taken afresh at once.
    if (!SameTime(*time, preparedTime)) return 1;
  }
  return (SameTime(preparedTime, *time) && IsReferencePrepared(*time)) ? 0 : 1;
}

double Tracker::PrepareReference(double t, const QkBitmap* frame, double s, LONG mode) {
  double time = 0, x = 0, y = 0;
  if (!GetReferencePoint(t, mode, &time, &x, &y)) return s;
  // The frame passed in is of another time, so the wanted time is returned and nothing changes;
  // the reference is taken once the call is repeated with that frame and s equal to its time.
  if (!SameTime(time, s)) return time;
  const LONG pw = (LONG)Eval(&referenceWidthChannel, time), ph = (LONG)Eval(&referenceHeightChannel, time);
  const LONG sw = (LONG)Eval(&trackWidthChannel, time), sh = (LONG)Eval(&trackHeightChannel, time);
  if (matcher.SetReference(frame, x, y, pw, ph, sw, sh)) {
    // Recorded only after the matcher has taken the pattern, because IsReferencePrepared and
    // PredictPoint rely on these fields matching it.
    preparedTime = time;
    preparedX = x, preparedY = y;
    preparedWidth = pw, preparedHeight = ph;
    preparedSearchWidth = sw, preparedSearchHeight = sh;
    preparedDx = Eval(&referenceDxChannel, time);
    preparedDy = Eval(&referenceDyChannel, time);
  } else {
    // No reference (off the frame, no memory): the search that follows finds nothing,
    // rather than the pattern of another time.
    matcher.Free();
    preparedTime = -1.0;
  }
  return s;
}

// The matcher ignores sw and sh and searches the area its reference was prepared with. A changed
// track box therefore takes effect only when the reference is prepared again.
double Tracker::SearchAt(const QkBitmap* frame, double* x, double* y, LONG sw, LONG sh) {
  return matcher.Search(frame, x, y, sw, sh);
}

// --- Analysis -------------------------------------------------------------------------------

bool Tracker::NewReferenceAt(double r) { return ReferenceKeyTime(r) != ReferenceKeyTime(r - direction); }

// The offset keys go only when the caller says so: phase 2 of Step writes them with its result,
// phase 4 does not.
void Tracker::DropResultAt(LONG f, bool withOffset) {
  RemoveTrackerKey(&shiftXChannel, f);
  RemoveTrackerKey(&shiftYChannel, f);
  RemoveTrackerKey(&confidenceChannel, f);
  if (withOffset) {
    RemoveTrackerKey(&referenceDxChannel, f);
    RemoveTrackerKey(&referenceDyChannel, f);
  }
  RemoveSnapshotAt(f);
}

// Phases 1 and 2 serve frames where a new reference begins: the old pattern is prepared one step
// back, then searched for at r to link the two. Phase 3 prepares the reference in force, and phase
// 4 does the ordinary search. A return value other than s asks for the frame of that time; s asks
// for nothing more.
double Tracker::Step(const QkBitmap* frame, double r, LONG phase, double s) {
  if (!active) return s;
  const LONG f = Trunc(r);
  const bool fresh = NewReferenceAt(r);
  const bool snapped = FindChannelKey(&snapChannel, f) != nullptr;
  const double before = r - direction;
  // The last confidence counts only if the step just before r was the last one handled; after a
  // jump the weight is 0. It must be read before lastFrame is set to r.
  const double weight = SameTime(lastFrame, before) ? lastConfidence : 0.0;
  switch (phase) {
    case 1:
      if (ReferenceKeyTime(r) != 0 && fresh && !snapped) return PrepareReference(before, frame, s, 1);
      return s;
    case 2: {
      if (!fresh) return s;
      if (!SameTime(s, r)) return r;
      // A snapped reference was placed on a known result, so its own position is the result and no
      // search is made.
      if (snapped) {
        lastFrame = r;
        lastConfidence = 1.0;
        lastShiftX = lastShiftY = 0;
        const double x = Eval(&referenceXChannel, r), y = Eval(&referenceYChannel, r);
        SetPathPoint(r, x, y, 1.0);
        CaptureSnapshot(r, frame, x, y, (LONG)preparedWidth, (LONG)preparedHeight);
        return s;
      }
      double x, y;
      PredictPoint(r, weight, &x, &y);
      lastFrame = r;
      const double k = ReferenceKeyTime(r);
      const double c = SearchAt(frame, &x, &y, (LONG)Eval(&trackWidthChannel, k), (LONG)Eval(&trackHeightChannel, k));
      lastConfidence = c;
      // The comparison is strict: tolerance 0.2 needs a confidence above 0.8, and tolerance 1
      // takes anything above 0, so a search that found nothing is still refused.
      if (c > 1 - tolerance) {
        // Shift and offset get the same value. If the old reference is 100, the old pattern is
        // found at 118 and the new reference is keyed at 120, both are -18. The sum is then 120 -
        // 18 = 102, so the new pattern found at 121 one frame later gives -19, and the shift runs
        // on without a jump.
        SetPathPoint(r, x, y, c);
        // The new reference continues the track through this offset.
        KeyTrackerChannel(&referenceDxChannel, f,
                          Eval(&referenceXChannel, before) + Eval(&referenceDxChannel, before) - x, KEY_CONSTANT);
        KeyTrackerChannel(&referenceDyChannel, f,
                          Eval(&referenceYChannel, before) + Eval(&referenceDyChannel, before) - y, KEY_CONSTANT);
        lastShiftX = Eval(&shiftXChannel, r);
        lastShiftY = Eval(&shiftYChannel, r);
        CaptureSnapshot(r, frame, Eval(&referenceXChannel, r), Eval(&referenceYChannel, r),
                        (LONG)Eval(&referenceWidthChannel, r), (LONG)Eval(&referenceHeightChannel, r));
      } else {
        DropResultAt(f, true);
      }
      return s;
    }
    case 3:
      // Phase 4 does not search at a fresh frame, so a snapped reference can wait until phase 3 of
      // the next frame asks for it.
      if (fresh && snapped) return s;
      return PrepareReference(r, frame, s, 0);
    case 4: {
      if (!SameTime(s, r)) return r;
      // Phase 2 has dealt with this frame. The first reference's own frame is not fresh, since the
      // time before it falls back to the same key, and so it goes on to the steps below.
      if (fresh) return s;
      // 1.
      double x, y;
      // A track position keyed on either axis replaces the prediction as the start of the search.
      if (FindChannelKey(&trackXChannel, f) || FindChannelKey(&trackYChannel, f)) {
        x = Eval(&trackXChannel, r);
        y = Eval(&trackYChannel, r);
      } else {
        PredictPoint(r, weight, &x, &y);
      }
      lastFrame = r;
      // 2. At the reference frame itself the reference is the result.
      if (std::fabs(preparedTime - r) <= 0.01 && x >= preparedX - preparedWidth / 2 &&
          x <= preparedX + preparedWidth / 2 && y >= preparedY - preparedHeight / 2 &&
          y <= preparedY + preparedHeight / 2) {
        SetPathPoint(r, preparedX, preparedY, 1.0);
        CaptureSnapshot(r, frame, preparedX, preparedY, (LONG)preparedWidth, (LONG)preparedHeight);
        lastShiftX = Eval(&shiftXChannel, r);
        lastShiftY = Eval(&shiftYChannel, r);
        lastConfidence = 1.0;
        return s;
      }
      // 3.
      const double k = ReferenceKeyTime(r);
      const double c = SearchAt(frame, &x, &y, (LONG)Eval(&trackWidthChannel, k), (LONG)Eval(&trackHeightChannel, k));
      lastConfidence = c;
      // 4.
      if (c > 1 - tolerance) {
        SetPathPoint(r, x, y, c);
        CaptureSnapshot(r, frame, x, y, (LONG)preparedWidth, (LONG)preparedHeight);
        // A roaming pattern adapts by its confidence: at 0.8 the new pattern counts 0.8 and the
        // held one 0.2. The prepared time and place move only if the blend succeeded, so that they
        // go on describing what the matcher holds.
        if ((LONG)Eval(&typeChannel, r) != TRACKER_FIXED &&
            matcher.BlendReference(frame, lastConfidence, x, y, (LONG)preparedWidth, (LONG)preparedHeight,
                                   (LONG)preparedSearchWidth, (LONG)preparedSearchHeight)) {
          preparedTime = r;
          preparedX = x, preparedY = y;
        }
        lastShiftX = Eval(&shiftXChannel, r);
        lastShiftY = Eval(&shiftYChannel, r);
      } else {
        // 5. No stale result stays behind.
        DropResultAt(f, false);
      }
      return s;
    }
    default:
      return s;
  }
}

// --- Match images ---------------------------------------------------------------------------

LONG Tracker::CaptureSnapshot(double t, const QkBitmap* frame, double x, double y, LONG width, LONG height) {
  if (!keepSnapshots || !frame || !frame->base || frame->depth != 32 || width < 1 || height < 1) return 0;
  const LONG depth = SuggestedDepthQk();
  QkNativeBitmap* native = AllocNativeBitmapQk(width, height, depth);
  // The extra column and row give the bilinear shift a neighbour for the last pixels of the image.
  const LONG w = width + 1, h = height + 1;
  auto* area = static_cast<UBYTE*>(AllocMemoryQk((size_t)w * h * 3, 0));
  auto* node = static_cast<ResultSnapshot*>(AllocMemoryQk(sizeof(ResultSnapshot), 1));
  if (!native || !area || !node) {
    FreeNativeBitmapQk(native);
    FreeMemoryQk(area);
    FreeMemoryQk(node);
    return 0;
  }
  // The matcher adds the reference's sub-pixel part to every position found, so it is taken off
  // again to line up with the pattern's pixels. With width 20, fracX 0.25 and x = 103.75, ox is
  // 93.5: column 93 and a shift of half a pixel.
  const double ox = x - width / 2 - matcher.fracX, oy = y - height / 2 - matcher.fracY;
  // Floor, unlike a cast, keeps the fraction from 0 up to 1 left of the frame too: -0.5 becomes
  // column -1 and fraction 0.5.
  const double fx = std::floor(ox), fy = std::floor(oy);
  const LONG left = (LONG)fx, top = (LONG)fy;
  const LONG fracX16 = (LONG)((ox - fx) * 65536), fracY16 = (LONG)((oy - fy) * 65536);
  // The area on opaque black, colours weighed by their alpha; outside the frame black.
  memset(area, 0, (size_t)w * h * 3);
  for (LONG j = 0; j < h; ++j) {
    const LONG sy = top + j;
    if (sy < 0 || sy >= frame->height) continue;
    const LONG row = MatcherFieldRow(sy, frame->height, matcher.fieldMask, matcher.fieldOffset);
    const UBYTE* src = frame->base + (size_t)row * frame->rowBytes;
    for (LONG i = 0; i < w; ++i) {
      const LONG sx = left + i;
      if (sx < 0 || sx >= frame->width) continue;
      const UBYTE* p = src + (size_t)sx * 4;
      UBYTE* out = area + ((size_t)j * w + i) * 3;
      // Opaque pixels are copied because the shift divides by 256, not 255: 255 x 255 >> 8 would
      // turn white into 254.
      for (int c = 0; c < 3; ++c) out[c] = p[0] == 255 ? p[1 + c] : (UBYTE)((p[1 + c] * p[0]) >> 8);
    }
  }
  // The sub-pixel part by a bilinear shift.
  auto shift = [](LONG f, LONG here, LONG next) { return (UBYTE)((f * next + (65536 - f) * here + 32767) >> 16); };
  // Working in place is possible because each pixel reads its right neighbour before that one is
  // changed. With fraction 32768, values 100 and 200 give 150.
  for (LONG j = 0; j < h; ++j)
    for (LONG i = 0; i + 1 < w; ++i)
      for (int c = 0; c < 3; ++c) {
        UBYTE* p = area + ((size_t)j * w + i) * 3 + c;
        *p = shift(fracX16, *p, p[3]);
      }
  // Goes from top to bottom for the same reason: the row below must still be unshifted vertically
  // when it is read.
  for (LONG j = 0; j + 1 < h; ++j)
    for (LONG i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c) {
        UBYTE* p = area + ((size_t)j * w + i) * 3 + c;
        *p = shift(fracY16, *p, p[(size_t)w * 3]);
      }
  for (LONG j = 0; j < height; ++j) {
    UBYTE* out = native->base + (size_t)j * native->rowBytes;
    for (LONG i = 0; i < width; ++i) {
      const UBYTE* p = area + ((size_t)j * w + i) * 3;
      const UBYTE r = p[0], g = p[1], b = p[2];
      // At 16 bits each colour keeps its upper five bits, so white becomes 0x7FFF. The other
      // depths store blue, green, red, and at 32 bits the fourth byte is not written.
      if (depth == 16) {
        const UWORD v = (UWORD)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        memcpy(out + (size_t)i * 2, &v, 2);
      } else if (depth == 24) {
        out[i * 3] = b, out[i * 3 + 1] = g, out[i * 3 + 2] = r;
      } else {
        out[i * 4] = b, out[i * 4 + 1] = g, out[i * 4 + 2] = r;
      }
    }
  }
  FreeMemoryQk(area);
  node->bitmap = native;
  node->time = t;
  // Sorted by time; a node of the same time is replaced.
  MinNode* after = nullptr;
  for (MinNode* n = snapshots.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* s = reinterpret_cast<ResultSnapshot*>(n);
    // The existing node keeps its place and only its bitmap is exchanged, so there is one image
    // per time and the spare node is freed.
    if (s->time == t) {
      FreeNativeBitmapQk(s->bitmap);
      s->bitmap = native;
      FreeMemoryQk(node);
      return 1;
    }
    if (s->time < t) after = n;
  }
  // With no earlier node, after is still null and the new node belongs at the head.
  Insert(&snapshots, &node->node, after);
  return 1;
}

void Tracker::RemoveSnapshotAt(double t) {
  for (MinNode* n = snapshots.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* s = reinterpret_cast<ResultSnapshot*>(n);
    // The time must match exactly, without the margin of SameTime. Returning at once matters,
    // since the loop would otherwise read on from a freed node.
    if (s->time == t) {
      Remove(n);
      FreeNativeBitmapQk(s->bitmap);
      FreeMemoryQk(s);
      return;
    }
  }
}

void Tracker::FreeSnapshots() {
  // Each node is unlinked before it is freed, so the list ends up empty and can be filled again
  // after ResetShift.
  while (MinNode* n = RemHead(&snapshots)) {
    auto* s = reinterpret_cast<ResultSnapshot*>(n);
    FreeNativeBitmapQk(s->bitmap);
    FreeMemoryQk(s);
  }
}
