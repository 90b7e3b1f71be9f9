// The trust store of the library's TLS connections, set by the host through
// zarvo_set_trusted_ca_file (zarvo_settings.h).
#ifndef ZARVO_TRUSTED_CA_H
#define ZARVO_TRUSTED_CA_H

#include <stddef.h>

#include "zarvo_export.h"
#include "zarvo_settings.h"

// The default trust store: the system bundle.
#define ZARVO_DEFAULT_TRUSTED_CA_FILE "/etc/ssl/certs/ca-certificates.crt"

// Copies the current CA file path, with its terminator, into out; 0, or -1
// when out is null or out_len is too small (out then holds an empty text when
// out_len > 0). ZARVO_TRUSTED_CA_PATH_LEN bytes always suffice. Thread-safe.
ZARVO_EXTERN_C_BEGIN

int zarvo_get_trusted_ca_file(char *out, size_t out_len);

ZARVO_EXTERN_C_END

#endif
