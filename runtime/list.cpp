/*
 * Relinks circular lists in which the head doubles as the end marker, so insertion and removal
 * need no special case for an empty list or for either end. Insertions go through one helper that
 * joins an entry between two neighbours, and removals through another that joins the neighbours to
 * each other. Splicing needs at least one element, which its callers check first.
 */
#include "runtime/list.h"

namespace {

void link_between(ipc_list_head *entry, ipc_list_head *prev, ipc_list_head *next) {
    next->prev = entry;
    entry->next = next;
    entry->prev = prev;
    prev->next = entry;
}

// Entry's own links stay as they were, so each caller must poison, reset or relink them.
void unlink(ipc_list_head *entry) {
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
}

// Puts the elements of a non-empty list between prev and next.
void splice_between(const ipc_list_head *list, ipc_list_head *prev, ipc_list_head *next) {
    // With an empty list, first and last would be the list's own head, which would then be linked
    // into the target as an element.
    ipc_list_head *first = list->next;
    ipc_list_head *last = list->prev;
    first->prev = prev;
    prev->next = first;
    last->next = next;
    next->prev = last;
}

}  // namespace

extern "C" {

ZARVO_API void ipc_init_list_head(ipc_list_head *head) {
    head->next = head;
    head->prev = head;
}

ZARVO_API void ipc_list_add(ipc_list_head *new_entry, ipc_list_head *head) {
    link_between(new_entry, head, head->next);
}

ZARVO_API void ipc_list_add_tail(ipc_list_head *new_entry, ipc_list_head *head) {
    link_between(new_entry, head->prev, head);
}

ZARVO_API void ipc_list_del(ipc_list_head *entry) {
    unlink(entry);
    entry->next = IPC_LIST_POISON_NEXT;
    entry->prev = IPC_LIST_POISON_PREV;
}

ZARVO_API void ipc_list_del_init(ipc_list_head *entry) {
    unlink(entry);
    ipc_init_list_head(entry);
}

ZARVO_API void ipc_list_move(ipc_list_head *entry, ipc_list_head *head) {
    // Unlinking must come first, because ipc_list_add reads head->next: moving A to the front of
    // A, B then finds B there and not A itself.
    unlink(entry);
    ipc_list_add(entry, head);
}

ZARVO_API void ipc_list_move_tail(ipc_list_head *entry, ipc_list_head *head) {
    unlink(entry);
    ipc_list_add_tail(entry, head);
}

ZARVO_API int ipc_list_is_last(const ipc_list_head *entry, const ipc_list_head *head) {
    return entry->next == head;
}

ZARVO_API int ipc_list_empty(const ipc_list_head *head) { return head->next == head; }

ZARVO_API void ipc_list_splice(ipc_list_head *list, ipc_list_head *head) {
    if (!ipc_list_empty(list)) splice_between(list, head, head->next);
}

ZARVO_API void ipc_list_splice_init(ipc_list_head *list, ipc_list_head *head) {
    if (ipc_list_empty(list)) return;
    splice_between(list, head, head->next);
    // Resetting waits until the splice has read the first and last elements from list.
    ipc_init_list_head(list);
}

ZARVO_API void ipc_list_splice_tail(ipc_list_head *list, ipc_list_head *head) {
    if (!ipc_list_empty(list)) splice_between(list, head->prev, head);
}

ZARVO_API void ipc_list_splice_tail_init(ipc_list_head *list, ipc_list_head *head) {
    if (ipc_list_empty(list)) return;
    splice_between(list, head->prev, head);
    ipc_init_list_head(list);
}

}  // extern "C"
