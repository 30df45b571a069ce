#ifndef KOVA_FRIEND_LIST_H
#define KOVA_FRIEND_LIST_H

// The friend-list shape that both providers fill, and the way both read a
// list's answer.

#include "kova_credrequest.h"

#include <json/value.h>

#include <string>

namespace kova {

// Performs `request` (its URL and headers set) and reads the answer. True
// with `answer` a JSON object holding `listKey`. Otherwise `result` holds what
// the caller gets: "error" set to the component's number when the request
// failed, or to 7000 when the answer is not a JSON object; or the whole
// result replaced by the answer when it holds "error" or lacks the list.
bool fetchFriendAnswer(KOVA::CredRequest& request, const char* listKey, Json::Value& result,
                       Json::Value& answer);

struct FriendFields {
    std::string id, name, picture;
};

// One entry per element of `list` when it is an array, none otherwise; each
// has exactly "id", "name", "picture" and "selected" (false), read from the
// element by `read`, which must cope with elements that are not objects.
template <typename Read>
Json::Value friendEntries(const Json::Value& list, Read read) {
    Json::Value entries(Json::arrayValue);
    if (!list.isArray()) return entries;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        FriendFields fields = read(list[i]);
        Json::Value entry(Json::objectValue);
        entry["id"] = std::move(fields.id);
        entry["name"] = std::move(fields.name);
        entry["picture"] = std::move(fields.picture);
        entry["selected"] = false;
        entries.append(std::move(entry));
    }
    return entries;
}

} // namespace kova

#endif
