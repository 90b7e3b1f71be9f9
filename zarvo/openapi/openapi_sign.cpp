// MD5 request signature through mbedTLS and the form body.
#include "zarvo/openapi/openapi_sign.h"

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/version.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "zarvo_log.h"

namespace {

// Each digest byte prints as two hexadecimal digits, so 16 bytes give 32 characters, and the
// terminator makes the 33 of OPENAPI_SIGN_LEN.
constexpr size_t MD5_DIGEST_LEN = 16;

// Appends len bytes of text at *pos within a buffer of cap bytes, keeping one
// byte for the terminator; false when it would not fit.
bool append(char *buf, size_t cap, size_t *pos, const char *text, size_t len) {
    // Needs *pos < cap on entry and keeps it so, which stops the unsigned subtraction from
    // wrapping. With cap 1024 and *pos 1000, a piece of 23 bytes fits and one of 24 is refused.
    if (len >= cap - *pos) return false;
    std::memcpy(buf + *pos, text, len);
    *pos += len;
    return true;
}

// For terminated text; the terminator itself is not copied, so a caller that needs one writes it
// after the last piece.
bool append(char *buf, size_t cap, size_t *pos, const char *text) {
    return append(buf, cap, pos, text, std::strlen(text));
}

// MD5 over data; 0 or an mbedTLS error code.
int md5_digest(const unsigned char *data, size_t len, unsigned char digest[MD5_DIGEST_LEN]) {
    mbedtls_md5_context ctx;
    mbedtls_md5_init(&ctx);
#if MBEDTLS_VERSION_NUMBER < 0x03000000
    int ret = mbedtls_md5_starts_ret(&ctx);
    // Each step runs only if the one before it succeeded, so ret keeps the first error; the
    // context is freed on either outcome.
    if (ret == 0) ret = mbedtls_md5_update_ret(&ctx, data, len);
    if (ret == 0) ret = mbedtls_md5_finish_ret(&ctx, digest);
#else
    int ret = mbedtls_md5_starts(&ctx);
    if (ret == 0) ret = mbedtls_md5_update(&ctx, data, len);
    if (ret == 0) ret = mbedtls_md5_finish(&ctx, digest);
#endif
    mbedtls_md5_free(&ctx);
    return ret;
}

}  // namespace

extern "C" {

int pelko_openapi_getsign(openapi_para *para, const char *json, char *out) {
    if (para == nullptr || json == nullptr || out == nullptr) return -1;

    // The input holds the secret: it is wiped before the buffer goes.
    std::array<char, OPENAPI_SIGN_BUF_LEN> input{};
    size_t pos = 0;
    // The chain stops at the first piece that does not fit. The two labels take 10 and 11 bytes,
    // which leaves 1002 of the 1023 usable bytes for secret, key and JSON together.
    bool fits = append(input.data(), input.size(), &pos, para->access_secret) &&
                append(input.data(), input.size(), &pos, "accessKey=") &&
                append(input.data(), input.size(), &pos, para->access_key) &&
                append(input.data(), input.size(), &pos, "jsonObject=") &&
                append(input.data(), input.size(), &pos, json);
    if (!fits) {
        mbedtls_platform_zeroize(input.data(), input.size());
        DLOG(DLOG_ERROR, "sign input len out of contrl [%s][%d]\r\n");
        return -1;
    }

    unsigned char digest[MD5_DIGEST_LEN];
    int ret = md5_digest(reinterpret_cast<const unsigned char *>(input.data()), pos, digest);
    // Wiped before ret is looked at, so the success and the error exit both leave no secret on the
    // stack. Unlike a plain memset, this call is not dropped by the optimiser when the buffer is
    // about to die.
    mbedtls_platform_zeroize(input.data(), input.size());
    if (ret != 0) {
        DLOG(DLOG_ERROR, "md5 err %d [%s][%d]\r\n", ret);
        return -1;
    }
    for (size_t i = 0; i < MD5_DIGEST_LEN; ++i) {
        // The size 3 covers two digits and a terminator, which the next round overwrites: bytes
        // 0x0A, 0xFF become "0A", then "0AFF".
        snprintf(out + 2 * i, 3, "%02X", digest[i]);
    }
    out[OPENAPI_SIGN_LEN - 1] = '\0';
    return 0;
}

ZARVO_API int zarvo_openapi_pack_body(openapi_para *para, char *body, const char *json) {
    if (para == nullptr || body == nullptr || json == nullptr) return -1;
    // Cleared before signing, so a signing failure leaves an empty string rather than an old form.
    std::memset(body, 0, OPENAPI_BODY_BUF_LEN);

    char sign[OPENAPI_SIGN_LEN];
    if (pelko_openapi_getsign(para, json, sign) != 0) return -1;

    size_t pos = 0;
    bool fits = append(body, OPENAPI_BODY_BUF_LEN, &pos, "accessKey=") &&
                append(body, OPENAPI_BODY_BUF_LEN, &pos, para->access_key) &&
                append(body, OPENAPI_BODY_BUF_LEN, &pos, "&jsonObject=") &&
                append(body, OPENAPI_BODY_BUF_LEN, &pos, json) &&
                append(body, OPENAPI_BODY_BUF_LEN, &pos, "&signature=") &&
                append(body, OPENAPI_BODY_BUF_LEN, &pos, sign, OPENAPI_SIGN_LEN - 1);
    if (!fits) {
        // The partial form may already hold the access key and JSON, so it is cleared as well.
        std::memset(body, 0, OPENAPI_BODY_BUF_LEN);
        DLOG(DLOG_ERROR, "body len out of contrl [%s][%d]\r\n");
        return -1;
    }
    body[pos] = '\0';
    return 0;
}

}  // extern "C"
