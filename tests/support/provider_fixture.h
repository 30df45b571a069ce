#ifndef KOVA_TEST_PROVIDER_FIXTURE_H
#define KOVA_TEST_PROVIDER_FIXTURE_H

// Tests against the fake provider: each starts with no recorded request, no
// scripted answer and an empty log. The account database is removed once,
// before the first test; tests keep apart by using uids of their own.

#include "kovasocialaccount.h"

#include "fake_provider_client.h"
#include "json_text.h"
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

// One row of a friend-list table: the answer the fake provider gives, and
// what getFriendList makes of it. A call expected to fail starts from
// {"kept":1}, so `expected` shows whether the caller's own members stay.
struct FriendListCase {
    const char* what;
    int status;
    Json::Value body;
    bool ok;
    const char* expected;
};

// Each case's answer scripted at `path`, then a fresh account of `type`
// holding `accessToken` asked for its friend list: the outcome and the result
// as the case says, and the account's error left as it was.
void expectFriendLists(const std::string& path, const std::string& type,
                       const std::string& accessToken, const std::vector<FriendListCase>& cases);

// Ends every throttle that earlier answers set (the table socialThrottle),
// without opening the library's connection.
void clearThrottles();

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The requests the fake provider answered in this test.
    static Json::Value requests() { return FakeProvider::requests(); }
    // No log line holds any of `secrets`, the client id or the client secret.
    static void expectNotLogged(const std::vector<std::string>& secrets);
};

// A provider test whose registration runs the current road; it stops at once
// when the settings say otherwise.
class CurrentRoadTest : public ProviderTest {
protected:
    void SetUp() override;
};

} // namespace kova_test

#endif
