// The scan of the People API's connections and person.

#include "answers/scan.h"

#include "answers/json_scan.h"
#include "answers/scan_parts.h"

#include <cstring>
#include <utility>

namespace kova {
namespace scan {
namespace {

using ::kova::scan::kAbort;
using ::kova::scan::kSkip;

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

// The choice among the entries of one list. Its texts are slices of the
// answer (Text), so an entry's start and end only copy pointers.
struct Primary {
    bool found = false;
    int seen = 0;
    Text first, chosen, current;
    bool currentPrimary = false;

    void begin() {
        current.clear();
        currentPrimary = false;
    }
    void clear() {
        found = false;
        seen = 0;
        first.clear();
        chosen.clear();
        begin();
    }
    void end() {
        if (!found && currentPrimary) {
            chosen = current;
            found = true;
        } else if (seen == 0) {
            first = current;
        }
        ++seen;
    }
    const Text& result() const { return found ? chosen : first; }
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
        _id.slice(s + cut, n - cut);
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
        read.page.nextToken = _next.str();
        read.page.total = _totalItems.isNull() ? std::move(_totalPeople) : std::move(_totalItems);
        return true;
    }

    bool finishProfile(ProfileRead& read) {
        read.ok = true;
        read.id = _id.str();
        read.name = _names.result().str();
        read.picture = _photos.result().str();
        return true;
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

    Text* textSlot(int node) {
        if (node == PResourceName) return &_id;
        if (node == PEntryText) return &list().current;
        if (node == PNextPageToken) return &_next;
        return nullptr;
    }

    void beginPerson() {
        _id.clear();
        _names.clear();
        _photos.clear();
    }

    void addPerson() { _entries.add(_id, _names.result(), _photos.result()); }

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
    Text _id; // "resourceName" without its prefix
    Primary _names, _photos;
    Entries _entries;
    Text _next;
    Json::Value _totalItems, _totalPeople;
};

} // namespace

bool peopleConnections(const std::string& body, ListRead& out) {
    PeopleScan s(true);
    ListRead read;
    if (!run(body, s, [&] { return s.finishList(read); })) return false;
    out = std::move(read);
    return true;
}
bool peopleApiProfile(const std::string& body, ProfileRead& out) {
    PeopleScan s(false);
    ProfileRead read;
    if (!run(body, s, [&] { return s.finishProfile(read); })) return false;
    out = std::move(read);
    return true;
}

} // namespace scan
} // namespace kova
