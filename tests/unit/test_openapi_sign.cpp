/*
 * Checks how a request is signed and packed into a form body. The signature is an MD5 over the
 * secret, the access key and the JSON text, and the body carries the key, the JSON and that
 * signature, but not the secret. Packing depends on signing, so JSON too long for the signature
 * input makes both fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/openapi/openapi_sign.h"

namespace {

openapi_para make_para(const char *key, const char *secret) {
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    std::snprintf(para.access_key, sizeof(para.access_key), "%s", key);
    std::snprintf(para.access_secret, sizeof(para.access_secret), "%s", secret);
    return para;
}

const char *const kJson = "{\n\t\"msgType\":\t\"X\"\n}";

TEST(OpenapiSign, SignatureIsUpperHexMd5OfSecretKeyAndJsonWithoutSeparators) {
    // Vectors from an independent MD5 (Python's hashlib).
    struct Case {
        const char *key;
        const char *secret;
        const char *json;
        const char *sign;
    } cases[] = {
        {"AK123", "S3cr3t", kJson, "1D425BE08E9E14C0DE396CAEC09EB831"},
        {"", "", "", "59B4A46AAADB69EDCA972D807D0525D6"},
    };
    for (const Case &c : cases) {
        openapi_para para = make_para(c.key, c.secret);
        char out[OPENAPI_SIGN_LEN];
        // The filler makes a missing terminator show: the 32 digits would run on into z.
        std::memset(out, 'z', sizeof(out));
        ASSERT_EQ(0, pelko_openapi_getsign(&para, c.json, out));
        EXPECT_STREQ(c.sign, out);
    }
}

TEST(OpenapiSign, BodyCarriesTheJsonUnencodedAndTheSignatureLast) {
    openapi_para para = make_para("AK123", "S3cr3t");
    std::string body(OPENAPI_BODY_BUF_LEN, 'z');
    ASSERT_EQ(0, zarvo_openapi_pack_body(&para, &body[0], kJson));
    EXPECT_STREQ("accessKey=AK123&jsonObject={\n\t\"msgType\":\t\"X\"\n}&signature=1D425BE08E9E14C0DE396CAEC09EB831",
                 body.c_str());
    // The rest of the buffer is cleared.
    EXPECT_EQ(std::string::npos, body.find('z'));
}

TEST(OpenapiSign, NullArgumentsAreRefused) {
    openapi_para para = make_para("k", "s");
    char out[OPENAPI_SIGN_LEN];
    char body[OPENAPI_BODY_BUF_LEN];
    EXPECT_EQ(-1, pelko_openapi_getsign(&para, nullptr, out));
    EXPECT_EQ(-1, pelko_openapi_getsign(&para, kJson, nullptr));
    EXPECT_EQ(-1, zarvo_openapi_pack_body(&para, nullptr, kJson));
    EXPECT_EQ(-1, zarvo_openapi_pack_body(&para, body, nullptr));
}

TEST(OpenapiSign, SignatureInputMustFitItsBufferWithTheTerminator) {
    openapi_para para = make_para("AK123", "S3cr3t");
    // The text around the JSON takes 6 + 10 + 5 + 11 = 32 bytes, so the JSON may have the buffer
    // size less 1 for the terminator and less these 32.
    const size_t fixed =
        std::strlen("S3cr3t") + std::strlen("accessKey=") + std::strlen("AK123") + std::strlen("jsonObject=");
    std::string fits(OPENAPI_SIGN_BUF_LEN - 1 - fixed, 'j');
    std::string too_long = fits + "j";
    char out[OPENAPI_SIGN_LEN];
    EXPECT_EQ(0, pelko_openapi_getsign(&para, fits.c_str(), out));
    EXPECT_EQ(-1, pelko_openapi_getsign(&para, too_long.c_str(), out));

    char body[OPENAPI_BODY_BUF_LEN];
    EXPECT_EQ(0, zarvo_openapi_pack_body(&para, body, fits.c_str()));
    EXPECT_EQ(-1, zarvo_openapi_pack_body(&para, body, too_long.c_str()));
    // A refused body is left as an empty string, not as a half-written one.
    EXPECT_EQ('\0', body[0]);
}

}  // namespace
