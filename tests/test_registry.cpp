/*
 * Checks that the account manager hands out separate, blank accounts by exact type name, and that
 * the caller may delete them. Lookups go through get(), which takes ownership of the returned
 * pointer, and expectFresh() then compares the public fields with a blank account's. Further tests
 * cover clones, the prototype map, concurrent lookups and Google's refusal to send messages.
 */
#include "kovasocialaccount.h"

#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Account = std::unique_ptr<KOVA::SocialAccount>;

// Owns the result, so the account is deleted with the returned pointer; an unknown type gives an
// empty Account that compares equal to nullptr.
Account get(const std::string& type) {
    return Account(KOVA::SocialAccountManager::getInstance(type));
}

void expectFresh(const KOVA::SocialAccount& account, const char* apiUrl) {
    EXPECT_EQ(account._apiUrl, apiUrl);
    EXPECT_EQ(account._uid, "");
    EXPECT_EQ(account._socialId, "");
    EXPECT_EQ(account._accessToken, "");
    EXPECT_EQ(account._nextToken, "");
    EXPECT_EQ(account._refreshToken, "");
}

// These tests run without settings: the base URLs are the defaults.
TEST(Registry, EachLookupGivesANewAccountOfItsProvider) {
    Account first = get("Facebook");
    Account second = get("Facebook");
    ASSERT_TRUE(first && second);
    // Both accounts are alive here, so different addresses prove different objects; a freed one
    // could have its address reused.
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<KOVA::Facebook*>(first.get()), nullptr);
    expectFresh(*first, "https://graph.facebook.com/");

    Account google = get("Google");
    ASSERT_TRUE(google);
    EXPECT_NE(dynamic_cast<KOVA::Google*>(google.get()), nullptr);
    expectFresh(*google, "https://www.googleapis.com/");
}

TEST(Registry, OnlyTheExactNameMatches) {
    // Matching is by case and whole length. The last name is built with length 8 (6 letters, a
    // NUL, "x"), so a comparison that stopped at the NUL would take it for "Google".
    const std::string names[] = {"facebook",  "FACEBOOK", "Facebook ",
                                 " Facebook", "google",   "Google\n",
                                 "",          "Twitter",  std::string("Google\0x", 8)};
    for (const std::string& name : names) {
        EXPECT_EQ(get(name), nullptr) << "'" << name << "'";
    }
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST(Registry, SurvivesTheDeletionOfWhatItHandedOut) {
    for (int i = 0; i < 3; ++i) {
        Account account = get("Google");
        ASSERT_TRUE(account);
        // A JSON string instead of a record object: init() has to take it without throwing. The
        // account is deleted at the end of the round, so a registry that handed out its own
        // prototype would be left with a dangling pointer for the next lookup.
        account->init(Json::Value("x"));
    }
    EXPECT_TRUE(get("Google"));
}

TEST(Registry, CloneOfAFilledAccountIsEmpty) {
    Account filled = get("Facebook");
    ASSERT_TRUE(filled);
    Json::Value record;
    // Every field that expectFresh() wants empty is filled, so a clone() that copied any of them,
    // such as "admin" in _uid, fails below.
    record["uid"] = "admin";
    record["access_token"] = "t";
    record["social_id"] = "1";
    record["refresh_token"] = "r";
    record["next_token"] = "n";
    filled->init(record);
    filled->setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
    Account copy(filled->clone());
    ASSERT_TRUE(copy);
    EXPECT_NE(dynamic_cast<KOVA::Facebook*>(copy.get()), nullptr);
    expectFresh(*copy, "https://graph.facebook.com/");
}

TEST(Registry, InitPoolHoldsOnePrototypePerType) {
    const std::map<std::string, KOVA::SocialAccount*> pool = KOVA::SocialAccountManager::initPool();
    // The map's prototypes are the caller's; these free them on every path.
    std::vector<Account> owned;
    for (const auto& entry : pool)
        owned.emplace_back(entry.second);
    ASSERT_EQ(pool.size(), 2u);
    EXPECT_NE(dynamic_cast<KOVA::Facebook*>(pool.at("Facebook")), nullptr);
    EXPECT_NE(dynamic_cast<KOVA::Google*>(pool.at("Google")), nullptr);
    // A second call makes prototypes of its own.
    const auto again = KOVA::SocialAccountManager::initPool();
    for (const auto& entry : again)
        owned.emplace_back(entry.second);
    // The first prototypes are still alive in owned, so equal addresses could only mean a shared
    // object.
    EXPECT_NE(again.at("Facebook"), pool.at("Facebook"));
}

TEST(Registry, LookupsFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, with one element per thread, so the
    // increments need no lock.
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &found] {
            for (int i = 0; i < 200; ++i) {
                Account account = get(i % 2 ? "Facebook" : "Google");
                if (account && !account->_apiUrl.empty()) ++found[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read after the joins, when no thread writes any more; a missed lookup or an empty base URL
    // leaves a count below 200.
    for (int count : found)
        EXPECT_EQ(count, 200);
}

TEST(GoogleMessage, IsNotSupportedAndChangesNothing) {
    Account google = get("Google");
    ASSERT_TRUE(google);
    Json::Value record;
    record["uid"] = "admin";
    record["access_token"] = "token";
    google->init(record);
    // Set beforehand as a marker: sendMessage() returns false without replacing the error already
    // there.
    google->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);

    Json::Value message;
    message["to"] = "someone";
    message["message"] = "hello";
    const Json::Value before = message;
    EXPECT_FALSE(google->sendMessage(message));
    EXPECT_EQ(message, before);
    EXPECT_EQ(google->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    EXPECT_EQ(google->_accessToken, "token");
}

} // namespace
