#include "json_util.h"

#include <json/reader.h>

#include <exception>

namespace kova {

bool parseJson(const std::string& text, Json::Value& out) {
    try {
        Json::Reader reader;
        Json::Value parsed;
        if (!reader.parse(text, parsed, true)) return false;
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

Json::Value& asObject(Json::Value& result) {
    if (!result.isNull() && !result.isObject()) result = Json::Value(Json::objectValue);
    return result;
}

} // namespace kova
