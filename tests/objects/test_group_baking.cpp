// Baking a group's transform into a member taken out of it: at every key of the member's
// position, the member stays where the group showed it, keys before frame 0 included.
#include <gtest/gtest.h>

#include <cmath>

#include "objects/stroke.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

class GroupBaking : public PaintScene {};

TEST_F(GroupBaking, EveryPositionKeyIsBakedThoseBeforeFrameZeroIncluded) {
  ObjectNode* groupNode = CreateObjectNode("Group", 0, 1);
  auto* group = new GroupShape(groupNode);
  group->SetPosition(20, 10);
  group->SetScale(2, 2);
  group->SetRotation(0.3);

  ObjectNode* member = CreateObjectNode("Brush Stroke", 0, 1);
  auto* s = new StrokeShape(member, 0);
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {10, 4}}) s->AddPoint(x, y, 65535, nullptr);
  RefreshObjectNode(member, 0);
  // Into the group: its member list and its channel group.
  Remove(&member->node);
  AddHead(&group->members, &member->node);
  member->parent = groupNode;
  Remove(&member->channelGroup.node);
  AddHead(&groupNode->channelGroup.children, &member->channelGroup.node);
  member->channelGroup.parent = &groupNode->channelGroup;
  // Position keys at frames -5, 0 and 10.
  const double xs[3] = {-4, 1.5, 9}, ys[3] = {3, -2, 6};
  const LONG frames[3] = {-5, 0, 10};
  for (int i = 0; i < 3; ++i) {
    s->time = frames[i];
    s->positionX = xs[i], s->positionY = ys[i];
    s->KeyChannel(&s->transformGroup);
  }
  ASSERT_EQ(CountChannelKeys(&s->xPosition), 3);
  // Where the group shows two points of the member at each key.
  double before[3][4];
  for (int i = 0; i < 3; ++i) {
    group->SetTime(frames[i]);
    s->SetTime(frames[i]);
    double a[4] = {0, 0, 10, 5};
    s->ObjectToFrame(&a[0], &a[1]);
    s->ObjectToFrame(&a[2], &a[3]);
    for (int k = 0; k < 4; ++k) before[i][k] = a[k];
  }
  group->SetTime(3);
  s->SetTime(3);
  group->ApplyMemberTransform(s);
  EXPECT_EQ(member->parent, nullptr) << "the group's parent: the top level";
  EXPECT_EQ(s->time, 3) << "the time it had";
  // Taken out of the group's lists as ungrouping would.
  Remove(&member->node);
  AddHead(&doc->objects, &member->node);
  for (int i = 0; i < 3; ++i) {
    s->SetTime(frames[i]);
    double a[4] = {0, 0, 10, 5};
    s->ObjectToFrame(&a[0], &a[1]);
    s->ObjectToFrame(&a[2], &a[3]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], before[i][k], 1e-9) << "frame " << frames[i] << " value " << k;
  }
  EXPECT_DOUBLE_EQ(s->scaleX, 2);
  EXPECT_DOUBLE_EQ(s->rotation, 0.3);
}

}  // namespace
