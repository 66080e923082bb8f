// Channels and keys: evaluation of every interpolation kind against values worked out by
// hand, key setting with its siblings and owners, handles, freeing and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/document_services.h"
#include "effects/effects.h"
#include "effects/plugininstance.h"
#include "qk_drive.h"

namespace {

ChannelRange MakeRange(ULONG flags, double minimum, double maximum) {
  ChannelRange r{};
  r.flags = flags;
  r.minimum = minimum;
  r.maximum = maximum;
  return r;
}

struct KeySpec {
  LONG frame;
  double value;
};

// One group of channels over live doubles with a wide range; channels are allocated so
// that freeing the tree is what cleans up (leaks fail under LeakSanitizer).
class ChannelTest : public ::testing::Test {
 protected:
  ChannelRange wide = MakeRange(0, -1e30, 1e30);
  ChannelGroup root{};
  double values[8] = {};

  void SetUp() override {
    InitChannelGroup(&root, nullptr, "Root");
    savedOptions = OptionFlags;
  }
  void TearDown() override {
    FreeChannelTree(&root);
    OptionFlags = savedOptions;
  }

  // A channel with these keys, all of one kind, recomputed.
  Channel* Make(std::vector<KeySpec> keys, LONG kind, int slot = 0, ChannelRange* range = nullptr) {
    values[slot] = keys.empty() ? 0 : keys[0].value;
    Channel* c = InitChannel(nullptr, &root, "C", &values[slot], range ? range : &wide, 1,
                             keys.empty() ? 0 : keys[0].frame);
    EXPECT_NE(c, nullptr);
    for (size_t i = 1; i < keys.size(); ++i) {
      values[slot] = keys[i].value;
      SetChannelKey(c, keys[i].frame, KEY_TAG_FLAGS, KEY_NO_RECOMPUTE, 0);
    }
    for (MinNode* n = c->keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) reinterpret_cast<Keypoint*>(n)->kind = kind;
    RecomputeChannel(c);
    return c;
  }
  static Keypoint* Key(Channel* c, int index) {
    MinNode* n = c->keys.mlh_Head;
    while (index-- > 0) n = n->mln_Succ;
    return reinterpret_cast<Keypoint*>(n);
  }
  ULONG savedOptions = 0;
};

// ---- Evaluation -------------------------------------------------------------------------

struct EvalCase {
  const char* what;
  std::vector<KeySpec> keys;
  LONG kind;
  double time;
  double expected;
};

// Expected values from the recompute and evaluation formulas, by hand:
// - 2 keys of any kind but constant and hermite are linear: (0,0)-(10,10) at 3 gives 3.
// - 2 hermite keys (0,0),(10,10), weights 1: out handle of key 0 = (5, 5), in handle of key 1
//   = (5, 5); time cubic a = (-10, 15, 5, 0), value cubic c = (-10, 15, 5, 0): the same
//   shape, so the value equals the time: 5 at 5.
// - 3 keys (0,0),(10,10),(20,0): key 0 out (5, 5); key 1 r = 0, A = B = 1, in = out =
//   (10, 0); key 2 in (5, -5). Segment 0: a = (-5, 10, 5, 0), c = (-15, 20, 5, 0).
//   Hermite at t = 5 solves -5s^3 + 10s^2 + 5s = 5: s = 0.5549581321 (bisection), v =
//   -15s^3 + 20s^2 + 5s = 6.3706333954. Cubic (kind 2) with 3 keys takes the same value
//   polynomial with s = t / 10: s = 0.5 gives -1.875 + 5 + 2.5 = 5.625.
// - 4 cubic keys 0, 1, 4, 9 at frames 0, 10, 20, 30: the not-a-knot spline reproduces
//   y = i^2, tangents 0, 2, 4, 6. Segment 1: c0 = 1, c1 = 2, c2 = 3*3 - 4 - 4 = 1, c3 = 0;
//   at 15 (s = 0.5): 1 + 1 + 0.25 = 2.25. Segment 0 at 5: c2 = 3 - 0 - 2 = 1: 0.25.
// - catmull with 4 keys is linear per segment: (10,10)-(20,0) at 15 gives 5.
// - constant holds the key's value to the next key.
TEST_F(ChannelTest, EvaluatesEveryKindAsWorkedOutByHand) {
  const std::vector<EvalCase> cases = {
      {"linear inside", {{0, 0}, {10, 10}}, KEY_LINEAR, 2.5, 2.5},
      {"linear before first", {{0, 0}, {10, 10}}, KEY_LINEAR, -5, 0},
      {"linear after last", {{0, 0}, {10, 10}}, KEY_LINEAR, 20, 10},
      {"two cubic keys are linear", {{0, 0}, {10, 10}}, KEY_CUBIC, 3, 3},
      {"two bspline keys are linear", {{0, 0}, {10, 10}}, KEY_BSPLINE, 7, 7},
      {"constant", {{0, 2}, {10, 8}}, KEY_CONSTANT, 9.9, 2},
      {"constant at next key", {{0, 2}, {10, 8}}, KEY_CONSTANT, 10, 8},
      {"two hermite keys", {{0, 0}, {10, 10}}, KEY_HERMITE, 5, 5},
      {"three hermite keys", {{0, 0}, {10, 10}, {20, 0}}, KEY_HERMITE, 5, 6.3706333954},
      {"three cubic keys: hermite values, linear time", {{0, 0}, {10, 10}, {20, 0}}, KEY_CUBIC, 5, 5.625},
      {"four cubic keys, segment 1", {{0, 0}, {10, 1}, {20, 4}, {30, 9}}, KEY_CUBIC, 15, 2.25},
      {"four cubic keys, segment 0", {{0, 0}, {10, 1}, {20, 4}, {30, 9}}, KEY_CUBIC, 5, 0.25},
      {"four catmull keys", {{0, 0}, {10, 10}, {20, 0}, {30, 5}}, KEY_CATMULL, 15, 5},
      {"single key", {{4, 3}}, KEY_HERMITE, 100, 3},
  };
  for (const EvalCase& c : cases) {
    Channel* ch = Make(c.keys, c.kind);
    EXPECT_NEAR(EvaluateChannel(ch, c.time), c.expected, 1e-9) << c.what;
    FreeChannel(ch);
  }
}

TEST_F(ChannelTest, SplineTangentsOfAQuadraticAreItsDerivative) {
  Channel* c = Make({{0, 0}, {10, 1}, {20, 4}, {30, 9}}, KEY_CUBIC);
  const double expected[4] = {0, 2, 4, 6};  // d(i^2)/di per unit segment
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Key(c, i)->splineTangent, expected[i], 1e-12) << i;
}

// The three branches of the hermite parameter solve, each with hand-derived keys:
// - weights 3 / 1 on (0,0),(10,10): out (15, 15), in (5, 5): a3 = 0, a2 = -5, a1 = 15
//   (quadratic); with in slope 0.5 the in value is 10: c = (5, -10, 15). At t = 5:
//   s = (3 - sqrt 5) / 2 = 0.3819660113, v = 5s^3 - 10s^2 + 15s = 4.5491502813.
// - out slope 1 on key 0, weights 1: out (5, 15), in (5, 5): a = (-10, 15, 5), c = (0, -5,
//   15); at t = 5 the trigonometric branch gives s = 0.5 (its second root), v = 6.25.
// - weights 2.9 both, in slope 0.3: out (14.5, 14.5), in (14.5, 23.2): a = (9, -13.5,
//   14.5), one real root (Cardano branch); c = (17.7, -22.2, 14.5). At t = 3:
//   s = 0.2583271907 (bisection), v = 2.5694021548.
TEST_F(ChannelTest, HermiteSolvesEachBranch) {
  struct Case {
    const char* what;
    double outWeight, inWeight, outSlope, inSlope, time, expected;
  };
  const Case cases[] = {
      {"quadratic", 3, 1, 0, 0.5, 5, 4.5491502813},
      {"three real roots", 1, 1, 1, 0, 5, 6.25},
      {"one real root", 2.9, 2.9, 0, 0.3, 3, 2.5694021548},
  };
  for (const Case& k : cases) {
    Channel* c = Make({{0, 0}, {10, 10}}, KEY_HERMITE);
    Key(c, 0)->outWeight = k.outWeight;
    Key(c, 0)->outSlope = k.outSlope;
    Key(c, 1)->inWeight = k.inWeight;
    Key(c, 1)->inSlope = k.inSlope;
    RecomputeChannel(c);
    EXPECT_NEAR(EvaluateChannel(c, k.time), k.expected, 1e-9) << k.what;
    FreeChannel(c);
  }
}

// The corners where the solve meets sign(0), which must count as +1:
// - weights 4 both on (0,0),(10,10): out (20, 20), in (20, 20): a = (20, -30, 20, 0), the
//   Cardano branch with R = 0 at t = 5; c = a, so the value equals the time: 5 (sign 0
//   would give s = 5/12 and 4.572).
// - (0,0) out weight 0, (10,10) in weight 2, (20,0): key 1 has r = 0, in = (20, 0); segment
//   0 has a = (0, 10, 0, 0), quadratic with a1 = 0, so s = sqrt(t / 10); c = (-20, 30, 0, 0).
//   t = 2.5: s = 0.5, v = 5; t = 5: s = 0.7071067812, v = 15 - 7.0710678119 = 7.9289321881;
//   t = 7.5: s = 0.8660254038, v = 22.5 - 12.9903810568 = 9.5096189432.
TEST_F(ChannelTest, HermiteSolveTakesSignOfZeroAsPlus) {
  Channel* c = Make({{0, 0}, {10, 10}}, KEY_HERMITE);
  Key(c, 0)->outWeight = 4;
  Key(c, 1)->inWeight = 4;
  RecomputeChannel(c);
  EXPECT_NEAR(EvaluateChannel(c, 5), 5, 1e-9) << "R = 0";
  EXPECT_NEAR(EvaluateChannel(c, 2), 2, 1e-9);
  FreeChannel(c);

  c = Make({{0, 0}, {10, 10}, {20, 0}}, KEY_HERMITE);
  Key(c, 0)->outWeight = 0;
  Key(c, 1)->inWeight = 2;
  RecomputeChannel(c);
  ASSERT_EQ(Key(c, 0)->a1, 0);
  const double expected[][2] = {{0, 0}, {2.5, 5}, {5, 7.9289321881}, {7.5, 9.5096189432}, {10, 10}};
  for (const auto& e : expected) EXPECT_NEAR(EvaluateChannel(c, e[0]), e[1], 1e-9) << "a1 = 0 at " << e[0];
  FreeChannel(c);
}

TEST_F(ChannelTest, HoldExtrapolateAndStaticFlags) {
  Channel* c = Make({{0, 0}, {10, 10}}, KEY_HERMITE);
  c->flags |= CHANNEL_HOLD;
  RecomputeChannel(c);
  EXPECT_EQ(EvaluateChannel(c, 5), 0) << "hold";
  c->flags &= ~CHANNEL_HOLD;
  RecomputeChannel(c);

  EXPECT_EQ(EvaluateChannel(c, 15), 10);
  c->flags |= CHANNEL_EXTRAPOLATE;
  EXPECT_NEAR(EvaluateChannel(c, 15), 15, 1e-12) << "the line through the last two keys";
  EXPECT_NEAR(EvaluateChannel(c, -5), 0, 1e-12) << "nothing before the first key";

  values[0] = 42;
  c->flags |= CHANNEL_STATIC;
  EXPECT_EQ(EvaluateChannel(c, 5), 42) << "static: the live value";
  c->flags = (c->flags & ~CHANNEL_STATIC) | CHANNEL_LOCKED;
  EXPECT_EQ(EvaluateChannel(c, 5), 42) << "locked: the live value";
}

TEST_F(ChannelTest, ClampsToTheRangeWithTheMaximumInclusive) {
  ChannelRange unit = MakeRange(RANGE_LIMITED, 0, 1);
  Channel* c = Make({{0, -1}, {10, 3}}, KEY_LINEAR, 0, &unit);  // v = -1 + 0.4 t
  EXPECT_EQ(EvaluateChannel(c, 0), 0) << "below the minimum";
  EXPECT_NEAR(EvaluateChannel(c, 3.75), 0.5, 1e-12);
  EXPECT_EQ(EvaluateChannel(c, 5), 1) << "equal to the maximum";
  EXPECT_EQ(EvaluateChannel(c, 8), 1) << "above the maximum";

  values[0] = 0;
  EXPECT_EQ(UpdateChannelValue(c, 3.75), 1);
  EXPECT_NEAR(values[0], 0.5, 1e-12);
  EXPECT_EQ(UpdateChannelValue(c, 3.75), 0) << "unchanged";
  FreeChannel(c);  // before its range goes
}

TEST_F(ChannelTest, HandlesFollowTheKeysAndAreClamped) {
  Channel* c = Make({{0, 0}, {10, 10}, {20, 0}}, KEY_HERMITE);
  EXPECT_EQ(Key(c, 0)->inFrames, KEY_NO_HANDLE_FRAMES);
  EXPECT_EQ(Key(c, 0)->inValue, KEY_NO_HANDLE_VALUE);
  EXPECT_EQ(Key(c, 2)->outFrames, KEY_NO_HANDLE_FRAMES);
  EXPECT_EQ(Key(c, 1)->inFrames, 10);
  EXPECT_EQ(Key(c, 1)->outValue, 0);

  // Keys at 0 and 1 and a long out handle on key 0: 0.5 x 10 = 5 frames reach past key 1
  // (5 / 3 > 1), so they are cut to (1 - 0) x 3.
  Channel* d = Make({{0, 0}, {1, 1}, {20, 0}}, KEY_HERMITE, 1);
  Key(d, 0)->outWeight = 10;
  RecomputeChannel(d);
  EXPECT_EQ(Key(d, 0)->outFrames, 3);
  // Key 1: r = 2 x 1 / 20 - 1 = -0.9, A = 0.1, B = 1.9: in 0.1 x 10 = 1, out 1.9 x 10 = 19.
  EXPECT_NEAR(Key(d, 1)->inFrames, 1, 1e-12);
  EXPECT_NEAR(Key(d, 1)->outFrames, 19, 1e-12);
}

TEST_F(ChannelTest, DraggedHandlesGiveWeightsAndSlopesThatReproduceThem) {
  Channel* c = Make({{0, 0}, {4, 10}, {20, 0}}, KEY_HERMITE);
  struct Drag {
    int key;
    bool out;
    double frames, value;
  };
  const Drag drags[] = {{1, true, 6, 3}, {1, false, 2, -4}, {0, true, 1.5, 7}, {2, false, 5, 1}};
  for (const Drag& d : drags) {
    Keypoint* k = Key(c, d.key);
    double weight = -1, slope = -1;
    if (d.out) KeyOutHandleToTangent(k, d.frames, d.value, &weight, &slope);
    else KeyInHandleToTangent(k, d.frames, d.value, &weight, &slope);
    (d.out ? k->outWeight : k->inWeight) = weight;
    (d.out ? k->outSlope : k->inSlope) = slope;
    RecomputeChannel(c);
    EXPECT_NEAR(d.out ? k->outFrames : k->inFrames, d.frames, 1e-9) << d.key << d.out;
    EXPECT_NEAR(d.out ? k->outValue : k->inValue, d.value, 1e-9) << d.key << d.out;

    double onlySlope = 99;
    if (d.out) KeyOutSlopeFromHandle(k, d.value, &onlySlope);
    else KeyInSlopeFromHandle(k, d.value, &onlySlope);
    EXPECT_NEAR(onlySlope, slope, 1e-9) << "with the key's current weight";
  }
  double unchanged = 7;
  KeyInSlopeFromHandle(Key(c, 0), 3, &unchanged);
  EXPECT_EQ(unchanged, 7) << "no previous key";
}

// Keys read from outside may share a frame; nothing may come out as NaN or infinite.
TEST_F(ChannelTest, ZeroLengthSegmentsStayFinite) {
  for (LONG kind = 0; kind <= 7; ++kind) {
    Channel* c = Make({{0, 0}, {10, 5}}, KEY_LINEAR);
    Keypoint* twin = static_cast<Keypoint*>(AllocMemoryQk(sizeof(Keypoint), 1));
    *twin = *Key(c, 1);
    twin->value = 9;
    AddTail(&c->keys, &twin->node);
    for (MinNode* n = c->keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) reinterpret_cast<Keypoint*>(n)->kind = kind;
    c->flags |= CHANNEL_EXTRAPOLATE;
    RecomputeChannel(c);
    for (double t : {-1.0, 0.0, 5.0, 10.0, 11.0}) EXPECT_TRUE(std::isfinite(EvaluateChannel(c, t))) << kind << " " << t;
    for (MinNode* n = c->keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      Keypoint* k = reinterpret_cast<Keypoint*>(n);
      double w = 1, s = 0;
      KeyOutHandleToTangent(k, 3, 3, &w, &s);
      KeyInHandleToTangent(k, 3, 3, &w, &s);
      EXPECT_TRUE(std::isfinite(w) && std::isfinite(s)) << kind;
      EXPECT_TRUE(std::isfinite(k->a1) && std::isfinite(k->c1) && std::isfinite(k->inFrames)) << kind;
    }
    FreeChannel(c);
  }
  EXPECT_TRUE(std::isfinite(SolveSegmentParameter(0, 1, 0, 5, 0))) << "no real root";
}

TEST_F(ChannelTest, KeysFromOutsideAreMadeSafe) {
  ChannelRange range = MakeRange(0, 3, NAN);
  Channel* c = Make({{0, 0}, {10, 10}, {20, 4}}, KEY_LINEAR, 0, &range);
  Key(c, 1)->frame = 0;  // a twin of key 0
  Key(c, 0)->kind = 77;
  Key(c, 2)->value = INFINITY;
  Key(c, 2)->outWeight = NAN;
  Key(c, 2)->inSlope = -INFINITY;
  EXPECT_EQ(SanitizeChannel(c), 1);
  ASSERT_EQ(CountChannelKeys(c), 2);
  EXPECT_EQ(Key(c, 0)->kind, KEY_LINEAR);
  EXPECT_EQ(Key(c, 1)->frame, 20);
  EXPECT_EQ(Key(c, 1)->value, 0);
  EXPECT_EQ(Key(c, 1)->outWeight, 1.0);
  EXPECT_EQ(Key(c, 1)->inSlope, 0);
  EXPECT_EQ(range.minimum, 3);
  EXPECT_EQ(range.maximum, 1e30);
  RecomputeChannel(c);
  EXPECT_EQ(EvaluateChannel(c, 10), 3) << "(0,0)-(20,0), clamped to the minimum";

  ChannelRange reversed = MakeRange(0, 3, -5);
  ChannelRange unbounded = MakeRange(0, -INFINITY, NAN);
  c->range = &reversed;
  SanitizeChannel(c);
  EXPECT_EQ(reversed.minimum, -5);
  EXPECT_EQ(reversed.maximum, 3);
  c->range = &unbounded;
  SanitizeChannel(c);
  EXPECT_EQ(unbounded.minimum, -1e30);
  EXPECT_EQ(unbounded.maximum, 1e30);
  FreeChannel(c);  // before its range goes
}

// ---- Setting and deleting keys ----------------------------------------------------------

TEST_F(ChannelTest, StaticChannelKeepsOneKeyUnlessForced) {
  values[0] = 1;
  Channel* c = InitChannel(nullptr, &root, "S", &values[0], &wide, 0, 0);
  ASSERT_TRUE(c->flags & CHANNEL_STATIC);
  double v = 5;
  EXPECT_EQ(SetChannelKey(c, 10, KEY_TAG_VALUE, &v, 0), nullptr);
  EXPECT_EQ(values[0], 5) << "the value tag writes the live double";
  EXPECT_EQ(CountChannelKeys(c), 1);
  EXPECT_EQ(Key(c, 0)->value, 5);
  EXPECT_EQ(Key(c, 0)->frame, 0);

  Keypoint* k = SetChannelKey(c, 10, KEY_TAG_FLAGS, KEY_FORCE, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->frame, 10);
  EXPECT_EQ(CountChannelKeys(c), 2);
}

TEST_F(ChannelTest, KeysReachSelectedSiblingsWithTheirOwnValues) {
  values[0] = 1, values[1] = 2, values[2] = 3;
  Channel* a = InitChannel(nullptr, &root, "A", &values[0], &wide, 1, 0);
  Channel* b = InitChannel(nullptr, &root, "B", &values[1], &wide, 1, 0);
  Channel* u = InitChannel(nullptr, &root, "U", &values[2], &wide, 1, 0);
  Key(b, 0)->kind = KEY_CONSTANT;
  a->flags |= CHANNEL_SELECTED;
  b->flags |= CHANNEL_SELECTED;
  values[0] = 10, values[1] = 20, values[2] = 30;

  Keypoint* k = SetChannelKey(a, 8, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value, 10);
  ASSERT_NE(FindChannelKey(b, 8), nullptr);
  EXPECT_EQ(FindChannelKey(b, 8)->value, 20);
  EXPECT_EQ(FindChannelKey(b, 8)->kind, KEY_CONSTANT) << "the kind of the key before";
  EXPECT_EQ(FindChannelKey(u, 8), nullptr) << "not selected";

  // A key at a frame that has one takes the value and is the same key.
  values[0] = 11;
  EXPECT_EQ(SetChannelKey(a, 8, 0), k);
  EXPECT_EQ(k->value, 11);

  DeleteChannelKey(a, 8);
  EXPECT_EQ(FindChannelKey(a, 8), nullptr);
  EXPECT_EQ(FindChannelKey(b, 8), nullptr);
  DeleteChannelKey(a, 0);
  EXPECT_EQ(CountChannelKeys(a), 1) << "the only key stays";
  EXPECT_EQ(CountChannelKeys(b), 1);
}

TEST_F(ChannelTest, KeysAreInsertedInFrameOrder) {
  Channel* c = Make({{10, 0}}, KEY_LINEAR);
  for (LONG f : {30, 0, 20, 5}) SetChannelKey(c, f, 0);
  std::vector<LONG> frames;
  for (MinNode* n = c->keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) frames.push_back(reinterpret_cast<Keypoint*>(n)->frame);
  EXPECT_EQ(frames, (std::vector<LONG>{0, 5, 10, 20, 30}));
  EXPECT_EQ(FindKeyAfter(c, 10)->frame, 20);
  EXPECT_EQ(FindKeyBefore(c, 10)->frame, 5);
  EXPECT_EQ(FindKeyBefore(c, 0), nullptr);
}

TEST_F(ChannelTest, ReadOnlyAndLockedChannelsRefuseKeys) {
  Channel* c = Make({{0, 0}}, KEY_LINEAR);
  c->flags |= CHANNEL_READ_ONLY;
  EXPECT_EQ(SetChannelKey(c, 5, 0), nullptr);
  c->flags &= ~CHANNEL_READ_ONLY;

  root.flags |= CHANNEL_LOCKED;
  EXPECT_EQ(SetChannelKey(c, 5, 0), nullptr) << "a locked group above";
  OptionFlags |= OPT_READING_PROJECT;
  EXPECT_NE(SetChannelKey(c, 5, 0), nullptr) << "project files may key locked channels";
  root.flags &= ~CHANNEL_LOCKED;
}

struct Heard {
  ULONG flags = 0;
};
void Listen(ULONG flags, void* user) { static_cast<Heard*>(user)->flags |= flags; }

TEST_F(ChannelTest, KeysWidenTheOwningObjectsAndTheirGroups) {
  ObjectNode group{}, member{};
  member.parent = &group;
  group.timeRange[1] = member.timeRange[1] = 10;
  group.timeRange[2] = member.timeRange[2] = 20;
  // An instance of no kind in particular: only its object matters here.
  struct OwnerInstance : PluginInstance {
    LONG Open(void*) override { return 1; }
    LONG Close() override { return 1; }
    LONG FrameSetup(QkBitmap*, QkBitmap*, QkBitmap*, QkGBuffer**, const QkRect*) override { return 1; }
    LONG Render(const QkRect*) override { return 1; }
    LONG FrameSetdown(LONG) override { return 1; }
  } instance;
  instance.object = &member;
  const DocumentServiceCalls saved = DocumentServices;
  InstallEffectsServices();  // a plug-in instance's channels reach their object through the effect hosts

  Heard heard;
  ChangeListener* listener = AddChangeListener(Listen, &heard, 0);
  Channel* c = Make({{12, 0}}, KEY_LINEAR);
  SetChannelOwner(c, &member, OWNER_SHAPE_CHANNEL);
  SetChannelKey(c, 40, 0);
  DispatchChanges();
  EXPECT_EQ(member.timeRange[2], 40);
  EXPECT_EQ(group.timeRange[2], 40);
  EXPECT_TRUE(heard.flags & CHANGE_OBJECT_DATA);

  SetChannelOwner(c, &instance, OWNER_EFFECT_PARAMETER);
  SetChannelKey(c, 2, 0);
  EXPECT_EQ(member.timeRange[1], 2) << "through the plug-in instance";
  EXPECT_EQ(group.timeRange[1], 2);

  DispatchChanges();
  heard.flags = 0;
  SetChannelOwner(c, &member, OWNER_DOCUMENT);
  SetChannelKey(c, 90, 0);
  DispatchChanges();
  EXPECT_EQ(member.timeRange[2], 40) << "documents widen nothing";
  EXPECT_EQ(heard.flags, 0u);
  RemoveChangeListener(listener);
  DocumentServices = saved;
}

TEST_F(ChannelTest, KeyValueEdits) {
  Channel* c = Make({{0, 1}, {1, 5}, {2, 0}, {3, 9}}, KEY_LINEAR);
  auto valuesOf = [&] {
    std::vector<double> v;
    for (MinNode* n = c->keys.mlh_Head; n->mln_Succ; n = n->mln_Succ) v.push_back(reinterpret_cast<Keypoint*>(n)->value);
    return v;
  };
  DistributeKeyValues(c);  // ((3 - i) x 1 + i x 9) / 3
  EXPECT_EQ(valuesOf(), (std::vector<double>{1, 11.0 / 3, 19.0 / 3, 9}));
  ReverseKeyValues(c);
  EXPECT_EQ(valuesOf(), (std::vector<double>{9, 19.0 / 3, 11.0 / 3, 1}));
  NegateKeyValues(c);
  EXPECT_EQ(valuesOf(), (std::vector<double>{-9, -19.0 / 3, -11.0 / 3, -1}));
  OffsetChannelKeys(c, 10);
  EXPECT_NEAR(EvaluateChannel(c, 0), 1, 1e-12) << "recomputed after the offset";

  Channel* odd = Make({{0, 1}, {1, 2}, {2, 3}}, KEY_LINEAR, 1);
  ReverseKeyValues(odd);
  EXPECT_EQ(Key(odd, 0)->value, 3);
  EXPECT_EQ(Key(odd, 1)->value, 2);
  EXPECT_EQ(Key(odd, 2)->value, 1);
}

TEST_F(ChannelTest, CopyKeepsTheDestinationsOwnAllocation) {
  LONG srcRange[5] = {1, 2, 3, 4, 5}, dstRange[5] = {};
  Channel* src = Make({{0, 0}, {10, 10}}, KEY_LINEAR);
  src->flags |= CHANNEL_SELECTED | CHANNEL_EXTRAPOLATE;
  src->timeRange = srcRange;
  values[0] = 7;
  Channel embedded;
  values[1] = 0;
  InitChannel(&embedded, &root, "E", &values[1], &wide, 1, 50);
  embedded.timeRange = dstRange;

  ASSERT_EQ(CopyChannelKeys(src, &embedded), 1);
  EXPECT_EQ(CountChannelKeys(&embedded), 2);
  EXPECT_EQ(values[1], 7);
  EXPECT_EQ(embedded.flags & CHANNEL_ALLOCATED, 0u) << "freeing it must not free embedded memory";
  EXPECT_TRUE(embedded.flags & CHANNEL_EXTRAPOLATE);
  EXPECT_EQ(memcmp(srcRange, dstRange, sizeof srcRange), 0);
  EXPECT_NEAR(EvaluateChannel(&embedded, 15), 15, 1e-12);
  FreeChannel(&embedded);  // unlinks it from the root
}

TEST_F(ChannelTest, ExhaustedMemorySkipsTheKeyAndEmptiesAFailedCopy) {
  Channel* c = Make({{0, 0}, {10, 10}}, KEY_LINEAR);
  QkFailAllocationQk(1);
  EXPECT_EQ(SetChannelKey(c, 5, 0), nullptr);
  QkFailAllocationQk(0);
  EXPECT_EQ(CountChannelKeys(c), 2);
  EXPECT_NEAR(EvaluateChannel(c, 5), 5, 1e-12) << "still a working channel";

  Channel* d = Make({{3, 1}}, KEY_LINEAR, 1);
  QkFailAllocationQk(2);  // the second key's copy
  EXPECT_EQ(CopyChannelKeys(c, d), 0);
  QkFailAllocationQk(0);
  EXPECT_EQ(CountChannelKeys(d), 0);
  EXPECT_EQ(EvaluateChannel(d, 3), values[1]) << "without keys: the live value";
}

// ---- Trees and freeing ------------------------------------------------------------------

TEST_F(ChannelTest, FreeingATreeFreesOwnedRangesAndCanBeRepeated) {
  ChannelGroup* g = InitChannelGroup(nullptr, &root, "G");
  ASSERT_EQ(g->flags, CHANNEL_GROUP_BITS | CHANNEL_ALLOCATED);
  ChannelGroup* inner = InitChannelGroup(nullptr, g, "Inner");
  ChannelRange* owned = static_cast<ChannelRange*>(AllocMemoryQk(sizeof(ChannelRange), 1));
  owned->flags = RANGE_OWNED;
  owned->maximum = 1;
  Channel* c = InitChannel(nullptr, inner, "X", &values[0], owned, 1, 0);
  SetChannelKey(c, 4, 0);
  FreeChannelTree(g);  // leaks show under LeakSanitizer
  EXPECT_TRUE(IsListEmpty(&root.children));
  FreeChannelTree(&root);
  FreeChannelTree(&root);
}

TEST_F(ChannelTest, OwnersIdsAndSelectionOverATree) {
  ChannelGroup* g = InitChannelGroup(nullptr, &root, "G");
  Channel* a = InitChannel(nullptr, g, "A", &values[0], &wide, 1, 0);
  Channel* b = InitChannel(nullptr, g, "B", &values[1], &wide, 1, 0);
  int owner;
  SetChannelOwnerTree(&root, &owner, OWNER_OBJECT);
  EXPECT_EQ(b->owner, &owner);
  EXPECT_EQ(b->ownerKind, OWNER_OBJECT);
  SetChannelAttrsTags(a, CHANNEL_TAG_ID, 17, CHANNEL_TAG_OWNER_KIND, OWNER_TRACKER, 0);
  EXPECT_EQ(a->id, 17);
  EXPECT_EQ(a->ownerKind, OWNER_TRACKER);
  AssignNextNumber(b);
  EXPECT_EQ(b->id, 18);
  AssignNextNumber(g);
  EXPECT_EQ(g->id, 1) << "no siblings";

  SelectChannelTree(&root);
  EXPECT_FALSE(root.flags & CHANNEL_SELECTED);
  EXPECT_TRUE(g->flags & CHANNEL_SELECTED);
  EXPECT_TRUE(b->flags & CHANNEL_SELECTED);

  EXPECT_EQ(FindChannelById(&root.children, 18), b);
  EXPECT_EQ(FindChannelByValue(&root.children, &values[0]), a);
  EXPECT_TRUE(IsChannelInTree(&root.children, b));
  EXPECT_FALSE(IsChannelInTree(&g->children, g));
}

// ---- Paths ------------------------------------------------------------------------------

// A document's tree: root (1) > Footage (2), Rect (1000) > Transform (3) > X Position (13),
// Y Position (14); Oval (1001) > Transform (3) > X Position (13).
class ChannelPathTest : public ChannelTest {
 protected:
  Document* doc = nullptr;
  Document* savedDoc = nullptr;
  Channel *footage, *rect, *rectT, *rectX, *rectY, *oval, *ovalT, *ovalX;

  Channel* Group(Channel* parent, const char* name, LONG id) {
    Channel* g = InitChannelGroup(nullptr, parent, name);
    g->id = id;
    return g;
  }
  Channel* Value(Channel* parent, const char* name, LONG id, int slot) {
    Channel* c = InitChannel(nullptr, parent, name, &values[slot], &wide, 1, 0);
    c->id = id;
    return c;
  }
  void SetUp() override {
    ChannelTest::SetUp();
    doc = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
    InitChannelGroup(&doc->channels, nullptr, "Doc");
    doc->channels.id = 1;
    savedDoc = CurrentDocument;
    CurrentDocument = doc;
    Channel* r = &doc->channels;
    footage = Group(r, "Footage", 2);
    rect = Group(r, "Rect", 1000);
    rectT = Group(rect, "Transform", 3);
    rectX = Value(rectT, "X Position", 13, 0);
    rectY = Value(rectT, "Y Position", 14, 1);
    oval = Group(r, "Oval", 1001);
    ovalT = Group(oval, "Transform", 3);
    ovalX = Value(ovalT, "X Position", 13, 2);
  }
  void TearDown() override {
    CurrentDocument = savedDoc;
    FreeChannelTree(&doc->channels);
    FreeMemoryQk(doc);
    ChannelTest::TearDown();
  }
  std::string Path(Channel* base, Channel* target, LONG numbered) {
    char out[1024];
    return BuildChannelPath(out, base, target, numbered);
  }
};

TEST_F(ChannelPathTest, PathsAreBuiltRelativeToTheBase) {
  struct Case {
    const char* what;
    Channel* base;
    Channel* target;
    LONG numbered;
    std::string expected;
  };
  const Case cases[] = {
      {"sibling", rectX, rectY, 0, "/Y Position"},
      {"sibling, numbered", rectX, rectY, 1, "/\x01" "14"},
      {"another object", rectX, ovalX, 0, ":Oval/Transform/X Position"},
      {"another object, numbered", rectX, ovalX, 1, ":\x01" "1001/\x01" "3/\x01" "13"},
      {"from its own group", rect, rectX, 0, "Transform/X Position"},
      {"null base: from the root", nullptr, ovalX, 0, ":Oval/Transform/X Position"},
      {"the same channel", rectX, rectX, 0, ""},
      {"null target", rectX, nullptr, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Path(c.base, c.target, c.numbered), c.expected) << c.what;
}

TEST_F(ChannelPathTest, BuiltPathsLeadBackToTheirTargets) {
  Channel* pairs[][2] = {{rectX, rectY}, {rectX, ovalX}, {rect, rectX}, {ovalX, footage}, {footage, rectY}};
  for (auto& p : pairs)
    for (LONG numbered : {0, 1}) {
      const std::string path = Path(p[0], p[1], numbered);
      EXPECT_EQ(FindChannelByPath(p[0], path.c_str(), nullptr), p[1]) << path << " numbered " << numbered;
    }
}

TEST_F(ChannelPathTest, LookupByNameIdAndAlias) {
  const char* const aliases[] = {"xpos", "X Position", nullptr};
  EXPECT_EQ(FindChannelByPath(nullptr, ":OVAL/transform/x position", nullptr), ovalX) << "case";
  EXPECT_EQ(FindChannelByPath(nullptr, "Rect\\Transform\\XPos", aliases), rectX) << "alias, backslashes";
  EXPECT_EQ(FindChannelByPath(nullptr, "Rect/Transform/XPos", nullptr), nullptr) << "no alias given";
  EXPECT_EQ(FindChannelByPath(rectX, "//\x01" "1001", nullptr), oval) << "ids from 61 anywhere in the document";
  EXPECT_EQ(FindChannelByPath(rectX, "/\x01" "2", nullptr), nullptr) << "small ids only under the position";
  EXPECT_EQ(FindChannelByPath(rectX, "///\x01" "2", nullptr), footage) << "stays at the root";

  rect->flags |= CHANNEL_NOT_IN_PATHS;
  EXPECT_EQ(FindChannelByPath(nullptr, ":Rect/Transform", nullptr), nullptr) << "hidden from paths";
  rect->flags &= ~CHANNEL_NOT_IN_PATHS;

  const char* bad[] = {"", ":", ":Rect//Transform", ":Rect/", ":\x01", ":\x01" "12a", ":\x01" "99999999999",
                       ":Nothing"};
  for (const char* p : bad) EXPECT_EQ(FindChannelByPath(rectX, p, nullptr), nullptr) << "\"" << p << "\"";
  EXPECT_EQ(FindChannelByPath(rectX, nullptr, nullptr), nullptr);
}

// A reader resolving many paths hashes its lookups in long child lists: every path names the
// same channel as the walk does, however the tree changed since the lists were indexed.
TEST_F(ChannelPathTest, HashedLookupsNameWhatTheWalkNames) {
  std::vector<Channel*> objects;
  std::vector<std::string> names;
  names.reserve(100);
  for (int i = 0; i < 100; ++i) {
    names.push_back(i == 40 || i == 70 ? "Twin" : "Object " + std::to_string(i));
    objects.push_back(Group(&doc->channels, names.back().c_str(), 2000 + i));
  }
  objects[50]->flags |= CHANNEL_NOT_IN_PATHS;
  objects[60]->id = 1000;  // the id Rect has, later in the list
  const std::vector<std::string> paths = {
      ":\x01" "2007", ":\x01" "2099", ":\x01" "2050", ":\x01" "1000", ":\x01" "2040", ":Object 12",
      ":OBJECT 99", ":object 50", ":Twin", ":Rect/Transform/X Position", ":\x01" "2100", ":Nothing", ":Oval"};
  auto resolveAll = [&] {
    std::vector<Channel*> found;
    for (const std::string& path : paths) found.push_back(FindChannelByPath(nullptr, path.c_str(), nullptr));
    return found;
  };
  const std::vector<Channel*> walked = resolveAll();
  EXPECT_EQ(walked[0], objects[7]);
  EXPECT_EQ(walked[2], objects[50]) << "ids from 61 are found anywhere, hidden or not";
  EXPECT_EQ(walked[7], nullptr) << "hidden from paths";
  EXPECT_EQ(walked[3], rect) << "the first child of an id";
  EXPECT_EQ(walked[8], objects[40]) << "the first child of a name";
  {
    ChannelLookupScope hashed;
    EXPECT_EQ(resolveAll(), walked);
    EXPECT_EQ(resolveAll(), walked) << "from the index";
    // Changed after indexing: an id, a name, a channel hidden, one added.
    objects[7]->id = 3007;
    objects[12]->name = "Renamed";
    objects[99]->flags |= CHANNEL_NOT_IN_PATHS;
    Channel* added = Group(&doc->channels, "Object 12", 2100);
    std::vector<Channel*> expected = walked;
    expected[0] = nullptr;  // 2007 is gone
    expected[5] = added;    // the only "Object 12" now
    expected[6] = nullptr;  // hidden
    expected[10] = added;
    EXPECT_EQ(resolveAll(), expected);
    // One freed.
    FreeChannel(objects[40]);
    objects[40] = nullptr;
    expected[4] = nullptr;
    expected[8] = objects[70];  // the other twin
    EXPECT_EQ(resolveAll(), expected);
  }
  EXPECT_EQ(FindChannelByPath(nullptr, ":\x01" "3007", nullptr), objects[7]);
}

TEST_F(ChannelPathTest, NoCurrentDocumentMeansNoNullBase) {
  CurrentDocument = nullptr;
  EXPECT_EQ(FindChannelByPath(nullptr, "Rect", nullptr), nullptr);
  EXPECT_EQ(FindChannelByPath(rectX, "/Y Position", nullptr), rectY) << "relative paths need no document";
}

}  // namespace
