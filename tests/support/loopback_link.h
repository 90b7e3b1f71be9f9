// A plain gateway link over loopback for unit tests: opens the library's end
// on h with zarvo_create_connection and accepts the gateway's end.
#pragma once

#include "zarvo/handle.h"

namespace zarvo_test {

// Returns the gateway's descriptor (TCP_NODELAY set), or -1 after a test
// failure was recorded. The parked flags of h are set, as the supervisor
// leaves them before a connection.
int open_loopback_link(zarvo_handle *h);

}  // namespace zarvo_test
