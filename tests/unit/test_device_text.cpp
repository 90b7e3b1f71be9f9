// The envelope of device texts: member order per layout, ids and ownership
// of the content.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "zarvo/commands/device_text.h"
#include "zarvo/json.h"

namespace {

using Strings = std::vector<std::string>;

// Collects member names in stored order by walking the child list, so comparing two results also
// catches a changed order. A null object gives an empty list. Use it on objects: array elements
// have no name to build a string from.
Strings keys(const cJSON *obj) {
    Strings out;
    for (const cJSON *c = obj != nullptr ? obj->child : nullptr; c != nullptr; c = c->next) out.push_back(c->string);
    return out;
}

TEST(DeviceText, EachLayoutKeepsItsMemberOrder) {
    // Two different numbers, so a swap of session and sequence shows up in the value checks.
    zarvo_cmd::TextIds ids{11, 22};
    struct Case {
        const char *name;
        const zarvo_cmd::TextMember *layout;
        size_t count;
        Strings keys;
    } const cases[] = {
        {"answer", zarvo_cmd::kAnswerLayout, std::size(zarvo_cmd::kAnswerLayout),
         {"msgContent", "msgSession", "msgSequence", "msgTimeStamp", "msgCategory"}},
        {"query answer", zarvo_cmd::kQueryAnswerLayout, std::size(zarvo_cmd::kQueryAnswerLayout),
         {"msgContent", "msgSequence", "msgSession", "msgTimeStamp", "msgCategory"}},
        {"ipc answer", zarvo_cmd::kIpcAnswerLayout, std::size(zarvo_cmd::kIpcAnswerLayout),
         {"msgCategory", "msgContent", "msgSequence", "msgSession", "msgTimeStamp"}},
        {"notice", zarvo_cmd::kNoticeLayout, std::size(zarvo_cmd::kNoticeLayout),
         {"msgTimeStamp", "msgSession", "msgSequence", "msgCategory"}},
        {"time request", zarvo_cmd::kTimeRequestLayout, std::size(zarvo_cmd::kTimeRequestLayout),
         {"msgSession", "msgSequence", "msgCategory"}},
    };
    for (const Case &c : cases) {
        zarvo_json::JsonTree root(cJSON_CreateObject());
        // Handed to each layout, also to the notice and the time request, which have no
        // msgContent. It is not deleted here because add_envelope takes it over.
        cJSON *content = cJSON_CreateObject();
        cJSON_AddNumberToObject(content, "result", 0);
        // Fatal on failure, since the lookups below dereference their results without a check.
        ASSERT_TRUE(zarvo_cmd::add_envelope(root.get(), c.layout, c.count, ids, content)) << c.name;
        EXPECT_EQ(keys(root.get()), c.keys) << c.name;
        EXPECT_EQ(cJSON_GetObjectItem(root.get(), "msgSession")->valuedouble, 11) << c.name;
        EXPECT_EQ(cJSON_GetObjectItem(root.get(), "msgSequence")->valuedouble, 22) << c.name;
        EXPECT_STREQ(cJSON_GetObjectItem(root.get(), "msgCategory")->valuestring, "camera") << c.name;
    }
}

TEST(DeviceText, ContentIsTakenOverOnEveryPath) {
    // The sanitizer build's leak check sees a content that is not freed.
    EXPECT_FALSE(zarvo_cmd::add_envelope(nullptr, zarvo_cmd::kAnswerLayout, {1, 2}, cJSON_CreateObject()));
    zarvo_json::JsonTree root(cJSON_CreateObject());
    // The notice layout has no place for the content, yet the call succeeds and still disposes of
    // it.
    EXPECT_TRUE(zarvo_cmd::add_envelope(root.get(), zarvo_cmd::kNoticeLayout, {1, 2}, cJSON_CreateObject()));
    EXPECT_EQ(cJSON_GetObjectItem(root.get(), "msgContent"), nullptr);
    // A layout naming the content without one fails.
    zarvo_json::JsonTree other(cJSON_CreateObject());
    EXPECT_FALSE(zarvo_cmd::add_envelope(other.get(), zarvo_cmd::kAnswerLayout, {1, 2}));
}

TEST(DeviceText, IdsComeFromTheCommandOrTheCounters) {
    // This handle is shared by the process, so the counters may already have moved. The checks on
    // next_ids therefore compare two successive results, for example 8 after 7, and expect no
    // fixed start.
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    h->cmd.msgSession = 5;
    h->cmd.msgSequence = 6;
    zarvo_cmd::TextIds answer = zarvo_cmd::command_ids(h);
    EXPECT_EQ(answer.session, 5);
    EXPECT_EQ(answer.sequence, 6);
    zarvo_cmd::TextIds first = zarvo_cmd::next_ids(h);
    zarvo_cmd::TextIds second = zarvo_cmd::next_ids(h);
    EXPECT_EQ(second.session, first.session + 1);
    EXPECT_EQ(second.sequence, first.sequence + 1);
}

}  // namespace
