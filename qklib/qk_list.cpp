// Doubly linked lists whose header doubles as the head and tail sentinels: lh_Head and
// lh_Tail form the head sentinel's (succ, pred), lh_Tail and lh_TailPred the tail's. An
// empty list has lh_Head == (Node*)&lh_Tail and lh_TailPred == (Node*)&lh_Head, and a walk
// stops at the node whose successor is null.
//
// Names set by AddName belong to the node: AddName frees the name it replaces, so only call
// it on a node whose ln_Name is null or came from AddName, and release the name with
// FreeNodeNameQk before freeing the node.
#include <cstring>
#include <type_traits>

#include "qklib.h"

namespace {

// Both node kinds start with (succ, pred) and both headers with (head, tail, tailPred),
// so one set of routines serves both.
inline Node*& Succ(Node* n) { return n->ln_Succ; }
inline Node*& Pred(Node* n) { return n->ln_Pred; }
inline MinNode*& Succ(MinNode* n) { return n->mln_Succ; }
inline MinNode*& Pred(MinNode* n) { return n->mln_Pred; }
inline Node*& Head(List* l) { return l->lh_Head; }
inline Node*& TailPred(List* l) { return l->lh_TailPred; }
inline MinNode*& Head(MinList* l) { return l->mlh_Head; }
inline MinNode*& TailPred(MinList* l) { return l->mlh_TailPred; }
inline Node* HeadSentinel(List* l) { return reinterpret_cast<Node*>(&l->lh_Head); }
inline Node* TailSentinel(List* l) { return reinterpret_cast<Node*>(&l->lh_Tail); }
inline MinNode* HeadSentinel(MinList* l) { return reinterpret_cast<MinNode*>(&l->mlh_Head); }
inline MinNode* TailSentinel(MinList* l) { return reinterpret_cast<MinNode*>(&l->mlh_Tail); }

template <class L>
void InitList(L* l) {
  Head(l) = TailSentinel(l);
  Succ(TailSentinel(l)) = nullptr;  // lh_Tail
  TailPred(l) = HeadSentinel(l);
}

template <class L, class N>
void LinkAfter(L*, N* node, N* pred) {
  N* next = Succ(pred);
  Succ(node) = next;
  Pred(node) = pred;
  Pred(next) = node;
  Succ(pred) = node;
}

template <class L, class N>
void AddHeadT(L* l, N* node) {
  LinkAfter(l, node, HeadSentinel(l));
}

template <class L, class N>
void AddTailT(L* l, N* node) {
  LinkAfter(l, node, TailPred(l));
}

template <class N>
void RemoveT(N* node) {
  if (!Succ(node) || !Pred(node)) return;  // not in a list
  Pred(Succ(node)) = Pred(node);
  Succ(Pred(node)) = Succ(node);
  Succ(node) = nullptr;
  Pred(node) = nullptr;
}

template <class L>
auto RemHeadT(L* l) -> std::remove_reference_t<decltype(Head(l))> {
  auto* first = Head(l);
  if (!Succ(first)) return nullptr;
  RemoveT(first);
  return first;
}

template <class L>
auto RemTailT(L* l) -> std::remove_reference_t<decltype(Head(l))> {
  auto* last = TailPred(l);
  if (!Pred(last)) return nullptr;
  RemoveT(last);
  return last;
}

template <class L, class N>
void InsertT(L* l, N* node, N* pred) {
  LinkAfter(l, node, pred ? pred : HeadSentinel(l));
}

template <class L>
int IsEmptyT(const L* l) {
  L* m = const_cast<L*>(l);
  return TailPred(m) == HeadSentinel(m);
}

int CompareNamesNoCase(const char* a, const char* b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);  // null names sort first
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    // ASCII folding: the order must not depend on the user's locale.
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
  }
}

// Merges two successor-linked chains; on equal names the left chain's node goes first,
// which keeps the sort stable.
Node* MergeChains(Node* a, Node* b) {
  Node head{};
  Node* tail = &head;
  while (a && b) {
    if (CompareNamesNoCase(b->ln_Name, a->ln_Name) < 0) {
      tail->ln_Succ = b;
      b = b->ln_Succ;
    } else {
      tail->ln_Succ = a;
      a = a->ln_Succ;
    }
    tail = tail->ln_Succ;
  }
  tail->ln_Succ = a ? a : b;
  return head.ln_Succ;
}

Node* SortChain(Node* chain, int length) {
  if (length < 2) {
    if (chain) chain->ln_Succ = nullptr;
    return chain;
  }
  int half = length / 2;
  Node* second = chain;
  for (int i = 0; i < half; ++i) second = second->ln_Succ;
  // second is found before sorting the left half, which cuts every node loose.
  Node* left = SortChain(chain, half);
  Node* right = SortChain(second, length - half);
  return MergeChains(left, right);
}

}  // namespace

void NewList(List* list) {
  InitList(list);
  list->lh_Type = 0;
}
void AddHead(List* list, Node* node) { AddHeadT(list, node); }
void AddTail(List* list, Node* node) { AddTailT(list, node); }
void Remove(Node* node) {
  if (node) RemoveT(node);
}
Node* RemHead(List* list) { return RemHeadT(list); }
Node* RemTail(List* list) { return RemTailT(list); }
void Insert(List* list, Node* node, Node* pred) { InsertT(list, node, pred); }

void Enqueue(List* list, Node* node) {
  Node* n = list->lh_Head;
  while (n->ln_Succ && n->ln_Pri >= node->ln_Pri) n = n->ln_Succ;
  LinkAfter(list, node, n->ln_Pred);
}

Node* FindName(List* list, const char* name) {
  if (!list || !name) return nullptr;
  // lh_Head and ln_Succ share their place, so a node passed as the list continues the
  // search after that node.
  for (Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n->ln_Name && strcmp(n->ln_Name, name) == 0) return n;
  return nullptr;
}

int AddName(Node* node, const char* name) {
  if (!node) return 0;
  char* copy = nullptr;
  if (name) {
    size_t len = strlen(name);
    copy = static_cast<char*>(AllocMemoryQk(len + 1, 0));
    if (!copy) return 0;  // the old name stays
    memcpy(copy, name, len + 1);
  }
  FreeMemoryQk(node->ln_Name);
  node->ln_Name = copy;
  return 1;
}

void FreeNodeNameQk(Node* node) {
  if (!node) return;
  FreeMemoryQk(node->ln_Name);
  node->ln_Name = nullptr;
}

void Sort_List(List* list) {
  int count = CountListQk(list);
  if (count < 2) return;
  Node* chain = list->lh_Head;
  list->lh_TailPred->ln_Succ = nullptr;  // cut the chain off the tail sentinel
  chain = SortChain(chain, count);
  // Relink predecessors and the sentinels.
  Node* pred = HeadSentinel(list);
  for (Node* n = chain; n; n = n->ln_Succ) {
    pred->ln_Succ = n;
    n->ln_Pred = pred;
    pred = n;
  }
  pred->ln_Succ = TailSentinel(list);
  list->lh_TailPred = pred;
}

int IsListEmpty(const List* list) { return IsEmptyT(list); }

int CountListQk(const List* list) {
  int count = 0;
  for (Node* n = list->lh_Head; n->ln_Succ; n = n->ln_Succ) ++count;
  return count;
}

void NewList(MinList* list) { InitList(list); }
void AddHead(MinList* list, MinNode* node) { AddHeadT(list, node); }
void AddTail(MinList* list, MinNode* node) { AddTailT(list, node); }
void Remove(MinNode* node) {
  if (node) RemoveT(node);
}
MinNode* RemHead(MinList* list) { return RemHeadT(list); }
MinNode* RemTail(MinList* list) { return RemTailT(list); }
void Insert(MinList* list, MinNode* node, MinNode* pred) { InsertT(list, node, pred); }
int IsListEmpty(const MinList* list) { return IsEmptyT(list); }
