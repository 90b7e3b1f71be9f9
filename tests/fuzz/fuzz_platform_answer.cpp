// Platform answers as libcurl delivers them: pieces through the write
// callback, the bounded parse and every answer reader. Oracles: the buffer
// holds exactly the pieces accepted before the first refused one and stays
// terminated; the parse agrees with cJSON's own parse of a text that is one
// value, except that texts nested deeper than ZARVO_JSON_NESTING_LIMIT are
// refused, and accepts nothing nested deeper or that cJSON refuses; a parsed answer
// prints and parses back to the same text; each reader stores exactly the
// member it names, or refuses when the member is missing, of another type
// or too long for its field.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_reg.h"
#include "zarvo/openapi/openapi_transport.h"

namespace {

int depth_of(const cJSON *item) {
    int deepest = 0;
    for (const cJSON *c = item->child; c != nullptr; c = c->next) {
        int d = depth_of(c);
        if (d > deepest) deepest = d;
    }
    const bool container = cJSON_IsArray(item) || cJSON_IsObject(item);
    return deepest + (container ? 1 : 0);
}

std::string printed(const cJSON *tree) {
    zarvo_json::JsonText text(cJSON_PrintUnformatted(tree));
    FUZZ_CHECK(text != nullptr);
    return text.get();
}

// The string member key, when it is one (the readers look keys up without
// regard to case, as cJSON_GetObjectItem does).
const char *string_member(const cJSON *answer, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(answer, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

template <size_t N>
void check_text_reader(int (*reader)(openapi_para *, cJSON *), cJSON *answer, const char *key, char (openapi_para::*field)[N],
                       size_t limit) {
    openapi_para para;
    std::memset(&para, 0x5a, sizeof(para));
    const int ret = reader(&para, answer);
    const char *want = string_member(answer, key);
    const bool fits = want != nullptr && strnlen(want, MAX_JSON_CONTENT_STRING_LEN) < MAX_JSON_CONTENT_STRING_LEN &&
                      std::strlen(want) < limit;
    FUZZ_CHECK(ret == (fits ? 0 : -1));
    if (fits) FUZZ_CHECK(std::strcmp(para.*field, want) == 0);
}

void check_readers(cJSON *answer) {
    check_text_reader(zarvo_openapi_rsp_token_get, answer, "deviceToken", &openapi_para::device_token,
                      OPENAPI_DEVICE_TOKEN_LEN);
    check_text_reader(zarvo_openapi_rsp_unified_id_get, answer, "unifiedId", &openapi_para::unified_id,
                      OPENAPI_UNIFIED_ID_LEN);
    check_text_reader(zarvo_openapi_rsp_server_ip_get, answer, "serverAddr", &openapi_para::server_addr,
                      OPENAPI_SERVER_ADDR_LEN);

    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    const char *port = string_member(answer, "serverPort");
    const int port_ret = zarvo_openapi_rsp_server_port_get(&para, answer);
    const bool port_fits = port != nullptr && std::strlen(port) < MAX_JSON_CONTENT_STRING_LEN;
    FUZZ_CHECK(port_ret == (port_fits ? 0 : -1));
    if (port_fits)
        FUZZ_CHECK(para.server_port ==
                   static_cast<uint16_t>(static_cast<unsigned long long>(std::strtoll(port, nullptr, 10))));

    const cJSON *type = cJSON_GetObjectItem(answer, "linkZarvoType");
    const int type_ret = zarvo_openapi_rsp_zarvo_platform_type_get(&para, answer);
    if (!cJSON_IsNumber(type)) FUZZ_CHECK(type_ret == -1);

    const char *error = string_member(answer, "errorCode");
    for (int kind = 0; kind <= OPENAPI_KIND_PUSH_NOTIFICATION; ++kind) {
        if (zarvo_openapi_rsp_check(answer, kind) == 0) {
            FUZZ_CHECK(error != nullptr && error[0] == '0');
            FUZZ_CHECK(string_member(answer, "msgType") != nullptr);
        }
    }
    json_content content;
    static const char *const kKeys[] = {"errorCode", "msgType", "data", "list", "serverPort", "linkZarvoType"};
    static const int kTypes[] = {0, cJSON_Number, cJSON_String, cJSON_Array, cJSON_Object};
    for (const char *key : kKeys)
        for (int t : kTypes) {
            const int ret = zarvo_openapi_get_json_content(answer, key, t, &content);
            const cJSON *item = cJSON_GetObjectItem(answer, key);
            if (item == nullptr) FUZZ_CHECK(ret == -1);
            if (ret == 0 && t == cJSON_String) FUZZ_CHECK(std::strcmp(content.value_string, item->valuestring) == 0);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    // Pieces: a count, then each piece's length; the rest of the input is
    // the bytes they cut.
    const unsigned pieces = 1 + in.u8() % 4;
    size_t lens[4];
    for (unsigned i = 0; i < pieces; ++i) lens[i] = in.u16();
    const std::string text = in.rest();

    auto *answer = static_cast<openapi_answer_buf *>(std::calloc(1, sizeof(openapi_answer_buf)));
    std::string model;
    size_t at = 0;
    for (unsigned i = 0; i < pieces && at < text.size(); ++i) {
        const size_t n = i + 1 == pieces ? text.size() - at : (lens[i] < text.size() - at ? lens[i] : text.size() - at);
        std::string piece = text.substr(at, n);
        at += n;
        const size_t ret = zarvo_openapi_write_callback(&piece[0], 1, n, answer);
        if (model.size() + n < OPENAPI_ANSWER_BUF_LEN) {
            FUZZ_CHECK(ret == n);
            model += piece;
        } else {
            FUZZ_CHECK(ret != n);  // the transfer ends here
            break;
        }
    }
    FUZZ_CHECK(answer->len == model.size());
    FUZZ_CHECK(std::memcmp(answer->data, model.data(), model.size()) == 0);
    FUZZ_CHECK(answer->data[answer->len] == '\0');

    const size_t len = strnlen(answer->data, answer->len);
    const char *fail_at = nullptr;
    zarvo_json::JsonTree tree = zarvo_json::parse_bounded(answer->data, len, &fail_at);
    // cJSON alone: the first value of the text (what follows it is not
    // read), and the whole text as one value.
    zarvo_json::JsonTree first(cJSON_ParseWithLength(answer->data, len));
    const char *end = nullptr;
    zarvo_json::JsonTree whole(cJSON_ParseWithLengthOpts(answer->data, len, &end, 1));
    if (!first) FUZZ_CHECK(!tree);
    if (tree) FUZZ_CHECK(depth_of(first.get()) <= ZARVO_JSON_NESTING_LIMIT);
    if (whole) FUZZ_CHECK((tree != nullptr) == (depth_of(whole.get()) <= ZARVO_JSON_NESTING_LIMIT));
    if (!tree) {
        FUZZ_CHECK(fail_at != nullptr && fail_at >= answer->data && fail_at <= answer->data + len);
    } else {
        const std::string once = printed(tree.get());
        zarvo_json::JsonTree again = zarvo_json::parse_bounded(once.data(), once.size(), nullptr);
        FUZZ_CHECK(again != nullptr && printed(again.get()) == once);
        check_readers(tree.get());
    }
    std::free(answer);
    return 0;
}
