/* Export macro for the functions of libzarvo.so. The library is built with
 * hidden visibility; only declarations marked ZARVO_API are exported. */
#ifndef ZARVO_EXPORT_H
#define ZARVO_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZARVO_API __attribute__((visibility("default")))
#else
#define ZARVO_API
#endif

#ifdef __cplusplus
#define ZARVO_EXTERN_C_BEGIN extern "C" {
#define ZARVO_EXTERN_C_END }
#else
#define ZARVO_EXTERN_C_BEGIN
#define ZARVO_EXTERN_C_END
#endif

#endif
