// Effect parameters: what each type makes (channels, groups, parts), the value ranges they
// get (defaults and private copies), keying by the preference, the declaration tags, the
// lookups, and releasing an instance with everything it made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "effects/effects.h"
#include "effects/plugininstance.h"
#include "recording_instance.h"

namespace {

using effectscene::RecordingInstance;

// Fixture with a bare instance to declare parameters on. KeyframeDefaults is global and decides
// how new channels are made, so it is set to a known value before each test and put back
// afterwards.
class Parameters : public ::testing::Test {
 protected:
  void SetUp() override {
    savedKeys = KeyframeDefaults;
    KeyframeDefaults = 0x400;
    instance = new RecordingInstance();
    instance->channelGroup.name = "Effect";
  }
  // The doubles a test declares are gone by the time this runs, so releasing the instance must not
  // read or write through the channels' value pointers.
  void TearDown() override {
    ReleasePluginInstance(instance);
    KeyframeDefaults = savedKeys;
  }
  // Gives the direct children in list order, which is what the position tests compare; members of
  // a nested group need a second call on that group.
  std::vector<Channel*> Children(Channel* group) {
    std::vector<Channel*> out;
    for (MinNode* n = group->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) out.push_back(reinterpret_cast<Channel*>(n));
    return out;
  }
  // Counts records, not parameters: a colour adds three.
  LONG Count() { return CountListQk(reinterpret_cast<List*>(&instance->parameters)); }
  RecordingInstance* instance = nullptr;
  ULONG savedKeys = 0;
};

TEST_F(Parameters, AColourIsAGroupOfThreeChannelsWithOneRecordEach) {
  double r = 0.1, g = 0.2, b = 0.3;
  // The first component goes in as the value itself and the other two by tag, all as addresses.
  // The tag list has to end with 0.
  EffectParameter* p = AddEffectParameterTags(instance, PARAM_COLOR, &r, "Tint", EFFECT_TAG_VALUE2, &g,
                                              EFFECT_TAG_VALUE3, &b, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(Children(instance->group).size(), 1u);
  Channel* group = Children(instance->group)[0];
  EXPECT_STREQ(group->name, "Tint");
  EXPECT_TRUE(group->flags & CHANNEL_GROUP);
  const auto parts = Children(group);
  ASSERT_EQ(parts.size(), 3u);
  const char* names[] = {"Red", "Green", "Blue"};
  const ULONG flags[] = {0x4000, 0x8000, 0x10000};
  double* values[] = {&r, &g, &b};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(parts[i]->name, names[i]);
    EXPECT_EQ(parts[i]->flags & flags[i], flags[i]);
    // The channel points at the caller's own double instead of a copy, so that variable has to
    // live as long as the channel is used.
    EXPECT_EQ(parts[i]->value, values[i]);
    EXPECT_EQ(parts[i]->range->minimum, 0);
    EXPECT_EQ(parts[i]->range->maximum, 1);
    EXPECT_EQ(parts[i]->ownerKind, OWNER_EFFECT_PARAMETER);
  }
  ASSERT_EQ(Count(), 3);
  // The number sits on the first record of a parameter; its later parts have 0. The low flag bits
  // tell them apart as well: 0x1 on the first, 0x2 on the second.
  EXPECT_EQ(p->number, 1);
  EXPECT_EQ(p->flags & 0x3, 0x1u);
  auto* second = reinterpret_cast<EffectParameter*>(p->node.mln_Succ);
  EXPECT_EQ(second->number, 0);
  EXPECT_EQ(second->flags & 0x3, 0x2u);
  EXPECT_EQ(FindEffectParameterByValue(instance, &r), p);
  EXPECT_EQ(FindEffectParameterByValue(instance, &g), nullptr) << "later parts are skipped";
  // The next parameter takes the next number.
  double x = 0, y = 0;
  EffectParameter* point = AddEffectParameterTags(instance, PARAM_POINT, &x, "Where", EFFECT_TAG_VALUE2, &y, 0);
  ASSERT_NE(point, nullptr);
  // 2 and not 4: numbering goes by parameter, although the colour already filled three records.
  EXPECT_EQ(point->number, 2);
  const auto xy = Children(Children(instance->group)[1]);
  ASSERT_EQ(xy.size(), 2u);
  EXPECT_STREQ(xy[0]->name, "X");
  EXPECT_STREQ(xy[1]->name, "Y");
  EXPECT_TRUE(xy[0]->range->flags & RANGE_OWNED) << "each part has its own copy";
  EXPECT_NE(xy[0]->range, xy[1]->range);
}

TEST_F(Parameters, ChoicesAndCheckBoxesGetTheirRangesAndChoiceFlags) {
  double choice = 1, check = 0;
  // Choices count from 1, so three names between commas give a range of 1 to 3.
  EffectParameter* popup = AddEffectParameterTags(instance, PARAM_POPUP, &choice, "Mode", EFFECT_TAG_CHOICES,
                                                  "Add,Subtract,Intersect", 0);
  EffectParameter* box = AddEffectParameterTags(instance, PARAM_CHECKBOX, &check, "On", 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(box, nullptr);
  const ChannelRange* r = popup->channel->range;
  EXPECT_EQ(r->minimum, 1);
  EXPECT_EQ(r->maximum, 3);
  // Comparing with the whole mask demands both bits; EXPECT_TRUE on the masked value would pass
  // with only one.
  EXPECT_EQ(r->flags & 0x3, 0x3u) << "an owned copy, limited";
  ASSERT_NE(r->names, nullptr);
  EXPECT_STREQ(r->names, "Add,Subtract,Intersect");
  EXPECT_EQ(box->channel->range->minimum, 0);
  EXPECT_EQ(box->channel->range->maximum, 1);
  EXPECT_STREQ(box->channel->range->names, "Off,On");
  for (EffectParameter* p : {popup, box}) EXPECT_EQ(p->channel->flags & 0x6, 0x6u) << p->name;
}

TEST_F(Parameters, AnAngleIsRadiansShownInDegrees) {
  double a = M_PI / 2;
  EffectParameter* p = AddEffectParameterTags(instance, PARAM_ANGLE, &a, "Angle", 0);
  ASSERT_NE(p, nullptr);
  const ChannelRange* r = p->channel->range;
  // With no limits declared the parameter uses the shared range itself, so whatever is written
  // into that range reaches every parameter on it.
  EXPECT_EQ(r, &EffectAngleRange);
  // The stored value stays in radians and only the display is converted: pi / 2 comes out as 90.
  // The unit range below turns 0.25 into 25 by the same formula.
  EXPECT_NEAR((a + r->displayOffset) * r->displayScale * r->displayFactor, 90.0, 1e-9);
  EXPECT_EQ(r->unit, 0xB0);  // the degree sign
  EXPECT_EQ(r->minimum, -1e30);
  const double pct = 0.25;
  EXPECT_NEAR((pct + EffectUnitRange.displayOffset) * EffectUnitRange.displayScale * EffectUnitRange.displayFactor, 25.0,
              1e-9);
}

TEST_F(Parameters, ThePreferenceDecidesKeyingUnlessTheDeclarationAsks) {
  // The mask comes to 0x3ff: the other preference bits are on and only 0x400, the one that makes
  // new channels keyframed, is off.
  KeyframeDefaults = 0x3ff & ~0x400u;
  double a = 0, b = 0;
  EffectParameter* plain = AddEffectParameterTags(instance, PARAM_NUMBER, &a, "Plain", 0);
  // The declaration's own tag wins over the preference, so this channel is not static although the
  // one before it is.
  EffectParameter* keyed = AddEffectParameterTags(instance, PARAM_NUMBER, &b, "Keyed", EFFECT_TAG_KEYFRAMED, 1, 0);
  EXPECT_TRUE(plain->channel->flags & CHANNEL_STATIC);
  EXPECT_FALSE(keyed->channel->flags & CHANNEL_STATIC);
  KeyframeDefaults = 0x400;
  double c = 0;
  EXPECT_FALSE(AddEffectParameterTags(instance, PARAM_NUMBER, &c, "Default", 0)->channel->flags & CHANNEL_STATIC);
}

TEST_F(Parameters, LimitsMakeAPrivateRangeAndTheSameSlider) {
  double v = 300;
  // The _INT tags take the number itself, while the slider tags further down take the address of a
  // double. Mixing the two forms up would not be caught by the compiler, as the arguments are
  // variadic.
  EffectParameter* p = AddEffectParameterTags(instance, PARAM_NUMBER, &v, "Level", EFFECT_TAG_MIN_INT, 0,
                                              EFFECT_TAG_MAX_INT, 255, EFFECT_TAG_DECIMALS, 0, 0);
  ASSERT_NE(p, nullptr);
  const ChannelRange* r = p->channel->range;
  // The limits go into an owned copy; written into EffectFreeRange they would bind the other
  // parameters that share it.
  EXPECT_NE(r, &EffectFreeRange);
  EXPECT_TRUE(r->flags & RANGE_OWNED);
  EXPECT_EQ(r->minimum, 0);
  EXPECT_EQ(r->maximum, 255);
  EXPECT_EQ(r->decimals, 0);
  EXPECT_EQ(p->sliderMinimum, 0);
  EXPECT_EQ(p->sliderMaximum, 255);
  // The value was declared as 300, above the limit, and evaluates to 255.
  EXPECT_EQ(EvaluateChannel(p->channel, 0), 255);
  // Slider limits alone leave the range alone.
  double w = 0, lo = -5, hi = 5;
  EffectParameter* q = AddEffectParameterTags(instance, PARAM_FINE_NUMBER, &w, "Fine", EFFECT_TAG_SLIDER_MIN, &lo,
                                              EFFECT_TAG_SLIDER_MAX, &hi, 0);
  // Slider limits belong to the parameter record, so no copy of the range is needed.
  EXPECT_EQ(q->channel->range, &EffectFineRange);
  EXPECT_EQ(q->sliderMinimum, -5);
  EXPECT_EQ(q->sliderMaximum, 5);
  // Without limits the slider is unbounded.
  double u = 0;
  EXPECT_EQ(AddEffectParameterTags(instance, PARAM_NUMBER, &u, "Free", 0)->sliderMaximum, 1e30);
}

TEST_F(Parameters, TagsPlaceNumberAndMarkTheChannels) {
  double a = 0, b = 0, c = 0, initial = 42;
  AddEffectParameterTags(instance, PARAM_NUMBER, &a, "A", 0);
  AddEffectParameterTags(instance, PARAM_NUMBER, &b, "B", 0);
  // Position 0 puts C at the head: C, A, B. D then goes in at position 1, which gives C, D, A, B.
  EffectParameter* first = AddEffectParameterTags(instance, PARAM_NUMBER, &c, "C", EFFECT_TAG_POSITION, 0,
                                                  EFFECT_TAG_INITIAL, &initial, EFFECT_TAG_ID, 77, EFFECT_TAG_LOCKED, 1,
                                                  EFFECT_TAG_SELECTED, 1, EFFECT_TAG_NEW_PAGE, 1, EFFECT_TAG_FLAG_10,
                                                  1, EFFECT_TAG_SLIDER_OPTION, 1, 0);
  double d = 0;
  AddEffectParameterTags(instance, PARAM_NUMBER, &d, "D", EFFECT_TAG_POSITION, 1, 0);
  const auto children = Children(instance->group);
  ASSERT_EQ(children.size(), 4u);
  EXPECT_STREQ(children[0]->name, "C");
  EXPECT_STREQ(children[1]->name, "D") << "after the first child";
  EXPECT_STREQ(children[2]->name, "A");
  EXPECT_EQ(c, 42) << "the initial value went into the value";
  EXPECT_EQ(first->declaredValue, 42);
  EXPECT_EQ(children[0]->id, 77);
  // A and B keep the ids they got when they were made, though C and D now stand before them. An id
  // is therefore no guide to a channel's place in the list.
  EXPECT_EQ(children[2]->id, 1) << "numbered among its siblings";
  EXPECT_EQ(children[3]->id, 2);
  EXPECT_EQ(children[0]->flags & (CHANNEL_LOCKED | CHANNEL_SELECTED), (ULONG)(CHANNEL_LOCKED | CHANNEL_SELECTED));
  // An exact comparison, so a flag that was not asked for would fail it too.
  EXPECT_EQ(first->flags, (ULONG)(PARAM_NEW_PAGE | PARAM_FLAG_10 | PARAM_SLIDER_OPTION));
  EXPECT_EQ(FindEffectChannel(instance, 77), children[0]);
  ASSERT_NE(first->tags, nullptr);
  // The arguments of a variadic call are gone once it returns, so the record needs tags of its own
  // for later lookups.
  EXPECT_EQ(GetTagData(first->tags, EFFECT_TAG_ID, 0), 77u) << "a copy of the declaration's tags";
}

TEST_F(Parameters, TypesWithoutAValueAndGroups) {
  char text[EFFECT_TEXT_BYTES] = "note";
  // The value parameter is typed as a double pointer, so the text buffer is cast to fit; it comes
  // back as p->text and no channel is made for it.
  EffectParameter* t = AddEffectParameterTags(instance, PARAM_TEXT, reinterpret_cast<double*>(text), "Note", 0);
  EffectParameter* preview = AddEffectParameterTags(instance, PARAM_PREVIEW, nullptr, "Preview", 0);
  EffectParameter* button = AddEffectParameterTags(instance, PARAM_BUTTON, nullptr, "Press", 0);
  EffectParameter* custom = AddEffectParameterTags(instance, PARAM_CUSTOM, nullptr, "Area", EFFECT_TAG_WIDTH, 80,
                                                   EFFECT_TAG_HEIGHT, 40, 0);
  // Kind 2 makes a mere heading without a channel. The plain group on the next line does get one,
  // which members can name as their parent.
  EffectParameter* heading = AddEffectParameterTags(instance, PARAM_GROUP, nullptr, "Heading", EFFECT_TAG_GROUP_KIND, 2, 0);
  EffectParameter* group = AddEffectParameterTags(instance, PARAM_GROUP, nullptr, "Group", EFFECT_TAG_GROUP_FLAG, 1, 0);
  for (EffectParameter* p : {t, preview, button, custom, heading}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->channel, nullptr) << p->name;
  }
  EXPECT_EQ(t->text, text);
  EXPECT_EQ(custom->width, 80);
  EXPECT_EQ(custom->height, 40);
  ASSERT_NE(group->channel, nullptr);
  EXPECT_TRUE(group->channel->flags & CHANNEL_GROUP);
  EXPECT_TRUE(group->channel->flags & CHANNEL_GROUP_OPTION);
  // A member of the group, and a button that holds a value in the parameter's own storage.
  double inner = 3;
  EffectParameter* member = AddEffectParameterTags(instance, PARAM_NUMBER, &inner, "Inner", EFFECT_TAG_PARENT,
                                                   group->channel, 0);
  // The 1 is not an address: a value that is not null only asks for a channel, which then points
  // at the record's own storage.
  EffectParameter* pressed = AddEffectParameterTags(instance, PARAM_BUTTON, reinterpret_cast<double*>(1), "Held", 0);
  EXPECT_EQ(member->channel->parent, group->channel);
  ASSERT_NE(pressed->channel, nullptr);
  EXPECT_EQ(pressed->channel->value, &pressed->storage);
  // Inner is not among these, since its parent is the group and not the instance's top level.
  EXPECT_EQ(Children(instance->group).size(), 2u) << "the group and the button's channel";
  // All eight declarations count, including the five that made no channel.
  EXPECT_EQ(instance->parameterCount, 8);
}

TEST_F(Parameters, AParameterChannelReachesTheInstancesObject) {
  // Needed before ChannelObject, which has to get from a parameter's channel through the instance
  // to the object it belongs to.
  InstallEffectsServices();
  ObjectNode object{};
  object.timeRange[1] = 10, object.timeRange[2] = 20;
  instance->object = &object;
  double v = 0;
  EffectParameter* p = AddEffectParameterTags(instance, PARAM_NUMBER, &v, "V", 0);
  EXPECT_EQ(ChannelObject(p->channel), &object);
  // The object ends at 20, so a key at 25 moves the end to 25.
  SetChannelKey(p->channel, 25, 0);
  EXPECT_EQ(object.timeRange[2], 25) << "keying past the object widens it";
}

TEST(ParameterRelease, ReleasingClosesTheInstanceAndTakesItsChannelsAndRecordsAway) {
  // Reports Close through an outside flag, because the instance itself is gone after the release
  // and could not be asked.
  struct Closing : RecordingInstance {
    bool* closed = nullptr;
    LONG Close() override {
      *closed = true;
      return 1;
    }
  };
  bool closed = false;
  ChannelGroup effects;
  InitChannelGroup(&effects);
  auto* instance = new Closing();
  instance->closed = &closed;
  // Hangs the instance's group under a parent owned by the test, so its removal from the tree can
  // be seen from outside.
  InitChannelGroup(&instance->channelGroup, &effects, "Effect");
  double r = 0, g = 0, b = 0, n = 0;
  AddEffectParameterTags(instance, PARAM_COLOR, &r, "Tint", EFFECT_TAG_VALUE2, &g, EFFECT_TAG_VALUE3, &b, 0);
  AddEffectParameterTags(instance, PARAM_POPUP, &n, "Mode", EFFECT_TAG_CHOICES, "a,b", 0);
  // Makes sure the group really was in the tree; otherwise the empty list after the release would
  // prove nothing.
  ASSERT_FALSE(IsListEmpty(&effects.children));
  ReleasePluginInstance(instance);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(IsListEmpty(&effects.children)) << "its group left the tree";
  // What it allocated (channels, owned ranges, records, names, tag copies) is the leak
  // checker's to find.
}

}  // namespace
