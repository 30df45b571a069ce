#include "answers.h"

#include "json_util.h"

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
        read.answer = answer;
        return false;
    }
    read.kind = ListRead::Page;
    return true;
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

FriendFields peoplePerson(const Json::Value& person) {
    return FriendFields{personId(memberString(person, "resourceName")),
                        memberString(primaryEntry(person, "names"), "displayName"),
                        memberString(primaryEntry(person, "photos"), "url")};
}

} // namespace

std::string personId(const std::string& resourceName) {
    static const std::string prefix = "people/";
    if (resourceName.compare(0, prefix.size(), prefix) == 0)
        return resourceName.substr(prefix.size());
    return resourceName;
}

ProfileRead readGraphProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    read.ok = true;
    read.id = memberString(answer, "id");
    read.name = memberString(answer, "name");
    return read;
}

ProfileRead readGooglePlusProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    read.ok = true;
    read.id = memberString(answer, "id");
    read.name = memberString(answer, "displayName");
    read.picture = memberString(member(answer, "image"), "url");
    return read;
}

ProfileRead readPeopleApiProfile(const std::string& body) {
    ProfileRead read;
    Json::Value answer;
    if (!parseProfile(body, answer)) return read;
    const FriendFields person = peoplePerson(answer);
    read.ok = true;
    read.id = person.id;
    read.name = person.name;
    read.picture = person.picture;
    return read;
}

ListRead readFqlFriends(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "data", read, answer)) return read;
    read.page.entries = friendEntries(answer["data"], [](const Json::Value& person) {
        return FriendFields{memberString(person, "uid"), memberString(person, "name"),
                            memberString(person, "pic")};
    });
    read.page.total = Json::UInt(read.page.entries.size());
    return read;
}

ListRead readGraphFriends(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "data", read, answer)) return read;
    read.page.entries = friendEntries(answer["data"], [](const Json::Value& person) {
        return FriendFields{memberString(person, "id"), memberString(person, "name"),
                            memberString(member(member(person, "picture"), "data"), "url")};
    });
    const Json::Value& paging = member(answer, "paging");
    read.page.paged = true;
    // Graph gives "next" only when there is a page after this one.
    if (!memberString(paging, "next").empty()) {
        read.page.nextToken = memberString(member(paging, "cursors"), "after");
    }
    const Json::Value& total = member(member(answer, "summary"), "total_count");
    read.page.total = total.isNull() ? Json::Value(Json::UInt(read.page.entries.size())) : total;
    return read;
}

ListRead readGooglePlusPeople(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "items", read, answer)) return read;
    read.page.entries = friendEntries(answer["items"], [](const Json::Value& person) {
        return FriendFields{memberString(person, "id"), memberString(person, "displayName"),
                            memberString(member(person, "image"), "url")};
    });
    read.page.paged = true;
    read.page.nextToken = memberString(answer, "nextPageToken");
    read.page.total = member(answer, "totalItems");
    return read;
}

ListRead readPeopleConnections(const std::string& body) {
    ListRead read;
    Json::Value answer;
    // A person without connections gets an answer without "connections".
    if (!parseList(body, nullptr, read, answer)) return read;
    read.page.entries = friendEntries(member(answer, "connections"), peoplePerson);
    read.page.paged = true;
    read.page.nextToken = memberString(answer, "nextPageToken");
    const Json::Value& items = member(answer, "totalItems");
    read.page.total = items.isNull() ? member(answer, "totalPeople") : items;
    return read;
}

TokenAnswer readTokenAnswer(const std::string& body) {
    TokenAnswer read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.hasError = answer.isMember("error");
    read.error = memberString(answer, "error");
    read.accessToken = memberString(answer, "access_token");
    return read;
}

} // namespace kova
