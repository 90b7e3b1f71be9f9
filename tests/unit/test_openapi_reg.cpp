/*
 * Checks the getters that take single members of a registration answer into the parameter record:
 * port, token, id, server address and link type. Each case starts from a cleared record and parses
 * an answer with just one member, so no getter depends on another having run. Where a refusal is
 * tested, a value placed in the field beforehand shows that it was left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_reg.h"

namespace {

using zarvo_json::JsonTree;
using zarvo_test::capture_stdout;

JsonTree parse(const std::string &text) {
    JsonTree tree(cJSON_Parse(text.c_str()));
    EXPECT_NE(nullptr, tree) << text;
    return tree;
}

openapi_para blank_para() {
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    return para;
}

TEST(OpenapiRegAnswer, ServerPortIsTheDecimalTextTruncatedTo16Bits) {
    // The text is converted and its low 16 bits are kept: 70000 - 65536 = 4464, 65536 gives 0 and
    // -1 gives 65535. Text without digits, the empty one included, counts as 0 and still succeeds,
    // so a result of 0 does not prove that a usable port arrived.
    struct Case {
        const char *member;
        int result;
        uint16_t port;
    } cases[] = {
        {R"("8443")", 0, 8443}, {R"("70000")", 0, 4464}, {R"("abc")", 0, 0},
        {R"("65536")", 0, 0},   {R"("-1")", 0, 65535},   {R"("99999999999999999999")", 0, 65535},
        {"8443", -1, 1234},     {R"("")", 0, 0},
    };
    for (const Case &c : cases) {
        openapi_para para = blank_para();
        // Shows whether the field was written: the bare number 8443 is refused and 1234 stays,
        // while "abc" replaces it with 0.
        para.server_port = 1234;
        JsonTree answer = parse(std::string(R"({"serverPort":)") + c.member + "}");
        int result = 0;
        capture_stdout([&] { result = zarvo_openapi_rsp_server_port_get(&para, answer.get()); });
        EXPECT_EQ(c.result, result) << c.member;
        EXPECT_EQ(c.port, para.server_port) << c.member;
    }
}

TEST(OpenapiRegAnswer, TextsMustFitTheirFieldsWithTheTerminator) {
    using Getter = int (*)(openapi_para *, cJSON *);
    struct Case {
        const char *key;
        Getter get;
        // One less than the field size, as the terminator needs a byte. The 15 for the address is
        // just enough for the longest dotted IPv4 text, such as 255.255.255.255.
        size_t longest;  // characters that fit
        const char *log;
        // Gives the field that belongs to the getter, so one loop can check all three; lambdas
        // without captures convert to this pointer type.
        char *(*field)(openapi_para *);
    } cases[] = {
        {"deviceToken", zarvo_openapi_rsp_token_get, 35, "get pjsondeviceToken err! [",
         [](openapi_para *p) { return p->device_token; }},
        {"unifiedId", zarvo_openapi_rsp_unified_id_get, 35, "get pjson_unified_id err! [",
         [](openapi_para *p) { return p->unified_id; }},
        {"serverAddr", zarvo_openapi_rsp_server_ip_get, 15, "get serverAddr err! [",
         [](openapi_para *p) { return p->server_addr; }},
    };
    for (const Case &c : cases) {
        openapi_para para = blank_para();
        std::string fits(c.longest, 'f');
        JsonTree ok = parse(std::string("{\"") + c.key + "\":\"" + fits + "\"}");
        EXPECT_EQ(0, c.get(&para, ok.get())) << c.key;
        EXPECT_EQ(fits, c.field(&para));

        JsonTree too_long = parse(std::string("{\"") + c.key + "\":\"" + fits + "x\"}");
        int result = 0;
        std::string log = capture_stdout([&] { result = c.get(&para, too_long.get()); });
        EXPECT_EQ(-1, result) << c.key;
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        EXPECT_EQ(fits, c.field(&para)) << "a refused text leaves the field as it was";

        JsonTree number = parse(std::string("{\"") + c.key + "\":5}");
        capture_stdout([&] { result = c.get(&para, number.get()); });
        EXPECT_EQ(-1, result) << c.key;
    }
}

TEST(OpenapiRegAnswer, LinkTypeOneMeansEncrypted) {
    struct Case {
        const char *member;
        int result;
        uint32_t type;
        const char *log;
    } cases[] = {
        {"1", 0, 1, "zarvo platform type is encryped ["},
        {"2", 0, 2, "zarvo platform type is unencryped ["},
        {"0", 0, 0, "zarvo platform type is unencryped ["},
        {R"("1")", -1, 77, "get linkZarvoType err! ["},
    };
    for (const Case &c : cases) {
        openapi_para para = blank_para();
        // 77 is in none of the answers, so finding it afterwards means that nothing was stored.
        para.platform_type = 77;
        JsonTree answer = parse(std::string(R"({"linkZarvoType":)") + c.member + "}");
        int result = 0;
        std::string log =
            capture_stdout([&] { result = zarvo_openapi_rsp_zarvo_platform_type_get(&para, answer.get()); });
        EXPECT_EQ(c.result, result) << c.member;
        // Numbers other than 1 are not refused: 0 and 2 are stored as they come and logged as
        // unencrypted. Only the quoted "1" fails, by its type.
        EXPECT_EQ(c.type, para.platform_type) << c.member;
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
}

}  // namespace
