// The shared steps of a platform request: the caller's texts, logged on
// behalf of the caller's function, and the request object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "zarvo/openapi/openapi_request.h"

namespace {

using zarvo_test::capture_stdout;

// The bracketed pair at the end of each text starts with the name of the calling function. The
// post text also takes a name and the kind before it, so a replacement has to keep the same
// placeholders in the same order.
const zarvo_openapi::RequestTexts kTexts = {
    "test pack err! [%s][%d]\r\n",
    "test post err [%s] kind %d! [%s][%d]\r\n",
    "test check err kind %d! [%s][%d]\r\n",
    false,
};

openapi_para unreachable_para() {
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    // Nothing listens on port 1: the post fails at once.
    std::snprintf(para.platform_addr, sizeof(para.platform_addr), "http://127.0.0.1:1/openapi");
    std::snprintf(para.access_key, sizeof(para.access_key), "AK");
    std::snprintf(para.access_secret, sizeof(para.access_secret), "SECRET");
    // The name is only there to be found in the log line of a failed post.
    std::snprintf(para.iface.iface_name, sizeof(para.iface.iface_name), "eth7");
    return para;
}

int pack_test_request(char **json) {
    *json = zarvo_openapi::request_object("MSG_TEST_REQ").string("k", "v").print();
    // A null text means that printing failed, and it is passed on as the -1 that a packing step
    // returns on failure.
    return *json != nullptr ? 0 : -1;
}

// Runs a request from a function of its own, whose name the log lines carry.
cJSON *caller_of_request(zarvo_openapi::Request &request, openapi_para *para, const zarvo_openapi::RequestTexts &texts,
                         bool pack_ok) {
    // The kind and the final 42 are separate arguments. The expected logs show 42, so the logged
    // number is the last argument and not the registration kind.
    return OPENAPI_REQUEST(request, para, OPENAPI_KIND_REG, texts,
                           [pack_ok](char **json) { return pack_ok ? pack_test_request(json) : -1; }, 42);
}

TEST(OpenapiRequest, FailuresLogTheCallersTextsAndFunction) {
    openapi_para para = unreachable_para();
    zarvo_openapi::RequestTexts iface_texts = kTexts;
    iface_texts.post_failed = "test post err iface %s kind %d! [%s][%d]\r\n";
    // With this set, the name in the post text is the interface, eth7; without it, the same place
    // comes out empty in this failure.
    iface_texts.post_names_iface = true;
    struct Case {
        const zarvo_openapi::RequestTexts *texts;
        bool pack_ok;
        const char *log;
    } const cases[] = {
        {&kTexts, false, "test pack err! [caller_of_request]["},
        {&kTexts, true, "test post err [] kind 42! [caller_of_request]["},
        {&iface_texts, true, "test post err iface eth7 kind 42! [caller_of_request]["},
    };
    for (const Case &c : cases) {
        zarvo_openapi::Request request;
        // A start value other than null proves that the request itself set the result to null; it
        // is never dereferenced.
        cJSON *answer = reinterpret_cast<cJSON *>(1);
        std::string log = capture_stdout([&] { answer = caller_of_request(request, &para, *c.texts, c.pack_ok); });
        EXPECT_EQ(answer, nullptr);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

TEST(OpenapiRequest, ObjectStartsWithItsMessageType) {
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_TEST_REQ");
    object.string("deviceId", "D").number("eventKey", 1003);
    zarvo_json::JsonText text(object.print());
    ASSERT_TRUE(text);
    // Comparing the whole text fixes the member order, with msgType first and the others in the
    // order they were added, as well as the tabs and line breaks of the formatted print.
    EXPECT_STREQ(text.get(), "{\n\t\"msgType\":\t\"MSG_TEST_REQ\",\n\t\"deviceId\":\t\"D\",\n\t\"eventKey\":\t1003\n}");
}

}  // namespace
