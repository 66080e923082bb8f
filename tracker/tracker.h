// A tracker: follows one image feature through the frames of a document. A reference box
// holds the pattern, a larger track box the area searched; one frame is analysed in four
// phases, each telling its caller which frame it needs shown next. Everything a tracker
// knows lives in channels of its own group ("Tracker%d": Tolerance, Reference, Track,
// Shift), so that trackers are keyed, shown in the timeline, undone and imported like any
// other animation; the results are the Shift keys, the offset of the feature from the
// reference, with the confidence of each match.
#pragma once

#include "document/channels.h"
#include "patternmatcher.h"
#include "qklib.h"

struct TrackerParentEntry;

// A match image kept for a frame.
struct ResultSnapshot {
  MinNode node;
  QkNativeBitmap* bitmap;
  double time;
};

enum : LONG { TRACKER_FIXED = 1, TRACKER_ROAMING = 2 };

struct Tracker {
  MinNode node;    // in the set's tracker list
  LONG listIndex;  // 0-based place in that list
  LONG number;     // listIndex + 1; the group is named after it
  LONG selected, active, enabled;
  LONG absolute, yOnly, xOnly;
  PatternMatcher matcher;
  double tolerance;  // the Tolerance channel's live value
  double direction;  // +1 forward, -1 backward
  LONG frameWidth, frameHeight;
  double lastFrame;  // the last run frame a search phase handled, -1 for none
  double lastConfidence, lastShiftX, lastShiftY;
  double baseX, baseY, baseScaleX, baseScaleY, baseRotation;  // the parent's when made
  Tracker* partner;  // the other tracker of a pair
  LONG keepSnapshots;
  MinList snapshots;  // ResultSnapshots by time
  double preparedTime, preparedX, preparedY;
  double preparedWidth, preparedHeight, preparedSearchWidth, preparedSearchHeight;
  double preparedDx, preparedDy;
  TrackerParentEntry* parentEntry;
  char name[16];
  // The boxes as they stood when a drag began (centre x, y, width, height): every step of the
  // drag works from them.
  double pressReference[4], pressTrack[4];

  // Live values of the channels.
  double referenceX, referenceY, referenceWidth, referenceHeight, referenceDx, referenceDy;
  double snap, type;
  double trackX, trackY, trackWidth, trackHeight;
  double shiftX, shiftY, confidence;

  ChannelGroup group, referenceGroup, trackGroup, shiftGroup;
  Channel toleranceChannel;
  Channel referenceXChannel, referenceYChannel, referenceWidthChannel, referenceHeightChannel;
  Channel referenceDxChannel, referenceDyChannel, snapChannel, typeChannel;
  Channel trackXChannel, trackYChannel, trackWidthChannel, trackHeightChannel;
  Channel shiftXChannel, shiftYChannel, confidenceChannel;

  // The group under root with every channel, the reference centred on (x, y) and keyed at
  // frame trunc(t).
  Tracker(LONG number, double t, LONG frameWidth, LONG frameHeight, TrackerParentEntry* parent, double x, double y,
          ChannelGroup* root);
  // Frees the match images, unlinks and frees the channels, frees the matcher.
  ~Tracker();
  // From the library's allocator, zeroed; null when memory runs out.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  // The channels one by one (Tolerance, Reference x .. Type, Track x .. Height, Shift x, y,
  // Confidence); null past the last.
  Channel* ChannelAt(int i);
  // Names the group "Tracker%d" of the number.
  void SetNumber(LONG n);
  // Back to a fresh tracker at frame trunc(t) on its base position.
  void Reset(double t);
  // No results: the Shift keys and the match images go.
  void ResetShift();
  // One phase (1..4) of run frame r with frame s shown: the time of the frame it needs
  // shown next, or s when the phase is done.
  double Step(const QkBitmap* frame, double r, LONG phase, double s);

  // The tracked point at t; 1 when Shift x has a key exactly at frame trunc(t).
  LONG GetTrackedPoint(double t, double* x, double* y);
  // The reference at frame 0 less the shift at t.
  void GetShiftedOrigin(double t, double* x, double* y);
  // The keyed track centre at t, else the keyed reference there, else the tracked point.
  void GetTrackCentre(double t, double* x, double* y);
  // Keys Shift x, y and Confidence at trunc(t) so that the tracked point at t is (x, y).
  void SetPathPoint(double t, double x, double y, double confidence);
  // Moves the reference onto the tracked point at t (only where t has a result): the key
  // of Snap, or null.
  Keypoint* SnapReference(double t);
  // The point the feature is expected at in frame t, given the weight of the last match.
  void PredictPoint(double t, double weight, double* x, double* y);
  // The time of the reference key in force at t (0 without one).
  double ReferenceKeyTime(double t);

  LONG CaptureSnapshot(double t, const QkBitmap* frame, double x, double y, LONG width, LONG height);
  void RemoveSnapshotAt(double t);
  void FreeSnapshots();

  // Whether a reference is prepared for time t (its boxes and centre as the channels say).
  LONG IsReferencePrepared(double t);
  // Prepares the reference in force for t when it is not: the time of the frame to show
  // first, or s.
  double PrepareReference(double t, const QkBitmap* frame, double s, LONG mode);

 private:
  // 1 when preparation is needed; the time and centre of the reference for t.
  LONG GetReferencePoint(double t, LONG mode, double* time, double* x, double* y);
  double SearchAt(const QkBitmap* frame, double* x, double* y, LONG searchW, LONG searchH);
  bool NewReferenceAt(double r);
  void DropResultAt(LONG frame, bool withOffset);
};

// Key searches on a channel: the last key whose frame is below t, the first above it.
Keypoint* LastKeyBefore(Channel* channel, double t);
Keypoint* FirstKeyAfter(Channel* channel, double t);
// The key of a channel at a frame, removed even when it is the last; its siblings keep
// theirs.
void RemoveTrackerKey(Channel* channel, LONG frame);
// The channel at a path of names ("Reference/x"; "ref" stands for "reference") under a
// tracker's group: the first one on the path that holds a value, or null.
Channel* FindTrackerChannel(ChannelGroup* group, const char* path);
// Sets the live value and keys it at the frame with the interpolation kind.
Keypoint* KeyTrackerChannel(Channel* channel, LONG frame, double value, LONG kind);
