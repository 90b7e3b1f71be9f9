// Memory-pool interface. There is no pool behind it: blocks come straight
// from the heap, and the pool id is accepted for callers that name one.
#ifndef ZARVO_RUNTIME_MEMPOOL_H
#define ZARVO_RUNTIME_MEMPOOL_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Returns 0; has no state to set up, so any number of calls is harmless.
ZARVO_API int zarvo_mp_module_init(void);
// size bytes of uninitialised heap memory, or NULL; release with zarvo_mp_free.
ZARVO_API void *zarvo_mp_malloc(unsigned short pool_id, unsigned size);
// Releases a block of zarvo_mp_malloc; NULL is ignored.
ZARVO_API void zarvo_mp_free(void *p);

ZARVO_EXTERN_C_END

#endif
