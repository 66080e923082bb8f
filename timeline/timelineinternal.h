// What the timeline gadget's model, drawing and editing share among themselves.
#pragma once

#include "document/channels.h"
#include "timeline/timelinegadget.h"

namespace timeline {

// Lists of rows, keys and channels, linked through their first member; null at the ends.
inline TimelineRow* FirstRow(const MinList* list) {
  MinNode* n = list->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<TimelineRow*>(n) : nullptr;
}
inline TimelineRow* NextRow(const TimelineRow* row) {
  MinNode* n = row->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<TimelineRow*>(n) : nullptr;
}
inline TimelineRow* PrevRow(const TimelineRow* row) {
  MinNode* n = row->node.mln_Pred;
  return (n && n->mln_Pred) ? reinterpret_cast<TimelineRow*>(n) : nullptr;
}
inline Keypoint* FirstKey(const Channel* c) {
  MinNode* n = c->keys.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
inline Keypoint* LastKey(const Channel* c) {
  MinNode* n = c->keys.mlh_TailPred;
  return (n && n->mln_Pred) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
inline Keypoint* NextKey(const Keypoint* k) {
  MinNode* n = k->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
inline Keypoint* PrevKey(const Keypoint* k) {
  MinNode* n = k->node.mln_Pred;
  return (n && n->mln_Pred) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
inline Channel* FirstChannel(const Channel* group) {
  MinNode* n = group->children.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
inline Channel* NextChannel(const Channel* c) {
  MinNode* n = c->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
inline TimelineSelection* FirstSelection(const MinList* list) {
  MinNode* n = list->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<TimelineSelection*>(n) : nullptr;
}
inline TimelineSelection* NextSelection(const TimelineSelection* s) {
  MinNode* n = s->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<TimelineSelection*>(n) : nullptr;
}

inline bool HasValue(const Channel* c) { return c && c->range && c->value; }
inline bool IsKeyframed(const Channel* c) { return !(c->flags & CHANNEL_STATIC); }
// A channel whose value is drawn from its keys (not a flat line).
inline bool DrawsKeys(const Channel* c) { return IsKeyframed(c) && FirstKey(c) != nullptr; }
inline bool IsGraph(const TimelineGadget* g) { return g->viewMode == TL_VIEW_GRAPH; }
inline bool KeyTargetActive(const TimelineGadget* g) { return GetEditTarget() == &g->keyTarget; }
inline bool RowTargetActive(const TimelineGadget* g) { return GetEditTarget() == &g->rowTarget; }

// Equal in every field: channels graphed together show one kind of value.
bool RangesEqual(const ChannelRange* a, const ChannelRange* b);
// Every row of the tree, depth-first, expanded or not.
template <class F>
bool ForEachRow(MinList* rows, F f) {
  for (TimelineRow* r = FirstRow(rows); r; r = NextRow(r)) {
    if (f(r)) return true;
    if (ForEachRow(&r->children, f)) return true;
  }
  return false;
}

// Redraws one pane on its own.
void BlitKeyPane(TimelineGadget* g);
void BlitListPane(TimelineGadget* g);
// The graph points of the last draw are dropped.
void FreeGraphPoints(TimelineGadget* g);
// The selected keys that exist, for the key commands (pruned first).
bool KeyIsSelected(TimelineGadget* g, Keypoint* key);
// The key of the channel's selected sibling at a frame (for moves and tangent copies).
void ForSelectedSiblings(Channel* c, void (*f)(Channel* sibling, void* data), void* data);
// The interface colour n as 0xRRGGBB.
ULONG InterfaceColour(LONG n);

}  // namespace timeline
