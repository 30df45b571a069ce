#include "json_util.h"

#include <json/reader.h>

#include <cstring>
#include <exception>

namespace kova {
namespace {

// Past the string whose opening quote is at `p`, as Json::Reader skips it: a
// backslash takes the next byte whatever it is.
const char* pastString(const char* p, const char* end) {
    for (++p; p < end;) {
        const void* stop = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (stop == nullptr) return end;
        const char* quote = static_cast<const char*>(stop);
        // An odd run of backslashes before the quote escapes it.
        const char* b = quote;
        while (b > p && b[-1] == '\\')
            --b;
        p = quote + 1;
        if ((quote - b) % 2 == 0) return p;
    }
    return end;
}

// Past the comment that starts at `p` (a '/' followed by '*' or '/').
const char* pastComment(const char* p, const char* end) {
    if (p[1] == '*') {
        for (p += 2; p < end;) {
            const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
            if (star == nullptr) return end;
            p = static_cast<const char*>(star) + 1;
            if (p < end && *p == '/') return p + 1;
        }
        return end;
    }
    // A line comment ends after "\n", "\r" or "\r\n".
    for (p += 2; p < end; ++p) {
        if (*p == '\n') return p + 1;
        if (*p == '\r') return p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
    }
    return end;
}

} // namespace

bool treeFits(const std::string& text) {
    const char* const begin = text.data();
    const char* end = begin + text.size();
    // Whatever the text's length, tokens past this never fit.
    const std::int64_t anyLength = cost::forTokens(0, 0);
    std::int64_t tokens = 0;
    std::uint64_t extraBytes = 0;
    // The first value's depth; what follows it Json::Reader does not read.
    std::size_t depth = 0;
    bool valueRead = false;
    // The length of the string just before, when only blanks and comments
    // came since: a ':' makes it a key.
    std::uint64_t lastString = 0;
    bool afterString = false;
    const char* p = begin;
    while (p < end) {
        const char c = *p;
        if (c == '"' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Blanks and comments keep a string's place before its ':'.
        } else if (c == ':' && afterString) {
            extraBytes += lastString;
            afterString = false;
        } else {
            afterString = false;
        }
        switch (c) {
        case '\0':
            end = p; // Json::Reader's text ends here
            break;
        case '[':
        case '{':
            tokens += c == '[' ? cost::kArray : cost::kObject;
            if (!valueRead && ++depth > kMaxJsonDepth) return false;
            ++p;
            break;
        case ']':
        case '}':
            if (depth > 0 && --depth == 0) valueRead = true;
            ++p;
            break;
        case ',':
        case ':':
            tokens += cost::kSeparator;
            ++p;
            break;
        case '"': {
            if (depth == 0) valueRead = true;
            tokens += cost::kString;
            const char* after = pastString(p, end);
            lastString = static_cast<std::uint64_t>(after - p);
            afterString = true;
            p = after;
            break;
        }
        case '/':
            if (p + 1 < end && (p[1] == '*' || p[1] == '/')) {
                const char* after = pastComment(p, end);
                tokens += cost::kComment;
                extraBytes += static_cast<std::uint64_t>(after - p);
                p = after;
            } else {
                // Json::Reader takes the next byte into the same bad token.
                afterString = false;
                p += p + 1 < end ? 2 : 1;
            }
            break;
        default:
            // A value of one scalar: Json::Reader reads no further.
            if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') valueRead = true;
            ++p;
            break;
        }
        if (tokens > anyLength) return false;
    }
    return tokens <= cost::forTokens(static_cast<std::uint64_t>(end - begin), extraBytes);
}

bool parseJson(const std::string& text, Json::Value& out) {
    if (!treeFits(text)) return false;
    try {
        Json::Reader reader;
        Json::Value parsed;
        // The range form: the string form copies the whole text first.
        if (!reader.parse(text.data(), text.data() + text.size(), parsed, true)) return false;
        out.swap(parsed);
        return true;
    } catch (const std::exception&) {
        // jsoncpp throws past its nesting limit instead of failing the parse.
        return false;
    }
}

std::string asStringOrEmpty(const Json::Value& value) {
    if (value.isNull() || value.isArray() || value.isObject()) return std::string();
    try {
        return value.asString();
    } catch (const std::exception&) {
        return std::string();
    }
}

bool hasMember(const Json::Value& value, const char* key) {
    return value.isObject() && value.isMember(key);
}

const Json::Value& member(const Json::Value& value, const char* key) {
    static const Json::Value null;
    if (!value.isObject()) return null;
    const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : null;
}

std::string memberString(const Json::Value& value, const char* key) {
    return asStringOrEmpty(member(value, key));
}

Json::Value memberText(const Json::Value& value, const char* key) {
    const Json::Value& m = member(value, key);
    const char* begin = nullptr;
    const char* end = nullptr;
    if (m.isString() && m.getString(&begin, &end)) return Json::Value(begin, end);
    return Json::Value(asStringOrEmpty(m));
}

Json::Value takeText(Json::Value& value, const char* key) {
    const Json::Value* found =
        value.isObject() ? value.find(key, key + std::char_traits<char>::length(key)) : nullptr;
    if (found == nullptr || !found->isString()) return memberText(value, key);
    Json::Value taken;
    // The tree is the caller's own, so its member may be changed.
    taken.swapPayload(const_cast<Json::Value&>(*found));
    return taken;
}

Json::Value takeMember(Json::Value& value, const char* key) {
    Json::Value taken;
    if (!value.isObject()) return taken;
    const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
    // The tree is the caller's own, so its member may be changed.
    if (found != nullptr) taken.swap(const_cast<Json::Value&>(*found));
    return taken;
}

Json::Value& asObject(Json::Value& result) {
    if (!result.isNull() && !result.isObject()) result = Json::Value(Json::objectValue);
    return result;
}

} // namespace kova
