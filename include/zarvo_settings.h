/* Library settings a host may change before zarvo_start. */
#ifndef ZARVO_SETTINGS_H
#define ZARVO_SETTINGS_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Longest path accepted by zarvo_set_trusted_ca_file, terminator included. */
#define ZARVO_TRUSTED_CA_PATH_LEN 256

/* Names the PEM file of the certificate authorities that every TLS
 * connection of the library trusts (platform requests and gateway link);
 * the file replaces the default, the system bundle
 * /etc/ssl/certs/ca-certificates.crt. The peer's certificate chain and name
 * are always verified against it.
 *
 * pem_path is copied; the file is read at each connection, so it must stay
 * in place. Call before zarvo_start; a later call takes effect at the next
 * connection. Thread-safe.
 *
 * Returns 0, or -1 (the previous setting is kept) when pem_path is null,
 * ZARVO_TRUSTED_CA_PATH_LEN bytes or longer, or not a readable file. */
ZARVO_API int zarvo_set_trusted_ca_file(const char *pem_path);

ZARVO_EXTERN_C_END

#endif
