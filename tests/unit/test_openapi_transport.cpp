/*
 * Checks how an answer is received over libcurl and which CA file is trusted. The write callback
 * gathers pieces in a fixed buffer, and the request function reports failure through a null answer
 * rather than its return value. The CA path is one setting for the whole process, so its fixture
 * puts the default back after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "zarvo/openapi/openapi_transport.h"
#include "zarvo/trusted_ca.h"

namespace {

using zarvo_test::capture_stdout;

TEST(OpenapiWriteCallback, HoldsAtMost5119BytesAndStaysTerminated) {
    openapi_answer_buf buf;
    std::memset(&buf, 0, sizeof(buf));
    std::string piece(1000, 'a');
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(piece.size(), zarvo_openapi_write_callback(&piece[0], 1, piece.size(), &buf));
    }
    std::string last(119, 'b');
    ASSERT_EQ(last.size(), zarvo_openapi_write_callback(&last[0], 1, last.size(), &buf));
    // 5 x 1000 + 119 = 5119, which leaves just the last of the 5120 bytes for the terminator.
    EXPECT_EQ(5119u, buf.len);
    EXPECT_EQ('\0', buf.data[OPENAPI_ANSWER_BUF_LEN - 1]);

    char one = 'c';
    size_t result = 0;
    std::string log = capture_stdout([&] { result = zarvo_openapi_write_callback(&one, 1, 1, &buf); });
    // libcurl aborts a transfer when the callback returns a count other than the one it was given,
    // so an oversized answer ends the request instead of being cut.
    EXPECT_NE(1u, result);
    EXPECT_EQ(5119u, buf.len);
    EXPECT_EQ('\0', buf.data[OPENAPI_ANSWER_BUF_LEN - 1]);
    EXPECT_NE(std::string::npos, log.find("got data bigger than BUFSIZE! [")) << log;
}

TEST(OpenapiWriteCallback, OnePieceOf5120BytesIsRefusedWhole) {
    openapi_answer_buf buf;
    std::memset(&buf, 0, sizeof(buf));
    std::string piece(OPENAPI_ANSWER_BUF_LEN, 'a');
    capture_stdout([&] { EXPECT_NE(piece.size(), zarvo_openapi_write_callback(&piece[0], 1, piece.size(), &buf)); });
    // A piece that does not fit is dropped whole; no part of it is stored.
    EXPECT_EQ(0u, buf.len);
}

TEST(OpenapiCurlBuild, MissingArgumentsGiveNoAnswer) {
    cJSON *answer = reinterpret_cast<cJSON *>(1);
    // The return value is 0 although nothing was fetched, so a caller has to test the answer
    // pointer, which is reset to null here.
    EXPECT_EQ(0, zarvo_openapi_curl_build(nullptr, "body", &answer));
    EXPECT_EQ(nullptr, answer);
}

TEST(OpenapiCurlBuild, OnlyWebAddressesAreFetched) {
    char path[64];
    std::snprintf(path, sizeof(path), "/tmp/zarvo-answer-test-%d.json", static_cast<int>(getpid()));
    FILE *f = std::fopen(path, "w");
    ASSERT_NE(nullptr, f);
    // The file holds a well-formed answer, so a fetch that did go through would give a tree and
    // fail the null check below.
    std::fputs(R"({"errorCode":"0"})", f);
    std::fclose(f);
    std::string url = std::string("file://") + path;
    cJSON *answer = nullptr;
    std::string log = capture_stdout([&] { EXPECT_EQ(0, zarvo_openapi_curl_build(url.c_str(), "body", &answer)); });
    std::remove(path);
    EXPECT_EQ(nullptr, answer);
    cJSON_Delete(answer);
    EXPECT_NE(std::string::npos, log.find("curl_easy_perform() failed: Unsupported protocol [")) << log;
}

class TrustedCa : public testing::Test {
protected:
    void SetUp() override {
        std::snprintf(path_, sizeof(path_), "/tmp/zarvo-ca-test-%d.pem", static_cast<int>(getpid()));
        FILE *f = std::fopen(path_, "w");
        ASSERT_NE(nullptr, f);
        // A single header line is enough, because the setter accepts this file although it holds
        // no complete certificate.
        std::fputs("-----BEGIN CERTIFICATE-----\n", f);
        std::fclose(f);
    }
    void TearDown() override {
        std::remove(path_);
        // Without this, a later test would find the path of a file that has just been removed.
        zarvo_set_trusted_ca_file(ZARVO_DEFAULT_TRUSTED_CA_FILE);
    }
    static std::string current() {
        char out[ZARVO_TRUSTED_CA_PATH_LEN];
        EXPECT_EQ(0, zarvo_get_trusted_ca_file(out, sizeof(out)));
        return out;
    }
    char path_[64];
};

TEST_F(TrustedCa, DefaultIsTheSystemBundle) { EXPECT_EQ("/etc/ssl/certs/ca-certificates.crt", current()); }

TEST_F(TrustedCa, RefusedPathsKeepThePreviousOne) {
    ASSERT_EQ(0, zarvo_set_trusted_ca_file(path_));
    EXPECT_EQ(path_, current());
    // The slash and the filler together are one character longer than the whole path buffer, even
    // before the terminator.
    std::string too_long = "/" + std::string(ZARVO_TRUSTED_CA_PATH_LEN, 'x');
    // In order: no path, an empty one, a missing file, a directory and a path that is too long.
    const char *refused[] = {nullptr, "", "/nonexistent/ca.pem", "/tmp", too_long.c_str()};
    for (const char *p : refused) {
        capture_stdout([&] { EXPECT_EQ(-1, zarvo_set_trusted_ca_file(p)); });
        EXPECT_EQ(path_, current());
    }
}

TEST_F(TrustedCa, GetterChecksTheCallersBuffer) {
    ASSERT_EQ(0, zarvo_set_trusted_ca_file(path_));
    char small[8] = "zzzzzzz";
    EXPECT_EQ(-1, zarvo_get_trusted_ca_file(small, sizeof(small)));
    // A buffer that is too small gets an empty string, not a shortened path that could name
    // another file.
    EXPECT_EQ('\0', small[0]);
    EXPECT_EQ(-1, zarvo_get_trusted_ca_file(nullptr, 10));
}

}  // namespace
