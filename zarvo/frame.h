// Gateway frames: a 4-byte big-endian length N, then N bytes of one encoded
// ZARVOMessage. Pure byte work, no I/O: the link code reads and writes the
// bytes and calls these helpers. Safe from any thread (no shared state).
#ifndef ZARVO_FRAME_H
#define ZARVO_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

ZARVO_EXTERN_C_BEGIN

// Size of the length field in front of every message.
#define ZARVO_FRAME_HEADER_LEN 4
// Largest message accepted from the gateway (the length field's value).
#define GET_MSG_BUF_LEN 10240

// Frame size of msg: its packed size plus the length field. 0 for a null msg
// or a message too large for a 32-bit length.
ZARVO_API size_t zarvo_frame_size(const ZARVOMessage *msg);

// Writes the frame of msg into buf (cap bytes) and its size to *frame_len.
// 0, or -1 when cap is smaller than the frame or msg/buf/frame_len is null
// (nothing useful is left in buf then).
ZARVO_API int zarvo_frame_pack(const ZARVOMessage *msg, uint8_t *buf, size_t cap, size_t *frame_len);

// Frame of msg in a new heap buffer of exactly the frame size, released by
// the caller with free(); its size goes to *frame_len. NULL when msg or
// frame_len is null or memory ran out; the caller logs its own message.
ZARVO_API uint8_t *zarvo_frame_pack_alloc(const ZARVOMessage *msg, size_t *frame_len);

// Writes len as the 4-byte big-endian length field at hdr.
ZARVO_API void zarvo_frame_put_len(uint8_t *hdr, uint32_t len);

// Reads the length field at hdr (4 bytes) into *len. 0 when the length is at
// most GET_MSG_BUF_LEN; -1 (logged) when it is larger, *len then holds the
// announced length; -2 for a null pointer.
ZARVO_API int zarvo_frame_get_len(const uint8_t *hdr, uint32_t *len);

// Decodes one message (the N bytes after the length field). Returns the
// message, released by the caller with zarvomessage__free_unpacked(msg, NULL),
// or NULL (logged) when the bytes do not decode, including an empty message,
// which lacks the required message_type, and when message_type is not one of
// the enumeration's values (the message is dropped).
ZARVO_API ZARVOMessage *zarvo_frame_unpack(const uint8_t *data, size_t len);

// The message_type field of msg as the int32 protobuf-c stored; read it so,
// and check it with zarvo_frame_type_known, before comparing it with the
// enumeration.
int32_t zarvo_frame_message_type(const ZARVOMessage *msg);
// True when type is one of the enumeration's values.
bool zarvo_frame_type_known(int32_t type);

ZARVO_EXTERN_C_END

#endif
