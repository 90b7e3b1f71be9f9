// Envelope members, counters and clock of device texts.
#include "zarvo/commands/device_text.h"

#include <ctime>

#include "zarvo/json.h"

// Whole seconds, held in a double because that is how cJSON stores numbers.
double zarvo_cmd_timestamp(void) { return static_cast<double>(std::time(nullptr)); }

// The two counters advance in separate steps, so with several threads a pair need not match: one
// caller may get session 5 and sequence 6 while another gets 6 and 5. Both counters advance even
// when an output pointer is null.
void zarvo_take_device_msg_ids(zarvo_handle *h, int32_t *session, int32_t *sequence) {
    // Relaxed is enough: the values only need to be unique, they order nothing.
    int32_t s = h->msg_session_cnt.fetch_add(1, std::memory_order_relaxed);
    int32_t q = h->msg_sequence_cnt.fetch_add(1, std::memory_order_relaxed);
    if (session != nullptr) *session = s;
    if (sequence != nullptr) *sequence = q;
}

namespace zarvo_cmd {

// Reads the ids without using them up, so several texts may answer the same command.
TextIds command_ids(const zarvo_handle *h) { return {h->cmd.msgSession.load(), h->cmd.msgSequence.load()}; }

TextIds next_ids(zarvo_handle *h) {
    TextIds ids{};
    zarvo_take_device_msg_ids(h, &ids.session, &ids.sequence);
    return ids;
}

bool add_envelope(cJSON *root, const TextMember *layout, size_t count, TextIds ids, cJSON *content) {
    // Owns content from the start, so it is deleted when root is null, when an earlier member
    // fails or when the layout does not name it. release() below gives that ownership up as the
    // item is added.
    zarvo_json::JsonTree owned_content(content);
    bool ok = root != nullptr;
    for (size_t i = 0; ok && i < count; ++i) {
        switch (layout[i]) {
            case TextMember::content:
                ok = zarvo_json::add_item(root, "msgContent", owned_content.release());
                break;
            case TextMember::session:
                ok = zarvo_json::add_number(root, "msgSession", ids.session);
                break;
            case TextMember::sequence:
                ok = zarvo_json::add_number(root, "msgSequence", ids.sequence);
                break;
            case TextMember::timestamp:
                ok = zarvo_json::add_number(root, "msgTimeStamp", zarvo_cmd_timestamp());
                break;
            case TextMember::category:
                ok = zarvo_json::add_string(root, "msgCategory", ZARVO_MSG_CATEGORY);
                break;
        }
    }
    return ok;
}

}  // namespace zarvo_cmd
