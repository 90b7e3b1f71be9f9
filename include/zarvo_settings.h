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

/* Who keeps the process's time. ZARVO_TIME_SERVICE_LIBRARY (the default):
 * zarvo_init sets TZ for the whole process (default zone "GMT+08:00", so
 * local times in the log shift by the zone), stops any running ntpd and
 * starts "ntpd -p <server>" against its default public server, and the
 * console's "time" commands may set the clock with settimeofday.
 * ZARVO_TIME_SERVICE_HOST: the library leaves TZ, ntpd and the clock to the
 * firmware; the console's "time" commands that would change them are
 * refused (ipc_set_time_conf returns -1) and "time get-info" still reports.
 * Call before zarvo_init. 0, or -1 for another value or after zarvo_init
 * (the setting is kept). */
#define ZARVO_TIME_SERVICE_HOST 0
#define ZARVO_TIME_SERVICE_LIBRARY 1
ZARVO_API int zarvo_set_time_service(int mode);

ZARVO_EXTERN_C_END

#endif
