/*
 * Checks stor_pts_node_intersection, which takes two lists of start/end ranges and hands back a
 * newly allocated list of their overlaps. Tests write ranges as pairs, make_list turns them into
 * the heap layout the function reads, and to_ranges turns the result back for comparison.
 * Well-formed lists are compared exactly, malformed ones only against bounds that must hold
 * anyway, and bad counts or null arguments must give -1. The test frees both inputs and the
 * result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "zarvo/console_group.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Allocates the header with room for r.size() + 1 ranges, one more than count states, so an empty
// list is a valid block too. The caller releases it with free.
stor_pts_list *make_list(const Ranges &r) {
    auto *l = static_cast<stor_pts_list *>(malloc(sizeof(stor_pts_list) + sizeof(stor_pts_range) * (r.size() + 1)));
    l->count = static_cast<int32_t>(r.size());
    for (size_t i = 0; i < r.size(); ++i) l->range[i] = {r[i].first, r[i].second};
    return l;
}

Ranges to_ranges(const stor_pts_list *l) {
    Ranges r;
    for (int32_t i = 0; i < l->count; ++i) r.emplace_back(l->range[i].start, l->range[i].end);
    return r;
}

TEST(RangeIntersection, Cases) {
    struct Case {
        const char *what;
        Ranges a, b, expected;
    } cases[] = {
        {"console self-test data", {{0, 100}}, {{0, 5}, {7, 8}, {10, 12}, {14, 16}, {18, 20}, {22, 24}},
         {{0, 5}, {7, 8}, {10, 12}, {14, 16}, {18, 20}, {22, 24}}},
        {"interleaved lists", {{0, 10}, {20, 30}, {40, 50}}, {{5, 25}, {28, 45}}, {{5, 10}, {20, 25}, {28, 30}, {40, 45}}},
        {"touching ranges do not intersect", {{0, 10}}, {{10, 20}}, {}},
        {"disjoint", {{0, 1}, {5, 6}}, {{2, 3}}, {}},
        {"empty input", {}, {{0, 10}}, {}},
        {"b inside a piecewise", {{0, 10}, {12, 20}}, {{5, 15}}, {{5, 10}, {12, 15}}},
        {"equal ranges", {{3, 9}}, {{3, 9}}, {{3, 9}}},
    };
    // In the interleaved case {0,10} meets {5,25} in {5,10}, {20,30} gives {20,25} and then
    // {28,30} with the next range, and {40,50} gives {40,45}. Without any overlap the result is
    // still a list, with count 0.
    for (const Case &c : cases) {
        stor_pts_list *a = make_list(c.a);
        stor_pts_list *b = make_list(c.b);
        stor_pts_list *out = nullptr;
        ASSERT_EQ(0, stor_pts_node_intersection(a, b, &out)) << c.what;
        EXPECT_EQ(c.expected, to_ranges(out)) << c.what;
        free(out);
        free(a);
        free(b);
    }
}

// Lists that overlap themselves or are unsorted break the promise, but the
// output stays within its allocation (a + b ranges, checked under ASan), and
// every range it holds lies in both inputs.
TEST(RangeIntersection, BrokenListsStayInsideTheResult) {
    struct Case {
        const char *what;
        Ranges a, b;
    } cases[] = {
        {"a overlaps itself", {{0, 100}, {0, 100}}, {{1, 2}, {3, 4}, {5, 6}}},
        {"both overlap themselves", {{0, 100}, {0, 100}, {0, 100}}, {{0, 100}, {0, 100}, {0, 100}}},
        {"b unsorted", {{0, 100}, {50, 60}}, {{90, 95}, {1, 2}, {3, 4}, {80, 85}}},
    };
    for (const Case &c : cases) {
        stor_pts_list *a = make_list(c.a);
        stor_pts_list *b = make_list(c.b);
        stor_pts_list *out = nullptr;
        ASSERT_EQ(0, stor_pts_node_intersection(a, b, &out)) << c.what;
        // For the first case the limit is 2 + 3 = 5, although pairing each range of a with each of
        // b would give 6 overlaps.
        EXPECT_LE(out->count, a->count + b->count) << c.what;
        for (const auto &r : to_ranges(out)) {
            // A result range has to lie inside one single range of each input, not merely inside
            // their union.
            bool in_a = false, in_b = false;
            for (const auto &x : c.a) in_a = in_a || (x.first <= r.first && r.second <= x.second);
            for (const auto &x : c.b) in_b = in_b || (x.first <= r.first && r.second <= x.second);
            EXPECT_TRUE(in_a && in_b) << c.what << " [" << r.first << "," << r.second << "]";
        }
        free(out);
        free(a);
        free(b);
    }
}

TEST(RangeIntersection, CountsWhoseSumOverflowsAreRefused) {
    stor_pts_list *a = make_list({{0, 1}});
    stor_pts_list *b = make_list({{0, 1}});
    // INT32_MAX + 1 does not fit in an int32_t. The block holds far fewer ranges than this count
    // claims, so the refusal must come before any range is read.
    a->count = INT32_MAX;  // only the counts are read before the refusal
    stor_pts_list *out = nullptr;
    EXPECT_EQ(-1, stor_pts_node_intersection(a, b, &out));
    EXPECT_EQ(out, nullptr);
    a->count = -1;
    EXPECT_EQ(-1, stor_pts_node_intersection(a, b, &out));
    free(a);
    free(b);
}

TEST(RangeIntersection, NullArguments) {
    stor_pts_list *a = make_list({{0, 1}});
    stor_pts_list *out = nullptr;
    EXPECT_EQ(-1, stor_pts_node_intersection(nullptr, a, &out));
    EXPECT_EQ(-1, stor_pts_node_intersection(a, nullptr, &out));
    EXPECT_EQ(-1, stor_pts_node_intersection(a, a, nullptr));
    free(a);
}

}  // namespace
