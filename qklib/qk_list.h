// qk_list.h - doubly linked lists (qk_list.cpp).
#pragma once

#include <cstdint>

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Lists: doubly linked with a head and tail sentinel folded into the list header.
// ---------------------------------------------------------------------------------------
struct MinNode {
  MinNode* mln_Succ;
  MinNode* mln_Pred;
};

struct Node {
  Node* ln_Succ;
  Node* ln_Pred;
  UBYTE ln_Type;
  int8_t ln_Pri;
  char* ln_Name;
  void* ln_Data;
};

struct List {
  Node* lh_Head;
  Node* lh_Tail;  // always null
  Node* lh_TailPred;
  UBYTE lh_Type;
};

struct MinList {
  MinNode* mlh_Head;
  MinNode* mlh_Tail;  // always null
  MinNode* mlh_TailPred;
};

void NewList(List* list);
void AddHead(List* list, Node* node);
void AddTail(List* list, Node* node);
void Remove(Node* node);
Node* RemHead(List* list);  // null when empty
Node* RemTail(List* list);
// Inserts node after pred; a null pred inserts at the head.
void Insert(List* list, Node* node, Node* pred);
// Inserts by descending ln_Pri, after the nodes of equal priority.
void Enqueue(List* list, Node* node);
// The first node after start (or from the head when start is null) named name, or null.
Node* FindName(List* list, const char* name);
// Replaces the node's name by a copy (freed with the old one by FreeNodeNameQk).
int AddName(Node* node, const char* name);
void FreeNodeNameQk(Node* node);
// Sorts by name, without regard to case; stable.
void Sort_List(List* list);
int IsListEmpty(const List* list);
int CountListQk(const List* list);

void NewList(MinList* list);
void AddHead(MinList* list, MinNode* node);
void AddTail(MinList* list, MinNode* node);
void Remove(MinNode* node);
MinNode* RemHead(MinList* list);
MinNode* RemTail(MinList* list);
void Insert(MinList* list, MinNode* node, MinNode* pred);
int IsListEmpty(const MinList* list);
