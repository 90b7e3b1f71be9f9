/*
 * Checks how a list of recorded time ranges is merged, packed into 12-byte entries and cut into
 * numbered packets. Merging works in place and returns the new count, so results are read back
 * through spans, which looks at that many leading entries and ignores the rest. Packing is first
 * compared with hand-written bytes; the packet test then uses the same packing function to work
 * out what each packet must hold. Packets reach the test through a callback that copies them into
 * a vector, where sizes, numbering and entry order are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "zarvo/commands/record_list.h"

namespace {

// Entry times are in microseconds; the tests write seconds and scale them here.
constexpr uint64_t kSecond = 1000000;

// Value initialisation zeroes the reserved bytes, so a test that sets some of them knows what the
// others hold.
video_query_entry entry(uint64_t start_s, uint64_t end_s, uint32_t kind, uint8_t continues) {
    video_query_entry e{};
    e.start = start_s * kSecond;
    e.end = end_s * kSecond;
    e.kind = kind;
    e.continues = continues;
    return e;
}

// Leaves out the continues flag, so the merge cases say nothing about its value afterwards.
struct Span {
    uint64_t start_s, end_s;
    uint32_t kind;
    bool operator==(const Span &o) const { return start_s == o.start_s && end_s == o.end_s && kind == o.kind; }
};

// n is the count the merge returned. Entries from n on are leftovers of the in-place merge and
// must not be compared.
std::vector<Span> spans(const std::vector<video_query_entry> &v, int n) {
    std::vector<Span> out;
    for (int i = 0; i < n; ++i) out.push_back({v[i].start / kSecond, v[i].end / kSecond, v[i].kind});
    return out;
}

TEST(RecordList, MergeJoinsContinuingRuns) {
    struct Case {
        const char *what;
        std::vector<video_query_entry> in;
        std::vector<Span> out;
    };
    // A flag of 1 joins an entry to the next one: the run keeps the first start and kind and takes
    // the last end. In the five-entry case, 3-4, 4-5 and 5-6 become 3-6 with kind 2, and 8-9 moves
    // from index 4 to index 2, giving a count of 3.
    const Case cases[] = {
        {"one entry", {entry(10, 20, 1, 0)}, {{10, 20, 1}}},
        {"one entry that claims to continue", {entry(10, 20, 1, 1)}, {{10, 20, 1}}},
        {"no runs", {entry(10, 20, 1, 0), entry(30, 40, 2, 0)}, {{10, 20, 1}, {30, 40, 2}}},
        {"three in one run keep the first start and kind",
         {entry(10, 20, 5, 1), entry(20, 30, 6, 1), entry(30, 40, 7, 0)},
         {{10, 40, 5}}},
        {"run in the middle moves later entries forward",
         {entry(1, 2, 1, 0), entry(3, 4, 2, 1), entry(4, 5, 3, 1), entry(5, 6, 4, 0), entry(8, 9, 5, 0)},
         {{1, 2, 1}, {3, 6, 2}, {8, 9, 5}}},
        {"last entry's flag is not followed", {entry(1, 2, 1, 0), entry(3, 4, 2, 1)}, {{1, 2, 1}, {3, 4, 2}}},
        {"two runs",
         {entry(1, 2, 1, 1), entry(2, 3, 1, 0), entry(5, 6, 2, 1), entry(6, 7, 2, 0)},
         {{1, 3, 1}, {5, 7, 2}}},
        {"flag other than 1 does not continue", {entry(1, 2, 1, 2), entry(3, 4, 2, 0)}, {{1, 2, 1}, {3, 4, 2}}},
    };
    for (const Case &c : cases) {
        // The merge rewrites its input, so it works on a copy of the constant case.
        std::vector<video_query_entry> v = c.in;
        int n = zarvo_merge_record_list(v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(spans(v, n), c.out) << c.what;
    }
    EXPECT_EQ(zarvo_merge_record_list(nullptr, 3), 0);
    video_query_entry one = entry(1, 2, 3, 0);
    EXPECT_EQ(zarvo_merge_record_list(&one, 0), 0);
    EXPECT_EQ(zarvo_merge_record_list(&one, -4), 0);
}

TEST(RecordList, MergeWritesOnlyStartEndAndKind) {
    std::vector<video_query_entry> v = {entry(1, 2, 1, 0), entry(3, 4, 2, 0)};
    // The markers in entry 0 must survive, and the different value in entry 1 would show up there
    // if whole entries were copied over each other.
    v[0].reserved0[0] = 0xAA;
    v[0].reserved2[22] = 0xBB;
    v[1].reserved0[0] = 0x11;
    ASSERT_EQ(zarvo_merge_record_list(v.data(), 2), 2);
    EXPECT_EQ(v[0].reserved0[0], 0xAA);
    EXPECT_EQ(v[0].reserved2[22], 0xBB);
}

TEST(RecordList, EntryPacksBigEndianSecondsAndLowKindBits) {
    video_query_entry e{};
    e.start = 0x5E0BE100ull * kSecond + 999999;  // fractions of a second are dropped
    e.end = 0x5E0BE1FFull * kSecond;
    e.kind = 0xABCD1234;
    uint8_t out[ZARVO_RECORD_ENTRY_LEN];
    // The fill makes the two zero bytes at the end of the entry count: they must be written, not
    // merely left alone.
    std::fill(std::begin(out), std::end(out), 0xEE);
    zarvo_pack_record_entry(&e, out);
    // Four bytes of start, four of end, two of kind and two zero bytes. Kind 0xABCD1234 keeps only
    // 0x1234.
    const uint8_t want[] = {0x5E, 0x0B, 0xE1, 0x00, 0x5E, 0x0B, 0xE1, 0xFF, 0x12, 0x34, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(want, want + 12));

    // Seconds beyond 32 bits keep their low 32 bits.
    e.start = ((1ull << 32) + 7) * kSecond;
    zarvo_pack_record_entry(&e, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0, 7}));
}

struct Packet {
    uint32_t total, number;
    std::vector<uint8_t> data;
};

// ctx is the vector handed to zarvo_send_record_packets. The bytes are copied because the checks
// run after the sending is over.
void collect(void *ctx, uint32_t total, uint32_t number, uint8_t *data, uint32_t len) {
    static_cast<std::vector<Packet> *>(ctx)->push_back({total, number, std::vector<uint8_t>(data, data + len)});
}

TEST(RecordList, PacketsHoldFortyOneEntries) {
    struct Case {
        int entries;
        std::vector<uint32_t> lens;
    };
    // 41 entries of 12 bytes fill a packet with 492. The edges matter: 42 entries add a packet of
    // 12 bytes, 82 give exactly two without an empty third, and an empty list sends nothing.
    const Case cases[] = {
        {0, {}}, {1, {12}}, {40, {480}}, {41, {492}}, {42, {492, 12}}, {82, {492, 492}}, {83, {492, 492, 12}},
    };
    for (const Case &c : cases) {
        std::vector<video_query_entry> v;
        // Start, end and kind differ from entry to entry, so a skipped, repeated or swapped entry
        // changes the bytes.
        for (int i = 0; i < c.entries; ++i) v.push_back(entry(1000 + i, 2000 + i, static_cast<uint32_t>(i), 0));
        std::vector<Packet> sent;
        uint32_t n = zarvo_send_record_packets(v.data(), c.entries, collect, &sent);
        EXPECT_EQ(n, c.lens.size()) << c.entries;
        EXPECT_EQ(zarvo_record_packet_count(c.entries), c.lens.size()) << c.entries;
        ASSERT_EQ(sent.size(), c.lens.size()) << c.entries;
        // Counts entries across packets and is not reset per packet; for 42 entries the second
        // packet starts at entry 41.
        int next = 0;
        for (size_t p = 0; p < sent.size(); ++p) {
            EXPECT_EQ(sent[p].total, c.lens.size());
            // Packet numbers start at 1, so the last one equals the total.
            EXPECT_EQ(sent[p].number, p + 1);
            ASSERT_EQ(sent[p].data.size(), c.lens[p]);
            // Each packet starts again from its first byte: entry order runs on.
            for (size_t off = 0; off < sent[p].data.size(); off += ZARVO_RECORD_ENTRY_LEN, ++next) {
                uint8_t want[ZARVO_RECORD_ENTRY_LEN];
                zarvo_pack_record_entry(&v[next], want);
                EXPECT_EQ(std::vector<uint8_t>(sent[p].data.begin() + off, sent[p].data.begin() + off + 12),
                          std::vector<uint8_t>(want, want + 12))
                    << c.entries << " entry " << next;
            }
        }
        EXPECT_EQ(next, c.entries);
    }
    EXPECT_EQ(zarvo_record_packet_count(-1), 0u);
}

}  // namespace
