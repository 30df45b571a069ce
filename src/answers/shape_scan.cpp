// The scan of the classic shapes: FQL, Graph and Google+ lists and profiles.

#include "answers/scan.h"

#include "answers/json_scan.h"
#include "answers/scan_parts.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace kova {
namespace scan {
namespace {

using ::kova::scan::kAbort;
using ::kova::scan::kSkip;

// ------------------------------------------------ list and profile shapes
//
// One schema serves a list (the persons are the elements of `list` in the
// root object) and a profile (the person is the root object). Which member
// holds what is the shape's: the classic shapes (FQL, Graph, Google+) name
// up to three texts of a person and one nested object on the way to the
// picture; the People API shape has its own schema below.

// A member's name with its length, so that a key is matched without a
// strlen per member of the answer. A null text matches no key.
struct Key {
    const char* text = nullptr;
    std::size_t size = 0;

    constexpr Key() = default;
    template <std::size_t N>
    constexpr explicit Key(const char (&name)[N]) : text(name), size(N - 1) {}

    bool given() const { return text != nullptr; }
    bool matches(const char* k, std::size_t n) const {
        return text != nullptr && n == size && std::memcmp(k, text, n) == 0;
    }
};

struct Shape {
    Key list; // the root's member holding the persons; none: the root is one
    Key id;   // the person's members read as texts
    Key name;
    Key picture;      // directly in the person, or in `pictureIn`
    Key pictureIn[2]; // the objects on the way to `picture`, outermost first
    bool graphPaging; // "paging" and "summary" of Graph
    bool plusPaging;  // "nextPageToken" and "totalItems" of Google+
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
        const bool personRoot = !_shape.list.given();
        switch (object) {
        case Root:
            if (!personRoot) {
                if (is(k, n, "error")) return kAbort; // the answer goes to the caller
                if (_shape.list.matches(k, n)) {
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
            if (_shape.pictureIn[1].given()) {
                if (_shape.pictureIn[1].matches(k, n)) return (bit = 1), PictureInner;
                return kSkip;
            }
            return _shape.picture.matches(k, n) ? ((bit = 1), Picture) : kSkip;
        case PictureInner:
            return _shape.picture.matches(k, n) ? ((bit = 1), Picture) : kSkip;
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
            _person.clear();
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
            if (!_next.empty()) read.page.nextToken = _after.str();
            read.page.total = _total.isNull() ? Json::Value(Json::UInt(read.page.entries.size()))
                                              : std::move(_total);
        } else if (_shape.plusPaging) {
            read.page.paged = true;
            read.page.nextToken = _next.str();
            read.page.total = std::move(_total);
        } else {
            read.page.total = Json::UInt(read.page.entries.size());
        }
        return true;
    }

    bool finishProfile(ProfileRead& read) {
        read.ok = true;
        read.id = _person.id.str();
        read.name = _person.name.str();
        read.picture = _person.picture.str();
        return true;
    }

private:
    friend class TextDispatch<ShapeScan>;

    int personKey(const char* k, std::size_t n, unsigned& bit) {
        if (_shape.id.matches(k, n)) return (bit = 1u << 8), Id;
        if (_shape.name.matches(k, n)) return (bit = 1u << 9), Name;
        if (_shape.pictureIn[0].given()) {
            if (_shape.pictureIn[0].matches(k, n)) return (bit = 1u << 10), PictureOuter;
        } else if (_shape.picture.matches(k, n)) {
            return (bit = 1u << 10), Picture;
        }
        return kSkip;
    }

    Text* textSlot(int node) {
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
    Text _next, _after;
    Json::Value _total;
};

const Key kNone;
const Shape kFql = {Key("data"), Key("uid"), Key("name"), Key("pic"), {kNone, kNone}, false, false};
const Shape kGraphFriends = {
    Key("data"), Key("id"), Key("name"), Key("url"), {Key("picture"), Key("data")}, true, false};
const Shape kPlusPeople = {
    Key("items"), Key("id"), Key("displayName"), Key("url"), {Key("image"), kNone}, false, true};
const Shape kGraphMe = {kNone, Key("id"), Key("name"), kNone, {kNone, kNone}, false, false};
const Shape kPlusMe = {kNone, Key("id"), Key("displayName"), Key("url"), {Key("image"), kNone},
                       false, false};

bool scanList(const Shape& shape, const std::string& body, ListRead& out) {
    ShapeScan s(shape);
    ListRead read;
    if (!run(body, s, [&] { return s.finishList(read); })) return false;
    out = std::move(read);
    return true;
}

bool scanProfile(const Shape& shape, const std::string& body, ProfileRead& out) {
    ShapeScan s(shape);
    ProfileRead read;
    if (!run(body, s, [&] { return s.finishProfile(read); })) return false;
    out = std::move(read);
    return true;
}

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
bool graphProfile(const std::string& body, ProfileRead& out) {
    return scanProfile(kGraphMe, body, out);
}
bool googlePlusProfile(const std::string& body, ProfileRead& out) {
    return scanProfile(kPlusMe, body, out);
}

} // namespace scan
} // namespace kova
