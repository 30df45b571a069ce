#ifndef KOVA_TEST_JSON_TEXT_H
#define KOVA_TEST_JSON_TEXT_H

// JSON values written inline in tests, and compared as the text a caller
// would see. Nothing here touches the account database, so suites that never
// use it can share these too.

#include <gtest/gtest.h>
#include <json/value.h>

#include <ostream>
#include <string>

namespace kova_test {

// The JSON text of a value, for scripted bodies and expectations written
// inline; a text that does not parse fails the test.
Json::Value json(const std::string& text);

// A value as compact JSON text: what a caller would see, so that 3 and 3u,
// which jsoncpp tells apart, compare equal.
std::string text(const Json::Value& value);

} // namespace kova_test

// Results are compared as the JSON text a caller would see.
#define EXPECT_JSON_EQ(actual, expected)                                                           \
    EXPECT_EQ(::kova_test::text(actual), ::kova_test::text(expected))

namespace Json {
// Failed expectations print JSON, not bytes.
inline void PrintTo(const Value& value, std::ostream* os) {
    *os << ::kova_test::text(value);
}
} // namespace Json

#endif
