#ifndef KOVA_ANSWERS_SCAN_PARTS_H
#define KOVA_ANSWERS_SCAN_PARTS_H

// What every answer scan shares. Each scan reads the values its tree reader takes, with the same
// rules: a member read as text is "" when missing, null, an array or an
// object; a list that is not an array has no entries; an element that is
// not an object gives an entry of empty texts. What only the tree can give
// (the copy of an answer with "error" or without its list, a "total" that is
// an array or an object) declines.

#include "answers/friend_list.h"
#include "json_util.h"

#include <json/value.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace kova {
namespace scan {

template <std::size_t N>
bool is(const char* key, std::size_t n, const char (&name)[N]) {
    return n == N - 1 && std::memcmp(key, name, N - 1) == 0;
}

// A text as the scan met it, kept without a copy while a person is read: a
// string is a slice of the scan's copy of the answer (json_scan.h), which
// lives until the scan ends; a scalar read as text (7, true), as memberString
// reads it, is written into the text's own string. Empty stands for "", a
// missing member's text too. Resetting one per person or per entry of a list
// is two stores, with no value made or freed.
class Text {
public:
    Text() = default;
    Text(const Text& other) { *this = other; }
    Text& operator=(const Text& other) {
        if (this == &other) return *this;
        _size = other._size;
        if (other.owned()) {
            _own.assign(other._own); // keeps this one's capacity
            _data = _own.data();
        } else {
            _data = other._data;
        }
        return *this;
    }

    void clear() {
        _data = nullptr;
        _size = 0;
    }
    void slice(const char* s, std::size_t n) {
        _data = s;
        _size = n;
    }
    void scalar(const Json::Value& v) {
        _own = asStringOrEmpty(v);
        _data = _own.data();
        _size = _own.size();
    }

    bool empty() const { return _size == 0; }
    std::string str() const { return empty() ? std::string() : std::string(_data, _size); }
    // Its bytes in a string value's payload, for an entry's member; `into`
    // is left as it is when the text is empty.
    void fill(Json::Value& into) const {
        if (empty()) return;
        Json::Value v(_data, _data + _size);
        into.swapPayload(v);
    }

private:
    bool owned() const { return _data != nullptr && _data == _own.data(); }

    const char* _data = nullptr;
    std::size_t _size = 0;
    std::string _own;
};

// One person's texts as they were met.
struct Person {
    Text id, name, picture;

    void clear() {
        id.clear();
        name.clear();
        picture.clear();
    }
};

// Every entry starts as a copy of one made here: copying a jsoncpp object
// clones its members without comparing or copying keys, where setting them
// one by one costs a search and two copies of each key's text. Its keys are
// StaticStrings, which jsoncpp keeps by pointer, also in the caller's copies:
// the library is linked never to be unloaded (-z nodelete), so these
// constant texts outlive every result a caller keeps, past a dlclose too.
inline const Json::Value& entryPrototype() {
    static const Json::Value prototype = [] {
        Json::Value entry(Json::objectValue);
        entry[Json::StaticString("id")] = Json::Value(Json::stringValue);
        entry[Json::StaticString("name")] = Json::Value(Json::stringValue);
        entry[Json::StaticString("picture")] = Json::Value(Json::stringValue);
        entry[Json::StaticString("selected")] = false;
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

    // The entry is made in its place in the list, as a copy of the prototype
    // (no key is compared or copied), and each text is copied once, into its
    // member's payload: no entry or member is made apart and moved in.
    void add(const Text& id, const Text& name, const Text& picture) {
        Json::Value& entry = list.append(Json::Value());
        entry.copyPayload(entryPrototype());
        // Members in key order: id, name, picture, selected.
        auto member = entry.begin();
        for (const Text* text : {&id, &name, &picture}) {
            text->fill(*member);
            ++member;
        }
    }
    void add(const Person& p) { add(p.id, p.name, p.picture); }
    void addEmpty() { list.append(entryPrototype()); }
};

// The string and scalar events of a schema: a value the schema reads as text
// goes to the slot it names for the node (textSlot), every other value to its
// other(), which decides what the value means there.
template <typename Schema>
class TextDispatch {
public:
    bool string(int node, const char* s, std::size_t n) {
        Schema& schema = static_cast<Schema&>(*this);
        if (Text* slot = schema.textSlot(node)) {
            slot->slice(s, n);
            return true;
        }
        return schema.other(node, Json::Value(s, s + n));
    }

    bool scalar(int node, Json::Value&& v) {
        Schema& schema = static_cast<Schema&>(*this);
        if (Text* slot = schema.textSlot(node)) {
            slot->scalar(v);
            return true;
        }
        return schema.other(node, std::move(v));
    }
};

} // namespace scan
} // namespace kova

#endif
