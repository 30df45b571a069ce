/*
 * Checks how an account object takes over a record, a new token and an error code, then pins the
 * error numbers and their names. The parameterized tests run once per provider, each on a fresh
 * object from newAccount. They mostly load fullRecord first, so that a later call shows which
 * fields it changes, clears or leaves alone.
 */
#include "kovasocialaccount.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Takes ownership of the manager's raw pointer, so the account is deleted when the test ends.
// Callers assert that it is not null before using it.
std::unique_ptr<KOVA::SocialAccount> newAccount(const char* type) {
    return std::unique_ptr<KOVA::SocialAccount>(KOVA::SocialAccountManager::getInstance(type));
}

// The values differ from one another, so a field copied into the wrong member shows up.
// social_type stays "Google" in the Facebook runs too; no test here compares it.
Json::Value fullRecord() {
    Json::Value record;
    record["uid"] = "admin";
    record["social_type"] = "Google";
    record["social_id"] = "1234";
    record["access_token"] = "ya29.access";
    record["refresh_token"] = "1//refresh";
    record["next_token"] = "page-2";
    return record;
}

class AccountModel : public ::testing::TestWithParam<const char*> {};

TEST_P(AccountModel, InitCopiesTheRecordAndEmptiesWhatItLacks) {
    auto account = newAccount(GetParam());
    ASSERT_TRUE(account);
    // Kept from before the first init: loading a record must not change the address the object was
    // built with.
    const std::string apiUrl = account->_apiUrl;
    account->init(fullRecord());
    EXPECT_EQ(account->_uid, "admin");
    EXPECT_EQ(account->_socialId, "1234");
    EXPECT_EQ(account->_accessToken, "ya29.access");
    EXPECT_EQ(account->_refreshToken, "1//refresh");
    EXPECT_EQ(account->_nextToken, "page-2");

    // Loaded into the same object on purpose. If init copied only the members present, social_id
    // would still read "1234" here, and the refresh token "1//refresh".
    Json::Value partial;
    partial["uid"] = "bob";
    partial["access_token"] = "other";
    partial["next_token"] = "";
    account->init(partial);
    EXPECT_EQ(account->_uid, "bob");
    EXPECT_EQ(account->_accessToken, "other");
    EXPECT_EQ(account->_socialId, "");
    EXPECT_EQ(account->_refreshToken, "");
    EXPECT_EQ(account->_nextToken, ""); // the friend list starts at its first page
    EXPECT_EQ(account->_apiUrl, apiUrl);
}

TEST_P(AccountModel, InitReadsOddMembersAsTextOrEmpty) {
    auto account = newAccount(GetParam());
    ASSERT_TRUE(account);
    // Scalars become text (42 gives "42", true gives "true"), while an array, an object or null
    // gives an empty string. jsoncpp's own asString throws for arrays and objects, so init has to
    // tell them apart first.
    Json::Value record;
    record["uid"] = 42;
    record["social_id"] = Json::Value(Json::arrayValue);
    record["access_token"] = Json::Value(Json::objectValue);
    record["refresh_token"] = Json::Value();
    record["next_token"] = true;
    account->init(record);
    EXPECT_EQ(account->_uid, "42");
    EXPECT_EQ(account->_socialId, "");
    EXPECT_EQ(account->_accessToken, "");
    EXPECT_EQ(account->_refreshToken, "");
    EXPECT_EQ(account->_nextToken, "true");

    // Filled first, so that the empty fields after the array show init clearing the old record
    // instead of returning early.
    account->init(fullRecord());
    for (const Json::Value& notAnObject :
         {Json::Value(Json::arrayValue), Json::Value("text"), Json::Value(7), Json::Value()}) {
        account->init(notAnObject);
        EXPECT_EQ(account->_uid, "");
        EXPECT_EQ(account->_accessToken, "");
    }
}

TEST_P(AccountModel, SetTokenChangesOnlyTheAccessToken) {
    auto account = newAccount(GetParam());
    ASSERT_TRUE(account);
    account->init(fullRecord());
    account->setToken("fresh");
    EXPECT_EQ(account->_accessToken, "fresh");
    EXPECT_EQ(account->_uid, "admin");
    EXPECT_EQ(account->_socialId, "1234");
    EXPECT_EQ(account->_refreshToken, "1//refresh");
    EXPECT_EQ(account->_nextToken, "page-2");
}

TEST_P(AccountModel, SetErrorOverwrites) {
    auto account = newAccount(GetParam());
    ASSERT_TRUE(account);
    // The second code must replace the first, so getError reports the latest failure. The plain
    // numbers also tie both spellings of the enumerators, with and without KOVA::, to their
    // values.
    account->setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
    EXPECT_EQ(account->getError(), 7005);
    account->setError(KOVA::WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_EQ(account->getError(), 7006);
}

INSTANTIATE_TEST_SUITE_P(BothProviders, AccountModel, ::testing::Values("Facebook", "Google"));

TEST(ErrorCodes, ValuesAndWidth) {
    // Checked at compile time: an enum of another width stops the build rather than failing a
    // test.
    static_assert(sizeof(_WEBAPI_SOCIAL_ERR) == 4, "error codes are held in 32 bits");
    EXPECT_EQ(WEBAPI_SOCIAL_ERR_UNKNOWN, 7000);
    EXPECT_EQ(WEBAPI_SOCIAL_ERR_NO_TOKEN, 7003);
    EXPECT_EQ(WEBAPI_SOCIAL_ERR_TOKEN_INVALID, 7005);
    EXPECT_EQ(WEBAPI_SOCIAL_ERR_REQUEST_FAILED, 7006);
    EXPECT_EQ(WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, 7007);
}

} // namespace

namespace {

// Nothing in this program calls the factory: its code is still the one it
// holds from load.
TEST(FactoryError, IsUnsupportedTypeUntilTheFirstFailure) {
    EXPECT_EQ(KOVA::SocialAccountFactory::getError(), WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE);
}

// The known codes have gaps, and 7004 lies in one; it must get the fallback name, not a
// neighbour's. -7005 shows that the sign counts.
TEST(ErrorNames, EachCodeHasItsEnumeratorsName) {
    struct Case {
        int code;
        const char* name;
    } const cases[] = {
        {WEBAPI_SOCIAL_ERR_UNKNOWN, "WEBAPI_SOCIAL_ERR_UNKNOWN"},
        {WEBAPI_SOCIAL_ERR_NO_TOKEN, "WEBAPI_SOCIAL_ERR_NO_TOKEN"},
        {WEBAPI_SOCIAL_ERR_TOKEN_INVALID, "WEBAPI_SOCIAL_ERR_TOKEN_INVALID"},
        {WEBAPI_SOCIAL_ERR_REQUEST_FAILED, "WEBAPI_SOCIAL_ERR_REQUEST_FAILED"},
        {WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, "WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE"},
        {7001, "WEBAPI_SOCIAL_ERR_BAD_REQUEST"},
        {7002, "WEBAPI_SOCIAL_ERR_STORE_FAILED"},
        {7008, "WEBAPI_SOCIAL_ERR_SCOPE_MISSING"},
        {7009, "WEBAPI_SOCIAL_ERR_THROTTLED"},
        // Numbers between and around the codes, and web request numbers.
        {7004, "WEBAPI_SOCIAL_ERR_UNLISTED"},
        {7010, "WEBAPI_SOCIAL_ERR_UNLISTED"},
        {7999, "WEBAPI_SOCIAL_ERR_UNLISTED"},
        {14, "WEBAPI_SOCIAL_ERR_UNLISTED"},
        {0, "WEBAPI_SOCIAL_ERR_UNLISTED"},
        {-7005, "WEBAPI_SOCIAL_ERR_UNLISTED"},
    };
    // EXPECT_STREQ compares the characters, not the pointers; the code is added to the message to
    // tell which row failed.
    for (const Case& c : cases)
        EXPECT_STREQ(KOVA::SocialErrorName(c.code), c.name) << c.code;
}

} // namespace
