#ifndef KOVA_JSON_UTIL_H
#define KOVA_JSON_UTIL_H

// jsoncpp throws on some reads (asString of an array, operator[] on an array,
// nesting deeper than its limit); no exception may leave the library, so
// every read of outside JSON goes through these.

#include <json/value.h>

#include <cstdint>
#include <string>

namespace kova {

// Json::Reader's tree keeps every value in a node of a std::map: a body of
// small values costs about a hundred times its size, and a 16 MiB answer of
// `{}` would take gigabytes of the host. Before any tree is built, one pass
// over the text estimates what it may cost at most, and a text past
// kMaxTreeCost is not read:
//   - kTreeUnitCost for each unit: each "{", "[", "," and string (keys too)
//     and each comment, and one for the root;
//   - twice the text's bytes: the strings the tree holds, and their copies
//     while Json::Reader decodes them or the readers take them out;
//   - once more each comment's bytes: Json::Reader keeps a copy of the
//     comments it collects.
// The text ends at its first NUL outside strings and comments, as for
// Json::Reader. The answer scans (json_scan.h) count the same units and
// decline past the same limit, so that both ways of reading an answer give
// one result. The figures are those of a 64-bit host; a 32-bit one, whose
// nodes are half the size, stays further below.
constexpr std::uint64_t kTreeUnitCost = 160;
constexpr std::uint64_t kMaxTreeCost = std::uint64_t(44) << 20;

// The most units a text of `textBytes` with `commentBytes` of comments may
// hold (0: none, whatever it holds).
constexpr std::uint64_t maxTreeUnits(std::uint64_t textBytes, std::uint64_t commentBytes) {
    const std::uint64_t fixed = 2 * textBytes + commentBytes;
    return fixed >= kMaxTreeCost ? 0 : (kMaxTreeCost - fixed) / kTreeUnitCost;
}

// True when the tree of `text` stays within kMaxTreeCost by the estimate
// above.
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

// Makes `result` writable by key: null and objects stay, anything else
// becomes an empty object.
Json::Value& asObject(Json::Value& result);

} // namespace kova

#endif
