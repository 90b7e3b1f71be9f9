// Intersection of two recording range lists. Oracle: for sorted lists
// without overlaps the result equals the overlaps of every pair; for any lists it stays within a + b ranges and
// every range lies inside a range of each list.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "zarvo/console_group.h"

namespace {

// Half-open in effect: touching ranges such as {0,5} and {5,9} count as having no overlap.
struct Range {
    uint64_t start, end;
};

stor_pts_list *make_list(const std::vector<Range> &r) {
    // Header and ranges share one block, so a single std::free releases the list; an empty vector
    // gives just the header with count 0.
    auto *l = static_cast<stor_pts_list *>(std::malloc(sizeof(stor_pts_list) + sizeof(stor_pts_range) * r.size()));
    l->count = static_cast<int32_t>(r.size());
    for (size_t i = 0; i < r.size(); ++i) l->range[i] = {r[i].start, r[i].end};
    return l;
}

bool well_formed(const std::vector<Range> &r) {
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i].start >= r[i].end) return false;
        // Comparing with the previous range is enough, as each earlier one has already passed.
        // {0,5},{5,9} is accepted, {0,5},{4,9} is not.
        if (i > 0 && r[i].start < r[i - 1].end) return false;
    }
    return true;
}

// Every pair's overlap, in a's order then b's: sorted when both lists are.
std::vector<Range> brute_force(const std::vector<Range> &a, const std::vector<Range> &b) {
    std::vector<Range> out;
    for (const Range &x : a)
        for (const Range &y : b) {
            // {2,9} and {5,12} give s = 5, e = 9. For {0,5} and {5,9} both are 5, so the empty
            // overlap is dropped.
            uint64_t s = x.start > y.start ? x.start : y.start, e = x.end < y.end ? x.end : y.end;
            if (s < e) out.push_back({s, e});
        }
    return out;
}

std::vector<Range> read_list(zarvo_fuzz::Reader &in, bool sorted) {
    std::vector<Range> r;
    const size_t n = in.u8() % 12;
    uint64_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (sorted) {
            // The gap is 0 to 15 and the length 1 to 16, so the list is well formed by
            // construction: at = 10 with bytes 3 and 4 gives {13,18}, and the next range starts at
            // 18 or later.
            uint64_t s = at + in.u8() % 16, e = s + 1 + in.u8() % 16;
            if (e > 255) break;
            r.push_back({s, e});
            at = e;
        } else {
            // Start may equal or exceed end here, and ranges may overlap or come in any order.
            r.push_back({in.u8(), in.u8()});
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    const bool sorted = in.flag();
    const std::vector<Range> a = read_list(in, sorted), b = read_list(in, sorted);
    stor_pts_list *la = make_list(a), *lb = make_list(b), *out = nullptr;
    FUZZ_CHECK(stor_pts_node_intersection(la, lb, &out) == 0);
    FUZZ_CHECK(out != nullptr && out->count >= 0 && out->count <= la->count + lb->count);
    // Containment is checked for malformed lists too, where no exact result is modelled.
    for (int32_t i = 0; i < out->count; ++i) {
        const stor_pts_range &r = out->range[i];
        bool in_a = false, in_b = false;
        for (const Range &x : a) in_a = in_a || (x.start <= r.start && r.end <= x.end);
        for (const Range &x : b) in_b = in_b || (x.start <= r.start && r.end <= x.end);
        FUZZ_CHECK(in_a && in_b);
    }
    // Decided by the contents, not by the sorted flag, so an unsorted read that happens to be well
    // formed gets the exact comparison as well.
    if (well_formed(a) && well_formed(b)) {
        const std::vector<Range> want = brute_force(a, b);
        FUZZ_CHECK(static_cast<size_t>(out->count) == want.size());
        for (size_t i = 0; i < want.size(); ++i)
            FUZZ_CHECK(out->range[i].start == want[i].start && out->range[i].end == want[i].end);
    }
    std::free(out);
    std::free(la);
    std::free(lb);
    return 0;
}
