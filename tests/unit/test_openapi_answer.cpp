/*
 * Pins down how an answer from the platform is read: typed access to one member, then the error
 * code check, the message type check and the combined check that runs both in that order. Each
 * test parses literal text into a tree, calls a reader while standard output is captured, and
 * compares the return value and, in most cases, a fragment of the log. The fragments stop at an
 * opening bracket, so whatever follows it in a log line can change without failing a test.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"

namespace {

using zarvo_json::JsonTree;
using zarvo_test::capture_stdout;

// A failed parse is recorded but does not stop the test, because EXPECT goes on; the caller then
// works with an empty tree.
JsonTree parse(const std::string &text) {
    JsonTree tree(cJSON_Parse(text.c_str()));
    EXPECT_NE(nullptr, tree) << text;
    return tree;
}

TEST(OpenapiJsonContent, TypedMemberAccess) {
    JsonTree obj = parse(R"({"t":true,"f":false,"n":42,"neg":-7,"s":"text","a":[1,2],"o":{"x":1},"nul":null})");
    struct Case {
        const char *key;
        // With type 0 the return value is itself the boolean, 1 for true and 0 for false, and a
        // number or null gives -1. With a cJSON type, 0 means success instead, so a caller cannot
        // read the result without knowing which type it asked for.
        int type;
        int result;
        // The number in a type error is the type found, not the one wanted: cJSON numbers true as
        // 2, a number as 8 and a string as 16, so asking for a number at "s" logs 16.
        const char *log;  // expected log text, or null for none
    } cases[] = {
        {"t", 0, 1, nullptr},
        {"f", 0, 0, nullptr},
        {"n", 0, -1, "sub_json type err! ["},
        {"nul", 0, -1, "sub_json type err! ["},
        {"n", cJSON_Number, 0, nullptr},
        {"s", cJSON_String, 0, nullptr},
        {"a", cJSON_Array, 0, nullptr},
        {"o", cJSON_Object, 0, nullptr},
        {"s", cJSON_Number, -1, "sub_json type err! sub_json->type 16 ["},
        {"n", cJSON_String, -1, "sub_json type err! sub_json->type 8 ["},
        {"t", cJSON_Number, -1, "sub_json type err! sub_json->type 2 ["},
        {"missing", cJSON_String, -1, "get sub_json err! ["},
    };
    for (const Case &c : cases) {
        json_content out{};
        int result = 0;
        std::string log =
            capture_stdout([&] { result = zarvo_openapi_get_json_content(obj.get(), c.key, c.type, &out); });
        EXPECT_EQ(c.result, result) << c.key << " type " << c.type;
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        } else {
            EXPECT_EQ("", log);
        }
    }

    json_content out{};
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "neg", cJSON_Number, &out));
    // One number fills both the narrow and the wide field, sign included.
    EXPECT_EQ(-7, out.value_int);
    EXPECT_EQ(-7, out.value_int64);
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "s", cJSON_String, &out));
    EXPECT_STREQ("text", out.value_string);
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "a", cJSON_Array, &out));
    EXPECT_EQ(2, cJSON_GetArraySize(out.array));
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "o", cJSON_Object, &out));
    // The object comes back as a pointer into the parsed tree, not as a copy, so it is valid only
    // while the tree lives and must not be deleted on its own.
    EXPECT_EQ(cJSON_GetObjectItem(obj.get(), "o"), out.object);
}

TEST(OpenapiJsonContent, LargeNumbersFillTheWideField) {
    JsonTree obj = parse(R"({"ms":1577836800123})");
    json_content out{};
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "ms", cJSON_Number, &out));
    // 1577836800123 is beyond a 32-bit int, and cJSON clamps its int value to 2147483647. The wide
    // field still holds the exact number, so times in milliseconds have to be read from there.
    EXPECT_EQ(2147483647, out.value_int);
    EXPECT_EQ(1577836800123LL, out.value_int64);
}

TEST(OpenapiJsonContent, LogLinesNameTheGetter) {
    JsonTree obj = parse(R"({"n":1})");
    json_content out{};
    std::string log = capture_stdout([&] { zarvo_openapi_get_json_content(obj.get(), "none", cJSON_Number, &out); });
    EXPECT_NE(std::string::npos, log.find("get sub_json err! [zarvo_openapi_get_json_content][")) << log;
    log = capture_stdout([&] { zarvo_openapi_get_json_content(obj.get(), "n", cJSON_String, &out); });
    EXPECT_NE(std::string::npos, log.find("sub_json->type 8 [zarvo_openapi_get_json_content][")) << log;
}

TEST(OpenapiJsonContent, StringsUpTo511CharactersFit) {
    // 511 characters and the terminator make 512 bytes. One character more is refused with -1
    // rather than cut short.
    JsonTree obj = parse("{\"ok\":\"" + std::string(511, 'a') + "\",\"long\":\"" + std::string(512, 'b') + "\"}");
    json_content out{};
    ASSERT_EQ(0, zarvo_openapi_get_json_content(obj.get(), "ok", cJSON_String, &out));
    EXPECT_EQ(std::string(511, 'a'), out.value_string);
    EXPECT_EQ(-1, zarvo_openapi_get_json_content(obj.get(), "long", cJSON_String, &out));
}

TEST(OpenapiRspCheck, ErrorCodeMustBeAStringStartingWithZero) {
    struct Case {
        // The code is judged as text by its first character: "0042" passes, "1001" and the empty
        // text fail. A bare number 0 fails earlier, at the type check, which finds cJSON type 8.
        const char *answer;
        int result;
        const char *log;
    } cases[] = {
        {R"({"errorCode":"0"})", 0, nullptr},
        {R"({"errorCode":"0042"})", 0, nullptr},
        {R"({"errorCode":"1001"})", -1, "errorCode is 1001! ["},
        {R"({"errorCode":""})", -1, "errorCode is ! ["},
        {R"({"errorCode":0})", -1, "sub_json type err! sub_json->type 8 ["},
        {R"({"msgType":"x"})", -1, "get sub_json err! ["},
    };
    for (const Case &c : cases) {
        JsonTree answer = parse(c.answer);
        int result = 0;
        std::string log = capture_stdout([&] { result = zarvo_openapi_rsp_errcheck(answer.get()); });
        EXPECT_EQ(c.result, result) << c.answer;
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
    }
}

TEST(OpenapiRspCheck, MessageTypeMustNameTheAnswerOfTheKind) {
    struct Case {
        // Registration accepts two answer names, but the same name ending in REQ is refused. The
        // names of the two push kinds differ only in EVENT_, so the alarm row with the event name
        // guards against mixing them up.
        int kind;
        const char *msg_type;
        int result;
    } cases[] = {
        {OPENAPI_KIND_REG, "MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_RSP", 0},
        {OPENAPI_KIND_REG, "MSG_P_THD_ADD_CAMERA_RSP", 0},
        {OPENAPI_KIND_REG, "MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_REQ", -1},
        {OPENAPI_KIND_GET_ZARVO_ADDR, "MSG_P_THD_GET_CAMERA_CHN_ADDR_RSP", 0},
        {OPENAPI_KIND_GET_ZARVO_ADDR, "MSG_P_THD_ADD_CAMERA_RSP", -1},
        {OPENAPI_KIND_GET_ONLINE_CONF, "MSG_P_THD_GET_CAMERA_SETTINGS_RSP", 0},
        {OPENAPI_KIND_SET_ONLINE_CONF, "MSG_P_THD_SET_CAMERA_SETTINGS_RSP", 0},
        {OPENAPI_KIND_UPDATE_VERSION, "MSG_P_THD_SET_CAMERA_INFO_RSP", 0},
        {OPENAPI_KIND_PUSH_ALARM, "MSG_P_PUSH_NOTIFICATION_RSP", 0},
        {OPENAPI_KIND_PUSH_ALARM, "MSG_P_PUSH_EVENT_NOTIFICATION_RSP", -1},
        {OPENAPI_KIND_PUSH_NOTIFICATION, "MSG_P_PUSH_EVENT_NOTIFICATION_RSP", 0},
    };
    for (const Case &c : cases) {
        // The good error code lets the first check pass, so the result depends on msgType alone.
        JsonTree answer = parse(std::string(R"({"errorCode":"0","msgType":")") + c.msg_type + "\"}");
        int result = 0;
        std::string log = capture_stdout([&] { result = zarvo_openapi_rsp_check(answer.get(), c.kind); });
        EXPECT_EQ(c.result, result) << c.kind << " " << c.msg_type;
        if (c.result != 0) {
            EXPECT_NE(std::string::npos, log.find("msgType is not correct! [")) << log;
            // A mismatch leaves two lines: one from the type check itself and one from the
            // combined check around it.
            EXPECT_NE(std::string::npos, log.find("pelko_openapi_rsp_typecheck err! [")) << log;
        }
    }
}

TEST(OpenapiRspCheck, UnknownKindFailsWithoutItsOwnLogLine) {
    // This answer would satisfy the registration kind, so the -1 below comes from the kind numbers
    // 7 and -1 alone. Nothing is logged for them, which leaves the report to the caller.
    JsonTree answer = parse(R"({"errorCode":"0","msgType":"MSG_P_THD_ADD_CAMERA_RSP"})");
    std::string log = capture_stdout([&] { EXPECT_EQ(-1, zarvo_openapi_rsp_typecheck(answer.get(), 7)); });
    EXPECT_EQ("", log);
    log = capture_stdout([&] { EXPECT_EQ(-1, zarvo_openapi_rsp_typecheck(answer.get(), -1)); });
    EXPECT_EQ("", log);
}

TEST(OpenapiRspCheck, TypeCheckDoesNotRunWhenTheErrorCheckFails) {
    // There is no msgType here, so a type check that ran anyway would log its own complaint; the
    // absence of that text proves the order of the checks.
    JsonTree answer = parse(R"({"errorCode":"7"})");
    std::string log = capture_stdout([&] { EXPECT_EQ(-1, zarvo_openapi_rsp_check(answer.get(), OPENAPI_KIND_REG)); });
    EXPECT_NE(std::string::npos, log.find("pelko_openapi_rsp_errcheck err! [zarvo_openapi_rsp_check]["));
    EXPECT_EQ(std::string::npos, log.find("msgType"));
    EXPECT_EQ(std::string::npos, log.find("typecheck"));
}

TEST(OpenapiRspCheck, MissingMessageTypeIsReported) {
    JsonTree answer = parse(R"({"errorCode":"0"})");
    std::string log = capture_stdout([&] { EXPECT_EQ(-1, zarvo_openapi_rsp_check(answer.get(), OPENAPI_KIND_REG)); });
    EXPECT_NE(std::string::npos, log.find("get pjsonmsgType err! ["));
}

}  // namespace
