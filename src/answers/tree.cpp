// The tree path of every list and profile reader (answer_paths.h), and the
// person id helpers both paths share.

#include "answers/tree.h"

#include "json_util.h"

#include <cstring>
#include <utility>

namespace kova {
namespace {

// A profile answer: an object, or JSON null (which holds nothing); anything
// else holds no profile and fails like a body that does not parse.
bool parseProfile(const std::string& body, Json::Value& answer) {
    return parseJson(body, answer) && (answer.isObject() || answer.isNull());
}

// The common start of every list answer: an object, and neither the
// provider's error nor (when `listKey` is given) an answer without the list.
bool parseList(const std::string& body, const char* listKey, ListRead& read, Json::Value& answer) {
    if (!parseJson(body, answer) || !answer.isObject()) {
        read.kind = ListRead::NotJson;
        return false;
    }
    if (answer.isMember("error") || (listKey != nullptr && !answer.isMember(listKey))) {
        read.kind = ListRead::ProviderAnswer;
        // Taken, not copied: the answer may be large.
        read.answer.swap(answer);
        return false;
    }
    read.kind = ListRead::Page;
    return true;
}

// A list of more entries than a page may have fails as a whole, before any
// entry is built.
bool overCap(const Json::Value& list, ListRead& read) {
    if (!list.isArray() || list.size() <= kMaxFriendEntries) return false;
    read.kind = ListRead::NotJson;
    return true;
}

// `value`[key] in a tree the caller owns; null when `value` is null or not
// an object holding `key`.
Json::Value* ownMember(Json::Value* value, const char* key) {
    if (value == nullptr || !value->isObject()) return nullptr;
    // The tree is the caller's own, so its member may be changed.
    return const_cast<Json::Value*>(value->find(key, key + std::strlen(key)));
}

// takeText of `key` in `value`; "" when `value` is null.
Json::Value takeTextOf(Json::Value* value, const char* key) {
    return value != nullptr ? takeText(*value, key) : Json::Value("");
}

// The entry of a People API list ("names", "photos") that the person marked
// primary, else the first; null when there is none.
const Json::Value& primaryEntry(const Json::Value& person, const char* key) {
    const Json::Value& list = member(person, key);
    static const Json::Value null;
    if (!list.isArray() || list.empty()) return null;
    for (const Json::Value& entry : list) {
        const Json::Value& primary = member(member(entry, "metadata"), "primary");
        if (primary.isBool() && primary.asBool()) return entry;
    }
    return list[0];
}

// `key` of the entry primaryEntry chooses, taken out of the person's tree.
// takeText changes nothing but an object's member, so the shared null that
// primaryEntry gives when there is no entry stays as it is.
Json::Value takePrimaryText(Json::Value& person, const char* list, const char* key) {
    return takeText(const_cast<Json::Value&>(primaryEntry(person, list)), key);
}

// "resourceName" without its prefix, as a string value copied once.
Json::Value personIdText(const Json::Value& person) {
    const Json::Value& name = member(person, "resourceName");
    const char* begin = nullptr;
    const char* end = nullptr;
    if (name.isString() && name.getString(&begin, &end)) {
        begin += personIdPrefix(begin, static_cast<std::size_t>(end - begin));
        return Json::Value(begin, end);
    }
    return Json::Value(personId(asStringOrEmpty(name)));
}

FriendFields peoplePerson(Json::Value& person) {
    return FriendFields{personIdText(person), takePrimaryText(person, "names", "displayName"),
                        takePrimaryText(person, "photos", "url")};
}

} // namespace

std::size_t personIdPrefix(const char* resourceName, std::size_t size) {
    static constexpr char kPrefix[] = "people/";
    constexpr std::size_t n = sizeof kPrefix - 1;
    return size >= n && std::memcmp(resourceName, kPrefix, n) == 0 ? n : 0;
}

std::string personId(std::string resourceName) {
    resourceName.erase(0, personIdPrefix(resourceName.data(), resourceName.size()));
    return resourceName;
}

namespace tree {

ProfileRead graphProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    read.ok = true;
    read.id = memberString(answer, "id");
    read.name = memberString(answer, "name");
    return read;
}

ProfileRead googlePlusProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    read.ok = true;
    read.id = memberString(answer, "id");
    read.name = memberString(answer, "displayName");
    read.picture = memberString(member(answer, "image"), "url");
    return read;
}

ProfileRead peopleApiProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    read.ok = true;
    read.id = personId(memberString(answer, "resourceName"));
    read.name = memberString(primaryEntry(answer, "names"), "displayName");
    read.picture = memberString(primaryEntry(answer, "photos"), "url");
    return read;
}

ListRead fqlFriends(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "data", read, answer) || overCap(answer["data"], read)) return read;
    read.page.entries = friendEntries(answer["data"], [](Json::Value& person) {
        return FriendFields{takeText(person, "uid"), takeText(person, "name"),
                            takeText(person, "pic")};
    });
    read.page.total = Json::UInt(read.page.entries.size());
    return read;
}

ListRead graphFriends(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "data", read, answer) || overCap(answer["data"], read)) return read;
    read.page.entries = friendEntries(answer["data"], [](Json::Value& person) {
        return FriendFields{takeText(person, "id"), takeText(person, "name"),
                            takeTextOf(ownMember(ownMember(&person, "picture"), "data"), "url")};
    });
    const Json::Value& paging = member(answer, "paging");
    read.page.paged = true;
    // Graph gives "next" only when there is a page after this one.
    if (!memberString(paging, "next").empty()) {
        read.page.nextToken = memberString(member(paging, "cursors"), "after");
    }
    Json::Value summary = takeMember(answer, "summary");
    Json::Value total = takeMember(summary, "total_count");
    read.page.total =
        total.isNull() ? Json::Value(Json::UInt(read.page.entries.size())) : std::move(total);
    return read;
}

ListRead googlePlusPeople(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "items", read, answer) || overCap(answer["items"], read)) return read;
    read.page.entries = friendEntries(answer["items"], [](Json::Value& person) {
        return FriendFields{takeText(person, "id"), takeText(person, "displayName"),
                            takeTextOf(ownMember(&person, "image"), "url")};
    });
    read.page.paged = true;
    read.page.nextToken = memberString(answer, "nextPageToken");
    read.page.total = takeMember(answer, "totalItems");
    return read;
}

ListRead peopleConnections(const std::string& body) {
    ListRead read;
    Json::Value answer;
    // A person without connections gets an answer without "connections".
    if (!parseList(body, nullptr, read, answer) || overCap(member(answer, "connections"), read))
        return read;
    Json::Value* connections = ownMember(&answer, "connections");
    if (connections != nullptr) read.page.entries = friendEntries(*connections, peoplePerson);
    read.page.paged = true;
    read.page.nextToken = memberString(answer, "nextPageToken");
    Json::Value items = takeMember(answer, "totalItems");
    read.page.total = items.isNull() ? takeMember(answer, "totalPeople") : std::move(items);
    return read;
}

} // namespace tree

} // namespace kova
