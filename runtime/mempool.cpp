/*
 * Hands the size to malloc and the pointer to free, whatever pool id is given.
 */
#include "runtime/mempool.h"

#include <cstdlib>

extern "C" {

ZARVO_API int zarvo_mp_module_init(void) { return 0; }

ZARVO_API void *zarvo_mp_malloc(unsigned short pool_id, unsigned size) {
    (void)pool_id;
    return malloc(size);
}

ZARVO_API void zarvo_mp_free(void *p) { free(p); }

}  // extern "C"
