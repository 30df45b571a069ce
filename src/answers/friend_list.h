#ifndef KOVA_FRIEND_LIST_H
#define KOVA_FRIEND_LIST_H

// The friend-list shape that both providers fill on both roads; the one
// failure mapping they share is friendListOutcome (decisions.h).

#include <json/value.h>

#include <string>
#include <utility>

namespace kova {

// A list answer with more entries than this is a failure as a whole (7000).
// The readers stop building entries past it, so that an answer of millions
// of `{}` cannot take the host's memory.
constexpr Json::ArrayIndex kMaxFriendEntries = 5000;

// One entry's texts as string values, each copied once from the answer.
struct FriendFields {
    Json::Value id, name, picture;
};

// One page of a list as a road's reader found it.
struct FriendPage {
    Json::Value entries{Json::arrayValue};
    Json::Value total;     // copied into "total" as it is
    bool paged = false;    // the result carries "next_token"
    std::string nextToken; // "" on the last page
};

// What a reader made of a list answer.
struct ListRead {
    enum Kind {
        Page,           // `page` holds the list
        NotJson,        // the body does not parse, is not an object, holds more than
                        // kMaxFriendEntries entries or is beyond parseJson's bound
        ProviderAnswer, // the provider's own error, or no list: `answer` goes to the caller
    } kind = NotJson;
    FriendPage page;
    Json::Value answer;
};

using ListReader = ListRead (*)(const std::string& body);

// One entry per element of `list` when it is an array, none otherwise; each
// has exactly "id", "name", "picture" and "selected" (false), read from the
// element by `read`, which must cope with elements that are not objects and
// may take its texts out of the element: the tree is the reader's own.
template <typename Read>
Json::Value friendEntries(Json::Value& list, Read read) {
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
