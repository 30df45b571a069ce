#include "answers.h"

#include "answer_paths.h"
#include "json_scan.h"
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

FriendFields peoplePerson(const Json::Value& person) {
    return FriendFields{personIdText(person),
                        memberText(primaryEntry(person, "names"), "displayName"),
                        memberText(primaryEntry(person, "photos"), "url")};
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
    read.page.entries = friendEntries(answer["data"], [](const Json::Value& person) {
        return FriendFields{memberText(person, "uid"), memberText(person, "name"),
                            memberText(person, "pic")};
    });
    read.page.total = Json::UInt(read.page.entries.size());
    return read;
}

ListRead graphFriends(const std::string& body) {
    ListRead read;
    Json::Value answer;
    if (!parseList(body, "data", read, answer) || overCap(answer["data"], read)) return read;
    read.page.entries = friendEntries(answer["data"], [](const Json::Value& person) {
        return FriendFields{memberText(person, "id"), memberText(person, "name"),
                            memberText(member(member(person, "picture"), "data"), "url")};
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
    read.page.entries = friendEntries(answer["items"], [](const Json::Value& person) {
        return FriendFields{memberText(person, "id"), memberText(person, "displayName"),
                            memberText(member(person, "image"), "url")};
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
    read.page.entries = friendEntries(member(answer, "connections"), peoplePerson);
    read.page.paged = true;
    read.page.nextToken = memberString(answer, "nextPageToken");
    Json::Value items = takeMember(answer, "totalItems");
    read.page.total = items.isNull() ? takeMember(answer, "totalPeople") : std::move(items);
    return read;
}

} // namespace tree

// ---------------------------------------------------------------- scans
//
// Each scan below reads the values its tree reader takes, with the same
// rules: a member read as text is "" when missing, null, an array or an
// object; a list that is not an array has no entries; an element that is
// not an object gives an entry of empty texts. What only the tree can give
// (the copy of an answer with "error" or without its list, a "total" that is
// an array or an object) declines.

namespace scan {
namespace {

using ::kova::scan::kAbort;
using ::kova::scan::kSkip;

template <std::size_t N>
bool is(const char* key, std::size_t n, const char (&name)[N]) {
    return n == N - 1 && std::memcmp(key, name, N - 1) == 0;
}

Json::Value text(const char* s, std::size_t n) {
    return Json::Value(s, s + n);
}

// A scalar read as text, as memberString reads it.
Json::Value text(const Json::Value& v) {
    return Json::Value(asStringOrEmpty(v));
}

// One person's texts as they were met; null stands for "".
struct Person {
    Json::Value id, name, picture;
};

// Every entry starts as a copy of one made here: copying a jsoncpp object
// clones its members without comparing or copying keys, where setting them
// one by one costs a search and two copies of each key's text. Its keys are
// StaticStrings, which jsoncpp keeps by pointer, also in the caller's copies;
// their texts live on the heap and are never freed, so they outlive every
// result a caller keeps, even past an unload of this library.
const char* keptText(const char* name) {
    const std::size_t size = std::strlen(name) + 1;
    char* text = new char[size];
    std::memcpy(text, name, size);
    return text;
}

const Json::Value& entryPrototype() {
    // Held here, so the texts stay reachable for leak checkers too.
    static const char* const texts[] = {keptText("id"), keptText("name"), keptText("picture"),
                                        keptText("selected")};
    static const Json::Value prototype = [] {
        Json::Value entry(Json::objectValue);
        for (int i = 0; i < 3; ++i)
            entry[Json::StaticString(texts[i])] = Json::Value(Json::stringValue);
        entry[Json::StaticString(texts[3])] = false;
        return entry;
    }();
    return prototype;
}

// The entries of the list, built as the answer is read, up to
// kMaxFriendEntries: past it, the list fails as a whole and no more are
// built.
struct Entries {
    Json::Value list{Json::arrayValue};
    bool tooMany = false;

    // Whether the list's next element makes an entry.
    bool room() {
        if (list.size() < kMaxFriendEntries) return true;
        tooMany = true;
        return false;
    }

    void add(Person& p) {
        Json::Value entry(entryPrototype());
        // Members in key order: id, name, picture, selected.
        auto member = entry.begin();
        for (Json::Value* text : {&p.id, &p.name, &p.picture}) {
            if (text->isString()) (*member).swapPayload(*text);
            ++member;
        }
        list.append(std::move(entry));
    }
    void addEmpty() {
        Person none;
        add(none);
    }
};

// The string and scalar events of a schema: a value the schema reads as text
// goes to the slot it names for the node (textSlot), every other value to its
// other(), which decides what the value means there.
template <typename Schema>
class TextDispatch {
public:
    bool string(int node, const char* s, std::size_t n) {
        Schema& schema = static_cast<Schema&>(*this);
        if (Json::Value* slot = schema.textSlot(node)) {
            *slot = text(s, n);
            return true;
        }
        return schema.other(node, text(s, n));
    }

    bool scalar(int node, Json::Value&& v) {
        Schema& schema = static_cast<Schema&>(*this);
        if (Json::Value* slot = schema.textSlot(node)) {
            *slot = text(v);
            return true;
        }
        return schema.other(node, std::move(v));
    }
};

// ------------------------------------------------ list and profile shapes
//
// One schema serves a list (the persons are the elements of `list` in the
// root object) and a profile (the person is the root object). Which member
// holds what is the shape's: the classic shapes (FQL, Graph, Google+) name
// up to three texts of a person and one nested object on the way to the
// picture; the People API shape has its own schema below.

struct Shape {
    const char* list; // the root's member holding the persons; null: the root is one
    const char* id;   // the person's members read as texts
    const char* name;
    const char* picture;      // directly in the person, or in `pictureIn`
    const char* pictureIn[2]; // the objects on the way to `picture`, outermost first
    bool graphPaging;         // "paging" and "summary" of Graph
    bool plusPaging;          // "nextPageToken" and "totalItems" of Google+
};

enum Node {
    Root,
    List,
    Item, // one person of the list
    Id,
    Name,
    Picture,
    PictureOuter,
    PictureInner,
    Paging,
    PagingNext,
    Cursors,
    CursorsAfter,
    Summary,
    TotalCount,
    NextPageToken,
    TotalItems,
};

class ShapeScan : public TextDispatch<ShapeScan> {
public:
    explicit ShapeScan(const Shape& shape) : _shape(shape) {}

    int root() { return Root; }

    int key(int object, const char* k, std::size_t n, unsigned& bit) {
        const bool personRoot = _shape.list == nullptr;
        switch (object) {
        case Root:
            if (!personRoot) {
                if (is(k, n, "error")) return kAbort; // the answer goes to the caller
                if (n == std::strlen(_shape.list) && std::memcmp(k, _shape.list, n) == 0) {
                    bit = 1u << 0;
                    _hasList = true;
                    return List;
                }
                if (_shape.graphPaging) {
                    if (is(k, n, "paging")) return (bit = 1u << 1), Paging;
                    if (is(k, n, "summary")) return (bit = 1u << 2), Summary;
                }
                if (_shape.plusPaging) {
                    if (is(k, n, "nextPageToken")) return (bit = 1u << 3), NextPageToken;
                    if (is(k, n, "totalItems")) return (bit = 1u << 4), TotalItems;
                }
                return kSkip;
            }
            return personKey(k, n, bit);
        case Item:
            return personKey(k, n, bit);
        case PictureOuter:
            if (_shape.pictureIn[1] != nullptr) {
                if (equal(k, n, _shape.pictureIn[1])) return (bit = 1), PictureInner;
                return kSkip;
            }
            return equal(k, n, _shape.picture) ? ((bit = 1), Picture) : kSkip;
        case PictureInner:
            return equal(k, n, _shape.picture) ? ((bit = 1), Picture) : kSkip;
        case Paging:
            if (is(k, n, "next")) return (bit = 1), PagingNext;
            if (is(k, n, "cursors")) return (bit = 2), Cursors;
            return kSkip;
        case Cursors:
            return is(k, n, "after") ? ((bit = 1), CursorsAfter) : kSkip;
        case Summary:
            return is(k, n, "total_count") ? ((bit = 1), TotalCount) : kSkip;
        default:
            return kSkip;
        }
    }

    int element(int array) { return array == List && _entries.room() ? Item : kSkip; }

    int startObject(int node) {
        switch (node) {
        case Root:
        case Item:
            _person = Person();
            return node;
        case PictureOuter:
        case PictureInner:
        case Paging:
        case Cursors:
        case Summary:
            return node;
        case TotalCount:
        case TotalItems:
            return kAbort; // copied whole by the tree
        default:
            return kSkip; // a text that is an object reads as ""
        }
    }

    int startArray(int node) {
        switch (node) {
        case Root:
            return kAbort; // not an object: the tree decides
        case List:
            return List;
        case Item:
            _entries.addEmpty();
            return kSkip;
        case TotalCount:
        case TotalItems:
            return kAbort;
        default:
            return kSkip;
        }
    }

    bool endObject(int node) {
        if (node == Item) _entries.add(_person);
        return true;
    }
    bool endArray(int) { return true; }

    bool finishList(ListRead& read) {
        if (!_hasList) return false; // the answer goes to the caller
        if (_entries.tooMany) {
            read.kind = ListRead::NotJson;
            return true;
        }
        read.kind = ListRead::Page;
        read.page.entries = std::move(_entries.list);
        if (_shape.graphPaging) {
            read.page.paged = true;
            // Graph gives "next" only when there is a page after this one.
            if (!asStringOrEmpty(_next).empty()) read.page.nextToken = asStringOrEmpty(_after);
            read.page.total = _total.isNull() ? Json::Value(Json::UInt(read.page.entries.size()))
                                              : std::move(_total);
        } else if (_shape.plusPaging) {
            read.page.paged = true;
            read.page.nextToken = asStringOrEmpty(_next);
            read.page.total = std::move(_total);
        } else {
            read.page.total = Json::UInt(read.page.entries.size());
        }
        return true;
    }

    void finishProfile(ProfileRead& read) {
        read.ok = true;
        read.id = asStringOrEmpty(_person.id);
        read.name = asStringOrEmpty(_person.name);
        read.picture = asStringOrEmpty(_person.picture);
    }

private:
    friend class TextDispatch<ShapeScan>;

    static bool equal(const char* k, std::size_t n, const char* name) {
        return name != nullptr && n == std::strlen(name) && std::memcmp(k, name, n) == 0;
    }

    int personKey(const char* k, std::size_t n, unsigned& bit) {
        if (equal(k, n, _shape.id)) return (bit = 1u << 8), Id;
        if (equal(k, n, _shape.name)) return (bit = 1u << 9), Name;
        if (_shape.pictureIn[0] != nullptr) {
            if (equal(k, n, _shape.pictureIn[0])) return (bit = 1u << 10), PictureOuter;
        } else if (equal(k, n, _shape.picture)) {
            return (bit = 1u << 10), Picture;
        }
        return kSkip;
    }

    Json::Value* textSlot(int node) {
        switch (node) {
        case Id:
            return &_person.id;
        case Name:
            return &_person.name;
        case Picture:
            return &_person.picture;
        case PagingNext:
        case NextPageToken:
            return &_next;
        case CursorsAfter:
            return &_after;
        default:
            return nullptr;
        }
    }

    // A scalar where no text is read.
    bool other(int node, Json::Value&& v) {
        switch (node) {
        case Root:
            return false; // not an object: the tree decides
        case Item:
            _entries.addEmpty();
            return true;
        case TotalCount:
        case TotalItems:
            _total = std::move(v);
            return true;
        default:
            return true;
        }
    }

    const Shape& _shape;
    bool _hasList = false;
    Person _person;
    Entries _entries;
    Json::Value _next, _after, _total;
};

const Shape kFql = {"data", "uid", "name", "pic", {nullptr, nullptr}, false, false};
const Shape kGraphFriends = {"data", "id", "name", "url", {"picture", "data"}, true, false};
const Shape kPlusPeople = {"items", "id", "displayName", "url", {"image", nullptr}, false, true};
const Shape kGraphMe = {nullptr, "id", "name", nullptr, {nullptr, nullptr}, false, false};
const Shape kPlusMe = {nullptr, "id", "displayName", "url", {"image", nullptr}, false, false};

bool scanList(const Shape& shape, const std::string& body, ListRead& out) {
    ShapeScan s(shape);
    if (!run(body, s)) return false;
    ListRead read;
    if (!s.finishList(read)) return false;
    out = std::move(read);
    return true;
}

bool scanProfile(const Shape& shape, const std::string& body, ProfileRead& out) {
    ShapeScan s(shape);
    if (!run(body, s)) return false;
    s.finishProfile(out);
    return true;
}

// ------------------------------------------------ the People API's person
//
// "names" and "photos" are lists whose entry marked primary (metadata.primary
// true) counts, else the first; "id" is "resourceName" without "people/".

enum PeopleNode {
    PRoot,
    PList,
    PPerson,
    PResourceName,
    PNames,
    PPhotos,
    PEntry, // an entry of names or photos
    PEntryText,
    PMetadata,
    PPrimary,
    PNextPageToken,
    PTotalItems,
    PTotalPeople,
};

// The choice among the entries of one list.
struct Primary {
    bool found = false;
    int seen = 0;
    Json::Value first, chosen, current;
    bool currentPrimary = false;

    void begin() {
        current = Json::Value();
        currentPrimary = false;
    }
    void end() {
        if (!found && currentPrimary) {
            chosen.swap(current);
            found = true;
        } else if (seen == 0) {
            first.swap(current);
        }
        ++seen;
    }
    Json::Value& result() { return found ? chosen : first; }
};

class PeopleScan : public TextDispatch<PeopleScan> {
public:
    explicit PeopleScan(bool list) : _listAnswer(list) {}

    int root() { return PRoot; }

    int key(int object, const char* k, std::size_t n, unsigned& bit) {
        switch (object) {
        case PRoot:
            if (!_listAnswer) return personKey(k, n, bit);
            if (is(k, n, "error")) return kAbort;
            if (is(k, n, "connections")) return (bit = 1u << 0), PList;
            if (is(k, n, "nextPageToken")) return (bit = 1u << 1), PNextPageToken;
            if (is(k, n, "totalItems")) return (bit = 1u << 2), PTotalItems;
            if (is(k, n, "totalPeople")) return (bit = 1u << 3), PTotalPeople;
            return kSkip;
        case PPerson:
            return personKey(k, n, bit);
        case PEntry:
            if (_inNames ? is(k, n, "displayName") : is(k, n, "url")) return (bit = 1), PEntryText;
            if (is(k, n, "metadata")) return (bit = 2), PMetadata;
            return kSkip;
        case PMetadata:
            return is(k, n, "primary") ? ((bit = 1), PPrimary) : kSkip;
        default:
            return kSkip;
        }
    }

    int element(int array) {
        if (array == PList) return _entries.room() ? PPerson : kSkip;
        if (array == PNames || array == PPhotos) return PEntry;
        return kSkip;
    }

    int startObject(int node) {
        switch (node) {
        case PRoot:
        case PPerson:
            beginPerson();
            return node;
        case PEntry:
            list().begin();
            return PEntry;
        case PMetadata:
            return PMetadata;
        case PTotalItems:
        case PTotalPeople:
            return kAbort;
        default:
            return kSkip;
        }
    }

    int startArray(int node) {
        switch (node) {
        case PRoot:
        case PTotalItems:
        case PTotalPeople:
            return kAbort;
        case PList:
            return PList;
        case PPerson:
            addEmpty();
            return kSkip;
        case PNames:
        case PPhotos:
            _inNames = node == PNames;
            return node;
        case PEntry:
            list().begin();
            list().end();
            return kSkip;
        default:
            return kSkip;
        }
    }

    bool endObject(int node) {
        if (node == PEntry) list().end();
        if (node == PPerson) addPerson();
        return true;
    }
    bool endArray(int) { return true; }

    // The id is the resource name without its prefix, cut before the text
    // is copied. A scalar's text never holds the prefix.
    bool string(int node, const char* s, std::size_t n) {
        if (node != PResourceName) return TextDispatch::string(node, s, n);
        const std::size_t cut = personIdPrefix(s, n);
        _id = text(s + cut, n - cut);
        return true;
    }

    bool finishList(ListRead& read) {
        if (_entries.tooMany) {
            read.kind = ListRead::NotJson;
            return true;
        }
        read.kind = ListRead::Page;
        read.page.entries = std::move(_entries.list);
        read.page.paged = true;
        read.page.nextToken = asStringOrEmpty(_next);
        read.page.total = _totalItems.isNull() ? std::move(_totalPeople) : std::move(_totalItems);
        return true;
    }

    void finishProfile(ProfileRead& read) {
        read.ok = true;
        read.id = asStringOrEmpty(_id);
        read.name = asStringOrEmpty(_names.result());
        read.picture = asStringOrEmpty(_photos.result());
    }

private:
    friend class TextDispatch<PeopleScan>;

    int personKey(const char* k, std::size_t n, unsigned& bit) {
        if (is(k, n, "resourceName")) return (bit = 1u << 8), PResourceName;
        if (is(k, n, "names")) return (bit = 1u << 9), PNames;
        if (is(k, n, "photos")) return (bit = 1u << 10), PPhotos;
        return kSkip;
    }

    Primary& list() { return _inNames ? _names : _photos; }

    Json::Value* textSlot(int node) {
        if (node == PResourceName) return &_id;
        if (node == PEntryText) return &list().current;
        return nullptr;
    }

    void beginPerson() {
        _id = Json::Value();
        _names = Primary();
        _photos = Primary();
    }

    void addPerson() {
        Person p;
        p.id.swap(_id);
        p.name.swap(_names.result());
        p.picture.swap(_photos.result());
        _entries.add(p);
    }

    void addEmpty() { _entries.addEmpty(); }

    bool other(int node, Json::Value&& v) {
        switch (node) {
        case PRoot:
            return false;
        case PPerson:
            addEmpty();
            return true;
        case PEntry:
            list().begin();
            list().end();
            return true;
        case PPrimary:
            list().currentPrimary = v.isBool() && v.asBool();
            return true;
        case PNextPageToken:
            _next = std::move(v);
            return true;
        case PTotalItems:
            _totalItems = std::move(v);
            return true;
        case PTotalPeople:
            _totalPeople = std::move(v);
            return true;
        default:
            return true;
        }
    }

    bool _listAnswer;
    bool _inNames = false;
    Json::Value _id; // "resourceName" without its prefix
    Primary _names, _photos;
    Entries _entries;
    Json::Value _next, _totalItems, _totalPeople;
};

} // namespace

bool fqlFriends(const std::string& body, ListRead& out) {
    return scanList(kFql, body, out);
}
bool graphFriends(const std::string& body, ListRead& out) {
    return scanList(kGraphFriends, body, out);
}
bool googlePlusPeople(const std::string& body, ListRead& out) {
    return scanList(kPlusPeople, body, out);
}
bool peopleConnections(const std::string& body, ListRead& out) {
    PeopleScan s(true);
    if (!run(body, s)) return false;
    ListRead read;
    s.finishList(read);
    out = std::move(read);
    return true;
}
bool graphProfile(const std::string& body, ProfileRead& out) {
    return scanProfile(kGraphMe, body, out);
}
bool googlePlusProfile(const std::string& body, ProfileRead& out) {
    return scanProfile(kPlusMe, body, out);
}
bool peopleApiProfile(const std::string& body, ProfileRead& out) {
    PeopleScan s(false);
    if (!run(body, s)) return false;
    ProfileRead read;
    s.finishProfile(read);
    out = std::move(read);
    return true;
}

} // namespace scan

const ListPaths kListPaths[4] = {
    {"FQL friends", tree::fqlFriends, scan::fqlFriends},
    {"Graph friends", tree::graphFriends, scan::graphFriends},
    {"Google+ people", tree::googlePlusPeople, scan::googlePlusPeople},
    {"People API connections", tree::peopleConnections, scan::peopleConnections},
};

const ProfilePaths kProfilePaths[3] = {
    {"Graph profile", tree::graphProfile, scan::graphProfile},
    {"Google+ profile", tree::googlePlusProfile, scan::googlePlusProfile},
    {"People API profile", tree::peopleApiProfile, scan::peopleApiProfile},
};

namespace {

ListRead readList(const ListPaths& p, const std::string& body) {
    ListRead read;
    if (p.scan(body, read)) return read;
    return p.tree(body);
}

ProfileRead readProfile(const ProfilePaths& p, const std::string& body) {
    ProfileRead read;
    if (p.scan(body, read)) return read;
    return p.tree(body);
}

} // namespace

ProfileRead readGraphProfile(const std::string& body) {
    return readProfile(kProfilePaths[0], body);
}
ProfileRead readGooglePlusProfile(const std::string& body) {
    return readProfile(kProfilePaths[1], body);
}
ProfileRead readPeopleApiProfile(const std::string& body) {
    return readProfile(kProfilePaths[2], body);
}
ListRead readFqlFriends(const std::string& body) {
    return readList(kListPaths[0], body);
}
ListRead readGraphFriends(const std::string& body) {
    return readList(kListPaths[1], body);
}
ListRead readGooglePlusPeople(const std::string& body) {
    return readList(kListPaths[2], body);
}
ListRead readPeopleConnections(const std::string& body) {
    return readList(kListPaths[3], body);
}

TokenAnswer readTokenAnswer(const std::string& body) {
    TokenAnswer read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.hasError = answer.isMember("error");
    read.error = memberString(answer, "error");
    read.accessToken = memberString(answer, "access_token");
    read.refreshToken = memberString(answer, "refresh_token");
    read.expiresIn = secondsValue(member(answer, "expires_in"));
    return read;
}

long long secondsValue(const Json::Value& value) {
    // Up to about 3,000 years: a sum with the clock cannot overflow.
    constexpr long long kMost = 100000000000LL;
    if (value.isIntegral()) {
        if (value.isUInt64() && value.asUInt64() <= static_cast<Json::UInt64>(kMost))
            return static_cast<long long>(value.asUInt64());
        return 0;
    }
    if (!value.isString()) return 0;
    const std::string text = value.asString();
    if (text.empty() || text.size() > 11) return 0;
    long long seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

DebugTokenRead readDebugToken(const std::string& body) {
    DebugTokenRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.appError = member(answer, "error").isObject();
    const Json::Value& data = member(answer, "data");
    const Json::Value& valid = member(data, "is_valid");
    read.isValid = valid.isBool() && valid.asBool();
    read.appId = memberString(data, "app_id");
    read.typeGiven = !member(data, "type").isNull();
    read.type = memberString(data, "type");
    read.userId = memberString(data, "user_id");
    read.expiresAt = secondsValue(member(data, "expires_at"));
    return read;
}

GraphIdRead readGraphId(const std::string& body) {
    GraphIdRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    const Json::Value& id = member(answer, "id");
    if (id.isString()) read.id = id.asString();
    return read;
}

TokenInfoRead readTokenInfo(const std::string& body) {
    TokenInfoRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.sub = memberString(answer, "sub");
    read.aud = memberString(answer, "aud");
    read.azp = memberString(answer, "azp");
    read.expiresIn = secondsValue(member(answer, "expires_in"));
    return read;
}

} // namespace kova
