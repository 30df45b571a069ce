/*
 * Turns test text into JSON values, and values back into text, through jsoncpp.
 */
#include "json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

namespace kova_test {

Json::Value json(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        // The test is marked failed but runs on with whatever `value` holds.
        ADD_FAILURE() << "bad JSON in the test: " << text << ": " << errors;
    }
    return value;
}

std::string text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation puts the whole value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace kova_test
