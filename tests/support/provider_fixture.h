#ifndef KOVA_TEST_PROVIDER_FIXTURE_H
#define KOVA_TEST_PROVIDER_FIXTURE_H

// Tests against the fake provider: each starts with no recorded request, no
// scripted answer and an empty log. The account database is removed once,
// before the first test; tests keep apart by using uids of their own.

#include "kovasocialaccount.h"

#include "fake_provider_client.h"
#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kova_test {

using Account = std::unique_ptr<KOVA::SocialAccount>;

// A fresh account of `type` holding `accessToken` (and the other members
// when given), as the factory would fill it.
Account makeAccount(const std::string& type, const std::string& accessToken,
                    const std::string& refreshToken = "", const std::string& uid = "",
                    const std::string& nextToken = "");

// A token record or account request.
Json::Value tokenRecord(const std::string& uid, const std::string& type,
                        const std::string& accessToken, const std::string& refreshToken = "",
                        const std::string& socialId = "");
Json::Value accountRequest(const std::string& uid, const std::string& type,
                           const std::string& nextToken = "");

// The JSON text of a value, for scripted bodies written inline.
Json::Value json(const std::string& text);

// A value as compact JSON text: what a caller would see, so that 3 and 3u,
// which jsoncpp tells apart, compare equal.
std::string text(const Json::Value& value);

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The requests the fake provider answered in this test.
    static Json::Value requests() { return FakeProvider::requests(); }
    // No log line holds any of `secrets`, the client id or the client secret.
    static void expectNotLogged(const std::vector<std::string>& secrets);
};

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
