// The JSON toolkit: typed member access, the bounded parse and the builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "capture.h"
#include "zarvo/json.h"

namespace {

using zarvo_test::capture_stdout;

// Goes straight to cJSON_Parse with no length bound and no log line, so the getter tests do not
// depend on the bounded zarvo_json::parse. The returned tree owns the root and is empty when the
// text does not parse.
zarvo_json::JsonTree parse(const std::string &text) { return zarvo_json::JsonTree(cJSON_Parse(text.c_str())); }

// The literal is pasted into the JSON text unchanged, so the parser sees forms such as 1e400
// exactly as written. One number fills both integer fields, and each saturates at its own limits,
// hence two expected values.
struct NumberCase {
    const char *literal;
    int32_t value_int;
    int64_t value_int64;
};

TEST(GetJsonContent, NumbersTruncateTowardZeroAndSaturate) {
    const NumberCase cases[] = {
        {"0", 0, 0},
        {"1.9", 1, 1},
        {"-1.9", -1, -1},
        {"2147483647", 2147483647, 2147483647},
        {"3000000000", std::numeric_limits<int32_t>::max(), 3000000000LL},
        {"-3000000000", std::numeric_limits<int32_t>::min(), -3000000000LL},
        {"1577836800123", std::numeric_limits<int32_t>::max(), 1577836800123LL},
        {"1e30", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {"-1e30", std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
        // Beyond the double range the parser yields infinity.
        {"1e400", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {"-1e400", std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
    };
    for (const NumberCase &c : cases) {
        // For 3000000000 the text is {"n":3000000000}; value_int stops at 2147483647 while
        // value_int64 keeps the full number.
        auto root = parse(std::string("{\"n\":") + c.literal + "}");
        ASSERT_TRUE(root) << c.literal;
        // A fresh, zeroed result for each case keeps a value from the previous one from satisfying
        // the checks.
        json_content out{};
        EXPECT_EQ(zarvo_get_json_content(root.get(), "n", cJSON_Number, &out), 0) << c.literal;
        EXPECT_EQ(out.value_int, c.value_int) << c.literal;
        EXPECT_EQ(out.value_int64, c.value_int64) << c.literal;
    }
}

TEST(GetJsonContent, StringsUpTo511CharactersAreCopied) {
    // 511 and 512 sit on either side of the limit; 0 shows that an empty string is a valid value
    // and not an error.
    for (size_t len : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(4000)}) {
        std::string text(len, 'x');
        auto root = parse("{\"s\":\"" + text + "\"}");
        json_content out{};
        int ret = 0;
        // The return value leaves the lambda by reference, because capture_stdout hands back only
        // the printed text.
        std::string log = capture_stdout([&] { ret = zarvo_get_json_content(root.get(), "s", cJSON_String, &out); });
        if (len <= 511) {
            EXPECT_EQ(ret, 0) << len;
            EXPECT_EQ(std::string(out.value_string), text);
        } else {
            // A string that is too long is refused with -1, not cut to fit.
            EXPECT_EQ(ret, -1) << len;
            EXPECT_NE(log.find("len > MAX_JSON_CONTENT_STRING_LEN"), std::string::npos) << len;
        }
    }
}

// Type 0 asks for a boolean, and then the return value is the boolean itself: 1 for true, 0 for
// false, -1 for any other type. With a cJSON type, 0 means success. The numbers in the expected
// log texts are cJSON type flags of the member found, not of the type asked for: "s" read as a
// number reports 16, which is cJSON_String.
TEST(GetJsonContent, TypesMustMatchExactly) {
    auto root = parse(R"({"n":1,"s":"1","t":true,"f":false,"z":null,"a":[1],"o":{"k":1}})");
    struct Case {
        const char *key;
        int type;
        int ret;
        const char *log;  // expected log text, or null for none
    } const cases[] = {
        {"t", 0, 1, nullptr},
        {"f", 0, 0, nullptr},
        {"n", 0, -1, "sub_json type err! ["},
        {"s", 0, -1, "sub_json type err! ["},
        {"z", 0, -1, "sub_json type err! ["},
        {"s", cJSON_Number, -1, "sub_json type err! sub_json->type 16 ["},
        {"n", cJSON_String, -1, "sub_json type err! sub_json->type 8 ["},
        {"t", cJSON_Number, -1, "sub_json type err! sub_json->type 2 ["},
        {"a", cJSON_Object, -1, "sub_json type err! sub_json->type 32 ["},
        {"o", cJSON_Array, -1, "sub_json type err! sub_json->type 64 ["},
        {"a", cJSON_Array, 0, nullptr},
        {"o", cJSON_Object, 0, nullptr},
        // A missing member is a debug line only, which is never printed.
        {"missing", cJSON_Number, -1, nullptr},
    };
    for (const Case &c : cases) {
        json_content out{};
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_get_json_content(root.get(), c.key, c.type, &out); });
        EXPECT_EQ(ret, c.ret) << c.key << " as " << c.type;
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.key << " as " << c.type << ": " << log;
        } else {
            // Comparing with the empty string, not searching, proves that a successful read and a
            // missing key both print nothing.
            EXPECT_EQ(log, "") << c.key << " as " << c.type;
        }
    }
    json_content out{};
    ASSERT_EQ(zarvo_get_json_content(root.get(), "o", cJSON_Object, &out), 0);
    // Objects and arrays come back as pointers to the nodes inside root, not as copies. They are
    // borrowed: they must not be deleted separately and are valid only while root lives.
    EXPECT_EQ(out.object, cJSON_GetObjectItem(root.get(), "o"));
    ASSERT_EQ(zarvo_get_json_content(root.get(), "a", cJSON_Array, &out), 0);
    EXPECT_EQ(out.array, cJSON_GetObjectItem(root.get(), "a"));
    // A null parent or a null key gives the same -1 as a missing member.
    EXPECT_EQ(zarvo_get_json_content(nullptr, "n", cJSON_Number, &out), -1);
    EXPECT_EQ(zarvo_get_json_content(root.get(), nullptr, cJSON_Number, &out), -1);
}

// The bracketed name is that of the getter, not of the function calling it. The parse functions
// differ here: they log the site passed in by their caller.
TEST(GetJsonContent, LogLinesNameTheGetter) {
    auto root = parse(R"({"n":1})");
    json_content out{};
    std::string log = capture_stdout([&] { zarvo_get_json_content(root.get(), "n", cJSON_String, &out); });
    EXPECT_NE(log.find("sub_json->type 8 [zarvo_get_json_content]["), std::string::npos) << log;
}

// Wraps inner in depth pairs of brackets, so nested(2) gives [[1]] and nested(0) gives just the
// inner text.
std::string nested(int depth, const std::string &inner = "1") {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "[";
    s += inner;
    for (int i = 0; i < depth; ++i) s += "]";
    return s;
}

// A failure logs the text from the failing spot onwards. One level beyond the limit, the innermost
// bracket is refused, so the rest is "[1]" and the log shows "[[1]", the first bracket being the
// log's own. Text after a complete value is accepted, as the "trailing" case shows.
TEST(JsonParse, RefusesMalformedAndDeepTextsWithTheirPosition) {
    struct Case {
        std::string text;
        bool ok;
        std::string at;  // the logged rest of the text
    } const cases[] = {
        {"{\"a\":1}", true, ""},
        {"{\"a\":1} trailing", true, ""},
        {"{\"a\":}", false, "Error before: [}]"},
        {"", false, "Error before: []"},
        {"{\"a\":\"unterminated", false, "Error before: ["},
        {nested(ZARVO_JSON_NESTING_LIMIT), true, ""},
        {nested(ZARVO_JSON_NESTING_LIMIT + 1), false, "Error before: [[1]"},
        {nested(5000), false, "Error before: [[[["},
        // Brackets inside strings do not nest; escaped quotes stay inside.
        {"{\"s\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}", true, ""},
    };
    for (const Case &c : cases) {
        zarvo_json::JsonTree root;
        std::string log =
            capture_stdout([&] { root = zarvo_json::parse(c.text.c_str(), c.text.size() + 1, ZARVO_JSON_SITE); });
        // Only the first 60 characters go into the message, since one case is thousands of
        // brackets long.
        EXPECT_EQ(static_cast<bool>(root), c.ok) << c.text.substr(0, 60);
        if (c.ok) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.at), std::string::npos) << c.text.substr(0, 60) << ": " << log;
        }
    }
}

// ZARVO_JSON_SITE is expanded inside this function, so its name is what the log must show. The 100
// is an upper bound, not the length of the text.
zarvo_json::JsonTree parse_on_behalf_of_this(const char *text) { return zarvo_json::parse(text, 100, ZARVO_JSON_SITE); }

TEST(JsonParse, FailureNamesTheCaller) {
    std::string log = capture_stdout([] { EXPECT_FALSE(parse_on_behalf_of_this("{")); });
    EXPECT_NE(log.find("Error before: [{] [parse_on_behalf_of_this]["), std::string::npos) << log;
}

TEST(JsonParse, NullAndUnterminatedTextsAreRefused) {
    std::string log = capture_stdout([] { EXPECT_FALSE(zarvo_json::parse(nullptr, 100, ZARVO_JSON_SITE)); });
    EXPECT_NE(log.find("Error before: []"), std::string::npos);
    // The leading {} would parse by itself, so the refusal comes from the missing terminator
    // alone. The bound passed to parse therefore has to cover the terminator, which is why the
    // table test above passes size() + 1.
    const char text[] = {'{', '}', 'x', 'x'};  // no terminator within the bound
    log = capture_stdout([&] { EXPECT_FALSE(zarvo_json::parse(text, sizeof(text), ZARVO_JSON_SITE)); });
    EXPECT_NE(log.find("Error before: []"), std::string::npos);
}

// parse_bounded takes the length without a terminator and reports the failing spot as a pointer
// into the caller's text. In {"a":} the closing brace, where a value was due, is at offset 5. With
// one bracket too many, offsets 0 to limit - 1 hold the allowed ones and the refused one is at the
// limit itself.
TEST(JsonParse, BoundedParseReportsWhereItStopped) {
    struct Case {
        std::string text;
        size_t at;  // offset of the failing spot
    } const cases[] = {
        {"{\"a\":}", 5},
        {nested(ZARVO_JSON_NESTING_LIMIT + 1), ZARVO_JSON_NESTING_LIMIT},
        {"", 0},
    };
    for (const Case &c : cases) {
        const char *at = nullptr;
        EXPECT_FALSE(zarvo_json::parse_bounded(c.text.data(), c.text.size(), &at)) << c.text.substr(0, 40);
        EXPECT_EQ(at, c.text.data() + c.at) << c.text.substr(0, 40);
    }
    const char *at = nullptr;
    EXPECT_TRUE(zarvo_json::parse_bounded("[1]", 3, &at));
    // After a success the position is still null, so it points somewhere only when parsing failed.
    EXPECT_EQ(at, nullptr);
}

// The printed text is copied into the returned string before JsonText frees it. A null item or a
// failed print gives "(null)", because a std::string must not be built from a null pointer.
std::string printed(const cJSON *item) {
    zarvo_json::JsonText text(item != nullptr ? cJSON_PrintUnformatted(item) : nullptr);
    return text ? text.get() : "(null)";
}

TEST(JsonBuild, AddersKeepOrderAndDeleteWhatTheyCannotAdd) {
    zarvo_json::JsonTree obj(cJSON_CreateObject());
    zarvo_json::JsonTree arr(cJSON_CreateArray());
    EXPECT_TRUE(zarvo_json::add_string(obj.get(), "s", "x"));
    EXPECT_TRUE(zarvo_json::add_number(obj.get(), "n", 7));
    // Array elements have no name, so the key is null.
    EXPECT_TRUE(zarvo_json::add_number(arr.get(), nullptr, 1));
    EXPECT_TRUE(zarvo_json::add_string(arr.get(), nullptr, "two"));
    // release() gives up the array because add_item takes ownership of it; keeping it in arr as
    // well would free it twice.
    EXPECT_TRUE(zarvo_json::add_item(obj.get(), "a", arr.release()));
    EXPECT_EQ(printed(obj.get()), R"({"s":"x","n":7,"a":[1,"two"]})");
    // A null parent or item adds nothing; the item is freed (the leak check
    // of the sanitizer build would see it otherwise).
    EXPECT_FALSE(zarvo_json::add_item(nullptr, "k", cJSON_CreateObject()));
    EXPECT_FALSE(zarvo_json::add_number(nullptr, "k", 1));
    EXPECT_FALSE(zarvo_json::add_item(obj.get(), "k", nullptr));
    EXPECT_EQ(printed(obj.get()), R"({"s":"x","n":7,"a":[1,"two"]})");
}

// The calls can be chained without checking each one, because a failure is remembered and ok()
// reports it at the end.
TEST(JsonBuild, BuilderStopsAtTheFirstFailure) {
    zarvo_json::Builder ok = zarvo_json::Builder::object();
    ok.string("msgType", "T").number("n", 1).item("o", cJSON_CreateObject());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(printed(ok.get()), R"({"msgType":"T","n":1,"o":{}})");
    // print() returns allocated text that the caller must free, and leaves the tree in the
    // builder, so take() can still hand over the whole object afterwards.
    zarvo_json::JsonText text(ok.print());
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "{\n\t\"msgType\":\t\"T\",\n\t\"n\":\t1,\n\t\"o\":\t{\n\t}\n}");
    zarvo_json::JsonTree taken = ok.take();
    EXPECT_EQ(printed(taken.get()), R"({"msgType":"T","n":1,"o":{}})");

    zarvo_json::Builder failed = zarvo_json::Builder::array();
    // The null item is the failure. The object in the next call is created regardless, and since
    // the test keeps no pointer to it, only the builder can free it.
    failed.number(nullptr, 1).item(nullptr, nullptr).item(nullptr, cJSON_CreateObject()).string(nullptr, "late");
    // created() only tells that the root exists, while ok() also covers every member. The 1 had
    // already been added, yet print() and take() yield nothing, so a partial array never gets out.
    EXPECT_TRUE(failed.created());
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.print(), nullptr);
    EXPECT_FALSE(failed.take());
}

}  // namespace
