#include "changes.h"

MinList ChangeListeners;
ULONG PendingChanges = 0;
ULONG ChangeSuspendCount = 0;
ChangeListener* ExclusiveChangeListener = nullptr;

namespace {

// Dispatches running now (callbacks may dispatch again). While nonzero, removed listeners
// stay linked so the walks' remembered successors stay valid.
LONG DispatchDepth = 0;
// Walks begun so far; a listener only takes part in walks begun after it was added.
uint64_t WalksBegun = 0;
bool SweepNeeded = false;

ChangeListener* FromNode(MinNode* node) { return reinterpret_cast<ChangeListener*>(node); }

// The list header is zero until NewList; the hub works before InitChangeHub runs.
void EnsureHub() {
  if (!ChangeListeners.mlh_Head) NewList(&ChangeListeners);
}

void Release(ChangeListener* listener) {
  Remove(&listener->node);
  if (ExclusiveChangeListener == listener) ExclusiveChangeListener = nullptr;
  FreeMemoryQk(listener);
}

void SweepRemoved() {
  SweepNeeded = false;
  for (MinNode* n = ChangeListeners.mlh_Head; n->mln_Succ;) {
    MinNode* next = n->mln_Succ;
    if (FromNode(n)->removed) Release(FromNode(n));
    n = next;
  }
}

// Keeps the depth right even if a callback throws through the walk.
struct DispatchScope {
  DispatchScope() { ++DispatchDepth; }
  ~DispatchScope() {
    if (--DispatchDepth == 0 && SweepNeeded) SweepRemoved();
  }
};

}  // namespace

void InitChangeHub() {
  if (ChangeListeners.mlh_Head) RemoveAllChangeListeners();
  else NewList(&ChangeListeners);
  PendingChanges = 0;
  ChangeSuspendCount = 0;
  ExclusiveChangeListener = nullptr;
}

void PostChange(ULONG flags) {
  if (ChangeSuspendCount) return;
  PendingChanges |= flags;
}

void DispatchChanges() {
  EnsureHub();
  const ULONG flags = PendingChanges;
  if (!flags) return;
  PendingChanges = 0;
  const uint64_t walk = ++WalksBegun;
  DispatchScope scope;
  for (MinNode* n = ChangeListeners.mlh_Head; n->mln_Succ;) {
    MinNode* next = n->mln_Succ;
    ChangeListener* listener = FromNode(n);
    if (!listener->removed && listener->walksBefore < walk && listener->callback) {
      // Read at every listener: a callback may set or clear it.
      ChangeListener* exclusive = ExclusiveChangeListener;
      bool call = exclusive ? listener == exclusive : listener->muteCount == 0;
      if (call) listener->callback(flags, listener->userData);
    }
    n = next;
  }
}

ChangeListener* AddChangeListener(ChangeCallback callback, void* userData, LONG priority) {
  EnsureHub();
  auto* listener = static_cast<ChangeListener*>(AllocMemoryQk(sizeof(ChangeListener), 1));
  if (!listener) return nullptr;
  listener->priority = priority;
  listener->callback = callback;
  listener->userData = userData;
  listener->walksBefore = WalksBegun;

  MinNode* n = ChangeListeners.mlh_Head;
  while (n->mln_Succ && FromNode(n)->priority >= priority) n = n->mln_Succ;
  if (!n->mln_Succ) AddTail(&ChangeListeners, &listener->node);
  else if (n == ChangeListeners.mlh_Head) AddHead(&ChangeListeners, &listener->node);
  else Insert(&ChangeListeners, &listener->node, n->mln_Pred);
  return listener;
}

void RemoveChangeListener(ChangeListener* listener) {
  if (!listener) return;
  if (DispatchDepth > 0) {
    listener->removed = 1;
    SweepNeeded = true;
    return;
  }
  Release(listener);
}

void RemoveAllChangeListeners() {
  EnsureHub();
  if (DispatchDepth > 0) {
    for (MinNode* n = ChangeListeners.mlh_Head; n->mln_Succ; n = n->mln_Succ) FromNode(n)->removed = 1;
    SweepNeeded = true;
    return;
  }
  while (MinNode* n = RemHead(&ChangeListeners)) FreeMemoryQk(FromNode(n));
  ExclusiveChangeListener = nullptr;
}

void SuspendChanges() {
  PendingChanges = 0;
  ++ChangeSuspendCount;
}

void ResumeChanges() {
  if (ChangeSuspendCount) --ChangeSuspendCount;
}

void MuteChangeListener(ChangeListener* listener) {
  if (listener) ++listener->muteCount;
}

void UnmuteChangeListener(ChangeListener* listener) {
  if (listener && listener->muteCount) --listener->muteCount;
}

void SetExclusiveChangeListener(ChangeListener* listener) { ExclusiveChangeListener = listener; }
