// The library's own console group "zarvo": diagnostics and test commands for
// a developer on the UDP console.
#ifndef ZARVO_CONSOLE_GROUP_H
#define ZARVO_CONSOLE_GROUP_H

#include <stdint.h>

#include "zarvo_export.h"

extern "C" {

// Version text printed by "zarvo get-ver".
#define ZARVO_VERSION_TEXT "Svn_69649_unstor_strped"

// A list of time ranges, sorted by start and not overlapping.
typedef struct stor_pts_range {
    uint64_t start;
    uint64_t end;
} stor_pts_range;

typedef struct stor_pts_list {
    int32_t count;
    stor_pts_range range[];
} stor_pts_list;

// Registers the group; 0, or -1 (logged).
ZARVO_API int zarvo_cli_register(void);

// Intersection of two range lists into a new list (*out, freed by the caller
// with free). 0, or -1 when memory runs out, an argument is null, a count is
// negative or the counts' sum is above INT32_MAX. Lists that are not sorted
// or overlap give at most a->count + b->count ranges.
ZARVO_API int stor_pts_node_intersection(const stor_pts_list *a, const stor_pts_list *b, stor_pts_list **out);

}  // extern "C"

#endif
