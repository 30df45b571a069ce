#ifndef KOVA_JSON_UTIL_H
#define KOVA_JSON_UTIL_H

// jsoncpp throws on some reads (asString of an array, operator[] on an array,
// nesting deeper than its limit); no exception may leave the library, so
// every read of outside JSON goes through these.

#include <json/value.h>

#include <string>

namespace kova {

// Parses `text` as Json::Reader does (comments allowed); false on any failure.
bool parseJson(const std::string& text, Json::Value& out);

// `value`[key] read as a string: "" when `value` is not an object, the member
// is missing or null, or it is an array or object.
std::string memberString(const Json::Value& value, const char* key);

// `value` as a string: "" for null, arrays and objects.
std::string asStringOrEmpty(const Json::Value& value);

// True when `value` is an object holding `key`.
bool hasMember(const Json::Value& value, const char* key);

// `value`[key] when `value` is an object holding it, else a null value.
const Json::Value& member(const Json::Value& value, const char* key);

// Makes `result` writable by key: null and objects stay, anything else
// becomes an empty object.
Json::Value& asObject(Json::Value& result);

} // namespace kova

#endif
