// Tag lists, exec-style lists and memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qk_private_base.h"
#include "qk_drive.h"
#include "qklib.h"

namespace {

// ---------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------
TEST(QkTags, WalkFollowsMoreAndSkipsIgnoreAndSkip) {
  // The item after TAG_DONE is bait: tag 15 turns up if a walk runs past the end.
  const TagItem tail[] = {{14, 4}, {TAG_DONE, 0}, {15, 5}};
  const TagItem head[] = {
      {10, 1},
      {TAG_IGNORE, 99},
      {TAG_SKIP, 2},  // hides the next two items
      {11, 0xBAD},
      {12, 0xBAD},
      {TAG_SKIP, 0},  // hides only itself
      {13, 3},
      {TAG_MORE, reinterpret_cast<uintptr_t>(tail)},
      {16, 0xBAD},  // never reached: TAG_MORE does not come back
  };
  const TagItem* cursor = head;
  std::vector<uint32_t> tags;
  std::vector<uintptr_t> data;
  // NextTagItem moves the cursor itself, across TAG_MORE into the other array. The walk gives 10,
  // passes over 11 and 12, gives 13, jumps to tail for 14 and stops at TAG_DONE.
  while (const TagItem* t = NextTagItem(&cursor)) {
    tags.push_back(t->ti_Tag);
    data.push_back(t->ti_Data);
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{10, 13, 14}));
  EXPECT_EQ(data, (std::vector<uintptr_t>{1, 3, 4}));
  // Past the end it keeps answering "done".
  EXPECT_EQ(NextTagItem(&cursor), nullptr);
  EXPECT_EQ(NextTagItem(&cursor), nullptr);

  // Compares addresses: the result is the item inside tail, not a copy of it.
  EXPECT_EQ(FindTagItem(head, 14), &tail[0]);
  // Items 11 and 12 are skipped, 15 lies behind TAG_DONE and 16 behind TAG_MORE. The control tags
  // are steps of the walk, so they cannot be found as items either.
  for (uint32_t hidden : {11u, 12u, 15u, 16u, uint32_t{TAG_IGNORE}, uint32_t{TAG_SKIP}})
    EXPECT_EQ(FindTagItem(head, hidden), nullptr) << hidden;
  EXPECT_EQ(GetTagData(head, 13, 77), 3u);
  // Tag 11 is in the array with 0xBAD as data, but since it is hidden the default of 77 comes
  // back.
  EXPECT_EQ(GetTagData(head, 11, 77), 77u);
}

TEST(QkTags, NullListsAndNullMore) {
  // A null list is a cursor that holds null; the address of the cursor itself is still valid.
  const TagItem* cursor = nullptr;
  EXPECT_EQ(NextTagItem(&cursor), nullptr);
  EXPECT_EQ(FindTagItem(nullptr, 5), nullptr);
  EXPECT_EQ(GetTagData(nullptr, 5, 42), 42u);

  // There is no TAG_DONE here, so the null TAG_MORE has to end the list. Walking on would read
  // past the array.
  const TagItem endsInNullMore[] = {{20, 2}, {TAG_MORE, 0}};
  cursor = endsInNullMore;
  ASSERT_NE(NextTagItem(&cursor), nullptr);
  EXPECT_EQ(NextTagItem(&cursor), nullptr);
  EXPECT_EQ(GetTagData(endsInNullMore, 21, 9), 9u);
}

TEST(QkTags, TagValueConvertsPointersAndIntegers) {
  int x = 0;
  // The integer travels through the tag data and is read back by a cast to LONG, so its sign must
  // survive the trip.
  const TagItem list[] = {{30, QkTagValue(&x)}, {31, QkTagValue(-1)}, {TAG_DONE, 0}};
  EXPECT_EQ(reinterpret_cast<int*>(GetTagData(list, 30, 0)), &x);
  EXPECT_EQ(static_cast<LONG>(GetTagData(list, 31, 0)), -1);
}

// ---------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------
class QkLists : public ::testing::Test {
 protected:
  // Node i is named by the letter 'A' + i, so the strings Order returns can be read as node
  // indexes: "EAB" means nodes 4, 0, 1.
  void SetUp() override {
    NewList(&list);
    for (int i = 0; i < 8; ++i) {
      nodes[i] = Node{};
      letters[i][0] = static_cast<char>('A' + i);
      letters[i][1] = 0;
      nodes[i].ln_Name = letters[i];
    }
  }
  void TearDown() override { QkResetBaseStateQk(); }

  // The names from head to tail; also checks that walking back from the tail meets the
  // same nodes, so a broken predecessor link shows.
  std::string Order() {
    std::string forward, backward;
    // The loop stops at the node whose ln_Succ is null. That is the end marker inside the list
    // header and not a real node, so its name must not be read.
    for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) forward += n->ln_Name ? n->ln_Name : "-";
    // Names are put in front while walking backwards, so an intact list gives the same string both
    // ways.
    for (Node* n = list.lh_TailPred; n->ln_Pred; n = n->ln_Pred) backward.insert(0, n->ln_Name ? n->ln_Name : "-");
    EXPECT_EQ(forward, backward) << "successor and predecessor links disagree";
    EXPECT_EQ(list.lh_Tail, nullptr);
    return forward;
  }

  // The header points into itself when empty, so it has to be set up in place by NewList and
  // cannot simply be copied.
  List list;
  Node nodes[8];
  // One letter and its terminator for each node. The names point in here and are not heap copies,
  // so FreeNodeNameQk is not for these nodes.
  char letters[8][2];
};

TEST_F(QkLists, EmptyListLayout) {
  // The header doubles as two marker nodes that overlap at lh_Tail. Seen from &lh_Tail, that null
  // is the ln_Succ that ends a forward walk; seen from &lh_Head, it is the ln_Pred that ends a
  // backward one. This is why lh_Tail must stay null.
  EXPECT_EQ(list.lh_Head, reinterpret_cast<Node*>(&list.lh_Tail));
  EXPECT_EQ(list.lh_Tail, nullptr);
  EXPECT_EQ(list.lh_TailPred, reinterpret_cast<Node*>(&list.lh_Head));
  EXPECT_TRUE(IsListEmpty(&list));
  EXPECT_EQ(CountListQk(&list), 0);
  EXPECT_EQ(RemHead(&list), nullptr);
  EXPECT_EQ(RemTail(&list), nullptr);
  EXPECT_EQ(Order(), "");
}

TEST_F(QkLists, AddInsertRemoveKeepOrder) {
  AddTail(&list, &nodes[1]);              // B
  AddHead(&list, &nodes[0]);              // AB
  AddTail(&list, &nodes[3]);              // ABD
  Insert(&list, &nodes[2], &nodes[1]);    // ABCD
  // A null predecessor means insertion at the head.
  Insert(&list, &nodes[4], nullptr);      // EABCD
  Insert(&list, &nodes[5], &nodes[3]);    // EABCDF (after the last)
  EXPECT_EQ(Order(), "EABCDF");
  EXPECT_EQ(CountListQk(&list), 6);
  EXPECT_FALSE(IsListEmpty(&list));

  Remove(&nodes[2]);  // middle
  // Remove clears both links of the node it takes out.
  EXPECT_EQ(nodes[2].ln_Succ, nullptr);
  EXPECT_EQ(nodes[2].ln_Pred, nullptr);
  Remove(&nodes[4]);  // head
  Remove(&nodes[5]);  // tail
  EXPECT_EQ(Order(), "ABD");

  EXPECT_EQ(RemHead(&list), &nodes[0]);
  EXPECT_EQ(RemTail(&list), &nodes[3]);
  EXPECT_EQ(Order(), "B");
  // Taking the last node must point both ends of the header back at the markers, or the empty test
  // and the next AddTail would go wrong.
  EXPECT_EQ(RemTail(&list), &nodes[1]);
  EXPECT_EQ(nodes[1].ln_Succ, nullptr);
  EXPECT_TRUE(IsListEmpty(&list));
  EXPECT_EQ(Order(), "");
  // The emptied list works as a fresh one.
  AddTail(&list, &nodes[6]);
  EXPECT_EQ(Order(), "G");
}

TEST_F(QkLists, EnqueueByDescendingPriorityTiesInArrivalOrder) {
  // By priority: H 127, then B and E at 5 in order of arrival, F 1, A and C at 0, D -3, G -128.
  // The limits of int8_t are included, so a comparison made on unsigned values would put nodes in
  // the wrong place.
  const struct {
    int node;
    int8_t pri;
  } arrivals[] = {{0, 0}, {1, 5}, {2, 0}, {3, -3}, {4, 5}, {5, 1}, {6, -128}, {7, 127}};
  for (const auto& a : arrivals) {
    nodes[a.node].ln_Pri = a.pri;
    Enqueue(&list, &nodes[a.node]);
  }
  EXPECT_EQ(Order(), "HBEFACDG");
}

TEST_F(QkLists, FindNameContinuesAfterAGivenNode) {
  // A second "B" at another address, so a match has to come from the text and not the pointer. The
  // null name in between must be stepped over.
  char dup[] = "B";
  nodes[3].ln_Name = dup;
  nodes[2].ln_Name = nullptr;
  for (int i = 0; i < 5; ++i) AddTail(&list, &nodes[i]);  // A B - B E
  Node* first = FindName(&list, "B");
  EXPECT_EQ(first, &nodes[1]);
  // A node can stand in for a list here because its ln_Succ lies where a list keeps lh_Head. The
  // search therefore begins at the node after first.
  Node* second = FindName(reinterpret_cast<List*>(first), "B");
  EXPECT_EQ(second, &nodes[3]);
  EXPECT_EQ(FindName(reinterpret_cast<List*>(second), "B"), nullptr);
  EXPECT_EQ(FindName(&list, "b"), nullptr);  // exact, not case-folded
  EXPECT_EQ(FindName(&list, "Z"), nullptr);
  EXPECT_EQ(FindName(&list, "E"), &nodes[4]);
}

TEST_F(QkLists, AddNameOwnsACopyAndKeepsTheOldOneOnFailure) {
  Node n{};
  char text[] = "first";
  ASSERT_TRUE(AddName(&n, text));
  ASSERT_NE(n.ln_Name, text);
  text[0] = 'X';
  EXPECT_STREQ(n.ln_Name, "first");

  ASSERT_TRUE(AddName(&n, "second"));  // the first copy is freed (ASan reports it otherwise)
  EXPECT_STREQ(n.ln_Name, "second");

  // Makes the very next allocation fail. The old name survives only if AddName makes the new copy
  // before it frees the old one.
  QkFailAllocationQk(1);
  EXPECT_FALSE(AddName(&n, "third"));
  EXPECT_STREQ(n.ln_Name, "second");

  FreeNodeNameQk(&n);
  EXPECT_EQ(n.ln_Name, nullptr);
  FreeNodeNameQk(&n);  // twice is harmless
}

TEST_F(QkLists, SortIsCaseInsensitiveStableWithNullNamesFirst) {
  const char* names[] = {"beta", "Alpha", nullptr, "alpha", "BETA", "gamma", nullptr, "Beta"};
  // The cast is sound as long as the sort only relinks nodes, since the names are string literals
  // and must not be written to.
  for (int i = 0; i < 8; ++i) {
    nodes[i].ln_Name = const_cast<char*>(names[i]);
    nodes[i].ln_Pri = static_cast<int8_t>(i);  // remembers the arrival order
    AddTail(&list, &nodes[i]);
  }
  Sort_List(&list);
  std::vector<int> order;
  for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) order.push_back(n->ln_Pri);
  // Indexes in arrival order: the nulls 2 and 6, then Alpha 1 and alpha 3, then beta 0, BETA 4 and
  // Beta 7, then gamma 5. Equal names keep the order they came in.
  EXPECT_EQ(order, (std::vector<int>{2, 6, 1, 3, 0, 4, 7, 5}));
  Order();  // links both ways
  EXPECT_EQ(list.lh_TailPred, &nodes[5]);
  // The sentinels are intact: the list keeps working.
  Node extra{};
  char z[] = "z";
  extra.ln_Name = z;
  AddTail(&list, &extra);
  EXPECT_EQ(CountListQk(&list), 9);
  EXPECT_EQ(RemTail(&list), &extra);
  EXPECT_EQ(RemHead(&list), &nodes[2]);
}

TEST_F(QkLists, SortHandlesShortLists) {
  Sort_List(&list);
  EXPECT_EQ(Order(), "");
  AddTail(&list, &nodes[3]);
  Sort_List(&list);
  EXPECT_EQ(Order(), "D");
  // Puts E in front of D, which makes the shortest list that the sort has to change.
  AddHead(&list, &nodes[4]);
  Sort_List(&list);
  EXPECT_EQ(Order(), "DE");
}

TEST(QkMinLists, SameBehaviourAsFullLists) {
  MinList l;
  // The same function names serve MinList and MinNode, so these checks cover the versions for
  // nodes that are walked by mln_Succ.
  NewList(&l);
  EXPECT_EQ(l.mlh_Head, reinterpret_cast<MinNode*>(&l.mlh_Tail));
  EXPECT_EQ(l.mlh_TailPred, reinterpret_cast<MinNode*>(&l.mlh_Head));
  EXPECT_TRUE(IsListEmpty(&l));
  EXPECT_EQ(RemHead(&l), nullptr);
  EXPECT_EQ(RemTail(&l), nullptr);

  MinNode n[4] = {};
  AddTail(&l, &n[1]);
  AddHead(&l, &n[0]);
  Insert(&l, &n[2], &n[1]);
  Insert(&l, &n[3], nullptr);  // 3 0 1 2
  std::vector<MinNode*> seen;
  for (MinNode* m = l.mlh_Head; m->mln_Succ; m = m->mln_Succ) seen.push_back(m);
  EXPECT_EQ(seen, (std::vector<MinNode*>{&n[3], &n[0], &n[1], &n[2]}));
  EXPECT_EQ(l.mlh_TailPred, &n[2]);

  Remove(&n[0]);
  EXPECT_EQ(n[0].mln_Succ, nullptr);
  EXPECT_EQ(RemHead(&l), &n[3]);
  EXPECT_EQ(RemTail(&l), &n[2]);
  EXPECT_EQ(RemTail(&l), &n[1]);
  EXPECT_TRUE(IsListEmpty(&l));
}

// ---------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------
class QkMemory : public ::testing::Test {
 protected:
  void TearDown() override { QkResetBaseStateQk(); }
};

TEST_F(QkMemory, ClearedMemoryIsZeroEvenWhenReused) {
  const size_t size = 64 * 1024;
  for (int round = 0; round < 3; ++round) {
    // Dirties and frees a block of the size asked for next. The allocator is likely to hand the
    // same memory out again, so the zeros must come from clearing and not from fresh pages.
    auto* dirty = static_cast<unsigned char*>(AllocMemoryQk(size, 0));
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xAA, size);
    FreeMemoryQk(dirty);
    auto* clean = static_cast<unsigned char*>(AllocMemoryQk(size, 1));
    ASSERT_NE(clean, nullptr);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += clean[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    FreeMemoryQk(clean);
  }
  FreeMemoryQk(nullptr);
}

TEST_F(QkMemory, ZeroBytesGiveDistinctPointers) {
  // Both blocks are held at once, so they must have different addresses. A pointer that is not
  // null keeps a request for 0 bytes distinct from a failed one.
  void* a = AllocMemoryQk(0, 0);
  void* b = AllocMemoryQk(0, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  FreeMemoryQk(a);
  FreeMemoryQk(b);
}

TEST_F(QkMemory, TheNthAllocationFailsOnce) {
  // The count starts with the next allocation as 1, so the third call fails. The trigger is then
  // spent and calls four to six succeed.
  QkFailAllocationQk(3);
  void* got[6];
  for (void*& p : got) p = AllocMemoryQk(16, 0);
  EXPECT_NE(got[0], nullptr);
  EXPECT_NE(got[1], nullptr);
  EXPECT_EQ(got[2], nullptr);
  for (int i = 3; i < 6; ++i) EXPECT_NE(got[i], nullptr) << i;
  for (void* p : got) FreeMemoryQk(p);

  QkFailAllocationQk(1);
  EXPECT_EQ(AllocMemoryQk(8, 1), nullptr);

  QkFailAllocationQk(2);
  QkFailAllocationQk(0);  // off again before it fired
  for (int i = 0; i < 4; ++i) {
    void* p = AllocMemoryQk(8, 0);
    EXPECT_NE(p, nullptr) << i;
    FreeMemoryQk(p);
  }
}

TEST_F(QkMemory, InjectedFailureHitsExactlyOneAllocationAcrossThreads) {
  const int threads = 8, perThread = 200;
  // Half of 8 * 200 is 800, so the failure comes in the middle of the 1600 allocations, where
  // several threads may be counting down together. A count that is not atomic could fail twice or
  // not at all.
  QkFailAllocationQk(threads * perThread / 2);
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        void* p = AllocMemoryQk(24, 0);
        if (!p) ++failures;
        FreeMemoryQk(p);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(QkMemory, HugeRequestsReturnNull) {
  // Beyond any object size, and beyond the 47-bit user address space.
  EXPECT_EQ(AllocMemoryQk(SIZE_MAX, 0), nullptr);
  // One byte more than the largest pointer difference. The same limits are tried with and without
  // clearing, since either route must refuse.
  EXPECT_EQ(AllocMemoryQk(SIZE_MAX / 2 + 1, 1), nullptr);
  EXPECT_EQ(AllocMemoryQk(size_t{1} << 50, 0), nullptr);
  EXPECT_EQ(AllocMemoryQk(size_t{1} << 50, 1), nullptr);
}

TEST_F(QkMemory, AvailableMemoryIsWithinTheMachinesTotal) {
  // Stays 0 if /proc/meminfo cannot be read or has no such line, and the upper bound is then not
  // checked.
  unsigned long long totalKb = 0;
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "MemTotal: %llu kB", &totalKb) == 1) break;
    fclose(f);
  }
  uint64_t available = AvailableMemoryQk(16);
  EXPECT_GT(available, 0u);
  if (totalKb) {
    EXPECT_LE(available, uint64_t{totalKb} * 1024);
  }
  EXPECT_EQ(available % 1024, 0u);  // the kernel reports whole kB
}

}  // namespace
