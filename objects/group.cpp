// The group shape: a group object's members are ordinary objects whose matrices compose with
// the group's; the group draws them back to front, lending them whatever it has keyed of its
// own settings, and keeps its box the union of theirs.
#include <cmath>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/project.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/compositor.h"
#include "engine/drawmodes.h"
#include "engine/dropshadow.h"
#include "engine/engine.h"
#include "engine/gradient.h"
#include "engine/paintstate.h"
#include "objects/shape.h"

namespace {

// Keeps a list of member objects, front first, and mirrors it in the channel tree. Placement flows
// downward, as UpdateMatrix refreshes the group's matrix and then its members', while Rebuild
// carries box changes up through the enclosing groups. Drawing installs the group's own settings
// in the global paint state and passes each member a keptSettings mask naming what it must not
// override. AddMember turns a member's frame position into a group position, FinishCreation fixes
// the reference box, and ReleaseMembers writes the group's effect into the members' own keys
// before handing them back.
constexpr LONG kGroupPaintSource = 6;
// Both values lie just past the real settings, so a test such as channelMode < kGroupChannelMode
// asks whether the group has one to lend.
constexpr LONG kGroupChannelMode = 8;
// A fill has no geometry, so CountsForBox leaves it out of the group's box.
constexpr LONG kFillKind = SHAPE_KIND_FILL;
// The timeline's row state of a channel group, which a new member starts without.
constexpr ULONG kRowStateFlags = 0x1000 | 0x2000;
// What a group lends while drawing its members, and while drawing their shadows (colours,
// channel mode and pressure are the shadow's own; of the draw mode only Preserve
// Transparency).
constexpr ULONG KEEP_ALL_SETTINGS = 0x3ff;
constexpr ULONG KEEP_SHADOW_SETTINGS = KEEP_GRADIENT | KEEP_CLONE | KEEP_DRAW_MODE | KEEP_OPACITY | KEEP_PAINT_SOURCE | KEEP_BRUSH;

// The end of a list is a sentinel whose ln_Succ is null, and here it turns into a null pointer.
// The cast relies on the list node being the first field of ObjectNode.
ObjectNode* Node0(Node* n) { return (n && n->ln_Succ) ? reinterpret_cast<ObjectNode*>(n) : nullptr; }
ObjectNode* Head(List* l) { return Node0(l->lh_Head); }
// The mirror case: the sentinel before the first node has a null ln_Pred, so an empty list gives
// null.
ObjectNode* Tail(List* l) {
  Node* n = l->lh_TailPred;
  return (n && n->ln_Pred) ? reinterpret_cast<ObjectNode*>(n) : nullptr;
}
ObjectNode* After(ObjectNode* o) { return Node0(o->node.ln_Succ); }
ObjectNode* Before(ObjectNode* o) {
  Node* p = o->node.ln_Pred;
  return (p && p->ln_Pred) ? reinterpret_cast<ObjectNode*>(p) : nullptr;
}

// Having keys is what marks a colour, draw mode, pressure or opacity as lent by the group.
bool Keyed(const Channel& c) { return !IsListEmpty(&c.keys); }
// The frames of a channel's keys, in order.
std::vector<LONG> KeyFrames(const Channel& c) {
  // The frames are copied out, so a caller can change the channel's keys while it goes through
  // them.
  std::vector<LONG> frames;
  for (MinNode* n = c.keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) frames.push_back(reinterpret_cast<Keypoint*>(n)->frame);
  return frames;
}
// Operation members have no shape and do not count either.
bool CountsForBox(const ObjectNode* m) { return m->shape && m->shape->kind != kFillKind; }

// Members share one budget. Of 50 with 30 elapsed, 20 is left; after 60 the answer is 0 and never
// negative. NO_BUDGET passes through untouched.
LONG Remaining(LONG budget, QkTimer* timer) {
  if (budget == NO_BUDGET) return NO_BUDGET;
  const LONG left = budget - ElapsedTimeQk(timer);
  return left > 0 ? left : 0;
}

// Every value channel under the group at the frame (an operation member's keys).
void KeyValueChannels(Channel* group, LONG frame) {
  ForEachValueChannel(group, [frame](Channel* c) { SetChannelKey(c, frame); });
}

void KeyOperationMember(ObjectNode* m) {
  // The key goes to the operation's own time cut to a whole frame, not to the current frame.
  KeyValueChannels(m->channels, (LONG)std::trunc(static_cast<Operation*>(m->operation)->time));
}

// The member's channel with the same role as the group's.
Channel* SameChannel(Shape* group, Shape* member, Channel* channel) {
  // The two arrays are matched by index, so their order must stay the same. Null means the channel
  // is not one of the five placement channels, and KeyChannel also uses the function as that test.
  Channel* g[] = {&group->xPosition, &group->yPosition, &group->xScale, &group->yScale, &group->rotationChannel};
  Channel* m[] = {&member->xPosition, &member->yPosition, &member->xScale, &member->yScale, &member->rotationChannel};
  for (size_t i = 0; i < 5; ++i)
    if (g[i] == channel) return m[i];
  return nullptr;
}

// What Render and RenderShadow end with: the paint state restored, changes resumed, the
// brush copy released.
void EndMembersRender(RenderPrologue* p) {
  RestorePaintState(&p->saved);
  ResumeChanges();
  ReleaseShapeBrush(p);
}

}  // namespace

// --- Construction -----------------------------------------------------------------------------

GroupShape::GroupShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_GROUP) {
  NewList(&members);
  if (owner) {
    owner->shape = this;
    owner->flags &= ~OBJECT_CACHE_VALID;
  }
  flags |= shapeFlags;
  // A group sets no paint source and no channel mode of its own.
  FreePaintSourceData();
  paintSource = kGroupPaintSource;
  channelMode = kGroupChannelMode;
  CreateChannels(owner);
  // A new group lends nothing until the user keys it.
  for (Channel* c : {&foreRed, &foreGreen, &foreBlue, &backRed, &backGreen, &backBlue, &opacityChannel, &drawModeChannel,
                     &pressureChannel})
    FreeChannelKeys(c);
}

// The group owns its members. Each is unlinked and loses its parent before it is freed, so it no
// longer points to the group being destroyed.
GroupShape::~GroupShape() {
  while (Node* n = RemHead(&members)) {
    ObjectNode* member = reinterpret_cast<ObjectNode*>(n);
    member->parent = nullptr;
    FreeObjectNode(member);
  }
}

// Goes by the parent pointer and not by the list, so the answer changes while ApplyMemberTransform
// has the parent switched.
bool GroupShape::IsMember(ObjectNode* node) const { return node && object && node->parent == object; }

// --- Matrices and bounds ----------------------------------------------------------------------

void GroupShape::UpdateMemberMatrices() {
  for (ObjectNode* m = Head(&members); m; m = After(m))
    if (m->shape) m->shape->UpdateMatrix();
}

void GroupShape::UpdateMatrix() {
  // The group's own matrix must come first, since the members' matrices are built on it.
  Shape::UpdateMatrix();
  UpdateMemberMatrices();
}

// Measures the members with the group's matrix set to identity, so their corners come out in group
// coordinates, and then puts the real matrix back. An enclosing group is rebuilt last, because its
// box depends on this one.
void GroupShape::Rebuild() {
  // 1. The members in group coordinates.
  for (double& v : toFrame) v = 0;
  toFrame[0] = toFrame[4] = 1;
  UpdateMemberMatrices();
  // 2-3.
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  for (ObjectNode* m = Head(&members); m; m = After(m)) {
    if (!CountsForBox(m)) continue;
    double c[8];
    m->shape->GetCorners(c);
    for (int i = 0; i < 8; i += 2) {
      minX = std::fmin(minX, c[i]), maxX = std::fmax(maxX, c[i]);
      minY = std::fmin(minY, c[i + 1]), maxY = std::fmax(maxY, c[i + 1]);
    }
  }
  // 4-5.
  UpdateMatrix();
  // The corners are measured from the reference origin. With referenceX 100 and members reaching
  // from 10 to 60, boxX becomes 110 and boxWidth 50.
  boxWidth = maxX - minX;
  boxHeight = maxY - minY;
  boxX = referenceX + minX;
  boxY = referenceY + minY;
  // 6.
  if (object && object->parent && object->parent->shape) object->parent->shape->Rebuild();
}

void GroupShape::SetTime(double t) {
  Shape::SetTime(t);
  Rebuild();
  // Rebuild sets the box only after its own matrix update, so the matrix is refreshed once more
  // with the new box in place.
  UpdateMatrix();
}

// --- Members --------------------------------------------------------------------------------

LONG GroupShape::AddMember(ObjectNode* member) {
  if (!member || !object || member == object) return 0;
  // 1-3.
  const bool first = IsListEmpty(&members);
  // Remove works through the node's own links, so the member must still be in some list on entry,
  // and its channel group too. The new member goes to the front of both lists.
  Remove(&member->node);
  AddHead(&members, &member->node);
  member->parent = object;
  Remove(&member->channelGroup.node);
  AddHead(&object->channels->children, &member->channelGroup.node);
  member->channelGroup.parent = object->channels;
  member->channelGroup.flags &= ~kRowStateFlags;
  // 4.
  if (member->timeRange[1] < object->timeRange[1]) object->timeRange[1] = member->timeRange[1];
  // The group's time range only grows: 10 to 20 joined by a member of 5 to 15 becomes 5 to 20.
  if (member->timeRange[2] > object->timeRange[2]) object->timeRange[2] = member->timeRange[2];
  // 5.
  if (!CountsForBox(member)) return 1;
  auto* ms = static_cast<Shape*>(member->shape);
  // 6.
  if (ms->flags & SHAPE_FILLED) flags |= SHAPE_FILLED;
  // 7. The member's box in the frame, through the matrix it has now: its corners as
  // Rebuild takes them (measured from the reference origin), so the box and the placement
  // agree and the member does not jump when the group is next rebuilt.
  double corners[8];
  ms->GetCorners(corners);
  double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
  for (int i = 0; i < 8; i += 2) {
    const double x = corners[i], y = corners[i + 1];
    minX = std::fmin(minX, x), maxX = std::fmax(maxX, x);
    minY = std::fmin(minY, y), maxY = std::fmax(maxY, y);
  }
  bool anyBox = false;
  // The new member is at the head, so the search for other boxes starts behind it. If only fills
  // or operations are there, the old box means nothing and is replaced instead of widened.
  for (ObjectNode* m = After(member); m; m = After(m)) anyBox = anyBox || CountsForBox(m);
  if (first || !anyBox) {
    boxX = minX, boxY = minY, boxWidth = maxX - minX, boxHeight = maxY - minY;
  } else {
    // A box from 0 to 10 joined by a member from 5 to 25 becomes 0 to 25.
    const double l = std::fmin(boxX, minX), t = std::fmin(boxY, minY);
    const double r = std::fmax(boxX + boxWidth, maxX), b = std::fmax(boxY + boxHeight, maxY);
    boxX = l, boxY = t, boxWidth = r - l, boxHeight = b - t;
  }
  // 8.
  const double oldX = positionX, oldY = positionY;
  // The group's position is the centre of its box, so it moves whenever the box grows.
  positionX = boxX + boxWidth / 2;
  positionY = boxY + boxHeight / 2;
  // Until FinishCreation the reference box follows the members; after that it stays fixed here.
  if (isNew) {
    referenceWidth = boxWidth, referenceHeight = boxHeight;
    referenceX = boxX, referenceY = boxY;
  }
  // 9. Member positions become relative to the group's.
  for (ObjectNode* m = Head(&members); m; m = After(m)) {
    if (!m->shape) continue;
    auto* s = static_cast<Shape*>(m->shape);
    // The newcomer still has a position in the frame, while the others are relative to the old
    // centre. If the centre goes from 5 to 12.5, the newcomer moves by -12.5 and the others by
    // -7.5, which leaves them all where they were in the frame.
    if (m == member) s->MoveBy(-positionX, -positionY);
    else s->MoveBy(oldX - positionX, oldY - positionY);
  }
  // 10.
  UpdateMatrix();
  return 1;
}

void GroupShape::FinishCreation() {
  // The shift below must happen once only, and isNew guards it.
  if (!isNew) return;
  referenceWidth = boxWidth, referenceHeight = boxHeight;
  referenceX = boxX, referenceY = boxY;
  isNew = 0;
  KeyChannel(&transformGroup);
  // Positions counted from the centre now count from the corner of the reference box. With a width
  // of 25, a member at -7.5 goes to 5.
  for (ObjectNode* m = Head(&members); m; m = After(m))
    if (m->shape) static_cast<Shape*>(m->shape)->MoveBy(referenceWidth / 2, referenceHeight / 2);
  UpdateMatrix();
}

// Gives the member everything it had through the group, so that it looks the same on its own. The
// member must have the group as its parent on entry, and it leaves with the enclosing group, or
// null, as its parent.
void GroupShape::ApplyMemberTransform(ShapeBody* body) {
  if (!body || !body->object || !object) return;
  auto* ms = static_cast<Shape*>(body);
  ObjectNode* m = ms->object;
  // 1. The settings keyed on the group.
  if (Keyed(foreRed)) {
    // The keys of red decide for all three channels of a colour.
    CopyChannelKeys(&foreRed, &ms->foreRed);
    CopyChannelKeys(&foreGreen, &ms->foreGreen);
    CopyChannelKeys(&foreBlue, &ms->foreBlue);
    for (int i = 0; i < 4; ++i) ms->foreColor[i] = foreColor[i];
  }
  if (Keyed(backRed)) {
    CopyChannelKeys(&backRed, &ms->backRed);
    CopyChannelKeys(&backGreen, &ms->backGreen);
    CopyChannelKeys(&backBlue, &ms->backBlue);
    for (int i = 0; i < 4; ++i) ms->backColor[i] = backColor[i];
  }
  if (paintSource < kGroupPaintSource) ms->paintSource = paintSource;
  if (channelMode < kGroupChannelMode) ms->channelMode = channelMode;
  if (Keyed(drawModeChannel)) {
    CopyChannelKeys(&drawModeChannel, &ms->drawModeChannel);
    ms->drawMode = drawMode;
  }
  if (Keyed(pressureChannel)) {
    CopyChannelKeys(&pressureChannel, &ms->pressureChannel);
    ms->drawModePressure = drawModePressure;
  }
  if (Keyed(opacityChannel)) {
    CopyChannelKeys(&opacityChannel, &ms->opacityChannel);
    ms->opacity = opacity;
  }
  if (gradient) {
    if (!ms->gradient) {
      // Switching the paint source to gradient and back is how the member gets a gradient to copy
      // into, while its own paint source stays as it was. The clone source below is obtained in
      // the same way.
      const LONG own = ms->paintSource;
      ms->SetPaintSource(PAINT_GRADIENT);
      ms->SetPaintSource(own);
    }
    if (ms->gradient) GradientCopy(gradient, ms->gradient, 0, 0);
  }
  if (dropShadow) {
    // The on or off state is taken from the group only when the shadow is created here. A member
    // that had a shadow keeps its own state but takes the group's settings.
    if (!ms->dropShadow && DropShadowCreateChannels(ms)) {
      if (object->flags & OBJECT_SHADOW_ON) m->flags |= OBJECT_SHADOW_ON;
      else m->flags &= ~OBJECT_SHADOW_ON;
    }
    if (ms->dropShadow) DropShadowCopy(dropShadow, ms->dropShadow);
  }
  if (clone) {
    if (!ms->clone) {
      const LONG own = ms->paintSource;
      ms->SetPaintSource(PAINT_RUBTHROUGH);
      ms->SetPaintSource(own);
    }
    if (ms->clone) {
      // The destination comes first in this call, unlike in the gradient and shadow copies above.
      CloneCopySettings(ms->clone, clone);
      ms->clone->sourceX = clone->sourceX, ms->clone->sourceY = clone->sourceY;
      CopyChannelKeys(&clone->sourceXChannel, &ms->clone->sourceXChannel);
      CopyChannelKeys(&clone->sourceYChannel, &ms->clone->sourceYChannel);
    }
  }
  if (brush) {
    // The member gets a brush of its own. If the copy fails it keeps the one it had.
    if (Brush* copy = DuplicateBrush(brush)) ms->AttachBrush(copy);
  }
  // 2. The placement at every key of the member's X Position, whatever its frame: walking
  // on from the next key while it is 0 or more would stop at a key before frame 0.
  const double t = time;
  ObjectNode* outer = object->parent;
  Shape* outerShape = outer ? static_cast<Shape*>(outer->shape) : nullptr;
  auto toOuter = [&](double* x, double* y) {
    if (outerShape) outerShape->FrameToObject(x, y);
  };
  // At each key the member's origin is located through the group, the scale and rotation are
  // combined under the outer parent, and the position is corrected by how far the origin moved.
  // Group scale 2 and member scale 1.5 give 3. If the origin was at (100, 40) and lands at (80,
  // 50), the position changes by 20 and -10.
  for (LONG k : KeyFrames(ms->xPosition)) {
    SetTime(k);
    ms->SetTime(k);
    double ax = 0, ay = 0;
    ms->ObjectToFrame(&ax, &ay);
    // Both origins must be compared in the outer parent's coordinates, and this one had to be read
    // before the parent changed.
    m->parent = outer;
    toOuter(&ax, &ay);
    ms->SetTime(k);
    ms->SetScale(scaleX * ms->scaleX, scaleY * ms->scaleY);
    ms->SetRotation(rotation + ms->rotation);
    double bx = 0, by = 0;
    ms->ObjectToFrame(&bx, &by);
    toOuter(&bx, &by);
    ms->SetPosition(ms->positionX - (bx - ax), ms->positionY - (by - ay));
    // The next key is again measured through the group.
    m->parent = object;
  }
  // 3.
  m->parent = outer;
  // 4. The gradient's points at every key of the member's Start X.
  if (gradient && ms->gradient) {
    // The group's end points go to the frame and from there into the member's coordinates. This
    // has to follow the placement loop, because FrameToObject must already use the member's final
    // placement.
    for (LONG f : KeyFrames(ms->gradient->startXChannel)) {
      m->parent = object;
      SetTime(f);
      double x0 = gradient->startX, y0 = gradient->startY, x1 = gradient->endX, y1 = gradient->endY;
      ObjectToFrame(&x0, &y0);
      ObjectToFrame(&x1, &y1);
      m->parent = outer;
      ms->SetTime(f);
      ms->FrameToObject(&x0, &y0);
      ms->FrameToObject(&x1, &y1);
      ms->SetGradient(x0, y0, x1, y1);
    }
  }
  // 5.
  SetTime(t);
  ms->SetTime(t);
}

void GroupShape::ReleaseMembers() {
  Document* d = CurrentDocument;
  if (!object) return;
  ObjectNode* outer = object->parent;
  List* holding = ListHolding(object);
  const bool wasCurrent = d && d->currentObject == object;
  const bool selected = object->flags & OBJECT_SELECTED;
  // Taken from the back and inserted right after the group each time, the members keep their
  // order: A, B, C end up as group, A, B, C. The group itself stays in its list, empty.
  while (Node* n = RemTail(&members)) {
    ObjectNode* m = reinterpret_cast<ObjectNode*>(n);
    m->node.ln_Succ = m->node.ln_Pred = nullptr;
    // ApplyMemberTransform measures through the group, so the outer parent is set only after it.
    m->parent = object;
    if (m->shape) ApplyMemberTransform(m->shape);
    m->parent = outer;
    if (holding) Insert(holding, &m->node, &object->node);
    Remove(&m->channelGroup.node);
    if (Channel* up = object->channelGroup.parent) {
      // The channel groups are placed by the same rule, so the tree keeps the order of the
      // objects.
      Insert(&up->children, &m->channelGroup.node, &object->channelGroup.node);
      m->channelGroup.parent = up;
    }
    if (selected) m->flags |= OBJECT_SELECTED;
    // Overwritten on each pass, so the front member, handled last, ends up as the current object.
    if (wasCurrent && d) d->currentObject = m;
    MarkObjectChanged(m);
    const double now = d ? d->currentTime : time;
    if (m->shape) m->shape->SetTime(now);
    else if (m->operation) m->operation->SetTime(now);
  }
  if (outer && outer->shape) outer->shape->Rebuild();
}

void GroupShape::MoveMemberToFront(ObjectNode* m) {
  if (!IsMember(m) || Head(&members) == m) return;
  Remove(&m->node);
  AddHead(&members, &m->node);
  Remove(&m->channelGroup.node);
  AddHead(&object->channels->children, &m->channelGroup.node);
}

void GroupShape::MoveMemberToBack(ObjectNode* m) {
  // The old last member is needed below as the anchor for the channel group, so it is read before
  // anything moves.
  ObjectNode* tail = Tail(&members);
  if (!IsMember(m) || tail == m) return;
  Remove(&m->node);
  AddTail(&members, &m->node);
  Remove(&m->channelGroup.node);
  // Placed after the old last member's channel group and not at the end of the list, so other
  // channels in that list keep their places.
  Insert(&object->channels->children, &m->channelGroup.node, &tail->channelGroup.node);
}

void GroupShape::MoveMemberForward(ObjectNode* m) {
  ObjectNode* before = IsMember(m) ? Before(m) : nullptr;
  if (!before) return;
  Remove(&m->node);
  // Insert puts a node after the given one, and null stands for the front. In A, B, C, moving C
  // forward inserts it after A; moving B forward finds only the sentinel before A, so it goes to
  // the front.
  Insert(&members, &m->node, before->node.ln_Pred->ln_Pred ? before->node.ln_Pred : nullptr);
  Remove(&m->channelGroup.node);
  MinNode* p = before->channelGroup.node.mln_Pred;
  Insert(&object->channels->children, &m->channelGroup.node, (p && p->mln_Pred) ? p : nullptr);
}

void GroupShape::MoveMemberBackward(ObjectNode* m) {
  ObjectNode* after = IsMember(m) ? After(m) : nullptr;
  if (!after) return;
  Remove(&m->node);
  Insert(&members, &m->node, &after->node);
  Remove(&m->channelGroup.node);
  Insert(&object->channels->children, &m->channelGroup.node, &after->channelGroup.node);
}

void GroupShape::MoveMemberAfter(ObjectNode* m, ObjectNode* predecessor) {
  if (!IsMember(m) || m == predecessor) return;
  Remove(&m->node);
  // A null predecessor puts the member at the front. Only the drawing order changes here; the
  // channel groups are not moved.
  Insert(&members, &m->node, predecessor ? &predecessor->node : nullptr);
}

void GroupShape::ShiftTimes(double delta) {
  if (!object) return;
  // The sum is cut to a whole frame: start 10 shifted by 2.5 becomes 12.
  object->timeRange[1] = (LONG)std::trunc(object->timeRange[1] + delta);
  object->timeRange[2] = (LONG)std::trunc(object->timeRange[2] + delta);
  for (ObjectNode* m = Head(&members); m; m = After(m)) {
    if (m->shape && m->shape->kind == SHAPE_KIND_GROUP) {
      // A nested group shifts itself, so its own members move with it.
      m->shape->ShiftTimes(delta);
    } else {
      m->timeRange[1] = (LONG)std::trunc(m->timeRange[1] + delta);
      m->timeRange[2] = (LONG)std::trunc(m->timeRange[2] + delta);
    }
  }
}

// --- Keying ---------------------------------------------------------------------------------

void GroupShape::KeyChannel(Channel* channel) {
  if (!channel || !object) return;
  SuspendChanges();
  const LONG frame = CurrentFrame();
  // A channel with a range holds a value, and one without is a folder of channels. A placement
  // value is also keyed on the same channel of every member that has a shape, and a nested group
  // passes it on again.
  if (channel->range) {
    SetChannelKey(channel, frame);
    for (ObjectNode* m = Head(&members); m; m = After(m)) {
      if (m->shape) {
        if (Channel* same = SameChannel(this, static_cast<Shape*>(m->shape), channel)) m->shape->KeyChannel(same);
      } else if (m->operation && SameChannel(this, this, channel)) {
        // An operation has no matching channel, so all its value channels are keyed when the
        // channel is a placement one.
        KeyOperationMember(m);
      }
    }
  } else {
    for (Channel* c = FirstChild(channel); c; c = NextChild(c)) {
      if (c->range) SetChannelKey(c, frame);
      if (!IsListEmpty(&c->children)) KeyChannel(c);
    }
    // The loop above keys only the group's own values. Members are handled here through their
    // whole transform group, once each.
    if (channel == &transformGroup) {
      for (ObjectNode* m = Head(&members); m; m = After(m)) {
        if (m->shape) m->shape->KeyChannel(&static_cast<Shape*>(m->shape)->transformGroup);
        else if (m->operation) KeyOperationMember(m);
      }
    }
  }
  ResumeChanges();
}

// --- Drawing --------------------------------------------------------------------------------

ULONG GroupShape::BeginMembersRender(ULONG which, RenderPrologue* p) {
  SuspendChanges();
  SavePaintState(&p->saved);
  // What an enclosing group already lends is left alone, so the outermost group wins.
  const ULONG free = which & ~keptSettings;
  ULONG installed = 0;
  if ((free & KEEP_GRADIENT) && gradient && paintSource == PAINT_GRADIENT) {
    // The end points are stored in object coordinates, while the setup works in the frame.
    double x0 = gradient->startX, y0 = gradient->startY, x1 = gradient->endX, y1 = gradient->endY;
    ObjectToFrame(&x0, &y0);
    ObjectToFrame(&x1, &y1);
    GradientSetup(gradient, x0, y0, x1, y1, TotalRotation(this));
    installed |= KEEP_GRADIENT;
  }
  if ((free & KEEP_CLONE) && clone && paintSource >= PAINT_RUBTHROUGH && paintSource < kGroupPaintSource) {
    LoadCloneSourceFrame(clone);
    double ox = 0, oy = 0;
    ObjectToFrame(&ox, &oy);
    FollowCloneSource(ox, oy);
    installed |= KEEP_CLONE;
  }
  if ((free & KEEP_FORECOLOR) && Keyed(foreRed)) {
    ForegroundColor = {foreColor[0], foreColor[1], foreColor[2], foreColor[3]};
    installed |= KEEP_FORECOLOR;
  }
  if ((free & KEEP_BACKCOLOR) && Keyed(backRed)) {
    BackgroundColor = {backColor[0], backColor[1], backColor[2], backColor[3]};
    installed |= KEEP_BACKCOLOR;
  }
  if ((free & KEEP_CHANNEL_MODE) && channelMode < kGroupChannelMode) {
    ChannelMode = channelMode;
    installed |= KEEP_CHANNEL_MODE;
  }
  if ((free & KEEP_DRAW_MODE) && Keyed(drawModeChannel)) {
    PreserveTransparency = (flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
    // Compares the whole mask the caller asked for, not what is left of it, so a shadow pass is
    // recognised even when an outer group has taken some settings.
    if (which != KEEP_SHADOW_SETTINGS) ::SetDrawMode((LONG)std::trunc(drawMode));
    installed |= KEEP_DRAW_MODE;
  }
  if ((free & KEEP_PRESSURE) && Keyed(pressureChannel)) {
    DrawModeStrength = drawModePressure;
    installed |= KEEP_PRESSURE;
  }
  if ((free & KEEP_OPACITY) && Keyed(opacityChannel)) {
    PaintOpacity = opacity;
    installed |= KEEP_OPACITY;
  }
  if ((free & KEEP_PAINT_SOURCE) && paintSource < kGroupPaintSource) {
    ::SetPaintSource(paintSource);
    installed |= KEEP_PAINT_SOURCE;
  }
  if ((free & KEEP_BRUSH) && brush) {
    InstallShapeBrush(this, p, 0);
    installed |= KEEP_BRUSH;
  }
  // Done once, after both the channel mode and the draw mode have their final values.
  if (installed & (KEEP_CHANNEL_MODE | KEEP_DRAW_MODE)) InstallChannelAccessors();
  return installed;
}

// Returns 0 when a member ran out of budget and 1 when all are drawn or the group is not visible.
// In a partial render only changed or restored members are drawn.
LONG GroupShape::Render(LONG budget, LONG partial) {
  if (!object || !IsObjectVisibleAt(object, time)) return 1;
  QkTimer timer;
  StartTimerQk(&timer);
  RenderPrologue p;
  const ULONG installed = BeginMembersRender(KEEP_ALL_SETTINGS, &p);
  LONG result = 1;
  for (ObjectNode* m = Tail(&members); m; m = Before(m)) {
    if (partial && !(m->flags & (OBJECT_CHANGED | OBJECT_MEMBER_RESTORED))) continue;
    if (m->shape) m->shape->keptSettings = keptSettings | installed;
    const LONG done = RenderObjectNode(m, partial, Remaining(budget, &timer));
    // The mask holds for this one call and is cleared even if the member did not finish.
    if (m->shape) m->shape->keptSettings = 0;
    if (!done) {
      result = 0;
      break;
    }
  }
  EndMembersRender(&p);
  return result;
}

LONG GroupShape::RenderShadow(LONG budget) {
  if (!object || !IsObjectVisibleAt(object, time)) return 1;
  QkTimer timer;
  StartTimerQk(&timer);
  RenderPrologue p;
  const ULONG installed = BeginMembersRender(KEEP_SHADOW_SETTINGS, &p);
  // The members are scaled about the group's pivot, not each about its own.
  const double savedScaleX = scaleX, savedScaleY = scaleY;
  double savedShadowScale = 1.0;
  if (dropShadow) {
    savedShadowScale = dropShadow->scale;
    // The shadow's scale is moved into the group's, so the distances between members grow too.
    // Group scale 2 with shadow scale 1.5 draws at 3, and the shadow's own scale is 1 meanwhile.
    scaleX *= dropShadow->scale;
    scaleY *= dropShadow->scale;
    dropShadow->scale = 1.0;
    UpdateMatrix();
  }
  LONG result = 1;
  for (ObjectNode* m = Tail(&members); m; m = Before(m)) {
    if (!m->shape) continue;
    ShapeBody* ms = m->shape;
    DropShadow* own = ms->dropShadow;
    const ULONG ownFlags = m->flags;
    ms->keptSettings = keptSettings | installed;
    // The member only borrows the group's shadow, which may be null. Its own pointer and all its
    // flags must be back before the loop goes on or breaks off.
    ms->dropShadow = dropShadow;
    if (object->flags & OBJECT_SHADOW_ON) m->flags |= OBJECT_SHADOW_ON;
    else m->flags &= ~OBJECT_SHADOW_ON;
    const LONG done = RenderObjectPass(m, Remaining(budget, &timer));
    ms->keptSettings = 0;
    ms->dropShadow = own;
    m->flags = ownFlags;
    if (!done) {
      result = 0;
      break;
    }
  }
  if (dropShadow) dropShadow->scale = savedShadowScale;
  scaleX = savedScaleX, scaleY = savedScaleY;
  // The matrix has to follow the restored scale, or the members would stay at the shadow's size.
  UpdateMatrix();
  EndMembersRender(&p);
  return result;
}

void GroupShape::DrawOutline() {
  Document* d = CurrentDocument;
  const bool current = d && object && d->currentObject == object;
  for (ObjectNode* m = Tail(&members); m; m = Before(m)) {
    if (!m->shape) continue;
    // Each member is made the current object for its outline, and the group becomes current again
    // at the end.
    if (current) d->currentObject = m;
    m->shape->DrawOutline();
  }
  if (current) d->currentObject = object;
}

LONG GroupShape::HitTest(double x, double y) {
  if (!object) return 0;
  if (!IsObjectVisibleAt(object, time)) {
    // When the group is not visible its box is tested instead of its members, in object
    // coordinates from 0 to the box's size.
    double ox = x, oy = y;
    FrameToObject(&ox, &oy);
    return (0 <= ox && ox <= boxWidth && 0 <= oy && oy <= boxHeight) ? 1 : 0;
  }
  Brush* savedBrush = CurrentBrush;
  RenderPrologue p;
  ULONG installed = 0;
  if (brush && !(keptSettings & KEEP_BRUSH)) {
    InstallShapeBrush(this, &p, 1);
    installed = KEEP_BRUSH;
  }
  LONG hit = 0;
  for (ObjectNode* m = Tail(&members); m && !hit; m = Before(m)) {
    if (!m->shape) continue;
    m->shape->keptSettings = keptSettings | installed;
    hit = static_cast<Shape*>(m->shape)->HitTest(x, y);
    m->shape->keptSettings = 0;
  }
  // Runs even if no brush was installed, so it depends on a fresh RenderPrologue being releasable.
  ReleaseShapeBrush(&p);
  // No paint state was saved here, so the brush is put back by hand.
  CurrentBrush = savedBrush;
  return hit;
}

// --- Copying and files ----------------------------------------------------------------------

int GroupShape::CopyFrom(Shape* source, LONG keepIds) {
  SuspendChanges();
  struct Resume {
    // Resumes changes on every way out, including the early returns.
    ~Resume() { ResumeChanges(); }
  } resume;
  if (!Shape::CopyFrom(source, keepIds) || !source || source->kind != SHAPE_KIND_GROUP || !object) return 0;
  auto* from = static_cast<GroupShape*>(source);
  // Walking from the back and adding at the front keeps the order. AddMember is not used because
  // the copied positions are already relative to the group, and it would shift them again.
  for (ObjectNode* m = Tail(&from->members); m; m = Before(m)) {
    ObjectNode* copy = CloneObjectNode(m, keepIds, 0);
    // Copies made so far stay in the list, and the destructor frees them with the group.
    if (!copy) return 0;
    AddHead(&members, &copy->node);
    copy->parent = object;
    AddHead(&object->channels->children, &copy->channelGroup.node);
    copy->channelGroup.parent = object->channels;
    copy->channelGroup.flags &= ~kRowStateFlags;
  }
  return 1;
}

int GroupShape::Write(QkFileInfo* file) {
  if (!WriteBody(file)) return 0;
  LONG count = 0;
  // The count goes ahead of the members, and Read uses it as its upper limit.
  for (ObjectNode* m = Head(&members); m; m = After(m)) ++count;
  if (!WriteLongBE(file, count)) return 0;
  for (ObjectNode* m = Head(&members); m; m = After(m))
    if (!WriteObjectChunk(file, m)) return 0;
  return 1;
}

int GroupShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  LONG count = 0;
  if (ReadLongBE(file, &count) != 4) return 0;
  for (LONG i = 0; i < count; ++i) {
    const LONG at = SeekFileQk(file, 0, QK_SEEK_CURRENT);
    char id[4];
    LONG length = 0;
    // A file that ends early is accepted with the members read so far, and an all-zero id ends the
    // list in the same way.
    if (ReadChunkId(file, id) != 4 || ReadLongBE(file, &length) != 4) return 1;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0) return 1;
    if (id[0] != 'O' || id[1] != 'B' || id[2] != 'J' || id[3] != 'T') {
      // Some other chunk follows, so the file goes back to its start for the caller to read.
      SeekFileQk(file, at, QK_SEEK_START);
      return 1;
    }
    if (!ReadObjectList(file, object, length)) return 0;
    // The header takes 8 bytes and the data is padded to an even length. A chunk at 100 with
    // length 13 is followed by the next one at 122.
    const LONG next = at + 8 + ((length + 1) & ~1);
    // Seeks only if the reader stopped somewhere else, so an object that was not read to its end
    // cannot displace the next one.
    if (SeekFileQk(file, 0, QK_SEEK_CURRENT) != next && SeekFileQk(file, next, QK_SEEK_START) < 0) return 0;
  }
  return 1;
}

// --- The kind -------------------------------------------------------------------------------

ShapeBody* MakeGroupShape(LONG, ObjectNode* object, ULONG flags) { return new GroupShape(object, flags); }
