/* Settings of the gateway link a host may change before zarvo_start. */
#ifndef ZARVO_GATEWAY_SETTINGS_H
#define ZARVO_GATEWAY_SETTINGS_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Digits of the product secret. */
#define ZARVO_PRODUCT_SECRET_LEN 6
/* The product secret used until zarvo_set_product_secret is called. */
#define ZARVO_DEFAULT_PRODUCT_SECRET "907518"
/* Longest certificate name accepted by zarvo_set_gateway_cert_name,
 * terminator included. */
#define ZARVO_GATEWAY_CERT_NAME_LEN 256

/* Sets the product secret sent in every gateway login: exactly
 * ZARVO_PRODUCT_SECRET_LEN decimal digits, the same for every device of the
 * product. secret is copied. Takes effect at the next login. Thread-safe.
 *
 * Returns 0, or -1 (the previous value is kept) when secret is null or not
 * six decimal digits. */
ZARVO_API int zarvo_set_product_secret(const char *secret);

/* Sets the name the gateway's TLS certificate must carry. By default the
 * certificate must name the gateway address text (the dotted IPv4 address
 * the platform hands out); a deployment whose gateway certificate names a
 * DNS host sets that name here. null or "" returns to the default. name is
 * copied. Takes effect at the next connection. Thread-safe.
 *
 * Returns 0, or -1 (the previous setting is kept) when name has
 * ZARVO_GATEWAY_CERT_NAME_LEN bytes or more. */
ZARVO_API int zarvo_set_gateway_cert_name(const char *name);

ZARVO_EXTERN_C_END

#endif
