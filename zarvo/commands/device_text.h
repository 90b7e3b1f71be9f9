// The envelope of every JSON text the device sends: "msgSession",
// "msgSequence", "msgTimeStamp" (device clock) and "msgCategory", with the
// text's "msgContent" where its kind puts it. Each kind of text has its own
// member order, which the platform's parsers have always seen; the layouts
// below keep them.
#ifndef ZARVO_COMMANDS_DEVICE_TEXT_H
#define ZARVO_COMMANDS_DEVICE_TEXT_H

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "zarvo/handle.h"

// "msgCategory" of every text the device sends.
#define ZARVO_MSG_CATEGORY "camera"

// The device clock in seconds since 1970, as "msgTimeStamp" of device texts.
double zarvo_cmd_timestamp(void);

// Takes the current value of each device counter and advances both by one.
// Safe from any thread; each value is handed out once.
void zarvo_take_device_msg_ids(zarvo_handle *h, int32_t *session, int32_t *sequence);

namespace zarvo_cmd {

enum class TextMember : uint8_t { content, session, sequence, timestamp, category };

// "msgSession" and "msgSequence" of one text.
struct TextIds {
    int32_t session;
    int32_t sequence;
};

// The ids of the command in h->cmd, for its answer.
TextIds command_ids(const zarvo_handle *h);
// Fresh ids from the device counters, for a text the device sends unasked.
TextIds next_ids(zarvo_handle *h);

// The generic answer to a command.
constexpr TextMember kAnswerLayout[] = {TextMember::content, TextMember::session, TextMember::sequence,
                                        TextMember::timestamp, TextMember::category};
// DevAppCmd answers to queries.
constexpr TextMember kQueryAnswerLayout[] = {TextMember::content, TextMember::sequence, TextMember::session,
                                             TextMember::timestamp, TextMember::category};
// DevIpCamCmd answers to queries.
constexpr TextMember kIpcAnswerLayout[] = {TextMember::category, TextMember::content, TextMember::sequence,
                                           TextMember::session, TextMember::timestamp};
// Log upload and location notices; members of their own follow.
constexpr TextMember kNoticeLayout[] = {TextMember::timestamp, TextMember::session, TextMember::sequence,
                                        TextMember::category};
// The platform-time request carries no time stamp.
constexpr TextMember kTimeRequestLayout[] = {TextMember::session, TextMember::sequence, TextMember::category};

// Adds the members of layout to root in its order. content, taken over, is
// added as "msgContent" where the layout names it (and deleted when it does
// not). false, with nothing more added, when root is null or a member could
// not be created or added.
bool add_envelope(cJSON *root, const TextMember *layout, size_t count, TextIds ids, cJSON *content);

template <size_t N>
bool add_envelope(cJSON *root, const TextMember (&layout)[N], TextIds ids, cJSON *content = nullptr) {
    return add_envelope(root, layout, N, ids, content);
}

}  // namespace zarvo_cmd

#endif
