// Run with provider URLs that the web request component must refuse: the
// Facebook API on ftp, the Google token endpoint on plain http to a host
// that is not this machine (refused before any connection is tried).

#include "fake_routes.h"
#include "provider_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

namespace {

using kova_test::Account;
using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::makeAccount;
using kova_test::tokenRecord;
using kova_test::route::kGoogleToken;

// Checks that calls fail cleanly when the configured provider URLs are refused, and that stored
// tokens survive it. SetUp first asserts that the program runs with the refused URLs, because with
// any others the tests would prove nothing. The Facebook test goes through an account's calls, the
// Google test through the factory, the token store and a direct refresh.
class RefusedUrls : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        ASSERT_EQ(kova::settings().facebookApiUrl.rfind("ftp://", 0), 0u)
            << "run with the refused URLs";
        ASSERT_EQ(kova::settings().googleTokenUrl.rfind("http://example.com/", 0), 0u);
    }
};

TEST_F(RefusedUrls, FacebookRequestsCannotBeSetUp) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    Json::Value profile, friends;
    EXPECT_FALSE(account->getUserInfo("50", profile));
    // The result carries the request's own error code, while getError above gives the general one.
    EXPECT_EQ(profile["error"], KOVA::CRED_ERR_INVALID_URL);
    EXPECT_FALSE(account->getFriendList(friends));
    EXPECT_EQ(friends["error"], KOVA::CRED_ERR_INVALID_URL);
}

// The refresh fails before the provider has judged the token, so the saved record must still be
// there afterwards.
TEST_F(RefusedUrls, GoogleRefreshEndpointRefusedKeepsTheRecord) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(
        store.saveToken(tokenRecord("refused-url", "Google", "ya29.expired", "1//refresh")));
    Account account(
        KOVA::SocialAccountFactory::createSocialAccount(accountRequest("refused-url", "Google")));
    EXPECT_EQ(account, nullptr);
    EXPECT_EQ(KOVA::SocialAccountFactory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    Json::Value record;
    EXPECT_TRUE(store.getToken(accountRequest("refused-url", "Google"), record));

    auto alone = makeAccount("Google", "ya29.expired", "1//refresh");
    auto& google = dynamic_cast<KOVA::Google&>(*alone);
    // A marker value: a failed refresh must leave the caller's string alone.
    std::string token = "unchanged";
    EXPECT_FALSE(google.refreshToken("1//refresh", token));
    EXPECT_EQ(token, "unchanged");
    EXPECT_EQ(alone->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    for (const Json::Value& sent : FakeProvider::requests()) {
        EXPECT_NE(sent["path"], kGoogleToken);
    }
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

} // namespace
