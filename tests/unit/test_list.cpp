/*
 * Checks an intrusive, doubly linked ring: the links sit inside the items, and the head is a node
 * of the same kind that carries no value. The fixture builds a list from items it stores itself, a
 * test then changes the links, and values() reads the order back while checking the backward
 * links. Moving or splicing changes only the links, so an item stays in the fixture that holds it
 * even when it belongs to another list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/list.h"

namespace {

// The link is not the first member, so ipc_list_entry has to subtract a real offset to get from
// the link back to the item.
struct item {
    int value;
    ipc_list_head link;
};

// Values of the list at head, walked forwards; also checks that every prev
// link mirrors the next link before it.
std::vector<int> values(const ipc_list_head *head) {
    std::vector<int> out;
    const ipc_list_head *prev = head;
    for (const ipc_list_head *pos = head->next; pos != head; pos = pos->next) {
        EXPECT_EQ(pos->prev, prev);
        out.push_back(ipc_list_entry(pos, const item, link)->value);
        prev = pos;
        if (out.size() > 64) break;  // a broken ring would loop for ever
    }
    // After the loop prev is the last member, or the head itself for an empty list, so this checks
    // the link that closes the ring.
    EXPECT_EQ(head->prev, prev);
    return out;
}

// A head and items 0..n-1 appended with add_tail (value = base + index).
struct fixture {
    // The nodes point to this address, so a copied fixture would still be linked to the original
    // one.
    ipc_list_head head;
    // Holds at most four items, so n must not exceed 4. Items from n onwards stay uninitialised
    // and must not be read.
    item items[4];
    fixture(int n, int base) {
        ipc_init_list_head(&head);
        for (int i = 0; i < n; ++i) {
            items[i].value = base + i;
            ipc_list_add_tail(&items[i].link, &head);
        }
    }
};

using V = std::vector<int>;

TEST(List, InitAddAndAddTail) {
    ipc_list_head head;
    ipc_init_list_head(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    // The result is only promised to be zero or non-zero, so the tests compare it with 0 and not
    // with 1.
    EXPECT_NE(0, ipc_list_empty(&head));

    item a{1, {}}, b{2, {}}, c{3, {}};
    ipc_list_add(&a.link, &head);       // 1
    ipc_list_add(&b.link, &head);       // 2 1
    ipc_list_add_tail(&c.link, &head);  // 2 1 3
    EXPECT_EQ(V({2, 1, 3}), values(&head));
    EXPECT_EQ(0, ipc_list_empty(&head));
    EXPECT_NE(0, ipc_list_is_last(&c.link, &head));
    EXPECT_EQ(0, ipc_list_is_last(&a.link, &head));
}

TEST(List, DelPoisonsTheEntry) {
    fixture f(3, 0);
    ipc_list_del(&f.items[1].link);
    EXPECT_EQ(V({0, 2}), values(&f.head));
    // The values are written out here, while the next test uses the macros; together they pin what
    // the macros stand for.
    EXPECT_EQ(f.items[1].link.next, reinterpret_cast<ipc_list_head *>(static_cast<uintptr_t>(0xdeadbeefu)));
    EXPECT_EQ(f.items[1].link.prev, reinterpret_cast<ipc_list_head *>(static_cast<uintptr_t>(0xbeefdeadu)));
}

TEST(List, DeletingTheOnlyMemberEmptiesTheHead) {
    fixture f(1, 0);
    ipc_list_del(&f.items[0].link);
    EXPECT_NE(0, ipc_list_empty(&f.head));
    EXPECT_EQ(f.head.prev, &f.head);
    EXPECT_EQ(f.items[0].link.next, IPC_LIST_POISON_NEXT);
    EXPECT_EQ(f.items[0].link.prev, IPC_LIST_POISON_PREV);
}

TEST(List, DelInitLeavesAnEmptyListOfItsOwn) {
    fixture f(3, 0);
    ipc_list_del_init(&f.items[0].link);
    EXPECT_EQ(V({1, 2}), values(&f.head));
    // Unlike a plain delete, this leaves the entry linked to itself, so it can still be asked
    // whether it is empty.
    EXPECT_NE(0, ipc_list_empty(&f.items[0].link));
    EXPECT_EQ(f.items[0].link.prev, &f.items[0].link);
}

TEST(List, MoveAndMoveTail) {
    fixture src(3, 0);   // 0 1 2
    fixture dst(2, 10);  // 10 11
    ipc_list_move(&src.items[1].link, &dst.head);
    EXPECT_EQ(V({0, 2}), values(&src.head));
    EXPECT_EQ(V({1, 10, 11}), values(&dst.head));
    ipc_list_move_tail(&src.items[0].link, &dst.head);
    EXPECT_EQ(V({2}), values(&src.head));
    EXPECT_EQ(V({1, 10, 11, 0}), values(&dst.head));
    // Within one list: the first element to the back.
    ipc_list_move_tail(&src.items[1].link, &dst.head);
    EXPECT_EQ(V({10, 11, 0, 1}), values(&dst.head));
}

// One table for the four splice variants: where the members land, and
// whether the source is re-initialised.
struct splice_case {
    const char *name;
    // The source list comes first and the destination head second.
    void (*splice)(ipc_list_head *, ipc_list_head *);
    bool tail;
    bool reinit;
};

const splice_case kSplices[] = {
    {"splice", ipc_list_splice, false, false},
    {"splice_init", ipc_list_splice_init, false, true},
    {"splice_tail", ipc_list_splice_tail, true, false},
    {"splice_tail_init", ipc_list_splice_tail_init, true, true},
};

TEST(List, SpliceKeepsOrderAtHeadOrTail) {
    for (const splice_case &c : kSplices) {
        SCOPED_TRACE(c.name);
        fixture src(3, 0);   // 0 1 2
        fixture dst(2, 10);  // 10 11
        c.splice(&src.head, &dst.head);
        EXPECT_EQ(c.tail ? V({10, 11, 0, 1, 2}) : V({0, 1, 2, 10, 11}), values(&dst.head));
        if (c.reinit) {
            EXPECT_NE(0, ipc_list_empty(&src.head));
            EXPECT_EQ(src.head.prev, &src.head);
        } else {
            // The source head still points at its old first and last members.
            EXPECT_EQ(src.head.next, &src.items[0].link);
            EXPECT_EQ(src.head.prev, &src.items[2].link);
        }
    }
}

// An empty head points to itself, so joining its neighbours blindly would link the source head
// into the destination as if it were a member.
TEST(List, SplicingAnEmptyListChangesNothing) {
    for (const splice_case &c : kSplices) {
        SCOPED_TRACE(c.name);
        fixture src(0, 0);
        fixture dst(2, 10);
        c.splice(&src.head, &dst.head);
        EXPECT_EQ(V({10, 11}), values(&dst.head));
        EXPECT_EQ(src.head.next, &src.head);
        EXPECT_EQ(src.head.prev, &src.head);
    }
}

TEST(List, ForEachSafeMayRemoveTheCurrentElement) {
    fixture f(4, 0);
    ipc_list_head *pos;
    ipc_list_head *n;
    // n holds the following node before the body runs. That is needed because ipc_list_del
    // overwrites pos->next, so the loop could not continue from the removed node.
    ipc_list_for_each_safe(pos, n, &f.head) {
        if (ipc_list_entry(pos, item, link)->value % 2 == 0) ipc_list_del(pos);
    }
    EXPECT_EQ(V({1, 3}), values(&f.head));
    int seen = 0;
    ipc_list_for_each(pos, &f.head) ++seen;
    EXPECT_EQ(2, seen);
}

}  // namespace
