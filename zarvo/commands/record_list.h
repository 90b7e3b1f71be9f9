// The recording list of the 1001 query: runs of continuing entries merged in
// place in the host's block, then cut into packets of 12-byte big-endian
// entries for the answers.
#ifndef ZARVO_COMMANDS_RECORD_LIST_H
#define ZARVO_COMMANDS_RECORD_LIST_H

#include <stdint.h>

#include "zarvo_records.h"

// One entry on the wire, the entries of a full packet and its size.
#define ZARVO_RECORD_ENTRY_LEN 12
#define ZARVO_RECORD_PACKET_ENTRIES 41
#define ZARVO_RECORD_PACKET_LEN (ZARVO_RECORD_ENTRY_LEN * ZARVO_RECORD_PACKET_ENTRIES)
// The buffer a packet is built in.
#define ZARVO_RECORD_PACKET_BUF_LEN 500

static_assert(ZARVO_RECORD_PACKET_LEN <= ZARVO_RECORD_PACKET_BUF_LEN, "a full packet fits its buffer");

// Merges each run of entries whose continues flag is 1 into the run's first
// entry, which keeps its start and kind and takes the run's last end; the
// merged entries move to the front. Returns the merged count (0 for a count
// of 0 or less). Only start, end and kind of the entries are written.
int zarvo_merge_record_list(video_query_entry *entries, int count);

// Writes one entry in packet form at out (ZARVO_RECORD_ENTRY_LEN bytes):
// start and end in whole seconds as big-endian u32 (truncated to 32 bits),
// the low 16 bits of kind, two zero bytes.
void zarvo_pack_record_entry(const video_query_entry *entry, uint8_t *out);

// Packets needed for count merged entries (0 for count <= 0).
uint32_t zarvo_record_packet_count(int count);

// Receives one packet: the total packets, this packet's number (from 1) and
// its bytes.
typedef void (*zarvo_record_packet_fn)(void *ctx, uint32_t total, uint32_t number, uint8_t *data, uint32_t len);

// Cuts count merged entries into packets of up to ZARVO_RECORD_PACKET_ENTRIES
// and hands each to send in order. Returns the number of packets sent.
uint32_t zarvo_send_record_packets(const video_query_entry *entries, int count, zarvo_record_packet_fn send, void *ctx);

#endif
