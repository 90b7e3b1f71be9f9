// Intrusive circular doubly-linked list. A list is a head element whose next
// and prev point to itself when empty; members embed an ipc_list_head and are
// recovered with ipc_list_entry. Nothing here allocates or locks: callers own
// the members and hold their own mutex around every operation.
#ifndef ZARVO_RUNTIME_LIST_H
#define ZARVO_RUNTIME_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// The public console header carries the same definition under this guard.
#ifndef ZARVO_IPC_LIST_HEAD_DEFINED
#define ZARVO_IPC_LIST_HEAD_DEFINED 1
typedef struct ipc_list_head {
    struct ipc_list_head *next;
    struct ipc_list_head *prev;
} ipc_list_head;
#endif

// Links of an element removed with ipc_list_del: a use after removal faults
// on an address that is easy to recognise in a dump.
#define IPC_LIST_POISON_NEXT ((struct ipc_list_head *)(uintptr_t)0xdeadbeefUL)
#define IPC_LIST_POISON_PREV ((struct ipc_list_head *)(uintptr_t)0xbeefdeadUL)

// The record of type `type` whose member `member` is the element at ptr.
#define ipc_list_entry(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))

// Walks the elements after head; the body must not remove pos.
#define ipc_list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)

// As ipc_list_for_each, but the body may remove pos (n keeps the next one).
#define ipc_list_for_each_safe(pos, n, head) \
    for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); (pos) = (n), (n) = (pos)->next)

// head becomes an empty list.
ZARVO_API void ipc_init_list_head(ipc_list_head *head);
// Inserts new_entry right after head (stack order).
ZARVO_API void ipc_list_add(ipc_list_head *new_entry, ipc_list_head *head);
// Inserts new_entry right before head (queue order).
ZARVO_API void ipc_list_add_tail(ipc_list_head *new_entry, ipc_list_head *head);
// Unlinks entry and poisons its links (IPC_LIST_POISON_NEXT / _PREV).
ZARVO_API void ipc_list_del(ipc_list_head *entry);
// Unlinks entry and leaves it an empty list of its own.
ZARVO_API void ipc_list_del_init(ipc_list_head *entry);
// Unlinks entry and inserts it after head.
ZARVO_API void ipc_list_move(ipc_list_head *entry, ipc_list_head *head);
// Unlinks entry and inserts it before head.
ZARVO_API void ipc_list_move_tail(ipc_list_head *entry, ipc_list_head *head);
// Non-zero when entry is the last element of the list at head.
ZARVO_API int ipc_list_is_last(const ipc_list_head *entry, const ipc_list_head *head);
// Non-zero when the list at head has no elements.
ZARVO_API int ipc_list_empty(const ipc_list_head *head);
// Moves every element of list, in order, right after head. An empty list
// changes nothing; otherwise list's own head is left stale.
ZARVO_API void ipc_list_splice(ipc_list_head *list, ipc_list_head *head);
// As ipc_list_splice, then list becomes empty.
ZARVO_API void ipc_list_splice_init(ipc_list_head *list, ipc_list_head *head);
// Moves every element of list, in order, right before head (list left stale).
ZARVO_API void ipc_list_splice_tail(ipc_list_head *list, ipc_list_head *head);
// As ipc_list_splice_tail, then list becomes empty.
ZARVO_API void ipc_list_splice_tail_init(ipc_list_head *list, ipc_list_head *head);

ZARVO_EXTERN_C_END

#endif
