#ifndef KOVA_JSON_UTIL_H
#define KOVA_JSON_UTIL_H

// jsoncpp throws on some reads (asString of an array, operator[] on an array,
// nesting deeper than its limit); no exception may leave the library, so
// every read of outside JSON goes through these.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova {

// Json::Reader's tree keeps every value in a node of a std::map: a body of
// small values costs about a hundred times its size, and a 16 MiB answer of
// `{}` would take gigabytes of the host. Before any tree is built, one pass
// over the text adds up what reading it may cost at most, and a text past
// kMaxReadCost is not read. Each token costs the heap blocks that jsoncpp
// (1.9, 64-bit) allocates for it, glibc's block headers and rounding
// included; the text counts three times (the body the host holds,
// the strings the tree holds, and their copies while Json::Reader decodes
// them or the readers take them out), comments once more (Json::Reader keeps
// a copy of those it collects), and keys once more again (Json::Reader
// decodes a key into a string of its own, and the tree's object copies it
// twice while it makes the member). The text ends at its first NUL outside
// strings and comments, as for Json::Reader. The answer scans (json_scan.h)
// add up the same and decline past the same limit, so that both ways of
// reading an answer give one result. A 32-bit host, whose nodes are half the
// size, stays further below.
namespace cost {
constexpr std::int64_t kArray = 160;    // "[": its map and its first element's node
constexpr std::int64_t kObject = 64;    // "{": its map
constexpr std::int64_t kSeparator = 96; // "," or ":": the node of the element or member after it
constexpr std::int64_t kString = 32;    // a string or key's own block, beside its bytes
constexpr std::int64_t kComment = 112;  // a comment's place in the value it goes with
// Under 64 MiB with the result's entries (at most 5,000) beside it.
constexpr std::int64_t kMaxReadCost = std::int64_t(60) << 20;

// What is left for the tokens of a text of `textBytes`, `extraBytes` of them
// in comments and keys; negative when not even the text fits.
constexpr std::int64_t forTokens(std::uint64_t textBytes, std::uint64_t extraBytes) {
    return kMaxReadCost - static_cast<std::int64_t>(3 * textBytes + extraBytes);
}
} // namespace cost

// Json::Reader descends into each array and object by a call of its own,
// and the host thread that reads an answer may have a small stack (256 KiB):
// a value nested deeper than this is a body that does not parse, for every
// reader of answers.
constexpr std::size_t kMaxJsonDepth = 200;

// True when reading `text` stays within cost::kMaxReadCost by the count
// above, and its value (what Json::Reader reads: the first) is nested at
// most kMaxJsonDepth deep.
bool treeFits(const std::string& text);

// Parses `text` as Json::Reader does (comments allowed); false on any
// failure, and for a text whose tree would not fit (treeFits).
bool parseJson(const std::string& text, Json::Value& out);

// `value`[key] read as a string: "" when `value` is not an object, the member
// is missing or null, or it is an array or object.
std::string memberString(const Json::Value& value, const char* key);

// memberString's text as a string value, copied once from the member's own
// bytes, without the comments Json::Reader may have attached to it.
Json::Value memberText(const Json::Value& value, const char* key);

// `value` as a string: "" for null, arrays and objects.
std::string asStringOrEmpty(const Json::Value& value);

// True when `value` is an object holding `key`.
bool hasMember(const Json::Value& value, const char* key);

// `value`[key] when `value` is an object holding it, else a null value.
const Json::Value& member(const Json::Value& value, const char* key);

// `value`[key] moved out of a tree the caller owns (a null value left in its
// place), or null: a large member is not copied.
Json::Value takeMember(Json::Value& value, const char* key);

// memberText's value taken out of a tree the caller owns: a string member's
// payload is moved, not copied, so a long text is never held twice (the
// member is left null, its comments stay behind); any other member is read
// as memberText reads it.
Json::Value takeText(Json::Value& value, const char* key);

// Makes `result` writable by key: null and objects stay, anything else
// becomes an empty object.
Json::Value& asObject(Json::Value& result);

} // namespace kova

#endif
