/*
 * Compacts the host's recording entries and cuts them into numbered packets. Merging works in
 * place and returns a new count; that count, not the original one, is what the packet functions
 * must be given. Sending fills one stack buffer entry by entry and reuses it after each callback,
 * so the callback must finish with the bytes before it returns.
 */
#include "zarvo/commands/record_list.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

void store_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

int zarvo_merge_record_list(video_query_entry *entries, int count) {
    if (entries == nullptr || count <= 0) return 0;
    // w never passes i, so every entry is read before it can be overwritten.
    int w = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const video_query_entry &next = entries[i + 1];
        // The flag sits on the earlier entry of a pair and the last entry's flag is not read.
        // Flags 1, 0, 0 on three entries give two: the first takes the second's end, the third
        // moves to index 1.
        if (entries[i].continues == 1) {
            entries[w].end = next.end;
        } else {
            ++w;
            entries[w].start = next.start;
            entries[w].end = next.end;
            entries[w].kind = next.kind;
        }
    }
    return w + 1;
}

void zarvo_pack_record_entry(const video_query_entry *entry, uint8_t *out) {
    store_be32(out, static_cast<uint32_t>(entry->start / kMicrosPerSecond));
    store_be32(out + 4, static_cast<uint32_t>(entry->end / kMicrosPerSecond));
    out[8] = static_cast<uint8_t>(entry->kind >> 8);
    out[9] = static_cast<uint8_t>(entry->kind);
    out[10] = 0;
    out[11] = 0;
}

uint32_t zarvo_record_packet_count(int count) {
    if (count <= 0) return 0;
    // Rounds up: 41 entries give 81 / 41 = 1 packet, 42 give 82 / 41 = 2.
    return (static_cast<uint32_t>(count) + ZARVO_RECORD_PACKET_ENTRIES - 1) / ZARVO_RECORD_PACKET_ENTRIES;
}

uint32_t zarvo_send_record_packets(const video_query_entry *entries, int count, zarvo_record_packet_fn send,
                                   void *ctx) {
    if (entries == nullptr || send == nullptr || count <= 0) return 0;
    const uint32_t total = zarvo_record_packet_count(count);
    std::array<uint8_t, ZARVO_RECORD_PACKET_BUF_LEN> buf{};
    uint32_t in_buf = 0;
    uint32_t number = 0;
    for (int i = 0; i < count; ++i) {
        zarvo_pack_record_entry(&entries[i], buf.data() + in_buf * ZARVO_RECORD_ENTRY_LEN);
        if (++in_buf == ZARVO_RECORD_PACKET_ENTRIES) {
            send(ctx, total, ++number, buf.data(), ZARVO_RECORD_PACKET_LEN);
            in_buf = 0;
        }
    }
    // The short last packet: 42 entries send 492 bytes, then 12.
    if (in_buf > 0) send(ctx, total, ++number, buf.data(), in_buf * ZARVO_RECORD_ENTRY_LEN);
    return number;
}
