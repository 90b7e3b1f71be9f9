// Whole copies of the host's callback tables for the library's threads.
// Registration replaces a table under a lock, and the library takes its
// copy under the same lock, so a thread never calls through a table that a
// host is registering again at that moment (half old, half new or zeroed).
//   const zarvo_mpp_ops mpp = zarvo_host_ops_copy(h->mpp_ops);
//   if (mpp.get_venc_conf != nullptr) mpp.get_venc_conf(0, &conf);
#ifndef ZARVO_HOST_OPS_H
#define ZARVO_HOST_OPS_H

#include <stddef.h>

#include "zarvo_host.h"

// Copies len bytes of table into out under the registration lock; a null
// table gives all slots null.
void zarvo_host_ops_copy_bytes(void *out, const void *table, size_t len);

template <typename Ops>
Ops zarvo_host_ops_copy(const Ops *table) {
    Ops out;
    zarvo_host_ops_copy_bytes(&out, table, sizeof(out));
    return out;
}

#endif
