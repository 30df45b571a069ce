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
#include <utility>

namespace kova {
namespace scan {

template <std::size_t N>
bool is(const char* key, std::size_t n, const char (&name)[N]) {
    return n == N - 1 && std::memcmp(key, name, N - 1) == 0;
}

inline Json::Value text(const char* s, std::size_t n) {
    return Json::Value(s, s + n);
}

// A scalar read as text, as memberString reads it.
inline Json::Value text(const Json::Value& v) {
    return Json::Value(asStringOrEmpty(v));
}

// Makes `v` null. Most values a scan resets per person are null already;
// jsoncpp's assignment would swap in a temporary's payload and comments all
// the same.
inline void reset(Json::Value& v) {
    if (!v.isNull()) v = Json::Value();
}

// One person's texts as they were met; null stands for "".
struct Person {
    Json::Value id, name, picture;

    void clear() {
        reset(id);
        reset(name);
        reset(picture);
    }
};

// Every entry starts as a copy of one made here: copying a jsoncpp object
// clones its members without comparing or copying keys, where setting them
// one by one costs a search and two copies of each key's text. Its keys are
// StaticStrings, which jsoncpp keeps by pointer, also in the caller's copies;
// their texts live on the heap and are never freed, so they outlive every
// result a caller keeps, even past an unload of this library.
inline const char* keptText(const char* name) {
    const std::size_t size = std::strlen(name) + 1;
    char* text = new char[size];
    std::memcpy(text, name, size);
    return text;
}

inline const Json::Value& entryPrototype() {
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

} // namespace scan
} // namespace kova

#endif
